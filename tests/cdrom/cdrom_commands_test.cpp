// The command set as one table: (disc, state set-up, command, parameters) ->
// (first response bytes and level, second response due time, bytes and level, status after).
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"

#include <gtest/gtest.h>

using namespace cdrig;

namespace {

// Checks drive commands from end to end: rows() yields one Row per case, and CdromCommandTable
// mounts the row's disc, brings the drive into the wanted state with prepare(), issues the command
// and compares what comes back. The first response is expected with no clock movement, the second
// at an exact cycle. The CdromCommands tests cover sequences that one row cannot express, such as
// cancelled or delayed responses. All of them drive the same emulated drive and clock, so each
// test resets both, and a response has to be acknowledged before the next one can appear.
enum class Disc { none, data, audio_only, mixed };

// States reached by sending real commands in prepare(), so a row with a set-up also relies on
// those commands working.
enum class Prep {
    none,
    motor_off,   // Stop completed: status 0x00
    reading,     // Setloc 00:02:30 and ReadN running
    setloc_far,  // Setloc to 00:10:00 (a long seek)
    setloc_near, // Setloc to 00:02:05
    mode_set,    // Setmode 0xC8, Setfilter 1 2
};

// One case. Levels are the values flag() returns: in this table 3 goes with an accepted command, 5
// with an error, 2 with a completed second response and 1 with a data sector.
struct Row {
    const char* name;
    Disc disc;
    Prep prep;
    uint8_t cmd;
    std::vector<uint8_t> params;
    std::vector<uint8_t> first;
    uint8_t first_level;
    uint64_t second_due;  // cycles after the command; 0 = none
    std::vector<uint8_t> second;
    uint8_t second_level;
    // The motor or shell bit is OR-ed in before comparing, so Stop's 0x00 is checked as 0x02.
    int stat_after;  // -1 = not checked
};

// Cycles from GetID to its second response, shared by the table and the region tests.
const uint64_t k_getid = 33868;

// A rejected command sets bit 0 in the status it returns only: SetlocBadBcd answers 0x03 (0x02
// with the error bit) and a reason byte 0x10, yet the status afterwards is 0x02 again.
std::vector<Row> rows()
{
    // Setloc, Play and GetTD parameters are BCD, hence the rejection of 0x1A and 0x0F. In
    // PauseReading the division truncates: 30 * 42596 / 4500 is 283, which puts the second
    // response at 1124867 cycles.
    return {
        {"GetStat", Disc::data, Prep::none, 0x01, {}, {0x02}, 3, 0, {}, 0, 0x02},
        {"GetStatNoDisc", Disc::none, Prep::none, 0x01, {}, {0x10}, 3, 0, {}, 0, 0x10},
        {"Setloc", Disc::data, Prep::none, 0x02, {0x00, 0x02, 0x10}, {0x02}, 3, 0, {}, 0, 0x02},
        {"SetlocTwoParams", Disc::data, Prep::none, 0x02, {0x00, 0x02}, {0x02}, 3, 0, {}, 0, 0x02},
        {"SetlocBadBcd", Disc::data, Prep::none, 0x02, {0x00, 0x1A, 0x00}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"SetlocFrame75", Disc::data, Prep::none, 0x02, {0x00, 0x02, 0x75}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"SetlocSecond60", Disc::data, Prep::none, 0x02, {0x00, 0x60, 0x00}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"PlayNoDisc", Disc::none, Prep::none, 0x03, {}, {0x11}, 5, 0, {}, 0, 0x10},
        {"PlayDataTrack", Disc::data, Prep::none, 0x03, {0x01}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"PlayTrackPastLast", Disc::mixed, Prep::none, 0x03, {0x04}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"PlayAudioTrack", Disc::mixed, Prep::none, 0x03, {0x02}, {0x82}, 3, 0, {}, 0, 0x82},
        {"PlayAtPositionOfDataTrack", Disc::data, Prep::none, 0x03, {}, {0x82}, 3, 0, {}, 0, 0x82},
        {"ReadN", Disc::data, Prep::setloc_near, 0x06, {}, {0x22}, 3, 0, {}, 0, 0x22},
        {"ReadS", Disc::data, Prep::setloc_near, 0x1B, {}, {0x22}, 3, 0, {}, 0, 0x22},
        {"ReadNNoDisc", Disc::none, Prep::none, 0x06, {}, {0x11}, 5, 0, {}, 0, 0x10},
        // The stream is not restarted: its first sector comes 451584 cycles (double speed) after
        // the ReadN of the set-up, which ran 10000 cycles before this one.
        {"ReadNAtTargetWhileReading", Disc::data, Prep::reading, 0x06, {}, {0x22}, 3, 451584 - 10000, {0x22}, 1,
         0x22},
        {"MotorOnWhileOn", Disc::data, Prep::none, 0x07, {}, {0x03, 0x20}, 5, 0, {}, 0, 0x02},
        {"MotorOn", Disc::data, Prep::motor_off, 0x07, {}, {0x00}, 3, 30000, {0x02}, 2, 0x02},
        {"Stop", Disc::data, Prep::none, 0x08, {}, {0x02}, 3, 30000, {0x00}, 2, 0x00},
        {"StopWhileReading", Disc::data, Prep::reading, 0x08, {}, {0x02}, 3, 30000, {0x00}, 2, 0x00},
        {"PauseIdle", Disc::data, Prep::none, 0x09, {}, {0x02}, 3, 5000, {0x02}, 2, 0x02},
        // Reading at LBA 30 at double speed: 30 * 42596 / 4500 + 1124584.
        {"PauseReading", Disc::data, Prep::reading, 0x09, {}, {0x02}, 3, 30 * 42596 / 4500 + 1124584, {0x02}, 2,
         0x02},
        {"Init", Disc::data, Prep::motor_off, 0x0A, {}, {0x02}, 3, 131072, {0x02}, 2, 0x02},
        {"InitNoDisc", Disc::none, Prep::none, 0x0A, {}, {0x10}, 3, 131072, {0x10}, 2, 0x10},
        {"Mute", Disc::data, Prep::none, 0x0B, {}, {0x02}, 3, 0, {}, 0, 0x02},
        {"Demute", Disc::data, Prep::none, 0x0C, {}, {0x02}, 3, 0, {}, 0, 0x02},
        {"Setfilter", Disc::data, Prep::none, 0x0D, {0x01, 0x02}, {0x02}, 3, 0, {}, 0, 0x02},
        {"Setmode", Disc::data, Prep::none, 0x0E, {0x80}, {0x02}, 3, 0, {}, 0, 0x02},
        {"Getparam", Disc::data, Prep::mode_set, 0x0F, {}, {0x02, 0xC8, 0x00, 0x01, 0x02}, 3, 0, {}, 0, 0x02},
        {"GetlocLBeforeAnyRead", Disc::data, Prep::none, 0x10, {}, {0, 0, 0, 0x02, 0, 0, 0, 0}, 3, 0, {}, 0, 0x02},
        {"GetlocPBeforeAnyRead", Disc::data, Prep::none, 0x11, {}, {0x01, 0x01, 0, 0, 0, 0, 0, 0}, 3, 0, {}, 0, 0x02},
        {"GetTNData", Disc::data, Prep::none, 0x13, {}, {0x02, 0x01, 0x01}, 3, 0, {}, 0, 0x02},
        {"GetTNMixed", Disc::mixed, Prep::none, 0x13, {}, {0x02, 0x01, 0x03}, 3, 0, {}, 0, 0x02},
        {"GetTNNoDisc", Disc::none, Prep::none, 0x13, {}, {0x10, 0x01, 0x01}, 3, 0, {}, 0, 0x10},
        {"GetTDTrack1", Disc::mixed, Prep::none, 0x14, {0x01}, {0x02, 0x00, 0x02}, 3, 0, {}, 0, 0x02},
        // Track 2 starts at 100 + 150 = LBA 250 (00:05:25 absolute, minutes and seconds only).
        {"GetTDTrack2", Disc::mixed, Prep::none, 0x14, {0x02}, {0x02, 0x00, 0x05}, 3, 0, {}, 0, 0x02},
        {"GetTDLeadOutAA", Disc::data, Prep::none, 0x14, {0xAA}, {0x02, 0x00, 0x04}, 3, 0, {}, 0, 0x02},
        {"GetTDLeadOut00", Disc::data, Prep::none, 0x14, {0x00}, {0x02, 0x00, 0x04}, 3, 0, {}, 0, 0x02},
        {"GetTDPastLast", Disc::mixed, Prep::none, 0x14, {0x04}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"GetTDBadBcd", Disc::mixed, Prep::none, 0x14, {0x0F}, {0x03, 0x10}, 5, 0, {}, 0, 0x02},
        {"GetTDNoDisc", Disc::none, Prep::none, 0x14, {0x01}, {0x11, 0x80}, 5, 0, {}, 0, 0x10},
        {"SeekLShort", Disc::data, Prep::setloc_near, 0x15, {}, {0x42}, 3, 2048, {0x22}, 2, 0x22},
        {"SeekPLong", Disc::data, Prep::setloc_far, 0x16, {}, {0x42}, 3, 1806336, {0x22}, 2, 0x22},
        {"SeekLNoDisc", Disc::none, Prep::none, 0x15, {}, {0x15}, 5, 0, {}, 0, 0x10},
        {"Test20", Disc::data, Prep::none, 0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}, 3, 0, {}, 0, 0x02},
        {"TestOther", Disc::data, Prep::none, 0x19, {0x04}, {0x02}, 3, 0, {}, 0, 0x02},
        {"TestNoParam", Disc::data, Prep::none, 0x19, {}, {0x02}, 3, 0, {}, 0, 0x02},
        {"GetIDLicensed", Disc::data, Prep::none, 0x1A, {}, {0x02}, 3, k_getid,
         {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, 2, 0x02},
        {"GetIDAudioOnly", Disc::audio_only, Prep::none, 0x1A, {}, {0x02}, 3, k_getid,
         {0x0A, 0x90, 0, 0, 0, 0, 0, 0}, 5, 0x02},
        {"GetIDNoDisc", Disc::none, Prep::none, 0x1A, {}, {0x10}, 3, k_getid, {0x18, 0x40, 0, 0, 0, 0, 0, 0}, 5, 0x10},
        {"ReadTOC", Disc::data, Prep::none, 0x1E, {}, {0x02}, 3, 30000000, {0x02}, 2, 0x02},
        {"Unknown00", Disc::data, Prep::none, 0x00, {}, {0x03}, 5, 0, {}, 0, 0x02},
        {"Unknown1F", Disc::data, Prep::none, 0x1F, {}, {0x03}, 5, 0, {}, 0, 0x02},
        {"UnknownFF", Disc::data, Prep::none, 0xFF, {}, {0x03}, 5, 0, {}, 0, 0x02},
    };
}

// Finishes a set-up command by letting time pass and then clearing its first response.
void settle()
{
    // This length is part of the ReadNAtTargetWhileReading row, which expects 451584 - 10000 =
    // 441584 cycles; changing it here moves that due time.
    advance(10000);
    ack();
}

// Leaves no response pending, so that the flag seen after the tested command belongs to that
// command.
void prepare(Prep p)
{
    switch (p) {
    case Prep::none: break;
    // Stop answers twice. settle() clears the first answer at 10000 cycles; the second comes at
    // 30000, inside the further 40000, and needs its own acknowledge.
    case Prep::motor_off:
        command(0x08);
        settle();
        advance(40000);
        ack();
        break;
    // The mode goes first because double speed sets the sector timing the rows expect. 00:02:30 is
    // frame 180, less the 150 of lead-in LBA 30, the position used in PauseReading's formula.
    case Prep::reading:
        command(0x0E, {0x80});
        settle();
        command(0x02, {0x00, 0x02, 0x30});
        settle();
        command(0x06);
        settle();
        break;
    case Prep::setloc_far:
        command(0x02, {0x00, 0x10, 0x00});
        settle();
        break;
    // 00:02:05 is LBA 5. Setloc only stores the target; the row's own seek or read command acts on
    // it.
    case Prep::setloc_near:
        command(0x02, {0x00, 0x02, 0x05});
        settle();
        break;
    // The values differ from each other, so Getparam's answer also proves the order of mode, file
    // and channel.
    case Prep::mode_set:
        command(0x0E, {0xC8});
        settle();
        command(0x0D, {0x01, 0x02});
        settle();
        break;
    }
}

class CdromCommandTable : public ::testing::TestWithParam<Row> {
protected:
    // Owns the image files. TearDown runs before this member is destroyed, so the drive is given a
    // null image first.
    Temp tmp;
    void TearDown() override { cdrom_init_with_image(nullptr); }
};

TEST_P(CdromCommandTable, Responses)
{
    const Row& r = GetParam();
    reset_clock();
    std::string path;
    // With no disc the path stays empty, which is turned into a null pointer for cdrom_init below.
    switch (r.disc) {
    case Disc::none: break;
    case Disc::data: path = make_data_disc(tmp, "d"); break;
    case Disc::audio_only: path = make_audio_only_disc(tmp, "a"); break;
    case Disc::mixed: path = make_mixed_disc(tmp, "m"); break;
    }
    cdrom_init_with_image(nullptr);
    cdrom_init(path.empty() ? nullptr : path.c_str());
    prepare(r.prep);

    // Taken after the set-up, so due times count from the tested command alone.
    const uint64_t t0 = now();
    command(r.cmd, r.params);
    EXPECT_EQ(flag(), r.first_level);
    EXPECT_EQ(response(), r.first);
    // Must hold for rejected commands too, such as SetlocBadBcd with its three parameters.
    EXPECT_EQ(read_reg(0, 0) & 0x08, 0x08) << "parameter FIFO emptied";
    // Without this acknowledge the second response would be held back and the timing below would
    // fail.
    ack();
    if (r.second_due == 0) {
        // No second response (a running read delivers data with INT1 instead).
        // 800000 cycles: longer than every second-response delay but ReadTOC's, shorter than
        // the first sector of a read.
        advance(800000);
        EXPECT_EQ(flag(), 0);
    } else {
        // Stopping one cycle short pins the exact due time: GetID must be silent at 33867 cycles
        // and answer at 33868.
        advance(r.second_due - 1);
        EXPECT_EQ(flag(), 0) << "second response early";
        advance(1);
        EXPECT_EQ(flag(), r.second_level);
        // Also shows that issuing, reading and acknowledging take no emulated time.
        EXPECT_EQ(now() - t0, r.second_due);
        EXPECT_EQ(response(), r.second);
        ack();
    }
    if (r.stat_after >= 0) {
        command(0x01);
        const std::vector<uint8_t> st = response();
        // Fatal on purpose, because the next check indexes the first byte.
        ASSERT_EQ(st.size(), 1u);
        // GetStat adds the motor bit (or the shell bit without a disc) before it answers.
        const uint8_t expect = uint8_t(r.stat_after | (r.disc == Disc::none ? 0x10 : 0x02));
        EXPECT_EQ(st[0], expect);
        ack();
    }
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllCommands, CdromCommandTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- behaviour beyond one command ----

struct CdromCommands : ::testing::Test {
    Temp tmp;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        // A fatal failure here makes the test body be skipped, so no test runs without its disc.
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "c").c_str()), 1);
    }
    void TearDown() override { cdrom_init_with_image(nullptr); }
};

