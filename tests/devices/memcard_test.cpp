// Memory cards: card files, the formatted card, and the read, write and identify commands
// as the guest sends them byte by byte.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "diag/diag_rings.h"
#include "sio_fixture.h"

using namespace siotest;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector rather than an error, so a missing card shows
// up as a size or content mismatch in the caller. Binary mode keeps every byte as stored.
Bytes file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncation matters when a test replaces a full card with a shorter file: without it the old tail
// could survive and keep the old size. The stream closes on return, so the bytes can be read back
// straight after the call.
void write_file(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Shared setup for the card tests: each test gets its own temporary folder and a fresh port.
// TearDown runs before the members are destroyed, so the closing memcard_open(nullptr, nullptr)
// call comes while the folder object still exists.
class Memcard : public ::testing::Test {
protected:
    TempFolder dir;
    void SetUp() override
    {
        fresh_port();
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to
        // build card paths without a folder.
        ASSERT_FALSE(dir.path.empty());
    }
    void TearDown() override { memcard_open(nullptr, nullptr); }
    // File names count from 1 while the device calls count slots from 0, so card_path(1) belongs
    // to slot 0 and card_path(2) to slot 1.
    std::string card_path(int n) const { return dir / ("card" + std::to_string(n) + ".mcd"); }
};

TEST_F(Memcard, EmptyFolderCreatesTwoFormattedCards)
{
    const std::string folder = dir / "nested/cards";
    // The result is the number of cards present afterwards. Neither "nested" nor "cards" exists
    // yet, so the open has to create both levels.
    EXPECT_EQ(memcard_open(folder.c_str(), nullptr), 2);
    for (int n = 1; n <= 2; ++n) {
        Bytes b = file_bytes(folder + "/card" + std::to_string(n) + ".mcd");
        // 131072 bytes are 1024 frames of 128. This is an ASSERT because the loops below index
        // into the vector.
        ASSERT_EQ(b.size(), 131072u);
        EXPECT_EQ(b[0], 'M');
        EXPECT_EQ(b[1], 'C');
        for (int i = 2; i < 127; ++i) ASSERT_EQ(b[i], 0) << i;
        // The last byte of a frame is the XOR of the 127 before it: 'M' (0x4D) ^ 'C' (0x43) =
        // 0x0E, and the zeros add nothing.
        EXPECT_EQ(b[127], 0x0E);
        // Frame 63, at offset 8064, repeats frame 0. It is the last frame before 0x2000, where the
        // 0xFF fill begins.
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 128, b.begin() + 63 * 128));
        for (size_t i = 0x2000; i < b.size(); ++i) ASSERT_EQ(b[i], 0xFF) << i;
        // Directory frames 1..15 and the broken-frame list 16..35.
        for (int f = 1; f <= 15; ++f) {
            const uint8_t* d = &b[f * 128];
            EXPECT_EQ(d[0], 0xA0);
            EXPECT_EQ(d[8], 0xFF);
            EXPECT_EQ(d[9], 0xFF);
            // The two 0xFF bytes cancel in the XOR, which leaves the 0xA0 from byte 0.
            EXPECT_EQ(d[127], 0xA0);
        }
        for (int f = 16; f <= 35; ++f) {
            const uint8_t* d = &b[f * 128];
            // The AND is 0xFF only if all four bytes are 0xFF, so one check covers them.
            EXPECT_EQ(d[0] & d[1] & d[2] & d[3], 0xFF);
            EXPECT_EQ(d[4], 0);
            EXPECT_EQ(d[8], 0xFF);
            EXPECT_EQ(d[127], 0);
        }
    }
    EXPECT_EQ(memcard_present(0), 1);
    EXPECT_EQ(memcard_present(1), 1);
    EXPECT_EQ(memcard_present(2), 0);
}

TEST_F(Memcard, FolderWithBackslashesIsCreatedPartByPart)
{
    // On POSIX a backslash is an ordinary file name character, so the checks below pass only if
    // the separators were converted and the trailing one tolerated.
    const std::string folder = dir.path + "\\games\\cards\\";
    memcard_make_dir(folder.c_str());
    EXPECT_TRUE(fs::is_directory(dir / "games"));
    EXPECT_TRUE(fs::is_directory(dir / "games/cards"));
}

