// Speed settings, warm routes, load activity and the post-load boost; the disc roster, disc
// swaps and the simulated shell.
#include "cdrom_rig.h"

#include "app/app.h"
#include "cdrom/cdrom.h"
#include "state/savestate.h"

#include <gtest/gtest.h>

#include <string>

using namespace cdrig;

namespace {

// Read speed and instant budget are module settings that outlive a mount, so TearDown puts back 1
// and 32 for later tests.
struct CdromSpeed : ::testing::Test {
    Temp tmp;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "s").c_str()), 1);
    }
    void TearDown() override
    {
        cdrom_set_read_speed_divisor(1);
        cdrom_apply_read_speed_divisor();
        cdrom_set_instant_max_per_frame(32);
        cdrom_init_with_image(nullptr);
    }
    // Cycles from issuing SeekL to its INT2. The INT3 of Setloc and of SeekL must be acknowledged
    // first, since advance_until_flag returns at once on a set flag. Acknowledging costs no time,
    // as only the advance moves the clock. target is BCD minute, second, frame.
    uint64_t seek_delay(const std::vector<uint8_t>& target)
    {
        command(0x02, target);
        ack();
        const uint64_t t = now();
        command(0x15);
        ack();
        advance_until_flag(5000000);
        EXPECT_EQ(flag(), 2);
        ack();
        return now() - t;
    }
};

TEST_F(CdromSpeed, InstantBudgetIsClamped)
{
    cdrom_set_instant_max_per_frame(0);
    EXPECT_EQ(cdrom_instant_max_per_frame(), 1);
    cdrom_set_instant_max_per_frame(5000);
    EXPECT_EQ(cdrom_instant_max_per_frame(), 4096);
    cdrom_set_instant_max_per_frame(77);
    EXPECT_EQ(cdrom_instant_max_per_frame(), 77);
}

TEST_F(CdromSpeed, ConfiguredDivisorWaitsForTheBootPoint)
{
    cdrom_set_read_speed_divisor(4);
    EXPECT_EQ(cdrom_read_speed_divisor(), 1);
    EXPECT_EQ(cdrom_apply_read_speed_divisor(), 4);
    EXPECT_EQ(cdrom_read_speed_divisor(), 4);
    cdrom_init(nullptr);  // a reset keeps the configured divisor but runs at console speed
    EXPECT_EQ(cdrom_read_speed_divisor(), 1);
    EXPECT_EQ(cdrom_apply_read_speed_divisor(), 4);
}

TEST_F(CdromSpeed, SeekDelaysUnderDivisors)
{
    cdrom_set_read_speed_divisor(2);
    cdrom_apply_read_speed_divisor();
    // 30 s is LBA 30 * 75 - 150 = 2100, far from the start. The next two targets are LBA 2101 and
    // 2102, each one sector on from the last, so the order of these calls decides which delay
    // applies.
    EXPECT_EQ(seek_delay({0x00, 0x30, 0x00}), 903168u);  // long seek
    EXPECT_EQ(seek_delay({0x00, 0x30, 0x01}), 1024u);    // short seek
    cdrom_set_read_speed_divisor(8);
    cdrom_apply_read_speed_divisor();
    EXPECT_EQ(seek_delay({0x00, 0x30, 0x02}), 500u);
}

