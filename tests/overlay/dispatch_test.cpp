// Native dispatch: the exact and covering lookups, validation against the live guest code,
// the negative cache and on-demand loading, the call protocol, self-modification, and the
// diagnostics documents. Candidates are test functions registered directly, or the stub shard.
#include "overlay_fixture.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/code_integrity.h"
#include "core/irq.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "platform/clock.h"

namespace overlay_test {
namespace {

class DispatchTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        init_runtime();
    }
    // Registers fn for the code words at entry (one range over them); the candidate index.
    int add(uint32_t entry, std::initializer_list<uint32_t> words, OverlayNativeFn fn, uint8_t backend = k_backend_gcc)
    {
        program(entry, words);
        ShardManifestRecord r{};
        r.entry = entry;
        r.valid = 1;
        r.range_count = 1;
        r.range_start[0] = 0x80000000u | (entry & 0x1FFFFFFFu);
        r.range_len[0] = uint32_t(words.size() * 4);
        r.crc = ram_crc(entry, r.range_len[0]);
        const int index = g_ovl_cand_count;
        EXPECT_EQ(overlay_register_candidate(entry & 0x1FFFFFFFu, fn, &r, -1, backend), 1);
        return index;
    }
};

// The native functions of the tests.
uint32_t g_entered_pc;
void returns_600d(CpuContext* ctx)
{
    g_entered_pc = ctx->pc;
    ctx->gpr[2] = 0x600D;
    ctx->pc = ctx->gpr[31];
}
void writes_own_code(CpuContext* ctx)
{
    ctx->write32(0x80100004u, I(9, 0, 2, 0x600D));  // the same word again
    ctx->pc = ctx->gpr[31];
}
void writes_other_code(CpuContext* ctx)
{
    ctx->write32(0x80100104u, I(9, 0, 2, 0x2222));
    ctx->pc = ctx->gpr[31];
}
int g_depth_seen;
uint32_t g_max_stack;
void recurses(CpuContext* ctx)
{
    if (overlay_native_call_depth > g_max_stack) g_max_stack = overlay_native_call_depth;
    if (++g_depth_seen < 70) overlay_try_native(ctx, 0x80100000u);
    ctx->pc = ctx->gpr[31];
}
void checks_interrupts(CpuContext* ctx)
{
    overlay_svc_irq_check(ctx);
    ctx->pc = ctx->gpr[31];
}

const std::initializer_list<uint32_t> k_code = {k_jr_ra, I(9, 0, 2, 0x600D)};

TEST_F(DispatchTest, ExactEntryRunsNatively)
{
    add(0x80100000u, k_code, returns_600d);
    ctx.gpr[2] = 0;
    ASSERT_TRUE(call(0x80100000u, 0x80020008u));
    EXPECT_EQ(ctx.gpr[2], 0x600Du);
    EXPECT_EQ(ctx.pc, 0x80020008u);
    EXPECT_EQ(g_entered_pc, 0u);  // the PC field as the caller left it
    uint64_t native = 0, calls = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    overlay_native_call_counters(&calls, nullptr);
    EXPECT_EQ(native, 1u);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(overlay_native_call_depth, 0u);
    EXPECT_EQ(overlay_inprogress_pc(), 0u);
    // The second call is accepted on the page write sums alone.
    const uint64_t fast = overlay_gen_fastpath_count();
    ASSERT_TRUE(call(0x80100000u));
    EXPECT_EQ(overlay_gen_fastpath_count(), fast + 1);
    // KUSEG and KSEG1 aliases have no candidate of their segment; KSEG2 is a miss at once.
    EXPECT_FALSE(call(0x00100000u));
    EXPECT_FALSE(call(0xC0100000u));
    EXPECT_EQ(overlay_segment_alias_interp_count(), 2u);
}

// A guest write into a candidate's code makes it stale; writing the old word back makes it
// valid again (a revalidation). A write into code that is not running never blacklists.
TEST_F(DispatchTest, GuestWritesInvalidateAndRevalidate)
{
    add(0x80100000u, k_code, returns_600d);
    ASSERT_TRUE(call(0x80100000u));
    ctx.write32(0x80100004u, I(9, 0, 2, 0x1111));
    EXPECT_FALSE(call(0x80100000u));
    int valid = -1;
    uint32_t mismatches = 0;
    overlay_validation_counters(&valid, nullptr, nullptr, nullptr, nullptr, nullptr, &mismatches, nullptr);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_FALSE(call(0x80100000u));  // stale and unchanged: no CRC again
    overlay_validation_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &mismatches, nullptr);
    EXPECT_EQ(mismatches, 1u);
    ctx.write32(0x80100004u, I(9, 0, 2, 0x600D));
    EXPECT_TRUE(call(0x80100000u));
    uint64_t inval = 0, reval = 0;
    overlay_loader_counters(nullptr, nullptr, &inval, &reval, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    EXPECT_EQ(inval, 1u);
    EXPECT_EQ(reval, 1u);
    EXPECT_EQ(overlay_registered_count(), 1);
}

