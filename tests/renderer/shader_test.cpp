/*
 * Tests the shader module. The checks cover the program source texts' openings and the constants
 * baked into them, program building with load_from_memory, the per-Shader table of uniform
 * locations, and the uniform setters, whose values are read back with glGetUniform*. The text
 * tests need no GL context. The rest use the GL_Test fixture and hold shaders in Owned_Shader,
 * which releases both the program and the location table at scope exit. Counted_Uniform_Lookups
 * swaps glGetUniformLocation for a counting wrapper, so a test can tell table hits, which cost no
 * GL call, from misses, which call GL once. A failed reload is expected to log its messages in a
 * fixed order and leave the old program and table untouched.
 */
#include <tessera/renderer/shader.h>
#include <tessera/renderer/shader_sources.h>

#include <tessera/gl/gl.h>

#include "capture.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessera {
namespace {

// Copies the text into a std::string so it can be searched and streamed into failure messages.
std::string text_of(String s) {
    return test::to_std(s);
}

GLint current_program() {
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    return id;
}

// Releases what a test's shaders hold, the cache included (deinit keeps it).
struct Owned_Shader {
    Shader shader;
    ~Owned_Shader() {
        // deinit releases the GL program but leaves the location table, so the table is freed here
        // as well.
        deinit(&shader);
        table_deinit(&shader.uniforms);
    }
};

// Counts calls of one GL entry while alive; the real entry still runs.
struct Counted_Uniform_Lookups {
    // These are static because the counting function is a plain function pointer with no instance
    // to reach.
    static inline s32 calls = 0;
    static inline PFNGLGETUNIFORMLOCATIONPROC real = nullptr;
    static GLint APIENTRY counting(GLuint program, const GLchar *name) {
        calls++;
        return real(program, name);
    }
    Counted_Uniform_Lookups() {
        // The count is reset at construction, so each counter sees only the calls made during its
        // own lifetime.
        calls = 0;
        real = glGetUniformLocation;
        glGetUniformLocation = counting;
    }
    ~Counted_Uniform_Lookups() { glGetUniformLocation = real; }
};

// ---- The program texts -----------------------------------------------------------------

TEST(Shader_Sources, EveryTextOpensWithVersionAndPrecisionAndIsTerminated) {
    for (String s : {STANDARD_VERTEX_SOURCE, STANDARD_FRAGMENT_SOURCE, UI_VERTEX_SOURCE, UI_FRAGMENT_SOURCE,
                     BLUR_VERTEX_SOURCE, BLUR_FRAGMENT_SOURCE}) {
        // rfind(prefix, 0) == 0 means the text starts with the prefix.
        EXPECT_EQ(text_of(s).rfind("#version 330 core\nprecision mediump float;\n", 0), 0u) << text_of(s);
        // The byte just past `count` must be zero, so each text also reads as a terminated C
        // string.
        EXPECT_EQ(s.data[s.count], 0);
    }
}

TEST(Shader_Sources, BothFragmentTextsSelectTheSamplerWithSixteenCaseLinesThenDiscard) {
    std::string block;
    for (int slot = 0; slot < 16; slot++) {
        std::string n = std::to_string(slot);
        // Builds one line per slot with two spaces after the colon, matching the texts exactly.
        // For example, slot 3 gives "case 3:  texel = texture(u_samplers[3], v_texture_uv);
        // break;".
        block += "        case " + n + ":  texel = texture(u_samplers[" + n + "], v_texture_uv); break;\n";
    }
    block += "        default: discard;\n";
    // Spot-check the generated form against the literal line, single and double digits.
    ASSERT_NE(block.find("        case 9:  texel = texture(u_samplers[9], v_texture_uv); break;\n"
                         "        case 10:  texel = texture(u_samplers[10], v_texture_uv); break;\n"),
              std::string::npos);

    for (String s : {STANDARD_FRAGMENT_SOURCE, UI_FRAGMENT_SOURCE}) {
        std::string text = text_of(s);
        EXPECT_NE(text.find(block), std::string::npos) << text;
        // No seventeenth slot is selected.
        EXPECT_EQ(text.find("case 16:"), std::string::npos);
    }
}

// Each text opens as shader_sources.h says: the variants' fragment stages
// without a precision line, the indexed one at the version it needs.
TEST(Shader_Sources, TheVariantTextsOpenWithTheirVersion) {
    const std::string v330 = "#version 330 core\n", precision = "precision mediump float;\n";
    // The indexed fragment text's version comes from INDEXED_GLSL_VERSION, not from a literal.
    const std::string v_indexed = "#version " + std::to_string(INDEXED_GLSL_VERSION) + " core\n";
    struct Case {
        const char *what;
        String text;
        std::string opening;
    } cases[] = {
        {"standard variant vertex", STANDARD_VARIANT_VERTEX_SOURCE, v330 + precision},
        {"plain fragment", PLAIN_FRAGMENT_SOURCE, v330 + "in "},
        {"tinted fragment", TINTED_FRAGMENT_SOURCE, v330 + "in "},
        {"indexed fragment", INDEXED_FRAGMENT_SOURCE, v_indexed + "in "},
        {"layered vertex", UI_LAYERED_VERTEX_SOURCE, v330 + precision},
        {"layered fragment", UI_LAYERED_FRAGMENT_SOURCE, v330 + precision},
        {"layered fragment with the soft circle", UI_LAYERED_SOFT_CIRCLE_FRAGMENT_SOURCE, v330 + precision},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_of(c.text).rfind(c.opening, 0), 0u) << text_of(c.text);
        EXPECT_EQ(c.text.data[c.text.count], 0);
    }
}