TEST_F(CdromCommands, NewCommandCancelsPendingSecondResponse)
{
    command(0x09);  // Pause: INT2 due 5000 cycles later
    ack();
    command(0x01);
    ack();
    // Twenty times Pause's delay, so silence means the response was dropped and not merely late.
    advance(100000);
    EXPECT_EQ(flag(), 0);
}

TEST_F(CdromCommands, SecondResponseWaitsForAcknowledge)
{
    command(0x1A);
    // Far past the 33868 cycles at which the second response falls due, yet the first one must
    // still be readable.
    advance(200000);  // INT3 not acknowledged: GetID's INT2 waits
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    ack();
    // The waiting response appears on the acknowledge itself, with no further cycles.
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response().size(), 8u);
}

TEST_F(CdromCommands, GetIDRegionFollowsTheOverride)
{
    cdrom_set_disc_region("PAL");
    cdrom_set_disc_region("Mars");  // unknown texts change nothing
    command(0x1A);
    ack();
    advance(k_getid);
    const std::vector<uint8_t> r = response();
    ASSERT_EQ(r.size(), 8u);
    // The region text is the last four of the eight bytes; SCEE shows that the unknown name left
    // PAL in force.
    EXPECT_EQ(std::string(r.begin() + 4, r.end()), "SCEE");
    ack();
}

