// The capture store and the autocompile: snapshots written from the live evidence and read
// back, their content-addressed history, the rule that the newest sequence owns the "latest"
// file, a writer killed while publishing, the seed intake's arming rule, and compile runs of a
// fake compile command that prints each kind of protocol output (a good shard, a failed build,
// malformed lines, no result line, a shard outside the cache, a child that hangs).
#include "overlay_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "core/bus.h"
#include "core/exec_bitmaps.h"
#include "core/probe.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_dispatch.h"
#include "overlay/capture.h"
#include "overlay/capture_internal.h"
#include "overlay/overlay.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

// The reply to one debug request, run through the command table as the server runs it.
std::string debug_request(const std::string& line)
{
    if (!dbg_reply_init()) return std::string();
    dbg_run_request(line.c_str());
    uint64_t n = 0;
    const char* text = dbg_reply_text(&n);
    return std::string(text, size_t(n));
}

std::string b64_decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) return std::string();
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// One region of a snapshot document.
struct Region {
    uint32_t load = 0;
    uint32_t size = 0;
    std::string bytes;
    std::string entries;  // the dispatch_entry_pcs array's text
};

// The text of a key's value in a region: a quoted string's contents, else up to the next ',' or
// (for an array) the closing ']'.
std::string value_of(const std::string& doc, size_t from, const char* key)
{
    const std::string k = std::string("\"") + key + "\": ";
    size_t at = doc.find(k, from);
    if (at == std::string::npos) return std::string();
    at += k.size();
    if (doc[at] == '"') return doc.substr(at + 1, doc.find('"', at + 1) - at - 1);
    if (doc[at] == '[') return doc.substr(at + 1, doc.find(']', at) - at - 1);
    return doc.substr(at, doc.find(',', at) - at);
}

// The regions of a snapshot document (no std::regex: a document holds megabytes of Base64).
std::vector<Region> regions_of(const std::string& doc)
{
    std::vector<Region> out;
    const std::string schema = "\"schema\": \"korvinale overlay capture v3\"";
    for (size_t at = doc.find(schema); at != std::string::npos; at = doc.find(schema, at + 1)) {
        Region r;
        r.load = uint32_t(std::stoul(value_of(doc, at, "load_addr"), nullptr, 16));
        r.size = uint32_t(std::stoul(value_of(doc, at, "size")));
        r.bytes = b64_decode(value_of(doc, at, "bytes_b64"));
        r.entries = value_of(doc, at, "dispatch_entry_pcs");
        out.push_back(r);
    }
    return out;
}

std::string hex16(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    return b;
}

class CaptureTest : public OverlayTest {
protected:
    std::string store;

