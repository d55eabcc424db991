// The shard loader: every refusal as a table (the library's exports or its manifest do not
// match), registration and its chains, duplicate bundles, the candidate shortfall, resident
// preloading and publication.
#include "overlay_fixture.h"

#include "core/cache_check.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "platform/dynlib.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace overlay_test {
namespace {

class LoaderTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        code = stub_code();
        init_runtime();
    }
    std::vector<Record> code;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Each refusal leaves the code interpreted with a message; the one good library loads.
TEST_F(LoaderTest, RefusalsAsATable)
{
    const std::string good = manifest_text(code);
    const std::string paired = manifest_text(code) + "P 1122334455667788\n";
    struct {
        const char* name;
        const char* library;
        const char* sub;       // segment directory
        std::string manifest;  // "" none
        int result;
        const char* message;   // the last message starts with it (%s: the library's path)
    } cases[] = {
        {"good", KORV_STUB_SHARD_GOOD, "", good, 2, "loaded %s -> 2 candidates (1 no-manifest)"},
        {"no_manifest", KORV_STUB_SHARD_GOOD, "", "", 0, "no/empty manifest "},
        {"bad_manifest_line", KORV_STUB_SHARD_GOOD, "", good + "R 80100000 0\n", 0, "no/empty manifest "},
        {"manifest_segment_not_the_directory", KORV_STUB_SHARD_GOOD, "seg-kseg1", good, 0, "manifest "},
        {"wrong_abi", KORV_STUB_SHARD_WRONG_ABI, "", good, 0,
         "ABI/flavor mismatch in %s: dll=0x2001F runtime=0x2001E"},
        {"missing_export", KORV_STUB_SHARD_MISSING_EXPORT, "", good, 0,
         "manifest/export mismatch in %s: missing func_80100010 -- rejecting whole DLL"},
        {"pair_id_without_p_line", KORV_STUB_SHARD_PAIR_ID, "", good, 0, "DLL/manifest pair mismatch in %s"},
        {"p_line_without_pair_id", KORV_STUB_SHARD_GOOD, "", paired, 0, "DLL/manifest pair mismatch in %s"},
        {"pair_id_differs", KORV_STUB_SHARD_PAIR_ID, "", good + "P 1122334455667789\n", 0,
         "DLL/manifest pair mismatch in %s"},
        {"pair_id_matches", KORV_STUB_SHARD_PAIR_ID, "", paired, 2, "loaded %s -> 2 candidates"},
        {"no_flush", KORV_STUB_SHARD_NO_FLUSH, "", good, 0, "no ABI-v11 cycle flush export in %s"},
        {"no_init", KORV_STUB_SHARD_NO_INIT, "", good, 0, "no overlay_init in %s"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh cache for each case: only this case's library is there.
        overlay_runtime_reset();
        platform_remove_tree(root.c_str(), nullptr);
        platform_make_dirs(root.c_str(), 0700, nullptr);
        init_runtime();
        char name[32];
        std::snprintf(name, sizeof name, "00100000_%08X.so", ++n);
        const std::string path = install(c.library, shard_dir("gcc", c.sub), name, c.manifest);
        const int result = overlay_load_dll(path.c_str(), nullptr);
        EXPECT_EQ(result, c.result) << c.name;
        char want[1024];
        std::snprintf(want, sizeof want, c.message, path.c_str());
        EXPECT_TRUE(starts_with(overlay_last_message(), want)) << c.name << ": " << overlay_last_message();
        // Refused: nothing runs natively; loaded: the entry runs.
        EXPECT_EQ(call(0x80100000u), c.result > 0) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(ctx.gpr[2], 0x600Du) << c.name;
        }
    }
}

// The library's code no longer equals the guest bytes its manifest was made for: it loads,
// but its candidates are stale and the code runs interpreted until the bytes match again.
TEST_F(LoaderTest, CodeChangedAfterCaptureStaysInterpreted)
{
    put32(0x80100004u, I(9, 0, 2, 0x1111));  // another constant than the manifest's code
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 2);
    EXPECT_NE(std::string(overlay_last_message()).find("do not match the live guest code"), std::string::npos)
        << overlay_last_message();
    EXPECT_EQ(overlay_registered_count(), 1);  // the second entry still matches
    ctx.gpr[2] = 0;
    EXPECT_FALSE(call(0x80100000u));
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_TRUE(call(0x80100010u));
    ctx.write32(0x80100004u, I(9, 0, 2, 0x600D));  // the guest writes the matching bytes back
    EXPECT_TRUE(call(0x80100000u));
    EXPECT_EQ(ctx.gpr[2], 0x600Du);
}

TEST_F(LoaderTest, ExportWithoutRecordOnlyCounts)
{
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text({code[0]}));
    EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 1);
    uint64_t unregistered = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, &unregistered, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    EXPECT_EQ(unregistered, 2u);  // func_80100010 and func_80100800
}

