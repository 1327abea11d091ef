/*
 * Checks the global renderer record against a live GL context from the GL_Test fixture. The areas
 * covered are init and deinit, the buffers and vertex layouts, texture-unit capping, general
 * programs built on first use, blur caches, the restored framebuffer, the bump pools, info logging
 * and GPU timers. Each test reads real state back through glGet queries, and one reads
 * /proc/self/maps. Several helpers replace a loader function pointer such as glGetIntegerv or
 * glGenTextures with a wrapper that calls the driver and then overrides one answer, and restore
 * the pointer afterwards. The fixture's SetUp deinits first, so every test begins from the initial
 * record whatever the test before it left behind.
 */
#include "attribute_state.h"
#include <tessera/renderer/renderer.h>

#include <tessera/base/logger.h>
#include <tessera/gl/gl.h>

#include "capture.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessera {
namespace {

// Bytes in a mebibyte, so the pools' reservation can be written as 256 * MiB.
constexpr s64 MiB = 1024 * 1024;

// ---- Reading GL state back ---------------------------------------------------------

GLint get_integer(GLenum name) {
    // Starts at -1 so that a query which writes nothing shows up as -1 rather than as a plausible
    // 0.
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
}

// Every element of `name` (an array uniform when count > 1), read one by one.
std::vector<GLint> uniform_ints(GLuint program, const char *name, int count) {
    std::vector<GLint> values;
    for (int i = 0; i < count; i++) {
        // Each array element has its own location, so elements are asked for as "name[i]"; for
        // example, uniform_ints(p, "u_samplers", 16) queries u_samplers[0] through u_samplers[15],
        // while a count of 1 uses the bare name.
        std::string element = count > 1 ? std::string(name) + "[" + std::to_string(i) + "]" : name;
        GLint location = glGetUniformLocation(program, element.c_str());
        GLint v = -1;
        // A name the program does not have returns location -1, and then the -1 stays in the
        // vector, so a comparison against expected values fails visibly.
        if (location >= 0) glGetUniformiv(program, location, &v);
        values.push_back(v);
    }
    return values;
}

using test::Attribute_State;
using test::read_attribute;

// The protection of each page run of [from, to), from /proc/self/maps, with the
// ends cut to the range (neighbouring mappings of the same kind merge into one line).
std::vector<std::pair<s64, std::string>> protections(const u8 *from, const u8 *to) {
    std::vector<std::pair<s64, std::string>> runs; // (bytes, permissions)
    FILE *f = fopen("/proc/self/maps", "r");
    // If the maps file cannot be opened the result is empty, which fails any comparison that
    // expects runs.
    if (!f) return runs;
    char line[512];
    uintptr_t lo = reinterpret_cast<uintptr_t>(from), hi = reinterpret_cast<uintptr_t>(to);
    while (fgets(line, sizeof line, f)) {
        unsigned long s = 0, e = 0;
        char perms[8] = {};
        // The %7s leaves room for the terminator in perms[8]. Lines whose mapping ends at or
        // before `from`, or starts at or after `to`, are skipped.
        if (sscanf(line, "%lx-%lx %7s", &s, &e, perms) != 3 || e <= lo || s >= hi) continue;
        // Both ends are clamped to the range; for example, a mapping 0x1000-0x5000 checked over
        // [0x2000, 0x3000) contributes one run of 0x1000 bytes.
        runs.push_back({static_cast<s64>((e > hi ? hi : e) - (s < lo ? lo : s)), perms});
    }
    fclose(f);
    return runs;
}

// ---- Wrapping glGetIntegerv ----------------------------------------------------------

// Reports `units` for GL_MAX_TEXTURE_IMAGE_UNITS while alive; every other query
// goes to the driver.
struct Fake_Texture_Units {
    // These are static because the wrapper is a plain function pointer with no instance to reach,
    // so only one fake is in effect at a time.
    static inline PFNGLGETINTEGERVPROC real = nullptr;
    static inline GLint units = 0;
    static void APIENTRY get(GLenum name, GLint *value) {
        // The driver answers first, so GL errors and every other name behave as before; only the
        // one value is then overwritten.
        real(name, value);
        if (name == GL_MAX_TEXTURE_IMAGE_UNITS) *value = units;
    }
    explicit Fake_Texture_Units(GLint u) {
        real = glGetIntegerv;
        units = u;
        // Renderer code calls glGetIntegerv through this same pointer, so from here on it sees the
        // faked unit count.
        glGetIntegerv = get;
    }
    ~Fake_Texture_Units() { glGetIntegerv = real; }
};

// ---- Fixture ----------------------------------------------------------------------------

// Each test starts from the initial record and gives everything back afterwards.
struct Renderer_Test : test::GL_Test {
    void SetUp() override {
        test::GL_Test::SetUp();
        if (HasFatalFailure()) return;
        // Deiniting here returns the global record to its initial state, whatever an earlier test
        // did to it.
        renderer_deinit();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Queued errors are drained so that the TearDown check sees only errors raised by this
        // test's own calls.
        while (glGetError() != GL_NO_ERROR) {}
    }
    void TearDown() override {
        // This is checked before the cleanup calls below, so an error from the test body is not
        // hidden by, or blamed on, the cleanup.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        renderer_deinit();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    }
};

// Expects every field of `r` to hold the initial value: zero ids and counts, null pointers, an
// identity projection and pool alignment 8.
void expect_initial(const Renderer &r) {
    EXPECT_EQ(r.vb, 0u);
    EXPECT_EQ(r.ib, 0u);
    EXPECT_EQ(r.standard_va, 0u);
    EXPECT_EQ(r.ui_va, 0u);
    for (const Shader *s : {&r.standard_shader, &r.ui_shader, &r.blur_shader}) {
        EXPECT_EQ(s->id, 0u);
        EXPECT_EQ(s->uniforms.count, 0);
        EXPECT_EQ(s->uniforms.slots, nullptr);
    }
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    const f32 *m = &r.projection_matrix._11;
    // Row-major elements counted from _11 put the diagonal at indices 0, 5, 10 and 15, which are
    // exactly those with i % 5 == 0.
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << "projection element " << i;
    for (const Render_Texture *rt : {&r.caches[0], &r.caches[1], &r.output}) {
        EXPECT_EQ(rt->fb.id, 0u);
        EXPECT_EQ(rt->tx.id, 0u);
        EXPECT_EQ(rt->tx.width, 0);
    }
    for (const Bump_Pool *p : {&r.vertex_data, &r.index_data}) {
        EXPECT_EQ(p->alignment, 8);
        EXPECT_EQ(p->memory_base, nullptr);
        EXPECT_EQ(p->current_point, nullptr);
        EXPECT_EQ(p->address_limit, nullptr);
    }
    EXPECT_EQ(r.vertex_data_allocated, 0);
    EXPECT_EQ(r.index_data_allocated, 0);
    EXPECT_EQ(r.vertex_current_allocation, 0);
    EXPECT_EQ(r.index_current_allocation, 0);
    EXPECT_EQ(r.passes.count, 0);
    EXPECT_EQ(r.passes.data, nullptr);
    EXPECT_EQ(r.clip_stack.count, 0);
    EXPECT_EQ(r.opacity_stack.count, 0);
    EXPECT_EQ(r.opacity_stack.data, nullptr);
    EXPECT_EQ(r.texture_units_available, 0u);
}

TEST_F(Renderer_Test, StartsZeroedWithIdentityProjectionAndPoolAlignment8AndDeinitReturnsThere) {
    {
        SCOPED_TRACE("a new record");
        // A value-initialized record serves as the reference that deinit's result must match.
        expect_initial(Renderer{});
    }
    renderer_init();
    // A stack entry and a field are dirtied here, so deinit must reset plain fields as well as
    // release GL objects.
    array_add(&renderer.opacity_stack, 0.5f);
    renderer.width = 10;
    renderer_deinit();
    {
        SCOPED_TRACE("after renderer_deinit");
        expect_initial(renderer);
    }
}

TEST_F(Renderer_Test, CreatesTheBuffersAndLayoutsAndLeavesTheDocumentedBindings) {
    GLint unpack = 4;
    // Starting from 4 means that reading 1 afterwards shows renderer_init itself set the unpack
    // alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    renderer_init();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // What the last steps left bound.
    EXPECT_EQ(get_integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(renderer.ui_va));
    EXPECT_EQ(get_integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(renderer.vb));
    // No program: the general ones are built on first use.
    EXPECT_EQ(get_integer(GL_CURRENT_PROGRAM), 0);
    for (const Shader *s : {&renderer.standard_shader, &renderer.ui_shader, &renderer.blur_shader})
        EXPECT_EQ(s->id, 0u);
    // The texture bound after init is caches[1]'s.
    EXPECT_EQ(get_integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(renderer.caches[1].tx.id));
    EXPECT_EQ(get_integer(GL_UNPACK_ALIGNMENT), 1);

    // Both buffers: 131072 bytes, dynamic. Read through a target no vertex array holds.
    for (u32 buffer : {renderer.vb, renderer.ib}) {
        ASSERT_NE(buffer, 0u);
        glBindBuffer(GL_COPY_READ_BUFFER, buffer);
        GLint size = 0, usage = 0;
        glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_USAGE, &usage);
        // 131072 bytes is 128 KiB.
        EXPECT_EQ(size, 131072);
        EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_NE(renderer.vb, renderer.ib);

    struct Layout {
        const char *label;
        u32 va;
        std::vector<uintptr_t> sizes, offsets;
        GLint stride, divisor;
    };
    // Standard vertices are 3+2+4+1 floats, which is 40 bytes at offsets 0, 12, 20 and 36. UI
    // instances are eight 4-float attributes, which is 128 bytes, and divisor 1 steps them once
    // per instance.
    const Layout layouts[] = {
        {"standard", renderer.standard_va, {3, 2, 4, 1}, {0, 12, 20, 36}, 40, 0},
        {"ui", renderer.ui_va, {4, 4, 4, 4, 4, 4, 4, 4}, {0, 16, 32, 48, 64, 80, 96, 112}, 128, 1},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.label);
        ASSERT_NE(l.va, 0u);
        glBindVertexArray(l.va);
        for (GLuint i = 0; i < l.sizes.size(); i++) {
            Attribute_State s = read_attribute(i);
            EXPECT_EQ(s.enabled, GL_TRUE) << i;
            EXPECT_EQ(s.size, static_cast<GLint>(l.sizes[i])) << i;
            EXPECT_EQ(s.type, GL_FLOAT) << i;
            EXPECT_EQ(s.normalized, GL_FALSE) << i;
            EXPECT_EQ(s.stride, l.stride) << i;
            EXPECT_EQ(s.offset, l.offsets[i]) << i;
            EXPECT_EQ(s.divisor, l.divisor) << i;
            EXPECT_EQ(s.buffer, static_cast<GLint>(renderer.vb)) << i;
        }
        // The attribute just past the last one listed must be disabled, so neither layout enables
        // an extra one.
        EXPECT_EQ(read_attribute(static_cast<GLuint>(l.sizes.size())).enabled, GL_FALSE);
    }
}

TEST_F(Renderer_Test, TextureUnitsAreTheReportedCountCappedAt16AndFillUSamplers) {
    // This is the driver's real count; cases with reported 0 use it unchanged.
    GLint real = get_integer(GL_MAX_TEXTURE_IMAGE_UNITS);
    ASSERT_GT(real, 0);
    struct Case {
        const char *label;
        GLint reported; // 0: the driver's own answer
        u32 expected;
    };
    const Case cases[] = {
        {"the driver's value", 0, static_cast<u32>(real < 16 ? real : 16)},
        {"32 reported", 32, 16},
        {"8 reported", 8, 8},
        {"exactly 16", 16, 16},
        {"a single unit", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The fake is alive only during init, so texture_units_available records what init was
            // told, not the real count.
            Fake_Texture_Units fake(c.reported ? c.reported : real);
            renderer_init();
        }
        EXPECT_EQ(renderer.texture_units_available, c.expected);

        // Slots 0 .. units-1 hold their own index; the rest keep the default 0.
        std::vector<GLint> expected(16, 0);
        // For example, an expected count of 8 gives {0, 1, ..., 7} followed by eight zeros.
        for (u32 i = 0; i < c.expected; i++) expected[i] = static_cast<GLint>(i);
        // These calls build the programs, because each deinit below clears them and the next init
        // leaves them unbuilt.
        for (const Shader *s : {standard_program(), ui_program()}) {
            EXPECT_EQ(uniform_ints(s->id, "u_samplers", 16), expected)
                << (s == &renderer.ui_shader ? "ui" : "standard");
        }
        renderer_deinit();
    }
}

// Each general program is built once, on its first use, with its samplers set
// (u_projection and u_opacity are the flush's to set when it binds one), and
// leaves the program in use as it was.
TEST_F(Renderer_Test, GeneralProgramsAreBuiltOnFirstUseWithTheirSamplers) {
    renderer_init();
    struct Case {
        const char *label;
        Shader *(*get)();
        Shader *record;
    } cases[] = {{"standard", standard_program, &renderer.standard_shader},
                 {"UI", ui_program, &renderer.ui_shader},
                 {"blur", blur_program, &renderer.blur_shader}};
    // Another program in use meanwhile.
    Shader *other = variant_program(Pass_Program::PLAIN);
    ASSERT_NE(other, nullptr);
    glUseProgram(other->id);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.record->id, 0u);
        Shader *first = c.get();
        EXPECT_EQ(first, c.record);
        ASSERT_NE(first->id, 0u);
        EXPECT_EQ(get_integer(GL_CURRENT_PROGRAM), static_cast<GLint>(other->id));
        GLuint id = first->id;
        // A second call must return the same id, so the program is not rebuilt.
        EXPECT_EQ(c.get()->id, id) << "built once";
    }
    std::vector<GLint> units(16, 0);
    for (u32 i = 0; i < renderer.texture_units_available; i++) units[i] = static_cast<GLint>(i);
    EXPECT_EQ(uniform_ints(renderer.standard_shader.id, "u_samplers", 16), units);
    EXPECT_EQ(uniform_ints(renderer.ui_shader.id, "u_samplers", 16), units);
    // The blur program has a single sampler, u_sampler, set to unit 0.
    EXPECT_EQ(uniform_ints(renderer.blur_shader.id, "u_sampler", 1), std::vector<GLint>{0});
    EXPECT_NE(renderer.standard_shader.id, renderer.ui_shader.id);
    EXPECT_NE(renderer.ui_shader.id, renderer.blur_shader.id);
    renderer_deinit();
}