// The numbers the renderer and the texts share reach the texts from the C++
// constants, and no placeholder is left.
TEST(Shader_Sources, TheTextsCarryTheNumbersTheyShareWithTheRenderer) {
    std::ostringstream threshold;
    // The threshold is formatted by the stream's default rules, and the text must contain that
    // same spelling.
    threshold << UI_LAYERED_MARK_THRESHOLD;
    const std::string samplers = "uniform sampler2D u_samplers[" + std::to_string(SAMPLER_SLOT_COUNT) + "];";
    struct Case {
        const char *what;
        String text;
        std::string expected;
    } cases[] = {
        {"standard fragment", STANDARD_FRAGMENT_SOURCE, samplers},
        {"UI fragment", UI_FRAGMENT_SOURCE, samplers},
        {"indexed fragment", INDEXED_FRAGMENT_SOURCE, samplers},
        {"layered vertex: a ring is no fill with its border", UI_LAYERED_VERTEX_SOURCE,
         "a_params.z > " + threshold.str() + " "},
        {"layered vertex: the rectangle's last corner", UI_LAYERED_VERTEX_SOURCE,
         "min(gl_VertexID, " + std::to_string(UI_RECT_VERTEX_COUNT - 1) + ")"},
        {"layered fragment", UI_LAYERED_FRAGMENT_SOURCE, "v_texture_index < " + threshold.str() + ";"},
        {"layered fragment with the soft circle", UI_LAYERED_SOFT_CIRCLE_FRAGMENT_SOURCE,
         "v_texture_index < " + threshold.str() + ";"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(text_of(c.text).find(c.expected), std::string::npos) << text_of(c.text);
        EXPECT_EQ(text_of(c.text).find('$'), std::string::npos);
    }
}

// ---- Compiling and linking ---------------------------------------------------------------

struct Program_Case {
    const char *label;
    String vertex, fragment;
    std::vector<Hashed_String> present; // uniforms the flush sets on this program
    // Uniforms this program must not have; the cache must answer -1 for each of them.
    std::vector<Hashed_String> absent;
};

std::vector<Program_Case> program_cases() {
    return {
        {"standard",
         STANDARD_VERTEX_SOURCE,
         STANDARD_FRAGMENT_SOURCE,
         {U_PROJECTION, U_OPACITY, U_SAMPLERS},
         {U_SOFT_CIRCLE_POSITION, U_RADIUS}},
        {"ui",
         UI_VERTEX_SOURCE,
         UI_FRAGMENT_SOURCE,
         {U_PROJECTION, U_OPACITY, U_SAMPLERS, U_SOFT_CIRCLE_POSITION},
         {U_SAMPLER, U_DIRECTION}},
        {"blur",
         BLUR_VERTEX_SOURCE,
         BLUR_FRAGMENT_SOURCE,
         {U_SAMPLER, U_RADIUS, U_SRC_RES, U_DIRECTION},
         {U_OPACITY, U_PROJECTION}},
    };
}

struct Shader_Test : test::GL_Test {};

TEST_F(Shader_Test, TheThreeProgramsLinkAreLeftInUseAndHaveTheirUniforms) {
    for (const Program_Case &c : program_cases()) {
        SCOPED_TRACE(c.label);
        Owned_Shader s;
        // While it is alive, log messages go to this recorder, and a successful load must produce
        // none.
        test::Recording_Logger quiet;
        ASSERT_TRUE(load_from_memory(&s.shader, c.vertex, c.fragment));
        EXPECT_TRUE(quiet.messages.empty());

        ASSERT_NE(s.shader.id, 0u);
        GLint linked = 0;
        glGetProgramiv(s.shader.id, GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        EXPECT_EQ(current_program(), static_cast<GLint>(s.shader.id));
        // Loading leaves the table empty; entries are added only as uniform_cache_location looks
        // names up.
        EXPECT_EQ(s.shader.uniforms.count, 0);

        for (Hashed_String name : c.present)
            EXPECT_GE(uniform_cache_location(&s.shader, name), 0) << text_of(name.name);
        for (Hashed_String name : c.absent)
            EXPECT_EQ(uniform_cache_location(&s.shader, name), -1) << text_of(name.name);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(Shader_Test, SourcesGivenAsSeveralStringsAreJoinedInOrder) {
    // The standard vertex text cut into three pieces at arbitrary points.
    String v = STANDARD_VERTEX_SOURCE;
    // The pieces cover 40 + 7 + (count - 47) = count bytes back to back, so joined in order they
    // give the original text.
    String pieces[] = {{40, v.data}, {7, v.data + 40}, {v.count - 47, v.data + 47}};
    String fragment[] = {STANDARD_FRAGMENT_SOURCE};
    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, Array_View<String>{3, pieces}, Array_View<String>{1, fragment}));
    EXPECT_GE(uniform_cache_location(&s.shader, U_PROJECTION), 0);
}

TEST_F(Shader_Test, ASuccessfulReloadDeletesTheOldProgramAndEmptiesTheCache) {
    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, STANDARD_VERTEX_SOURCE, STANDARD_FRAGMENT_SOURCE));
    u32 old_id = s.shader.id;
    uniform_cache_location(&s.shader, U_PROJECTION);
    uniform_cache_location(&s.shader, U_RADIUS);
    // One name is present and one is missing, yet both are cached, the missing one as -1.
    ASSERT_EQ(s.shader.uniforms.count, 2);

    ASSERT_TRUE(load_from_memory(&s.shader, UI_VERTEX_SOURCE, UI_FRAGMENT_SOURCE));
    EXPECT_NE(s.shader.id, old_id);
    EXPECT_FALSE(glIsProgram(old_id));
    EXPECT_EQ(current_program(), static_cast<GLint>(s.shader.id));
    EXPECT_EQ(s.shader.uniforms.count, 0);
    // The table is emptied, not just given a zero count, so the old program's locations cannot be
    // found.
    EXPECT_EQ(table_find(&s.shader.uniforms, U_PROJECTION), nullptr);
}

