#include "shader_sources.h"

namespace tessera {

// ---- Building the texts at compile time ---------------------------------------------------

namespace {

// A text is a list of parts; a null part stands for the sampler-selection block.
constexpr const char *SAMPLER_BLOCK = nullptr;

// Each emit_ writes at `at` when `out` is not null and returns the new end, so
// the same call first measures a text and then fills it.
constexpr s64 emit_char(u8 *out, s64 at, char c) {
    if (out) out[at] = static_cast<u8>(c);
    return at + 1;
}

constexpr s64 emit_number(u8 *out, s64 at, s32 n) {
    if (n >= 10) at = emit_number(out, at, n / 10);
    return emit_char(out, at, static_cast<char>('0' + n % 10));
}

// Shared numbers: `$NAME` in a text stands for the value of the C++ constant
// of that name, so that a number both sides depend on is written once.
struct Shared_Number {
    const char *name;
    f64 value;
    bool fraction; // written as a GLSL float ("-1.5"), else as an integer
};

constexpr Shared_Number SHARED_NUMBERS[] = {
    {"SAMPLER_SLOT_COUNT", SAMPLER_SLOT_COUNT, false},
    {"INDEXED_GLSL_VERSION", INDEXED_GLSL_VERSION, false},
    {"UI_RECT_LAST_VERTEX", UI_RECT_VERTEX_COUNT - 1, false},
    {"UI_LAYERED_MARK_THRESHOLD", UI_LAYERED_MARK_THRESHOLD, true},
};

// The ring's corner walk in UI_LAYERED_VERTEX_MAIN, `(gl_VertexID >> 1) & 3`:
// two vertices at each of four corners, then the first two again.
static_assert(UI_RING_VERTEX_COUNT == 2 * (4 + 1));
// The marks lie on either side of the threshold the texts compare with, and
// below 0, where a record samples no texture.
static_assert(UI_LAYERED_WITH_BORDER < UI_LAYERED_MARK_THRESHOLD &&
              UI_LAYERED_MARK_THRESHOLD < UI_LAYERED_ALONE && UI_LAYERED_ALONE < 0);

// Not constexpr: a text that reaches either fails to build at compile time.
void no_shared_number_of_that_name() {}
void shared_number_is_not_a_short_decimal() {}

// As GLSL writes a float ("-1.5", "2.0"): exact for the few decimal digits of
// a half or a quarter; a value that needs more stops the build.
constexpr s64 emit_decimal(u8 *out, s64 at, f64 x) {
    if (x < 0) {
        at = emit_char(out, at, '-');
        x = -x;
    }
    s32 whole = static_cast<s32>(x);
    at = emit_char(out, emit_number(out, at, whole), '.');
    f64 rest = x - whole;
    s32 digits = 0;
    do {
        rest *= 10;
        s32 digit = static_cast<s32>(rest);
        at = emit_char(out, at, static_cast<char>('0' + digit));
        rest -= digit;
        if (++digits > 6) shared_number_is_not_a_short_decimal();
    } while (rest != 0);
    return at;
}

constexpr bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The shared number named at `name` (just past the `$`); sets *length to the
// name's length.
constexpr const Shared_Number &shared_number(const char *name, s64 *length) {
    s64 n = 0;
    while (is_name_char(name[n])) n++;
    *length = n;
    for (const Shared_Number &number : SHARED_NUMBERS) {
        s64 i = 0;
        while (i < n && number.name[i] == name[i]) i++;
        if (i == n && number.name[n] == 0) return number;
    }
    no_shared_number_of_that_name();
    return SHARED_NUMBERS[0];
}

constexpr s64 emit_shared_number(u8 *out, s64 at, const Shared_Number &number) {
    if (number.fraction) return emit_decimal(out, at, number.value);
    return emit_number(out, at, static_cast<s32>(number.value));
}

constexpr s64 emit_sampler_block(u8 *out, s64 at) {
    for (s32 slot = 0; slot < SAMPLER_SLOT_COUNT; slot++) {
        for (const char *c = SAMPLER_CASE_LINE; *c; c++) {
            if (c[0] == '%' && c[1] == '1') {
                at = emit_number(out, at, slot);
                c++;
            } else {
                at = emit_char(out, at, *c);
            }
        }
    }
    for (const char *c = "        default: discard;\n"; *c; c++) at = emit_char(out, at, *c);
    return at;
}

constexpr bool starts_with(const char *c, const char *prefix) {
    for (; *prefix; c++, prefix++) {
        if (*c != *prefix) return false;
    }
    return true;
}

// How a text is built from its parts: as written, or with every "flat "
// qualifier dropped (a variant whose interpolants are all smooth).
enum class Qualifiers { AS_WRITTEN, SMOOTH };

template <size_t N>
constexpr s64 emit_parts(u8 *out, const char *const (&parts)[N], Qualifiers q) {
    s64 at = 0;
    for (const char *part : parts) {
        if (part == SAMPLER_BLOCK) {
            at = emit_sampler_block(out, at);
            continue;
        }
        for (const char *c = part; *c; c++) {
            if (q == Qualifiers::SMOOTH && starts_with(c, "flat ")) {
                c += 4;
                continue;
            }
            if (*c == '$') {
                s64 length = 0;
                at = emit_shared_number(out, at, shared_number(c + 1, &length));
                c += length;
                continue;
            }
            at = emit_char(out, at, *c);
        }
    }
    return at;
}

template <s64 Length>
struct Source_Text {
    u8 bytes[Length + 1] = {}; // the last byte stays 0
};

template <const auto &Parts, Qualifiers Q = Qualifiers::AS_WRITTEN>
struct Built_Source {
    static constexpr s64 length = emit_parts(nullptr, Parts, Q);
    static constexpr Source_Text<length> text = [] {
        Source_Text<length> t;
        emit_parts(t.bytes, Parts, Q);
        return t;
    }();
    static constexpr String string() { return String{length, const_cast<u8 *>(text.bytes)}; }
};

// ---- Standard program -------------------------------------------------------------------

constexpr const char *STANDARD_VERTEX_PARTS[] = {R"(#version 330 core
precision mediump float;

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_texture_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in float a_texture_id;

uniform mat4 u_projection;

out vec4 v_color;
out vec2 v_texture_uv;
// Flat (smooth in the variants, which round it): the id picks a sampler by its
// integer part, and interpolating even a constant value may land just below it.
flat out mediump float v_texture_id;

void main() {
    v_color = a_color;
    v_texture_uv = a_texture_uv;
    v_texture_id = a_texture_id;
    gl_Position = u_projection * vec4(a_position, 1.0);
}
)"};

constexpr const char *STANDARD_FRAGMENT_PARTS[] = {R"(#version 330 core
precision mediump float;

in vec4 v_color;
in vec2 v_texture_uv;
flat in mediump float v_texture_id;

uniform sampler2D u_samplers[$SAMPLER_SLOT_COUNT];
uniform float u_opacity;

layout(location = 0) out vec4 FragColor;

void main() {
    vec4 texel = vec4(1.0);
    if (v_texture_id >= 0.0) {
        switch (int(v_texture_id)) {
)",
                                                   SAMPLER_BLOCK, R"(        }
    }
    FragColor = texel * v_color * u_opacity;
}
)"};

// ---- UI program ---------------------------------------------------------------------------

constexpr const char UI_VERTEX_INPUTS[] = R"(#version 330 core
precision mediump float;

layout(location = 0) in vec4 a_dst;             // x0, y0 top-left; x1, y1 bottom-right (pixels)
layout(location = 1) in vec4 a_src;             // texture coordinates of the same corners
layout(location = 2) in vec4 a_color_tl;
layout(location = 3) in vec4 a_color_tr;
layout(location = 4) in vec4 a_color_bl;
layout(location = 5) in vec4 a_color_br;
layout(location = 6) in vec4 a_corner_radii_px; // top-left, top-right, bottom-left, bottom-right
layout(location = 7) in vec4 a_params;          // border thickness, edge softness, texture index, soft-circle radius

uniform mat4 u_projection;
uniform vec2 u_soft_circle_position;

)";

constexpr const char UI_VERTEX_OUTPUTS[] = R"(flat out vec2 v_half_size;
out vec2 v_texture_uv;
out vec2 v_sample_position;   // pixels from the rectangle's centre
out vec4 v_color;
out float v_corner_radius;
flat out float v_border_thickness;
flat out float v_edge_softness;
flat out float v_texture_index;
flat out float v_soft_circle_radius;
flat out vec2 v_soft_circle_position; // the circle's centre relative to the rectangle's centre
)";