TEST_F(Memcard, WrongSizedFilesStayAbsentAndUntouched)
{
    // One file is too short and the other is only 64 bytes, half a frame, too long, so nothing but
    // an exact size match is accepted.
    const Bytes small(100000, 0x5A);
    const Bytes large(131072 + 64, 0x33);
    write_file(card_path(1), small);
    write_file(card_path(2), large);
    // Capture has to start before the open, because the message is printed while the files are
    // being examined.
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_open(dir.path.c_str(), nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvinale: memory card 1: '" + card_path(1) + "' is not a 131072-byte card image"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("memory card 2"), std::string::npos) << err;
    EXPECT_EQ(memcard_present(0), 0);
    EXPECT_EQ(memcard_present(1), 0);
    EXPECT_EQ(file_bytes(card_path(1)), small);
    EXPECT_EQ(file_bytes(card_path(2)), large);
    // The guest sees an empty slot: no acknowledge to 0x81.
    auto r = transfer(0, {0x81, 0x52});
    EXPECT_EQ(r[0].byte, 0xFF);
    EXPECT_FALSE(r[0].ack);
    // Nothing is ever written back to them.
    memcard_flush_all();
    EXPECT_EQ(file_bytes(card_path(1)), small);
}

TEST_F(Memcard, DisabledCardLeavesItsSlotEmpty)
{
    // The first pair holds a path for each slot and the second an enable flag for each. A null
    // path falls back to the cardN.mcd name in the folder; a 0 flag keeps the slot empty and its
    // file uncreated.
    MemcardOptions opt = {{nullptr, nullptr}, {1, 0}};
    EXPECT_EQ(memcard_open(dir.path.c_str(), &opt), 1);
    EXPECT_EQ(memcard_present(0), 1);
    EXPECT_EQ(memcard_present(1), 0);
    EXPECT_FALSE(fs::exists(card_path(2)));
    EXPECT_TRUE(transfer(0, {0x81, 0x53})[0].ack);
    EXPECT_FALSE(transfer(1, {0x81, 0x53})[0].ack);
}

TEST_F(Memcard, ExplicitPathIsUsed)
{
    const std::string mine = dir / "my.mcd";
    MemcardOptions opt = {{mine.c_str(), nullptr}, {1, 1}};
    memcard_open(dir.path.c_str(), &opt);
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(card_path(1)));
    EXPECT_TRUE(fs::exists(card_path(2)));
    const char* path = nullptr;
    uint8_t first[2] = {0, 0};
    // Both start at the opposite of the expected result, so the checks pass only if memcard_status
    // really stores to them.
    int present = 0, dirty = 1;
    EXPECT_EQ(memcard_status(0, &path, first, &present, &dirty), 0);
    EXPECT_EQ(std::string(path), mine);
    EXPECT_EQ(first[0], 'M');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(memcard_status(2, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(Memcard, ReadFreshDirectoryFrame)
{
    memcard_open(dir.path.c_str(), nullptr);
    auto r = transfer(0, read_command(1));
    ASSERT_EQ(r.size(), k_read_bytes);
    const Bytes got = bytes_of(r);
    // Each reply is prepared before the byte sent with it is seen, so answers trail the command by
    // one byte. The header ends with the frame number, 0x00 0x01, and the 128 data bytes follow
    // from index 10.
    const Bytes head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x01};
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), head);
    Bytes expect(128, 0);
    expect[0] = 0xA0;
    expect[8] = 0xFF;
    expect[9] = 0xFF;
    expect[127] = 0xA0;
    EXPECT_EQ(Bytes(got.begin() + 10, got.begin() + 138), expect);
    EXPECT_EQ(got[138], 0x01);  // checksum: MSB ^ LSB ^ (frame bytes XOR to 0)
    EXPECT_EQ(got[139], 0x47);
    // The card acknowledges each byte except the last, which is how the guest can tell that the
    // command is over.
    EXPECT_EQ(acks_of(r), acks_but_last(k_read_bytes));
    EXPECT_EQ(sio_card_busy(), 0);
}

TEST_F(Memcard, ReadBeyondTheCardAnswersFF)
{
    memcard_open(dir.path.c_str(), nullptr);
    // Frames run from 0 to 0x03FF, so 0x0400 is the first one past the end. The command still runs
    // its full length: 128 0xFF bytes cancel in the XOR, leaving 0x04 ^ 0x00 = 0x04 as the
    // checksum, and the end byte is 0xFF instead of 0x47.
    auto r = transfer(0, read_command(0x0400));
    for (int i = 10; i < 138; ++i) ASSERT_EQ(r[i].byte, 0xFF) << i;
    EXPECT_EQ(r[138].byte, 0x04);
    EXPECT_EQ(r[139].byte, 0xFF);
}