// ---- Failed loads ------------------------------------------------------------------------

const char VALID_VERTEX[] = "#version 330 core\n"
                            "void main() { gl_Position = vec4(0.0); }\n";
const char VALID_FRAGMENT[] = "#version 330 core\n"
                              "out vec4 o;\n"
                              "void main() { o = vec4(1.0); }\n";

struct Failure_Case {
    const char *label;
    std::vector<std::string> vertex, fragment;
    std::vector<std::string> expected_prefixes; // the messages, in order (a prefix of each)
    std::vector<Log_Flags> expected_flags;
    std::string last_message; // the whole of the last expected message, when checked
};

std::vector<Failure_Case> failure_cases() {
    // A '%' in a source must reach the log as it is.
    std::vector<std::string> broken_vertex = {"#version 330 core\n", "int f(int a) { return a % 3; }\n",
                                              "void main() { gl_Position = vec4(0.0) }\n"};
    std::vector<std::string> broken_fragment = {
        "#version 330 core\nout vec4 o;\nvoid main() { o = 100% ; }\n"};
    return {
        {"vertex",
         broken_vertex,
         {VALID_FRAGMENT},
         {"vertex shader failed to compile\n", "ShaderInfoLog for 'vertex': ", ""},
         {Log_Flags::ERROR, Log_Flags::NONE, Log_Flags::ERROR},
         broken_vertex[0] + broken_vertex[1] + broken_vertex[2]},
        {"fragment",
         {VALID_VERTEX},
         broken_fragment,
         {"fragment shader failed to compile\n", "ShaderInfoLog for 'fragment': ", "fragment shader:\n"},
         {Log_Flags::ERROR, Log_Flags::NONE, Log_Flags::ERROR},
         "fragment shader:\n" + broken_fragment[0] + "\n"},
        // Compiles, but a fragment stage without main does not link.
        {"link",
         {VALID_VERTEX},
         {"#version 330 core\nout vec4 o;\nvoid helper() { o = vec4(1.0); }\n"},
         {"shader program failed to link\n", "ProgramInfoLog for 'shader program': "},
         {Log_Flags::ERROR, Log_Flags::NONE},
         ""},
    };
}

