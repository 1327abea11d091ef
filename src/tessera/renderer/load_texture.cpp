/*
 * Turns encoded image bytes, or a file's contents, into a GL texture, replacing the caller's
 * texture only once the new one has been made.
 */
#include "texture.h"

#include "../base/file.h"

namespace tessera {

bool load_texture(Texture *texture, Array_View<u8> encoded, String name_for_messages) {
    GLint largest = 0;
    // Limits decoding to the context's largest texture side; a query giving 0 or less leaves the
    // size unlimited.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    Image image;
    if (!decode_image(encoded, name_for_messages, &image, largest > 0 ? largest : IMAGE_ANY_DIMENSION,
                      heap_allocator))
        return false;

    // A new record first, so that a failure leaves the caller's texture alone.
    Texture loaded;
    bool ok = init(&loaded, image.width, image.height, 4, image.pixels, TEXTURE_FORMAT_BGRA, TEXTURE_LOAD_FILTER,
                   TEXTURE_LOAD_WRAP);
    // The decoded pixels are freed whether or not the texture was made.
    deinit(&image);
    if (!ok) return false;
    deinit(texture);
    *texture = loaded;
    return true;
}

bool load_texture(Texture *texture, String path) {
    Array<u8> bytes;
    if (!read_entire_file(path, TEXTURE_FILE_MAX_SIZE, &bytes)) return false;
    bool ok = load_texture(texture, view_of(bytes), path);
    // The file's bytes are freed on both outcomes.
    array_free(&bytes);
    return ok;
}

} // namespace tessera
