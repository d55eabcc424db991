// Whole-machine runs of the demo build with save states: a state saved in the middle of the
// main screen and loaded N frames later continues exactly (the same frames, the same sound and
// the same card as the first time, with the same scripted input), translated and interpreted;
// and a run killed at random moments while it saves never leaves an unreadable slot.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/checksum.h"
#include "platform/files.h"
#include "state/state_format.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

struct FrameRecord {
    uint64_t frame = 0;
    uint32_t picture = 0, card = 0;
    uint64_t spu = 0;
    uint32_t saves = 0;  // save states written by the end of the frame
};

std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The demo's slot folder below the card folder: named after its BIOS image's digest.
std::string demo_slot_folder(const std::string& cards)
{
    const std::string program = KORV_DEMO_PROGRAM;
    const std::string bios = program.substr(0, program.rfind('/')) + "/bios/openbios.bin";
    uint8_t digest[32];
    EXPECT_EQ(sha256_file(bios.c_str(), digest), 0) << bios;
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return cards + "/openbios-" + hex;
}

// The frame record, indexed by frame number.
std::vector<FrameRecord> read_record(const std::string& path)
{
    std::vector<FrameRecord> out;
    std::istringstream in(read_bytes(path));
    std::string line;
    while (std::getline(in, line)) {
        FrameRecord r;
        unsigned long long f = 0, spu = 0;
        unsigned picture = 0, card = 0, saves = 0;
        if (std::sscanf(line.c_str(), "frame=%llu picture=%x card1=%x spu=%llu saves=%u", &f, &picture, &card, &spu,
                        &saves) != 5)
            continue;
        r.frame = f;
        r.picture = picture;
        r.card = card;
        r.spu = spu;
        r.saves = saves;
        if (out.size() <= f) out.resize(f + 1);
        out[f] = r;
    }
    return out;
}

// The left and right samples of a 16-bit stereo WAV as the demo writes it, as 32-bit frames.
std::vector<uint32_t> wav_frames(const std::string& path)
{
    const std::string b = read_bytes(path);
    std::vector<uint32_t> out;
    for (size_t i = 44; i + 4 <= b.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, b.data() + i, 4);
        out.push_back(v);
    }
    return out;
}

struct DemoRun {
    ChildRun child;
    std::vector<FrameRecord> frames;
    std::vector<uint32_t> sound;
};

DemoRun run_demo(const ScratchDir& dir, bool interpreted, const std::string& script, int frames)
{
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(frames), "KORVINALE_DEMO_OUT=" + dir.file("out"),
             "KORVINALE_TEST_INPUT=" + script, "KORVINALE_TEST_RECORD=" + dir.file("record.txt"),
             "SDL_AUDIODRIVER=dummy", std::string("PSX_FORCE_INTERP=") + (interpreted ? "1" : ""),
             std::string("PSX_KERNEL_BLESS=") + (interpreted ? "0" : "")};
    DemoRun r;
    r.child = run_child(c);
    r.frames = read_record(dir.file("record.txt"));
    r.sound = wav_frames(dir.file("out/demo_audio.wav"));
    return r;
}

// The scripted session (host frames; the demo reaches its main screen a few frames after Start
// at frame 60): a save is asked for at the end of frame k_save. It is written at the first safe
// point that can resume the guest, which the interpreted run may find only dozens of frames
// later (the test build asks again at once when a busy machine let the request time out, so
// the save lands at the same point in guest time); the frame whose record first counts it is
// the save's frame S (the state lies between the ends of frames S - 1 and S). The inputs come
// after it, k_input frames after the request.
constexpr int k_save = 100;
constexpr int k_n = 60;
constexpr int k_input = 90;
const char* const k_inputs[] = {"0:pad+dpleft", "15:pad-dpleft", "20:pad+a", "22:pad-a", "25:pad+dpup", "28:pad-dpup"};

// The inputs shifted to start at frame `at`.
std::string inputs_at(int at)
{
    std::string s;
    for (const char* item : k_inputs) s += ";" + std::to_string(at + std::atoi(item)) + ":" + (std::strchr(item, ':') + 1);
    return s;
}