std::vector<String> views_of(const std::vector<std::string> &texts) {
    std::vector<String> views;
    // The views borrow the strings' bytes, so the Failure_Case must stay alive while the views are
    // used, which it does for the whole loop iteration.
    for (const std::string &t : texts) views.push_back(make_string(t.data(), static_cast<s64>(t.size())));
    return views;
}

TEST_F(Shader_Test, AFailedReloadLogsInOrderAndKeepsTheOldProgramAndCache) {
    for (const Failure_Case &c : failure_cases()) {
        SCOPED_TRACE(c.label);
        Owned_Shader s;
        ASSERT_TRUE(load_from_memory(&s.shader, STANDARD_VERTEX_SOURCE, STANDARD_FRAGMENT_SOURCE));
        u32 old_id = s.shader.id;
        s32 projection = uniform_cache_location(&s.shader, U_PROJECTION);
        ASSERT_GE(projection, 0);
        ASSERT_EQ(uniform_cache_location(&s.shader, U_RADIUS), -1);

        std::vector<String> vertex = views_of(c.vertex), fragment = views_of(c.fragment);
        test::Recording_Logger logger;
        bool loaded =
            load_from_memory(&s.shader, Array_View<String>{static_cast<s64>(vertex.size()), vertex.data()},
                             Array_View<String>{static_cast<s64>(fragment.size()), fragment.data()});
        std::vector<test::Logged_Message> messages = logger.messages;

        EXPECT_FALSE(loaded);
        // At least the expected messages must be present before they are indexed.
        ASSERT_GE(messages.size(), c.expected_prefixes.size());
        for (size_t i = 0; i < c.expected_prefixes.size(); i++) {
            EXPECT_EQ(messages[i].text.rfind(c.expected_prefixes[i], 0), 0u) << i << ": " << messages[i].text;
            EXPECT_EQ(messages[i].flags, c.expected_flags[i]) << i;
        }
        if (!c.last_message.empty()) {
            EXPECT_EQ(messages.size(), c.expected_prefixes.size());
            EXPECT_EQ(messages[c.expected_prefixes.size() - 1].text, c.last_message);
        } else {
            // After the program's log, only the stages' logs may follow: fragment, then vertex.
            std::vector<std::string> rest;
            for (size_t i = c.expected_prefixes.size(); i < messages.size(); i++)
                rest.push_back(messages[i].text);
            size_t at = 0;
            // Accepted tails are nothing, the fragment log alone, the vertex log alone, or the
            // fragment log then the vertex log. Any other message or order stops `at` short of
            // rest.size().
            for (const char *label : {"ShaderInfoLog for 'fragment': ", "ShaderInfoLog for 'vertex': "}) {
                if (at < rest.size() && rest[at].rfind(label, 0) == 0) at++;
            }
            EXPECT_EQ(at, rest.size());
        }

        // The old program and its cache, untouched and still answering without GL.
        EXPECT_EQ(s.shader.id, old_id);
        EXPECT_TRUE(glIsProgram(old_id));
        EXPECT_EQ(current_program(), static_cast<GLint>(old_id));
        EXPECT_EQ(s.shader.uniforms.count, 2);
        // The counter starts after the failed load, so both answers below, including the cached
        // -1, must come from the table without calling GL.
        Counted_Uniform_Lookups counter;
        EXPECT_EQ(uniform_cache_location(&s.shader, U_PROJECTION), projection);
        EXPECT_EQ(uniform_cache_location(&s.shader, U_RADIUS), -1);
        EXPECT_EQ(counter.calls, 0);
    }
}

