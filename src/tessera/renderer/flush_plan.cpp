#include "flush_plan.h"

#include "../base/assert.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace tessera {

Program_Set usable_programs(const Renderer &r) {
    if (!r.use_variants) return GENERAL_ONLY;
    Program_Set usable = ALL_PROGRAMS;
    if (!r.indexed_samplers) usable = without(usable, Pass_Program::INDEXED);
    for (s32 i = 0; i < PASS_PROGRAM_COUNT; i++) {
        if (r.variant_failed[i]) usable = without(usable, static_cast<Pass_Program>(i));
    }
    return usable;
}

// ---- Standard passes -----------------------------------------------------------

// Vertex fields read as bytes: the window holds packed Standard_Vertex records.
constexpr s64 VERTEX_STRIDE = sizeof(Standard_Vertex);
constexpr s64 VERTEX_COLOR = offsetof(Standard_Vertex, color);
constexpr s64 VERTEX_ID = offsetof(Standard_Vertex, texture_id);

static f32 vertex_id(const Standard_Pass &p, s32 vertex) {
    f32 id;
    memcpy(&id, p.vertex_data + vertex * VERTEX_STRIDE + VERTEX_ID, sizeof id);
    return id;
}

// Whether every texture id can be read the same way by every program: the
// variants round it, the general program truncates it, and a slot the pass
// has not bound reads whatever that unit holds. Fractions, NaN, slots past the
// pass's list, and indices past its vertices leave the pass to the general
// program.
static bool pass_is_readable(const Standard_Pass &p) {
    for (s32 i = 0; i < p.vertex_count; i++) {
        f32 id = vertex_id(p, i);
        if (!(id == std::trunc(id) && id < static_cast<f32>(p.texture_count))) return false;
    }
    for (s32 i = 0; i < p.index_count; i++) {
        if (p.index_data[i] >= p.vertex_count) return false;
    }
    return true;
}

// A triangle's vertices all have the id and colour of `key` (a vertex index).
static bool triangle_matches(const Standard_Pass &p, const u16 *t, s32 key) {
    const u8 *k = p.vertex_data + key * VERTEX_STRIDE;
    for (s32 c = 0; c < 3; c++) {
        const u8 *v = p.vertex_data + t[c] * VERTEX_STRIDE;
        if (memcmp(v + VERTEX_COLOR, k + VERTEX_COLOR, sizeof(Vector4)) != 0) return false;
        if (memcmp(v + VERTEX_ID, k + VERTEX_ID, sizeof(f32)) != 0) return false;
    }
    return true;
}

