// The whole-frame benchmark's Dear ImGui program: the scenes of scene.h drawn
// into ImGui's background draw list and rendered by its GLFW and OpenGL 3
// backends (both in Debian's libimgui.a). The picture is decoded by stb_image
// into a GL texture of our own; the text uses a font loaded from the same TTF.
//
// What ImGui cannot draw: rounded rectangles take one fill colour (the average
// of the four corners; AddRectFilledMultiColor has no rounding), and there is
// no blur, so the panel is drawn without one. The spotlight is a triangle fan
// whose colour fades from the centre to the rim, as ImGui users make gradients.
#include "scene.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

using namespace frame_bench;

ImU32 to_imgui(Color c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

ImTextureID texture_id(GLuint name) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
}

// An RGBA or RGB texture with nearest sampling, rows top to bottom.
GLuint make_texture(int width, int height, int channels, const void *pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);
    return name;
}

// A disc whose colour fades linearly from `center` to transparent at the rim.
void add_radial_gradient(ImDrawList *dl, ImVec2 c, float radius, ImU32 center) {
    constexpr int SEGMENTS = 64;
    ImU32 rim = center & ~IM_COL32_A_MASK;
    dl->PrimReserve(SEGMENTS * 3, SEGMENTS + 1);
    ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    ImDrawIdx first = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(c, uv, center);
    for (int i = 0; i < SEGMENTS; i++) {
        float a = 2 * 3.14159265f * static_cast<float>(i) / SEGMENTS;
        dl->PrimWriteVtx({c.x + radius * std::cos(a), c.y + radius * std::sin(a)}, uv, rim);
    }
    for (int i = 0; i < SEGMENTS; i++) {
        dl->PrimWriteIdx(first);
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + i));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + (i + 1) % SEGMENTS));
    }
}

// ImGui strokes a border centred on the rectangle's edge; ours lies inside it.
void add_border(ImDrawList *dl, float x0, float y0, float x1, float y1, ImU32 color, float radius,
                float thickness) {
    float h = thickness / 2;
    dl->AddRect({x0 + h, y0 + h}, {x1 - h, y1 - h}, color, radius > h ? radius - h : 0, 0, thickness);
}

int fail(const char *what) {
    fprintf(stderr, "imgui_frame: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;

    if (!glfwInit()) return fail("glfwInit failed");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow *window = glfwCreateWindow(o.width, o.height, "imgui_frame", nullptr, nullptr);
    if (!window) return fail("could not open the window");
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // ImGui's FreeType builder sizes a font by its line height (ascender minus
    // descender), the others by the em: DejaVu Sans's line is 2384 / 2048 em.
    constexpr float LINE_HEIGHT_PER_EM = 2384.0f / 2048.0f;
    float text_size = (o.scene == Scene::DEMO ? FPS_TEXT_SIZE : TEXT_SIZE) * LINE_HEIGHT_PER_EM;
    ImFont *font = io.Fonts->AddFontFromFileTTF(FRAME_BENCH_FONT, text_size);
    if (!font) return fail("could not load the font");
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    GLuint picture = 0;
    Fps_Counter fps;
    GLuint sprite_textures[SPRITE_TEXTURE_COUNT] = {};
    std::vector<Sprite> sprites;
    std::vector<std::string> lines;
    std::vector<Ui_Rect> rects;
    Ui_Panel panel = {};
    if (o.scene == Scene::DEMO) {
        int w = 0, h = 0, c = 0;
        unsigned char *pixels = stbi_load(FRAME_BENCH_PICTURE, &w, &h, &c, 3);
        if (!pixels) return fail("could not load the picture");
        picture = make_texture(w, h, 3, pixels);
        stbi_image_free(pixels);
    } else if (o.scene == Scene::SPRITES) {
        for (int i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
            std::vector<uint8_t> pixels = make_sprite_texture(i);
            sprite_textures[i] = make_texture(SPRITE_TEXTURE_SIZE, SPRITE_TEXTURE_SIZE, 4, pixels.data());
        }
        sprites = make_sprites(o.count, o.width, o.height);
        lines = make_text_lines();
    } else {
        rects = make_ui_rects(o.count, o.width, o.height);
        panel = make_ui_panel(o.width, o.height);
    }

    Frame_Timer timer;
    frame_timer_init(&timer, o);
    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImDrawList *dl = ImGui::GetBackgroundDrawList();
        if (o.scene == Scene::DEMO) {
            dl->AddImage(texture_id(picture), {0, 0},
                         {static_cast<float>(o.width), static_cast<float>(o.height)});
            char text[32];
            snprintf(text, sizeof text, "%d", fps_counter_update(&fps, clock_ns(CLOCK_MONOTONIC)));
            dl->AddText(font, text_size, {FPS_TEXT_X, FPS_TEXT_BASELINE - font->Ascent}, to_imgui(TEXT_COLOR),
                        text);
        } else if (o.scene == Scene::SPRITES) {
            update_sprites(&sprites, o.width, o.height);
            for (size_t i = 0; i < sprites.size(); i++) {
                const Sprite &s = sprites[i];
                dl->AddImage(texture_id(sprite_textures[i % SPRITE_TEXTURE_COUNT]), {s.x, s.y},
                             {s.x + SPRITE_SIZE, s.y + SPRITE_SIZE}, {0, 0}, {1, 1}, to_imgui(s.tint));
            }
            for (int i = 0; i < TEXT_LINE_COUNT; i++) {
                const std::string &line = lines[i];
                dl->AddText(font, text_size, {TEXT_X, text_line_baseline(i) - font->Ascent},
                            to_imgui(TEXT_COLOR), line.data(), line.data() + line.size());
            }
        } else {
            for (const Ui_Rect &r : rects) {
                dl->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, to_imgui(average_color(r.corners)), r.radius);
                add_border(dl, r.x0, r.y0, r.x1, r.y1, to_imgui(r.border), r.radius, r.border_thickness);
            }
            add_radial_gradient(dl, {SPOTLIGHT_X, SPOTLIGHT_Y}, SPOTLIGHT_RADIUS, to_imgui(SPOTLIGHT_COLOR));
            dl->AddRectFilled({panel.x0, panel.y0}, {panel.x1, panel.y1}, to_imgui(panel.fill), panel.radius);
            add_border(dl, panel.x0, panel.y0, panel.x1, panel.y1, to_imgui(panel.border), panel.radius,
                       panel.border_thickness);
        }
        ImGui::Render();

        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(CLEAR_COLOR.r / 255.0f, CLEAR_COLOR.g / 255.0f, CLEAR_COLOR.b / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (!frame_timer_presented(&timer)) break;
        glfwPollEvents();
    }
    if (timer.measure_end_ns == 0) return fail("the window closed before the measurement ended");
    print_result("imgui", timer);
    return 0;
}