TEST(Shader_Death, AnEmptySourceListAndAMissingProgramNameStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty list of source strings must stop the program.
    EXPECT_DEATH(set_shader_source(0, Array_View<String>{}), "Assertion failed");

    // Asserted before any other GL call, so no context is needed.
    EXPECT_DEATH(
        {
            glCreateProgram = []() -> GLuint { return 0; };
            Shader s;
            load_from_memory(&s, "a"_s, "b"_s);
        },
        "Assertion failed");
}

// ---- The location cache -------------------------------------------------------------------

TEST_F(Shader_Test, EachNameCostsOneLookupAndAMissingNameCachesMinusOne) {
    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, BLUR_VERTEX_SOURCE, BLUR_FRAGMENT_SOURCE));

    Counted_Uniform_Lookups counter;
    s32 radius = uniform_cache_location(&s.shader, U_RADIUS);
    EXPECT_GE(radius, 0);
    // The first lookup of a name calls GL exactly once.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(uniform_cache_location(&s.shader, U_RADIUS), radius);
    EXPECT_EQ(counter.calls, 1);

    // The blur program has no u_opacity: -1 is cached, and setting it changes nothing.
    uniform(&s.shader, U_OPACITY, 0.5f);
    uniform(&s.shader, U_OPACITY, 0.25f);
    // Two sets of a missing name cost one lookup in total, because the first miss caches -1 and
    // the second is answered from the table.
    EXPECT_EQ(counter.calls, 2);
    ASSERT_NE(table_find(&s.shader.uniforms, U_OPACITY), nullptr);
    EXPECT_EQ(*table_find(&s.shader.uniforms, U_OPACITY), -1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Through `uniform` too, a cached name asks GL nothing.
    uniform(&s.shader, U_RADIUS, 3.0f);
    EXPECT_EQ(counter.calls, 2);
}

TEST_F(Shader_Test, ANameMadeAtRunTimeNeedNotBeFollowedByAZeroByte) {
    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, BLUR_VERTEX_SOURCE, BLUR_FRAGMENT_SOURCE));
    char text[] = "u_radiusXYZ";
    // The view covers "u_radius" and the next byte is 'X'. Matching GL's answer for "u_radius"
    // shows that the lookup stops at the view's length rather than running on into "XYZ".
    Hashed_String name = create_hashed_string(make_string(text, 8)); // "u_radius", then 'X'
    EXPECT_EQ(uniform_cache_location(&s.shader, name), glGetUniformLocation(s.shader.id, "u_radius"));
    EXPECT_GE(uniform_cache_location(&s.shader, name), 0);
}