    void SetUp() override
    {
        OverlayTest::SetUp();
        overlay_capture_reset();
        overlay_autocapture_reset();
        exec_bitmaps_clear();
        store = folder->file("captures/overlay_captures.json");
        fs::create_directories(folder->file("captures"));
        ASSERT_EQ(overlay_capture_set_store_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_history_init(0, nullptr, k_game_id);
    }
    void TearDown() override
    {
        overlay_capture_reset();
        overlay_autocapture_reset();
        exec_bitmaps_clear();
        OverlayTest::TearDown();
    }
    // Guest code at `address` that ran in the interpreter and was entered by the dispatcher.
    void ran(uint32_t address, std::initializer_list<uint32_t> words)
    {
        program(address, words);
        const uint32_t offset = address & 0x1FFFFFu;
        for (uint32_t i = 0; i < words.size(); ++i) {
            const uint32_t w = (offset >> 2) + i;
            interp_exec_word_bits[w >> 5] |= 1u << (w & 31);
        }
        const uint32_t e = offset >> 2;
        dispatch_exec_word_bits[e >> 5] |= 1u << (e & 31);
        dispatch_exec_segment_bits[1][e >> 5] |= 1u << (e & 31);
        interp_exec_page_bits[(offset >> 12) >> 5] |= 1u << ((offset >> 12) & 31);
    }
};

TEST_F(CaptureTest, SnapshotRoundTripAndHistoryName)
{
    // Nothing is written before capture is armed.
    ran(0x80100000u, {k_jr_ra, I(9, 0, 2, 0x600D)});
    EXPECT_EQ(overlay_capture_snapshot_now("test", 0, bus_ram_view.size, 0), 0u);
    EXPECT_FALSE(fs::exists(store));
    capture_arm();
    ran(0x80100100u, {I(9, 4, 2, 1), k_jr_ra, 0});
    const uint64_t hash = overlay_capture_snapshot_now("test", 0, bus_ram_view.size, 0);
    ASSERT_NE(hash, 0u);
    const std::string doc = folder->read("captures/overlay_captures.json");
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(capture_fnv64(doc.data(), doc.size()), hash);
    // The history keeps the same text under its hash.
    EXPECT_EQ(folder->read("captures/overlay_captures.json.d/" + hex16(hash) + ".json"), doc);
    const std::vector<Region> regions = regions_of(doc);
    ASSERT_EQ(regions.size(), 1u) << doc;
    const Region& r = regions[0];
    EXPECT_EQ(r.load, 0x80100000u);
    EXPECT_EQ(r.size, 4096u + 4u);  // the page and the guard word
    ASSERT_EQ(r.bytes.size(), r.size);
    EXPECT_EQ(std::memcmp(r.bytes.data(), bus_ram_view.base + 0x100000, r.size), 0);
    EXPECT_NE(r.entries.find("\"0x80100000\""), std::string::npos);
    EXPECT_NE(r.entries.find("\"0x80100100\""), std::string::npos);
    // The same snapshot again: the same history file, no second name.
    EXPECT_EQ(overlay_capture_snapshot_now("test", 0, bus_ram_view.size, 0), hash);
    EXPECT_FALSE(fs::exists(store + ".d/" + hex16(hash) + "-1.json"));
}

// The debug command writes the snapshot of the whole RAM before it answers, once capture is
// armed; before that it answers without writing anything.
TEST_F(CaptureTest, DumpCommandWritesTheSnapshotBeforeItReplies)
{
    // The command writes a file: the control opt-in, as a user starts the server with it.
    struct OptIn {
        OptIn() { dbg_set_control_allowed(true); }
        ~OptIn() { dbg_set_control_allowed(false); }
    } opt_in;
    ran(0x80100000u, {k_jr_ra, I(9, 0, 2, 0x600D)});
    EXPECT_EQ(debug_request("{\"cmd\":\"overlay_capture_dump\",\"id\":4}").substr(0, 39),
              "{\"id\":4,\"ok\":true,\"capture_entries\":0}\n");
    EXPECT_FALSE(fs::exists(store));
    capture_arm();
    const uint8_t block[4] = {1, 2, 3, 4};
    overlay_capture_add_seed(0x100000, sizeof block, block);
    EXPECT_EQ(debug_request("{\"cmd\":\"overlay_capture_dump\",\"id\":5}").substr(0, 39),
              "{\"id\":5,\"ok\":true,\"capture_entries\":1}\n");
    const std::vector<Region> regions = regions_of(folder->read("captures/overlay_captures.json"));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].load, 0x80100000u);
    EXPECT_NE(regions[0].entries.find("\"0x80100000\""), std::string::npos);
}

TEST_F(CaptureTest, HistoryNameTakenByOtherTextGetsASuffix)
{
    capture_arm();
    ran(0x80100000u, {k_jr_ra, 0});
    std::string text;
    CaptureEvidence ev;
    capture_live_evidence(&ev);
    uint32_t mask[k_capture_page_words];
    capture_page_mask(mask, 16, 0, bus_ram_view.size, false, ev.executed, ev.ram_size);
    capture_snapshot_text(&ev, mask, 16, &text);
    const uint64_t hash = capture_fnv64(text.data(), text.size());
    folder->write("captures/overlay_captures.json.d/" + hex16(hash) + ".json", "another snapshot\n");
    EXPECT_EQ(overlay_capture_snapshot_now("test", 0, bus_ram_view.size, 0), hash);
    EXPECT_EQ(folder->read("captures/overlay_captures.json.d/" + hex16(hash) + ".json"), "another snapshot\n");
    EXPECT_EQ(folder->read("captures/overlay_captures.json.d/" + hex16(hash) + "-1.json"), text);
}