TEST_F(Memcard, ReadIsLoggedForTheDebugServer)
{
    memcard_open(dir.path.c_str(), nullptr);
    card_read_log_reset();
    // This counter keeps running across tests, so it is compared with its earlier value. The log
    // is emptied above and can be checked for exactly one record.
    const uint32_t done = sio_card_read_done_count();
    transfer(0, read_command(0));
    EXPECT_EQ(sio_card_read_done_count(), done + 1);
    CardReadRecord recs[32];
    ASSERT_EQ(card_read_log_get(recs), 1);
    EXPECT_EQ(recs[0].sector, 0);
    EXPECT_EQ(recs[0].data[0], 'M');
}

TEST_F(Memcard, IdentifyAnswers)
{
    memcard_open(dir.path.c_str(), nullptr);
    auto r = transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The last four bytes, 0x0400 and 0x0080, match the 1024 frames of 128 bytes in a card image.
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(acks_of(r), acks_but_last(8));
}

TEST_F(Memcard, UnknownCommandEndsWithoutAcknowledge)
{
    memcard_open(dir.path.c_str(), nullptr);
    // The second reply is 0xFF where a known command would get the FLAG byte, and the transaction
    // is dropped at once.
    auto r = transfer(0, {0x81, 0x58});
    EXPECT_EQ(r[1].byte, 0xFF);
    EXPECT_FALSE(r[1].ack);
    EXPECT_EQ(sio_card_busy(), 0);
}

TEST_F(Memcard, WriteUpdatesTheFileAtOnceAndClearsFlag)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t data[128];
    // Since 7 is odd, the 128 values are all different modulo 256 (3, 10, 17 and so on), so a
    // shifted or repeated byte would be noticed.
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(i * 7 + 3);
    const uint16_t frame = 0x0041;
    auto r = transfer(0, write_command(frame, data, write_checksum(frame, data)));
    // Six command and address bytes, 128 data bytes, the checksum and three closing bytes make
    // 138, so the end byte is at index 137.
    ASSERT_EQ(r.size(), 6u + 128 + 1 + 3);
    EXPECT_EQ(r[1].byte, 0x08);   // FLAG after reset
    EXPECT_EQ(r[5].byte, 0x00);   // LSB answered with MSB
    EXPECT_EQ(r[6].byte, 0x41);   // first data byte answered with LSB
    EXPECT_EQ(r[135].byte, 0x5C);
    EXPECT_EQ(r[136].byte, 0x5D);
    EXPECT_EQ(r[137].byte, 0x47);
    EXPECT_EQ(acks_of(r), acks_but_last(r.size()));
    Bytes file = file_bytes(card_path(1));
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_TRUE(std::equal(data, data + 128, file.begin() + frame * 128));
    // Clean already, without a flush call: the accepted write reached the file during the
    // transfer.
    EXPECT_EQ(memcard_dirty(0), 0);
    // The next command answers FLAG 0.
    EXPECT_EQ(transfer(0, {0x81, 0x53})[1].byte, 0x00);
    // And reads back the same frame.
    auto back = transfer(0, read_command(frame));
    for (int i = 0; i < 128; ++i) ASSERT_EQ(back[10 + i].byte, data[i]) << i;
}

TEST_F(Memcard, WriteWithWrongChecksumChangesNothing)
{
    memcard_open(dir.path.c_str(), nullptr);
    const Bytes before = file_bytes(card_path(1));
    uint8_t data[128];
    std::memset(data, 0x11, sizeof data);
    // Flipping one bit makes the checksum wrong while the frame number and data stay valid, so the
    // 0x4E ending can only come from the checksum test.
    auto r = transfer(0, write_command(0x0041, data, uint8_t(write_checksum(0x0041, data) ^ 1)));
    EXPECT_EQ(r.back().byte, 0x4E);
    EXPECT_EQ(file_bytes(card_path(1)), before);
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_frame(0, 0x41, frame), 0);
    // The image in memory must be unchanged as well as the file; frame 0x41 still has its
    // formatted 0xFF fill.
    EXPECT_EQ(frame[0], 0xFF);
}