TEST_F(Shader_Test, DeinitDeletesTheProgramAndKeepsTheCache) {
    // The counter is static so that a lambda without captures, which converts to a function
    // pointer, can reach it.
    static s32 deletes;
    deletes = 0;
    PFNGLDELETEPROGRAMPROC real = glDeleteProgram;
    glDeleteProgram = [](GLuint) { deletes++; };
    Shader empty;
    deinit(&empty);
    glDeleteProgram = real;
    // deinit on a Shader that has no program makes no delete call.
    EXPECT_EQ(deletes, 0);

    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, STANDARD_VERTEX_SOURCE, STANDARD_FRAGMENT_SOURCE));
    u32 id = s.shader.id;
    uniform_cache_location(&s.shader, U_OPACITY);
    deinit(&s.shader);
    EXPECT_EQ(s.shader.id, 0u);
    // A program that is still current is only flagged for deletion and still counts as a program,
    // so it is unbound before glIsProgram is checked.
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(id));
    // deinit keeps the cached location.
    EXPECT_EQ(s.shader.uniforms.count, 1);
}

// ---- Setting uniforms ------------------------------------------------------------------------

std::vector<f32> read_floats(u32 program, const char *name, s32 n) {
    // Every slot starts at -99, so any component GL does not write shows up as -99 before the
    // vector is cut to n.
    std::vector<f32> v(16, -99.0f);
    glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
    v.resize(n);
    return v;
}

// Row-major, no symmetry, so a missing transposition shows.
constexpr Matrix4 M_A = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr Matrix4 M_B = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16};

// What GL reports for a matrix uploaded from row-major m: its columns in order.
std::vector<f32> columns_of(const Matrix4 &m) {
    const f32 *e = &m._11;
    std::vector<f32> v;
    for (int c = 0; c < 4; c++) {
        // For example, the first column of M_A gives 1, 5, 9, 13.
        for (int r = 0; r < 4; r++) v.push_back(e[r * 4 + c]);
    }
    return v;
}