TEST_F(CdromSpeed, WarmRouteMatchesAndMismatches)
{
    const int32_t entries[2] = {100, 200};
    // A refused call returns 1 as well once this route is held, so the result does not report
    // success.
    EXPECT_EQ(cdrom_add_warm_route(50, entries, 2, 64), 1);
    EXPECT_EQ(cdrom_add_warm_route(-1, entries, 2, 64), 1);   // refused: negative arm LBA
    EXPECT_EQ(cdrom_add_warm_route(60, entries, 0, 64), 1);   // refused: no entries
    EXPECT_EQ(cdrom_add_warm_route(60, nullptr, 2, 64), 1);   // refused: missing list
    auto setloc = [](int32_t lba) {
        // MSF addresses count from 150 frames before LBA 0: LBA 100 becomes frame 250, sent as BCD
        // 00:03:25.
        const int32_t a = lba + 150;
        auto bcd = [](int32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
        ack();
    };
    char json[512];
    // LBA 50 arms the route, then 100 and 200 are matched in order. matches is 1 although two
    // entries matched, so it does not count entries; next_entry does.
    setloc(50);
    setloc(100);
    setloc(100);  // a repeat of the last matched target changes nothing
    setloc(200);
    cdrom_warm_route_status_json(json, sizeof json);
    std::string s = json;
    EXPECT_NE(s.find("\"active\":1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"matches\":1,\"mismatches\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"next_entry\":2"), std::string::npos) << s;
    EXPECT_NE(s.find("\"rate\":64"), std::string::npos) << s;
    setloc(300);
    cdrom_warm_route_status_json(json, sizeof json);
    s = json;
    EXPECT_NE(s.find("\"active\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"matches\":1,\"mismatches\":1"), std::string::npos) << s;
    // The text is bare members with no enclosing braces, so a caller that wants an object has to
    // supply them.
    EXPECT_EQ(s.find("{"), std::string::npos);
    EXPECT_EQ(cdrom_warm_route_status_json(json, 0), 0);
}

TEST_F(CdromSpeed, WarmRoutePacesItsSectors)
{
    const int32_t entries[1] = {30};
    cdrom_add_warm_route(25, entries, 1, 64);
    command(0x0E, {0x80});
    ack();
    // BCD 02:25 is LBA 25, which arms the route, and 02:30 is LBA 30, its one entry, so the read
    // starts on an active route. Each sector then takes 564480 / 64 = 8820 cycles instead of the
    // 225792 of double speed.
    command(0x02, {0x00, 0x02, 0x25});
    ack();
    command(0x02, {0x00, 0x02, 0x30});
    ack();
    const uint64_t t = now();
    command(0x06);
    ack();
    advance_until_flag(2000000);
    EXPECT_EQ(now() - t, uint64_t(564480 / 64));
    ack();
    const uint64_t t2 = now();
    advance_until_flag(2000000);
    EXPECT_EQ(now() - t2, uint64_t(564480 / 64));
}

TEST_F(CdromSpeed, ReadHoldWaitsForASlowConsumerAtMostOnePeriod)
{
    cdrom_set_read_speed_divisor(4);
    cdrom_apply_read_speed_divisor();
    command(0x0E, {0x80});
    ack();
    command(0x02, {0x00, 0x02, 0x30});
    ack();
    command(0x06);
    ack();
    advance_until_flag(2000000);
    const uint64_t t = now();
    CdromCounters c0, c1;
    cdrom_get_counters(&c0);
    // The flag stays set: the next sector waits up to one console period (225792 cycles at
    // double speed) before its own 56448 cycles run.
    uint64_t spent = 0;
    // advance_until_flag would return at once while the flag is held, so the pended-interrupt
    // counter is polled every 1000 cycles. That step is the last term of the upper bound: the
    // sector must fall between 282240 and 339688 cycles.
    do {
        advance(1000);
        spent += 1000;
        cdrom_get_counters(&c1);
    } while (c1.int1_pended == c0.int1_pended && spent < 2000000);
    EXPECT_EQ(c1.int1_pended, c0.int1_pended + 1);
    EXPECT_GE(c1.read_hold_cycles - c0.read_hold_cycles, 225792u);
    EXPECT_GE(now() - t, 225792u + 56448u);
    EXPECT_LE(now() - t, 225792u + 2u * 56448u + 1000u);
}

TEST_F(CdromSpeed, LoadActivityLingers30FramesAfterTheLastSector)
{
    // Set by hand before the read, as the burst's last_frame and the linger are measured in these
    // host frames: delivered at 1000, active at 1030, idle at 1031.
    host_frame_count = 1000;
    command(0x02, {0x00, 0x02, 0x30});
    ack();
    command(0x06);
    EXPECT_TRUE(cdrom_load_active());
    EXPECT_EQ(cdrom_data_read_active(), 1);
    ack();
    advance_until_flag(2000000);
    ack();
    const uint64_t delivered = cdrom_sectors_delivered();
    EXPECT_GT(delivered, 0u);
    command(0x09);  // Pause
    ack();
    EXPECT_EQ(cdrom_data_read_active(), 0);
    host_frame_count = 1030;
    EXPECT_TRUE(cdrom_load_active());
    host_frame_count = 1031;
    EXPECT_FALSE(cdrom_load_active());
    CdromBurst b[4];
    ASSERT_GE(cdrom_copy_bursts(b, 4), 1);
    EXPECT_EQ(b[0].last_frame, 1000u);
    EXPECT_EQ(cdrom_copy_bursts(b, 0), 0);
    host_frame_count = 0;
}

TEST_F(CdromSpeed, PostLoadBoostClampsAPendingPause)
{
    command(0x02, {0x00, 0x02, 0x30});
    ack();
    command(0x06);
    ack();
    advance_until_flag(2000000);
    ack();
    command(0x09);  // reading: the pause takes about two million cycles
    ack();
    const uint64_t t = now();
    // Arming shortens the wait already running: INT2 comes 4096 cycles from here. The 180 is a
    // separate countdown that falls with the ticks below, while busy drops to 0 as soon as the
    // pause is answered and acknowledged.
    cdrom_arm_post_load_boost();
    EXPECT_EQ(cdrom_post_load_boost_remaining(), 180);
    EXPECT_EQ(cdrom_post_load_boost_busy(), 1);
    advance_until_flag(3000000);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(now() - t, 4096u);
    ack();
    EXPECT_EQ(cdrom_post_load_boost_busy(), 0);
    for (int i = 0; i < 200; i++) cdrom_post_load_boost_tick();
    EXPECT_EQ(cdrom_post_load_boost_remaining(), 0);
}

// ---- roster, swap and shell ----

struct CdromSwap : ::testing::Test {
    Temp tmp;
    std::string a, b;
    void SetUp() override
    {
        reset_clock();
        a = make_data_disc(tmp, "disc1");
        // 300 sectors against the default 200 of disc1, so the lead-out tells which one is
        // mounted.
        b = make_data_disc(tmp, "disc2", 300);
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(a.c_str()), 1);
    }
    void TearDown() override
    {
        cdrom_set_disc_roster(nullptr, 0, 0);
        cdrom_init_with_image(nullptr);
    }
};

