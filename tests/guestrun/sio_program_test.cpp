// The serial-port guest program end to end: it reads the controller state this test sets,
// saves a block to memory card 1 and reads it back; the card file is then checked on disk.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/dispatch.h"
#include "core/vblank.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_pad.h"
#include "diag/diag_probes.h"
#include "diag/watchdog.h"
#include "guest_fixture.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// The cards' folder: the cards are closed before the folder goes.
struct CardFolder {
    TempFolder folder{"korv_sio_guest_"};
    std::string path{folder.path};
    ~CardFolder() { memcard_open(nullptr, nullptr); }
};

uint8_t frame_byte(unsigned frame, unsigned i) { return uint8_t((frame * 3 + i * 5) ^ 0x5A); }

TEST_F(GuestRunTest, PadStateAndMemoryCardBlockThroughTheSerialPort)
{
    CardFolder cards;
    ASSERT_FALSE(cards.path.empty());
    std::string error;
    ASSERT_TRUE(guest_machine_boot(guest_image_path("testbios.rom"), guest_read_file(guest_image_path("sio.exe")),
                                   &error))
        << error;
    ASSERT_EQ(memcard_open(cards.path.c_str(), nullptr), 2);
    sio_pad_set_connected(0, 1);
    sio_pad_set_connected(1, 1);
    sio_pad_set_buttons(0, 0xA5F0);
    sio_pad_set_analog(1, 1, 0x11, 0x22, 0x33, 0x44);

    const GuestRunStats st = guest_machine_run(200000000);
    expect_completed(st);
    EXPECT_EQ(guest_result(1), 0x41u);
    EXPECT_EQ(guest_result(2), 0xA5F0u);
    EXPECT_EQ(guest_result(3), 5u);
    EXPECT_EQ(guest_result(4), 0x73u);
    EXPECT_EQ(guest_result(5), 0x22114433u);
    EXPECT_EQ(guest_result(6), 0x5A5D0400u);
    EXPECT_EQ(guest_result(7), 64u);
    EXPECT_EQ(guest_result(8), 64u);
    EXPECT_EQ(guest_result(9), 0u);
    EXPECT_EQ(guest_result(10), 0x08u);
    EXPECT_EQ(guest_result(11), 0x00u);
    EXPECT_EQ(guest_result(12), 0x4Eu);
    EXPECT_EQ(guest_result(13), 1u);

    // Block 1 of the card file holds what the guest wrote; the rest is the fresh card.
    std::ifstream f(cards.path + "/card1.mcd", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 131072u);
    unsigned wrong = 0;
    for (unsigned frame = 64; frame < 128; ++frame)
        for (unsigned i = 0; i < 128; ++i) wrong += file[frame * 128 + i] != frame_byte(frame, i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[128 * 128], 0xFF);
    EXPECT_EQ(memcard_dirty(0), 0);
    EXPECT_TRUE(no_publish_temporaries(cards.path));

    // The watchdog's heartbeat and freeze dumps read these counters through the table that
    // bring-up fills: the owners' own values, which this run made non-zero.
    WatchdogReadings r{};
    watchdog_sources.read(&r);
    EXPECT_GT(sio_tx_write_count(), 0u);
    EXPECT_EQ(r.tx_writes, int(sio_tx_write_count()));
    EXPECT_GT(sio_card_max_state(), 0u);
    EXPECT_EQ(r.mc_max, int(sio_card_max_state()));
    EXPECT_EQ(r.sio_stat, sio_stat_register());
    EXPECT_EQ(r.sio_ctrl, sio_ctrl_register());
    EXPECT_NE(r.sio_stat, 0u);
    EXPECT_GT(vblank_count(), 0u);
    EXPECT_EQ(r.vblank_raise, vblank_count());
    guest_run_depth = 2;
    EXPECT_EQ(diag_probes.exec_dispatch_depth(), 2);
    guest_run_depth = 0;
}

}  // namespace
