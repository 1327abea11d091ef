#include "dynamic_font.h"

#include "../base/allocator.h"
#include "../base/assert.h"
#include "../base/context.h"
#include "../base/file.h"
#include "../base/log.h"
#include "../base/utils.h"
#include "../renderer/simd.h"

// stb_rect_pack sorts the rectangles twice per pack, with qsort by default.
// Which glyph of two equal rectangles lands where depends on the order the sort
// leaves them in; glibc's qsort is a stable merge sort, and so is this one, so
// the atlas is the same. On 95 rectangles insertion is cheaper (no allocation,
// and the comparison inlines), and it does not depend on the C library's choice.
static void stable_sort_rects(void *base, size_t count, size_t size,
                              int (*compare)(const void *, const void *)) {
    ASSERT(size == sizeof(stbrp_rect));
    stbrp_rect *rects = static_cast<stbrp_rect *>(base);
    for (size_t i = 1; i < count; i++) {
        stbrp_rect moving = rects[i];
        size_t at = i;
        for (; at > 0 && compare(&rects[at - 1], &moving) > 0; at--) rects[at] = rects[at - 1];
        rects[at] = moving;
    }
}
#define STBRP_SORT stable_sort_rects
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include FT_OUTLINE_H

#include <cstring>

namespace tessera {

FT_Library freetype = nullptr;

static constexpr FT_Int32 GLYPH_LOAD_FLAGS = FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;
// The same glyph, hinted but not yet rendered (make_atlas renders it later).
static constexpr FT_Int32 GLYPH_OUTLINE_FLAGS = GLYPH_LOAD_FLAGS & ~FT_LOAD_RENDER;

// ---- Atlas sizing ------------------------------------------------------------------

s64 atlas_first_side(s32 cell) {
    const s32 bound = truncate_to_s32(1.0 + static_cast<f64>(ATLAS_CELLS_PER_SIDE) * cell);
    if (bound <= 1) return 1;
    return static_cast<s64>(my_next_power_of_two(static_cast<u64>(bound)));
}

Atlas_Size first_atlas_size(s32 cell_width, s32 cell_height) {
    return {atlas_first_side(cell_width), atlas_first_side(cell_height)};
}

Atlas_Size next_atlas_size(Atlas_Size size) {
    if (size.width <= size.height) return {size.width * 2, size.height};
    return {size.width, size.height * 2};
}

static bool fits_atlas_limit(Atlas_Size size) {
    return size.width <= ATLAS_MAX_SIDE && size.height <= ATLAS_MAX_SIDE;
}

// ---- FreeType helpers ----------------------------------------------------------------

// Whole pixels of a 26.6 value (the shift floors), clamped to s32.
static s32 pixels_from_26_6(FT_Pos v) {
    v >>= 6;
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<s32>(v);
}

namespace {
enum class Bitmap_Kind { EMPTY, GREY, UNSUPPORTED };
} // namespace

// Only 8-bit grey rows are copied; an embedded mono or colour strike would be
// read past its rows if taken as width bytes per row.
static Bitmap_Kind bitmap_kind(const FT_Bitmap &b) {
    if (b.width == 0 || b.rows == 0 || !b.buffer) return Bitmap_Kind::EMPTY;
    const s64 pitch = b.pitch < 0 ? -static_cast<s64>(b.pitch) : b.pitch;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || pitch < b.width) return Bitmap_Kind::UNSUPPORTED;
    return Bitmap_Kind::GREY;
}

// Rows are `pitch` bytes apart, bottom row first in memory when it is negative;
// `dst` gets them top down, `width` bytes each.
static void copy_grey_rows(u8 *dst, const FT_Bitmap &b) {
    const size_t width = b.width;
    if (b.pitch == static_cast<int>(b.width)) {
        memcpy(dst, b.buffer, width * b.rows);
        return;
    }
    const u8 *top = b.buffer;
    if (b.pitch < 0) top += -static_cast<s64>(b.pitch) * (b.rows - 1);
    for (u32 y = 0; y < b.rows; y++) memcpy(dst + y * width, top + static_cast<s64>(y) * b.pitch, width);
}

