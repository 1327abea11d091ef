/*
 * Rounds halves away from zero, finds the next power of two, and records each new hash in
 * hashed_strings with a heap copy of its first string.
 */
#include "utils.h"

#include "assert.h"

#include <cmath>
#include <cstring>

namespace tessera {

f64 round(f64 x) {
    if (x >= 0) {
        f64 y = std::floor(x);
        if (x - y >= 0.5) y += 1;
        return y;
    }
    // Negative, and NaN.
    f64 y = std::ceil(x);
    // Example: -2.5 has ceil -2, which is 0.5 above x, so the result is -3.
    if (y - x >= 0.5) y -= 1;
    return y;
}

u64 my_next_power_of_two(u64 x) {
    if (x <= 1) return x; // the leading-zero count of x - 1 = 0 is undefined
    int leading = __builtin_clzll(x - 1);
    // Example: x = 5 gives clz(4) = 61, so 1 << 3 = 8; any x above 2^63 gives clz 0 and so 0.
    return leading == 0 ? 0 : 1ull << (64 - leading);
}

Table<u64, Hashed_String> hashed_strings;

Hashed_String create_hashed_string(String str) {
    u64 hash = fnv1a_64(str);
    if (Hashed_String *existing = table_find(&hashed_strings, hash)) {
        ASSERT(equal(existing->name, str), HASH_COLLISION_MESSAGE, str, existing->name, hash);
        return Hashed_String{str, hash};
    }
    // Keep a copy: the caller's bytes may be scratch storage.
    String copy = {str.count, static_cast<u8 *>(allocate(str.count, heap_allocator))};
    if (str.count) memcpy(copy.data, str.data, static_cast<size_t>(str.count));
    // Set before table_set, whose first growth would otherwise take the context's allocator.
    if (!hashed_strings.allocator.proc) hashed_strings.allocator = heap_allocator;
    table_set(&hashed_strings, hash, Hashed_String{copy, hash});
    return Hashed_String{str, hash};
}

} // namespace tessera
