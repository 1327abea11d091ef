// A CPU model of the flush's blur, for tests that compare a blurred region with
// what it should be. It repeats the pipeline in double precision: the 2:1
// read-back (a 2 by 2 box), the further linear downsamplings, the two Gaussian
// passes as the blur program runs them (the same weights, the same paired
// fetches at the same coordinates, mirrored-repeat bilinear sampling) and the
// composite's bilinear lookup at each pixel centre. What is left between it and
// the GPU is the driver's 8-bit filtering weights and the rounding of every
// intermediate image to 8 bits, a few levels at most.
#pragma once

#include <tessera/renderer/flush.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tessera::test {

struct Blur_Image {
    int w = 0, h = 0;
    std::vector<double> px; // RGB, rows bottom to top as GL stores them
    double at(int x, int y, int c) const { return px[(static_cast<size_t>(y) * w + x) * 3 + c]; }
    double &at(int x, int y, int c) { return px[(static_cast<size_t>(y) * w + x) * 3 + c]; }
};

inline Blur_Image make_blur_image(int w, int h) {
    Blur_Image i;
    i.w = w;
    i.h = h;
    i.px.assign(static_cast<size_t>(w) * h * 3, 0);
    return i;
}

// Texel index under GL_MIRRORED_REPEAT, or clamped.
inline int wrap_index(int i, int n, bool mirrored) {
    if (!mirrored) return std::clamp(i, 0, n - 1);
    int period = 2 * n;
    int m = ((i % period) + period) % period;
    return m < n ? m : period - 1 - m;
}

inline double sample_bilinear(const Blur_Image &img, double u, double v, int c, bool mirrored) {
    double x = u * img.w - 0.5, y = v * img.h - 0.5;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto t = [&](int xi, int yi) {
        return img.at(wrap_index(xi, img.w, mirrored), wrap_index(yi, img.h, mirrored), c);
    };
    return (t(x0, y0) * (1 - fx) + t(x0 + 1, y0) * fx) * (1 - fy) +
           (t(x0, y0 + 1) * (1 - fx) + t(x0 + 1, y0 + 1) * fx) * fy;
}

inline Blur_Image resample(const Blur_Image &from, int w, int h) {
    Blur_Image to = make_blur_image(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                to.at(x, y, c) = sample_bilinear(from, (x + 0.5) / w, (y + 0.5) / h, c, false);
    return to;
}

// One run of the blur program: a full-target quad over `to_w` by `to_h`.
inline Blur_Image gaussian_pass(const Blur_Image &from, int to_w, int to_h, double radius, bool horizontal) {
    int support = static_cast<int>(std::ceil(1.5 * radius)) * 2;
    double c0 = 1, g = 1;
    if (support > 0) {
        double sigma = radius;
        g = std::exp(-0.5 / (sigma * sigma));
        double total = 1 / (std::sqrt(2 * 3.14159265) * sigma), w = total, cx = w, cy = g, cz = g * g;
        for (int i = 1; i <= support; i += 2) {
            cx *= cy, cy *= cz;
            double sub = cx;
            cx *= cy, cy *= cz;
            sub += cx;
            total += 2 * sub;
        }
        c0 = w / total;
    }
    Blur_Image to = make_blur_image(to_w, to_h);
    double step_x = horizontal ? 1.0 / from.w : 0, step_y = horizontal ? 0 : 1.0 / from.h;
    for (int y = 0; y < to_h; y++)
        for (int x = 0; x < to_w; x++) {
            double u = (x + 0.5) / to_w, v = (y + 0.5) / to_h;
            for (int c = 0; c < 3; c++) {
                double cx = c0, cy = g, cz = g * g;
                double sum = sample_bilinear(from, u, v, c, true) * cx;
                for (int i = 1; i <= std::min(support, 300); i += 2) { // the program's own limit
                    cx *= cy, cy *= cz;
                    double sub = cx;
                    cx *= cy, cy *= cz;
                    sub += cx;
                    double ratio = sub > 0 ? cx / sub : 0;
                    double ox = step_x * (i + ratio), oy = step_y * (i + ratio);
                    sum += (sample_bilinear(from, std::max(u - ox, 0.0), std::max(v - oy, 0.0), c, true) +
                            sample_bilinear(from, u + ox, v + oy, c, true)) *
                           sub;
                }
                to.at(x, y, c) = sum;
            }
        }
    return to;
}

// The blurred image the composite samples, from a target of `target_height`
// rows: scene(x, y, c) gives channel c of the window pixel (x, y), rows top to
// bottom.
template <typename Scene>
Blur_Image blurred_for(const Blur_Plan &plan, int target_height, Scene scene) {
    const int H = target_height;
    Blur_Image current =
        make_blur_image(static_cast<int>(plan.fb_dim.x) / 2, static_cast<int>(plan.fb_dim.y) / 2);
    int gx0 = static_cast<int>(plan.padded_rect.x0), gy0 = H - static_cast<int>(plan.padded_rect.y1);
    for (int y = 0; y < current.h; y++)
        for (int x = 0; x < current.w; x++)
            for (int c = 0; c < 3; c++) {
                double sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        sum += scene(gx0 + 2 * x + dx, H - 1 - (gy0 + 2 * y + dy), c);
                current.at(x, y, c) = sum / 4;
            }
    auto level = [](float dim, double scale, int limit) {
        return std::max(1, std::min(static_cast<int>(std::ceil(dim / scale)), limit));
    };
    int k = plan.downsampling_passes;
    for (int i = 1; i < k; i++) {
        double scale = std::ldexp(1.0, i + 1);
        current = resample(current, level(plan.rect_dim.x, scale, current.w),
                           level(plan.rect_dim.y, scale, current.h));
    }
    double scale = std::ldexp(1.0, k);
    int w = level(plan.rect_dim.x, scale, current.w), h = level(plan.rect_dim.y, scale, current.h);
    current = gaussian_pass(current, w, h, plan.radius / scale, false);
    current = gaussian_pass(current, w, h, plan.radius / scale, true);
    return current;
}

// What the composite draws at window pixel (x, y) of the plan's rectangle.
inline double composited_at(const Blur_Image &blurred, const Blur_Plan &plan, int x, int y, int c) {
    const Rect &r = plan.rect, &uv = plan.sample_uvs;
    double fu = (x + 0.5 - r.x0) / (r.x1 - r.x0), fv = (y + 0.5 - r.y0) / (r.y1 - r.y0);
    double u = uv.x0 + fu * (uv.x1 - uv.x0), v = uv.y0 + fv * (uv.y1 - uv.y0);
    return sample_bilinear(blurred, u, v, c, true);
}

} // namespace tessera::test