// `rows` rows of `width` bytes into `dst`, `stride` apart: copied from `src`
// (packed), or zeros when ZEROS (src is not read). Glyph rows are short (a few
// dozen bytes): a call per row into the C library costs more than the copy. A
// row of 16 bytes or more is moved in 16-byte pieces, the last one ending at
// the row's end (overlapping the one before); a shorter row in two overlapping
// pieces of 8 or 4 bytes. Exactly the row's bytes are written.
template <bool ZEROS>
static void put_rows(u8 *dst, s64 stride, const u8 *src, u32 width, u32 rows) {
    using detail::U8x16;
    // The piece of type Chunk at from + at; zeros (and no arithmetic on the
    // null source) when clearing.
    auto piece = [](auto chunk, const u8 *from, s64 at) {
        if constexpr (!ZEROS) memcpy(&chunk, from + at, sizeof(chunk));
        return chunk;
    };
    auto each_row = [&](auto put) {
        for (u32 y = 0; y < rows; y++, dst += stride) {
            put(dst, src);
            if constexpr (!ZEROS) src += width;
        }
    };
    auto two = [&](auto chunk) {
        using Chunk = decltype(chunk);
        return [&](u8 *to, const u8 *from) {
            Chunk head = piece(Chunk{}, from, 0), tail = piece(Chunk{}, from, width - sizeof(Chunk));
            memcpy(to, &head, sizeof(Chunk));
            memcpy(to + width - sizeof(Chunk), &tail, sizeof(Chunk));
        };
    };
    if (width >= 16) {
        each_row([&](u8 *to, const u8 *from) {
            for (u32 k = 0; k + 16 < width; k += 16) {
                U8x16 p = piece(U8x16{}, from, k);
                memcpy(to + k, &p, 16);
            }
            U8x16 p = piece(U8x16{}, from, width - 16);
            memcpy(to + width - 16, &p, 16);
        });
    } else if (width >= 8) {
        each_row(two(u64{}));
    } else if (width >= 4) {
        each_row(two(u32{}));
    } else {
        each_row([&](u8 *to, const u8 *from) {
            for (u32 k = 0; k < width; k++) to[k] = ZEROS ? 0 : from[k];
        });
    }
}

static void copy_rows(u8 *dst, s64 stride, const u8 *src, u32 width, u32 rows) {
    put_rows<false>(dst, stride, src, width, rows);
}

static void clear_rows(u8 *dst, s64 stride, u32 width, u32 rows) {
    put_rows<true>(dst, stride, nullptr, width, rows);
}

static Glyph glyph_from_slot(const FT_GlyphSlot slot, FT_UInt glyph_id) {
    Glyph g;
    g.width = slot->bitmap.width;
    g.height = slot->bitmap.rows;
    g.bearing_left = slot->bitmap_left;
    g.bearing_top = slot->bitmap_top;
    g.advance = pixels_from_26_6(slot->advance.x);
    if (g.advance == 0) g.advance = static_cast<s32>(g.width);
    g.glyph_id = glyph_id;
    return g;
}

// ---- Atlas state -----------------------------------------------------------------------

// Forgets the CPU side of the atlas: glyphs, packer, kept pixels, load_glyph.
// The texture belongs to the GL half.
static void drop_atlas(Dynamic_Font *font) {
    table_reset(&font->base.glyphs);
    array_free(&font->rp_nodes);
    font->rp_context = {};
    if (font->atlas) deallocate(font->atlas, heap_allocator);
    font->atlas = nullptr;
    font->base.average_glyph_advance = 0;
    font->base.flags = Font_Flags::NONE;
    font->base.load_glyph_proc = nullptr;
}

static bool has_atlas(const Dynamic_Font *font) {
    return font->base.load_glyph_proc && font->base.texture.id != 0 &&
           font->rp_nodes.count == ATLAS_PACK_NODES;
}

// Everything but ft_data, base_size and padding.
static void release(Dynamic_Font *font) {
    if (font->face) FT_Done_Face(font->face);
    font->face = nullptr;
    drop_atlas(font);
    table_deinit(&font->base.glyphs);
    deinit(&font->base.texture);
}

void free_atlas_image(Atlas_Image *image) {
    if (image->pixels) deallocate(image->pixels, heap_allocator);
    *image = {};
}

// ---- init, deinit ------------------------------------------------------------------------

// Whether `view` starts inside `bytes`.
static bool within(Array_View<u8> view, const Array<u8> &bytes) {
    uintptr_t at = reinterpret_cast<uintptr_t>(view.data), start = reinterpret_cast<uintptr_t>(bytes.data);
    return bytes.data && at >= start && at < start + static_cast<uintptr_t>(bytes.count);
}

