#include "serialize.h"

#include "../base/assert.h"
#include "../base/context.h"
#include "../base/log.h"

#include <cstring>

namespace tessera {

// ---- Notes and kinds -------------------------------------------------------------------

Struct_Member_Params parse_member_notes(Array_View<const String> notes) {
    Struct_Member_Params params;
    for (s64 i = 0; i < notes.count; i++) {
        String note = notes.data[i];
        if (note == NOTE_SKIP) {
            params.flags |= Member_Flags::SKIP;
        } else if (note == NOTE_NO_WRITE) {
            params.flags |= Member_Flags::NO_WRITE;
        } else if (note == NOTE_NO_READ) {
            params.flags |= Member_Flags::NO_READ;
        } else if (note == NOTE_OLD_NAME) {
            if (i + 1 >= notes.count) break;
            params.flags |= Member_Flags::OLD_NAME;
            params.replacement_name = notes.data[++i];
        }
    }
    return params;
}

bool struct_is_trivial(const Type_Descriptor *info) {
    for (String note : info->notes) {
        if (note == NOTE_TRIVIAL) return true;
    }
    return false;
}

// Longer chains than this are a cycle in the tables.
static constexpr s64 VARIANT_CHAIN_LIMIT = 1024;

const Type_Descriptor *resolve_variant(const Type_Descriptor *info) {
    ASSERT(info, "Null type descriptor");
    for (s64 links = 0; info->kind == Type_Kind::VARIANT; links++) {
        ASSERT(info->variant_of && links < VARIANT_CHAIN_LIMIT, "Variant % resolves to no type", info->name);
        info = info->variant_of;
    }
    return info;
}

bool is_trivially_copyable(Type_Kind kind) {
    switch (kind) {
    case Type_Kind::INTEGER:
    case Type_Kind::FLOAT:
    case Type_Kind::BOOL:
    case Type_Kind::ARRAY:
        return true;
    default:
        return false;
    }
}

// ---- Member selection --------------------------------------------------------------------

Member_Selection select_members(const Type_Descriptor *record, Member_Use use) {
    ASSERT(record && record->kind == Type_Kind::STRUCT, "Member selection needs a record descriptor");
    Member_Selection s;
    s.record = record;
    s.use = use;
    return s;
}

bool next_member(Member_Selection *s, Selected_Member *out) {
    Member_Flags left_out =
        Member_Flags::SKIP | (s->use == Member_Use::WRITE ? Member_Flags::NO_WRITE : Member_Flags::NO_READ);
    while (s->next < s->record->members.count) {
        const Member_Descriptor *m = &s->record->members.data[s->next++];
        if (has_any(m->flags, Member_Flags::CONSTANT | Member_Flags::IMPORTED)) continue;
        if (m->offset_in_bytes < s->end_offset) continue;
        ASSERT(m->type, "Member % of % has no type", m->name, s->record->name);
        s64 size = m->type->runtime_size;
        if (size == 0) continue;
        ASSERT(size > 0 && m->offset_in_bytes >= 0 && m->offset_in_bytes <= s->record->runtime_size - size,
               MEMBER_OUTSIDE_RECORD, m->name, s->record->name, m->offset_in_bytes, size,
               s->record->runtime_size);
        s->end_offset = m->offset_in_bytes + size;

        Struct_Member_Params params = parse_member_notes(m->notes);
        if (has_any(params.flags, left_out)) continue;
        out->member = m;
        out->params = params;
        return true;
    }
    return false;
}

// ---- Value layouts -----------------------------------------------------------------------
// Values are read and written byte-wise: a hand-written table may place them
// at any offset.

namespace {
struct Array_Value {
    s64 count;
    u8 *elements;
};
} // namespace

static Array_Value load_array_value(const Type_Descriptor *info, u8 *value) {
    if (info->array_type == Array_Type::FIXED) return {info->array_count, value};
    ASSERT(info->runtime_size >=
               (info->array_type == Array_Type::RESIZABLE ? RESIZABLE_VALUE_SIZE : VIEW_VALUE_SIZE),
           "Array descriptor of % bytes is too small for its kind %", info->runtime_size, info->array_type);
    Array_Value a;
    memcpy(&a.count, value, sizeof a.count);
    memcpy(&a.elements, value + 8, sizeof a.elements);
    return a;
}

static void put_bytes(void *at, const void *bytes, s64 count) {
    if (count > 0) memmove(at, bytes, static_cast<size_t>(count));
}

// ---- Parts of a value ------------------------------------------------------------------------
// Some parts of a value need a look of their own: pointers, which must never be
// stored as raw bytes, and bools and growable arrays, which need work after raw
// bytes or copies land in a value. Parts are found through records' storage
// members and fixed arrays; views and growable arrays hold their elements
// elsewhere.

using Part_Test = bool (*)(const Type_Descriptor *resolved);

static bool is_bool(const Type_Descriptor *info) {
    return info->kind == Type_Kind::BOOL;
}

static bool is_growable(const Type_Descriptor *info) {
    return info->kind == Type_Kind::ARRAY && info->array_type == Array_Type::RESIZABLE;
}

// Whether the value's own bytes hold an address (records and fixed arrays are
// made of their parts, so they hold one only through a part).
static bool is_address(const Type_Descriptor *info) {
    switch (info->kind) {
    case Type_Kind::VOID:
    case Type_Kind::INTEGER:
    case Type_Kind::FLOAT:
    case Type_Kind::BOOL:
    case Type_Kind::ENUM:
    case Type_Kind::STRUCT:
        return false;
    case Type_Kind::ARRAY:
        return info->array_type != Array_Type::FIXED;
    default:
        return true;
    }
}

// Whether any part of a value of this type passes the test.
static bool holds_part(const Type_Descriptor *info, Part_Test test) {
    info = resolve_variant(info);
    if (test(info)) return true;
    if (info->kind == Type_Kind::ARRAY)
        return info->array_type == Array_Type::FIXED && holds_part(info->element_type, test);
    if (info->kind == Type_Kind::STRUCT) {
        for (const Member_Descriptor &m : info->members) {
            if (!has_any(m.flags, Member_Flags::CONSTANT | Member_Flags::IMPORTED) &&
                holds_part(m.type, test))
                return true;
        }
    }
    return false;
}

// Calls fix(type, part) for every part of the value that passes the test. Of
// overlapping members only the first is visited: the union alternative the
// encoding uses.
template <typename Fix>
static void fix_parts(const Type_Descriptor *info, u8 *value, Part_Test test, Fix fix) {
    info = resolve_variant(info);
    if (test(info)) {
        fix(info, value);
        return;
    }
    if (info->kind == Type_Kind::STRUCT) {
        // Every member, whatever its notes: raw bytes and copies cover them all.
        s64 end = -1;
        for (const Member_Descriptor &m : info->members) {
            if (has_any(m.flags, Member_Flags::CONSTANT | Member_Flags::IMPORTED)) continue;
            if (m.offset_in_bytes < end || m.type->runtime_size == 0) continue;
            end = m.offset_in_bytes + m.type->runtime_size;
            fix_parts(m.type, value + m.offset_in_bytes, test, fix);
        }
    } else if (info->kind == Type_Kind::ARRAY && info->array_type == Array_Type::FIXED) {
        for (s64 i = 0; i < info->array_count; i++)
            fix_parts(info->element_type, value + i * info->element_type->runtime_size, test, fix);
    }
}

template <typename Fix>
static void fix_parts(const Type_Descriptor *element, u8 *elements, s64 count, Part_Test test, Fix fix) {
    if (count <= 0 || !holds_part(element, test)) return;
    for (s64 i = 0; i < count; i++) fix_parts(element, elements + i * element->runtime_size, test, fix);
}

// A bool holding anything but 0 or 1 is undefined behaviour to load; raw bytes
// from a file become 1 when any of them is set.
static void normalise_bool(const Type_Descriptor *info, u8 *value) {
    bool set = false;
    for (s64 i = 0; i < info->runtime_size; i++) set |= value[i] != 0;
    if (info->runtime_size > 0) memset(value, 0, static_cast<size_t>(info->runtime_size));
    if (set) value[0] = 1;
}

static void normalise_bools(const Type_Descriptor *element, u8 *elements, s64 count) {
    fix_parts(element, elements, count, is_bool, normalise_bool);
}

// A copy of a growable array whose block still belongs to the original: the
// copy starts empty, so reading into it can neither release nor share that block.
static void disown_block(const Type_Descriptor *, u8 *value) {
    memset(value, 0, static_cast<size_t>(RESIZABLE_VALUE_SIZE));
}

// A growable array that is dropped: what its elements own, then its block, is
// released, and it is left empty.
static void release_growable(const Type_Descriptor *info, u8 *value) {
    Array_Value a = load_array_value(info, value);
    if (a.elements && a.count > 0)
        fix_parts(resolve_variant(info->element_type), a.elements, a.count, is_growable, release_growable);
    Allocator allocator;
    memcpy(&allocator, value + offsetof(Array<u8>, allocator), sizeof allocator);
    if (a.elements) deallocate(a.elements, allocator);
    memset(value, 0, static_cast<size_t>(RESIZABLE_VALUE_SIZE));
}

// ---- Values that copy as bytes ---------------------------------------------------------------

// Whether a value of this type is stored as its raw bytes: a record as DATA, an
// array element inside ARRAY_OF_DATA. The kind chooses (enums and records keep
// entries of their own), except that a record noted "trivial" always does; and
// bytes that hold an address never do, since they would come back from a file
// as addresses nobody allocated: a trivial record holding one is a broken table.
static bool copies_as_bytes(const Type_Descriptor *info) {
    info = resolve_variant(info);
    if (info->kind == Type_Kind::STRUCT && struct_is_trivial(info)) {
        ASSERT(!holds_part(info, is_address), TRIVIAL_RECORD_HOLDS_POINTERS, info->name);
        return true;
    }
    return is_trivially_copyable(info->kind) && !holds_part(info, is_address);
}

// ---- Writing -------------------------------------------------------------------------------

namespace {
// An encoded child and whether its payload is a buffer of ours to release (a
// trivial record's payload is a view of the value itself).
struct Encoded {
    Entry entry;
    bool owned = false;
};
} // namespace

static Encoded owned_entry(Entry_Type type, const Array<u8> &buffer) {
    return {Entry{view_of(buffer), type, 0}, true};
}

static Array<u8> copy_bytes(const void *bytes, s64 count) {
    Array<u8> out;
    array_add_many(&out, static_cast<const u8 *>(bytes), count);
    return out;
}

namespace {
// The children of a table or an array of entries, kept until the parent's
// payload holds copies of them.
template <typename Child>
struct Children {
    Array<Child> list;
    Array<u8 *> owned; // payloads to release once copied
};
} // namespace

template <typename Child>
static void add_child(Children<Child> *children, Child child, const Encoded &encoded) {
    array_add(&children->list, child);
    if (encoded.owned) array_add(&children->owned, encoded.entry.data.data);
}

// The parent, written from its children; then the children are released.
template <typename Child>
static Encoded write_parent(Entry_Type type, Array<u8> (*write)(Array_View<Child>),
                            Children<Child> *children) {
    Array<u8> payload = write(view_of(children->list));
    for (u8 *p : children->owned) deallocate(p);
    array_free(&children->owned);
    array_free(&children->list);
    return owned_entry(type, payload);
}

static Encoded encode(Any item);

static Encoded encode_record(const Type_Descriptor *info, u8 *value) {
    if (copies_as_bytes(info)) return {Entry{{info->runtime_size, value}, Entry_Type::DATA, 0}, false};
    Children<Table_Entry> children;
    Member_Selection s = select_members(info, Member_Use::WRITE);
    Selected_Member m;
    while (next_member(&s, &m)) {
        Encoded child = encode({m.member->type, value + m.member->offset_in_bytes});
        add_child(&children, Table_Entry{m.member->name, child.entry}, child);
    }
    return write_parent(Entry_Type::TABLE_OF_ENTRIES, write_table_entry, &children);
}

static Encoded encode_array(const Type_Descriptor *info, u8 *value) {
    Array_Value a = load_array_value(info, value);
    ASSERT(a.count >= 0, "Array value of negative count %", a.count);
    if (a.count == 0 || !a.elements) return owned_entry(Entry_Type::ARRAY_OF_ENTRIES, write_array_entry({}));

    ASSERT(info->element_type, "Array descriptor without an element type");
    const Type_Descriptor *element = resolve_variant(info->element_type);
    s64 size = element->runtime_size;
    if (copies_as_bytes(element)) {
        return owned_entry(Entry_Type::ARRAY_OF_DATA, write_array_of_data_entry(a.elements, a.count, size));
    }

    Children<Entry> children;
    array_reserve(&children.list, a.count);
    for (s64 i = 0; i < a.count; i++) {
        Encoded child = encode({element, a.elements + i * size});
        add_child(&children, child.entry, child);
    }
    return write_parent(Entry_Type::ARRAY_OF_ENTRIES, write_array_entry, &children);
}

static Encoded encode(Any item) {
    const Type_Descriptor *info = resolve_variant(item.type);
    u8 *value = static_cast<u8 *>(item.value_pointer);
    switch (info->kind) {
    case Type_Kind::STRUCT:
        return encode_record(info, value);
    case Type_Kind::ARRAY:
        return encode_array(info, value);
    case Type_Kind::STRING: {
        ASSERT(info->runtime_size >= STRING_VALUE_SIZE, "String descriptor of % bytes", info->runtime_size);
        String s;
        memcpy(&s, value, sizeof s);
        return owned_entry(Entry_Type::STRING, write_string_entry(s));
    }
    case Type_Kind::INTEGER:
    case Type_Kind::FLOAT:
    case Type_Kind::BOOL:
    case Type_Kind::ENUM:
        return owned_entry(Entry_Type::DATA, copy_bytes(value, info->runtime_size));
    default:
        return {};
    }
}

Entry write_entry(Any item) {
    Encoded e = encode(item);
    // Only a trivial record comes back as a view of the value; the caller owns
    // every entry returned here, so it gets a copy.
    if (!e.owned && e.entry.data.count > 0) {
        Array<u8> copy = copy_bytes(e.entry.data.data, e.entry.data.count);
        e.entry.data = view_of(copy);
    }
    return e.entry;
}

// ---- Reading -------------------------------------------------------------------------------

namespace {
// What one read_entry call may still do. Each read takes one stored entry, and
// the container lays every entry of a tree in bytes of its own, so a record
// type that reads each stored name into one member takes at most one read per
// 24 bytes. Only a type that reads one name into several members, through
// recursion, could ask for more: the budget stops that at a small multiple.
struct Read_Walk {
    s64 reads_left = 0;
    s64 budget = 0;
    s64 tree_size = 0;
    bool exhausted = false; // reported once; every read after it fails at once
};
} // namespace

static bool read_value(Any item, const Entry *entry, Read_Walk *walk, s64 depth);

static bool read_record(const Type_Descriptor *info, u8 *value, const Entry *entry, Read_Walk *walk,
                        s64 depth) {
    if (entry->type == Entry_Type::DATA && copies_as_bytes(info)) {
        if (entry->data.count > info->runtime_size) {
            log_error(READ_TRIVIAL_STRUCT_TOO_BIG);
            return false;
        }
        put_bytes(value, entry->data.data, entry->data.count);
        normalise_bools(info, value, 1);
        return true;
    }
    if (entry->type != Entry_Type::TABLE_OF_ENTRIES) {
        log_error(READ_STRUCT_EXPECTED_TABLE, entry->type);
        return false;
    }
    Read_Table_Result table = read_table_entry(entry->data);
    if (!table.success) {
        log_error(READ_STRUCT_TYPE_NAME, info->name);
        return false;
    }

    bool all_read = true;
    Member_Selection s = select_members(info, Member_Use::READ);
    Selected_Member m;
    while (next_member(&s, &m)) {
        String lookup =
            has_any(m.params.flags, Member_Flags::OLD_NAME) ? m.params.replacement_name : m.member->name;
        Table_Entry *found = find(view_of(table.result), lookup);
        if (!found) continue; // not stored: the member keeps its value
        if (!read_value({m.member->type, value + m.member->offset_in_bytes}, &found->entry, walk, depth + 1))
            all_read = false;
    }
    array_free(&table.result);
    return all_read;
}

// ---- Reading arrays ----------------------------------------------------------------------------
// Fixed arrays are filled in place. Views and growable arrays get a new block
// from the context's allocator, which then replaces their element pointer and
// count; a growable array's previous block is released, a view's is not.

namespace {
// The array being read into.
struct Array_Target {
    const Type_Descriptor *info;
    const Type_Descriptor *element; // resolved
    u8 *value;
    Array_Value current; // count 0 when there is no block
};

// The elements read: in the fixed array itself, or in a new block (null when
// there are none).
struct Read_Elements {
    u8 *block = nullptr;
    s64 count = 0;
    bool all_read = true; // false when an element failed; the others were still read
};
} // namespace

// A fixed array takes what fits of a longer stored array; the rest is not read.
static s64 count_that_fits(const Array_Target *t, s64 stored_count) {
    if (t->info->array_type != Array_Type::FIXED || stored_count <= t->info->array_count) return stored_count;
    log_error(READ_FIXED_ARRAY_TRUNCATED);
    return t->info->array_count;
}

// Where the elements go: the fixed array itself, else a new block (none for no
// bytes).
static u8 *block_for(const Array_Target *t, s64 bytes) {
    if (t->info->array_type == Array_Type::FIXED) return t->value;
    return bytes > 0 ? static_cast<u8 *>(allocate(bytes)) : nullptr;
}

// ARRAY_OF_DATA: the stored bytes, copied in one block.
static bool read_elements_from_data(const Array_Target *t, const Entry *entry, Read_Elements *out) {
    s64 size = t->element->runtime_size;
    Read_Array_Of_Data_Result r = read_array_of_data_entry(entry->data);
    if (!r.success) return false;
    if (r.element_size != size) {
        log_error(READ_ARRAY_ELEMENT_SIZE_MISMATCH);
        return false;
    }
    out->count = count_that_fits(t, r.element_count);
    // The container checked that count × size bytes are present.
    s64 bytes = out->count * size;
    out->block = block_for(t, bytes);
    put_bytes(out->block, r.result.data, bytes);
    normalise_bools(t->element, out->block, out->count);
    return true;
}

// A new block starts from copies of the current elements, and zeros past them,
// so that nothing an entry leaves unread is garbage. A view's elements stay its
// owner's: growable arrays inside the copies start empty, so that reading into
// them neither releases nor shares blocks the owner still holds. A growable
// array's own elements move to the new block, and with them what they own.
static void start_from_current(const Array_Target *t, u8 *block, s64 count) {
    s64 size = t->element->runtime_size;
    s64 kept = min_of(count, t->current.count);
    put_bytes(block, t->current.elements, kept * size);
    memset(block + kept * size, 0, static_cast<size_t>((count - kept) * size));
    if (t->info->array_type == Array_Type::VIEW)
        fix_parts(t->element, block, kept, is_growable, disown_block);
}

// ARRAY_OF_ENTRIES: each element read from its own entry.
static bool read_elements_from_entries(const Array_Target *t, const Entry *entry, Read_Walk *walk, s64 depth,
                                       Read_Elements *out) {
    s64 size = t->element->runtime_size;
    Read_Array_Result r = read_array_entry(entry->data);
    if (!r.success) return false;
    out->count = count_that_fits(t, r.result.count);
    s64 bytes;
    if (__builtin_mul_overflow(out->count, size, &bytes)) {
        log_error(READ_ARRAY_TOO_BIG, out->count, size);
        array_free(&r.result);
        return false;
    }
    out->block = block_for(t, bytes);
    if (t->info->array_type != Array_Type::FIXED && out->block) start_from_current(t, out->block, out->count);
    for (s64 i = 0; i < out->count; i++) {
        if (!read_value({t->element, out->block + i * size}, &r.result.data[i], walk, depth + 1))
            out->all_read = false;
    }
    array_free(&r.result);
    return true;
}

// The new block replaces a view's or growable array's elements. A growable
// array owns its previous block; its capacity becomes the count read and its
// allocator the context's, which gave the new block.
static void store_block(const Array_Target *t, const Read_Elements *read) {
    u8 *value = t->value;
    if (t->info->array_type == Array_Type::RESIZABLE) {
        // Elements past the count read moved nowhere: what they own goes too.
        s64 size = t->element->runtime_size, kept = min_of(read->count, t->current.count);
        fix_parts(t->element, t->current.elements + kept * size, t->current.count - kept, is_growable,
                  release_growable);
        u8 *previous;
        Allocator previous_allocator;
        memcpy(&previous, value + offsetof(Array<u8>, data), sizeof previous);
        memcpy(&previous_allocator, value + offsetof(Array<u8>, allocator), sizeof previous_allocator);
        Allocator allocator = current_allocator();
        memcpy(value + offsetof(Array<u8>, allocated), &read->count, sizeof read->count);
        memcpy(value + offsetof(Array<u8>, allocator), &allocator, sizeof allocator);
        if (previous) deallocate(previous, previous_allocator);
    }
    memcpy(value + offsetof(Array_View<u8>, count), &read->count, sizeof read->count);
    memcpy(value + offsetof(Array_View<u8>, data), &read->block, sizeof read->block);
}

static bool read_array(const Type_Descriptor *info, u8 *value, const Entry *entry, Read_Walk *walk,
                       s64 depth) {
    ASSERT(info->element_type, "Array descriptor without an element type");
    Array_Target t = {.info = info, .element = resolve_variant(info->element_type), .value = value};
    ASSERT(t.element->runtime_size >= 0, "Element type of negative size %", t.element->runtime_size);
    t.current = load_array_value(info, value);
    if (!t.current.elements || t.current.count < 0) t.current.count = 0;

    Read_Elements read;
    if (entry->type == Entry_Type::ARRAY_OF_DATA && copies_as_bytes(t.element)) {
        if (!read_elements_from_data(&t, entry, &read)) return false;
    } else if (entry->type == Entry_Type::ARRAY_OF_ENTRIES) {
        if (!read_elements_from_entries(&t, entry, walk, depth, &read)) return false;
    } else {
        log_error(READ_ARRAY_EXPECTED_ENTRIES, entry->type);
        return false;
    }
    if (info->array_type != Array_Type::FIXED) store_block(&t, &read);
    return read.all_read;
}

// ---- Reading any value ---------------------------------------------------------------------------

static bool read_value(Any item, const Entry *entry, Read_Walk *walk, s64 depth) {
    if (depth >= READ_ENTRY_MAX_DEPTH) {
        log_error(READ_TOO_DEEP, READ_ENTRY_MAX_DEPTH);
        return false;
    }
    if (walk->reads_left == 0) {
        if (!walk->exhausted) log_error(READ_BUDGET_EXCEEDED, walk->budget, walk->tree_size);
        walk->exhausted = true;
        return false;
    }
    walk->reads_left--;
    const Type_Descriptor *info = resolve_variant(item.type);
    u8 *value = static_cast<u8 *>(item.value_pointer);
    switch (info->kind) {
    case Type_Kind::STRUCT:
        return read_record(info, value, entry, walk, depth);
    case Type_Kind::ARRAY:
        return read_array(info, value, entry, walk, depth);
    case Type_Kind::STRING: {
        ASSERT(info->runtime_size >= STRING_VALUE_SIZE, "String descriptor of % bytes", info->runtime_size);
        if (entry->type != Entry_Type::STRING) {
            log_error(READ_EXPECTED_STRING, entry->type);
            return false;
        }
        Read_String_Result r = read_string_entry(entry->data);
        if (!r.success) return false;
        memcpy(value, &r.result, sizeof r.result);
        return true;
    }
    case Type_Kind::INTEGER:
    case Type_Kind::FLOAT:
    case Type_Kind::BOOL:
    case Type_Kind::ENUM:
        if (entry->data.count != info->runtime_size) {
            log_error(READ_SCALAR_SIZE_MISMATCH, info->kind, info->runtime_size, entry->data.count);
            return false;
        }
        put_bytes(value, entry->data.data, entry->data.count);
        if (info->kind == Type_Kind::BOOL) normalise_bool(info, value);
        return true;
    default:
        return true;
    }
}

bool read_entry(Any item, const Entry *entry) {
    ASSERT(item.type && entry, "read_entry needs a type and an entry");
    ASSERT(item.value_pointer, "read_entry needs a value to fill");
    Read_Walk walk;
    walk.tree_size = max_of<s64>(entry->data.count, 0);
    walk.budget = READ_ENTRY_READS_PER_HEADER * (walk.tree_size / BASE_ENTRY_HEADER_SIZE + 1);
    walk.reads_left = walk.budget;
    return read_value(item, entry, &walk, 0);
}

} // namespace tessera