TEST_F(Renderer_Test, CachesAreCompleteRgba8TargetsOfTheSurfaceSizeAtLeast1By1) {
    struct Case {
        s32 width, height, w, h;
    };
    // Each dimension is raised to at least 1 on its own: 0 by 0 becomes 1 by 1, -3 by 5 becomes 1
    // by 5, and 64 by 32 is kept.
    const Case cases[] = {{0, 0, 1, 1}, {-3, 5, 1, 5}, {64, 32, 64, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " by " << c.height);
        // The size is set before init because init sizes the caches from these fields.
        renderer.width = c.width;
        renderer.height = c.height;
        renderer_init();
        ASSERT_NE(renderer.caches[0].tx.id, renderer.caches[1].tx.id);
        ASSERT_NE(renderer.caches[0].fb.id, renderer.caches[1].fb.id);
        for (const Render_Texture &rt : renderer.caches) {
            EXPECT_EQ(rt.tx.width, c.w);
            EXPECT_EQ(rt.tx.height, c.h);
            EXPECT_EQ(rt.tx.channels, 4u);
            EXPECT_EQ(rt.tx.internal_format, GL_RGBA8);
            EXPECT_EQ(rt.tx.lod, 0u);

            glBindTexture(GL_TEXTURE_2D, rt.tx.id);
            GLint w = 0, h = 0, format = 0, min = 0, mag = 0, wrap_s = 0, wrap_t = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(format, GL_RGBA8);
            EXPECT_EQ(min, GL_LINEAR);
            EXPECT_EQ(mag, GL_LINEAR);
            EXPECT_EQ(wrap_s, GL_MIRRORED_REPEAT);
            EXPECT_EQ(wrap_t, GL_MIRRORED_REPEAT);

            glBindFramebuffer(GL_FRAMEBUFFER, rt.fb.id);
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
            GLint type = 0, name = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            EXPECT_EQ(type, GL_TEXTURE);
            EXPECT_EQ(name, static_cast<GLint>(rt.tx.id));

            // Drawing into it lands in the texture, 8 bits per channel.
            glViewport(0, 0, c.w, c.h);
            glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            u8 pixel[4] = {};
            glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            EXPECT_EQ(pixel[0], 255);
            // 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75, so a driver may round to 127 or 128 and to
            // 63 or 64; a tolerance of 1 accepts either.
            EXPECT_NEAR(pixel[1], 128, 1);
            EXPECT_NEAR(pixel[2], 64, 1);
            EXPECT_EQ(pixel[3], 255);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The viewport is restored to the window's size for the following cases and tests.
        glViewport(0, 0, test::GL_TEST_WINDOW_WIDTH, test::GL_TEST_WINDOW_HEIGHT);
        renderer_deinit();
    }
}

TEST_F(Renderer_Test, TheFramebufferBoundBeforeIsBoundAfter) {
    // A complete framebuffer of our own, besides the window's.
    GLuint fb = 0, rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    // A 4 by 4 RGBA8 renderbuffer is enough for a complete color attachment.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // Both a framebuffer of our own and the default 0 are tried, so init must restore whichever
    // was bound.
    for (GLuint before : {fb, 0u}) {
        SCOPED_TRACE(testing::Message() << "framebuffer " << before);
        glBindFramebuffer(GL_FRAMEBUFFER, before);
        renderer_init();
        // Binding GL_FRAMEBUFFER sets both the draw and read bindings, so init must leave both as
        // they were.
        EXPECT_EQ(get_integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(before));
        EXPECT_EQ(get_integer(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(before));
        renderer_deinit();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
}

TEST_F(Renderer_Test, BothPoolsReserve256MiBAndCommitOnlyWhatIsTaken) {
    renderer_init();
    for (Bump_Pool *p : {&renderer.vertex_data, &renderer.index_data}) {
        String name = p == &renderer.vertex_data ? "vertex_data"_s : "index_data"_s;
        SCOPED_TRACE(test::to_std(name));
        EXPECT_TRUE(equal(p->name, name)) << "its messages name the pool";
        ASSERT_NE(p->memory_base, nullptr);
        EXPECT_EQ(p->alignment, 8);
        EXPECT_EQ(p->address_limit - p->memory_base, 256 * MiB);
        EXPECT_EQ(p->current_point, p->memory_base);
        EXPECT_EQ(p->first_uncommitted_page, p->memory_base);
        using Runs = std::vector<std::pair<s64, std::string>>;
        // Right after init the whole 256 MiB is one private run with no access, so nothing is
        // committed yet.
        EXPECT_EQ(protections(p->memory_base, p->address_limit), (Runs{{256 * MiB, "---p"}}));

        // One pass window: only the first step of the span becomes usable.
        u8 *window = take(p, 131072);
        // Writing the window's last byte would fault unless the whole window had been made
        // readable and writable.
        window[131071] = 1;
        s64 committed = p->first_uncommitted_page - p->memory_base;
        EXPECT_GE(committed, 131072);
        // At most one commit step plus a page may be committed, which allows for rounding the step
        // up to a page boundary.
        EXPECT_LE(committed, BUMP_POOL_COMMIT_STEP + static_cast<s64>(get_page_size()));
        EXPECT_EQ(protections(p->memory_base, p->address_limit),
                  (Runs{{committed, "rw-p"}, {256 * MiB - committed, "---p"}}));
    }
    EXPECT_NE(renderer.vertex_data.memory_base, renderer.index_data.memory_base);
}

// Runs the scope with the system's console logger.
struct Console_Logger {
    // The current logger is saved in the member initializer, before the constructor body replaces
    // it, and the destructor puts it back.
    Logger_Proc saved = context().logger;
    Console_Logger() { context().logger = logger_proc; }
    ~Console_Logger() { context().logger = saved; }
};

TEST_F(Renderer_Test, LogRendererInfoWritesExactlyFourTaggedLines) {
    const std::string tag = LOG_PREFIXES[0];
    auto text = [](GLenum name) { return std::string(reinterpret_cast<const char *>(glGetString(name))); };
    std::string expected = tag + "Vendor:   " + text(GL_VENDOR) + "\n" +   //
                           tag + "Renderer: " + text(GL_RENDERER) + "\n" + //
                           tag + "Version:  " + text(GL_VERSION) + "\n" +  //
                           tag + "GLSL:     " + text(GL_SHADING_LANGUAGE_VERSION) + "\n";
    std::string out, err;
    {
        Console_Logger console;
        test::Captured_Output capture;
        log_renderer_info();
        // Output is handed back before reading it, so nothing written after this point (gtest's
        // own messages included) ends up in `out` or `err`.
        capture.restore();
        out = capture.out();
        err = capture.err();
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(err, "");
    EXPECT_EQ(tag, "\x1b[36m[LOG]   \x1b[0m");
}

TEST_F(Renderer_Test, GpuTimersReturnANonNegativeTimeOneAfterAnother) {
    for (int i = 0; i < 2; i++) {
        u32 query = begin_gpu_timer();
        EXPECT_NE(query, 0u);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The loop's second pass shows that a new timer can begin once the previous one has ended.
        s32 elapsed = end_gpu_timer(query);
        EXPECT_GE(elapsed, 0) << "timer " << i;
    }
}

// ---- Failures that stop the program ----------------------------------------------------

// Each case runs in a fresh child process with a GL context of its own: the parent's
// driver threads do not survive a fork.
struct Renderer_DeathTest : Renderer_Test {};

PFNGLGENTEXTURESPROC real_gen_textures;
// Calls the driver, then zeroes the first name, so the renderer sees 0 for the first texture it
// asks for.
void APIENTRY gen_no_texture(GLsizei n, GLuint *names) {
    real_gen_textures(n, names);
    names[0] = 0;
}
PFNGLCHECKFRAMEBUFFERSTATUSPROC real_check_status;
// Ignores which framebuffer is asked about and always reports GL_FRAMEBUFFER_UNSUPPORTED.
GLenum APIENTRY status_unsupported(GLenum) {
    return GL_FRAMEBUFFER_UNSUPPORTED;
}
PFNGLGETSHADERIVPROC real_get_shader;
// Only GL_COMPILE_STATUS is forced to false; other queries, such as the info log length, still
// come from the driver.
void APIENTRY compile_fails(GLuint shader, GLenum name, GLint *value) {
    real_get_shader(shader, name, value);
    if (name == GL_COMPILE_STATUS) *value = GL_FALSE;
}

TEST_F(Renderer_DeathTest, EveryFailureStopsWithItsMessage) {
    // The threadsafe style re-runs the test binary for each death test, so the child sets up its
    // own GL context instead of inheriting forked driver threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The driver entries are saved so that each case can put back whatever its wrap replaced.
    real_gen_textures = glGenTextures;
    real_check_status = glCheckFramebufferStatus;
    real_get_shader = glGetShaderiv;
    struct Case {
        const char *label;
        void (*wrap)();
        const char *pattern;
        // Most failures come from init. The compile case below supplies its own `run`, since
        // general programs are only built on first use.
        void (*run)() = renderer_init;
    };
    const Case cases[] = {
        {"no texture units", [] { Fake_Texture_Units::units = 0; },
         "Assertion failed: GL_MAX_TEXTURE_IMAGE_UNITS is 0; it must be greater than 0"},
        {"negative texture units", [] { Fake_Texture_Units::units = -4; },
         "GL_MAX_TEXTURE_IMAGE_UNITS is -4"},
        {"a general program that does not compile, at its first use", [] { glGetShaderiv = compile_fails; },
         "vertex shader failed to compile.*Assertion failed: The standard program failed to build",
         [] {
             renderer_init();
             standard_program();
         }},
        {"no name for a cache texture", [] { glGenTextures = gen_no_texture; },
         "Assertion failed: GL gave no texture name for blur cache 0"},
        {"an incomplete cache", [] { glCheckFramebufferStatus = status_unsupported; },
         "failed to complete framebuffer \\(GL_FRAMEBUFFER_UNSUPPORTED\\).*"
         "Assertion failed: Blur cache 0 is not a complete framebuffer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Fake_Texture_Units units(get_integer(GL_MAX_TEXTURE_IMAGE_UNITS));
        c.wrap();
        // The child runs c.run() and must die with stderr matching c.pattern, which is a regular
        // expression; this is why the parentheses in one pattern are escaped.
        EXPECT_DEATH(c.run(), c.pattern);
        // All three pointers are restored after every case; those that were not replaced are
        // simply set back to themselves.
        glGenTextures = real_gen_textures;
        glCheckFramebufferStatus = real_check_status;
        glGetShaderiv = real_get_shader;
    }
}

} // namespace
} // namespace tessera
