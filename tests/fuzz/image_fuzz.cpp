// Arbitrary bytes as a picture file: decode_image over every format it reads.
//
// Besides the sanitizers, each input checks what must hold for any bytes: a
// refusal logs exactly one error and leaves the output record as it was; a
// success logs nothing, has a size within the limit, the format the bytes
// start as, and pixels that can all be read; the same bytes under a side limit
// smaller than the picture are refused at the header with one error.

#include "fuzz_support.h"
#include <tessera/image/image.h>

#include <cstring>

using namespace tessera;

namespace {

// The largest side decoded: what a small GPU takes. Pictures up to the whole
// pixel budget differ from these only in the size of their blocks, and each
// run of those costs a fuzzer tens of milliseconds under AddressSanitizer
// (tests/image has the large and hostile cases).
constexpr s32 LARGEST_SIDE = 2048;

struct Log_Count {
    s64 errors = 0;
    s64 others = 0;
};

void counting_logger(String, void *data, Log_Info info) {
    Log_Count *count = static_cast<Log_Count *>(data);
    if (has_any(info.common_flags, Log_Flags::ERROR)) {
        count->errors++;
    } else {
        count->others++;
    }
}

// What a refused decode must leave in the record.
Image canary() {
    Image image;
    image.width = -7;
    image.height = -9;
    image.pixels = reinterpret_cast<u8 *>(uintptr_t{0x1234});
    image.format = static_cast<Image_Format>(99);
    return image;
}

bool same(const Image &a, const Image &b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels && a.format == b.format &&
           a.allocator.proc == b.allocator.proc && a.allocator.data == b.allocator.data;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    context().logger = counting_logger;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    Array_View<u8> bytes = {static_cast<s64>(size), const_cast<u8 *>(data)};
    Log_Count count;
    context().logger_data = &count;

    Image image = canary();
    bool ok = decode_image(bytes, "fuzz"_s, &image, LARGEST_SIDE);
    FUZZ_CHECK(count.others == 0);
    if (!ok) {
        FUZZ_CHECK(count.errors == 1);
        FUZZ_CHECK(same(image, canary()));
        return 0;
    }
    FUZZ_CHECK(count.errors == 0);
    FUZZ_CHECK(image.width > 0 && image.height > 0);
    FUZZ_CHECK(image.width <= LARGEST_SIDE && image.height <= LARGEST_SIDE);
    FUZZ_CHECK(image.format == detect_image_format(bytes));
    FUZZ_CHECK(image.pixels != nullptr);
    // Every byte is read, so a short block shows under AddressSanitizer.
    u32 sum = 0;
    s64 total = s64{image.width} * image.height * 4;
    for (s64 i = 0; i < total; i++) sum += image.pixels[i];
    volatile u32 keep = sum;
    (void)keep;

    // A side limit below the picture: refused before decoding, with one error.
    s32 largest = image.width > image.height ? image.width : image.height;
    if (largest > 1) {
        count = {};
        Image limited = canary();
        FUZZ_CHECK(!decode_image(bytes, "fuzz"_s, &limited, largest - 1));
        FUZZ_CHECK(count.errors == 1 && count.others == 0);
        FUZZ_CHECK(same(limited, canary()));
    }
    deinit(&image);
    FUZZ_CHECK(image.pixels == nullptr);
    context().logger_data = nullptr;
    return 0;
}
