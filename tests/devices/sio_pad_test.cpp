// Controller protocol: golden byte exchanges for each controller type and configuration
// command, rumble, deferred type changes and the rotary data.
#include "sio_fixture.h"

using namespace siotest;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test starts from fresh_port, with two connected digital pads and nothing pressed. The
// sio_pad_ setters act as the host, transfer as the guest. Answers line up with the sent bytes:
// index 0 answers the address 0x01, index 1 the command with the controller's id, and the payload
// starts at index 3.
class SioPad : public ::testing::Test {
protected:
    void SetUp() override { fresh_port(); }
};

// 01 43 00 01 00: enter configuration mode.
const Bytes k_enter_config = {0x01, 0x43, 0x00, 0x01, 0x00};
// Byte 3 decides: 1 enters, 0 leaves. Leaving takes nine bytes because a pad in configuration mode
// answers with the long F3 frame; entering needs five, the length of a digital poll.
const Bytes k_leave_config = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(SioPad, DigitalPoll)
{
    // The low nibble of the id counts the 16-bit words after 0x5A: 0x41 promises one word, so the
    // reply is 3 + 2 = 5 bytes. The missing acknowledge on the fifth tells the guest that it is
    // the last.
    auto r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(acks_of(r), acks_but_last(5));
}

TEST_F(SioPad, DigitalPollCarriesButtons)
{
    // Buttons are active low: 0xBFF7 has bits 3 and 14 clear. The low byte is sent first, so the
    // reply ends F7 BF.
    sio_pad_set_buttons(0, 0xBFF7);  // cross and start held
    auto r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    EXPECT_EQ(sio_pad_get_buttons(0), 0xBFF7);
    EXPECT_EQ(sio_pad_buttons(), 0xBFF7);
}

TEST_F(SioPad, BytesBeyondTheReplyAnswerFFWithoutAcknowledge)
{
    auto r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].byte, 0xFF);
    EXPECT_FALSE(r[5].ack);
}

TEST_F(SioPad, AnalogPollSendsSticksRightFirst)
{
    // The last two arguments go out first: 0x30 0x40, then 0x10 0x20. Id 0x73 promises three
    // words, hence nine bytes in all.
    sio_pad_set_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    auto r = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x30, 0x40, 0x10, 0x20}));
    EXPECT_EQ(acks_of(r), acks_but_last(9));
}

// Every configuration command's answer, table-driven: the command sent in configuration
// mode and the eight bytes that follow the address byte's 0xFF.
struct ConfigCase {
    const char* name;
    // Passed to sio_pad_set_type: 0 answers a poll as 0x41, 1 as 0x73, 2 as 0xE3.
    uint8_t type;
    Bytes tx;       // after 01
    Bytes expect;   // answers to tx
};

