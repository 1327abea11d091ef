// Writing PNG files: 8-bit RGBA pixels to a file, through libspng's encoder.
//
// No GL here; the renderer's save_png and save_screenshot (renderer/
// render_target.h) read their pixels back and call this.
//
// The pixels are rows top first (the file's first row is rows[0], the top of
// the picture), four bytes a pixel, red, green, blue, alpha, straight (not
// premultiplied) alpha, rows tightly packed (width * 4 bytes). The file is a
// truecolour-with-alpha PNG of bit depth 8, at the encoder's default
// compression and filters, without ancillary chunks.
//
// Saving goes through base/file.h: the file is written as PATH.saving and
// renamed onto PATH, so PATH is never left half-written; any failure leaves
// PATH as it was, removes the temporary file and logs one error naming PATH
// and the reason.
//
// Costs: the whole file is encoded into one buffer on the general heap (the
// encoder's own, freed before return) and written in one go; encoding runs
// at tens of megabytes of pixels a second (zlib's default level). Any thread;
// nothing is shared.
#pragma once

#include "../base/string.h"
#include "../base/types.h"

namespace tessera {

// Filled with PATH, then the width and height.
inline constexpr char PNG_SAVE_BAD_SIZE[] = "Could not save \"%\": % by % pixels is not a picture size";
// Filled with PATH and the encoder's reason.
inline constexpr char PNG_SAVE_ENCODE_FAILED[] = "Could not save \"%\": encoding the PNG failed: %";

// Writes width by height pixels of `rgba` (width * height * 4 bytes, rows top
// first, straight alpha; not null) as a PNG file at `path`. True only when the
// file was written whole. A width or height below 1, or a picture of more
// bytes than a 64-bit size can count, is refused (PNG_SAVE_BAD_SIZE); a failure
// inside the encoder (its memory) is PNG_SAVE_ENCODE_FAILED; a failure to
// write or rename the file is base/file.h's message.
bool save_png(String path, s32 width, s32 height, const u8 *rgba);

} // namespace tessera