TEST_F(Shader_Test, AMatrixListSendsOnlyItsFirstMatrixTransposed) {
    const char vertex[] = "#version 330 core\n"
                          "uniform mat4 u_m[3];\n"
                          "void main() { gl_Position = u_m[0] * u_m[1] * u_m[2] * vec4(1.0); }\n";
    Owned_Shader s;
    ASSERT_TRUE(load_from_memory(&s.shader, from_c_string(vertex), from_c_string(VALID_FRAGMENT)));
    u32 p = s.shader.id;
    s32 location = glGetUniformLocation(p, "u_m");
    ASSERT_GE(location, 0);

    Matrix4 three[] = {M_A, M_B, M_B};
    set_uniform(location, Array_View<Matrix4>{3, three});
    EXPECT_EQ(read_floats(p, "u_m[0]", 16), columns_of(M_A));
    // The second and third elements keep the 0 they had after linking, so only one matrix was
    // sent.
    EXPECT_EQ(read_floats(p, "u_m[1]", 16), std::vector<f32>(16, 0.0f));
    EXPECT_EQ(read_floats(p, "u_m[2]", 16), std::vector<f32>(16, 0.0f));

    // An empty list sends nothing, so u_m[0] keeps M_A.
    set_uniform(location, Array_View<Matrix4>{});
    EXPECT_EQ(read_floats(p, "u_m[0]", 16), columns_of(M_A));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

enum class Read { INT, UINT, FLOAT };

struct Setter_Case {
    const char *label;
    void (*set)(u32 program);
    Read read;
    std::vector<std::pair<const char *, std::vector<f64>>> expected; // element name, its components
};

// Shorthand for looking a uniform's location up straight from GL, without the cache.
s32 at(u32 program, const char *name) {
    return glGetUniformLocation(program, name);
}

TEST_F(Shader_Test, EachSetUniformSendsItsValueAndExactlyCountElements) {
    // The shader adds every uniform into its output, so none is optimized away and each has a
    // location.
    const char fragment[] =
        "#version 330 core\n"
        "uniform int u_i; uniform uint u_u; uniform float u_f;\n"
        "uniform int u_iv[3]; uniform uint u_uv[3]; uniform float u_fv[3];\n"
        "uniform vec2 u_v2; uniform vec3 u_v3; uniform vec4 u_v4;\n"
        "uniform vec2 u_v2v[2]; uniform vec4 u_v4v[2];\n"
        "out vec4 o;\n"
        "void main() {\n"
        "    float s = float(u_i) + float(u_u) + u_f + u_v2.x + u_v3.y + u_v4.z;\n"
        "    for (int k = 0; k < 3; k++) s += float(u_iv[k]) + float(u_uv[k]) + u_fv[k];\n"
        "    for (int k = 0; k < 2; k++) s += u_v2v[k].y + u_v4v[k].w;\n"
        "    o = vec4(s);\n"
        "}\n";
    static const s32 ints[] = {7, -8, 9};
    // 4000000000 is above the s32 range, so a value sent through a signed path would read back
    // wrong.
    static const u32 uints[] = {4000000000u, 5, 6};
    static const f32 floats[] = {0.5f, 1.5f, 2.5f};
    static const Vector2 v2s[] = {{1, 2}, {3, 4}};
    static const Vector4 v4s[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::vector<Setter_Case> cases = {
        {"s32", [](u32 p) { set_uniform(at(p, "u_i"), s32{-3}); }, Read::INT, {{"u_i", {-3}}}},
        {"u32",
         [](u32 p) { set_uniform(at(p, "u_u"), u32{3000000000u}); },
         Read::UINT,
         {{"u_u", {3000000000.0}}}},
        {"f32", [](u32 p) { set_uniform(at(p, "u_f"), 0.75f); }, Read::FLOAT, {{"u_f", {0.75}}}},
        {"s32 x 2",
         [](u32 p) { set_uniform(at(p, "u_iv"), ints, 2); },
         Read::INT,
         {{"u_iv[0]", {7}}, {"u_iv[1]", {-8}}, {"u_iv[2]", {0}}}},
        {"u32 x 2",
         [](u32 p) { set_uniform(at(p, "u_uv"), uints, 2); },
         Read::UINT,
         {{"u_uv[0]", {4000000000.0}}, {"u_uv[1]", {5}}, {"u_uv[2]", {0}}}},
        {"f32 x 3",
         [](u32 p) { set_uniform(at(p, "u_fv"), floats, 3); },
         Read::FLOAT,
         {{"u_fv[0]", {0.5}}, {"u_fv[1]", {1.5}}, {"u_fv[2]", {2.5}}}},
        {"Vector2",
         [](u32 p) {
             set_uniform(at(p, "u_v2"), Vector2{1.25f, -2});
         },
         Read::FLOAT,
         {{"u_v2", {1.25, -2}}}},
        {"Vector3",
         [](u32 p) {
             set_uniform(at(p, "u_v3"), Vector3{1, 2, 3});
         },
         Read::FLOAT,
         {{"u_v3", {1, 2, 3}}}},
        {"Vector4",
         [](u32 p) {
             set_uniform(at(p, "u_v4"), Vector4{1, 2, 3, 4});
         },
         Read::FLOAT,
         {{"u_v4", {1, 2, 3, 4}}}},
        {"Vector2 x 1",
         [](u32 p) { set_uniform(at(p, "u_v2v"), v2s, 1); },
         Read::FLOAT,
         {{"u_v2v[0]", {1, 2}}, {"u_v2v[1]", {0, 0}}}},
        {"Vector4 x 2",
         [](u32 p) { set_uniform(at(p, "u_v4v"), v4s, 2); },
         Read::FLOAT,
         {{"u_v4v[0]", {1, 2, 3, 4}}, {"u_v4v[1]", {5, 6, 7, 8}}}},
    };

    for (const Setter_Case &c : cases) {
        SCOPED_TRACE(c.label);
        Owned_Shader s; // fresh, so every uniform starts at 0
        ASSERT_TRUE(load_from_memory(&s.shader, from_c_string(VALID_VERTEX), from_c_string(fragment)));
        u32 p = s.shader.id;
        c.set(p);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Elements past the sent count are listed with 0, so writing more elements than `count`
        // would show.
        for (const auto &[name, components] : c.expected) {
            s32 location = at(p, name);
            ASSERT_GE(location, 0) << name;
            s32 ints_read[4] = {};
            u32 uints_read[4] = {};
            f32 floats_read[4] = {};
            if (c.read == Read::INT) glGetUniformiv(p, location, ints_read);
            if (c.read == Read::UINT) glGetUniformuiv(p, location, uints_read);
            if (c.read == Read::FLOAT) glGetUniformfv(p, location, floats_read);
            std::vector<f64> got;
            for (size_t k = 0; k < components.size(); k++) {
                // An f64 holds every s32 and u32 exactly, so one vector type compares all three
                // kinds of readings.
                got.push_back(c.read == Read::INT    ? ints_read[k]
                              : c.read == Read::UINT ? uints_read[k]
                                                     : floats_read[k]);
            }
            EXPECT_EQ(got, components) << name;
        }
    }
}

TEST_F(Shader_Test, UniformByNameReachesTheProgramsUniforms) {
    Owned_Shader ui;
    ASSERT_TRUE(load_from_memory(&ui.shader, UI_VERTEX_SOURCE, UI_FRAGMENT_SOURCE));
    u32 p = ui.shader.id;
    uniform(&ui.shader, U_PROJECTION, M_A);
    uniform(&ui.shader, U_OPACITY, 0.25f);
    uniform(&ui.shader, U_SOFT_CIRCLE_POSITION, Vector2{3, 4});
    // Eight units, as on a driver with eight: the other eight keep their 0.
    const s32 slots[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uniform(&ui.shader, U_SAMPLERS, slots, 8);

    EXPECT_EQ(read_floats(p, "u_projection", 16), columns_of(M_A));
    EXPECT_EQ(read_floats(p, "u_opacity", 1), std::vector<f32>{0.25f});
    EXPECT_EQ(read_floats(p, "u_soft_circle_position", 2), (std::vector<f32>{3, 4}));
    for (s32 k = 0; k < 16; k++) {
        std::string name = "u_samplers[" + std::to_string(k) + "]";
        GLint value = -1;
        glGetUniformiv(p, glGetUniformLocation(p, name.c_str()), &value);
        // The first eight elements hold k + 1, that is 1 through 8; the other eight were never set
        // and keep 0.
        EXPECT_EQ(value, k < 8 ? k + 1 : 0) << name;
    }

    Owned_Shader blur;
    ASSERT_TRUE(load_from_memory(&blur.shader, BLUR_VERTEX_SOURCE, BLUR_FRAGMENT_SOURCE));
    p = blur.shader.id;
    uniform(&blur.shader, U_RADIUS, 2.5f);
    uniform(&blur.shader, U_SRC_RES, Vector2{50, 25});
    // The direction is sent as an integer and read back with glGetUniformiv.
    uniform(&blur.shader, U_DIRECTION, s32{1});
    uniform(&blur.shader, U_SAMPLER, s32{3});
    EXPECT_EQ(read_floats(p, "u_radius", 1), std::vector<f32>{2.5f});
    EXPECT_EQ(read_floats(p, "u_src_res", 2), (std::vector<f32>{50, 25}));
    GLint direction = 0, sampler = 0;
    glGetUniformiv(p, glGetUniformLocation(p, "u_direction"), &direction);
    glGetUniformiv(p, glGetUniformLocation(p, "u_sampler"), &sampler);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(sampler, 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace tessera