// DMA (and other block writes) into a candidate's pages count as writes too.
TEST_F(DispatchTest, BlockWritesInvalidate)
{
    add(0x80100000u, k_code, returns_600d);
    ASSERT_TRUE(call(0x80100000u));
    put32(0x80100004u, I(9, 0, 2, 0x3333));
    bus_note_ram_write(0x00100000u, 8);
    EXPECT_FALSE(call(0x80100000u));
}

TEST_F(DispatchTest, CodeShapeRules)
{
    const uint32_t beq = I(4, 1, 2, 1), beql = I(0x14, 1, 2, 1), bc1f = (0x11u << 26) | (8u << 21);
    const uint32_t bltz_bad = I(1, 1, 2, 1), jr_ra = k_jr_ra;
    struct {
        const char* name;
        std::vector<uint32_t> words;
        bool ok;
    } cases[] = {
        {"beq", {beq, 0, jr_ra, 0}, true},
        {"beql", {beql, 0, jr_ra, 0}, false},
        {"coprocessor_branch", {bc1f, 0, jr_ra, 0}, false},
        {"regimm_other_rt", {bltz_bad, 0, jr_ra, 0}, false},
        {"branch_in_last_word", {0, 0, 0, jr_ra}, false},
        {"branch_in_delay_slot", {jr_ra, beq, 0, 0}, false},
        {"plain", {0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.words.size(); ++i) put32(0x80100000u + 4 * uint32_t(i), c.words[i]);
        const uint32_t start = 0x00100000u, len = uint32_t(c.words.size() * 4);
        EXPECT_EQ(overlay_code_shape_ok(&start, &len, 1), c.ok) << c.name;
    }
}

TEST_F(DispatchTest, NativeSwitchAndBlockList)
{
    add(0x80100000u, k_code, returns_600d);
    ASSERT_TRUE(call(0x80100000u));
    overlay_native_set_enabled(0);
    EXPECT_FALSE(call(0x80100000u));
    uint64_t would = 0;
    overlay_native_call_counters(nullptr, &would);
    EXPECT_EQ(would, 1u);
    overlay_native_set_enabled(1);
    const uint32_t checks_before = g_ovl_count.crc_checks;
    EXPECT_TRUE(call(0x80100000u));
    EXPECT_EQ(g_ovl_count.crc_checks, checks_before);  // no revalidation
    overlay_native_block_add(0x80100000u);
    EXPECT_FALSE(call(0x80100000u));
    EXPECT_EQ(overlay_native_block_hits(), 1u);
    overlay_native_call_counters(nullptr, &would);
    EXPECT_EQ(would, 2u);
}

// An event report during the call hands the PC back: a fallback, not a native dispatch.
TEST_F(DispatchTest, EventReportFallsBack)
{
    const std::vector<Record> code = stub_code();
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    ASSERT_EQ(overlay_load_dll(path.c_str(), nullptr), 2);
    ctx.gpr[4] = 0xDEAD;
    uint64_t native = 0, fallback = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &native, &fallback, nullptr, nullptr, nullptr,
                            nullptr);
    EXPECT_FALSE(call(0x80100010u));
    uint64_t native_after = 0, fallback_after = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &native_after, &fallback_after, nullptr,
                            nullptr, nullptr, nullptr);
    EXPECT_EQ(native_after, native);
    EXPECT_EQ(fallback_after, fallback + 1);
    ctx.gpr[4] = 41;
    EXPECT_TRUE(call(0x80100010u));
    EXPECT_EQ(ctx.gpr[2], 42u);
}

TEST_F(DispatchTest, StateLoadRecomputesEachCrcOnce)
{
    add(0x80100000u, k_code, returns_600d);
    ASSERT_TRUE(call(0x80100000u));
    const uint32_t before = g_ovl_count.crc_checks;
    overlay_invalidate_generations();
    EXPECT_TRUE(call(0x80100000u));
    EXPECT_TRUE(call(0x80100000u));
    EXPECT_EQ(g_ovl_count.crc_checks, before + 1);
}

TEST_F(DispatchTest, SelfModificationBlacklistsOnlyRunningCode)
{
    add(0x80100000u, k_code, writes_own_code);
    add(0x80100100u, {k_jr_ra, I(9, 0, 2, 0x600D)}, returns_600d);
    add(0x80100200u, {k_jr_ra, 0}, writes_other_code);
    ASSERT_TRUE(call(0x80100200u));  // writes into the candidate at 0x80100100, which is not running
    EXPECT_EQ(g_ovl_cand[1].state, k_cand_valid);
    EXPECT_FALSE(call(0x80100100u));  // stale now
    EXPECT_EQ(g_ovl_cand[1].state, k_cand_stale);
    ASSERT_TRUE(call(0x80100000u));
    EXPECT_EQ(g_ovl_cand[0].state, k_cand_blacklisted);
    EXPECT_STREQ(overlay_last_message(), "blacklist self-mod entry 0x00100000 (write 0x00100004)");
    uint32_t pc = 0, addr = 0, size = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pc, &addr, &size);
    EXPECT_EQ(addr, 0x00100004u);
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(call(0x80100000u));  // never again
}