TEST_F(CdromCommands, GetIDRegionComesFromTheDiscsSerial)
{
    Temp t;
    discw::DiscPlan plan;
    const std::string cnf = discw::system_cnf("SLPS_012.34;1");
    plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
    std::string err;
    ASSERT_TRUE(discw::write_iso(t.file("j.iso"), plan, nullptr, &err)) << err;
    // Mounting replaces the disc from SetUp, and the region must follow the new disc's serial.
    ASSERT_EQ(cdrom_init(t.file("j.iso").c_str()), 1);
    command(0x1A);
    ack();
    advance(k_getid);
    std::vector<uint8_t> r = response();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(std::string(r.begin() + 4, r.end()), "SCEI");
    ack();
    // A disc without SYSTEM.CNF answers as NTSC-U.
    discw::DiscPlan bare;
    ASSERT_TRUE(discw::write_iso(t.file("b.iso"), bare, nullptr, &err)) << err;
    ASSERT_EQ(cdrom_init(t.file("b.iso").c_str()), 1);
    command(0x1A);
    ack();
    advance(k_getid);
    r = response();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(std::string(r.begin() + 4, r.end()), "SCEA");
    ack();
}

TEST_F(CdromCommands, GetlocLAfterReadShowsHeaderAndSubheader)
{
    command(0x02, {0x00, 0x02, 0x16});
    ack();
    command(0x06);
    ack();
    // The limit leaves room for the first sector at single speed, 903168 cycles after ReadN.
    advance_until_flag(2000000);
    ack();
    command(0x10);
    // Sector 16 (the volume descriptor) read at 00:02:16, Mode 2, submode 0x08 (data).
    EXPECT_EQ(response(), std::vector<uint8_t>({0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x08, 0x00}));
}

// Follows the status through a disc change: 0x11 while open, 0x12 on the first GetStat after
// closing, then 0x02.
TEST_F(CdromCommands, GetStatAfterShellClosedReportsShellBitOnce)
{
    cdrom_reinsert_disc();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
    ack();
    command(0x01);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x11}));  // open: shell bit, no motor
    ack();
    // Equal to 150 single-speed sector periods of 451584 cycles; by then the shell counts as
    // closed.
    advance(67737600);
    command(0x01);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x12}));
    ack();
    // The previous GetStat reported the shell bit and thereby cleared it, so only the motor bit is
    // left.
    command(0x01);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    ack();
}

} // namespace
