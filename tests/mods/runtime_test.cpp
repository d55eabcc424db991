// The mod runtime: start-up (catalog, selections, the executable's fingerprint, texture-pack
// folders), media preparation (stock overlay ranges, sector indexes, the installed plan), plan
// application at the entry point and after a state load, and the disc layer's patch passes.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "mods/mod_checks.h"
#include "mods/mod_extensions.h"
#include "mods/mod_registries.h"
#include "mods/mods.h"
#include "mods/mod_services.h"
#include "mods/mods_state.h"
#include "platform/checksum.h"
#include "tests/support/test_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace KorvinaleV4;

namespace {

// The name joins the process id and the running test's name, so parallel test processes and
// different tests get different folders. current_test_info() is null outside a running test, so
// create this only inside a test body or a fixture's SetUp.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        path = fs::temp_directory_path() /
               ("korv_modrt_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, so every test begins with
        // an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and the code under test can read it at once.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The runtime loaded from an empty mods folder: no plan, the disc layer off.
void load_empty(const TempFolder& t)
{
    std::string error;
    // The mods folder is only named here, not created. A failed ASSERT in a helper leaves the
    // helper, not the calling test, so the test would run on. The load also stores the entry
    // address that the boot tests compare against.
    ASSERT_TRUE(mods_load_at_startup((t.path / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
}

// Package, feature and the sparse fields keep their defaults; tests that need them set them on the
// returned patch.
ModPlanPatch patch(ModPatchTarget target, uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace)
{
    ModPlanPatch p;
    p.target = target;
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

// Installs a valid plan with these patches and overlays and indexes it for the disc layer.
void install(std::vector<ModPlanPatch> patches, std::vector<ModPlanOverlay> overlays = {})
{
    // Writes the shared state directly, bypassing the resolver, so a test can install a plan that
    // no package on disk describes. Whatever plan was active is replaced as a whole, plugins
    // included.
    ModsState& s = mods_state();
    s.active_plan = ModPlan{};
    s.active_plan.valid = true;
    // The messages print this fingerprint, which is why the expected texts below contain 64
    // letters f.
    s.active_plan.fingerprint = std::string(64, 'f');
    s.active_plan.patches = std::move(patches);
    s.active_plan.overlays = std::move(overlays);
    // The state outlives a single test, so these three flags are cleared by hand; a leftover
    // refusal or disabled disc layer would block the new plan.
    s.plan_applied = false;
    s.plan_refused = false;
    s.disc_patches_disabled = false;
    // Has to come last: the index stores positions in the patch and overlay vectors just moved
    // into the plan.
    mod_disc_build_index();
}

std::string sha_hex(const void* data, size_t n) { return mod_sha256_hex(data, n); }

// Its game_id equals the id the tests pass at load, which lets the resolver turn this package into
// one patch. The raw string keeps the TOML quotes unescaped.
const char* const k_manifest = R"(format_version = 2
id = "retitle"
version = "1.0.0"
name = "Retitle"
author = "Tests"
description = "A test package."

[[target]]
game_id = "KORV-TEST"

[[patch]]
target = "main_exe"
address = 0x80010000
expected = "01020304"
replace = "0a0b0c0d"
)";

}  // namespace

TEST(ModsStartup, TexturePackFolderNames)
{
    const struct {
        const char* id;
        const char* folder;
    } cases[] = {{"AB:CD 01", "AB_CD_01"}, {"", "game"}, {"SLUS-00001_x", "SLUS-00001_x"}, {"a/b.c", "a_b_c"}};
    // Each character other than a letter, digit, hyphen or underscore becomes one underscore, so
    // "AB:CD 01" gives "AB_CD_01". An empty id falls back to "game", so the folder name is not
    // empty.
    for (const auto& c : cases) EXPECT_EQ(mod_texture_pack_folder_name(c.id), c.folder) << c.id;
}

TEST(ModsStartup, ImageFingerprintOfFiles)
{
    TempFolder t;
    // The digest starts non-empty to show that an empty path succeeds and still clears it.
    std::string digest = "x", error;
    EXPECT_TRUE(mod_image_fingerprint("", digest, &error));
    EXPECT_EQ(digest, "");
    write_text(t.path / "abc.bin", "abc");
    ASSERT_TRUE(mod_image_fingerprint(t.path / "abc.bin", digest, &error)) << error;
    // The published SHA-256 test value for the three bytes "abc", so the check doesn't depend on
    // the project's own hash code.
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(mod_image_fingerprint(t.path / "none.bin", digest, &error));
    // The digest of abc.bin was still in the variable; a failed call has to clear it, or a caller
    // could take the old file's digest for the new one.
    EXPECT_EQ(digest, "");
    EXPECT_EQ(error, "cannot fingerprint image: " + (t.path / "none.bin").string());
}

TEST(ModsStartup, LoadReportsProblemsAndFingerprintsTheExecutable)
{
    TempFolder t;
    const fs::path mods = t.path / "mods";
    write_text(mods / "installed/retitle/1.0.0/manifest.toml", k_manifest);
    // Only the format version is present, so this manifest can't be accepted. One bad package
    // costs a line on stderr and not the load, which still returns true.
    write_text(mods / "installed/broken/1.0.0/manifest.toml", "format_version = 2\n");
    // The selections are listed zz first, then aa; the order check further down therefore proves
    // that the messages are sorted and don't follow the file.
    write_text(mods / "state.toml",
               "format_version = 2\n\n[[package]]\nid = \"zz-gone\"\nenabled = true\n\n[[package]]\nid = "
               "\"aa-gone\"\nenabled = true\n");
    write_text(t.path / "game.exe", "abc");
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mods_load_at_startup(mods.c_str(), "KORV-TEST", 0x80010000, (t.path / "game.exe").c_str(), &error);
    // Both captures end before the first ASSERT. A failed ASSERT returns from the test, and a
    // capture left open would break the next test that starts one.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(err.find("korvinale: mod manifest ignored: " + (mods / "installed/broken/1.0.0/manifest.toml").string()),
              std::string::npos)
        << err;
    const size_t aa = out.find("inactive: aa-gone is not in this build's mod catalog\n");
    const size_t zz = out.find("inactive: zz-gone is not in this build's mod catalog\n");
    ASSERT_NE(aa, std::string::npos) << out;
    ASSERT_NE(zz, std::string::npos) << out;
    EXPECT_LT(aa, zz);
    const ModsState& s = mods_state();
    EXPECT_TRUE(s.mods_loaded);
    // The entry is kept as a physical address: 0x80010000 without its segment bits is 0x00010000.
    // Cached, uncached and physical forms of the entry can then all match.
    EXPECT_EQ(s.game_entry, 0x00010000u);
    EXPECT_EQ(s.exe_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Selections of packages missing from the catalog are reported as inactive but kept.
    EXPECT_EQ(s.manager.selections.size(), 2u);

    // A missing executable leaves the digest empty and says nothing.
    testing::internal::CaptureStderr();
    // The second load runs over the state of the first, so the empty digest below also shows that
    // the old one was dropped.
    ASSERT_TRUE(mods_load_at_startup(mods.c_str(), "KORV-TEST", 0x80010000, (t.path / "none.exe").c_str(), &error));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mods_state().exe_sha256, "");
    EXPECT_EQ(mods_state().last_error, "");

    // An unreadable state.toml makes the mods unavailable.
    write_text(mods / "state.toml", "format_version = 99\n");
    testing::internal::CaptureStderr();
    // Two loads have succeeded by now; the failure has to take mods_loaded back to false and not
    // leave the earlier success standing.
    EXPECT_FALSE(mods_load_at_startup(mods.c_str(), "KORV-TEST", 0x80010000, "", &error));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("unsupported state format_version"), std::string::npos) << error;
    EXPECT_FALSE(mods_state().mods_loaded);
}

namespace {
// The mod counter that counts disc fingerprints at start-up.
uint64_t disc_hash_count()
{
    const char* names[128];
    uint64_t totals[128];
    // The call may report more counters than fit, so the loop is bounded by both n and the array
    // size. A counter that isn't found reads as 0, which lets callers compare before and after the
    // first hash.
    const uint32_t n = mod_counters_read(names, totals, nullptr, 128, nullptr);
    for (uint32_t i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == "startup.disc_hash") return totals[i];
    return 0;
}
}  // namespace

TEST(ModsPrepare, ResolvesInstallsAndSavesTheSelection)
{
    TempFolder t;
    const fs::path mods = t.path / "mods";
    write_text(mods / "installed/retitle/1.0.0/manifest.toml", k_manifest);
    write_text(mods / "state.toml", "format_version = 2\n\n[[package]]\nid = \"retitle\"\nenabled = true\n");
    write_text(t.path / "disc.bin", std::string(2352 * 2, '\x11'));
    std::string error;
    ASSERT_TRUE(mods_load_at_startup(mods.c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
    // The load has already read the selections. With the file gone, a state.toml found after
    // resolving can only have been written by the resolve.
    fs::remove(mods / "state.toml");
    // Counters run for the whole process, so the test compares against a starting value and not
    // against 1.
    const uint64_t hashed_before = disc_hash_count();
    // The last argument asks for the selections to be saved; the call further down passes 0 and
    // must leave the folder without a state.toml.
    ASSERT_TRUE(mods_resolve_startup_plan((t.path / "disc.bin").c_str(), &error, 1)) << error;
    EXPECT_EQ(disc_hash_count(), hashed_before + 1) << "the disc was hashed once";
    const ModsState& s = mods_state();
    ASSERT_TRUE(s.active_plan.valid);
    EXPECT_EQ(s.active_plan.patches.size(), 1u);
    // The digest covers the whole file, all 4704 bytes of the two raw sectors, and not just their
    // user data.
    EXPECT_EQ(s.disc_sha256, sha_hex(std::string(2352 * 2, '\x11').data(), 2352 * 2));
    EXPECT_EQ(mod_plan_identity(), s.active_plan.fingerprint);
    EXPECT_TRUE(fs::exists(mods / "state.toml")) << "the selections are saved when persisting";
    EXPECT_TRUE(s.derived_disc_path.empty());

    // Without persistence nothing is written; the same disc is not hashed again.
    fs::remove(mods / "state.toml");
    ASSERT_TRUE(mods_resolve_startup_plan((t.path / "disc.bin").c_str(), &error, 0)) << error;
    EXPECT_FALSE(fs::exists(mods / "state.toml"));
    EXPECT_EQ(disc_hash_count(), hashed_before + 1);
}

// A program folder without mods starts without gaining a mods folder.
TEST(ModsPrepare, NothingInstalledWritesNothing)
{
    TempFolder t;
    load_empty(t);
    write_text(t.path / "disc.bin", std::string(2352, '\x22'));
    std::string error;
    // Saving is requested here too, yet with no packages and no selections the result is a valid,
    // empty plan and no folder.
    ASSERT_TRUE(mods_resolve_startup_plan((t.path / "disc.bin").c_str(), &error, 1)) << error;
    EXPECT_TRUE(mods_state().active_plan.valid);
    EXPECT_FALSE(fs::exists(t.path / "mods"));
}

TEST(ModsPrepare, InvalidPlanJoinsItsErrorsAndKeepsThePreviousPlan)
{
    TempFolder t;
    load_empty(t);
    // Gives the state a recognisable plan with one patch, so the test can tell afterwards whether
    // the failed preparation replaced it.
    install({patch(MOD_TARGET_MAIN_EXE, 0x80010000, {1}, {2})});
    ModPlan bad;
    bad.errors = {"first problem", "second problem"};
    std::string error;
    EXPECT_FALSE(mod_plan_prepare_media(bad, false, false, &error));
    EXPECT_EQ(error, "first problem\nsecond problem");
    EXPECT_EQ(mods_state().active_plan.patches.size(), 1u);
    // The rejected plan is recorded separately from the active one, so its two errors stay
    // readable while the earlier plan remains in force.
    EXPECT_EQ(mods_state().last_resolved_plan.errors.size(), 2u);
}

TEST(ModsPrepare, StockOverlayRangeOfUserDataInARawImage)
{
    TempFolder t;
    load_empty(t);
    std::vector<uint8_t> image(2352 * 3);
    // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so a read from a
    // slightly wrong offset gives another digest.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    for (size_t sector = 0; sector < 3; ++sector) {  // sync patterns: a raw image
        uint8_t* s = image.data() + sector * 2352;
        s[0] = 0;
        std::memset(s + 1, 0xFF, 10);
        s[11] = 0;
        // The mode byte. In a Mode 2 sector the user data begins at byte 24, after 12 bytes of
        // sync, 4 of header and 8 of subheader.
        s[15] = 2;
    }
    write_bytes(t.path / "disc.bin", image);
    ModsState& s = mods_state();
    s.disc_path = t.path / "disc.bin";
    // User bytes 2047..2049: the last of sector 0 (file 2071) and the first two of sector 1
    // (file 2376, 2377).
    const uint8_t stock[3] = {image[2071], image[2376], image[2377]};
    ModPlanOverlay o;
    o.target = MOD_TARGET_DISC_USER;
    o.offset = 2047;
    o.payload = {9, 9, 9};
    o.package = "p";
    o.feature = "f";
    o.expected_sha256 = sha_hex(stock, 3);
    EXPECT_TRUE(mod_overlay_stock_range_ok(o)) << s.last_error;
    o.expected_sha256 = std::string(64, '0');
    EXPECT_FALSE(mod_overlay_stock_range_ok(o));
    EXPECT_EQ(s.last_error, "p/f: stock overlay range checksum failed");
    o.expected_sha256.clear();
    EXPECT_TRUE(mod_overlay_stock_range_ok(o)) << "no expected digest, no check";
    o.expected_sha256 = sha_hex(stock, 3);
    // Three sectors hold 6144 user bytes, numbered 0 to 6143, so offset 6144 is the first one past
    // the end. The correct digest is put back first, leaving the range as the only cause of
    // failure.
    o.offset = 3 * 2048;
    EXPECT_FALSE(mod_overlay_stock_range_ok(o));
    EXPECT_EQ(s.last_error, "overlay expected range exceeds stock image");
}

// A plan with raw-sector patches or overlays on an image of 2048-byte sectors is refused when it
// is resolved, saying why; the same plan on a raw image passes, and a plan of user-data patches
// runs on either.
TEST(ModsPrepare, RawSectorTargetsNeedARawImage)
{
    TempFolder t;
    load_empty(t);
    std::vector<uint8_t> iso(2048 * 4, 0x33), raw(2352 * 4, 0x33);
    for (size_t sector = 0; sector < 4; ++sector) {
        uint8_t* at = raw.data() + sector * 2352;
        at[0] = 0;
        // Only the 12-byte sync pattern is laid over the 0x33 filling, so guards and digests
        // elsewhere in either image see plain 0x33 bytes.
        std::memset(at + 1, 0xFF, 10);
        at[11] = 0;
    }
    write_bytes(t.path / "game.iso", iso);
    write_bytes(t.path / "game.bin", raw);
    // Byte 30 of sector 1, past the sync pattern, where the filling still stands. The guard would
    // hold, so a refusal can only come from the kind of image.
    ModPlanPatch raw_patch = patch(MOD_TARGET_DISC_RAW, 2352 + 30, {0x33}, {0x44});
    raw_patch.package = "fix";
    raw_patch.feature = "text";
    ModPlanOverlay raw_overlay;
    raw_overlay.target = MOD_TARGET_DISC_RAW;
    raw_overlay.offset = 2352 * 2 + 100;
    raw_overlay.payload = {1, 2};
    raw_overlay.package = "art";
    raw_overlay.feature = "logo";
    // Digest of the two stock bytes under the payload, both 0x33, so the accepted row also passes
    // the stock range check.
    raw_overlay.expected_sha256 = sha_hex("\x33\x33", 2);
    const struct {
        const char* name;
        std::vector<ModPlanPatch> patches;
        std::vector<ModPlanOverlay> overlays;
        const char* image;
        const char* error;  // null: accepted
    } rows[] = {
        {"raw patch on an ISO", {raw_patch}, {}, "game.iso",
         "fix/text: its disc_raw patches need a disc image with raw 2352-byte sectors (BIN/CUE or CHD); game.iso "
         "holds 2048-byte sectors of user data only"},
        {"raw overlay on an ISO", {}, {raw_overlay}, "game.iso",
         "art/logo: its disc_raw patches need a disc image with raw 2352-byte sectors (BIN/CUE or CHD); game.iso "
         "holds 2048-byte sectors of user data only"},
        {"raw patch and overlay on a BIN", {raw_patch}, {raw_overlay}, "game.bin", nullptr},
        {"user patch on an ISO", {patch(MOD_TARGET_DISC_USER, 2048 + 5, {0x33}, {0x44})}, {}, "game.iso", nullptr},
    };
    for (const auto& r : rows) {
        // Preparation looks at the image named in the state, so the path has to be switched before
        // each call.
        mods_state().disc_path = t.path / r.image;
        ModPlan plan;
        plan.valid = true;
        plan.fingerprint = std::string(64, 'a');
        plan.patches = r.patches;
        plan.overlays = r.overlays;
        std::string error;
        const bool ok = mod_plan_prepare_media(plan, false, false, &error);
        // A null error marks the rows that must be accepted, so a single comparison covers both
        // outcomes; the message is compared only for refused rows.
        EXPECT_EQ(ok, r.error == nullptr) << r.name << ": " << error;
        if (r.error) {
            EXPECT_EQ(error, r.error) << r.name;
        }
    }
}

TEST(ModsPrepare, SectorIndexes)
{
    TempFolder t;
    load_empty(t);
    ModPlanOverlay raw;
    raw.target = MOD_TARGET_DISC_RAW;
    raw.offset = 2352;
    // Two sectors long: bytes 2352 to 7055, which are all of raw sectors 1 and 2. The end falls
    // exactly on the start of sector 3, which must get no entry.
    raw.payload.assign(4704, 1);
    install({patch(MOD_TARGET_DISC_USER, 2048 * 5 + 10, {1}, {2}), patch(MOD_TARGET_MAIN_EXE, 0x80010000, {1}, {2}),
             patch(MOD_TARGET_DISC_RAW, 2352 * 7, {1}, {2})},
            {raw});
    const ModsState& s = mods_state();
    // The index maps a sector to positions in the plan's patch list. User offset 10250 / 2048
    // gives sector 5. The raw patch is number 2 because the executable patch between them keeps
    // position 1 but isn't indexed.
    EXPECT_EQ(s.disc_user_patch_index.at(5), std::vector<uint64_t>{0});
    EXPECT_EQ(s.disc_raw_patch_index.at(7), std::vector<uint64_t>{2});
    EXPECT_EQ(s.disc_raw_overlay_index.size(), 2u);
    EXPECT_EQ(s.disc_raw_overlay_index.at(1), std::vector<uint64_t>{0});
    EXPECT_EQ(s.disc_raw_overlay_index.at(2), std::vector<uint64_t>{0});
}

// ---- The disc layer's patch passes ----

namespace {

// A raw Mode 2 sector: form 2 when `form2`; user data starts at byte 24.
std::vector<uint8_t> mode2_sector(bool form2)
{
    std::vector<uint8_t> s(2352);
    // Each byte holds its own offset modulo 256, so a guard can be read off the address: byte 224
    // holds 224, and byte 2351 holds 47.
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i);
    s[15] = 2;
    // The submode byte of the subheader; bit 0x20 marks Form 2 and 0x08 marks data.
    s[18] = form2 ? 0x20 : 0x08;
    return s;
}

}  // namespace

TEST(ModsDiscLayer, RawAndUserPassesOfOneSector)
{
    TempFolder t;
    load_empty(t);
    const uint32_t lba = 20;
    // One sector number gives two addresses, because raw offsets count 2352 bytes a sector and
    // user offsets 2048: 47140 and 41160 here.
    const uint64_t raw_at = uint64_t(lba) * 2352 + 100, user_at = uint64_t(lba) * 2048 + 200;
    ModPlanOverlay over;
    over.target = MOD_TARGET_DISC_USER;
    over.offset = uint64_t(lba) * 2048 + 2046;  // two bytes in this sector, two in the next
    over.payload = {0xE1, 0xE2, 0xE3, 0xE4};
    install({patch(MOD_TARGET_DISC_RAW, raw_at, {100, 101}, {0xA0, 0xA1}),
             patch(MOD_TARGET_DISC_USER, user_at, {uint8_t(224), uint8_t(225)}, {0xB0, 0xB1}),
             patch(MOD_TARGET_DISC_RAW, uint64_t(lba) * 2352 + 2351, {uint8_t(2351 & 255), 0}, {0, 0})},
            {over});
    std::vector<uint8_t> form1 = mode2_sector(false);
    // The flag says that the buffer is a raw sector. User offsets then have to be shifted by 24,
    // which is why user byte 200 is checked at 224 below.
    mod_disc_apply_patches(lba, true, form1.data(), form1.size());
    EXPECT_EQ(form1[100], 0xA0);
    EXPECT_EQ(form1[101], 0xA1);
    EXPECT_EQ(form1[24 + 200], 0xB0) << "the user pass of a Form 1 sector";
    EXPECT_EQ(form1[24 + 2046], 0xE1);
    EXPECT_EQ(form1[24 + 2047], 0xE2);
    EXPECT_EQ(form1[2351], uint8_t(2351 & 255)) << "a patch straddling the sector's end is left alone";

    // A fresh sector with only the submode changed; the bytes under both guards are the same as
    // before, so the form alone decides which passes run.
    std::vector<uint8_t> form2 = mode2_sector(true);
    mod_disc_apply_patches(lba, true, form2.data(), form2.size());
    EXPECT_EQ(form2[100], 0xA0);
    EXPECT_EQ(form2[24 + 200], uint8_t(224)) << "Form 2 gets the raw pass only";

    std::vector<uint8_t> next(2048, 0);
    // The same overlay seen from the next sector, now as bare user data with no shift. Two of its
    // four bytes fell in the previous sector, so this one starts with the third, 0xE3.
    mod_disc_apply_patches(lba + 1, false, next.data(), next.size());
    EXPECT_EQ(next[0], 0xE3);
    EXPECT_EQ(next[1], 0xE4);
    // Neither the straddling patch nor the skipped user pass counts as a failed guard, so the disc
    // layer stays on.
    EXPECT_FALSE(mods_state().disc_patches_disabled);
}

TEST(ModsDiscLayer, FailedGuardDisablesDiscPatching)
{
    TempFolder t;
    load_empty(t);
    // The sector is all zeros, so the guard 0x55 fails at sector 3, while the guard 0 of the
    // second patch would hold at sector 4.
    install({patch(MOD_TARGET_DISC_USER, 2048 * 3 + 5, {0x55}, {0x66}), patch(MOD_TARGET_DISC_USER, 2048 * 4, {0}, {7})});
    std::vector<uint8_t> sector(2048, 0);
    testing::internal::CaptureStderr();
    mod_disc_apply_patches(3, false, sector.data(), sector.size());
    const std::string err = testing::internal::GetCapturedStderr();
    // The position is given as the sector, a plus sign and the byte within its user data.
    EXPECT_EQ(err, "korvinale: disc mod plan " + std::string(64, 'f') +
                       " rejected at LBA 3+5 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(sector[5], 0);
    EXPECT_TRUE(mods_state().disc_patches_disabled);
    // Later sectors come back unpatched even when their guards would hold.
    mod_disc_apply_patches(4, false, sector.data(), sector.size());
    EXPECT_EQ(sector[0], 0);
}

TEST(ModsDiscLayer, ExtentSectorsAndTrackLists)
{
    TempFolder t;
    load_empty(t);
    ModsState& s = mods_state();
    // A stored sector has 2336 bytes, which is 2352 less the 12 of sync and 4 of header. The
    // reader has to build those 16 itself, and the header is checked below.
    std::vector<uint8_t> stored(2336 * 2, 0x3C);
    // Start sector, number of sectors and a plain pointer to the data: the vector must stay alive
    // and unresized while the extent is read.
    s.disc_extents.push_back({299999, 2, stored.data()});
    s.extra_track_start = 299999;
    std::vector<uint8_t> buf(2352);
    EXPECT_EQ(mod_disc_read_extent_sector(300000, 1, buf.data(), 2352), 0) << "the layer is not enabled yet";
    mod_disc_enable();
    ASSERT_EQ(mod_disc_read_extent_sector(300000, 1, buf.data(), 2352), 1);
    // The header time is binary-coded decimal and counts the 150-sector lead: 300000 + 150 =
    // 300150, at 75 sectors a second 4002 seconds and 0 frames, so 66:42:00. Sector 299999 gives
    // 66:41:74.
    EXPECT_EQ(buf[12], 0x66);
    EXPECT_EQ(buf[13], 0x42);
    EXPECT_EQ(buf[14], 0x00);
    EXPECT_EQ(buf[15], 2);
    ASSERT_EQ(mod_disc_read_extent_sector(299999, 1, buf.data(), 2352), 1);
    EXPECT_EQ(buf[12], 0x66);
    EXPECT_EQ(buf[13], 0x41);
    EXPECT_EQ(buf[14], 0x74);
    // One byte short of a raw sector, so the read is refused and not cut off. The next call asks
    // for sector 300001, the first after the extent.
    EXPECT_EQ(mod_disc_read_extent_sector(300000, 1, buf.data(), 2351), 0);
    EXPECT_EQ(mod_disc_read_extent_sector(300001, 0, buf.data(), 2048), 0);
    // The extent ends at 299999 + 2 = 300001, beyond the disc's own 250000, and so moves the
    // lead-out.
    EXPECT_EQ(mod_disc_lead_out(250000), 300001u);
    EXPECT_EQ(mod_disc_extra_track_start(), 299999u);

    // Added tracks end at 449849 at the most.
    s.disc_layout_open = true;
    uint32_t start = 0;
    // The first added track starts at sector 150. 449700 sectors from there would end at 449850,
    // one too many. The refusal must also leave no track behind, as the next call still gets 150.
    EXPECT_EQ(mod_disc_allocate_extent(449849 - 150 + 1, 0, nullptr, &start), 0);
    ASSERT_EQ(mod_disc_allocate_extent(1000, 0, nullptr, &start), 1);
    s.disc_layout_open = false;
    EXPECT_EQ(mod_disc_track_count(), 2);
    EXPECT_EQ(mod_disc_track_start(1), 0u);
    EXPECT_EQ(mod_disc_track_start(2), 150u);
    // Track 0 stands for the end of the disc: 150 + 1000 = 1150.
    EXPECT_EQ(mod_disc_track_start(0), 1150u);
    // Ten sectors would easily fit, so the refusal comes from the closed layout alone.
    EXPECT_EQ(mod_disc_allocate_extent(10, 0, nullptr, &start), 0) << "closed layout";
}

// ---- Plan application ----

namespace {

// Gives each test a reset machine with a blank ROM and no mods. The order in SetUp matters: the
// folder has to exist before the ROM is written, and the ROM before the bus is reset with its
// path.
struct GuestRam : ::testing::Test {
    TempFolder* t = nullptr;
    std::string rom;
    void SetUp() override
    {
        t = new TempFolder();
        rom = (t->path / "rom.bin").string();
        write_bytes(rom, std::vector<uint8_t>(524288, 0));
        test_bus_reset(rom.c_str());
        load_empty(*t);
    }
    void TearDown() override { delete t; }
    static void poke(uint32_t address, std::vector<uint8_t> bytes)
    {
        // Writes through the host's byte access, so a test places the bytes the guards will meet
        // without running any guest code.
        for (size_t i = 0; i < bytes.size(); ++i) bus_host_write8(address + uint32_t(i), bytes[i]);
    }
};

}  // namespace

TEST_F(GuestRam, EntryPointAppliesTheWholePlanOrNothing)
{
    poke(0x80020000, {1, 2, 3, 4});
    poke(0x80020100, {5, 6, 7, 8});
    // The first guard holds and the second expects 0x66 where memory has 6. Nothing may be written
    // at the first address either, so every guard has to be checked before the first write.
    install({patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9}),
             patch(MOD_TARGET_MAIN_EXE, 0x80020100, {5, 0x66, 7, 8}, {1, 1, 1, 1})});
    testing::internal::CaptureStderr();
    mod_plan_apply_at_boot(0x80030000);  // not the entry: nothing
    EXPECT_FALSE(mods_state().plan_applied);
    // Both this address and the stored entry reduce to 0x00010000, so it counts as the entry
    // although the load was given 0x80010000.
    mod_plan_apply_at_boot(0xA0010000);  // the entry, uncached
    const std::string err = testing::internal::GetCapturedStderr();
    // The address is that of the first byte that differs, 0x80020100 + 1, and not the start of the
    // patch.
    EXPECT_EQ(err, "korvinale: mod plan " + std::string(64, 'f') +
                       " rejected at 0x80020101 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(bus_read8(0x80020000), 1u) << "nothing written";
    EXPECT_FALSE(mods_state().plan_applied);
    EXPECT_TRUE(mods_state().plan_refused);

    // Installing also clears the refusal left by the first half; without that the good plan would
    // not be applied.
    install({patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9})});
    testing::internal::CaptureStdout();
    mod_plan_apply_at_boot(0x00010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: applied mod plan " + std::string(64, 'f') + "\n");
    EXPECT_EQ(bus_read8(0x80020003), 9u);
}

// A plan refused at the entry point stays refused: neither a later arrival at the entry nor a
// state load (even one whose RAM holds the expected bytes) writes it.
TEST_F(GuestRam, RefusedPlanIsNeverAppliedLater)
{
    poke(0x80020000, {1, 2, 3, 5});
    install({patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9})});
    testing::internal::CaptureStderr();
    mod_plan_apply_at_boot(0x80010000);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(mods_state().plan_refused);
    poke(0x80020000, {1, 2, 3, 4});  // the state of a run whose guard held
    testing::internal::CaptureStdout();
    // The RAM now satisfies the guard, so only the remembered refusal keeps these two calls from
    // writing. They must be silent as well: no applied or reapplied line.
    mod_plan_reapply_after_restore();
    mod_plan_apply_at_boot(0x80010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bus_read8(0x80020000), 1u);
    EXPECT_FALSE(mods_state().plan_applied);
}

