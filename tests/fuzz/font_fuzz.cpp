// Arbitrary bytes as a font file: the container check load_font makes, then
// FreeType's face, the atlas build (the CPU half of make_atlas, no GL) and the
// glyph table it leaves. Seeds: a TrueType face, an OpenType CFF face and a
// collection (tools/make-font-fixtures).
//
// Besides the sanitizers, each input checks what must hold for any font: a
// built atlas is non-empty and within the size limit, and every glyph image
// lies inside it.

#include "fuzz_support.h"
#include <tessera/base/context.h>
#include <tessera/font/dynamic_font.h>

using namespace tessera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    context().logger = fuzz::quiet_logger;
    Array_View<u8> bytes = {static_cast<s64>(size), const_cast<u8 *>(data)};
    check_font_file("fuzz"_s, bytes);

    Dynamic_Font font;
    // A small size keeps each run short; the outlines are read all the same.
    if (init(&font, bytes, 12, 1)) {
        Atlas_Image image;
        if (build_atlas(&font, &image)) {
            FUZZ_CHECK(image.pixels && image.width > 0 && image.height > 0);
            FUZZ_CHECK(image.width <= ATLAS_MAX_SIDE && image.height <= ATLAS_MAX_SIDE);
            table_for_each(&font.base.glyphs, [&](u32, const Glyph &g) {
                FUZZ_CHECK(u64{g.x0} + g.width <= static_cast<u64>(image.width));
                FUZZ_CHECK(u64{g.y0} + g.height <= static_cast<u64>(image.height));
            });
            free_atlas_image(&image);
        }
    }
    deinit(&font);
    reset_temporary_storage();
    return 0;
}