// The layered variant's: smooth interpolants without perspective (every UI
// vertex has w = 1, so they are the same values for less work), the border
// colour of a rectangle drawn with its border, and what the UI fragment stage
// works out per pixel from values that are the same all over the rectangle.
constexpr const char UI_LAYERED_VERTEX_OUTPUTS[] = R"(flat out vec2 v_half_size;
noperspective out vec2 v_sample_position;   // pixels from the rectangle's centre
noperspective out vec4 v_color;
noperspective out float v_corner_radius;
flat out float v_border_thickness;
flat out float v_edge_softness;
flat out float v_texture_index;
flat out float v_soft_circle_radius;
flat out vec2 v_soft_circle_position; // the circle's centre relative to the rectangle's centre
flat out vec4 v_border_color;         // a_src: the border drawn over a fill
flat out vec4 v_extents;              // half sizes of the outer edge (xy) and of the border's inner edge (zw)
flat out float v_ramp_scale;          // 1 / (2 * edge softness), 0 without softness
flat out float v_circle_scale;        // 1 / soft-circle radius, 0 without the circle
noperspective out vec2 v_texture_uv;  // written by rectangle_corner, read by no fragment stage
)";

// Shared by the UI vertex stages: one corner of the rectangle, and what is the
// same at every vertex of it.
constexpr const char UI_VERTEX_FUNCTIONS[] = R"(
// Corner `index` in strip order (bottom-left, top-left, bottom-right,
// top-right): sets the interpolants it carries and returns its position.
vec2 rectangle_corner(int index) {
    vec2 p0 = a_dst.xy;
    vec2 p1 = a_dst.zw;
    vec2 s0 = a_src.xy;
    vec2 s1 = a_src.zw;

    vec2 corners[4] = vec2[4](vec2(p0.x, p1.y), vec2(p0.x, p0.y), vec2(p1.x, p1.y), vec2(p1.x, p0.y));
    vec2 uvs[4] = vec2[4](vec2(s0.x, s1.y), vec2(s0.x, s0.y), vec2(s1.x, s1.y), vec2(s1.x, s0.y));
    float radii[4] = float[4](a_corner_radii_px.z, a_corner_radii_px.x, a_corner_radii_px.w, a_corner_radii_px.y);
    vec4 colors[4] = vec4[4](a_color_bl, a_color_tl, a_color_br, a_color_tr);

    vec2 pct = vec2((index >> 1) != 0 ? 1.0 : 0.0, (index & 1) != 0 ? 0.0 : 1.0);
    v_texture_uv = uvs[index];
    v_sample_position = (2.0 * pct - 1.0) * (abs(p1 - p0) / 2.0);
    v_color = colors[index];
    v_corner_radius = radii[index];
    return corners[index];
}

