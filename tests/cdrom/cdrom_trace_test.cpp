// The controller's trace ring, command and sector histories, snapshot and last-sector peek.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace cdrig;

namespace {

// Drives the emulated controller through register writes and clock advances, then reads back what
// its diagnostic recorders kept. The fixture mounts a fresh disc and then clears the trace and
// both histories, so a test's counts start at zero instead of including the mount. The ring
// getters return a running total and hand out the storage through a pointer, so entry i sits at i
// modulo the ring size. Timing records are fetched by absolute number instead, and those tests
// measure from a count taken beforehand. A sector read leaves its last response pending, and tests
// that read on must acknowledge it first.
struct CdromTrace : ::testing::Test {
    Temp tmp;
    discw::DiscLayout layout;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "tr", 200, false, &layout).c_str()), 1);
        cdrom_clear_trace();
        cdrom_clear_command_history();
        cdrom_clear_sector_history();
    }
    void TearDown() override { cdrom_init_with_image(nullptr); }
    // Converts the file's LBA to the BCD minute, second and frame that command 0x02 takes, after
    // adding the 150-frame lead-in. LBA 22, for instance, becomes 172 and is sent as 00 02 22.
    // Both command responses are acknowledged, but the sector's own is not.
    void read_file_sector()
    {
        const uint32_t a = layout.file_lba[1] + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
        ack();
        command(0x06);
        ack();
        advance_until_flag(4000000);
    }
};

TEST_F(CdromTrace, RegisterAccessesAndCommandsAreTraced)
{
    command(0x01);  // GetStat
    const CdromTraceEntry* ring = nullptr;
    const uint64_t n = cdrom_trace_ring(&ring);
    ASSERT_NE(ring, nullptr);
    ASSERT_GE(n, 3u);
    bool wrote = false, executed = false, posted = false;
    // Few entries exist after the fixture's clear, so slot i still holds entry i. Once the ring
    // has wrapped, a walk from 0 would meet newer sequence numbers and the seq check would fail.
    for (uint64_t i = 0; i < n; ++i) {
        const CdromTraceEntry& e = ring[i % k_cdrom_trace_size];
        EXPECT_EQ(e.seq, i);
        wrote |= e.kind == 'W' && e.addr == 0x1F801801 && e.val == 0x01;
        executed |= e.kind == 'C' && e.val == 0x01;
        posted |= e.kind == 'I' && e.val == 3;
    }
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(executed);
    EXPECT_TRUE(posted);
    const CdromCommandRecord* cmds = nullptr;
    ASSERT_EQ(cdrom_command_history_ring(&cmds), 1u);
    EXPECT_EQ(cmds[0].kind, 'C');
    EXPECT_EQ(cmds[0].command, 0x01);
    // Clearing resets the running total as well as the contents, and the getter accepts null when
    // just the count is wanted.
    cdrom_clear_trace();
    EXPECT_EQ(cdrom_trace_ring(nullptr), 0u);
}

// Initialisation empties the trace ring and both histories and leaves one `init` entry that
// says whether a disc is ready: by path (start-up) and by image alike.
TEST_F(CdromTrace, InitStartsTheRingsAfreshWithAnInitEntry)
{
    read_file_sector();
    ASSERT_GT(cdrom_trace_ring(nullptr), 1u);
    ASSERT_GT(cdrom_command_history_ring(nullptr), 0u);
    ASSERT_GT(cdrom_sector_history_ring(nullptr), 0u);
    struct Case {
        const char* how;
        bool with_disc;
    };
    for (const Case c : {Case{"cdrom_init(path)", true}, Case{"cdrom_init_with_image(null)", false},
                         Case{"cdrom_init(path) again", true}}) {
        if (c.with_disc) ASSERT_EQ(cdrom_init(make_data_disc(tmp, "again", 200, false, &layout).c_str()), 1);
        else cdrom_init_with_image(nullptr);
        const CdromTraceEntry* ring = nullptr;
        ASSERT_EQ(cdrom_trace_ring(&ring), 1u) << c.how;
        EXPECT_EQ(ring[0].kind, 'N') << c.how;
        EXPECT_EQ(ring[0].val, c.with_disc ? 1 : 0) << c.how;
        EXPECT_EQ(cdrom_command_history_ring(nullptr), 0u) << c.how;
        EXPECT_EQ(cdrom_sector_history_ring(nullptr), 0u) << c.how;
        // Refills the rings so that the next initialisation has something to empty. The last case
        // instead starts from the lone entry left by the start without a disc, and must still end
        // with one entry, not two.
        if (c.with_disc) read_file_sector();
    }
}

TEST_F(CdromTrace, TheRingKeepsTheNewestEntries)
{
    // One entry more than the ring holds: the last has sequence k_cdrom_trace_size and wraps onto
    // slot 0, while slot 1 keeps entry 1. The returned total is not capped at the ring size.
    for (uint32_t i = 0; i < k_cdrom_trace_size + 1; ++i) cdrom_trace_record('W', 0, int32_t(i), 1);
    const CdromTraceEntry* ring = nullptr;
    ASSERT_EQ(cdrom_trace_ring(&ring), uint64_t(k_cdrom_trace_size) + 1);
    EXPECT_EQ(ring[0].seq, uint64_t(k_cdrom_trace_size));
    EXPECT_EQ(ring[1].seq, 1u);
}