TEST_F(DispatchTest, DeepNestingKeepsTheStackConsistent)
{
    add(0x80100000u, k_code, recurses);
    g_depth_seen = 0;
    g_max_stack = 0;
    ASSERT_TRUE(call(0x80100000u));
    EXPECT_EQ(g_depth_seen, 70);
    EXPECT_EQ(g_max_stack, 70u);
    EXPECT_EQ(overlay_native_call_depth, 0u);
    uint32_t depth = 9;
    overlay_native_summary(&depth, nullptr);
    EXPECT_EQ(depth, 0u);
}

// With translated game code present, a PC inside a candidate's ranges resumes it there.
TEST_F(DispatchTest, CoveringCandidateResumesInside)
{
    install_tree();
    add(0x80100000u, {0, 0, 0, k_jr_ra, 0}, returns_600d);
    overlay_cps_probe_arm(0x80100008u);
    ASSERT_TRUE(call(0x80100008u));
    EXPECT_EQ(g_entered_pc, 0x80100008u);
    uint32_t address = 0, covering = 0;
    uint64_t hits = 0;
    int32_t entry = 0, index = 0, nranges = 0, valid = 0, outcome = 0;
    overlay_cps_probe_read(&address, &hits, &entry, &index, &nranges, &valid, &outcome, &covering);
    EXPECT_EQ(address, 0x00100008u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(entry, 0x00100000);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(nranges, 1);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(covering, 1u);
    overlay_native_block_add(0x80100008u);  // the PC itself blocked
    EXPECT_FALSE(call(0x80100008u));
    overlay_cps_probe_read(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(outcome, 4);
    // Without translated game code there is no covering lookup.
    gen_tree_install(nullptr);
    overlay_native_block_clear();
    EXPECT_FALSE(call(0x80100008u));
}

// Interrupt checks of native code that the interpreter called are deferred while it runs.
TEST_F(DispatchTest, CallsFromTheInterpreterDeferInterruptChecks)
{
    add(0x80100000u, k_code, checks_interrupts);
    irq_set_stat_value(0);
    ctx.gpr[31] = 0x80020000u;
    ASSERT_TRUE(overlay_try_native_from_interp(&ctx, 0x80100000u));
    uint64_t c[6];
    overlay_irq_counters(c);
    EXPECT_EQ(c[0], 1u);  // deferred
    EXPECT_EQ(c[2], 0u);
    ASSERT_TRUE(call(0x80100000u));
    overlay_irq_counters(c);
    EXPECT_EQ(c[2], 1u);  // a direct dispatch checks (nothing pending)
    EXPECT_EQ(overlay_unit_defer_depth(), 0u);
    EXPECT_FALSE(overlay_try_native_from_interp(&ctx, 0x80100040u));  // no candidate: not even looked up
    env.set("PSX_OVERLAY_UNIT_DEFER", "0");
    overlay_runtime_reset();
    init_runtime();
    add(0x80100000u, k_code, checks_interrupts);
    ASSERT_TRUE(overlay_try_native_from_interp(&ctx, 0x80100000u));
    overlay_irq_counters(c);
    EXPECT_EQ(c[0], 0u);
}

// A miss in overlay territory is remembered until a load changes the loader generation; the
// on-demand loader then finds the indexed library whose records match the live code.
TEST_F(DispatchTest, OnDemandLoadingAfterARescan)
{
    const std::vector<Record> code = stub_code();
    EXPECT_FALSE(call(0x80100000u));
    const std::string path = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    EXPECT_FALSE(call(0x80100000u));  // not indexed yet
    overlay_cache_rescan();
    ASSERT_TRUE(call(0x80100000u));
    EXPECT_EQ(ctx.gpr[2], 0x600Du);
    EXPECT_TRUE(overlay_loaded_path(path.c_str()));
    int found = 0, regions = 0;
    uint32_t region[4] = {};
    overlay_loader_info(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, region, 4, &regions, nullptr, &found);
    EXPECT_EQ(found, 1);
    ASSERT_GE(regions, 1);
    EXPECT_EQ(region[0], 0x00100000u);
}

// Of two libraries for the same entry, the later one (on equal backends) is loaded; one whose
// load registers nothing is marked load-failed and the next is tried at once. Frozen loading
// loads nothing.
TEST_F(DispatchTest, OnDemandChoosesTheBestLibrary)
{
    const std::vector<Record> code = stub_code();
    const std::string older = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    const std::string newer = install(KORV_STUB_SHARD_NO_INIT, shard_dir(), "00100000_00000002.so", manifest_text(code));
    timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), times, 0), 0);
    overlay_cache_rescan();
    overlay_set_load_freeze(1);
    EXPECT_FALSE(call(0x80100000u));
    overlay_set_load_freeze(0);
    ASSERT_TRUE(call(0x80100010u));  // the newer one refuses (no init); the older one loads
    const int i = overlay_index_find_path(newer.c_str());
    ASSERT_GE(i, 0);
    EXPECT_TRUE(g_ovl_index[i].load_failed);
    EXPECT_TRUE(overlay_loaded_path(older.c_str()));
}