int save_frame(const std::vector<FrameRecord>& frames)
{
    for (size_t f = k_save; f < frames.size(); ++f)
        if (frames[f].saves > 0) return int(f);
    return -1;
}

// The first run saves and goes on; the second saves, goes on and loads: what follows the load
// must be what followed the save in the first run, frame for frame, with the same inputs at the
// same distance from the state.
void check_round_trip(bool interpreted)
{
    const std::string start = "60:pad+start;62:pad-start;" + std::to_string(k_save) + ":save=0";
    ScratchDir first_dir, second_dir;
    const DemoRun a = run_demo(first_dir, interpreted, start + inputs_at(k_save + k_input), k_save + k_input + k_n);
    ASSERT_EQ(a.child.status, 0) << a.child.err;
    ASSERT_NE(a.child.err.find("savestate: SAVED slot 1"), std::string::npos) << a.child.err;
    EXPECT_NE(a.child.err.find("tty: demo: main screen"), std::string::npos) << a.child.err;
    const int s = save_frame(a.frames);
    ASSERT_GT(s, k_save) << a.child.err;
    ASSERT_LE(s, k_save + k_input) << "the save landed after the inputs began";
    // The load ends frame l; frame l + j of the second run is frame s - 1 + j of the first.
    const int l = k_save + k_input + k_n;
    const int shift = l - (s - 1);
    const DemoRun b = run_demo(second_dir, interpreted,
                               start + inputs_at(k_save + k_input) + ";" + std::to_string(l) + ":load=0" +
                                   inputs_at(k_save + k_input + shift),
                               k_save + k_input + k_n - 1 + shift + 2);
    ASSERT_EQ(b.child.status, 0) << b.child.err;
    ASSERT_NE(b.child.err.find("savestate: LOADED slot 1"), std::string::npos) << b.child.err;
    // The console after the load goes on from the state: the lines the guest wrote before it
    // are not printed again (nor the empty rest of its TTY ring).
    size_t said = 0, blank = 0;
    for (const std::string& line : lines_of(b.child.err)) {
        said += line.rfind("tty: demo: main screen at frame", 0) == 0 || line == "tty: testbios: kernel ready";
        blank += line == "tty: ";
    }
    EXPECT_EQ(said, 2u) << b.child.err;
    EXPECT_EQ(blank, 0u) << b.child.err;
    ASSERT_EQ(save_frame(b.frames), s) << "the two runs saved at different points";
    const int last = k_save + k_input + k_n - 1;  // the first run's last compared frame
    ASSERT_GE(a.frames.size(), size_t(last + 1));
    ASSERT_GE(b.frames.size(), size_t(last + shift + 1));

    // The frames: each frame after the load shows what the same frame after the save showed,
    // with the same sound made.
    int differing = 0;
    std::set<uint32_t> pictures;
    for (int f = s; f <= last; ++f) {
        const FrameRecord& x = a.frames[f];
        const FrameRecord& y = b.frames[f + shift];
        ASSERT_EQ(x.frame, uint64_t(f));
        ASSERT_EQ(y.frame, uint64_t(f + shift));
        differing += x.picture != y.picture;
        pictures.insert(x.picture);
        if (f < l) {
            EXPECT_EQ(b.frames[f].picture, x.picture) << "the two runs differ before the load, frame " << f;
        }
        if (f > s) {
            EXPECT_EQ(x.spu - a.frames[s].spu, y.spu - b.frames[s + shift].spu) << "sound made by frame " << f;
        }
    }
    EXPECT_EQ(differing, 0) << "frames differ after the load";
    EXPECT_GT(pictures.size(), 10u) << "the cube did not move: the comparison proves little";

    // The card: the first run saved a new rotation after the save point; the second run ends
    // with the same card.
    EXPECT_NE(a.frames[s].card, a.frames[last].card) << "the first run saved nothing";
    EXPECT_EQ(a.frames[last].card, b.frames[last + shift].card);

    // The sound the first run played from frame s to its last frame is played again after the
    // load, sample for sample. The second run dropped what it had made but not yet played when
    // the load replaced the machine, so where its second pass starts in the file is found by
    // the match itself: exactly one place within those few frames may match.
    const uint64_t a0 = a.frames[s].spu, a1 = a.frames[last].spu;
    const uint64_t b0 = b.frames[s + shift].spu;
    ASSERT_GE(a.sound.size(), size_t(a1));
    const std::vector<uint32_t> first(a.sound.begin() + long(a0), a.sound.begin() + long(a1));
    size_t silent = 0;
    for (uint32_t v : first) silent += v == 0;
    EXPECT_LT(silent, first.size() / 2) << "the first run is silent: the comparison proves little";
    std::vector<uint64_t> matches;
    for (uint64_t lost = 0; lost <= 2000 && lost <= b0; ++lost) {
        const uint64_t at = b0 - lost;
        if (at + first.size() <= b.sound.size() && std::equal(first.begin(), first.end(), b.sound.begin() + long(at)))
            matches.push_back(lost);
    }
    EXPECT_EQ(matches.size(), 1u) << "the sound after the load differs from the sound after the save";
}

