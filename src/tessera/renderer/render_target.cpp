#include "render_target.h"

#include "../base/assert.h"
#include "../base/log.h"
#include "../gl/gl.h"
#include "flush.h"
#include "renderer.h"
#include "texture.h"

#include <utility>

namespace tessera {

// ---- Making targets ------------------------------------------------------------

bool init(Render_Texture *target, s32 width, s32 height) {
    deinit(target);
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (width < 1 || height < 1 || width > max_side || height > max_side) {
        log_error(RENDER_TARGET_BAD_SIZE, width, height, max_side);
        return false;
    }
    // Leaves unit 0 active with no texture bound.
    if (!init(&target->tx, width, height, 4, nullptr, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE)) return false;

    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    init(&target->fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->tx.id, 0);
    bool complete = check(&target->fb);
    if (complete) {
        // New storage holds nothing defined; a scissor box left on would keep
        // the clear from part of it.
        bool scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        const f32 transparent[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 0, transparent);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) deinit(target);
    return complete;
}

void deinit(Render_Texture *target) {
    deinit(&target->fb);
    deinit(&target->tx);
    *target = Render_Texture{};
}

// ---- Drawing into targets ------------------------------------------------------

Matrix4 target_projection(s32 width, s32 height) {
    // Orthographic: left 0, right width, bottom 0, top height: y = 0 on
    // framebuffer row 0, which is the texture's first row.
    f32 w = static_cast<f32>(width), h = static_cast<f32>(height);
    // clang-format off
    return {2 / w, 0, 0, -1,
            0, 2 / h, 0, -1,
            0, 0, -1, 0,
            0, 0, 0, 1};
    // clang-format on
}

// Opens a TARGET pass into `target`; the window's surface and stacks are set
// aside (the stacks exchanged with the empty held ones).
static Target_Pass *open_target(Render_Texture *target) {
    Renderer &r = renderer;
    ASSERT(target != nullptr && target->fb.id != 0, RENDER_TARGET_NOT_MADE);
    ASSERT(r.open_target == nullptr, RENDER_TARGETS_DO_NOT_NEST);
    Target_Pass *p = &push_new_pass(Pass_Kind::TARGET)->target;
    p->enter = true;
    p->framebuffer = target->fb.id;
    p->width = target->tx.width;
    p->height = target->tx.height;

    Held_Surface &held = r.held;
    held.width = r.width;
    held.height = r.height;
    held.projection_matrix = r.projection_matrix;
    std::swap(held.clip_stack, r.clip_stack);
    std::swap(held.opacity_stack, r.opacity_stack);
    r.width = p->width;
    r.height = p->height;
    r.projection_matrix = target_projection(p->width, p->height);
    r.open_target = target;
    return p;
}

void begin_render_target(Render_Texture *target) {
    open_target(target);
}

void begin_render_target(Render_Texture *target, Vector4 clear_color) {
    Target_Pass *p = open_target(target);
    p->clear = true;
    p->clear_color = clear_color;
}

void detail::close_render_target() {
    Renderer &r = renderer;
    if (!r.open_target) return;
    Held_Surface &held = r.held;
    // What the target's stacks still hold goes, as the flush drops unmatched pushes.
    r.clip_stack.count = 0;
    r.opacity_stack.count = 0;
    std::swap(held.clip_stack, r.clip_stack);
    std::swap(held.opacity_stack, r.opacity_stack);
    r.width = held.width;
    r.height = held.height;
    r.projection_matrix = held.projection_matrix;
    r.open_target = nullptr;
}

void end_render_target() {
    ASSERT(renderer.open_target != nullptr, RENDER_TARGET_NOT_OPEN);
    push_new_pass(Pass_Kind::TARGET); // enter false: back to the window
    detail::close_render_target();
}

// ---- Whole-number scaling --------------------------------------------------------

// Rounded down, also for a negative numerator.
static s32 half_floor(s64 v) {
    return static_cast<s32>(v >= 0 ? v / 2 : -((-v + 1) / 2));
}

Integer_Placement integer_placement(s32 source_width, s32 source_height, s32 surface_width,
                                    s32 surface_height) {
    ASSERT(source_width >= 1 && source_height >= 1 && surface_width >= 1 && surface_height >= 1,
           "integer_placement of % by % into % by %", source_width, source_height, surface_width,
           surface_height);
    Integer_Placement p;
    p.scale = max_of(1, min_of(surface_width / source_width, surface_height / source_height));
    p.x = half_floor(s64{surface_width} - s64{source_width} * p.scale);
    p.y = half_floor(s64{surface_height} - s64{source_height} * p.scale);
    return p;
}

void draw_integer_scaled(Render_Texture *target, Vector4 clear_color) {
    ASSERT(target != nullptr && target->fb.id != 0, RENDER_TARGET_NOT_MADE);
    ASSERT(target != renderer.open_target, RENDER_TARGET_COPIED_INTO_ITSELF);
    Scaled_Copy_Pass *p = &push_new_pass(Pass_Kind::SCALED_COPY)->scaled_copy;
    p->framebuffer = target->fb.id;
    p->width = target->tx.width;
    p->height = target->tx.height;
    p->placement =
        integer_placement(p->width, p->height, max_of(renderer.width, 1), max_of(renderer.height, 1));
    p->clear_color = clear_color;
}

void draw_integer_scaled(Render_Texture *target) {
    draw_integer_scaled(target, INTEGER_SCALE_CLEAR_COLOR);
}

} // namespace tessera
