/*
 * Checks the event ring, which stamps each record with the machine state and a sequence number and
 * keeps the newest 65536. The tests set the fake machine's fields, record events, and read them
 * back singly by sequence number, as a JSON tail in a bounded buffer, or as a dump file. The ring
 * is shared by the whole process, so the fixture resets it before and after each test; expected
 * sequence numbers start at 0 for that reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/event_ring.h"
#include "fake_machine.h"
#include "test_util.h"
#include "tests/support/temp_env.h"

namespace {

class EventRing : public testing::Test {
protected:
    FakeMachineScope machine;
    void SetUp() override { event_ring_reset(); }
    void TearDown() override { event_ring_reset(); }

    // Builds the string from the returned length, so a length that disagrees with the text written
    // shows up in the comparisons.
    static std::string tail(int size, int n)
    {
        std::vector<char> buf((size_t)size);
        int len = event_ring_tail_json(buf.data(), size, n);
        return std::string(buf.data(), (size_t)len);
    }
};

TEST_F(EventRing, EmptyRingDumpsEmptyArrayAndEmptyTail)
{
    std::string path = test_temp_dir() + "/ring.json";
    // The result is the number of records written. An empty ring gives 0 and still produces a
    // file; failure is -1.
    EXPECT_EQ(event_ring_write_json(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "[]\n");
    EXPECT_EQ(tail(4096, 0), "{\"total\":0,\"events\":[]}");
}

TEST_F(EventRing, RecordStampsTheMachineStateInItsJsonForm)
{
    // Larger than 32 bits, to show that the cycle count is not cut. It is printed in decimal, as
    // is detail (0x01000401 is 16778241), while addresses, masks and aux are eight-digit
    // hexadecimal.
    g_fake.cycle = 123456789012ull;
    g_fake.last_store_pc = 0x80012340;
    g_fake.last_func = 0x80010000;
    g_fake.istat = 0x5;
    g_fake.imask = 0x7FF;
    event_ring_record(EventKind::DMA_KICK, 2, 0x01000401);
    EXPECT_EQ(tail(4096, 1),
              "{\"total\":1,\"events\":[{\"seq\":0,\"cycle\":123456789012,\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\","
              "\"pc\":\"0x80012340\",\"func\":\"0x80010000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\","
              "\"imask\":\"0x000007FF\",\"detail\":16778241,\"aux\":\"0x00000002\"}]}");
}

TEST_F(EventRing, KindOnlyFormRecordsDetailZero)
{
    // The nonzero detail of this first record makes a value carried over into the next one
    // visible.
    event_ring_record(EventKind::ENQ, 0x18, 77);
    event_ring_record_kind(EventKind::DEQ, 0x10);
    EventRingEntry e;
    ASSERT_EQ(event_ring_read(1, &e), 1);
    EXPECT_EQ(e.kind, (uint16_t)EventKind::DEQ);
    EXPECT_EQ(e.aux, 0x10);
    EXPECT_EQ(e.detail, 0u);
}

// A nonzero overlay address decides the mode even while the interpreter flag is set; the flag
// counts only without an overlay.
TEST_F(EventRing, ModeFollowsOverlayThenInterpreterThenStatic)
{
    struct Case {
        uint32_t overlay_pc;
        int interp;
        ExecMode mode;
    } cases[] = {
        {0x80100000, 1, ExecMode::NATIVE_OVERLAY},
        {0x80100000, 0, ExecMode::NATIVE_OVERLAY},
        {0, 1, ExecMode::INTERP},
        {0, 0, ExecMode::STATIC},
    };
    uint64_t seq = 0;
    for (const Case& c : cases) {
        g_fake.overlay_pc = c.overlay_pc;
        g_fake.interp = c.interp;
        event_ring_record_kind(EventKind::IRQ_DELIVER, 0);
        EventRingEntry e;
        ASSERT_EQ(event_ring_read(seq++, &e), 1);
        EXPECT_EQ(e.mode, (uint8_t)c.mode) << "overlay " << c.overlay_pc << " interp " << c.interp;
        EXPECT_EQ(e.ovl, c.overlay_pc);
    }
}

TEST_F(EventRing, NamesOfKindsAndModes)
{
    // The twelfth entry is one past the last named kind and falls back to NONE, as 0xFFFF does.
    const char* kinds[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                           "DMA_DONE",     "MODE",        "DMA_SCHED", "ENQ",        "DEQ",          "NONE"};
    for (uint16_t k = 0; k < 12; ++k) EXPECT_STREQ(event_kind_name(k), kinds[k]) << k;
    EXPECT_STREQ(event_kind_name(0xFFFF), "NONE");
    EXPECT_STREQ(exec_mode_name(0), "UNKNOWN");
    EXPECT_STREQ(exec_mode_name(1), "STATIC");
    EXPECT_STREQ(exec_mode_name(2), "NATIVE_OVERLAY");
    EXPECT_STREQ(exec_mode_name(3), "INTERP");
    EXPECT_STREQ(exec_mode_name(4), "UNKNOWN");

    // A kind without a name is still recorded and listed, not rejected.
    event_ring_record_kind(static_cast<EventKind>(11), 0);
    EXPECT_NE(tail(4096, 1).find("\"kind\":\"NONE\""), std::string::npos);
}

TEST_F(EventRing, WrapKeepsTheNewestRecordsAndDumpsThemInOrder)
{
    // 70000 records are 4464 more than the ring holds, so 0 to 4463 are overwritten and 4464 is
    // the oldest left.
    for (uint32_t i = 0; i < 70000; ++i) {
        g_fake.cycle = i * 10ull;
        event_ring_record(EventKind::ENQ, 1, i);
    }
    EXPECT_EQ(event_ring_total(), 70000u);

    // Overwrite detection: record 4463 was replaced by record 4463 + 65536.
    EventRingEntry e;
    // A return of 0 means that the slot no longer holds the requested record, yet the entry is
    // filled with what is there now, number 69999. Callers must check the result before using the
    // entry.
    EXPECT_EQ(event_ring_read(4463, &e), 0);
    EXPECT_EQ(e.seq, 4463u + 65536u);
    EXPECT_EQ(event_ring_read(4464, &e), 1);
    EXPECT_EQ(e.seq, 4464u);
    EXPECT_EQ(e.detail, 4464u);
    EXPECT_EQ(e.cycle, 44640u);

    std::string path = test_temp_dir() + "/ring.json";
    EXPECT_EQ(event_ring_write_json(path.c_str()), 65536);
    std::string text = read_file(path);
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(text.rfind("[{\"seq\":4464,\"cy", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
    size_t records = 0;
    // Counting the record openings checks the file's contents against the returned count
    // independently.
    for (size_t p = text.find("{\"seq\":"); p != std::string::npos; p = text.find("{\"seq\":", p + 1)) ++records;
    EXPECT_EQ(records, 65536u);
    EXPECT_NE(text.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(text.find("{\"seq\":4463,"), std::string::npos);
    // Pins the layout of one record per line, with the comma before the line break.
    EXPECT_NE(text.find("}" ",\n" "{\"seq\":4465,"), std::string::npos);
}

TEST_F(EventRing, TailListsOnlyExistingRecordsOldestFirst)
{
    for (int i = 0; i < 3; ++i) event_ring_record_kind(EventKind::IRQ_GATE, 3);
    // Asks for ten with three recorded; the start must stop at 0 and not wrap below it.
    std::string t = tail(65536, 10);
    EXPECT_EQ(t.rfind("{\"total\":3,\"events\":[{\"seq\":0,", 0), 0u) << t.substr(0, 80);
    size_t p0 = t.find("{\"seq\":0,"), p1 = t.find(",{\"seq\":1,"), p2 = t.find(",{\"seq\":2,");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    EXPECT_LT(p0, p1);
    EXPECT_LT(p1, p2);
    EXPECT_EQ(t.substr(t.size() - 2), "]}");
}

TEST_F(EventRing, TailDefaultsTo256AndStopsAtTheBudget)
{
    for (int i = 0; i < 1000; ++i) event_ring_record_kind(EventKind::ENQ, 0);
    // A count of 0 selects the default of 256, so the first record listed is 1000 - 256 = 744.
    std::string t = tail(1 << 20, 0);
    EXPECT_EQ(t.rfind("{\"total\":1000,\"events\":[{\"seq\":744", 0), 0u) << t.substr(0, 80);

    // A small buffer holds the header, as many records as fit before size - 600, and "]}".
    std::string small = tail(1200, 50);
    EXPECT_LT(small.size(), 1200u);
    EXPECT_EQ(small.substr(small.size() - 2), "]}");
    EXPECT_NE(small.find("{\"seq\":950,"), std::string::npos);
    EXPECT_EQ(small.find("{\"seq\":999,"), std::string::npos);
}

TEST_F(EventRing, TailIntoTinyBufferHasNoRecords)
{
    event_ring_record_kind(EventKind::ENQ, 0);
    // At 600 bytes or less the 600-byte reserve uses up the whole budget. The total still says 1,
    // which tells a reader that records exist but did not fit.
    for (int size : {600, 100, 30}) EXPECT_EQ(tail(size, 5), "{\"total\":1,\"events\":[]}") << size;
}

TEST_F(EventRing, UnwritablePathFailsAndLeavesTheRing)
{
    event_ring_record(EventKind::DMA_DONE, 4, 9);
    std::string path = test_temp_dir() + "/missing_dir/ring.json";
    EXPECT_EQ(event_ring_write_json(path.c_str()), -1);
    EXPECT_EQ(event_ring_total(), 1u);
    EventRingEntry e;
    ASSERT_EQ(event_ring_read(0, &e), 1);
    EXPECT_EQ(e.detail, 9u);
}

TEST_F(EventRing, ResetRestartsTheSequence)
{
    for (int i = 0; i < 5; ++i) event_ring_record_kind(EventKind::ENQ, 0);
    event_ring_reset();
    EXPECT_EQ(event_ring_total(), 0u);
    EventRingEntry e;
    // Record 3 existed before the reset. Getting kind 0 back shows that the slots were cleared
    // too, not just the counter.
    EXPECT_EQ(event_ring_read(3, &e), 0);
    EXPECT_EQ(e.kind, 0);
    event_ring_record_kind(EventKind::DEQ, 0);
    ASSERT_EQ(event_ring_read(0, &e), 1);
    EXPECT_EQ(e.seq, 0u);
}

TEST_F(EventRing, FailedDumpKeepsThePreviousFile)
{
    std::string dir = test_temp_dir();
    std::string path = dir + "/ring.json";
    event_ring_record_kind(EventKind::ENQ, 0);
    ASSERT_EQ(event_ring_write_json(path.c_str()), 1);
    std::string before = read_file(path);
    // The second record makes the new dump longer than the old one, so it must run into the limit
    // set below.
    event_ring_record_kind(EventKind::DEQ, 0);
    {
        // A file-size limit just above the old dump makes the longer new one fail part way.
        ScopedFileSizeLimit limit(before.size() + 1);
        // Without an active limit the dump would succeed, and the failure checked next would not
        // be tested.
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(event_ring_write_json(path.c_str()), -1);
    }
    // Read after the limit's scope has ended; the old content must be unchanged byte for byte.
    EXPECT_EQ(read_file(path), before);
    // Nothing but the dump is left in the folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) entries += entry.path() != path;
    EXPECT_EQ(entries, 0u);
}

} // namespace