TEST_F(SioPad, ConfigurationCommands)
{
    // Where a command takes an index, it is the third byte of tx and picks the answer, as in the
    // two rotary_actuator rows. The rumble_map row sends 00 01 but expects FF FF: the reply
    // carries the map as it was before this command.
    const ConfigCase cases[] = {
        {"poll_in_config_digital", 0, {0x42, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}},
        {"enter_again", 0, {0x43, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        {"set_mode", 0, {0x44, 0, 0x00, 0x02, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        {"status_digital", 0, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
        {"status_analog", 1, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        {"actuator", 1, {0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"combination", 1, {0x47, 0, 0x00, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"mode_info", 1, {0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"rumble_map", 1, {0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"command_4f", 1, {0x4F, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        {"rotary_status", 2, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {"rotary_actuator_1", 2, {0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        {"rotary_actuator_0", 2, {0x46, 0, 0x00, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"rotary_combination", 2, {0x47, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"rotary_mode_info_1", 2, {0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"rotary_mode_info_0", 2, {0x4C, 0, 0x00, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
    };
    for (const ConfigCase& c : cases) {
        // SetUp runs once for the whole table, and a case never leaves configuration mode, so the
        // port is reset here to keep one row's state out of the next.
        fresh_port();
        sio_pad_set_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
        transfer(0, k_enter_config);
        ASSERT_TRUE(sio_pad_in_config_mode(0)) << c.name;
        Bytes tx = {0x01};
        tx.insert(tx.end(), c.tx.begin(), c.tx.end());
        auto r = transfer(0, tx);
        Bytes expect = {0xFF};
        expect.insert(expect.end(), c.expect.begin(), c.expect.end());
        EXPECT_EQ(bytes_of(r), expect) << c.name;
        EXPECT_EQ(acks_of(r), acks_but_last(tx.size())) << c.name;
    }
}

TEST_F(SioPad, EnteringConfigurationModeThenPollAnswersF3)
{
    sio_pad_set_buttons(0, 0xFFFE);
    auto enter = transfer(0, k_enter_config);
    EXPECT_EQ(bytes_of(enter), (Bytes{0xFF, 0x41, 0x5A, 0xFE, 0xFF}));  // answered as a poll
    // In configuration mode even a digital pad answers with the nine-byte frame, its sticks
    // reported as centred (0x80).
    auto poll = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes_of(poll), (Bytes{0xFF, 0xF3, 0x5A, 0xFE, 0xFF, 0x80, 0x80, 0x80, 0x80}));
    transfer(0, k_leave_config);
    EXPECT_FALSE(sio_pad_in_config_mode(0));
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x41);
}

TEST_F(SioPad, ConfigurationCommandsOutsideConfigurationModeEndTheExchange)
{
    for (uint8_t cmd : {0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F, 0x40, 0x50}) {
        // Two bytes are enough: the refusal is the 0xFF without acknowledge at the command byte.
        // 0x40 and 0x50 are refused in the same way.
        auto r = transfer(0, {0x01, cmd});
        EXPECT_EQ(r[1].byte, 0xFF) << int(cmd);
        EXPECT_FALSE(r[1].ack) << int(cmd);
    }
}

TEST_F(SioPad, ControllerWithoutConfigurationSupportRefuses43)
{
    sio_pad_set_config_enabled(0, 0);
    // The rest of the command is still sent after the refusal, which shows that those bytes cannot
    // switch the mode either.
    auto r = transfer(0, k_enter_config);
    EXPECT_EQ(r[1].byte, 0xFF);
    EXPECT_FALSE(r[1].ack);
    EXPECT_FALSE(sio_pad_in_config_mode(0));
}

TEST_F(SioPad, SetModeAndLockThenDeferredHostRequest)
{
    transfer(0, k_enter_config);
    // In command 0x44, byte 3 is the new type (1 is analog) and byte 4 the lock: 0x03 locks, 0x02
    // unlocks. The change takes effect at once, without waiting for the end of configuration mode.
    transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(sio_pad_type(0), 1);
    EXPECT_EQ(sio_pad_mode_locked(0), 1);
    transfer(0, k_leave_config);
    sio_pad_request_type(0, 0);
    // Locked: the request waits.
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x73);
    EXPECT_EQ(sio_pad_type(0), 1);
    // The guest unlocks it: applied at the next address byte out of configuration mode.
    transfer(0, k_enter_config);
    transfer(0, {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(sio_pad_mode_locked(0), 0);
    sio_pad_request_type(0, 0);
    transfer(0, k_leave_config);
    // The request is applied on the address byte, before the command is answered, so this same
    // poll already reports 0x41.
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x41);
    EXPECT_EQ(sio_pad_type(0), 0);
}

TEST_F(SioPad, SetModeDigitalClearsTheRequest)
{
    sio_pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    transfer(0, k_enter_config);
    sio_pad_request_type(0, 0);
    // The guest's own mode change is immediate, while the host's request was still held back by
    // configuration mode.
    transfer(0, {0x01, 0x44, 0x00, 0x00, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(sio_pad_type(0), 0);
    transfer(0, k_leave_config);
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x41);
}

TEST_F(SioPad, RequestForOtherSlotAppliedAtNextAddressByte)
{
    sio_pad_request_type(1, 1);
    // The selection is driven by hand, not with transfer, so that slot 1 can be inspected between
    // two bytes sent to slot 0.
    ctrl(select_ctrl(0));
    exchange_byte(0, 0x01);
    EXPECT_EQ(sio_pad_type(1), 1);  // applied while slot 0 was addressed
    exchange_byte(0, 0x42);
    ctrl(0);
    EXPECT_EQ(transfer(1, {0x01, 0x42})[1].byte, 0x73);
}

TEST_F(SioPad, RequestEqualToCurrentTypeCancelsAWaitingRequest)
{
    sio_pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    sio_pad_request_type(0, 0);
    sio_pad_request_type(0, 1);  // the current type: nothing waits any more
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x73);
    EXPECT_EQ(sio_pad_type(0), 1);
}

TEST_F(SioPad, RumbleMapDrivesMotorsFromThePoll)
{
    sio_pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Starting at 9 makes the zeros below prove that the call wrote both values.
    uint8_t small = 9, large = 9;
    transfer(0, {0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0, 0, 0});
    sio_pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);  // map all 0xFF: nothing stored
    EXPECT_EQ(large, 0);
    transfer(0, k_enter_config);
    // Payload position n of the map says which motor poll byte 3 + n drives: 0x00 the small one,
    // 0x01 the large one, 0xFF none. With 00 01, the poll's 0x7F goes to the small motor and 0xC0
    // to the large one.
    transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer(0, k_leave_config);
    transfer(0, {0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0, 0, 0});
    EXPECT_EQ(sio_pad_get_rumble(0, &small, &large), 0x7F);
    EXPECT_EQ(small, 0x7F);
    EXPECT_EQ(large, 0xC0);
    // The map reads back through 0x4D.
    transfer(0, k_enter_config);
    // Command 0x4D writes while it reads, so the same map is sent again to leave it unchanged.
    auto r = transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Disconnecting stops the motors.
    sio_pad_set_connected(0, 0);
    EXPECT_EQ(sio_pad_get_rumble(0, &small, &large), 0);
    sio_pad_set_connected(0, 1);
    EXPECT_EQ(sio_pad_get_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0);
}

TEST_F(SioPad, FixedConfigurationReplies)
{
    // With this protocol 0x43 gets a fixed reply and never enters configuration mode, so 0x45 and
    // 0x4D have to work outside it, while 0x44 is still refused.
    sio_set_dualshock_protocol(1);
    EXPECT_EQ(sio_dualshock_protocol(), 1);
    auto enter = transfer(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes_of(enter), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(sio_pad_in_config_mode(0));
    auto set_mode = transfer(0, {0x01, 0x44});
    EXPECT_EQ(set_mode[1].byte, 0xFF);
    EXPECT_FALSE(set_mode[1].ack);
    auto status = transfer(0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes_of(status), (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    // 0x4D answers zeros but still sets the map.
    auto map = transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(bytes_of(map), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    transfer(0, {0x01, 0x42, 0x00, 0x11, 0x22});
    uint8_t small = 0, large = 0;
    sio_pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x11);
    EXPECT_EQ(large, 0x22);
    sio_set_dualshock_protocol(0);
}

TEST_F(SioPad, RotaryControllerReportsRotationAndDirection)
{
    sio_pad_set_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    // Rotation is the first stick value minus 0x80, as a signed 16-bit number, low byte first:
    // 0x90 gives 10 00, and 0x70 below gives -16, sent as F0 FF.
    sio_pad_set_sticks(0, 0x90, 0x80, 0x80, 0x80);
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00}));
    // Direction compares with the previous position, not with the centre: going from 0x90 back to
    // 0x80 reports 2 although the rotation is 0. A rise reports 1, no movement 0. The order of
    // these steps therefore matters.
    sio_pad_set_sticks(0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));
    sio_pad_set_sticks(0, 0x70, 0x80, 0x80, 0x80);
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0xF0, 0xFF, 0x02, 0x00}));
}

TEST_F(SioPad, RotaryForceFeedbackNibble)
{
    sio_pad_set_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    transfer(0, k_enter_config);
    transfer(0, {0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer(0, k_leave_config);
    transfer(0, {0x01, 0x42, 0x00, 0xA5, 0, 0, 0, 0, 0});
    // The high nibble of the mapped byte 0xA5 comes back in the high nibble of byte 7, above the
    // direction; the 5 is dropped. This poll's own 0 in that position does not affect its own
    // reply.
    auto r = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r[7].byte, 0xA0);  // nibble 0xA, no turn
}

TEST_F(SioPad, TwistController)
{
    sio_pad_set_type(0, 3, 0x44, 0x80, 0x80, 0x80);
    sio_pad_set_negcon(0, 0x11, 0x22, 0x33);
    auto r = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x44, 0x11, 0x22, 0x33}));
    // Unlike a pad that refuses a command with 0xFF, this type still answers with its id, but
    // without acknowledge.
    auto other = transfer(0, {0x01, 0x43});
    EXPECT_EQ(other[1].byte, 0x23);
    EXPECT_FALSE(other[1].ack);
    uint8_t tw[3];
    sio_pad_get_negcon(0, tw);
    EXPECT_EQ(tw[2], 0x33);
}

TEST_F(SioPad, TypeChangeIntoTwistClearsConfigurationState)
{
    sio_pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    transfer(0, k_enter_config);
    transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sio_pad_request_type(0, 3);  // crosses type 3: not held back by the lock, but by config mode
    transfer(0, {0x01, 0x42});
    EXPECT_EQ(sio_pad_type(0), 1);
    // Once configuration mode ends, the next address byte applies the change even though the lock
    // is set, and the lock goes with it.
    transfer(0, k_leave_config);
    transfer(0, {0x01, 0x42});
    EXPECT_EQ(sio_pad_type(0), 3);
    EXPECT_EQ(sio_pad_mode_locked(0), 0);
    // Back to analog, where a map surviving from before would drive the motors with 0x7F and 0xC0.
    sio_pad_set_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    transfer(0, {0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0, 0, 0});
    uint8_t small = 1, large = 1;
    sio_pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);  // the map was cleared
    EXPECT_EQ(large, 0);
}

TEST_F(SioPad, ResetLinkRestoresDigitalConnectedPads)
{
    sio_pad_set_connected(1, 0);
    // Both slots are moved away from their defaults first; 0x0000 below means that all the buttons
    // are held.
    sio_pad_set_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    sio_pad_set_buttons(0, 0x0000);
    EXPECT_EQ(sio_pad_reset_link(), 3u);
    EXPECT_EQ(sio_pad_type(0), 0);
    EXPECT_EQ(sio_pad_get_buttons(0), 0xFFFF);
    uint8_t sticks[4];
    sio_pad_get_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sio_pad_is_connected(1), 1);
}

TEST_F(SioPad, OutOfRangeSlotsAreNeutral)
{
    sio_pad_set_buttons(2, 0);
    sio_pad_set_type(-1, 1, 0, 0, 0, 0);
    EXPECT_EQ(sio_pad_get_buttons(2), 0xFFFF);
    EXPECT_EQ(sio_pad_is_connected(5), 0);
    // The buffers start with values other than the neutral ones, so the checks show that a getter
    // fills them even for a slot that does not exist.
    uint8_t sticks[4] = {0, 0, 0, 0};
    sio_pad_get_sticks(7, sticks);
    EXPECT_EQ(sticks[3], 0x80);
    uint8_t s = 1, l = 1;
    EXPECT_EQ(sio_pad_get_rumble(3, &s, &l), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(sio_port_on_multitap(0), 0);
    sio_set_multitap_analog(true);
    EXPECT_TRUE(sio_multitap_analog());
    sio_set_multitap_analog(false);
}

}  // namespace