TEST_F(CdromTrace, SectorHistorySnapshotAndPeek)
{
    read_file_sector();
    const CdromSectorRecord* recs = nullptr;
    ASSERT_EQ(cdrom_sector_history_ring(&recs), 1u);
    EXPECT_EQ(recs[0].lba, int32_t(layout.file_lba[1]));
    EXPECT_EQ(recs[0].size, 2048);
    EXPECT_EQ(recs[0].data_delivered, 1);
    EXPECT_EQ(recs[0].bytes_len, 128);
    EXPECT_EQ(stamped_lba(recs[0].bytes), layout.file_lba[1]);

    CdromStateSnapshot s;
    cdrom_get_state(&s);
    EXPECT_EQ(s.has_disc, 1);
    EXPECT_EQ(s.reading, 1);
    EXPECT_EQ(s.last_lba, int32_t(layout.file_lba[1]));
    EXPECT_EQ(s.sector_size, 2048);
    EXPECT_EQ(s.sector_available, 1);
    EXPECT_EQ(s.seq, cdrom_trace_ring(nullptr));
    cdrom_get_state(nullptr);

    uint8_t buf[100];
    CdromSectorPeekInfo info;
    // The length is cut at the sector's end: 2048 - 2000 leaves 48 of the 100 bytes asked for. An
    // offset of exactly 2048 leaves none.
    EXPECT_EQ(cdrom_peek_last_sector(2000, 100, buf, &info), 48u);
    EXPECT_EQ(info.last_size, 2048);
    EXPECT_EQ(cdrom_peek_last_sector(0, 4, buf, nullptr), 4u);
    EXPECT_EQ(stamped_lba(buf), layout.file_lba[1]);
    EXPECT_EQ(cdrom_peek_last_sector(2048, 4, buf, nullptr), 0u);
    EXPECT_EQ(cdrom_peek_last_sector(0, 4, nullptr, nullptr), 0u);
}

TEST_F(CdromTrace, TimingRecordsFollowEachDataSector)
{
    cdrom_timing_reset();
    char json[2048];
    ASSERT_GT(cdrom_timing_stats_json(json, sizeof json), 0);
    // The trailing comma makes the search match the whole number 0 and not the start of a longer
    // one.
    EXPECT_NE(std::string(json).find("\"data_sectors\":0,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"late_cycles_avg\":0,"), std::string::npos) << json;
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
    EXPECT_EQ(cdrom_timing_stats_json(json, 0), 0);

    write_reg(2, 1, 0x1F);  // every interrupt level enabled: the line is raised
    const uint64_t before = cdrom_timing_record_count();
    read_file_sector();
    advance(6000);  // the line follows the response after a short delay
    // Three further sectors after the first give at least four records.
    for (int i = 0; i < 3; ++i) {
        ack();
        advance_until_flag(4000000);
        advance(6000);
    }
    const uint64_t n = cdrom_timing_record_count();
    ASSERT_GE(n - before, 4u);
    CdromTimingRecord r;
    ASSERT_EQ(cdrom_timing_record_get(before, &r), 1);
    EXPECT_EQ(r.lba, int32_t(layout.file_lba[1]));
    EXPECT_TRUE(r.flags & k_cd_timing_data);
    EXPECT_TRUE(r.flags & k_cd_timing_irq_armed);
    EXPECT_TRUE(r.flags & k_cd_timing_intc_seen);
    EXPECT_GE(r.buffer, r.due);
    EXPECT_GE(r.intc, r.irq_arm);
    ASSERT_EQ(cdrom_timing_record_get(before + 1, &r), 1);
    EXPECT_EQ(r.lba, int32_t(layout.file_lba[1]) + 1);
    // Number n is one past the newest record. UINT64_MAX guards against a range check that adds to
    // the index and wraps.
    EXPECT_EQ(cdrom_timing_record_get(n, &r), 0);
    EXPECT_EQ(cdrom_timing_record_get(UINT64_MAX, &r), 0);
    ASSERT_GT(cdrom_timing_stats_json(json, sizeof json), 0);
    const std::string text = json;
    EXPECT_EQ(text.find("\"data_sectors\":0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"read_start_count\":1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"latency_upper_cycles\":"), std::string::npos) << text;
}

TEST_F(CdromTrace, TimingRecordsOlderThanTheRingAreGone)
{
    const uint64_t base = cdrom_timing_record_count();
    for (uint32_t i = 0; i < k_cdrom_timing_size + 1; ++i) cdrom_timing_note_sector(0, int32_t(i), k_cd_timing_data);
    const uint64_t n = cdrom_timing_record_count();
    CdromTimingRecord r;
    // With size + 1 records added, this number equals base: the first one noted, just overwritten.
    // The next number is the oldest still held.
    EXPECT_EQ(cdrom_timing_record_get(n - k_cdrom_timing_size - 1, &r), 0);
    ASSERT_EQ(cdrom_timing_record_get(n - k_cdrom_timing_size, &r), 1);
    EXPECT_EQ(r.seq, n - k_cdrom_timing_size);
    EXPECT_EQ(n - base, uint64_t(k_cdrom_timing_size) + 1);
}

} // namespace