TEST(DemoState, LoadedStateContinuesExactlyTranslated) { check_round_trip(false); }
TEST(DemoState, LoadedStateContinuesExactlyInterpreted) { check_round_trip(true); }

// A run that saves every frame, killed at random moments: the slot is always whole (the last
// state published, or none before the first), never a torn file.
TEST(DemoState, KilledWhileSavingNeverLeavesATornSlot)
{
    std::string script = "60:pad+start;62:pad-start";
    for (int f = 70; f < 400; ++f) script += ";" + std::to_string(f) + ":save=0";
    std::mt19937 random(std::random_device{}());
    int with_slot = 0, mid_write = 0;
    for (int round = 0; round < 8; ++round) {
        ScratchDir dir;
        ChildCommand c;
        c.program = KORV_DEMO_PROGRAM;
        c.args = {"--headless", "--memcard-dir", dir.file("cards")};
        c.cwd = dir.path;
        c.env = {"KORVINALE_DEMO_FRAMES=400", "KORVINALE_DEMO_OUT=" + dir.file("out"), "KORVINALE_TEST_INPUT=" + script,
                 "SDL_AUDIODRIVER=dummy"};
        // The kill lands a random moment after the first slot is published, while the run
        // saves every frame: timed from the start it could land before the first save on a
        // slow machine.
        const std::string slots = demo_slot_folder(dir.file("cards"));
        c.signal_after_event = [slots] {
            std::vector<std::string> found;
            return platform_list_dir(slots.c_str(), "state_*_slot00.pst", &found, nullptr) && !found.empty();
        };
        c.signal_after_ms = int(random() % 1500);
        c.signal_number = SIGKILL;
        const ChildRun run = run_child(c);
        EXPECT_EQ(run.signal, SIGKILL) << "round " << round << ": the run ended before it was killed\n" << run.err;
        std::vector<std::string> names;
        std::string error;
        platform_list_dir(slots.c_str(), "state_*_slot00.pst", &names, &error);
        std::vector<std::string> temporaries;
        platform_list_dir(slots.c_str(), ".state_*.tmp.*", &temporaries, &error);
        mid_write += temporaries.empty() ? 0 : 1;
        if (names.empty()) continue;  // killed before the first save was published
        ++with_slot;
        const std::string image = read_bytes(slots + "/" + names[0]);
        ASSERT_GE(image.size(), 36u) << "round " << round;
        uint32_t bios, entry;
        std::memcpy(&bios, image.data() + 8, 4);
        std::memcpy(&entry, image.data() + 12, 4);
        char reason[256];
        EXPECT_EQ(state_validate(reinterpret_cast<const uint8_t*>(image.data()), image.size(), bios, entry, reason,
                                 sizeof reason),
                  1)
            << "round " << round << " (killed after " << c.signal_after_ms << " ms): " << reason << "\n"
            << run.err;
    }
    EXPECT_EQ(with_slot, 8) << "every round is killed after its first save";
    std::printf("killed while a slot file was being written in %d of 8 rounds\n", mid_write);
}

}  // namespace

#endif