// The same pair id, provenance, backend and records again: -1, released, in the loaded list.
TEST_F(LoaderTest, DuplicateBundleReusesTheFirst)
{
    const std::string m = "# korvinale overlay provenance hosted-v1\n" + manifest_text(code) + "P 1122334455667788\n";
    const std::string a = install(KORV_STUB_SHARD_PAIR_ID, shard_dir(), "00100000_00000001.so", m);
    const std::string b = install(KORV_STUB_SHARD_PAIR_ID, shard_dir(), "00100000_00000002.so", m);
    EXPECT_EQ(overlay_load_dll(a.c_str(), nullptr), 2);
    EXPECT_EQ(overlay_load_dll(b.c_str(), nullptr), -1);
    EXPECT_EQ(overlay_pair_alias_count(), 1u);
    EXPECT_TRUE(overlay_loaded_path(b.c_str()));
    EXPECT_TRUE(starts_with(overlay_last_message(), "validated duplicate overlay pair in " + b));
    // Provenance -1 never matches a bundle.
    const std::string u = "# korvinale overlay provenance unknown-v1\n" + manifest_text(code) + "P 1122334455667788\n";
    const std::string c = install(KORV_STUB_SHARD_PAIR_ID, shard_dir(), "00100000_00000003.so", u);
    const std::string d = install(KORV_STUB_SHARD_PAIR_ID, shard_dir(), "00100000_00000004.so", u);
    EXPECT_EQ(overlay_load_dll(c.c_str(), nullptr), 2);
    EXPECT_EQ(overlay_load_dll(d.c_str(), nullptr), 2);
}

// gcc candidates stay first in an entry's chain whichever library loaded first.
TEST_F(LoaderTest, HigherBackendFirstInTheChain)
{
    const std::string tcc = install(KORV_STUB_SHARD_GOOD, shard_dir("tcc"), "00100000_00000001.so", manifest_text(code));
    const std::string gcc = install(KORV_STUB_SHARD_GOOD, shard_dir("gcc"), "00100000_00000002.so", manifest_text(code));
    EXPECT_EQ(overlay_load_dll(tcc.c_str(), nullptr), 2);
    EXPECT_EQ(overlay_load_dll(gcc.c_str(), nullptr), 2);
    const int first = overlay_entry_first(0x00100000u);
    ASSERT_GE(first, 0);
    EXPECT_EQ(g_ovl_cand[first].backend, k_backend_gcc);
    ASSERT_GE(g_ovl_cand[first].next, 0);
    EXPECT_EQ(g_ovl_cand[g_ovl_cand[first].next].backend, k_backend_tcc);
}

void nothing(CpuContext*) {}

// With 32760 candidates registered, an indexed library of 10 records is suppressed before it
// is loaded, for the rest of the run.
TEST_F(LoaderTest, CandidateShortfallSuppressesTheLibrary)
{
    std::vector<Record> ten;
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t a = 0x80110000u + 8 * i;
        program(a, {k_jr_ra, 0});
        ten.push_back({a, ram_crc(a, 8), {{a, 8}}});
    }
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00110000_00000001.so", manifest_text(ten));
    overlay_cache_rescan();
    ShardManifestRecord r{};
    r.valid = 1;
    r.range_count = 1;
    r.range_len[0] = 8;
    for (int i = 0; i < k_ovl_cand_cap - 8; ++i) {
        r.entry = 0x80200000u + 8u * uint32_t(i);
        r.range_start[0] = r.entry;
        ASSERT_EQ(overlay_register_candidate(r.entry & 0x1FFFFFFFu, nothing, &r, -1, k_backend_gcc), 1);
    }
    EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 0);
    EXPECT_TRUE(starts_with(overlay_last_message(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + path +
                                                        " (10 manifest candidates, 8 slots remain)"));
    EXPECT_EQ(overlay_candidate_overflow_count(), 10u);
    const int i = overlay_index_find_path(path.c_str());
    ASSERT_GE(i, 0);
    EXPECT_TRUE(g_ovl_index[i].suppressed);
    EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 0);  // final for the run
}

