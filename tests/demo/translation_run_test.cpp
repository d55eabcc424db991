// The demo with a translation table, run as a user runs it: the demo's folder copied with a
// "translations" folder beside game.toml, whose [[entry]] turns the heading "KORVINALE DEMO"
// into "LIVE RADIO DEMO". The hook hands the demo's text routine the translation in full-width
// Shift-JIS, as a Japanese game's text is held, and the demo draws it in its own font: every
// letter of the translated heading looks exactly like the same letter of the stock heading.
// Both as the game's code runs translated and interpreted (where a call the interpreter follows
// itself reaches the hook).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_release.h"
#include "picture.h"

#ifndef KORV_DEMO_PROGRAM
TEST(TranslationRun, TranslatedHeadingInTheDemoFont) { GTEST_SKIP() << "this build has no demo"; }
#else
namespace {

namespace fs = std::filesystem;

const char* const k_script = "60:pad+start;62:pad-start";
constexpr int k_frames = 110;
const std::string k_stock = "KORVINALE DEMO";
const std::string k_translated = "LIVE RADIO DEMO";  // letters the stock heading has

std::string release(const ScratchDir& dir)
{
    const std::string to = dir.file("release");
    EXPECT_TRUE(copy_demo_release(KORV_DEMO_PROGRAM, to));
    return to;
}

ChildRun run(const ScratchDir& dir, const std::string& folder, const std::string& language, bool interpreted)
{
    ChildCommand c;
    c.program = folder + "/korvinale";
    c.args = {"--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(k_frames), "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + k_script, "SDL_AUDIODRIVER=dummy", "PSX_LANG=" + language,
             std::string("PSX_FORCE_INTERP=") + (interpreted ? "1" : ""),
             std::string("PSX_KERNEL_BLESS=") + (interpreted ? "0" : "")};
    return run_child(c);
}

std::string hex(const std::string& text)
{
    std::string out;
    char b[3];
    for (unsigned char ch : text) {
        std::snprintf(b, sizeof b, "%02x", ch);
        out += b;
    }
    return out;
}

// The 7 x 8 cell of character i of the heading (drawn at x 8, y 8, 7 pixels apart).
std::vector<uint8_t> cell(const Picture& p, size_t i)
{
    std::vector<uint8_t> out;
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint8_t* c = p.at(8 + int(i) * 7 + x, y);
            out.push_back(c[0] > 128 && c[1] > 128 && c[2] > 128);  // the heading's white
        }
    return out;
}

TEST(TranslationRun, TranslatedHeadingInTheDemoFont)
{
    ScratchDir stock_dir;
    const ChildRun s = run(stock_dir, release(stock_dir), "off", false);
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    Picture stock;
    ASSERT_TRUE(load_png(stock_dir.file("out/demo_screenshot.png"), &stock));

    for (const bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "translated");
        ScratchDir dir;
        const std::string folder = release(dir);
        fs::create_directories(folder + "/translations");
        ASSERT_TRUE(write_text(folder + "/translations/demo.toml",
                               "[[entry]]\nsrc_hex = \"" + hex(k_stock) + "\"\nen = \"KORVINALE DEMO\"\nfr = \"" +
                                   k_translated + "\"\n"));
        const ChildRun t = run(dir, folder, "fr", interpreted);
        ASSERT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.err.find("[xlate] loaded 1 entries"), std::string::npos) << t.err;
        EXPECT_NE(t.err.find("(lang=fr apply=on)"), std::string::npos) << t.err;
        Picture shot;
        ASSERT_TRUE(load_png(dir.file("out/demo_screenshot.png"), &shot));
        ASSERT_EQ(shot.w, stock.w);

        // Each translated letter is the stock heading's glyph of that letter; blanks stay blank.
        size_t lit = 0;
        for (size_t i = 0; i < k_translated.size(); ++i) {
            const std::vector<uint8_t> got = cell(shot, i);
            for (uint8_t v : got) lit += v;
            const char ch = k_translated[i];
            if (ch == ' ') {
                EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << "cell " << i;
                continue;
            }
            const size_t from = k_stock.find(ch);
            ASSERT_NE(from, std::string::npos);
            EXPECT_EQ(got, cell(stock, from)) << "cell " << i << " ('" << ch << "') is not the demo font's glyph";
        }
        EXPECT_GT(lit, 60u) << "no heading was drawn";
    }
}

}  // namespace
#endif