// The interpolants that are the same at every vertex of the rectangle.
void set_rectangle_constants() {
    vec2 size = abs(a_dst.zw - a_dst.xy);
    v_half_size = size / 2.0;
    v_border_thickness = a_params.x;
    v_edge_softness = a_params.y;
    v_texture_index = a_params.z;
    v_soft_circle_radius = a_params.w;
    v_soft_circle_position = u_soft_circle_position - (a_dst.xy + size / 2.0);
}
)";

constexpr const char UI_VERTEX_MAIN[] = R"(
void main() {
    gl_Position = u_projection * vec4(rectangle_corner(gl_VertexID), 0.0, 1.0);
    set_rectangle_constants();
}
)";

constexpr const char *UI_VERTEX_PARTS[] = {UI_VERTEX_INPUTS, UI_VERTEX_OUTPUTS, UI_VERTEX_FUNCTIONS,
                                           UI_VERTEX_MAIN};

constexpr const char UI_FRAGMENT_INPUTS[] = R"(#version 330 core
precision mediump float;

flat in vec2 v_half_size;
in vec2 v_texture_uv;
in vec2 v_sample_position;
in vec4 v_color;
in float v_corner_radius;
flat in float v_border_thickness;
flat in float v_edge_softness;
flat in float v_texture_index;
flat in float v_soft_circle_radius;
flat in vec2 v_soft_circle_position;

