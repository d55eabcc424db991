// Widescreen cull sites in translated code: listed ALU instructions hand their result to the
// runtime's site rules with the operands they read, listed branches their outcome.
#include <cstdio>

#include "tests/recompiler/rc_fixture.h"
#include "tests/recompiler/rc_in_process.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_run.h"

namespace {

// Translates a small fixture executable with seven instructions listed as widescreen sites, then
// checks the generated C++ as text; the generated code is never run here. The test finds the site
// addresses from symbols and opcode searches, writes them into a game.toml, runs the translator in
// process and joins its four output files. Each expectation then looks inside the text of one
// function, so a matching line elsewhere cannot satisfy it. Several checks compare text positions,
// because the order of the emitted statements matters too.
std::string code_of(const RcWorkDir& w)
{
    std::string all;
    for (int u = 0; u < 4; u++) all += rc_read(w.file("tree") + "/gen_code_" + std::to_string(u) + ".cpp");
    return all;
}

// Matching the signature together with its opening brace skips prototypes and calls. The body ends
// at the first closing brace in column 0, since nested braces are indented. An entry that was not
// generated gives an empty string.
std::string function_text(const std::string& code, uint32_t entry)
{
    char b[32];
    std::snprintf(b, sizeof b, "_g%08x(CpuContext* ctx)\n{", entry);
    size_t at = code.find(b);
    if (at == std::string::npos) return "";
    return code.substr(at, code.find("\n}\n", at) - at);
}

TEST(RecompilerWidescreenSites, ListedInstructionsCallTheSiteRules)
{
    RcWorkDir w;
    RcInputs in;
    rc_load_exe(RC_FIXTURE_EXE, &in);
    // Assembles the little-endian instruction word from the image; pc must lie within the loaded
    // game, as the offset is not checked.
    auto word = [&](uint32_t pc) {
        size_t o = pc - in.game_load;
        return uint32_t(in.game[o]) | uint32_t(in.game[o + 1]) << 8 | uint32_t(in.game[o + 2]) << 16 |
               uint32_t(in.game[o + 3]) << 24;
    };
    uint32_t main_fn = rc_game_sym("main_fn");
    uint32_t frame = main_fn;           // addiu sp, sp, -16
    uint32_t slot = main_fn + 16;       // li a0, 10 in the delay slot of jal sum_loop
    uint32_t sum_loop = rc_game_sym("sum_loop");
    uint32_t loop_branch = sum_loop + 12;  // bgtz a0, 1b
    uint32_t switch_fn = rc_game_sym("switch_fn");
    uint32_t bound = switch_fn;         // sltiu t0, a0, 4
    // Looks at 16 instructions from the symbol and compares the primary opcode, the top six bits.
    // It returns 0 when none matches.
    auto first_op = [&](uint32_t from, uint32_t op) {
        for (uint32_t pc = from; pc < from + 64; pc += 4)
            if (word(pc) >> 26 == op) return pc;
        return 0u;
    };
    uint32_t load_word = first_op(rc_game_sym("unaligned"), 35);  // lw $v1, 0x40($t1)
    uint32_t load_half = first_op(rc_game_sym("bytes_fn"), 33);   // lh $t3, 6($t0)
    uint32_t store_half = first_op(rc_game_sym("bytes_fn"), 41);  // sh $t3, 0x52($t5)
    // One failed search makes the product 0 and stops the test before a zero address is listed as
    // a site.
    ASSERT_NE(load_word * load_half * store_half, 0u);
    rc_write(w.file("seeds.txt"), "# none\n");
    std::string toml = "[game]\nname = \"Fixture\"\nexe = \"" + std::string(RC_FIXTURE_EXE) +
                       "\"\nload_address = \"80010000\"\ntext_size = \"800\"\n[recompiler]\nseeds = \"" +
                       w.file("seeds.txt") + "\"\nout_dir = \"" + w.file("tree") + "\"\n" +
                       "[widescreen.cull]\nbias_sites = [\"" + rc_hex8(frame) + "\", \"" + rc_hex8(slot | 0xA0000000u) +
                       "\"]\nrange_sites = [\"" + rc_hex8(bound & 0x1FFFFFFF) + "\"]\nbranch_keep_sites = [\"" +
                       rc_hex8(loop_branch) + "\"]\nplane_nx_sites = [\"" + rc_hex8(load_word) +
                       "\"]\nclip_edge_x_load_sites = [\"" + rc_hex8(load_half) + "\"]\n[widescreen.backdrop]\nx_sites = [\"" +
                       rc_hex8(store_half) + "\"]\n";
    rc_write(w.file("game.toml"), toml);
    ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy", "--no-shell-copy"}),
              "");
    std::string code = code_of(w);
    auto alu_call = [&](uint32_t pc, uint32_t dst) {
        char b[128];
        std::snprintf(b, sizeof b, "r[%u] = ws_gen_alu_site(ctx, 0x%08Xu, 0x%08Xu, ws_a, ws_b, r[%u]);", dst, pc,
                      word(pc), dst);
        return std::string(b);
    };
    std::string main_text = function_text(code, main_fn);
    ASSERT_FALSE(main_text.empty());
    // This addiu overwrites its own source, so the operands must be copied beforehand; otherwise
    // the rule would see sp already lowered by 16.
    EXPECT_NE(main_text.find("const uint32_t ws_a = r[29], ws_b = r[29];"), std::string::npos);
    EXPECT_NE(main_text.find(alu_call(frame, 29)), std::string::npos);
    EXPECT_NE(main_text.find(alu_call(slot, 4)), std::string::npos) << "a delay slot listed through KSEG1";
    // The rewrite comes after the instruction's own result.
    size_t own = main_text.find("r[29] = v;");
    ASSERT_NE(own, std::string::npos);
    EXPECT_LT(own, main_text.find(alu_call(frame, 29)));
    std::string switch_text = function_text(code, switch_fn);
    EXPECT_NE(switch_text.find(alu_call(bound, 8)), std::string::npos) << "a site listed by its physical address";
    std::string loop_text = function_text(code, sum_loop);
    char branch[128];
    std::snprintf(branch, sizeof branch, "taken = ws_gen_branch_site(0x%08Xu, 0x%08Xu, r[4], taken);", loop_branch,
                  word(loop_branch));
    size_t b = loop_text.find(branch);
    ASSERT_NE(b, std::string::npos);
    // The rule receives the outcome already computed and may replace it. A missing condition fails
    // here as well, because npos is not below b.
    EXPECT_LT(loop_text.find("bool taken = int32_t(r[4]) > 0;"), b);
    // Loads rewrite the loaded word; the store hands over the engine's halfword and keeps the
    // register's own value.
    char text[192];
    std::snprintf(text, sizeof text, "r[3] = ws_gen_load_site(0x%08Xu, 0x%08Xu, r[3]);", load_word, word(load_word));
    EXPECT_NE(function_text(code, rc_game_sym("unaligned")).find(text), std::string::npos);
    std::string bytes_text = function_text(code, rc_game_sym("bytes_fn"));
    std::snprintf(text, sizeof text, "r[11] = ws_gen_load_site(0x%08Xu, 0x%08Xu, r[11]);", load_half, word(load_half));
    EXPECT_NE(bytes_text.find(text), std::string::npos);
    // The rule is skipped for an odd address: with r[13] = 0x1001 the sum is 0x1053 and r[11]
    // stays as it was.
    std::snprintf(text, sizeof text,
                  "{ const uint32_t ws_keep = r[11]; if (!((r[13] + 0x00000052u) & 1u)) r[11] = "
                  "ws_gen_store_site(0x%08Xu, ws_keep);",
                  store_half);
    size_t swap = bytes_text.find(text);
    ASSERT_NE(swap, std::string::npos);
    size_t store = bytes_text.find("ctx->write16", swap);
    ASSERT_NE(store, std::string::npos);
    // The register is restored only after the write, so later instructions read the value the game
    // loaded.
    EXPECT_LT(store, bytes_text.find("r[11] = ws_keep; }", swap));
    // Only listed instructions call the rules.
    size_t calls = 0;
    for (size_t at = code.find("ws_gen_"); at != std::string::npos; at = code.find("ws_gen_", at + 1)) calls++;
    // One call for each listed site: two bias, one range, one branch, two loads and one store.
    EXPECT_EQ(calls, 7u);
}

}  // namespace