// An applied plan checks its guard again after a load: a state saved before the executable was
// loaded gets no patch bytes over its RAM, and the plan waits for the entry point again.
TEST_F(GuestRam, LoadOfAStateFromBeforeTheExecutableWritesNothing)
{
    poke(0x80020000, {1, 2, 3, 4});
    install({patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9})});
    testing::internal::CaptureStdout();
    mod_plan_apply_at_boot(0x80010000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mods_state().plan_applied);
    poke(0x80020000, {0, 0, 0, 0});  // BIOS-time RAM
    testing::internal::CaptureStderr();
    // Zeros match neither the expected nor the replacement bytes, so the check after the load
    // fails even though the plan had been applied.
    mod_plan_reapply_after_restore();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80020000"),
              std::string::npos);
    EXPECT_EQ(bus_read8(0x80020000), 0u) << "nothing written over the older state";
    // Unlike a refusal at the entry point, this one is not final: only the applied flag falls, and
    // the next arrival at the entry can succeed.
    EXPECT_FALSE(mods_state().plan_applied);
    poke(0x80020000, {1, 2, 3, 4});  // the executable is loaded again
    testing::internal::CaptureStdout();
    mod_plan_apply_at_boot(0x80010000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bus_read8(0x80020000), 9u);
}

// The refusal says what of the plan still runs: nothing ("booting unmodified") or its disc
// patches.
TEST_F(GuestRam, RefusalMessageSaysWhatStillRuns)
{
    const ModPlanPatch exe = patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9});
    const ModPlanPatch disc = patch(MOD_TARGET_DISC_USER, 16 * 2048 + 4, {1}, {2});
    struct Row {
        std::vector<ModPlanPatch> patches;
        bool disc_guard_failed;
        const char* tail;
    } rows[] = {
        {{exe}, false, "(expected-byte guard failed; booting unmodified)\n"},
        {{exe, disc}, false, "(expected-byte guard failed; executable patches not applied; still active: disc patches)\n"},
        {{exe, disc}, true, "(expected-byte guard failed; booting unmodified)\n"},
    };
    // Four sevens fail the executable guard in every row, so the rows differ only in what remains
    // active.
    poke(0x80020000, {7, 7, 7, 7});
    for (const Row& r : rows) {
        install(r.patches);
        // Set after install(), which clears this flag. With the disc layer already off, the plan's
        // disc patches don't run either, and the message goes back to "booting unmodified".
        mods_state().disc_patches_disabled = r.disc_guard_failed;
        testing::internal::CaptureStderr();
        mod_plan_apply_at_boot(0x80010000);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "korvinale: mod plan " + std::string(64, 'f') + " rejected at 0x80020000 " + r.tail);
    }
}