uniform sampler2D u_samplers[$SAMPLER_SLOT_COUNT];
uniform float u_opacity;

layout(location = 0) out vec4 FragColor;

)";

constexpr const char UI_RECT_SDF[] =
    R"(// Distance from p to a rectangle of half size h with corner radius r, centred
// on the origin; negative inside.
float rect_sdf(vec2 p, vec2 h, float r) {
    return length(max(abs(p) - h + r, 0.0)) - r;
}

)";

constexpr const char UI_EDGE_RAMP[] =
    R"(// 0 inside an edge (s < 0), rising to 1 over 2 * softness pixels outside it;
// without softness a hard step, where smoothstep's two edges would meet (GLSL
// leaves that undefined).
float edge_ramp(float s, float softness) {
    return softness > 0.0 ? smoothstep(0.0, 2.0 * softness, s) : step(0.0, s);
}

)";

constexpr const char UI_FRAGMENT_MAIN_HEAD[] = R"(void main() {
    float softness = v_edge_softness;
    vec2 softness_padding = vec2(2.0 * softness, 2.0 * softness);

    // Border: everything inside the inner rectangle goes.
    float border_t = 1.0;
    if (v_border_thickness > 0.0) {
        float s = rect_sdf(v_sample_position, v_half_size - softness_padding - v_border_thickness,
                           max(v_corner_radius - v_border_thickness, 0.0));
        border_t = edge_ramp(s, softness);
    }
    if (border_t < 0.001) discard;

    // Rounded corners and the soft outer edge.
    float corner_t = 1.0;
    if (v_corner_radius > 0.0 || softness > 0.75) {
        float s = rect_sdf(v_sample_position, v_half_size - softness_padding, v_corner_radius);
        corner_t = 1.0 - edge_ramp(s, softness);
    }

    float circle_t = 1.0;
    if (v_soft_circle_radius > 0.0) {
        circle_t = clamp(1.0 - distance(v_soft_circle_position, v_sample_position) / v_soft_circle_radius, 0.0, 1.0);
    }

    vec4 texel = vec4(1.0);
)";

constexpr const char UI_SAMPLER_SELECTION_HEAD[] = R"(    if (v_texture_index >= 0.0) {
        switch (int(v_texture_index)) {
)";
constexpr const char UI_SAMPLER_SELECTION_TAIL[] = R"(        }
    }
)";

constexpr const char UI_FRAGMENT_TAIL[] = R"(
    vec4 color = texel * v_color;
    color.a *= circle_t * corner_t * border_t * u_opacity;
    FragColor = color;
}
)";

constexpr const char *UI_FRAGMENT_PARTS[] = {UI_FRAGMENT_INPUTS,
                                             UI_RECT_SDF,
                                             UI_EDGE_RAMP,
                                             UI_FRAGMENT_MAIN_HEAD,
                                             UI_SAMPLER_SELECTION_HEAD,
                                             SAMPLER_BLOCK,
                                             UI_SAMPLER_SELECTION_TAIL,
                                             UI_FRAGMENT_TAIL};

// ---- Blur program ---------------------------------------------------------------------------