bool init(Dynamic_Font *font, Array_View<u8> memory, s32 base_size, s64 padding) {
    if (base_size < 1) {
        log_error(DYNAMIC_FONT_BAD_BASE_SIZE, base_size);
        return false;
    }
    if (padding < 0 || padding > UINT16_MAX) {
        log_error(DYNAMIC_FONT_BAD_PADDING, padding);
        return false;
    }
    release(font);
    if (!within(memory, font->file_data)) array_free(&font->file_data);

    if (!freetype) {
        FT_Error error = FT_Init_FreeType(&freetype);
        if (error) {
            freetype = nullptr;
            log(DYNAMIC_FONT_FREETYPE_INIT_FAILED, error);
        }
    }

    font->padding = static_cast<u16>(padding);
    font->base.base_size = static_cast<u32>(base_size);

    // A negative count would reach FreeType as a huge unsigned size.
    const FT_Long size = memory.data && memory.count > 0 ? static_cast<FT_Long>(memory.count) : 0;
    FT_Error error = FT_New_Memory_Face(freetype, memory.data, size, 0, &font->face);
    if (error) {
        font->face = nullptr;
        log(DYNAMIC_FONT_FACE_FAILED, error);
        return false;
    }
    font->ft_data = memory;
    return true;
}

void deinit(Dynamic_Font *font) {
    release(font);
    array_free(&font->file_data);
    *font = Dynamic_Font{};
}

// ---- Fonts from files ------------------------------------------------------------------

// The packer's context points at its own two sentinel nodes, from itself and
// from the nodes; a context copied to another record is pointed at its own.
static void repoint_packer(stbrp_context *to, const stbrp_context *from, Array<stbrp_node> nodes) {
    auto moved = [&](stbrp_node *p) {
        uintptr_t at = reinterpret_cast<uintptr_t>(p), old = reinterpret_cast<uintptr_t>(from->extra);
        if (at < old || at >= old + sizeof from->extra) return p;
        return to->extra + (at - old) / sizeof(stbrp_node);
    };
    to->active_head = moved(to->active_head);
    to->free_head = moved(to->free_head);
    for (stbrp_node &n : to->extra) n.next = moved(n.next);
    for (stbrp_node &n : nodes) n.next = moved(n.next);
}

static u32 read_be32(Array_View<u8> b, s64 at) {
    return u32{b.data[at]} << 24 | u32{b.data[at + 1]} << 16 | u32{b.data[at + 2]} << 8 | b.data[at + 3];
}

// The sfnt container of a TrueType or OpenType file: a signature, then a table
// directory of 16-byte records (tag, checksum, offset, length) after a 12-byte
// header; a collection's header lists each face's directory offset.
bool check_font_file(String path, Array_View<u8> b) {
    constexpr u32 TRUETYPE = 0x00010000, OPENTYPE = 0x4F54544F /* OTTO */, APPLE = 0x74727565 /* true */,
                  COLLECTION = 0x74746366 /* ttcf */;
    u32 signature = b.count >= 12 ? read_be32(b, 0) : 0;
    s64 directory = 0;
    if (signature == COLLECTION) {
        directory = b.count >= 16 && read_be32(b, 8) > 0 ? read_be32(b, 12) : -1;
        if (directory < 0 || directory > b.count - 12) {
            log_error(FONT_FILE_DIRECTORY_OUTSIDE, path, b.count);
            return false;
        }
        signature = read_be32(b, directory);
    }
    if (signature != TRUETYPE && signature != OPENTYPE && signature != APPLE) {
        log_error(FONT_FILE_NOT_SFNT, path);
        return false;
    }
    s64 tables = read_be32(b, directory + 4) >> 16;
    if (directory + 12 + tables * 16 > b.count) {
        log_error(FONT_FILE_DIRECTORY_OUTSIDE, path, b.count);
        return false;
    }
    for (s64 t = 0; t < tables; t++) {
        s64 record = directory + 12 + t * 16;
        s64 offset = read_be32(b, record + 8), length = read_be32(b, record + 12);
        if (offset + length > b.count) {
            String tag = {4, b.data + record};
            for (s64 i = 0; i < 4; i++) {
                if (tag.data[i] < 0x20 || tag.data[i] > 0x7e) tag = "????"_s; // printable or nothing
            }
            log_error(FONT_FILE_TABLE_OUTSIDE, path, tag, length, offset, b.count);
            return false;
        }
    }
    return true;
}

bool load_font(Dynamic_Font *font, String path, s32 base_size, s64 padding) {
    Array<u8> bytes;
    if (!read_entire_file(path, FONT_FILE_MAX_SIZE, &bytes)) return false;
    if (!check_font_file(path, view_of(bytes))) {
        array_free(&bytes);
        return false;
    }
    // Opened and built beside the record, which stays as it was until all has worked.
    Dynamic_Font loaded;
    {
        Log_Capture capture;
        bool ok = init(&loaded, view_of(bytes), base_size, padding) && make_atlas(&loaded, true);
        if (!ok) {
            String reason = capture.last_message();
            capture.discard();
            deinit(&loaded);
            array_free(&bytes);
            log_error(FONT_FILE_REFUSED, path, reason.count ? reason : "unknown"_s);
            return false;
        }
    }
    loaded.file_data = bytes;
    deinit(font);
    *font = loaded;
    repoint_packer(&font->rp_context, &loaded.rp_context, font->rp_nodes);
    return true;
}