// The image warm-up maps libraries of the region 0x00010000 with one to eight functions in
// the background; the on-demand load then takes the warm reference back.
TEST_F(DispatchTest, ImageWarmUpMapsLibrariesAhead)
{
    // The name says where the region starts; the records are the stub's functions.
    const std::vector<Record> code = stub_code();
    const std::string warm = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00010000_00000001.so", manifest_text(code));
    install(KORV_STUB_SHARD_GOOD, shard_dir(), "00020000_00000001.so", manifest_text({code[1]}));
    overlay_cache_rescan();
    g_ovl.image_warm = 1;
    overlay_image_warm_start(platform_time_ms());
    uint32_t loaded = 0;
    int32_t pending = 1;
    for (int i = 0; i < 500 && pending != 0; ++i) {
        platform_sleep_ns(10000000);
        overlay_image_warm_counters(&loaded, &pending);
    }
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(loaded, 1u);  // the other library's region is not 0x00010000
    const int i = overlay_index_find_path(warm.c_str());
    ASSERT_GE(i, 0);
    EXPECT_EQ(g_ovl_warm_state[i].load(), k_warm_loaded);
    ASSERT_TRUE(call(0x80100000u)) << overlay_last_message();
    EXPECT_EQ(g_ovl_warm_state[i].load(), k_warm_idle);
}

TEST_F(DispatchTest, DiagnosticsDocuments)
{
    char buf[4096];
    overlay_native_ring_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"native_exec\":1,\"calls_total\":0,\"would_run\":0,\"in_progress\":\"0x00000000\",\"recent\":[]}");
    overlay_shadow_detail_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":\"0x00000000\",\"interp\":"
                      "\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    for (uint32_t i = 0; i < 8; ++i) add(0x80100000u + 8 * i, k_code, returns_600d);
    for (int n = 0; n < 3; ++n) call(0x80100000u);
    overlay_native_ring_json(buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "\"recent\":[{\"addr\":\"0x00100000\",\"crc\":"), nullptr) << buf;
    EXPECT_NE(std::strstr(buf, "\"seq\":3,\"returned\":1}"), nullptr) << buf;
    // A buffer too small for every candidate: a well-formed prefix and the closing bracket.
    const int n = overlay_candidates_json(buf, 400);
    ASSERT_GT(n, 2);
    EXPECT_EQ(buf[0], '[');
    EXPECT_EQ(buf[n - 1], ']');
    EXPECT_NE(buf[n - 2], ',');
    EXPECT_NE(std::strstr(buf, "\"match\":1"), nullptr);
    overlay_candidates_at_json(0x80100008u, buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "{\"index\":1,\"addr\":\"0x00100008\",\"seg\":\"0x80000000\""), nullptr) << buf;
    // The fingerprint log off: an empty list.
    const std::string dump = folder->file("fp.json");
    EXPECT_EQ(overlay_fp_dump(dump.c_str()), 0);
    EXPECT_EQ(folder->read("fp.json"), "[]\n");
}

TEST_F(DispatchTest, FingerprintLogRecordsCallsFromTheInterpreter)
{
    env.set("PSX_OVERLAY_FP_LOG", "1");
    overlay_runtime_reset();
    init_runtime();
    add(0x80100000u, k_code, returns_600d);
    ctx.gpr[31] = 0x80020000u;
    ctx.gpr[5] = 0x55;
    ASSERT_TRUE(overlay_try_native_from_interp(&ctx, 0x80100000u));
    const std::string dump = folder->file("fp.json");
    EXPECT_EQ(overlay_fp_dump(dump.c_str()), 1);
    const std::string text = folder->read("fp.json");
    EXPECT_NE(text.find("\"addr\":\"0x00100000\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"native\":1"), std::string::npos);
    EXPECT_NE(text.find("\"0x00000055\""), std::string::npos);  // a5 before and after
    EXPECT_NE(text.find("\"0x0000600D\""), std::string::npos);  // v0 after
}

}  // namespace
}  // namespace overlay_test