TEST_F(Memcard, WriteBeyondTheCardEndsWithFF)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t data[128] = {};
    // The checksum is correct here, so the refusal comes from the frame number alone.
    auto r = transfer(0, write_command(0x0400, data, write_checksum(0x0400, data)));
    EXPECT_EQ(r.back().byte, 0xFF);
}

// A write that fails part-way through leaves the previous card file intact and the card
// dirty; the next accepted write publishes both frames.
TEST_F(Memcard, FailedWriteKeepsThePreviousCardFile)
{
    memcard_open(dir.path.c_str(), nullptr);
    const Bytes before = file_bytes(card_path(1));
    uint8_t data[128];
    std::memset(data, 0x6B, sizeof data);

    // Declared outside the block so the replies outlive the size limit, which has to be lifted
    // before the second write.
    std::vector<Reply> r;
    {
        ScopedFileSizeLimit limit(40000);  // the file write stops a third of the way through
        ASSERT_TRUE(limit.active());
        r = transfer(0, write_command(0x0080, data, write_checksum(0x0080, data)));
    }

    EXPECT_EQ(r.back().byte, 0x47);  // the card itself accepted the frame
    // The old file survives whole because the new image is not written over it in place; the next
    // check makes sure no partial temporary file is left behind.
    EXPECT_EQ(file_bytes(card_path(1)), before);
    EXPECT_TRUE(no_publish_temporaries(dir.path));
    EXPECT_EQ(memcard_dirty(0), 1);

    // Next write succeeds and carries the earlier frame too.
    uint8_t second[128];
    std::memset(second, 0x2C, sizeof second);
    transfer(0, write_command(0x0081, second, write_checksum(0x0081, second)));
    Bytes after = file_bytes(card_path(1));
    ASSERT_EQ(after.size(), 131072u);
    // Frame 0x80 was never sent again. It reaches the file because the image in memory kept it and
    // the whole image is published with the second write.
    EXPECT_EQ(after[0x80 * 128], 0x6B);
    EXPECT_EQ(after[0x81 * 128], 0x2C);
    EXPECT_EQ(memcard_dirty(0), 0);
}

TEST_F(Memcard, FailedPublishAtShutdownIsRetriedLater)
{
    memcard_open(dir.path.c_str(), nullptr);
    const Bytes before = file_bytes(card_path(1));
    uint8_t data[128];
    std::memset(data, 0x99, sizeof data);
    {
        // A full disk: the card image cannot be written whole.
        ScopedFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        transfer(0, write_command(0x0040, data, write_checksum(0x0040, data)));
    }
    EXPECT_EQ(file_bytes(card_path(1)), before);
    EXPECT_EQ(memcard_dirty(0), 1);
    // The limit is gone by now, so flushing the still dirty card succeeds without a new guest
    // write.
    memcard_flush_all();
    EXPECT_EQ(memcard_dirty(0), 0);
    EXPECT_EQ(file_bytes(card_path(1))[0x40 * 128], 0x99);
}

TEST_F(Memcard, DeselectInTheMiddleOfAWriteAbandonsIt)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t data[128] = {};
    // The zero checksum doesn't matter, because the cut at 40 bytes ends the command after 6
    // header and 34 data bytes, well before the checksum.
    Bytes tx = write_command(0x0042, data, 0);
    tx.resize(40);
    transfer(0, tx);
    EXPECT_EQ(sio_card_busy(), 0);
    // Continuing without 0x81 finds nobody.
    auto r = transfer(0, {0x00, 0x00});
    EXPECT_EQ(r[0].byte, 0xFF);
    EXPECT_FALSE(r[0].ack);
}

TEST_F(Memcard, CtrlResetAbortsARead)
{
    memcard_open(dir.path.c_str(), nullptr);
    const uint32_t aborts = sio_card_abort_count();
    Bytes tx = read_command(2);
    tx.resize(20);
    // Passing false leaves the slot selected after the last byte, so the card is still waiting in
    // mid-read, 10 data bytes in.
    transfer(0, tx, false);
    EXPECT_EQ(sio_card_busy(), 1);
    ctrl(0x0040);
    EXPECT_EQ(sio_card_busy(), 0);
    EXPECT_EQ(sio_card_abort_count(), aborts + 1);
    EXPECT_EQ(stat(), 0x0005);
}