static f32 triangle_area(const Standard_Pass &p, const u16 *t) {
    Vector3 a, b, c;
    memcpy(&a, p.vertex_data + t[0] * VERTEX_STRIDE, sizeof a);
    memcpy(&b, p.vertex_data + t[1] * VERTEX_STRIDE, sizeof b);
    memcpy(&c, p.vertex_data + t[2] * VERTEX_STRIDE, sizeof c);
    return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// The program for a run of triangles sampling one texture (unit >= 0) in one
// colour: plain when the colour times the opacity is white. One that is not
// usable leaves the run to the general program.
static Segment uniform_segment(const Standard_Pass &p, s32 key_vertex, s32 first, s32 count,
                               Program_Set usable) {
    Segment sg;
    sg.first_index = first;
    sg.index_count = count;
    sg.unit = static_cast<s32>(vertex_id(p, key_vertex));
    Vector4 color;
    memcpy(&color, p.vertex_data + key_vertex * VERTEX_STRIDE + VERTEX_COLOR, sizeof color);
    f32 o = p.base.opacity;
    sg.tint = {color.x * o, color.y * o, color.z * o, color.w * o};
    bool white = sg.tint.x == 1 && sg.tint.y == 1 && sg.tint.z == 1 && sg.tint.w == 1;
    sg.program = white ? Pass_Program::PLAIN : Pass_Program::TINTED;
    if (!contains(usable, sg.program)) sg.program = Pass_Program::GENERAL;
    return sg;
}

// `mixed` is the program that draws anything the pass holds.
static void add_segment(Standard_Plan *plan, Segment sg, Pass_Program mixed) {
    if (sg.index_count == 0) return;
    Segment *last = plan->segment_count > 0 ? &plan->segments[plan->segment_count - 1] : nullptr;
    if (last && last->program == Pass_Program::GENERAL && sg.program == Pass_Program::GENERAL) {
        // One program, one draw: the general program needs no rebased runs.
        last->index_count += sg.index_count;
        return;
    }
    if (plan->segment_count == MAX_SEGMENTS) {
        // Out of room: the rest joins the last segment, drawn with `mixed`.
        last->index_count = sg.first_index + sg.index_count - last->first_index;
        last->program = mixed;
        return;
    }
    plan->segments[plan->segment_count++] = sg;
}

static Program_Set programs_of(const Standard_Plan &plan) {
    Program_Set uses = {};
    for (s32 i = 0; i < plan.segment_count; i++) uses = with(uses, plan.segments[i].program);
    return uses;
}

Standard_Plan choose_standard_programs(const Standard_Pass &p, Program_Set usable) {
    ASSERT(contains(usable, Pass_Program::GENERAL));
    Standard_Plan plan;
    Pass_Program mixed =
        contains(usable, Pass_Program::INDEXED) ? Pass_Program::INDEXED : Pass_Program::GENERAL;
    bool any_variant = mixed != Pass_Program::GENERAL || contains(usable, Pass_Program::PLAIN) ||
                       contains(usable, Pass_Program::TINTED);
    // Without a variant to choose there is nothing to read.
    if (!any_variant || !pass_is_readable(p)) {
        add_segment(&plan, {0, p.index_count, Pass_Program::GENERAL}, Pass_Program::GENERAL);
        plan.uses = programs_of(plan);
        return plan;
    }
    s32 triangles = p.index_count / 3;
    s32 mixed_first = 0;    // the pending run drawn with `mixed` starts here
    bool mixed_used = false; // a segment before the pending run takes `mixed`
    s32 pending_key = -1;   // the pending run's key while it is one uniform run; -1 otherwise
    s32 t = 0;
    while (t < triangles) {
        const u16 *first = p.index_data + t * 3;
        s32 key = first[0];
        f32 area = 0;
        s32 end = t;
        while (end < triangles && triangle_matches(p, p.index_data + end * 3, key)) {
            area += triangle_area(p, p.index_data + end * 3);
            end++;
        }
        bool uniform = end > t && vertex_id(p, key) >= 0;
        if (end == t) end = t + 1; // a triangle of mixed vertices
        if (uniform && (area >= SEGMENT_SPLIT_AREA || (t == 0 && end == triangles))) {
            mixed_used = mixed_used || t * 3 > mixed_first;
            add_segment(&plan, {mixed_first, t * 3 - mixed_first, mixed}, mixed);
            // Indices past the last whole triangle draw nothing, but go with it.
            s32 stop = end == triangles ? p.index_count : end * 3;
            add_segment(&plan, uniform_segment(p, key, t * 3, stop - t * 3, usable), mixed);
            mixed_first = stop;
            pending_key = -1;
        } else {
            pending_key = uniform && t * 3 == mixed_first ? key : -1;
        }
        t = end;
    }
    if (pending_key >= 0 && !mixed_used) {
        // A small run of one texture and colour after the pass's uniform ones
        // (a caption under a picture): its own program, so a pass that needs
        // nothing mixed never builds the mixed program for it.
        add_segment(&plan, uniform_segment(p, pending_key, mixed_first, p.index_count - mixed_first, usable),
                    mixed);
    } else {
        add_segment(&plan, {mixed_first, p.index_count - mixed_first, mixed}, mixed);
    }
    plan.uses = programs_of(plan);
    return plan;
}

// Appends the segment's runs to the plan, rebasing a variant's in place.
static void cut_segment(Standard_Pass *p, Segment *sg, Standard_Plan *plan) {
    sg->first_run = plan->run_count;
    if (sg->program == Pass_Program::GENERAL) {
        plan->runs[plan->run_count++] = {sg->first_index, sg->index_count, 0, 0, false};
        sg->run_count = 1;
        return;
    }
    s32 end = sg->first_index + sg->index_count;
    for (s32 first = sg->first_index; first < end; first += RECTANGLE_BATCH_INDICES) {
        s32 count = min_of(RECTANGLE_BATCH_INDICES, end - first);
        u16 *indices = p->index_data + first;
        u16 low = 0xffff, high = 0;
        for (s32 i = 0; i < count; i++) {
            low = min_of(low, indices[i]);
            high = max_of(high, indices[i]);
        }
        for (s32 i = 0; i < count; i++) indices[i] = static_cast<u16>(indices[i] - low);
        plan->runs[plan->run_count++] = {first, count, low, static_cast<u16>(high - low), true};
    }
    sg->run_count = plan->run_count - sg->first_run;
}

void rebase_index_runs(Standard_Pass *p, Standard_Plan *plan) {
    plan->run_count = 0;
    for (s32 i = 0; i < plan->segment_count; i++) cut_segment(p, &plan->segments[i], plan);
}

// ---- UI passes -----------------------------------------------------------------

constexpr s64 UI_VERTEX_STRIDE = sizeof(UI_Vertex);

static bool has_soft_circle(f32 gradient_radius) {
    return gradient_radius > 0; // as the programs read it
}

namespace {
// What choosing needs to know of a UI pass's records.
struct UI_Contents {
    bool samples = false; // some record samples a texture
    s32 runs = 0;         // runs of records with and without the soft circle
    bool with_circle = false, without_circle = false;
};
} // namespace

// Reads two floats of each record, where the whole record would be 128 bytes.
static f32 record_field(const UI_Pass &p, s32 record, s64 offset) {
    f32 x;
    memcpy(&x, p.vertex_data + record * UI_VERTEX_STRIDE + offset, sizeof x);
    return x;
}

static f32 gradient_radius(const UI_Pass &p, s32 record) {
    return record_field(p, record, offsetof(UI_Vertex, gradient_radius));
}

// Counted in locals: updating the result's fields for every record made the
// walk over a pass of rounded rectangles 8% slower.
static UI_Contents read_ui_contents(const UI_Pass &p) {
    UI_Contents c;
    if (p.vertex_count == 0) return c;
    s32 changes = 0;
    bool previous = has_soft_circle(gradient_radius(p, 0)), any_with = false, any_without = false;
    for (s32 i = 0; i < p.vertex_count; i++) {
        if (!(record_field(p, i, offsetof(UI_Vertex, texture_index)) < 0)) {
            c.samples = true;
            return c;
        }
        bool circle = has_soft_circle(gradient_radius(p, i));
        changes += circle != previous;
        any_with |= circle;
        any_without |= !circle;
        previous = circle;
    }
    c.runs = changes + 1;
    c.with_circle = any_with;
    c.without_circle = any_without;
    return c;
}

UI_Plan choose_ui_programs(const UI_Pass &p, Program_Set usable) {
    ASSERT(contains(usable, Pass_Program::GENERAL));
    UI_Plan plan;
    bool plain = contains(usable, Pass_Program::UI_LAYERED);
    bool circle = contains(usable, Pass_Program::UI_LAYERED_SOFT_CIRCLE);
    if (!plain && !circle) {
        plan.uses = GENERAL_ONLY;
        return plan;
    }
    UI_Contents c = read_ui_contents(p);
    if (c.samples) {
        plan.uses = GENERAL_ONLY;
        return plan;
    }
    // Layering keeps each run: a fill and its border have the same circle. So
    // the runs counted here are the runs drawn.
    if (c.runs <= MAX_LAYERED_RUNS && (plain || !c.without_circle) && (circle || !c.with_circle)) {
        plan.layered = plan.split = true;
        if (c.without_circle) plan.uses = with(plan.uses, Pass_Program::UI_LAYERED);
        if (c.with_circle) plan.uses = with(plan.uses, Pass_Program::UI_LAYERED_SOFT_CIRCLE);
    } else if (circle) {
        // The program with the circle draws any record.
        plan.layered = true;
        plan.uses = with(plan.uses, Pass_Program::UI_LAYERED_SOFT_CIRCLE);
    } else {
        plan.uses = GENERAL_ONLY;
    }
    return plan;
}

template <typename T>
static bool same(const T &a, const T &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

static bool in_unit_range(const Vector4 &c) {
    return c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1 && c.z >= 0 && c.z <= 1 && c.w >= 0 && c.w <= 1;
}

// A fill followed by a border of one colour around the same shape (the same
// rectangle, corner radii, edge softness and soft circle, bit for bit): how a
// panel with a frame is recorded. A thickness not above 0 is a fill, as the
// programs read it. Colours must lie within 0..1, where clamping them (as a
// fixed-point target does for each draw) changes nothing.
static bool border_over_fill(const UI_Vertex &fill, const UI_Vertex &border) {
    if (fill.border_thickness > 0 || !(border.border_thickness > 0)) return false;
    if (!same(fill.dst, border.dst) || !same(fill.corner_radii, border.corner_radii) ||
        !same(fill.edge_softness, border.edge_softness) ||
        !same(fill.gradient_radius, border.gradient_radius)) {
        return false;
    }
    for (const Vector4 &c : border.colors) {
        if (!same(c, border.colors[0])) return false;
    }
    for (const Vector4 &c : fill.colors) {
        if (!in_unit_range(c)) return false;
    }
    return in_unit_range(border.colors[0]);
}

namespace {
struct Layered_Records {
    s32 count;  // records left
    bool rings; // whether any may be drawn as a ring (a border not over its fill)
};
} // namespace

// Layers each border over its fill (only under an opacity within 0..1, for the
// reason colours must be), so that the border's pixels are shaded once, not
// twice; marks the rest, and compacts the records in place.
static Layered_Records layer_borders_over_fills(UI_Pass *p) {
    UI_Vertex *v = reinterpret_cast<UI_Vertex *>(p->vertex_data);
    bool layer = p->base.opacity >= 0 && p->base.opacity <= 1;
    Layered_Records out = {0, false};
    for (s32 i = 0; i < p->vertex_count; i++, out.count++) {
        UI_Vertex &r = v[out.count];
        if (out.count != i) r = v[i];
        r.texture_index = UI_LAYERED_ALONE;
        if (layer && i + 1 < p->vertex_count && border_over_fill(r, v[i + 1])) {
            const UI_Vertex &border = v[++i];
            r.src = {border.colors[0].x, border.colors[0].y, border.colors[0].z, border.colors[0].w};
            r.border_thickness = border.border_thickness;
            r.texture_index = UI_LAYERED_WITH_BORDER;
        } else if (r.border_thickness > 0) {
            out.rings = true;
        }
    }
    return out;
}

static void add_run(UI_Plan *plan, s32 first, s32 count, Pass_Program program) {
    ASSERT(plan->run_count < MAX_LAYERED_RUNS);
    plan->runs[plan->run_count++] = {first, count, program};
}

void plan_ui_runs(UI_Pass *p, UI_Plan *plan) {
    plan->run_count = 0;
    if (!plan->layered) {
        plan->vertices_per_record = UI_RECT_VERTEX_COUNT;
        add_run(plan, 0, p->vertex_count, Pass_Program::GENERAL);
        return;
    }
    Layered_Records layered = layer_borders_over_fills(p);
    // Without a possible ring every rectangle is its first four vertices, the
    // rest repeating the fourth: those need not be drawn at all.
    plan->vertices_per_record = layered.rings ? UI_RING_VERTEX_COUNT : UI_RECT_VERTEX_COUNT;
    if (!plan->split) {
        add_run(plan, 0, layered.count, Pass_Program::UI_LAYERED_SOFT_CIRCLE);
        return;
    }
    const UI_Vertex *v = reinterpret_cast<const UI_Vertex *>(p->vertex_data);
    s32 first = 0;
    while (first < layered.count) {
        bool soft = has_soft_circle(v[first].gradient_radius);
        s32 end = first + 1;
        while (end < layered.count && has_soft_circle(v[end].gradient_radius) == soft) end++;
        add_run(plan, first, end - first,
                soft ? Pass_Program::UI_LAYERED_SOFT_CIRCLE : Pass_Program::UI_LAYERED);
        first = end;
    }
}

} // namespace tessera