constexpr const char *BLUR_VERTEX_PARTS[] = {R"(#version 330 core
precision mediump float;

uniform float u_radius;

out vec2 v_texture_uv;
flat out int v_support;         // taps on each side of the centre
flat out vec2 v_coefficients;   // the centre weight and exp(-1 / (2 sigma^2))

void main() {
    vec2 positions[4] = vec2[4](vec2(-1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(1.0, -1.0));
    vec2 uvs[4] = vec2[4](vec2(0.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(1.0, 0.0));
    gl_Position = vec4(positions[gl_VertexID], 0.0, 1.0);
    v_texture_uv = uvs[gl_VertexID];

    int support = int(ceil(1.5 * u_radius)) * 2;
    v_support = support;
    if (support > 0) {
        // Incremental Gaussian: each step multiplies the weight by c.y and c.y by
        // c.z, giving the weights at distance 1, 2, 3, ... The sum over the whole
        // support scales the centre weight so that all weights add up to 1.
        float sigma = u_radius;
        vec2 g = vec2(1.0 / (sqrt(2.0 * 3.14159265) * sigma), exp(-0.5 / (sigma * sigma)));
        vec3 c = vec3(g.x, g.y, g.y * g.y);
        float total = c.x;
        for (int i = 1; i <= support; i += 2) {
            c.xy *= c.yz;
            float sub = c.x;
            c.xy *= c.yz;
            sub += c.x;
            total += 2.0 * sub;
        }
        v_coefficients = vec2(g.x / total, g.y);
    } else {
        v_coefficients = vec2(1.0, 1.0);
    }
}
)"};

constexpr const char *BLUR_FRAGMENT_PARTS[] = {R"(#version 330 core
precision mediump float;

in vec2 v_texture_uv;
flat in int v_support;
flat in vec2 v_coefficients;

uniform sampler2D u_sampler;
uniform vec2 u_src_res;
uniform int u_direction;

layout(location = 0) out vec4 FragColor;

void main() {
    vec3 c = vec3(v_coefficients.x, v_coefficients.y, v_coefficients.y * v_coefficients.y);
    vec4 sum = texture(u_sampler, v_texture_uv) * c.x;

    vec2 texel_size = 1.0 / vec2(textureSize(u_sampler, 0));
    vec2 texel_step = u_direction != 0 ? vec2(texel_size.x, 0.0) : vec2(0.0, texel_size.y);

    // Taps i and i + 1 are one linear fetch placed between them by their weights.
    int limit = min(v_support, 300);
    for (int i = 1; i <= limit; i += 2) {
        c.xy *= c.yz;
        float sub = c.x;
        c.xy *= c.yz;
        sub += c.x;
        // Both weights underflow to 0 for a tiny sigma; the pair adds nothing then.
        float ratio = sub > 0.0 ? c.x / sub : 0.0;
        vec2 offset = texel_step * (float(i) + ratio);
        sum += (texture(u_sampler, max(v_texture_uv - offset, vec2(0.0))) +
                texture(u_sampler, min(v_texture_uv + offset, u_src_res))) * sub;
    }
    FragColor = sum;
}
)"};

// ---- Variants of the standard and UI programs ---------------------------------------------
// The flush draws a pass with one of these when the pass's contents allow it
// (see flush_plan.h); each gives the pixels the general program gives there. None
// selects among samplers by a case per slot: a software rasteriser pays for
// every case on every pixel.

// One texture, every vertex white and the opacity 1: the texel as it is. The
// form a software rasteriser can run as a plain copy of texels.
constexpr const char *PLAIN_FRAGMENT_PARTS[] = {R"(#version 330 core
in vec2 v_texture_uv;

uniform sampler2D u_samplers[1];

layout(location = 0) out vec4 FragColor;

void main() {
    FragColor = texture(u_samplers[0], v_texture_uv);
}
)"};

// One texture, every vertex of one colour: u_tint is that colour times the
// opacity, one multiply by one uniform (the other form with a fast path).
constexpr const char *TINTED_FRAGMENT_PARTS[] = {R"(#version 330 core
in vec2 v_texture_uv;

uniform sampler2D u_samplers[1];
uniform vec4 u_tint;

layout(location = 0) out vec4 FragColor;

void main() {
    FragColor = texture(u_samplers[0], v_texture_uv) * u_tint;
}
)"};

// Any pass: the sampler indexed by the vertex's texture id. GLSL 4.00 indexes
// sampler arrays only by dynamically uniform values; the flush uses this only
// where the driver is known to run each fragment batch within one primitive
// (renderer_init decides: renderer.indexed_samplers), so the id is uniform
// wherever it is evaluated.
constexpr const char *INDEXED_FRAGMENT_PARTS[] = {R"(#version $INDEXED_GLSL_VERSION core
in vec4 v_color;
in vec2 v_texture_uv;
in float v_texture_id;

uniform sampler2D u_samplers[$SAMPLER_SLOT_COUNT];
uniform float u_opacity;

layout(location = 0) out vec4 FragColor;

void main() {
    vec4 texel = texture(u_samplers[int(max(v_texture_id, 0.0) + 0.5)], v_texture_uv);
    if (v_texture_id < -0.5) texel = vec4(1.0);
    FragColor = texel * v_color * u_opacity;
}
)"};

// The UI variants for passes without textures (UI_LAYERED and
// UI_LAYERED_SOFT_CIRCLE), drawn with glBlendFunc(GL_SRC1_ALPHA,
// GL_ONE_MINUS_SRC1_ALPHA).
//
// Its vertex stage draws ten strip vertices per rectangle. A bordered
// rectangle in one colour with one corner radius becomes a ring around the part
// of its inside that the border test would discard anyway (a pixel short of it,
// and short of the inner corners' curve), so those pixels are never shaded: the
// outer and the inner corner in turn, top-left, top-right, bottom-right,
// bottom-left and top-left again. On a ring every interpolant is constant or
// linear in the position, so it reads as on the two triangles. Any other
// rectangle is the UI program's own two triangles, the remaining vertices repeating
// the last one (empty triangles).
constexpr const char UI_LAYERED_VERTEX_MAIN[] = R"(
void main() {
    vec2 p0 = a_dst.xy;
    vec2 p1 = a_dst.zw;
    vec2 size = abs(p1 - p0);
    vec2 half_size = size / 2.0;

    float border = a_params.x;
    float radius = a_corner_radii_px.x;
    vec2 hole = half_size - 2.0 * a_params.y - border - max(radius - border, 0.0) - 1.0;
    bool ring = a_params.z > $UI_LAYERED_MARK_THRESHOLD && border > 0.0 && hole.x > 0.0 && hole.y > 0.0 && all(greaterThan(p1, p0)) &&
                all(equal(a_corner_radii_px, vec4(radius))) && a_color_tl == a_color_tr &&
                a_color_tl == a_color_bl && a_color_tl == a_color_br;

    vec2 position;
    if (ring) {
        int k = (gl_VertexID >> 1) & 3;
        vec2 side = vec2(k == 1 || k == 2 ? 1.0 : -1.0, k >= 2 ? 1.0 : -1.0);
        bool inner = (gl_VertexID & 1) != 0;
        v_sample_position = side * (inner ? hole : half_size);
        position = inner ? p0 + half_size + v_sample_position
                         : vec2(side.x > 0.0 ? p1.x : p0.x, side.y > 0.0 ? p1.y : p0.y);
        v_texture_uv = a_src.xy;
        v_color = a_color_tl;
        v_corner_radius = radius;
    } else {
        position = rectangle_corner(min(gl_VertexID, $UI_RECT_LAST_VERTEX)); // as the UI program's own stage
    }
    gl_Position = u_projection * vec4(position, 0.0, 1.0);
    set_rectangle_constants();
    v_border_color = a_src;
    vec2 outer = v_half_size - vec2(2.0 * a_params.y, 2.0 * a_params.y);
    v_extents = vec4(outer, outer - a_params.x);
    v_ramp_scale = a_params.y > 0.0 ? 0.5 / a_params.y : 0.0;
    v_circle_scale = a_params.w > 0.0 ? 1.0 / a_params.w : 0.0;
}
)";

constexpr const char *UI_LAYERED_VERTEX_PARTS[] = {UI_VERTEX_INPUTS, UI_LAYERED_VERTEX_OUTPUTS,
                                                   UI_VERTEX_FUNCTIONS, UI_LAYERED_VERTEX_MAIN};

constexpr const char UI_LAYERED_FRAGMENT_INPUTS[] = R"(#version 330 core
precision mediump float;

noperspective in vec2 v_sample_position;
noperspective in vec4 v_color;
noperspective in float v_corner_radius;
flat in float v_border_thickness;
flat in float v_edge_softness;
flat in float v_texture_index;
flat in float v_soft_circle_radius;
flat in vec2 v_soft_circle_position;
flat in vec4 v_border_color;
flat in vec4 v_extents;
flat in float v_ramp_scale;
flat in float v_circle_scale;

uniform float u_opacity;

layout(location = 0, index = 0) out vec4 FragColor;
layout(location = 0, index = 1) out vec4 BlendFactor; // its alpha replaces FragColor's as the blend factor

)";