TEST_F(CaptureTest, NewestSequenceOwnsTheLatestFile)
{
    capture_arm();
    ran(0x80100000u, {k_jr_ra, I(9, 0, 2, 1)});
    CaptureJob* older = overlay_capture_make_job(0, bus_ram_view.size);
    ran(0x80140000u, {k_jr_ra, I(9, 0, 2, 2)});
    CaptureJob* newer = overlay_capture_make_job(0, bus_ram_view.size);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    EXPECT_LT(older->sequence, newer->sequence);
    const uint64_t h_new = overlay_capture_write_job(newer, "newer");
    ASSERT_NE(h_new, 0u);
    const std::string latest = folder->read("captures/overlay_captures.json");
    // The older job finishes last: it goes to the history only.
    const uint64_t h_old = overlay_capture_write_job(older, "older");
    ASSERT_NE(h_old, 0u);
    EXPECT_NE(h_old, h_new);
    EXPECT_TRUE(folder->read("captures/overlay_captures.json") == latest);
    EXPECT_EQ(regions_of(latest).size(), 2u);
    EXPECT_EQ(regions_of(folder->read("captures/overlay_captures.json.d/" + hex16(h_old) + ".json")).size(), 1u);
    overlay_capture_free_job(older);
    overlay_capture_free_job(newer);
}

