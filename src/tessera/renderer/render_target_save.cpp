// Saving a render target or the window as a PNG file. Apart from the rest of
// render_target.cpp so that a program linking the static library takes the
// PNG encoder only when it saves (pkg-config's Requires.private).
#include "render_target.h"

#include "../base/allocator.h"
#include "../base/assert.h"
#include "../gl/gl.h"
#include "../image/png_write.h"
#include "flush.h"
#include "renderer.h"

#include <cstring>

namespace tessera {

// ---- Saving ----------------------------------------------------------------------

// width by height RGBA pixels of framebuffer `fb` (its read buffer), rows in
// the framebuffer's order (a target's top first, the window's bottom first),
// into a buffer from the heap; the read framebuffer binding is put back.
static u8 *read_pixels(u32 fb, s32 width, s32 height) {
    s64 bytes = s64{width} * height * 4;
    u8 *pixels = static_cast<u8 *>(allocate(bytes, heap_allocator));
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    // Rows of width * 4 bytes need no padding at alignment 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}

bool save_png(Render_Texture *target, String path) {
    ASSERT(target != nullptr && target->fb.id != 0, RENDER_TARGET_NOT_MADE);
    flush();
    // A target's rows are stored top first: what a PNG file wants.
    u8 *pixels = read_pixels(target->fb.id, target->tx.width, target->tx.height);
    bool saved = save_png(path, target->tx.width, target->tx.height, pixels);
    deallocate(pixels, heap_allocator);
    return saved;
}

bool save_screenshot(String path) {
    flush();
    s32 width = max_of(renderer.width, 1), height = max_of(renderer.height, 1);
    u8 *pixels = read_pixels(0, width, height);
    // The window's rows are stored bottom first: swapped into top first.
    s64 row = s64{width} * 4;
    u8 *swap = static_cast<u8 *>(allocate(row, heap_allocator));
    for (s32 y = 0; y < height / 2; y++) {
        u8 *a = pixels + y * row, *b = pixels + (height - 1 - y) * row;
        memcpy(swap, a, static_cast<size_t>(row));
        memcpy(a, b, static_cast<size_t>(row));
        memcpy(b, swap, static_cast<size_t>(row));
    }
    deallocate(swap, heap_allocator);
    for (s64 i = 3; i < row * height; i += 4) pixels[i] = 255;
    bool saved = save_png(path, width, height, pixels);
    deallocate(pixels, heap_allocator);
    return saved;
}

} // namespace tessera