// ---- make_atlas ----------------------------------------------------------------------------

// Room for the preloaded glyphs at the table's 70 % load, so building never rehashes.
static void reserve_glyphs(Table<u32, Glyph> *glyphs, s64 count) {
    s64 capacity = 16;
    while (count * 10 > capacity * 7) capacity *= 2;
    if (glyphs->allocated < capacity) detail::table_grow(glyphs, capacity);
}

namespace {

// Where a preloaded glyph's image waits in the scratch buffer until packing
// has placed it.
enum class Image_Source : u8 {
    NONE,    // nothing to draw
    OUTLINE, // a hinted outline, rasterised into the atlas by render_outline
    PIXELS,  // FreeType's rendered rows, width bytes each
};

struct Preloaded_Image {
    s64 offset = 0; // OUTLINE: the points, then the contour ends, then the tags
    s32 n_points = 0;
    s32 n_contours = 0;
    int outline_flags = 0;
    Image_Source source = Image_Source::NONE;
};

// What the load, pack and rasterise steps of one build share. The arrays are
// indexed by code point - ATLAS_FIRST_CODE_POINT.
struct Atlas_Build {
    Dynamic_Font *font = nullptr;
    u8 *scratch = nullptr; // kept outlines and rendered rows; temporary storage, moves when it grows
    s64 scratch_size = 0;  // bytes allocated
    s64 scratch_used = 0;  // bytes taken, from the start
    u8 *pixels = nullptr;  // the atlas, general heap; filled with ATLAS_FILL_VALUE at `filled`
    Atlas_Size size;       // the size packing tries; once packed, the atlas's
    Atlas_Size filled;     // the size `pixels` has
    stbrp_rect rects[ATLAS_PRELOADED_GLYPHS] = {};
    Glyph glyphs[ATLAS_PRELOADED_GLYPHS];
    Preloaded_Image images[ATLAS_PRELOADED_GLYPHS] = {};
    bool present[ATLAS_PRELOADED_GLYPHS] = {}; // a glyph goes into the table
};

} // namespace

// Whether FreeType would render the loaded glyph exactly as render_outline
// does: a plain outline in grey levels whose bitmap size loading has set (an
// outline with points but no size is one the rasteriser would refuse; its
// error comes from FreeType's own render).
static bool renders_in_place(const FT_GlyphSlot slot) {
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (slot->outline.flags & FT_OUTLINE_OVERLAP) return false;
    if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    if (slot->outline.n_points == 0) return true;
    return slot->bitmap.width > 0 && slot->bitmap.rows > 0 && slot->outline.n_contours > 0;
}

// The bytes a kept outline takes: the points, then the contour ends, then the tags.
static s64 kept_outline_size(s64 points, s64 contours) {
    return points * s64{sizeof(FT_Vector)} + contours * s64{sizeof(*FT_Outline{}.contours)} + points;
}

// The kept outline as FreeType reads it, its arrays in the scratch buffer.
static FT_Outline kept_outline(u8 *scratch, const Preloaded_Image &image) {
    u8 *at = scratch + image.offset;
    FT_Outline outline = {};
    outline.n_points = static_cast<decltype(outline.n_points)>(image.n_points);
    outline.n_contours = static_cast<decltype(outline.n_contours)>(image.n_contours);
    outline.points = reinterpret_cast<FT_Vector *>(at);
    at += image.n_points * s64{sizeof(FT_Vector)};
    outline.contours = reinterpret_cast<decltype(outline.contours)>(at);
    at += image.n_contours * s64{sizeof(*outline.contours)};
    outline.tags = reinterpret_cast<char *>(at);
    outline.flags = image.outline_flags;
    return outline;
}

// Rasterises a kept outline into `width` by `rows` pixels at `target`, rows
// `stride` apart. The rasteriser writes only the pixels it covers: the box is
// cleared first.
static FT_Error render_outline(FT_Library library, const Preloaded_Image &image, u8 *scratch, u8 *target,
                               s64 stride, u32 width, u32 rows) {
    clear_rows(target, stride, width, rows);
    FT_Outline outline = kept_outline(scratch, image);
    FT_Bitmap bitmap = {};
    bitmap.rows = rows;
    bitmap.width = width;
    bitmap.pitch = static_cast<int>(stride);
    bitmap.buffer = target;
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params = {};
    params.target = &bitmap;
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA;
    return FT_Outline_Render(library, &outline, &params);
}

// ---- build_atlas: size, load, pack, rasterise ------------------------------------------------