// Its fragment stage, in two forms: with UI_LAYERED_SOFT_CIRCLE for records
// with a gradient radius above 0, without it (circle_t stays 1, as the UI
// program leaves it there) for the rest.
//
// A record is either one of the UI program's rectangles, drawn as that program
// draws it (the colour, its alpha as the blend factor), or, with texture index
// UI_LAYERED_WITH_BORDER, a filled rectangle in v_color with a border of
// v_border_color and v_border_thickness over it: what the UI program draws as
// a fill followed by a border of the same shape. Then the fragment is the two
// layers composited, F = (C, V) with factor A, so that blending it once leaves
// what blending the fill (colour f, alpha fa) and then the border (b, ba) does:
//   A = ba + (1 - ba) fa, C = (ba b + (1 - ba) fa f) / A, V = (ba ba + (1 - ba) fa fa) / A
// (C A + d (1 - A) is the two colour blends; V A + d (1 - A) the two alpha
// blends, each of which multiplies the source alpha by itself). The flush makes
// such records only of colours and opacities within 0..1, which a fixed-point
// target would clamp to for each draw and a floating-point one would not.
constexpr const char UI_LAYERED_FRAGMENT_HEAD[] = R"(
// edge_ramp with the division by 2 * softness done once per rectangle.
float edge_ramp(float s, float softness) {
    float t = clamp(s * v_ramp_scale, 0.0, 1.0);
    return softness > 0.0 ? t * t * (3.0 - 2.0 * t) : step(0.0, s);
}