// A writer killed at any moment of a publication leaves a whole snapshot as the latest file.
TEST_F(CaptureTest, KillDuringPublishLeavesTheLastSnapshotReadable)
{
    capture_arm();
    // Much evidence, so that a snapshot takes a while to write.
    for (uint32_t a = 0x80020000u; a < 0x80180000u; a += 0x1000u) ran(a, {k_jr_ra, I(9, 0, 2, a >> 12)});
    ASSERT_NE(overlay_capture_snapshot_now("first", 0, bus_ram_view.size, 0), 0u);
    for (int delay_ms : {1, 3, 7, 15, 30}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (uint32_t n = 0;; ++n) {
                put32(0x80020004u, n);
                overlay_capture_snapshot_now("loop", 0, bus_ram_view.size, 0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string doc = folder->read("captures/overlay_captures.json");
        ASSERT_FALSE(doc.empty());
        EXPECT_EQ(doc.substr(doc.size() - 3), "\n]\n");
        const uint64_t hash = capture_fnv64(doc.data(), doc.size());
        EXPECT_TRUE(folder->read("captures/overlay_captures.json.d/" + hex16(hash) + ".json") == doc) << delay_ms;
        EXPECT_EQ(regions_of(doc).size(), 1u);  // one run of pages 0x20..0x17F
    }
}

TEST_F(CaptureTest, SeedsArmCaptureOnlyAfterTheBootPoint)
{
    const uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const bool was = probe_set_boot_reached(false);
    overlay_capture_add_seed(0x100000, sizeof block, block);
    EXPECT_FALSE(capture_armed());
    EXPECT_EQ(overlay_capture_seed_count(), 0);
    probe_set_boot_reached(true);
    overlay_capture_add_seed(0x100000, sizeof block, block);
    EXPECT_TRUE(capture_armed());
    EXPECT_EQ(overlay_capture_seed_count(), 1);
    probe_set_boot_reached(was);
}

TEST_F(CaptureTest, StorePathLimit)
{
    EXPECT_EQ(overlay_capture_set_store_path(std::string(k_capture_store_path_max, 'a').c_str()), 1);
    EXPECT_EQ(overlay_capture_set_store_path(std::string(k_capture_store_path_max + 1, 'a').c_str()), 0);
    EXPECT_EQ(overlay_capture_set_store_path(nullptr), 1);
    EXPECT_STREQ(overlay_capture_store_path(), "overlay_captures.json");
}

// ---- Autocompile ----

class AutocompileTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        overlay_autocompile_reset();
        code = stub_code();
        init_runtime();
    }
    void TearDown() override
    {
        overlay_autocompile_reset();
        OverlayTest::TearDown();
    }
    std::vector<Record> code;

    // Configures `script` (the body of a shell script) as the compile command.
    void configure(const std::string& script)
    {
        const std::string path = folder->write("compile.sh", "#!/bin/sh\n" + script);
        fs::permissions(path, fs::perms::owner_all);
        overlay_autocompile_set_paths(root.c_str(), folder->file("captures.json").c_str());
        overlay_autocompile_configure(("/bin/sh '" + path + "'").c_str(), folder->path.c_str());
    }
    // Steps until the run is over (or 20 s pass); the status JSON afterwards.
    std::string finish()
    {
        for (int i = 0; i < 2000; ++i) {
            overlay_autocompile_step();
            char status[8192];
            overlay_autocompile_status_json(status, sizeof status);
            if (std::strstr(status, "\"state\":\"idle\"")) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "timeout";
    }
};

long json_number(const std::string& status, const char* key)
{
    std::smatch m;
    if (!std::regex_search(status, m, std::regex(std::string("\"") + key + "\":(-?[0-9]+)"))) return -99;
    return std::stol(m[1]);
}

TEST_F(AutocompileTest, ProtocolOutputsAsATable)
{
    const std::string good = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    const std::string outside_dir = folder->file("elsewhere");
    const std::string outside = install(KORV_STUB_SHARD_GOOD, outside_dir, "00100000_00000001.so", manifest_text(code));
    struct Case {
        const char* name;
        std::string script;
        uint64_t time_limit_ms;
        bool succeeds;
        int installed;      // entries the run registers
        const char* cause;  // what the failed run's log line gives as its cause
    };
    const std::vector<Case> cases = {
        {"ok", "echo building\necho 'PSX_SHARD_PUBLISHED " + good + "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 took_ms=5'\n",
         0, true, 2, ""},
        {"ok, nothing new", "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=1'\n", 0, true, 0, ""},
        {"failed build", "echo 'g++: error'\necho 'PSX_SHARD_RESULT ok=0 failed=1 skipped=0'\nexit 1\n", 0, false, 0,
         "(exit status 1, 1 failed): g++: error;"},
        {"exit status", "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\nexit 3\n", 0, false, 0, "(exit status 3);"},
        {"malformed publish", "echo 'PSX_SHARD_PUBLISHED'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n", 0, false, 0,
         "(1 malformed protocol line(s));"},
        {"result with a bare word", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 fast'\n", 0, false, 0,
         "(no PSX_SHARD_RESULT line, 1 malformed protocol line(s));"},
        {"no final line feed", "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\nprintf 'partial'\n", 0, false, 0,
         "(1 malformed protocol line(s)): partial;"},
        {"missing result", "echo 'PSX_SHARD_PUBLISHED " + good + "'\n", 0, false, 0, "(no PSX_SHARD_RESULT line);"},
        {"outside the cache", "echo 'PSX_SHARD_PUBLISHED " + outside + "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         0, false, 0, "(1 shard(s) not installed);"},
        {"hangs", "echo 'PSX_SHARD_PUBLISHED " + good + "'\nexec sleep 30\n", 300, false, 0,
         "(stopped at the time limit, no PSX_SHARD_RESULT line): korvinale: overlay autocompile child ran over 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_autocompile_reset();
        overlay_runtime_reset();
        init_runtime();
        configure(c.script);
        overlay_autocompile_set_time_limit_ms(c.time_limit_ms);
        const int64_t before = overlay_registered_count();
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        ASSERT_EQ(overlay_autocompile_run(), 1);
        // A child that sleeps is still running here; a quick one may have ended already, and
        // its run still waits to be collected.
        if (c.time_limit_ms) {
            EXPECT_EQ(overlay_autocompile_running(), 1);
        }
        EXPECT_EQ(overlay_autocompile_run(), 0);  // one run at a time
        const std::string status = finish();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(status, "timeout");
        // A failed run says so in one line, with its cause; a good run says nothing of the kind.
        const std::string failed_line = "korvinale: overlay autocompile run failed (";
        const size_t at = log.find(failed_line);
        EXPECT_EQ(at != std::string::npos, !c.succeeds) << log;
        if (at != std::string::npos) {
            EXPECT_EQ(log.find(failed_line, at + 1), std::string::npos) << log;
            EXPECT_EQ(log.compare(at + failed_line.size() - 1, std::strlen(c.cause), c.cause), 0) << log;
            EXPECT_NE(log.find(" nothing installed, next run in 1 s\n", at), std::string::npos) << log;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(json_number(status, "runs"), 1);
        EXPECT_EQ(json_number(status, "fails"), c.succeeds ? 0 : 1) << status;
        EXPECT_EQ(overlay_registered_count() - before, c.installed) << status;
        EXPECT_EQ(json_number(status, "retry_ms") > 0, !c.succeeds) << status;
        if (c.installed) {
            EXPECT_TRUE(call(0x80100000u));
        }
    }
}

TEST_F(AutocompileTest, ChildEnvironmentAndNoShellForBuiltCommands)
{
    // A command the runtime built runs from its arguments: a ';' in a path stays in the path.
    const std::string odd = folder->file("odd;touch injected");
    fs::create_directories(odd);
    const std::string script =
        folder->write("env.sh", "#!/bin/sh\necho \"cache=$PSX_OVERLAY_CACHE_DIR live=$PSX_OVERLAY_LIVE_AUTOCOMPILE "
                                "shards=$PSX_OVERLAY_SHARD_DIR arg=$1\"\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    overlay_autocompile_set_paths(root.c_str(), folder->file("captures.json").c_str());
    overlay_autocompile_configure_args({"/bin/sh", script, odd}, ("\"/bin/sh\" \"" + script + "\" \"" + odd + "\"").c_str(),
                                       folder->path.c_str());
    ASSERT_EQ(overlay_autocompile_run(), 1);
    const std::string status = finish();
    EXPECT_EQ(json_number(status, "fails"), 0) << status;
    EXPECT_NE(status.find("cache=" + root + " live=1 shards=" + shard_dir() + " arg=" + odd), std::string::npos)
        << status;
    EXPECT_FALSE(fs::exists(folder->file("injected")));
}

TEST_F(AutocompileTest, BackoffDoublesAndSuccessClearsIt)
{
    configure("exit 1\n");
    std::vector<long> waits;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(overlay_autocompile_run(), 1) << i;
        const std::string status = finish();
        waits.push_back(json_number(status, "retry_ms"));
        EXPECT_EQ(overlay_autocompile_run(), 0);  // before the deadline
        overlay_autocompile_clear_retry_deadline();
    }
    ASSERT_EQ(waits.size(), 4u);
    const long expected[] = {1000, 2000, 4000, 8000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(waits[i], expected[i]);
        EXPECT_GT(waits[i], expected[i] - 500);
    }
    // Third failure: the degraded reason says so, with no output captured.
    ASSERT_NE(overlay_autocompile_degraded_reason(), nullptr);
    EXPECT_NE(std::strstr(overlay_autocompile_degraded_reason(), "failed 3 consecutive runs"), nullptr);
    configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ASSERT_EQ(overlay_autocompile_run(), 1);
    const std::string status = finish();
    EXPECT_EQ(json_number(status, "consecutive_fails"), 0) << status;
    EXPECT_EQ(json_number(status, "retry_ms"), 0) << status;
}

TEST_F(AutocompileTest, CommandChecks)
{
    overlay_autocompile_configure(std::string(k_autocompile_command_max + 1, 'x').c_str(), "");
    EXPECT_EQ(overlay_autocompile_configured(), 0);
    overlay_autocompile_configure(("true " + std::string(k_autocompile_command_max - 5, 'x')).c_str(), "");
    EXPECT_EQ(overlay_autocompile_configured(), 1);
    EXPECT_EQ(overlay_autocompile_degraded_reason(), nullptr);
    overlay_autocompile_reset();
    overlay_autocompile_configure("python3 x.py --recompiler missing/korv_recompiler --runtime-include inc", "/nonexistent");
    ASSERT_NE(overlay_autocompile_degraded_reason(), nullptr);
    EXPECT_NE(std::strstr(overlay_autocompile_degraded_reason(), "--recompiler \"missing/korv_recompiler\""), nullptr);
    overlay_autocompile_reset();
    overlay_autocompile_configure("no-such-interpreter-here x.py", "");
    ASSERT_NE(overlay_autocompile_degraded_reason(), nullptr);
    EXPECT_NE(std::strstr(overlay_autocompile_degraded_reason(), "does not resolve on PATH"), nullptr);
}

TEST(AutocompileBackend, ResolveTable)
{
    EnvChanges env;
    struct Case {
        const char* env;
        const char* wanted;
        int gcc;
        int expected;
    } cases[] = {
        {"", nullptr, 1, k_backend_id_gcc},       {"", nullptr, 0, k_backend_id_tcc},
        {"", "tcc", 1, k_backend_id_tcc},         {"", "gcc", 0, k_backend_id_gcc},
        {"", "auto-no-gcc", 1, k_backend_id_tcc}, {"", "bogus", 1, k_backend_id_gcc},
        {"auto-no-gcc", "gcc", 1, k_backend_id_tcc}, {"gcc", "tcc", 0, k_backend_id_gcc},
        {"auto", "tcc", 1, k_backend_id_gcc},     {"auto", "gcc", 0, k_backend_id_tcc},
        {"clang", "tcc", 1, k_backend_id_tcc},
    };
    for (const Case& c : cases) {
        env.set("PSX_OVERLAY_BACKEND", c.env);
        EXPECT_EQ(overlay_backend_resolve(c.wanted, c.gcc), c.expected) << c.env << " " << (c.wanted ? c.wanted : "-");
    }
    EXPECT_STREQ(overlay_backend_name(99), "auto");
}

TEST(AutocompileJson, EscapeRules)
{
    char out[64];
    const char text[] = "a\tb\nc\rd\"e\\f\x01\xC3";
    json_escape_into(out, sizeof out, text, sizeof text - 1);
    EXPECT_STREQ(out, "a\\tb\\nc" "d\\\"e\\\\f\\u0001\\u00c3");
    char small[10];
    json_escape_into(small, sizeof small, "abcdefgh", 8);
    EXPECT_STREQ(small, "abc");  // stops with fewer than 8 bytes of room
}

// ---- Data shards ----

class DatashardTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        init_runtime();
        datashard_set_enabled(1);
    }
    void TearDown() override
    {
        datashard_set_enabled(0);
        datashard_reset();
        OverlayTest::TearDown();
    }
    // One call of the function at `key`: reads the word at 0x80120000, writes twice it to
    // 0x80120010 and returns it in v0. 1 when the call was replayed from a shard.
    int call_doubler(uint32_t key, bool poison_it = false)
    {
        ctx.gpr[4] = 0x80120000u;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80010000u;
        if (datashard_on_enter(&ctx, key)) return 1;
        datashard_on_read(0x80120000u, 4);
        const uint32_t v = get32(0x80120000u) * 2;
        put32(0x80120010u, v);
        datashard_on_write(0x80120010u, 4);
        if (poison_it) datashard_poison_dma();
        ctx.gpr[2] = v;
        datashard_on_exit(&ctx);
        return 0;
    }
    std::string stats()
    {
        char json[2048];
        datashard_stats_json(json, sizeof json);
        return json;
    }
};

TEST_F(DatashardTest, RecordThenReplayOnlyWhileTheInputsMatch)
{
    EXPECT_EQ(std::string(datashard_dir()), root + "/" + k_game_id + "/datashards");
    put32(0x80120000u, 7);
    ASSERT_EQ(call_doubler(0x80100000u), 0);
    EXPECT_EQ(datashard_capture_armed, 0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(datashard_dir())) files += e.path().extension() == ".dss";
    EXPECT_EQ(files, 1);
    // The same inputs: the call is replayed, its write and its result come back.
    put32(0x80120010u, 0);
    ctx.gpr[2] = 0;
    ASSERT_EQ(call_doubler(0x80100000u), 1) << stats();
    EXPECT_EQ(get32(0x80120010u), 14u);
    EXPECT_EQ(ctx.gpr[2], 14u);
    EXPECT_EQ(ctx.pc, 0x80010000u);
    // A changed input byte runs the function again; a poisoned recording keeps no shard.
    put32(0x80120000u, 8);
    ASSERT_EQ(call_doubler(0x80100000u, true), 0);
    EXPECT_EQ(get32(0x80120010u), 16u);
    ASSERT_EQ(call_doubler(0x80100000u), 0) << stats();
    EXPECT_NE(stats().find("\"replays\":1,"), std::string::npos) << stats();
}

// A later run replays a shard from its file only when the file is this user's own, closed to
// writes by others and inside the shard folder: a replay writes the file's bytes into guest
// memory.
TEST_F(DatashardTest, AShardFileIsAppliedOnlyFromTheShardFolderAndItsOwner)
{
    put32(0x80120000u, 7);
    ASSERT_EQ(call_doubler(0x80100000u), 0);
    std::string file;
    for (const auto& e : fs::directory_iterator(datashard_dir()))
        if (e.path().extension() == ".dss") file = e.path().string();
    ASSERT_FALSE(file.empty());
    const std::string saved = folder->file("saved.dss");
    fs::copy_file(file, saved);
    // A later run (the shards in memory forgotten) replays from the file.
    auto later_run = [&] {
        datashard_reset();
        init_runtime();
        datashard_set_enabled(1);
        put32(0x80120010u, 0);
        return call_doubler(0x80100000u);
    };
    ASSERT_EQ(later_run(), 1) << stats();
    EXPECT_EQ(get32(0x80120010u), 14u);
    struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"writable by others", [&] { fs::permissions(file, fs::perms::others_write, fs::perm_options::add); }},
        {"a link to a file outside the folder",
         [&] {
             fs::remove(file);
             fs::create_symlink(saved, file);
         }},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        fs::copy_file(saved, file);
        c.plant();
        EXPECT_EQ(later_run(), 0) << c.name;
        EXPECT_NE(stats().find("\"replays\":0,"), std::string::npos) << c.name << ": " << stats();
    }
}

}  // namespace
}  // namespace overlay_test