// Until the old atlas is dropped a failure leaves the font as it was, which
// includes the pixel size its glyphs and load_glyph use.
static bool keep_earlier_atlas(Dynamic_Font *font) {
    if (has_atlas(font)) FT_Set_Pixel_Sizes(font->face, 0, static_cast<FT_UInt>(font->base.metrics.y_ppem));
    return false;
}

// The face's cell at its current size, whole pixels: the largest advance by the line height.
static s32 cell_width(FT_Face face) {
    return pixels_from_26_6(face->size->metrics.max_advance);
}
static s32 cell_height(FT_Face face) {
    return pixels_from_26_6(face->size->metrics.height);
}

// Sets the face to base_size and checks what the build needs of it; `first` is
// the first atlas size to pack into. False, logged, with the font as it was.
static bool size_face(Dynamic_Font *font, Atlas_Size *first) {
    FT_Face face = font->face;
    FT_Error error = FT_Set_Pixel_Sizes(face, 0, font->base.base_size);
    if (error) {
        log_error(DYNAMIC_FONT_PIXEL_SIZE_FAILED, error);
        return keep_earlier_atlas(font);
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error) {
        log_error(DYNAMIC_FONT_CHARMAP_FAILED, error);
        return keep_earlier_atlas(font);
    }
    // Text layout divides by both.
    if (face->units_per_EM == 0 || face->size->metrics.y_ppem == 0) {
        log_error(DYNAMIC_FONT_NO_METRICS, face->units_per_EM, face->size->metrics.y_ppem);
        return keep_earlier_atlas(font);
    }
    *first = first_atlas_size(cell_width(face), cell_height(face));
    if (!fits_atlas_limit(*first)) {
        log_error(DYNAMIC_FONT_ATLAS_TOO_LARGE, font->base.base_size, ATLAS_MAX_SIDE, ATLAS_MAX_SIDE);
        return keep_earlier_atlas(font);
    }
    return true;
}

static void set_metrics(Font *base, FT_Face face) {
    const FT_Size_Metrics &size_metrics = face->size->metrics;
    base->metrics.ascender = static_cast<f32>(pixels_from_26_6(size_metrics.ascender));
    base->metrics.descender = static_cast<f32>(pixels_from_26_6(size_metrics.descender));
    base->metrics.height = static_cast<f32>(cell_height(face));
    base->metrics.units_per_em = static_cast<f32>(face->units_per_EM);
    base->metrics.line_gap = static_cast<f32>(face->height);
    base->metrics.y_ppem = static_cast<f32>(size_metrics.y_ppem);
}

// Room for `size` more bytes of scratch at an offset aligned to `align`; the offset.
static s64 take_scratch(Atlas_Build *build, s64 size, s64 align) {
    const s64 at = (build->scratch_used + align - 1) / align * align;
    if (at + size > build->scratch_size) {
        // Larger than the cells; 1.2 times, or at once to what it needs.
        const s64 grown = max_of(build->scratch_size + build->scratch_size / 5, at + size);
        build->scratch =
            static_cast<u8 *>(reallocate(build->scratch, build->scratch_size, grown, temporary_allocator));
        build->scratch_size = grown;
    }
    build->scratch_used = at + size;
    return at;
}

// The atlas filled with ATLAS_FILL_VALUE at build->size, unless it already is.
static void fill_atlas(Atlas_Build *build) {
    const Atlas_Size size = build->size;
    if (build->pixels && build->filled.width == size.width && build->filled.height == size.height) return;
    if (build->pixels) deallocate(build->pixels, heap_allocator);
    const s64 bytes = size.width * size.height;
    build->pixels = static_cast<u8 *>(allocate(bytes, heap_allocator));
    memset(build->pixels, ATLAS_FILL_VALUE, static_cast<size_t>(bytes));
    build->filled = size;
}

// A copy of the slot's outline in the scratch buffer, moved by whole pixels so
// that its bitmap's bottom-left corner is the origin (FreeType's render does the
// same before rasterising).
static void keep_outline(Atlas_Build *build, const FT_GlyphSlot slot, Preloaded_Image *image) {
    const FT_Outline &outline = slot->outline;
    image->n_points = outline.n_points;
    image->n_contours = outline.n_contours;
    image->outline_flags = outline.flags;
    image->offset =
        take_scratch(build, kept_outline_size(image->n_points, image->n_contours), alignof(FT_Vector));
    FT_Outline kept = kept_outline(build->scratch, *image);
    const FT_Pos dx = -64 * static_cast<FT_Pos>(slot->bitmap_left);
    const FT_Pos dy =
        -64 * static_cast<FT_Pos>(slot->bitmap_top) + 64 * static_cast<FT_Pos>(slot->bitmap.rows);
    for (s32 k = 0; k < image->n_points; k++)
        kept.points[k] = {outline.points[k].x + dx, outline.points[k].y + dy};
    if (image->n_contours)
        memcpy(kept.contours, outline.contours, image->n_contours * sizeof(*outline.contours));
    if (image->n_points) memcpy(kept.tags, outline.tags, static_cast<size_t>(image->n_points));
}