void main() {
    float softness = v_edge_softness;
    bool over_fill = v_texture_index < $UI_LAYERED_MARK_THRESHOLD;

    float border_t = 1.0;
    if (v_border_thickness > 0.0) {
        float s = rect_sdf(v_sample_position, v_extents.zw, max(v_corner_radius - v_border_thickness, 0.0));
        border_t = edge_ramp(s, softness);
    }
    if (border_t < 0.001) {
        if (!over_fill) discard;
        border_t = 0.0; // the border's draw would have discarded it: only the fill is left
    }

    float corner_t = 1.0;
    if (v_corner_radius > 0.0 || softness > 0.75) {
        float s = rect_sdf(v_sample_position, v_extents.xy, v_corner_radius);
        corner_t = 1.0 - edge_ramp(s, softness);
    }

    float circle_t = 1.0;
)";

// Only where some rectangle has it: a software rasteriser pays for every
// statement on every pixel, taken or not.
constexpr const char UI_LAYERED_SOFT_CIRCLE[] = R"(    if (v_soft_circle_radius > 0.0) {
        circle_t = clamp(1.0 - distance(v_soft_circle_position, v_sample_position) * v_circle_scale, 0.0, 1.0);
    }

)";

constexpr const char UI_LAYERED_FRAGMENT_TAIL[] = R"(    vec4 top = over_fill ? v_border_color : v_color;
    float top_a = top.a * (circle_t * corner_t * border_t * u_opacity);
    FragColor = vec4(top.rgb, top_a);
    BlendFactor = vec4(top_a);
    if (over_fill) {
        float fa = v_color.a * (circle_t * corner_t * u_opacity);
        float under = (1.0 - top_a) * fa;
        float a = top_a + under;
        float inverse = a > 0.0 ? 1.0 / a : 0.0;
        FragColor = vec4((top_a * top.rgb + under * v_color.rgb) * inverse, (top_a * top_a + under * fa) * inverse);
        BlendFactor = vec4(a);
    }
}
)";