TEST_F(Memcard, CardAndPadShareASlot)
{
    memcard_open(dir.path.c_str(), nullptr);
    // The first byte picks the device on the shared slot: 0x81 addresses the card and 0x01 the
    // pad.
    EXPECT_EQ(transfer(0, {0x81, 0x53})[1].byte, 0x08);
    EXPECT_EQ(transfer(0, {0x01, 0x42, 0, 0, 0})[1].byte, 0x41);
    auto r = transfer(1, read_command(0));
    EXPECT_EQ(r[10].byte, 'M');
}

TEST_F(Memcard, ReadBytesClampsToTheImage)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t buf[16];
    EXPECT_EQ(memcard_read_bytes(0, 0, 2, buf), 2u);
    EXPECT_EQ(buf[1], 'C');
    // 0x1FFF8 is 8 bytes short of the image's end at 0x20000, so a request for 16 returns 8. A
    // start at the end itself returns 0, as do a zero length, a null buffer and a slot that
    // doesn't exist.
    EXPECT_EQ(memcard_read_bytes(0, 0x1FFF8, 16, buf), 8u);
    EXPECT_EQ(memcard_read_bytes(0, 0x20000, 1, buf), 0u);
    EXPECT_EQ(memcard_read_bytes(0, 0, 0, buf), 0u);
    EXPECT_EQ(memcard_read_bytes(0, 0, 1, nullptr), 0u);
    EXPECT_EQ(memcard_read_bytes(3, 0, 1, buf), 0u);
}

TEST_F(Memcard, CreateFileNeverReplacesAnExistingOne)
{
    const std::string path = dir / "new.mcd";
    EXPECT_EQ(memcard_create_file(path.c_str()), 0);
    EXPECT_EQ(file_bytes(path).size(), 131072u);
    // Ten bytes are no valid card, yet the create call still refuses: that a file exists is
    // enough, whatever it contains.
    write_file(path, Bytes(10, 1));
    EXPECT_EQ(memcard_create_file(path.c_str()), -1);
    EXPECT_EQ(file_bytes(path).size(), 10u);
}

TEST_F(Memcard, TransactionRecordsWhenArmed)
{
    ASSERT_TRUE(sio_trace_arm());
    memcard_open(dir.path.c_str(), nullptr);
    uint32_t head = 0, closed_before = 0, closed = 0;
    // The closed count is a running total, so the value before the transfer is kept for
    // comparison.
    sio_card_txn_ring(&head, &closed_before);
    transfer(0, read_command(3));
    const SioCardTxn* ring = sio_card_txn_ring(&head, &closed);
    ASSERT_EQ(closed, closed_before + 1);
    // The newest closed record is number closed - 1, wrapped into the ring by the mask. With a
    // capacity of 16, say, record 16 would land in entry 0. The mask works only while the capacity
    // is a power of two.
    const SioCardTxn& t = ring[(closed - 1) & (k_sio_txn_capacity - 1)];
    EXPECT_EQ(t.cmd, 'R');
    EXPECT_EQ(t.sector, 3);
    EXPECT_EQ(t.end_reason, 1);
    EXPECT_EQ(t.bytes, k_read_bytes);
    EXPECT_EQ(t.tx[0], 0x81);
    EXPECT_EQ(sio_card_txn_open(), nullptr);
    // A read abandoned after its third byte counts as a probe and arms the hand-off trace.
    transfer(0, {0x81, 0x52, 0x00});
    ring = sio_card_txn_ring(&head, &closed);
    EXPECT_EQ(ring[(closed - 1) & (k_sio_txn_capacity - 1)].end_reason, 6);
    EXPECT_EQ(sio_handoff_trace_armed(), 1);
}

}  // namespace

namespace {

TEST_F(Memcard, ProbeFileReportsUsedDirectoryEntries)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t entry[128] = {};
    // Only byte 0 is set and the checksum byte stays 0, yet the entry is counted as used below, so
    // the probe doesn't depend on a matching checksum.
    entry[0] = 0x51;  // first block of a save
    memcard_write_frame(0, 3, entry);
    // The probe reads the file rather than the mounted image, so the frame must be on disk first.
    memcard_flush(0);
    MemcardFileInfo info;
    ASSERT_EQ(memcard_probe_file(card_path(1).c_str(), &info), 0);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.bytes_read, 131072u);
    EXPECT_EQ(info.used_count, 1);
    // The array counts from 0 while directory frames count from 1, so frame 3 is entry 2.
    EXPECT_EQ(info.entry_used[2], 1);
    EXPECT_EQ(info.entry_used[0], 0);
    EXPECT_GT(info.mtime, 1500000000);
    // A missing file is a successful probe with exists at 0; -1 is returned for the null path
    // further down.
    ASSERT_EQ(memcard_probe_file((dir / "none.mcd").c_str(), &info), 0);
    EXPECT_EQ(info.exists, 0);
    write_file(dir / "short.mcd", Bytes(300, 'M'));
    ASSERT_EQ(memcard_probe_file((dir / "short.mcd").c_str(), &info), 0);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.bytes_read, 300u);
    EXPECT_EQ(memcard_probe_file(nullptr, &info), -1);
}