// Loads one printable code point: its image kept in scratch, its rectangle and
// glyph filled in, present set. A code point the face lacks, or whose bitmap is
// not grey (warned), stays out. False, logged, when FreeType cannot load or
// render it.
static bool load_preloaded_glyph(Atlas_Build *build, u32 cp) {
    const s32 i = static_cast<s32>(cp - ATLAS_FIRST_CODE_POINT);
    const FT_Face face = build->font->face;
    const FT_UInt glyph_id = FT_Get_Char_Index(face, cp);
    if (glyph_id == 0) return true; // its rectangle stays empty and takes no space

    FT_Error error = FT_Load_Glyph(face, glyph_id, GLYPH_OUTLINE_FLAGS);
    const FT_GlyphSlot slot = face->glyph;
    Preloaded_Image *image = &build->images[i];
    if (!error && renders_in_place(slot)) {
        image->source = Image_Source::OUTLINE;
        keep_outline(build, slot, image);
    } else {
        // What FT_LOAD_RENDER with FT_LOAD_TARGET_LIGHT would have done.
        if (!error && slot->format != FT_GLYPH_FORMAT_BITMAP)
            error = FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT);
        if (error) {
            log_error(DYNAMIC_FONT_PRELOAD_FAILED, cp, error);
            return false;
        }
        const FT_Bitmap &bitmap = slot->bitmap;
        const Bitmap_Kind kind = bitmap_kind(bitmap);
        if (kind == Bitmap_Kind::UNSUPPORTED) {
            log(DYNAMIC_FONT_UNSUPPORTED_BITMAP, cp, bitmap.pixel_mode, Log_Flags::WARNING);
            return true;
        }
        if (kind == Bitmap_Kind::GREY) {
            image->source = Image_Source::PIXELS;
            image->offset = take_scratch(build, static_cast<s64>(bitmap.width) * bitmap.rows, 1);
            copy_grey_rows(build->scratch + image->offset, bitmap);
        }
    }
    stbrp_rect *rect = &build->rects[i];
    rect->id = static_cast<int>(cp);
    rect->w = static_cast<int>(slot->bitmap.width) + 2 * build->font->padding;
    rect->h = static_cast<int>(slot->bitmap.rows) + 2 * build->font->padding;
    build->glyphs[i] = glyph_from_slot(slot, glyph_id);
    build->present[i] = true;
    return true;
}

// Load: every printable glyph once. FreeType's rasteriser fills a bitmap of its
// own, which would then be copied twice (to scratch, then to the atlas). A plain
// outline is therefore kept (hinted and moved to its bitmap's origin, as
// rendering would move it) and rasterised after packing straight into its place
// in the atlas: the same rasteriser on the same outline gives the same bytes. A
// glyph FreeType renders differently (overlapping contours, which it
// oversamples) or that is not an outline is rendered now and its bytes kept.
static bool load_glyphs(Atlas_Build *build) {
    s64 advance_sum = 0;
    s64 advance_count = 0;
    for (u32 cp = ATLAS_FIRST_CODE_POINT; cp <= ATLAS_LAST_CODE_POINT; cp++) {
        if (!load_preloaded_glyph(build, cp)) return false;
        const s32 i = static_cast<s32>(cp - ATLAS_FIRST_CODE_POINT);
        if (build->present[i] && build->glyphs[i].advance > 0) {
            advance_sum += build->glyphs[i].advance;
            advance_count++;
        }
    }
    // No positive advance at all: nothing to average.
    build->font->base.average_glyph_advance =
        advance_count ? static_cast<u32>(advance_sum / advance_count) : 0;
    return true;
}

// Pack, doubling the atlas until every rectangle fits. False, logged, when that
// would pass ATLAS_MAX_SIDE.
static bool pack_glyphs(Atlas_Build *build) {
    Dynamic_Font *font = build->font;
    array_resize(&font->rp_nodes, ATLAS_PACK_NODES);
    for (;;) {
        stbrp_init_target(&font->rp_context, static_cast<int>(build->size.width),
                          static_cast<int>(build->size.height), font->rp_nodes.data, ATLAS_PACK_NODES);
        if (stbrp_pack_rects(&font->rp_context, build->rects, ATLAS_PRELOADED_GLYPHS)) break;
        build->size = next_atlas_size(build->size);
        if (!fits_atlas_limit(build->size)) {
            log_error(DYNAMIC_FONT_ATLAS_TOO_LARGE, font->base.base_size, ATLAS_MAX_SIDE, ATLAS_MAX_SIDE);
            return false;
        }
    }
    // Later single glyphs may use every free pixel, not the quantised widths.
    stbrp_setup_allow_out_of_mem(&font->rp_context, 1);
    return true;
}