TEST_F(GuestRam, SparseFieldsLeaveTheRestOfTheGuard)
{
    poke(0x80020000, {1, 2, 3, 4});
    // An empty replacement with sparse fields: the guard still covers all four bytes, but only
    // offsets 1 and 3 are written. Bytes 0 and 2 are checked and left as they are.
    ModPlanPatch p = patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {});
    p.fields.push_back({1, {0x20}});
    p.fields.push_back({3, {0x40}});
    install({p});
    testing::internal::CaptureStdout();
    mod_plan_apply_at_boot(0x80010000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bus_read8(0x80020000), 1u);
    EXPECT_EQ(bus_read8(0x80020001), 0x20u);
    EXPECT_EQ(bus_read8(0x80020002), 3u);
    EXPECT_EQ(bus_read8(0x80020003), 0x40u);
}

TEST_F(GuestRam, RestoreReappliesThroughThePlannedBytes)
{
    // A state saved with the patch in memory, loaded before the entry point was reached.
    poke(0x80020000, {9, 9, 3, 4});
    install({patch(MOD_TARGET_MAIN_EXE, 0x80020000, {1, 2, 3, 4}, {9, 9, 9, 9})});
    testing::internal::CaptureStdout();
    mod_plan_reapply_after_restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: reapplied mod plan " + std::string(64, 'f') + " after savestate restore\n");
    EXPECT_EQ(bus_read8(0x80020003), 9u);
    EXPECT_TRUE(mods_state().plan_applied);

    // A state of another program: refused, nothing written, still waiting for the entry.
    poke(0x80020000, {7, 7, 7, 7});
    // The first half left the plan applied; it is put back to waiting so that this load is judged
    // on the RAM alone.
    mods_state().plan_applied = false;
    testing::internal::CaptureStderr();
    mod_plan_reapply_after_restore();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80020000"),
              std::string::npos);
    EXPECT_EQ(bus_read8(0x80020000), 7u);
    EXPECT_FALSE(mods_state().plan_applied);

    // In the own-view netplay sandbox nothing is rewritten.
    mods_state().plan_applied = true;
    mods_state().netplay_sandbox = true;
    mod_plan_reapply_after_restore();
    EXPECT_EQ(bus_read8(0x80020000), 7u);
    // install() doesn't reset this flag and the state is shared, so a later test could otherwise
    // find its restores ignored.
    mods_state().netplay_sandbox = false;
}