TEST_F(Memcard, ReplaceCopyAndMoveImages)
{
    memcard_open(dir.path.c_str(), nullptr);
    // Static keeps the card-sized buffer off the stack.
    static MemoryCardImage image;
    ASSERT_EQ(memcard_copy_image(1, &image), 0);
    image.bytes[0x2000] = 0x42;
    ASSERT_EQ(memcard_replace_image(1, &image), 0);
    EXPECT_EQ(file_bytes(card_path(2))[0x2000], 0x42);
    EXPECT_EQ(memcard_dirty(1), 0);

    const std::string moved = dir / "moved";
    ASSERT_EQ(memcard_set_folder(moved.c_str()), 0);
    // The 0x42 shows that the mounted contents were carried into the new folder; a newly formatted
    // card would have 0xFF here.
    EXPECT_EQ(file_bytes(moved + "/card2.mcd")[0x2000], 0x42);
    EXPECT_EQ(file_bytes(moved + "/card1.mcd").size(), 131072u);
    const char* path = nullptr;
    memcard_status(1, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), moved + "/card2.mcd");
}

TEST_F(Memcard, SetPathMountsUnmountsAndReloads)
{
    memcard_open(dir.path.c_str(), nullptr);
    const std::string other = dir / "sub/other.mcd";
    // The result is whether the slot now holds a card. A missing file is created along with its
    // parent folder, and an empty path unmounts the slot.
    EXPECT_EQ(memcard_set_path(0, other.c_str()), 1);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(memcard_set_path(1, ""), 0);
    EXPECT_EQ(memcard_present(1), 0);
    EXPECT_FALSE(transfer(1, {0x81, 0x53})[0].ack);
    // A change made to the file on disk comes in with a reload.
    Bytes b = file_bytes(other);
    b[0x2000] = 0x17;
    write_file(other, b);
    // Returns the number of cards mounted: slot 1 was emptied above, so only slot 0 counts. Frame
    // 64 starts at 64 * 128 = 0x2000, the byte changed on disk.
    EXPECT_EQ(memcard_reload(), 1);
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_frame(0, 64, frame), 0);
    EXPECT_EQ(frame[0], 0x17);
    EXPECT_EQ(memcard_set_paths(card_path(1).c_str(), card_path(2).c_str()), 2);
}

TEST_F(Memcard, WrongSizedFileCanBeReloadedOnceRepaired)
{
    write_file(card_path(1), Bytes(1000, 0));
    testing::internal::CaptureStderr();
    memcard_open(dir.path.c_str(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_present(0), 0);
    EXPECT_EQ(memcard_write_frame(0, 1, std::vector<uint8_t>(128).data()), -1);
    // The bad file has to go first, since memcard_create_file refuses to replace an existing one.
    fs::remove(card_path(1));
    memcard_create_file(card_path(1).c_str());
    // Counts the repaired card and the one the open created in slot 1. The slot kept its path
    // while it was absent, so a reload is enough to mount it.
    EXPECT_EQ(memcard_reload(), 2);
    EXPECT_EQ(memcard_present(0), 1);
}

TEST_F(Memcard, CardAccessActiveWhileATransactionRuns)
{
    memcard_open(dir.path.c_str(), nullptr);
    EXPECT_EQ(sio_card_access_active(), 0);
    Bytes tx = read_command(5);
    // Twelve bytes stop the read two data bytes in, and the slot stays selected, so the access is
    // still running when it is checked.
    tx.resize(12);
    transfer(0, tx, false);
    EXPECT_EQ(sio_card_access_active(), 1);
    EXPECT_TRUE(sio_card_active());
    // Clearing the control register deselects the card, which ends the access without the 0x0040
    // reset.
    ctrl(0);
    EXPECT_EQ(sio_card_access_active(), 0);
    EXPECT_FALSE(sio_card_active());
}

}  // namespace