// Rasterise: every image into its packed place, every glyph into the table.
// False, logged, when FreeType cannot render a kept outline.
static bool rasterise_glyphs(Atlas_Build *build) {
    Dynamic_Font *font = build->font;
    const s64 atlas_width = build->size.width;
    const s64 atlas_height = build->size.height;
    fill_atlas(build);

    for (s32 i = 0; i < ATLAS_PRELOADED_GLYPHS; i++) {
        if (!build->present[i]) continue;
        Glyph *g = &build->glyphs[i];
        const stbrp_rect &r = build->rects[i];
        ASSERT(r.was_packed && r.x >= 0 && r.y >= 0, "glyph % was not packed", r.id);
        // The atlas side limit keeps these far from wrapping.
        g->x0 = static_cast<u32>(r.x) + font->padding;
        g->y0 = static_cast<u32>(r.y) + font->padding;
        ASSERT(g->x0 + g->width <= atlas_width && g->y0 + g->height <= atlas_height,
               "glyph % packed outside the atlas", r.id);
        u8 *target = build->pixels + static_cast<s64>(g->y0) * atlas_width + g->x0;
        const Preloaded_Image &image = build->images[i];
        if (g->width && g->height && image.source == Image_Source::OUTLINE) {
            const FT_Error error = render_outline(font->face->glyph->library, image, build->scratch, target,
                                                  atlas_width, g->width, g->height);
            if (error) {
                log_error(DYNAMIC_FONT_PRELOAD_FAILED, r.id, error);
                return false;
            }
        } else if (image.source == Image_Source::PIXELS) {
            copy_rows(target, atlas_width, build->scratch + image.offset, g->width, g->height);
        }
        table_set(&font->base.glyphs, static_cast<u32>(r.id), *g);
    }
    return true;
}

// DYNAMIC, plus MONOSPACED with the common advance as the average when 'm' and
// 'i' advance alike.
static void set_flags(const Atlas_Build *build) {
    Font *base = &build->font->base;
    base->flags = Font_Flags::DYNAMIC;
    const s32 m = 'm' - ATLAS_FIRST_CODE_POINT;
    const s32 i = 'i' - ATLAS_FIRST_CODE_POINT;
    if (build->present[m] && build->present[i] && build->glyphs[m].advance == build->glyphs[i].advance) {
        base->flags |= Font_Flags::MONOSPACED;
        base->average_glyph_advance = static_cast<u32>(max_of(build->glyphs[m].advance, 0));
    }
}

// A step failed after the earlier atlas was dropped: the pixels go back and the
// font is left without an atlas. The scratch goes with the caller's scope.
static bool abandon_build(Atlas_Build *build) {
    if (build->pixels) deallocate(build->pixels, heap_allocator);
    build->pixels = nullptr;
    drop_atlas(build->font);
    return false;
}

bool build_atlas(Dynamic_Font *font, Atlas_Image *image) {
    ASSERT(font->ft_data.count > 0 && font->ft_data.data, "make_atlas: the font has no data");
    ASSERT(font->face, "make_atlas: the font has no face");
    *image = {};
    Atlas_Build build;
    build.font = font;
    if (!size_face(font, &build.size)) return false;

    // From here on the earlier atlas is gone, whatever happens.
    drop_atlas(font);
    reserve_glyphs(&font->base.glyphs, ATLAS_PRELOADED_GLYPHS);
    set_metrics(&font->base, font->face);

    Temporary_Scope scratch_scope;
    // Room for a full cell per glyph; take_scratch grows it past that.
    build.scratch_size = max_of<s64>(0, cell_width(font->face)) * ATLAS_PRELOADED_GLYPHS *
                         max_of<s64>(0, cell_height(font->face));
    build.scratch = static_cast<u8 *>(allocate(build.scratch_size, temporary_allocator));
    // The atlas is filled before the glyphs are loaded: filling 2 MB after
    // them would push FreeType's state and the kept outlines out of the cache
    // just before rasterising needs them again. Packing rarely needs a larger
    // atlas; then it is filled again.
    fill_atlas(&build);

    if (!load_glyphs(&build) || !pack_glyphs(&build) || !rasterise_glyphs(&build))
        return abandon_build(&build);
    set_flags(&build);

    image->pixels = build.pixels;
    image->width = static_cast<s32>(build.size.width);
    image->height = static_cast<s32>(build.size.height);
    return true;
}

