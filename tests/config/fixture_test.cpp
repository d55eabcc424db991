// Loads the complete game.toml fixture of the ALU guest test program.
#include "config/game_config.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Returns every byte of the file, or an empty vector when it cannot be opened, so callers that
// need content must check the size themselves.
std::vector<std::uint8_t> read_file(const fs::path& p)
{
    // Binary mode keeps the bytes as stored; newline translation on Windows would shift the header
    // offsets read later.
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Combines four bytes, lowest first: 00 00 01 80 gives 0x80010000. There is no bounds check, so
// off + 3 must lie inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t off)
{
    // Each byte is widened to unsigned before the shift; left as a promoted int, a top byte of
    // 0x80 shifted by 24 would not fit the signed range.
    return std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 | std::uint32_t(b[off + 2]) << 16 |
           std::uint32_t(b[off + 3]) << 24;
}

}  // namespace

TEST(GameConfigFixture, LoadsCompleteGameTomlOfTheAluProgram)
{
    const fs::path fixture = fs::path(KORV_SOURCE_DIR) / "tests/config/fixtures/game.toml";
    const fs::path alu = fs::path(KORV_TEST_BINARY_DIR) / "guest/alu.exe";
    ASSERT_TRUE(fs::exists(alu)) << "build the guest programs first: " << alu;
    const std::vector<std::uint8_t> exe = read_file(alu);
    // 2048 is the header size subtracted in the text_size check below. The assertion also keeps
    // the le32 reads, the highest at 0x38, inside the buffer.
    ASSERT_GT(exe.size(), 2048u);

    TempProject p;
    p.write("CMakeLists.txt", "");
    // Must be in place before the load, because the expected code image values come from this
    // copy's header.
    p.write_bytes("build/alu.exe", exe);
    const std::vector<std::uint8_t> text = read_file(fixture);
    // The fixture is copied into the temporary project so that its relative paths resolve against
    // that root and not the source tree.
    const fs::path config = p.write_bytes("config/game.toml", text);
    const fs::path root = p.root();

    const GameConfig cfg = cfg_load_game_config(config);
    // Every key of the complete file is one the loader reads: none is reported as unused.
    EXPECT_EQ(cfg.unused_keys, std::vector<std::string>{});

    EXPECT_EQ(cfg.config_path, config);
    EXPECT_EQ(cfg.project_root, root);
    EXPECT_EQ(cfg.name, "Korvinale ALU test");
    EXPECT_EQ(cfg.id, "KORV-00001");
    EXPECT_EQ(cfg.region, "NTSC-U");
    EXPECT_EQ(cfg.players, 2);
    EXPECT_EQ(cfg.exe, root / "build/alu.exe");
    // Code image from the program's own header.
    EXPECT_EQ(cfg.load_address, le32(exe, 0x18));
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, le32(exe, 0x10));
    // Rounds the payload up to whole 4096-byte pages: 0x1801 bytes become 0x2000, while 0x2000
    // stays 0x2000.
    EXPECT_EQ(cfg.text_size, (std::uint32_t(exe.size() - 2048) + 4095u) & ~4095u);
    // A zero word at 0x38 means the header names no stack, and the default 0x801FFFF0 applies.
    EXPECT_EQ(cfg.stack_base, le32(exe, 0x38) ? le32(exe, 0x38) : 0x801FFFF0u);
    EXPECT_EQ(cfg.discs, (PathList{root / "discs/alu (disc 1).cue", root / "discs/alu (disc 2).cue"}));
    EXPECT_EQ(cfg.disc_serials, (std::vector<std::string>{"KORV-00001", "KORV-00002"}));
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0x1CEB00DAu);
    EXPECT_EQ(cfg.disc_sha1, "3ca34a9e5d8a7a0c1f7b6e1d2c3b4a5968778695");

    // The values must stand in the order in which netplay_keys builds its tuple; the same holds
    // for the other *_keys helpers.
    EXPECT_EQ(netplay_keys(cfg), std::make_tuple(true, true, 2, true, 215000, "a1b2c3d4", Strings{"a1b2c3d4", "e5f6a7b8"},
                                                 "vertical_split", "adaptive", "projection",
                                                 U32List{0x80011234, 0x80011240}, 0x800F0010u, U32List{1, 2, 0x10}));

    // Relative paths are joined to the project root, not to config/ where the file lies.
    EXPECT_EQ(recompiler_keys(cfg), std::make_tuple(root / "tools/seeds/alu.txt", root / "tools/bios_thunks.toml",
                                                    root / "tools/bios.toml", root / "generated/alu", true,
                                                    "reachable", "alu"));
    ASSERT_EQ(cfg.patch.size(), 2u);
    EXPECT_EQ(patch_keys(cfg.patch[0]),
              std::make_tuple("skip-wait", 0x80010100u, 0x14400003u, 0u, "drop the spin on the timer"));
    EXPECT_EQ(cfg.patch[1].id, "fix-sign");
    // This address has no 0x80000000 bit, unlike the first patch's 0x80010100: the loader does not
    // force addresses into one segment.
    EXPECT_EQ(cfg.patch[1].address, 0x00010104u);

    EXPECT_TRUE(cfg.offer_vulkan);
    EXPECT_EQ(cfg.funcs, (U32List{0x80010200, 0x80010300}));
    EXPECT_EQ(cfg.mod_instruction_sites, (U32List{0x80010010, 0xA0010020}));
    EXPECT_EQ(cfg.mod_function_entry_funcs, (U32List{0x80010000}));
    EXPECT_EQ(cfg.hot_funcs, (U32List{0x80010040, 0x80010080}));
    EXPECT_TRUE(cfg.load_charge_batch);
    EXPECT_EQ(cfg.load_charge_batch_funcs, cfg.hot_funcs);

    EXPECT_EQ(vsync_query_keys(cfg), std::make_tuple(0x80010400u, 0x800F1000u, 0x800F1004u, 0x800F1008u, 0x800F100Cu,
                                                     U32List{0x80010410}, U32List{0x80010420, 0x80010430}, true));

    EXPECT_EQ(cfg.sprite_tag_funcs, (U32List{0x80010600}));
    EXPECT_EQ(std::make_tuple(cfg.sprite_anchor_addr, cfg.auto_ui_anchor, cfg.gameplay_state_addr,
                              cfg.nw_textured_edges, cfg.nw_textured_edge_scale),
              std::make_tuple(0x800F2000u, std::uint8_t(1), 0x800F2004u, std::uint8_t(1), 200u));
    ASSERT_EQ(cfg.signed_x_bound.size(), 1u);
    EXPECT_EQ(cfg.signed_x_bound[0].expected, 0x2401FEC0u);
    EXPECT_EQ(cfg.bias_sites, (U32List{0x80010620, 0x80010624}));
    // A written list replaces the default instead of adding to it: screen_w_imms holds 0x140
    // alone, where a file without the key gets 0x140 and 0x141.
    EXPECT_EQ(std::make_tuple(cfg.clip_edge_width, cfg.screen_w_imms, cfg.screen_h_imms),
              std::make_tuple(352u, U32List{0x140}, U32List{0xE0, 0xF1}));
    ASSERT_EQ(cfg.keep.size(), 1u);
    EXPECT_EQ(cfg.keep[0].result, 1u);
    ASSERT_EQ(cfg.aspect_cone.sites.size(), 1u);
    EXPECT_EQ(cfg.aspect_cone.sites[0].cosine_threshold, 512u);
    EXPECT_EQ(cfg.aspect_cone.queue_type_masks[1], 6u);
    EXPECT_EQ(std::make_tuple(cfg.bg2d.ring_cols, cfg.bg2d.layer_count), std::make_tuple(32u, 3u));
    EXPECT_EQ(cfg.call_sites, (U32List{0x80010650}));

    // ASSERT rather than EXPECT, since indexing a shorter vector below would be undefined
    // behaviour.
    ASSERT_EQ(cfg.clamp.size(), 2u);
    EXPECT_EQ(clamp_keys(cfg.clamp[0]), std::make_tuple(0x80010500u, 0x24420010u, 2, 4096));
    EXPECT_EQ(clamp_keys(cfg.clamp[1]), std::make_tuple(0x80010504u, 0x00621821u, 3, -1));
}
