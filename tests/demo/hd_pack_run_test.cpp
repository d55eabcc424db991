// The demo with an HD texture pack, run as a user runs it: a first run with dumping on writes
// the textures it draws into the pack's "dumps" folder (PS1_LUMIVAR_HD_TEXTURE_ROOT and
// PS1_LUMIVAR_HD_DUMP); the cube's dump, recoloured and four times larger, becomes a
// replacement; the OpenGL renderer then draws the cube with it (PS1_LUMIVAR_HD_REPLACEMENTS),
// while the software renderer keeps drawing the original texels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/texture_image.h"
#include "child_process.h"
#include "picture.h"
#include "present/png_writer.h"

namespace fs = std::filesystem;

#ifndef KORV_DEMO_PROGRAM
TEST(HdPackRun, ReplacementDrawnByOpenGlOnly) { GTEST_SKIP() << "this build has no demo"; }
#else
namespace {

const char* const k_script = "60:pad+start;62:pad-start";
constexpr int k_frames = 140;

ChildRun run(const ScratchDir& dir, const std::string& pack, bool opengl, bool replacements, bool dump)
{
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {opengl ? "--headless-opengl" : "--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(k_frames), "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + k_script, "SDL_AUDIODRIVER=dummy",
             "PS1_LUMIVAR_HD_TEXTURE_ROOT=" + pack, std::string("PS1_LUMIVAR_HD_REPLACEMENTS=") + (replacements ? "1" : "0"),
             std::string("PS1_LUMIVAR_HD_DUMP=") + (dump ? "1" : "0")};
    if (opengl)
        c.env.insert(c.env.end(), {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330"});
    return run_child(c);
}

// Pixels of the picture that are strongly red (the replacement's colour; the demo's cube texture
// has none).
int red_pixels(const Picture& p)
{
    int n = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* c = p.at(x, y);
            if (c[0] > 60 && c[1] < c[0] / 4 && c[2] < c[0] / 4) ++n;
        }
    return n;
}

TEST(HdPackRun, ReplacementDrawnByOpenGlOnly)
{
    ScratchDir dir;
    const std::string pack = dir.file("pack");
    fs::create_directories(pack);
    ASSERT_TRUE(write_text(pack + "/config.yaml", "DumpC16Textures: 1\n"));

    // 1. Dumping: the cube's 64 x 64 texture is among the dumps.
    ScratchDir dump_dir;
    const ChildRun d = run(dump_dir, pack, false, false, true);
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_NE(d.out.find("korvinale: texture pack '" + pack + "': 0 replacements"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("hd_active=1 replacements=0 dump=1"), std::string::npos) << d.out;
    std::string cube;
    for (const auto& e : fs::directory_iterator(pack + "/dumps")) {
        const std::string name = e.path().filename().string();
        if (name.find("-64x64-0-0-64x64") != std::string::npos) cube = name;
    }
    ASSERT_FALSE(cube.empty()) << "the cube's texture was not dumped";

    // 2. The replacement: the dump recoloured red, 256 x 256.
    TextureImage img;
    std::string error;
    const std::string bytes = read_text(pack + "/dumps/" + cube);
    ASSERT_TRUE(hd_decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 64ull << 20, &img, &error))
        << error;
    ASSERT_EQ(img.width, 64u);
    std::vector<uint8_t> big(256 * 256 * 4);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const uint8_t* s = &img.rgba[(size_t(y / 4) * 64 + x / 4) * 4];
            uint8_t* o = &big[(size_t(y) * 256 + x) * 4];
            o[0] = uint8_t(128 + (s[0] + s[1] + s[2]) / 6), o[1] = 0, o[2] = 0, o[3] = 255;
        }
    std::vector<uint8_t> png;
    ASSERT_TRUE(host_png_encode_rgba(&png, big.data(), 256, 256));
    ASSERT_TRUE(write_text(pack + "/replacements/" + cube, std::string(png.begin(), png.end())));

    // 3. OpenGL draws it; software does not.
    ScratchDir gl_dir, sw_dir;
    const ChildRun g = run(gl_dir, pack, true, true, false);
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    EXPECT_NE(g.out.find("korvinale: texture pack '" + pack + "': 1 replacements, 0 ambiguous"), std::string::npos)
        << g.out;
    EXPECT_NE(g.out.find("hd_active=1 replacements=1 dump=0 replacement_count=1"), std::string::npos) << g.out;
    Picture gl_shot, sw_shot;
    ASSERT_TRUE(load_png(gl_dir.file("out/demo_screenshot.png"), &gl_shot));
    const ChildRun s = run(sw_dir, pack, false, true, false);
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    ASSERT_TRUE(load_png(sw_dir.file("out/demo_screenshot.png"), &sw_shot));
    // The software run says in one line why the replacement does not show; OpenGL says nothing.
    const std::string why = "korvinale: texture pack '" + pack + "': replacements are drawn only by the OpenGL renderer";
    EXPECT_NE(s.out.find(why), std::string::npos) << s.out;
    EXPECT_EQ(g.out.find(why), std::string::npos) << g.out;
    EXPECT_GT(red_pixels(gl_shot), 2000) << "the OpenGL picture does not show the red replacement";
    EXPECT_LT(red_pixels(sw_shot), 50) << "the software picture shows a replacement";
    // Textures without a replacement are still drawn from VRAM: the HUD's white text.
    int white = 0;
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 106; ++x) {
            const uint8_t* c = gl_shot.at(x, y);
            white += c[0] > 200 && c[1] > 200 && c[2] > 200;
        }
    EXPECT_GT(white, 40) << "the OpenGL picture lost the HUD text";
}

}  // namespace
#endif
