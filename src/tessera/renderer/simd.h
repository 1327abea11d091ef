// Internal to the renderer (and the font rasteriser): the GCC vector types the
// recording paths build their records in, and the few operations on them that
// the compiler needs help with. This is the one place to re-check when the
// compiler changes: docs/benchmarks.md ("Recording: one writer per record, at
// the same speed", under "What the code generation needs") says what each
// helper is for and with which compiler the generated code was checked.
#pragma once

#include "../base/types.h"
#include "rect.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tessera::detail {

using F32x2 = f32 __attribute__((vector_size(8)));
using F32x4 = f32 __attribute__((vector_size(16)));
using S32x2 = s32 __attribute__((vector_size(8)));
using S32x4 = s32 __attribute__((vector_size(16)));
using U32x4 = u32 __attribute__((vector_size(16)));
using U8x16 = u8 __attribute__((vector_size(16)));

// The float pair at `first`, read as bytes: a Rect, Vector4 or Vector2 argument
// arrives as pairs in vector registers, and naming its floats one by one makes
// the compiler take the pairs apart.
inline F32x2 pair_at(const f32 *first) {
    F32x2 v;
    memcpy(&v, first, sizeof(v));
    return v;
}

inline F32x2 pair(Vector2 v) {
    return pair_at(&v.x);
}

// (x0, y0) and (x1, y1).
inline F32x2 low(const Rect &r) {
    return pair_at(&r.x0);
}

inline F32x2 high(const Rect &r) {
    return pair_at(&r.x1);
}

// (low, high) as one vector. GCC clears the upper halves first, which movlhps
// overwrites anyway, so the one instruction is written out; clang needs no help.
inline F32x4 join(F32x2 low, F32x2 high) {
#if defined(__x86_64__) && defined(__SSE__) && !defined(__clang__)
    F32x4 joined;
    __asm__("movlhps %2, %0" : "=x"(joined) : "0"(low), "x"(high));
    return joined;
#else
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
#endif
}

// (r, g, b, a).
inline F32x4 join(Vector4 v) {
    return join(pair_at(&v.x), pair_at(&v.z));
}

// (x0, y0, x1, y1).
inline F32x4 join(const Rect &r) {
    return join(low(r), high(r));
}

inline F32x4 splat(f32 x) {
    return F32x4{x, x, x, x};
}

inline void put(u8 *to, F32x4 v) {
    memcpy(to, &v, sizeof(v));
}

inline void put(u8 *to, F32x2 v) {
    memcpy(to, &v, sizeof(v));
}

// Whether any lane has its top bit set.
inline bool any_top_bit(U32x4 v) {
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(v)) != 0;
#else
    u64 halves[2];
    memcpy(halves, &v, sizeof(halves));
    return ((halves[0] | halves[1]) & 0x8000000080000000ull) != 0;
#endif
}

} // namespace tessera::detail