// ---- The built-in extension registry ----

namespace {

int g_restored = 0;
const ModPlanPlugin* g_restored_plugin = nullptr;
void count_restore()
{
    ++g_restored;
    // Records which plugin the runtime names as current while the callback runs; the test below
    // checks that it is null again afterwards.
    g_restored_plugin = mods_state().current_plugin;
}
void other_callback() {}
// These stubs only supply addresses to register; the registry test doesn't run them.
void hook(CpuContext*, uint32_t) {}
int replace(CpuContext*, uint32_t) { return 1; }

}  // namespace

TEST(ExtensionRegistry, IdsAndDuplicates)
{
    // The registry is shared by the whole process, so entries from other tests must go before
    // duplicates are counted.
    builtin_ext_registry_clear();
    // Lower-case ids with inner dots and hyphens pass, up to 96 characters; an empty id, a dot at
    // either end, capitals, spaces and a 97th character are refused.
    for (const std::string& id : std::vector<std::string>{"a", "psx.fast-loading", std::string(96, 'x')})
        EXPECT_TRUE(builtin_ext_valid_id(id)) << id;
    for (const std::string& id : std::vector<std::string>{"", ".a", "a.", "A", "a b", std::string(97, 'x')})
        EXPECT_FALSE(builtin_ext_valid_id(id)) << id;

    EXPECT_TRUE(builtin_ext_register_apply("test.one", count_restore));
    EXPECT_FALSE(builtin_ext_register_apply("test.one", other_callback));
    EXPECT_FALSE(builtin_ext_register_apply("test.one", nullptr));
    // 0x80012340 and 0xA0012340 are both physical 0x00012340. One id can't hold two function hooks
    // there, but a different id can, as the third call shows.
    EXPECT_TRUE(builtin_ext_add_function_before("test.one", 0x80012340, hook));
    EXPECT_FALSE(builtin_ext_add_function_replace("test.one", 0xA0012340, replace)) << "same physical address";
    EXPECT_TRUE(builtin_ext_add_function_replace("test.two", 0xA0012340, replace));
    EXPECT_FALSE(builtin_ext_add_function_before("test.two", 0, hook));

    EXPECT_TRUE(builtin_ext_add_host_gate("test.one", 0x8F000000, hook));
    ModPlanPlugin one;
    one.id = "test.one";
    ASSERT_EQ(builtin_ext_host_gates(one).size(), 1u);
    // Gates are stored by physical address, so 0x8F000000 becomes 0x0F000000.
    EXPECT_EQ(builtin_ext_host_gates(one)[0].address, 0x0F000000u);
    // The word just below the gate range, the address just above it, one from another segment, and
    // one inside the range that isn't a multiple of 4.
    for (uint32_t address : {0x0EFFFFFCu, 0x10000000u, 0xC0000000u, 0x0F000002u})
        EXPECT_FALSE(builtin_ext_add_host_gate("test.two", address, hook)) << std::hex << address;
    // Gates are stricter than function hooks: an address belongs to a single id, even when it is
    // given through another segment.
    EXPECT_FALSE(builtin_ext_add_host_gate("test.two", 0xAF000000, hook)) << "held by test.one";

    // Physical 0x007FFFFC is the last word below 8 MiB, and 0x00800000 is the first address
    // beyond, so the two calls mark the upper limit.
    EXPECT_TRUE(builtin_ext_add_instruction_hook("test.three", 0x807FFFFC, 0x1234, hook));
    EXPECT_FALSE(builtin_ext_add_instruction_hook("test.three", 0x80800000, 0x1234, hook));
    EXPECT_TRUE(builtin_ext_registered("test.three"));
    const std::vector<std::string> ids = builtin_ext_list_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "test.three"), 0) << "instruction hooks only: not listed";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "test.one"), 1);
    // Listed although the registry was cleared and this test didn't register it.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "psx.pgxp"), 1);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_FALSE(builtin_ext_registered("test.none"));

    // These entry points return 1 or 0 instead of a bool, and a null id is refused.
    EXPECT_EQ(mod_register_apply(nullptr, other_callback), 0);
    EXPECT_EQ(mod_register_vblank("test.four", other_callback), 1);
    builtin_ext_registry_clear();
    EXPECT_FALSE(builtin_ext_registered("test.four"));
}

TEST_F(GuestRam, RestoreTellsEveryPlugin)
{
    builtin_ext_registry_clear();
    ASSERT_TRUE(builtin_ext_register_state_restored("test.restore", count_restore));
    install({});
    // Added after install(), which replaces the whole plan. The second plugin has no callback
    // registered and must simply be passed over.
    mods_state().active_plan.plugins.push_back({"test.restore", "pkg", "feat"});
    mods_state().active_plan.plugins.push_back({"test.quiet", "pkg", "feat"});
    g_restored = 0;
    testing::internal::CaptureStdout();
    mod_plan_reapply_after_restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no executable patch, no line";
    EXPECT_EQ(g_restored, 1);
    // The callback sees the plan's own element, not a copy. The address is taken after both
    // push_backs, as growing the vector could have moved it.
    EXPECT_EQ(g_restored_plugin, &mods_state().active_plan.plugins[0]);
    EXPECT_EQ(mods_state().current_plugin, nullptr);
    builtin_ext_registry_clear();
}
