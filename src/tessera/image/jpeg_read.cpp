// JPEG reading through libjpeg-turbo's TurboJPEG interface: the header first
// (size and colour space, checked before anything is allocated), then the
// picture straight into BGRA. Warnings (data cut short, corrupt entropy data)
// stop the decoding and refuse the file, and progressive files are held to the
// library's scan limit, so a few kilobytes of scans cannot keep it busy. The
// EXIF orientation is read by exif.cpp and applied to the decoded pixels.
#include "image_internal.h"

#include <turbojpeg.h>


namespace tessera::detail {

// The library's message (its own text, static or in the handle).
static String turbojpeg_reason(tjhandle handle) {
    return from_c_string(tjGetErrorStr2(handle));
}

// A file that stops before its end marker is cut short, whatever the library
// ran into first (a missing scan, a missing frame header, data ending early):
// every whole JPEG ends with FF D9.
static bool cut_short(Array_View<u8> jpeg) {
    return jpeg.count < 4 || jpeg.data[jpeg.count - 2] != 0xff || jpeg.data[jpeg.count - 1] != 0xd9;
}

static void refuse_with_library_reason(const Image_Request &r, tjhandle handle) {
    String reason = turbojpeg_reason(handle);
    if (cut_short(r.encoded)) {
        refuse(r, IMAGE_TRUNCATED, Image_Format::JPEG, "no end marker (%)", reason);
    } else {
        refuse(r, IMAGE_CORRUPT, Image_Format::JPEG, "%", reason);
    }
}

bool decode_jpeg(const Image_Request &r, Image *out) {
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        refuse(r, IMAGE_UNSUPPORTED, Image_Format::JPEG, "the decoder could not start: %",
               from_c_string(tjGetErrorStr2(nullptr)));
        return false;
    }
    // The library takes sizes as unsigned long; the caller's bytes are fewer than that.
    const unsigned long size = static_cast<unsigned long>(r.encoded.count);
    int width = 0, height = 0, subsampling = 0, colour_space = 0;
    if (tjDecompressHeader3(handle, r.encoded.data, size, &width, &height, &subsampling, &colour_space) != 0) {
        refuse_with_library_reason(r, handle);
        tjDestroy(handle);
        return false;
    }
    // No frame header before the data ends: the library takes the file for
    // tables alone and reports no size.
    if (width == 0 && height == 0) {
        if (cut_short(r.encoded)) {
            refuse(r, IMAGE_TRUNCATED, Image_Format::JPEG, "no end marker (and no frame header)");
        } else {
            refuse(r, IMAGE_CORRUPT, Image_Format::JPEG, "no frame header");
        }
        tjDestroy(handle);
        return false;
    }
    if (!check_image_size(r, Image_Format::JPEG, width, height)) {
        tjDestroy(handle);
        return false;
    }
    if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK) {
        refuse(r, IMAGE_UNSUPPORTED, Image_Format::JPEG, "CMYK colour");
        tjDestroy(handle);
        return false;
    }

    u32 orientation = jpeg_exif_orientation(r.encoded);
    u8 *decoded = orientation == 1 ? allocate_pixels(r, width, height) : allocate_scratch(s64{width} * height * 4);
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    int status = tjDecompress2(handle, r.encoded.data, size, decoded, width, width * 4, height, TJPF_BGRA, flags);
    if (status != 0) {
        refuse_with_library_reason(r, handle);
        tjDestroy(handle);
        if (orientation == 1) {
            free_pixels(r, decoded);
        } else {
            free_scratch(decoded);
        }
        return false;
    }
    tjDestroy(handle);

    if (orientation == 1) {
        finish_image(r, out, Image_Format::JPEG, width, height, decoded);
        return true;
    }
    u8 *upright = allocate_pixels(r, width, height);
    apply_orientation(upright, decoded, width, height, orientation);
    free_scratch(decoded);
    bool swap = orientation_swaps_sides(orientation);
    finish_image(r, out, Image_Format::JPEG, swap ? height : width, swap ? width : height, upright);
    return true;
}

} // namespace tessera::detail
