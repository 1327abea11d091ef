// Rect: a floating-point rectangle in window pixels (top-left origin, y down),
// the small pure helpers over it, and the names of its corners.
//
// The four floats x0, y0, x1, y1 are also reachable as left, top, right, bottom,
// as the corners p0 / p1 (and min / max), and as component[4]; all names share
// the storage. Nothing normalises a rectangle whose x1 is below x0: the helpers
// return inverted rectangles as they come out.
//
// Per-corner values come in two orders, and nothing in four Vector4s or four
// floats says which: a quad's vertices go round the rectangle (Quad_Corner),
// a UI record's corners go row by row (UI_Corner). Each order has its own
// enumeration, and the values kept in each are reached through it, so that a
// corner named in one order cannot index the other.
#pragma once

#include "../base/enum.h"
#include "../base/types.h"

#include <cstddef>

namespace tessera {

struct Rect {
    union {
        struct {
            f32 x0, y0, x1, y1;
        };
        struct {
            f32 left, top, right, bottom;
        };
        struct {
            Vector2 p0, p1;
        };
        struct {
            Vector2 min, max;
        };
        f32 component[4];
    };
};

static_assert(sizeof(Rect) == 16);

// (width, height); negative for an inverted rectangle.
inline Vector2 dimensions(Rect r) {
    return {r.x1 - r.x0, r.y1 - r.y0};
}

inline Vector2 center(Rect r) {
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

// Grows the rectangle by v on every side; a negative v shrinks it.
inline Rect pad(Rect r, f32 v) {
    return {r.x0 - v, r.y0 - v, r.x1 + v, r.y1 + v};
}

// Moves the rectangle by v along x and by v along y.
inline Rect shift(Rect r, f32 v) {
    return {r.x0 + v, r.y0 + v, r.x1 + v, r.y1 + v};
}

// Disjoint inputs give an inverted rectangle (x1 < x0 or y1 < y0).
inline Rect intersect(Rect a, Rect b) {
    return {max_of(a.x0, b.x0), max_of(a.y0, b.y0), min_of(a.x1, b.x1), min_of(a.y1, b.y1)};
}

// All four edges count as inside.
inline bool collide(Vector2 v, Rect r) {
    return r.x0 <= v.x && v.x <= r.x1 && r.y0 <= v.y && v.y <= r.y1;
}

// Scales only the alpha channel of a colour.
inline Vector4 blend(Vector4 v, f32 alpha) {
    return {v.x, v.y, v.z, v.w * alpha};
}

// ---- Corners -----------------------------------------------------------------------

// The corners of a quad in vertex order, round the rectangle: the order of
// standard_draw_quad's colours and of the four vertices every quad writes.
#define TESSERA_QUAD_CORNER_LIST(X)                                                                          \
    X(TOP_LEFT, 0)                                                                                           \
    X(TOP_RIGHT, 1)                                                                                          \
    X(BOTTOM_RIGHT, 2)                                                                                       \
    X(BOTTOM_LEFT, 3)
TESSERA_ENUM(Quad_Corner, u8, TESSERA_QUAD_CORNER_LIST)

// The corners of a UI rectangle, row by row: the order of UI_Vertex::colors and
// corner_radii and of Blur_Pass::corner_radii, which the UI programs' inputs fix.
#define TESSERA_UI_CORNER_LIST(X)                                                                            \
    X(TOP_LEFT, 0)                                                                                           \
    X(TOP_RIGHT, 1)                                                                                          \
    X(BOTTOM_LEFT, 2)                                                                                        \
    X(BOTTOM_RIGHT, 3)
TESSERA_ENUM(UI_Corner, u8, TESSERA_UI_CORNER_LIST)

// One value per corner of a quad. The fields are declared in vertex order, so
// a designated initialiser, {.top_left = ..., .top_right = ..., .bottom_right =
// ..., .bottom_left = ...}, must name them in that order or not compile.
template <typename T>
struct Quad_Corners {
    T top_left, top_right, bottom_right, bottom_left;

    constexpr T &operator[](Quad_Corner c) { return at(*this, c); }
    constexpr const T &operator[](Quad_Corner c) const { return at(*this, c); }

    template <typename Self>
    static constexpr auto &at(Self &q, Quad_Corner c) {
        switch (c) {
        case Quad_Corner::TOP_LEFT:
            return q.top_left;
        case Quad_Corner::TOP_RIGHT:
            return q.top_right;
        case Quad_Corner::BOTTOM_RIGHT:
            return q.bottom_right;
        case Quad_Corner::BOTTOM_LEFT:
            break;
        }
        return q.bottom_left;
    }
};

// Vertex k of a quad is corner k: the fields lie in the enumeration's order.
static_assert(offsetof(Quad_Corners<f32>, top_left) == 4 * static_cast<u8>(Quad_Corner::TOP_LEFT) &&
              offsetof(Quad_Corners<f32>, top_right) == 4 * static_cast<u8>(Quad_Corner::TOP_RIGHT) &&
              offsetof(Quad_Corners<f32>, bottom_right) == 4 * static_cast<u8>(Quad_Corner::BOTTOM_RIGHT) &&
              offsetof(Quad_Corners<f32>, bottom_left) == 4 * static_cast<u8>(Quad_Corner::BOTTOM_LEFT));

// The value at corner `c` of a UI record's per-corner array, e.g.
// corner(v->colors, UI_Corner::BOTTOM_LEFT) = {0, 0, 1, 1}.
template <typename T>
constexpr T &corner(T (&values)[4], UI_Corner c) {
    return values[static_cast<u8>(c)];
}

} // namespace tessera