bool upload_atlas(Dynamic_Font *font, Atlas_Image image, bool free_atlas) {
    Texture *texture = &font->base.texture;
    if (!init(texture, image.width, image.height, 1, image.pixels, 0, GL_NEAREST, GL_MIRRORED_REPEAT)) {
        free_atlas_image(&image);
        drop_atlas(font);
        return false;
    }
    bind(*texture, 0);
    if (font->atlas && font->atlas != image.pixels) deallocate(font->atlas, heap_allocator);
    font->atlas = nullptr;
    if (free_atlas) {
        free_atlas_image(&image);
    } else {
        font->atlas = image.pixels;
    }
    set_texture_swizzle_mask_for_fonts(texture);
    font->base.load_glyph_proc = load_glyph;
    return true;
}

bool make_atlas(Dynamic_Font *font, bool free_atlas) {
    Atlas_Image image;
    if (!build_atlas(font, &image)) {
        // Past the point where the old atlas was dropped, its texture goes too.
        if (!font->base.load_glyph_proc) deinit(&font->base.texture);
        return false;
    }
    return upload_atlas(font, image, free_atlas);
}

// ---- load_glyph ------------------------------------------------------------------------------

Glyph *load_glyph(Font *p, u32 code_point) {
    Dynamic_Font *font = reinterpret_cast<Dynamic_Font *>(p);
    if (!font->face) return nullptr;
    if (code_point < LOAD_GLYPH_FIRST_CODE_POINT) {
        log(DYNAMIC_FONT_NO_GLYPH, code_point, Log_Flags::WARNING);
        return nullptr;
    }
    // Packing it again would only waste atlas space.
    if (Glyph *known = table_find(&p->glyphs, code_point)) return known;
    // Without a packer there is no free space to take (and no texture to write).
    if (!has_atlas(font)) {
        log(DYNAMIC_FONT_NO_ATLAS, code_point, Log_Flags::WARNING);
        return nullptr;
    }

    const FT_UInt glyph_id = FT_Get_Char_Index(font->face, code_point);
    if (glyph_id == 0) {
        log(DYNAMIC_FONT_NO_GLYPH, code_point, Log_Flags::WARNING);
        return nullptr;
    }
    FT_Error error = FT_Load_Glyph(font->face, glyph_id, GLYPH_LOAD_FLAGS);
    if (error) {
        log(DYNAMIC_FONT_LOAD_FAILED, code_point, error, Log_Flags::WARNING);
        return nullptr;
    }
    const FT_Bitmap &bitmap = font->face->glyph->bitmap;
    switch (bitmap_kind(bitmap)) {
    case Bitmap_Kind::EMPTY:
        log(DYNAMIC_FONT_NO_BITMAP, code_point, Log_Flags::WARNING);
        return nullptr;
    case Bitmap_Kind::UNSUPPORTED:
        log(DYNAMIC_FONT_UNSUPPORTED_BITMAP, code_point, bitmap.pixel_mode, Log_Flags::WARNING);
        return nullptr;
    case Bitmap_Kind::GREY:
        break;
    }

    stbrp_rect rect = {};
    rect.id = static_cast<int>(code_point);
    rect.w = static_cast<int>(bitmap.width) + 2 * font->padding;
    rect.h = static_cast<int>(bitmap.rows) + 2 * font->padding;
    stbrp_pack_rects(&font->rp_context, &rect, 1); // a refused rectangle leaves the packer as it was
    if (!rect.was_packed) {
        log(DYNAMIC_FONT_PACK_FAILED, code_point, Log_Flags::WARNING);
        return nullptr;
    }

    Glyph glyph = glyph_from_slot(font->face->glyph, glyph_id);
    glyph.x0 = static_cast<u32>(rect.x) + font->padding;
    glyph.y0 = static_cast<u32>(rect.y) + font->padding;

    // The upload wants unpadded rows; FreeType's grey rows usually are.
    Temporary_Scope scratch_scope;
    const u8 *rows = bitmap.buffer;
    if (bitmap.pitch != static_cast<int>(bitmap.width)) {
        u8 *packed =
            static_cast<u8 *>(allocate(static_cast<s64>(bitmap.width) * bitmap.rows, temporary_allocator));
        copy_grey_rows(packed, bitmap);
        rows = packed;
    }
    update(&p->texture, rows, static_cast<s32>(glyph.x0), static_cast<s32>(glyph.y0),
           static_cast<s32>(glyph.width), static_cast<s32>(glyph.height), 1);
    return table_set(&p->glyphs, code_point, glyph);
}

} // namespace tessera