constexpr const char *UI_LAYERED_FRAGMENT_PARTS[] = {UI_LAYERED_FRAGMENT_INPUTS, UI_RECT_SDF,
                                                     UI_LAYERED_FRAGMENT_HEAD, UI_LAYERED_FRAGMENT_TAIL};
constexpr const char *UI_LAYERED_SOFT_CIRCLE_FRAGMENT_PARTS[] = {
    UI_LAYERED_FRAGMENT_INPUTS, UI_RECT_SDF, UI_LAYERED_FRAGMENT_HEAD, UI_LAYERED_SOFT_CIRCLE,
    UI_LAYERED_FRAGMENT_TAIL};

using Standard_Vertex_Text = Built_Source<STANDARD_VERTEX_PARTS>;
using Standard_Fragment_Text = Built_Source<STANDARD_FRAGMENT_PARTS>;
using UI_Vertex_Text = Built_Source<UI_VERTEX_PARTS>;
using UI_Fragment_Text = Built_Source<UI_FRAGMENT_PARTS>;
using Blur_Vertex_Text = Built_Source<BLUR_VERTEX_PARTS>;
using Blur_Fragment_Text = Built_Source<BLUR_FRAGMENT_PARTS>;
// The standard vertex stage with the texture id smooth instead of flat: every
// vertex of a quad carries the same id, so it interpolates to itself (the
// variants round it where they read it), and no flat input keeps the
// rasteriser from treating a quad's two triangles as one rectangle.
using Standard_Variant_Vertex_Text = Built_Source<STANDARD_VERTEX_PARTS, Qualifiers::SMOOTH>;
using Plain_Fragment_Text = Built_Source<PLAIN_FRAGMENT_PARTS>;
using Tinted_Fragment_Text = Built_Source<TINTED_FRAGMENT_PARTS>;
using Indexed_Fragment_Text = Built_Source<INDEXED_FRAGMENT_PARTS>;
using UI_Layered_Vertex_Text = Built_Source<UI_LAYERED_VERTEX_PARTS>;
using UI_Layered_Fragment_Text = Built_Source<UI_LAYERED_FRAGMENT_PARTS>;
using UI_Layered_Soft_Circle_Fragment_Text = Built_Source<UI_LAYERED_SOFT_CIRCLE_FRAGMENT_PARTS>;

} // namespace

constexpr String STANDARD_VERTEX_SOURCE = Standard_Vertex_Text::string();
constexpr String STANDARD_FRAGMENT_SOURCE = Standard_Fragment_Text::string();
constexpr String UI_VERTEX_SOURCE = UI_Vertex_Text::string();
constexpr String UI_FRAGMENT_SOURCE = UI_Fragment_Text::string();
constexpr String BLUR_VERTEX_SOURCE = Blur_Vertex_Text::string();
constexpr String BLUR_FRAGMENT_SOURCE = Blur_Fragment_Text::string();
constexpr String STANDARD_VARIANT_VERTEX_SOURCE = Standard_Variant_Vertex_Text::string();
constexpr String PLAIN_FRAGMENT_SOURCE = Plain_Fragment_Text::string();
constexpr String TINTED_FRAGMENT_SOURCE = Tinted_Fragment_Text::string();
constexpr String INDEXED_FRAGMENT_SOURCE = Indexed_Fragment_Text::string();
constexpr String UI_LAYERED_VERTEX_SOURCE = UI_Layered_Vertex_Text::string();
constexpr String UI_LAYERED_FRAGMENT_SOURCE = UI_Layered_Fragment_Text::string();
constexpr String UI_LAYERED_SOFT_CIRCLE_FRAGMENT_SOURCE = UI_Layered_Soft_Circle_Fragment_Text::string();

} // namespace tessera
