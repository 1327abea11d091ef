// Hand-built entry trees that no writer of ours produces: spans that point back
// into their own level, and one payload handed to several parents. Each builder
// returns a payload's bytes, built field by field (not with the library's
// header records), so the tests see the file as a stranger would write it.
#pragma once

#include <tessera/package/package.h>

#include <string>
#include <vector>

namespace tessera::test {

// A little-endian image, appended field by field.
struct Image {
    std::vector<u8> bytes;

    Image &le(u64 v, int width) {
        for (int i = 0; i < width; i++) bytes.push_back(static_cast<u8>(v >> (8 * i)));
        return *this;
    }
    Image &u16_(u64 v) { return le(v, 2); }
    Image &u32_(u64 v) { return le(v, 4); }
    Image &s64_(s64 v) { return le(static_cast<u64>(v), 8); }
    Image &text(const std::string &s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Image &raw(const std::vector<u8> &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Image &zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

// One entry header inside an array: type, offset and count (flags and signature 0).
struct Span {
    Entry_Type type;
    s64 offset;
    s64 count;
};

// An array payload with the given headers and entry data section (after "Dat!").
inline std::vector<u8> array_payload(const std::vector<Span> &spans, const std::vector<u8> &data) {
    Image im;
    im.text("Arr!").u32_(spans.size()).s64_(4 + static_cast<s64>(data.size()));
    for (const Span &s : spans)
        im.u32_(0).u16_(static_cast<u16>(s.type)).u16_(0).s64_(s.offset).s64_(s.count);
    im.text("Dat!").raw(data);
    return im.bytes;
}

// Where an array of n entries has its first payload byte.
inline s64 array_data_start(size_t n) {
    return ARRAY_HEADER_SIZE + BASE_ENTRY_HEADER_SIZE * static_cast<s64>(n) + 4;
}

// An array of `copies` entries whose spans all cover one copy of `child`.
inline std::vector<u8> shared_array(const std::vector<u8> &child, Entry_Type type, int copies) {
    std::vector<Span> spans(copies, Span{type, array_data_start(copies), static_cast<s64>(child.size())});
    return array_payload(spans, child);
}

// `levels` arrays, each of whose two entries share the level below; the bottom
// is a one-byte DATA. A walk that follows every span visits 2^levels leaves.
inline std::vector<u8> shared_levels(int levels) {
    std::vector<u8> level = {0x2a};
    Entry_Type type = Entry_Type::DATA;
    for (int i = 0; i < levels; i++) {
        level = shared_array(level, type, 2);
        type = Entry_Type::ARRAY_OF_ENTRIES;
    }
    return level;
}

// An array whose one element spans the whole array: an endless walk.
inline std::vector<u8> self_holding_array() {
    s64 size = array_data_start(1);
    return array_payload({{Entry_Type::ARRAY_OF_ENTRIES, 0, size}}, {});
}

// A table whose one entry, "self", spans the whole table.
inline std::vector<u8> self_holding_table() {
    const s64 names_at = TABLE_HEADER_SIZE + TABLE_ENTRY_HEADER_SIZE;
    const s64 size = names_at + 4 + 5 + 4;
    Image im;
    im.text("Map!").u32_(1).s64_(4 + 5).s64_(4);
    im.u32_(0).u16_(static_cast<u16>(Entry_Type::TABLE_OF_ENTRIES)).u16_(0).s64_(0).s64_(size);
    im.s64_(names_at + 4).s64_(4);
    im.text("Nam!").text("self").zeros(1).text("Dat!");
    return im.bytes;
}

// A tree at the edge of what is accepted, `depth` levels deep: each level is an
// array of an empty entry at offset 0, the level below filling the data section
// from its first byte, a one-byte DATA touching it, and an empty entry at the
// very end. Every non-empty span starts where the one before it ends.
inline std::vector<u8> edge_tree(int depth) {
    std::vector<u8> level = {0x07};
    Entry_Type type = Entry_Type::DATA;
    for (int i = 0; i < depth; i++) {
        s64 start = array_data_start(4);
        s64 child = static_cast<s64>(level.size());
        std::vector<u8> data = level;
        data.push_back(static_cast<u8>(i));
        level = array_payload({{Entry_Type::DATA, 0, 0},
                               {type, start, child},
                               {Entry_Type::DATA, start + child, 1},
                               {Entry_Type::DATA, start + child + 1, 0}},
                              data);
        type = Entry_Type::ARRAY_OF_ENTRIES;
    }
    return level;
}

// A whole package file holding `payload` as its root of type `type`.
inline std::vector<u8> package_image(Entry_Type type, const std::vector<u8> &payload) {
    Image im;
    im.text("PakgData").u16_(0).u16_(1).u32_(0).zeros(16).text("hostile").zeros(32 - 7);
    im.text("Ent!").u16_(static_cast<u16>(type)).u16_(0).s64_(24).s64_(static_cast<s64>(payload.size()));
    im.raw(payload);
    return im.bytes;
}

} // namespace tessera::test