TEST_F(LoaderTest, ResidentShardsPreloadAtStart)
{
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    folder->write(path.substr(folder->path.size() + 1, path.size() - folder->path.size() - 4) + ".resident",
                  "korvinale bios resident shard v1\n");
    overlay_runtime_reset();
    init_runtime();
    EXPECT_TRUE(overlay_loaded_path(path.c_str()));
    EXPECT_STREQ(overlay_last_message(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
    EXPECT_EQ(overlay_registered_count(), 2);
}

// A published library is pinned and loaded off the emulation thread, then installed; one
// already loaded is released and registers nothing.
TEST_F(LoaderTest, PublicationPrepareInstallDiscard)
{
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    PreparedShard* p = overlay_publication_prepare(path.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(overlay_publication_install(p), 2);
    EXPECT_TRUE(call(0x80100000u));
    PreparedShard* again = overlay_publication_prepare(path.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(overlay_publication_install(again), 0);
    PreparedShard* dropped = overlay_publication_prepare(path.c_str());
    ASSERT_NE(dropped, nullptr);
    overlay_publication_discard(dropped);
    const std::string outside = folder->write("00100000_00000002.so", "not a library");
    EXPECT_EQ(overlay_publication_prepare(outside.c_str()), nullptr);
    overlay_set_load_freeze(1);
    const std::string other = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000003.so", manifest_text(code));
    PreparedShard* frozen = overlay_publication_prepare(other.c_str());
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(overlay_publication_install(frozen), 0);
    overlay_set_load_freeze(0);
}

// A library in the cache runs no code at all (not even its constructor) until its manifest's
// stamp vouches for exactly these bytes, built for this runtime's ABI, in a file of this user
// inside the cache: not at the scan, not on a load, not when it is published, not for the
// warm-up.
TEST_F(LoaderTest, ALibraryIsCheckedBeforeAnyOfItsCodeRuns)
{
    const std::string mark = folder->file("loaded.txt");
    env.set("KORV_TEST_LOADED_MARK", mark.c_str());
    const std::string good = manifest_text(code);
    const std::string outside = install(KORV_STUB_SHARD_GOOD, folder->file("elsewhere"), "00100000_00000001.so", good);
    struct {
        const char* name;
        std::function<std::string(const std::string& path)> plant;  // returns the manifest text
        const char* reason;
    } cases[] = {
        {"no stamp (an earlier publisher)", [&](const std::string&) { return good; },
         "its manifest carries no library stamp"},
        {"the stamp of another library",
         [&](const std::string&) {
             std::string line;
             cache_stamp_line(KORV_STUB_SHARD_NO_INIT, k_overlay_abi_tag, &line, nullptr);
             return good + line + "\n";
         },
         "differs from its manifest's"},
        {"another ABI",
         [&](const std::string& path) {
             std::string line;
             cache_stamp_line(path.c_str(), 0x2001Du, &line, nullptr);
             return good + line + "\n";
         },
         "built for ABI 0x2001D"},
        {"a link to a file outside the cache",
         [&](const std::string& path) {
             std::string line;
             cache_stamp_line(outside.c_str(), k_overlay_abi_tag, &line, nullptr);
             std::remove(path.c_str());
             EXPECT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
             return good + line + "\n";
         },
         "cannot open"},
        {"writable by others",
         [&](const std::string& path) {
             std::string line;
             cache_stamp_line(path.c_str(), k_overlay_abi_tag, &line, nullptr);
             ::chmod(path.c_str(), 0777);
             return good + line + "\n";
         },
         "may be written by other users"},
    };
    int n = 0;
    for (const auto& c : cases) {
        overlay_runtime_reset();
        platform_remove_tree(root.c_str(), nullptr);
        char name[32];
        std::snprintf(name, sizeof name, "00010000_%08X.so", ++n);
        const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), name, "");
        const std::string manifest = c.plant(path);
        ASSERT_EQ(platform_publish_file((path.substr(0, path.size() - 3) + ".ranges").c_str(), manifest.data(),
                                        manifest.size(), nullptr),
                  0);
        init_runtime();  // the scan and its ABI preflight
        EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 0) << c.name;
        EXPECT_TRUE(starts_with(overlay_last_message(), "shard refused before loading: ")) << c.name << ": "
                                                                                          << overlay_last_message();
        EXPECT_NE(std::string(overlay_last_message()).find(c.reason), std::string::npos)
            << c.name << ": " << overlay_last_message();
        EXPECT_EQ(overlay_publication_prepare(path.c_str()), nullptr) << c.name;
        g_ovl.image_warm = 1;
        overlay_image_warm_start(0);
        uint32_t loaded = 0;
        int32_t pending = 1;
        for (int i = 0; i < 500 && pending != 0; ++i) {
            platform_sleep_ns(10000000);
            overlay_image_warm_counters(&loaded, &pending);
        }
        EXPECT_EQ(loaded, 0u) << c.name;
        EXPECT_FALSE(call(0x80100000u)) << c.name;
        EXPECT_FALSE(folder->exists("loaded.txt")) << c.name << ": the library's constructor ran";
    }
    // With its publisher's stamp the same library loads, and its constructor then runs.
    overlay_runtime_reset();
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000077.so", good);
    init_runtime();
    EXPECT_EQ(overlay_load_dll(path.c_str(), nullptr), 2) << overlay_last_message();
    EXPECT_TRUE(folder->exists("loaded.txt"));
}

}  // namespace
}  // namespace overlay_test