TEST_F(CdromSwap, RosterSkipsMissingAndOverlongPaths)
{
    const std::string too_long(1024, 'x');
    const char* paths[4] = {a.c_str(), nullptr, too_long.c_str(), b.c_str()};
    // Null and 1024-character paths are dropped and the rest renumbered from 1, so current disc 2
    // means b, which was fourth in the array. Further down, 3 exceeds the two kept and selects
    // none.
    cdrom_set_disc_roster(paths, 4, 2);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);
    EXPECT_EQ(std::string(cdrom_disc_roster_path(1)), a);
    EXPECT_EQ(std::string(cdrom_disc_roster_path(2)), b);
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
    EXPECT_EQ(cdrom_selected_disc(), 2);
    cdrom_set_disc_roster(paths, 4, 3);
    EXPECT_EQ(cdrom_selected_disc(), 0);
}

TEST_F(CdromSwap, SelectingDiscTwoMountsItAndSetsTheToken)
{
    const char* paths[2] = {a.c_str(), b.c_str()};
    cdrom_set_disc_roster(paths, 2, 1);
    EXPECT_EQ(cdrom_current_disc_leadout(), 200u);
    EXPECT_EQ(cdrom_select_disc(3), 0);
    EXPECT_EQ(cdrom_select_disc(2), 1);
    EXPECT_EQ(cdrom_selected_disc(), 2);
    EXPECT_STREQ(savestate_disc_token(), "_disc2");
    EXPECT_EQ(cdrom_current_disc_leadout(), 300u);
    EXPECT_EQ(cdrom_current_disc_track_count(), 1);
    EXPECT_EQ(cdrom_is_disc_ready(), 0);  // shell open
    // The opened shell reports INT5: status 0x10 for shell open plus 0x01 for error, then error
    // code 0x08.
    EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
    ack();
    // While open, disc commands answer as without a disc.
    command(0x06);
    EXPECT_EQ(flag(), 5);
    ack();
    // The shell closes by itself after 67737600 cycles, two seconds at 33868800 per second.
    advance(67737600);
    EXPECT_EQ(cdrom_is_disc_ready(), 1);
    command(0x06);
    EXPECT_EQ(flag(), 3);
    ack();
}

TEST_F(CdromSwap, OneDiscRosterClearsTheToken)
{
    const char* paths[1] = {b.c_str()};
    cdrom_set_disc_roster(paths, 1, 1);
    // A token is planted first so that its removal shows.
    savestate_set_disc_token(7);
    EXPECT_EQ(cdrom_select_disc(1), 1);
    EXPECT_STREQ(savestate_disc_token(), "");
}

TEST_F(CdromSwap, UnopenableDiscLeavesTheDriveEmpty)
{
    const std::string missing = tmp.file("missing.cue");
    const char* paths[2] = {a.c_str(), missing.c_str()};
    cdrom_set_disc_roster(paths, 2, 1);
    // A failed mount does not fall back to the old disc: selection and lead-out both become 0. The
    // shell still opened, hence the acknowledge, and GetStat keeps 0x10 after the closing time
    // because the drive is empty.
    EXPECT_EQ(cdrom_select_disc(2), 0);
    EXPECT_EQ(cdrom_selected_disc(), 0);
    EXPECT_EQ(cdrom_current_disc_leadout(), 0u);
    ack();
    advance(67737600);
    command(0x01);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x10}));
    ack();
    EXPECT_EQ(cdrom_select_disc(1), 1);  // a later selection mounts another entry
}

TEST_F(CdromSwap, ReinsertWhileInt3PendingReportsAfterTheAcknowledge)
{
    command(0x01);
    // INT5 has to wait here, or it would replace GetStat's unread reply.
    cdrom_reinsert_disc();
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    ack();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
    ack();
}

TEST_F(CdromSwap, ReinsertStopsAReadAndASecondOpeningRestartsTheTimer)
{
    command(0x02, {0x00, 0x02, 0x30});
    ack();
    command(0x06);
    ack();
    cdrom_reinsert_disc();
    ack();
    EXPECT_EQ(cdrom_data_read_active(), 0);
    // Half the time, a second opening, then half plus 10: that is 67737610 cycles since the first
    // opening, enough to close the shell had the timer not restarted, but only 33868810 since the
    // second. Another half brings that to 67737610, past the limit.
    advance(67737600 / 2);
    cdrom_reinsert_disc();
    ack();
    advance(67737600 / 2 + 10);
    EXPECT_EQ(cdrom_is_disc_ready(), 0);
    advance(67737600 / 2);
    EXPECT_EQ(cdrom_is_disc_ready(), 1);
    EXPECT_EQ(flag(), 0);  // no sector came while the shell was open
}

} // namespace
