// Text translation: the tables of the "translations" folder, the function-entry hook over guest
// RAM, in-place and VRAM patches, and the debug command's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/translation.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "pack_fixture.h"

namespace {

struct XlateGuard {
    XlateGuard() { xlate_reset_for_tests(); }
    ~XlateGuard() { xlate_reset_for_tests(); }
};

std::string hex(const std::string& bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

void poke_ram(uint32_t addr, const std::string& bytes)
{
    std::memcpy(bus_ram_base() + (addr & 0x1FFFFF), bytes.data(), bytes.size());
}
std::string peek_ram(uint32_t addr, size_t n) { return std::string(reinterpret_cast<char*>(bus_ram_base() + (addr & 0x1FFFFF)), n); }

// Runs the hook with a0 pointing at `addr` and the stack pointer at sp; the new a0.
uint32_t hook_a0(uint32_t addr, uint32_t sp = 0x801FFF00)
{
    CpuContext ctx{};
    ctx.gpr[4] = addr;
    ctx.gpr[29] = sp;
    ctx.gpr[31] = 0x80012345;
    xlate_hook(&ctx, 0x80010000);
    return ctx.gpr[4];
}

TEST(Translation, TablesInNameOrderWithLanguageFallback)
{
    XlateGuard guard;
    TempFolder t("korv_xlate_");
    const std::string src = hex("HELLO");
    t.write("game/translations/a.toml", "[[entry]]\nsrc_hex = \"" + src + "\"\nen = \"first\"\nfr = \"premier\"\n"
                                        "[[entry]]\nsrc_hex = \"8a4\"\nen = \"odd digit\"\n"
                                        "[[entry]]\nsrc_hex = \"8a 4b\"\nen = \"blank\"\n"
                                        "[[vram_patch]]\nx = 1000\ny = 0\nw = 32\nh = 1\nsrc_hex = \"00\"\nen_hex = \"00\"\n"
                                        "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"4142\"\nen = \"AB\"\n");
    t.write("game/translations/b.toml", "[[entry]]\nsrc_hex = \"" + src + "\"\nen = \"second\"\n");
    t.write("game/translations/c.toml", "[[entry]\nsrc_hex = ");
    t.write("game/translations/sub/d.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n");
    testing::internal::CaptureStderr();
    xlate_init((t / "game").c_str(), "fr");
    const std::string log = testing::internal::GetCapturedStderr();
    XlateState& s = xlate_state();
    EXPECT_EQ(s.language, "fr");
    EXPECT_TRUE(s.apply);
    // The later file wins, in its language's fallback ("en": b.toml has no fr text).
    const std::vector<uint8_t> b = xlate_hex_bytes(src);
    ASSERT_EQ(s.entries.count(xlate_hash(b.data(), b.size())), 1u);
    EXPECT_EQ(s.entries[xlate_hash(b.data(), b.size())].text, "second");
    const uint8_t odd[1] = {0x8A};
    EXPECT_EQ(s.entries.count(xlate_hash(odd, 1)), 1u);
    EXPECT_EQ(s.entries.size(), 2u);  // the blank-separated digits gave nothing
    EXPECT_EQ(s.vram_patches.size(), 0u);  // 1000 + 32 > 1024
    ASSERT_EQ(s.glyph_labels.size(), 1u);
    EXPECT_EQ(s.glyph_labels[0].width, 2u);  // the source's length
    EXPECT_NE(log.find("[xlate] skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("c.toml: not valid TOML"), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] loaded 3 entries + 1 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
    // Pass-through languages load entries but apply nothing.
    testing::internal::CaptureStderr();
    xlate_reload("jp");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("apply=off"), std::string::npos);
    EXPECT_FALSE(s.apply);
    EXPECT_TRUE(s.glyph_labels.empty());
    // The same language again does not reload.
    testing::internal::CaptureStderr();
    xlate_reload("jp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Fields whose sums would wrap in 32 bits are refused at load, before anything is allocated: a
// label too wide for its limit or reaching past the RAM window, a patch whose corner passes the
// 1024 x 512 VRAM only once its sum overflows.
TEST(Translation, OutOfRangeLabelsAndPatchesAreRefusedAtLoad)
{
    struct Case {
        const char* table;
        size_t labels, patches;
    };
    const Case cases[] = {
        {"[[glyph_label]]\naddr = 0x00000010\nsrc_hex = \"4142\"\nwidth = 2147483647\nen = \"AB\"\n", 0, 0},
        {"[[glyph_label]]\naddr = 0x807FFFF0\nsrc_hex = \"4142\"\nwidth = 32\nen = \"AB\"\n", 0, 0},
        {"[[glyph_label]]\naddr = 0x1F800000\nsrc_hex = \"4142\"\nen = \"AB\"\n", 0, 0},
        {"[[glyph_label]]\naddr = 0x807FFFF0\nsrc_hex = \"4142\"\nwidth = 16\nen = \"AB\"\n", 1, 0},
        {"[[vram_patch]]\nx = 2147483647\ny = 0\nw = 2\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n", 0, 0},
        {"[[vram_patch]]\nx = 8\ny = 0\nw = 2147483647\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n", 0, 0},
        {"[[vram_patch]]\nx = 0\ny = 511\nw = 1\nh = 2147483647\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n", 0, 0},
        {"[[vram_patch]]\nx = 1023\ny = 511\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0100\"\n", 0, 1},
    };
    for (const Case& c : cases) {
        XlateGuard guard;
        TempFolder t("korv_xlate_");
        t.write("game/translations/t.toml", c.table);
        testing::internal::CaptureStderr();
        xlate_init((t / "game").c_str(), "en");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(xlate_state().glyph_labels.size(), c.labels) << c.table;
        EXPECT_EQ(xlate_state().vram_patches.size(), c.patches) << c.table;
    }
}

TEST(Translation, HookWritesTheTranslationBelowTheStack)
{
    XlateGuard guard;
    TempFolder t("korv_xlate_hook_");
    t.write("translations/t.toml", "[[entry]]\nsrc_hex = \"" + hex("PRESS START") + "\"\nen = \"Go now!\"\n"
                                   "[[entry]]\nsrc_hex = \"" + hex("BEL\x07X") + "\"\nen = \"no\"\n"
                                   "[[entry]]\nsrc_hex = \"" + hex("LINE") + "\"\nen = \"A\\nB\"\nterm = \"FFFF\"\n");
    testing::internal::CaptureStderr();
    xlate_init(t.path.c_str(), "en");
    testing::internal::GetCapturedStderr();
    poke_ram(0x80040000, std::string("PRESS START") + '\0');
    const uint32_t sp = 0x801FFF04;
    const uint32_t scratch = (sp & ~7u) - 0x900;
    EXPECT_EQ(hook_a0(0x80040000, sp), scratch);
    EXPECT_EQ(peek_ram(scratch, 15), std::string("\x82\x66\x82\x8F\x81\x40\x82\x8E\x82\x8F\x82\x97\x81\x49\x00", 15));
    EXPECT_EQ(peek_ram(0x80040000, 5), "PRESS");  // the original stays
    // A pointer into a recent scratch copy is left alone.
    EXPECT_EQ(hook_a0(scratch + 2, sp), scratch + 2);
    // A control byte refuses a NUL-terminated string; a low stack pointer writes nothing.
    poke_ram(0x80041000, std::string("BEL\x07X") + '\0');
    EXPECT_EQ(hook_a0(0x80041000, sp - 0x2000), 0x80041000u);
    EXPECT_EQ(hook_a0(0x80040000, 0x80000F00), 0x80040000u);
    // Line feeds become FE FF under an ffff terminator.
    poke_ram(0x80042000, std::string("LINE") + '\0');
    const uint32_t s2 = ((sp - 0x4000) & ~7u) - 0x900;
    EXPECT_EQ(hook_a0(0x80042000, sp - 0x4000), s2);
    EXPECT_EQ(peek_ram(s2, 8), std::string("\x82\x60\xFE\xFF\x82\x61\xFF\xFF", 8));
    // A scratch area that would run past the end of RAM is never written (no mirror folds it back
    // to the start of RAM).
    const std::string low = peek_ram(0x80000000, 8);
    EXPECT_EQ(hook_a0(0x80040000, 0x801FFFF8 + 0x900), 0x80040000u);
    EXPECT_EQ(peek_ram(0x80000000, 8), low);
    char out[4096];
    ASSERT_GT(xlate_command("stats", out, sizeof out), 0);
    EXPECT_NE(std::string(out).find("\"hits\":2"), std::string::npos) << out;
}

TEST(Translation, InPlaceMessagesGlyphLabelsAndEscapedCommandText)
{
    XlateGuard guard;
    TempFolder t("korv_xlate_inplace_");
    poke_ram(0x80050000, "\x82\xa0\x82\xa2\x82\xa4\x82\xa6");
    poke_ram(0x80051000, "\x82\xa0\x82\xa2\x82\xa4\x82\xa6");
    t.write("translations/t.toml",
            "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nen = \"HELLO\"\nram_addr = 0x80050000\n"
            "[[glyph_label]]\naddr = 0x80051000\nsrc_hex = \"82a082a282a482\"\nwidth = 7\n"
            "en = \"Q\\\"\\\\\"\n");
    testing::internal::CaptureStderr();
    xlate_init(t.path.c_str(), "en");
    testing::internal::GetCapturedStderr();
    hook_a0(0);  // the first call runs the passes
    // Cut to the source's 8 bytes by whole codes, then the NUL.
    EXPECT_EQ(peek_ram(0x80050000, 9), std::string("\x67\x82\x64\x82\x6B\x82\x6B\x82\x00", 9));
    // Width 7 fills 6 bytes: "Q", the quotation mark, the backslash (a full-width space).
    EXPECT_EQ(peek_ram(0x80051000, 7), std::string("\x70\x82\x68\x81\x40\x81\x82", 7));
    char out[4096];
    xlate_command("glyph", out, sizeof out);
    EXPECT_EQ(std::string(out), "[{\"addr\":\"80051000\",\"width\":7,\"patched\":true,\"en\":\"Q\\\"\\\\\"}]");
    EXPECT_EQ(xlate_command("stats", nullptr, 10), 0);
}

}  // namespace

namespace {
// VRAM patches: applied after an upload that covers them and still shows the source pixels;
// "vpatch" applies them whatever the uploads.
TEST(Translation, VramPatchesFollowCoveringUploads)
{
    XlateGuard guard;
    TempFolder t("korv_xlate_vram_");
    t.write("translations/t.toml", "[[vram_patch]]\nx = 8\ny = 4\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n"
                                   "en_hex = \"3412cdab\"\nfr_hex = \"11112222\"\n");
    testing::internal::CaptureStderr();
    xlate_init(t.path.c_str(), "en");
    testing::internal::GetCapturedStderr();
    renderer_use_table(nullptr, k_renderer_software);
    gpu_reset(1);
    renderer_poke(8, 4, 1);
    renderer_poke(9, 4, 2);
    xlate_patch_vram(8, 4, 1, 1);  // covers half of it: nothing
    EXPECT_EQ(renderer_vram_read(8, 4), 1);
    xlate_patch_vram(0, 0, 16, 16);
    EXPECT_EQ(renderer_vram_read(8, 4), 0x1234);
    EXPECT_EQ(renderer_vram_read(9, 4), 0xABCD);
    xlate_patch_vram(0, 0, 16, 16);  // the source pixels are gone: not again
    renderer_poke(8, 4, 1);
    renderer_poke(9, 4, 2);
    char out[4096];
    xlate_command("vpatch", out, sizeof out);
    EXPECT_EQ(std::string(out), "{\"applied_now\":1,\"patches\":[{\"x\":8,\"y\":4,\"w\":2,\"h\":1,\"applied\":2}]}");
    renderer_poke(8, 4, 0);
    renderer_poke(9, 4, 0);
}
}  // namespace
