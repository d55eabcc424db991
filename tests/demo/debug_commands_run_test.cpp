// The debug server's command families against the running demo: one demo serves the reading
// families (one test each), a second one, with the control opt-in, the commands that change
// the machine, a watchpoint that stops the game on its own store, and a screenshot of the
// stopped game compared with the picture the demo itself saves at its end.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug.h"
#include "picture.h"
#include "tests/debug/json_check.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// The demo's frame counter (result slot 1), stored by the game once a frame.
const char* const k_frame_slot = "0x801F0004";

// The reply to a request without an id: one JSON value answering id 0 with ok true.
std::string ok(DemoWithDebugPort& demo, const std::string& request)
{
    // The checks are EXPECT and not ASSERT because the function returns the reply, and a fatal
    // gtest assertion needs a void function. After a failed check the caller still gets the reply
    // and goes on with its own checks. Messages are cut to 400 characters, as some replies run to
    // many thousands.
    const std::string reply = demo.ask(request);
    std::string where;
    EXPECT_TRUE(json_valid(reply, &where)) << request << ": " << where << "\n" << reply.substr(0, 400);
    // The prefix is exactly 18 characters long, comma included, so it accepts a reply with more
    // fields after ok. The second form is the bare reply with one newline. A bare reply that ends
    // in two newlines, such as the one to spu_events_reset, matches neither and has to be compared
    // through ask.
    EXPECT_TRUE(reply.compare(0, 18, "{\"id\":0,\"ok\":true,") == 0 || reply == "{\"id\":0,\"ok\":true}\n")
        << request << ": " << reply.substr(0, 400);
    return reply;
}

// The error text of a refused request (and the reply is one JSON value).
std::string error_of(DemoWithDebugPort& demo, const std::string& request, const char* key = "error")
{
    // The refusal is looked up anywhere in the reply, and the returned text is left for the caller
    // to compare. Replies that carry their text under "err", such as those of audio_wav, don't fit
    // the default key, so those tests compare the whole reply.
    const std::string reply = demo.ask(request);
    EXPECT_TRUE(json_valid(reply)) << request << ": " << reply.substr(0, 400);
    EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << request << ": " << reply.substr(0, 400);
    return text_member(reply, key);
}

// Occurrences of text in reply.
int count_of(const std::string& reply, const std::string& text)
{
    int n = 0;
    // The search goes on one character after the last match, so overlapping matches count too:
    // "aa" occurs twice in "aaa". Nested objects and strings are searched as well, which is why
    // callers pass the opening of an entry, such as {"ch":, and not a bare key.
    for (size_t at = reply.find(text); at != std::string::npos; at = reply.find(text, at + 1)) n++;
    return n;
}

// The guest frame counter through the emulation thread's ping.
long long frame_of(DemoWithDebugPort& demo) { return member(demo.ask("{\"cmd\":ping}"), "frame"); }

// Waits until the host frame counter reaches frame (false after 60 s).
bool wait_for_frame(DemoWithDebugPort& demo, long long frame)
{
    // 600 polls with pauses of 100 ms make the 60 s; the time taken by the requests comes on top.
    // A demo stopped on a watchpoint doesn't advance its counter, so a wait for a later frame then
    // runs out and gives false.
    for (int i = 0; i < 600; ++i) {
        // The counter can move on by several frames between two polls, so a test for equality
        // could miss the frame that is waited for.
        if (frame_of(demo) >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Whether the program has printed text (its output is read by another thread: false after 10 s).
bool wait_for_output(DemoWithDebugPort& demo, const std::string& text)
{
    for (int i = 0; i < 1000; ++i) {
        // The whole output so far is searched, so text printed before the call counts as well. To
        // wait for a second printing of the same line, the caller would need a text that differs
        // from the first.
        if (demo.output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Base 16 takes the text with or without its 0x prefix: "0xFF" and "FF" both give 255. Text that
// doesn't start with a hexadecimal digit gives 0, so a check that expects 0 can't tell it from a
// real zero.
uint32_t hex_member(const std::string& reply, const std::string& key)
{
    return uint32_t(std::strtoul(text_member(reply, key).c_str(), nullptr, 16));
}

// One demo for the command families: started once, past its title screen and its loads, with
// the control opt-in (the families' settings, files and quit need it; the refusals without it
// are the whole table's test in debug_server_safety_run_test.cpp).
class DemoDebugCommands : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite, so the tests share one running
    // machine. What a test arms, clears or empties stays that way for the tests after it, unless
    // it puts the state back itself.
    static void SetUpTestSuite()
    {
        // The folder is made first because the demo is given it, and TearDownTestSuite deletes the
        // two in the opposite order.
        dir_ = new ScratchDir;
        demo_ = new DemoWithDebugPort(*dir_, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});
        // If the server doesn't come up, the && skips the wait for frame 300. The result is kept
        // in ready_, and SetUp turns a false into a failure of the test that is about to run.
        ready_ = demo_->wait_for_server() && wait_for_frame(*demo_, 300);
    }
    static void TearDownTestSuite()
    {
        // The quit request is sent when the start succeeded; otherwise there may be no server to
        // answer it. The exit code is checked as well, so a demo that answers quit but ends badly
        // fails the suite.
        if (ready_) {
            EXPECT_EQ(demo_->ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
            EXPECT_EQ(demo_->wait_for_exit(), 0);
        }
        delete demo_;
        delete dir_;
    }
    // A fatal failure in SetUp makes gtest skip the test's body, so no command is sent to a demo
    // that didn't start. The demo's output is printed to show how far it got.
    void SetUp() override { ASSERT_TRUE(ready_) << demo_->output(); }

    DemoWithDebugPort& demo() { return *demo_; }
    // File names in requests are relative to the demo's output folder, which is out/ inside the
    // scratch folder: a request for "insns.json" is found again under out("insns.json").
    std::string out(const std::string& name) { return dir_->file("out/" + name); }

    static ScratchDir* dir_;
    static DemoWithDebugPort* demo_;
    static bool ready_;
};
// Static data members need a definition outside the class. They start as null and false, so ready_
// stays false until SetUpTestSuite has finished its waits.
ScratchDir* DemoDebugCommands::dir_ = nullptr;
DemoWithDebugPort* DemoDebugCommands::demo_ = nullptr;
bool DemoDebugCommands::ready_ = false;

// The machine runs on between two requests, so most figures are compared with others from the same
// reply or with a lower bound, and not with fixed totals.
TEST_F(DemoDebugCommands, InterruptsTimersCdromAndDma)
{
    const std::string irq = ok(demo(), "irq_state");
    // The three values come from one reply and so belong to the same moment. Read by separate
    // requests, an interrupt raised in between could make pending differ from the AND of status
    // and mask.
    EXPECT_EQ(hex_member(irq, "pending"), hex_member(irq, "i_stat") & hex_member(irq, "i_mask")) << irq;
    // IEc is bit 0 of the COP0 status register, the current interrupt enable.
    EXPECT_EQ(member(irq, "IEc"), hex_member(irq, "cop0_sr") & 1) << irq;

    // The demo's video standard, and VBLANK delivered every frame.
    const std::string vblank = ok(demo(), "vblank_rate");
    EXPECT_EQ(text_member(vblank, "video_standard"), "NTSC");
    // The figures fit together by rounding down: 564480 cycles over 263 lines is 2146.3, given as
    // 2146. Multiplied back, 263 times 2146 is 564398, so the line length can't be used to recover
    // the frame length exactly.
    EXPECT_EQ(member(vblank, "vblank_cycles"), 564480);
    EXPECT_EQ(member(vblank, "hblank_cycles"), 2146);
    EXPECT_EQ(member(vblank, "lines_per_frame"), 263);
    // The fixture waited for frame 300, so a bound of 250 leaves room for frames at the start that
    // had no delivery.
    EXPECT_GT(member(vblank, "delivered"), 250);

    // Each distance has to lie ahead, so above zero, and fit in 32 unsigned bits: 4294967295 is
    // the largest such value. The comparison is done in long long, where that limit is positive.
    const std::string next = ok(demo(), "cycles_to_next_event");
    for (const char* key : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"})
        EXPECT_TRUE(member(next, key) > 0 && member(next, key) <= 4294967295LL) << key << ": " << next;
    EXPECT_EQ(count_of(ok(demo(), "timers_state"), "{\"ch\":"), 3);

    const std::string cd = ok(demo(), "cdrom_state");
    EXPECT_EQ(member(cd, "has_disc"), 1);
    EXPECT_EQ(member(cd, "sector_size"), 2048);
    // The last data sector: its bytes, none past its end, and at least one.
    const std::string sector = ok(demo(), "{\"cmd\":\"cdrom_sector_dump\"}");
    // Without a length the command gives 128 bytes, written as two hexadecimal digits each, hence
    // 256 characters. Offset 2048 is the sector's size, so nothing is left to read there, while a
    // length of 0 is raised to 1.
    EXPECT_EQ(member(sector, "len"), 128);
    EXPECT_EQ(text_member(sector, "hex").size(), 256u);
    EXPECT_EQ(text_member(ok(demo(), "{\"cmd\":\"cdrom_sector_dump\",\"offset\":2048}"), "hex"), "");
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"cdrom_sector_dump\",\"len\":0}"), "len"), 1);

    // The demo read its data sectors up to LBA 64 (0x40): the filter reads a quoted number as
    // hexadecimal and a bare one as decimal.
    const std::string quoted = ok(demo(), "{\"cmd\":\"cdrom_sector_history\",\"lba\":\"40\",\"count\":8}");
    const std::string bare = ok(demo(), "{\"cmd\":\"cdrom_sector_history\",\"lba\":64,\"count\":8}");
    // At least one entry is required here, because the two comparisons below would also hold for a
    // filter that matched nothing.
    EXPECT_GE(member(quoted, "emitted"), 1) << quoted.substr(0, 300);
    // The comma after 64 keeps a longer number, such as 640, from being counted. Equality with
    // emitted shows that the entries which came back are for the sector asked for.
    EXPECT_EQ(count_of(quoted, "\"lba\":64,"), member(quoted, "emitted"));
    EXPECT_EQ(member(bare, "emitted"), member(quoted, "emitted"));
    const long long sectors = member(quoted, "total");
    EXPECT_GE(sectors, 40);
    // A count of 0 is raised to 1, and the one entry given is the newest. Numbering starts at 0,
    // so its number is total - 1. The total comes from an earlier reply, which works because the
    // drive reads nothing in between.
    const std::string one = ok(demo(), "{\"cmd\":\"cdrom_sector_history\",\"count\":0}");
    EXPECT_EQ(member(one, "emitted"), 1);
    EXPECT_EQ(member(one, "seq"), sectors - 1) << "newest first";

    const std::string cmds = ok(demo(), "{\"cmd\":\"cdrom_command_history\",\"count\":5}");
    EXPECT_EQ(member(cmds, "emitted"), 5);
    // Five entries were emitted, and the two kinds together make five, so no entry has a third
    // kind.
    EXPECT_EQ(count_of(cmds, "\"kind\":\"exec\"") + count_of(cmds, "\"kind\":\"queued\""), 5) << cmds.substr(0, 300);
    const std::string trace = ok(demo(), "{\"cmd\":\"cdrom_trace_dump\",\"count\":10}");
    EXPECT_EQ(member(trace, "emitted"), 10);
    // The ring holds 65536 entries. Below that the oldest number is 0; with a total of 70000 it
    // would be 4464, the entries before it being overwritten. The 0LL gives both arguments of max
    // the type that member returns.
    EXPECT_EQ(member(trace, "oldest"), std::max(0LL, member(trace, "total") - 65536));
    EXPECT_EQ(count_of(trace, "\"kind\":\"unknown\""), 0);

    // The machine has seven DMA channels, numbered 0 to 6, and the reply lists them whether or not
    // they are in use.
    EXPECT_EQ(count_of(ok(demo(), "dma_state"), "{\"ch\":"), 7);
    const std::string dma = ok(demo(), "{\"cmd\":\"dma_trace_dump\",\"count\":3}");
    EXPECT_EQ(member(dma, "emitted"), 3);
    EXPECT_EQ(count_of(dma, "\"kind\":\"unknown\""), 0);
    // CD-ROM transfers: the oldest held by default, the last one with "newest".
    const std::string oldest = ok(demo(), "{\"cmd\":\"dma_cdrom_history\",\"count\":1}");
    EXPECT_EQ(member(oldest, "seq"), member(oldest, "oldest"));
    const std::string newest = ok(demo(), "{\"cmd\":\"dma_cdrom_history\",\"count\":1,\"newest\":1}");
    EXPECT_EQ(member(newest, "seq"), member(newest, "total") - 1);
    // 512 words of four bytes are 2048 bytes, one data sector.
    EXPECT_EQ(member(newest, "moved_words"), 512) << newest;
    const std::string timing = ok(demo(), "{\"cmd\":\"cdrom_timing_dump\",\"tail\":2}");
    EXPECT_EQ(count_of(timing, "{\"seq\":"), 2);
    // The reply closes its list and object and then ends in two newlines. A client that reads up
    // to the first newline would leave the second one behind.
    EXPECT_EQ(timing.substr(timing.size() - 4), "]}\n\n");

    // A clear empties its ring (the drive is idle once the demo has loaded).
    EXPECT_EQ(demo().ask("{\"cmd\":\"cdrom_sector_history_clear\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo().ask("{\"cmd\":\"cdrom_sector_history\"}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DemoDebugCommands, SerialPortAndMemoryCards)
{
    const std::string sio = ok(demo(), "sio_state");
    // The pad reports a pressed button as a 0 bit, so 0xFFFF is a pad with nothing held.
    EXPECT_EQ(text_member(sio, "pad_buttons"), "0xFFFF");
    EXPECT_GT(member(sio, "tx_writes"), 0);
    const std::string cards = ok(demo(), "mc_status");
    EXPECT_NE(cards.find("\"slot0\":{\"present\":true"), std::string::npos) << cards;
    // The magic is shown as text and as its bytes: M is 4D and C is 43. The same two bytes are
    // read back from the start of the image further down.
    EXPECT_NE(cards.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << cards;

    // Card image reads: the checks in their order, and a read cut at the image's end.
    struct Case {
        const char* request;
        const char* error;
    };
    // The first request has a bad slot, offset and length at once and is answered with "bad slot",
    // so the slot is checked first. Offset 131073 is beyond the image of 131072 bytes and is
    // refused as an offset. Offset 131072 passes that check, but has no byte left to read and
    // fails with another text.
    const Case refused[] = {
        {"{\"cmd\":\"card_buffer_dump\",\"slot\":2,\"offset\":-1,\"len\":0}", "bad slot"},
        {"{\"cmd\":\"card_buffer_dump\",\"slot\":-1}", "bad slot"},
        {"{\"cmd\":\"card_buffer_dump\",\"offset\":131073}", "bad offset"},
        {"{\"cmd\":\"card_buffer_dump\",\"len\":0}", "bad len"},
        {"{\"cmd\":\"card_buffer_dump\",\"offset\":131072}", "slot empty or read failed"},
    };
    for (const Case& c : refused) EXPECT_EQ(error_of(demo(), c.request), c.error) << c.request;
    // The usual 128 bytes would run past the image: from 131000 to its end at 131072 there are 72
    // bytes, so 144 digits.
    const std::string tail = ok(demo(), "{\"cmd\":\"card_buffer_dump\",\"offset\":131000}");
    EXPECT_EQ(member(tail, "len"), 72);
    EXPECT_EQ(text_member(tail, "hex").size(), 144u);
    EXPECT_EQ(text_member(ok(demo(), "{\"cmd\":\"card_buffer_dump\",\"len\":2}"), "hex"), "4d43");

    // The whole text is compared, so the names, their order, the zeros and the two newlines at the
    // end are fixed by this test. A new field in the reply has to be added here too.
    EXPECT_EQ(demo().ask("sio_burst_stats"),
              "{\"id\":0,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
              "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n");
    const std::string pace = ok(demo(), "pace_state");
    EXPECT_EQ(text_member(pace, "sio_model"), "cycle_paced");
    EXPECT_EQ(member(pace, "sio_quantum_cycles"), 64);
    EXPECT_EQ(demo().ask("chain_trace"), "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");

    // The byte trace (armed when the server starts) holds the pad polls.
    const std::string bytes = ok(demo(), "{\"cmd\":\"sio_trace\",\"count\":3}");
    EXPECT_EQ(member(bytes, "count"), 3);
    EXPECT_EQ(count_of(bytes, "{\"seq\":"), 3);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"sio_trace_window\"}"), "missing seq");
    const long long total = member(bytes, "total");
    // The pad polls keep adding to the trace between the two requests. Going 1000 past the total
    // read before keeps the window beyond the newest entry, so it stays empty.
    const std::string window =
        ok(demo(), "{\"cmd\":\"sio_trace_window\",\"seq\":" + std::to_string(total + 1000) + ",\"before\":0}");
    EXPECT_EQ(member(window, "emitted"), 0);
    // The window takes in both ends and the entry itself: 98, 99, 100, 101 and 102 are five
    // entries. The text is cut at "entries" first, so that a seq in the reply's header isn't read
    // in place of the first entry's.
    const std::string around = ok(demo(), "{\"cmd\":\"sio_trace_window\",\"seq\":100,\"before\":2,\"after\":2}");
    EXPECT_EQ(member(around, "emitted"), 5);
    EXPECT_EQ(member(around.substr(around.find("entries")), "seq"), 98);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"sio_pc_window\"}"), "missing byte_seq");
    // A negative byte_seq is treated like one that isn't there, hence the same text as for a
    // request without the field.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"sio_irq_window\",\"byte_seq\":-3}"), "missing byte_seq");
    // The count comes back as it was sent, even when negative, and a lower address of 0 is enough
    // to mark the reply as filtered.
    EXPECT_EQ(demo().ask("{\"cmd\":\"card_trace_dump\",\"count\":-5,\"addr_lo\":\"0\"}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"count\":-5,\"filtered\":1,\"entries\":[]}\n\n");

    // The demo read its save block from card 1 (slot 0) once, at its start.
    const std::string txns = ok(demo(), "{\"cmd\":\"card_txn_dump\",\"count\":4}");
    EXPECT_GE(member(txns, "total_closed"), 1);
    // The save block was read from slot 0, so a filter on slot 1 finds no transaction.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"card_txn_dump\",\"slot\":1}"), "emitted"), 0);
    const std::string reads = ok(demo(), "card_read_summary");
    EXPECT_EQ(member(reads, "count"), 1);
    EXPECT_EQ(member(reads, "cap"), 32);
    // 0x52 is the memory card's read command, the letter R.
    EXPECT_EQ(text_member(reads, "cmd"), "0x52");
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"card_data_writes\",\"count\":2}"), "{\"seq\":"), 2);

    const std::string irqs = ok(demo(), "{\"cmd\":\"sio_irq_dump\",\"count\":4,\"src\":2}");
    // Source 2 is shown as "pad", and the number of such entries has to match emitted, so the
    // filter let nothing else through. The check that emitted is above 0 keeps this from passing
    // as 0 equals 0.
    EXPECT_EQ(count_of(irqs, "\"src\":\"pad\""), member(irqs, "emitted"));
    EXPECT_GT(member(irqs, "emitted"), 0);
    // The two commands treat a count of 0 differently: imask_trace gives one entry, while
    // card_handoff answers 0.
    const std::string masks = ok(demo(), "{\"cmd\":\"imask_trace\",\"count\":0}");
    EXPECT_EQ(member(masks, "count"), 1);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"card_handoff\",\"count\":0}"), "count"), 0);

    const std::string evcb = ok(demo(), "evcb_snapshot");
    EXPECT_EQ(text_member(evcb, "tag"), "entry");
    // 18446744073709551615 is the largest 64-bit unsigned value. It doesn't fit the long long that
    // member returns, so the reply is searched for it as text.
    EXPECT_NE(evcb.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615"), std::string::npos);
    EXPECT_EQ(count_of(evcb, "{\"i\":"), member(evcb, "entry_count"));
    EXPECT_EQ(demo().ask("evcb_walk_stats"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
              "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n");
}

TEST_F(DemoDebugCommands, SoundProcessorAndAudioOutput)
{
    const std::string spu = ok(demo(), "spu_status");
    EXPECT_GT(member(spu, "key_on_count"), 0);
    const std::string voices = ok(demo(), "spu_voices");
    // The sound processor has 24 voices, numbered 0 to 23. The search for voice 23 shows that the
    // last entry wasn't cut off a long reply.
    EXPECT_EQ(count_of(voices, "{\"v\":"), 24);
    EXPECT_NE(voices.find("{\"v\":23,"), std::string::npos);
    struct Case {
        const char* request;
        long long len;
    };
    // Sound RAM ends at 0x80000. From 0x7FFF0 there are 16 bytes to that end, so 64 are cut to 16,
    // and a read at the end gives none. A length of 0 becomes 1 and one of 9000 is cut to 4096. In
    // each case the digits have to match the length reported.
    const Case reads[] = {
        {"{\"cmd\":\"spu_ram\",\"addr\":\"0x7FFF0\",\"len\":64}", 16},
        {"{\"cmd\":\"spu_ram\",\"addr\":\"0x80000\"}", 0},
        {"{\"cmd\":\"spu_ram\",\"len\":0}", 1},
        {"{\"cmd\":\"spu_ram\",\"len\":9000}", 4096},
    };
    for (const Case& c : reads) {
        const std::string r = ok(demo(), c.request);
        EXPECT_EQ(member(r, "len"), c.len) << c.request;
        EXPECT_EQ(text_member(r, "hex").size(), size_t(2 * c.len)) << c.request;
    }
    const std::string events = ok(demo(), "{\"cmd\":\"spu_events\",\"count\":2}");
    // Two events were asked for, but fewer may exist, so the smaller of 2 and total is expected.
    // Both figures come from one reply and can't drift apart.
    EXPECT_EQ(member(events, "count"), std::min(2LL, member(events, "total")));
    EXPECT_GT(member(events, "count"), 0) << "the tune's voice has looped";
    EXPECT_EQ(count_of(events, "\"kind\":\"?\""), 0);
    const std::string audio = ok(demo(), "audio_stats");
    EXPECT_NE(audio.find("{\"name\":\"spu_out\",\"frames\":"), std::string::npos);
    // The reply lists audio taps by name. Cutting it at "spu_out" makes the rate that is found
    // that tap's and not one from an entry before it.
    EXPECT_EQ(member(audio.substr(audio.find("spu_out")), "rate"), 44100);
    // The refusal of audio_wav has its text under "err", so the whole reply is compared. The file
    // check below shows that a refused dump leaves no empty file behind.
    EXPECT_EQ(demo().ask("{\"cmd\":\"audio_wav\",\"path\":\"tap.wav\"}"),
              "{\"id\":0,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
    EXPECT_FALSE(std::filesystem::exists(out("tap.wav")));
    EXPECT_EQ(demo().ask("audio_wav"), "{\"id\":0,\"ok\":false,\"err\":\"missing path\"}\n");
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"audio_events\",\"count\":3}"), "{\"seq\":"), 3);
    // This reset ends in two newlines, which ok would not accept, so it goes through ask. It comes
    // last because the event checks above need a ring that isn't empty.
    EXPECT_EQ(demo().ask("spu_events_reset"), "{\"id\":0,\"ok\":true}\n\n");
}

TEST_F(DemoDebugCommands, GuestThreadsWrittenCodeFunctionTracesAndBios)
{
    // For this command a count of 0 stays 0 and gives an empty list, unlike the rings that raise
    // it to 1.
    EXPECT_NE(ok(demo(), "{\"cmd\":\"thread_ctx_ring\",\"count\":0}").find("\"entries\":[]"), std::string::npos);
    EXPECT_EQ(demo().ask("sreg_trace_stats"), "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n");
    EXPECT_EQ(demo().ask("sreg_trace_find"), "{\"id\":0,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"restore_trace_window\"}"), "missing byte_seq");

    // The armed list: at most 32 distinct addresses, "0" empties it.
    EXPECT_EQ(demo().ask("{\"cmd\":\"fntrace_arm\",\"target\":\"0\"}"), "{\"id\":0,\"ok\":true}\n");
    // The decimal digits of 10000 + i are put into a hexadecimal address, which gives 33 different
    // addresses from 0x80010000 to 0x80010032. The 33rd finds the list full, yet the request is
    // still answered with ok, so a client has to look at "armed" to know.
    for (int i = 0; i < 33; ++i)
        ok(demo(), "{\"cmd\":\"fntrace_arm\",\"target\":\"0x800" + std::to_string(10000 + i) + "\"}");
    // This address was the first one in the list. Arming it again neither adds an entry nor fails
    // on the full list.
    const std::string armed = ok(demo(), "{\"cmd\":\"fntrace_arm\",\"target\":\"0x80010000\"}");
    EXPECT_EQ(member(armed, "armed"), 32);
    EXPECT_EQ(count_of(ok(demo(), "fntrace_armed"), "\"0x"), 32);
    EXPECT_EQ(error_of(demo(), "fntrace_arm"), "missing target");
    // Every function entry of the BIOS dispatch loop, then a stop, then an empty ring.
    ok(demo(), "{\"cmd\":\"fntrace_arm\",\"target\":\"0xFFFFFFFF\"}");
    // The ring is filled by the running machine, so it needs time to make some calls before the
    // dump. 300 ms are about 18 frames at the NTSC rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string calls = ok(demo(), "{\"cmd\":\"fntrace_dump\",\"count\":2}");
    EXPECT_EQ(member(calls, "emitted"), 2) << calls.substr(0, 300);
    EXPECT_EQ(member(calls.substr(calls.find("entries")), "seq"), member(calls, "total") - 1) << "newest first";
    // A start far beyond the newest entry is brought back to total, and the end is total as well,
    // so the window is empty and the request still succeeds.
    const std::string window = ok(demo(), "{\"cmd\":\"fntrace_dump\",\"seq_lo\":\"99999999\"}");
    EXPECT_EQ(member(window, "seq_lo"), member(window, "total"));
    EXPECT_EQ(member(window, "seq_hi"), member(window, "total"));
    EXPECT_EQ(member(window, "emitted"), 0);
    // Disarming has to come before clearing. While the trace is armed the machine goes on adding
    // calls, and the total read after the clear would no longer be 0.
    ok(demo(), "fntrace_arm_clear");
    EXPECT_EQ(demo().ask("fntrace_clear"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(member(ok(demo(), "fntrace_dump"), "total"), 0);

    EXPECT_EQ(demo().ask("unknown_dispatch_log"), "{\"id\":0,\"ok\":true,\"total\":0,\"unique\":0,\"summary\":[]}\n\n");
    // The replies must be the same text, because 0x80 and 128 are one number and so name one
    // table.
    EXPECT_EQ(ok(demo(), "{\"cmd\":\"bioscall_dump\",\"table\":\"0x80\"}"),
              ok(demo(), "{\"cmd\":\"bioscall_dump\",\"table\":\"128\"}"));

    // The demo's TTY lines ("demo: ...").
    const std::string tty = ok(demo(), "{\"cmd\":\"guest_tty_dump\",\"tail\":65536}");
    const std::string hex = text_member(tty, "hex");
    std::string text;
    // Two digits make one character: "64" gives the letter d. The condition i + 1 < size leaves
    // out a single digit at the end and also holds for an empty text, where size - 1 would wrap
    // round to a huge value.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) text += char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    EXPECT_NE(text.find("demo: main screen"), std::string::npos) << text;
    // The requested 65536 bytes are cut to what was printed. With tail equal to total, the text
    // searched above is the whole output and not just its end.
    EXPECT_EQ(member(tty, "tail"), member(tty, "total"));
    EXPECT_EQ(text_member(ok(demo(), "{\"cmd\":\"guest_tty_dump\",\"tail\":0}"), "hex"), "");

    const std::string bios = ok(demo(), "bios_info");
    EXPECT_EQ(member(bios, "match"), 1);
    // The sum over the image file and the sum over what was loaded have to agree, which ties the
    // ROM in memory to the file. 524288 bytes are 512 KiB.
    EXPECT_EQ(text_member(bios, "image_wordsum"), text_member(bios, "loaded_wordsum"));
    EXPECT_EQ(member(bios, "size"), 524288);
    EXPECT_NE(text_member(ok(demo(), "hle_dump"), "backend"), "<absent>");

    // The written-RAM logs are empty here; their dump files hold an empty list.
    EXPECT_EQ(member(ok(demo(), "dirty_block_log"), "total"), 0);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"dirty_insn_log\",\"changed_only\":1}"), "changed_only"), 1);
    // The list is empty but the file is still written, with an empty JSON list in it, so a reader
    // of the file needs no special case for "no entries".
    EXPECT_EQ(demo().ask("{\"cmd\":\"dirty_insn_dump_file\",\"path\":\"insns.json\"}"),
              "{\"id\":0,\"ok\":true,\"file\":\"insns.json\",\"entries\":0}\n\n");
    EXPECT_EQ(read_text(out("insns.json")), "[]\n");
    // A path that leads out of the output folder is refused. The test asks for some error text and
    // not for its exact words.
    EXPECT_NE(error_of(demo(), "{\"cmd\":\"dirty_block_dump_file\",\"path\":\"../outside.json\"}"), "");
    const std::string stats = ok(demo(), "{\"cmd\":\"dirty_ram_stats\",\"hi\":\"0x80100000\"}");
    // The position is needed as the start of substr below, which would throw for npos, so this one
    // is an ASSERT. Cutting the reply at the closing bracket keeps other hexadecimal values out of
    // the count. The bitmap is given for the whole RAM, 128 KiB a word, although hi stops at 1
    // MiB.
    const size_t words = stats.find("\"dirty_bitmap_words\":[");
    ASSERT_NE(words, std::string::npos);
    EXPECT_EQ(count_of(stats.substr(words, stats.find(']', words) - words), "\"0x"), 16) << "2 MiB: 16 words";
}

TEST_F(DemoDebugCommands, WatchpointsAndWriteTraceRangesFillTheirTable)
{
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"unwatch\",\"addr\":\"0x100\"}"), "watchpoint not found");

    // The 22 built-in ranges, then up to 64.
    EXPECT_EQ(member(ok(demo(), "wtrace_ranges"), "count"), 22);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"wtrace_arm\",\"hi\":\"0x10\"}"), "missing lo");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"wtrace_arm\",\"lo\":\"0x10\"}"), "missing hi");
    // The range is kept by physical address, so the 0x8 at the top of 0x80010000 is dropped. The
    // 22 ranges present hold slots 0 to 21, and this one gets slot 22.
    const std::string first = ok(demo(), "{\"cmd\":\"wtrace_arm\",\"lo\":\"0x80010000\",\"hi\":\"0x80010010\"}");
    EXPECT_EQ(text_member(first, "lo"), "0x00010000");
    EXPECT_EQ(member(first, "slot"), 22);
    // Slots 23 to 63 are filled, 41 ranges. Their bounds don't matter here: the lower one is above
    // the upper one, and such a range takes a slot all the same.
    for (int i = 23; i < 64; ++i) ok(demo(), "{\"cmd\":\"wtrace_add\",\"lo\":\"" + std::to_string(i) + "0\",\"hi\":\"1\"}");
    // The request has neither lo nor hi, yet the answer is about the full table, so that check
    // comes before the ones for missing fields.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"wtrace_arm\"}"), "max ranges reached (8)");
    const std::string all = ok(demo(), "wtrace_ranges");
    EXPECT_EQ(member(all, "count"), 64);
    EXPECT_EQ(count_of(all, "{\"slot\":"), 64) << "the whole table fits the reply";
    // Removing slot 0 moves the others down.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"wtrace_del\",\"slot\":64}"), "invalid slot");
    ok(demo(), "{\"cmd\":\"wtrace_disarm\",\"slot\":0}");
    // Slot numbers are positions and not lasting names. After one removal the range now at slot 0
    // is the one that was at slot 1, so a client that removes several has to read the list again
    // or go from the highest slot down.
    const std::string shifted = ok(demo(), "wtrace_ranges");
    EXPECT_EQ(member(shifted, "count"), 63);
    EXPECT_NE(shifted.find("{\"slot\":0,\"lo\":\"0x00079DF0\""), std::string::npos) << shifted.substr(0, 200);
    // wtrace_range replaces the whole table, and an empty range, with lo equal to hi, leaves none.
    // The 22 built-in ranges are gone from here on, for this demo's later tests as well.
    ok(demo(), "{\"cmd\":\"wtrace_range\",\"lo\":\"0x100\",\"hi\":\"0x100\"}");
    EXPECT_EQ(member(ok(demo(), "wtrace_stats"), "ranges"), 0);
    EXPECT_EQ(demo().ask("wtrace_disarm_all"), "{\"id\":0,\"ok\":true}\n");

    EXPECT_EQ(demo().ask("wtrace_all_stats"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n");
    EXPECT_EQ(demo().ask("call_focus_stats"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    const std::string boot = ok(demo(), "wtrace_boot_stats");
    EXPECT_EQ(member(boot, "capacity"), 262144);
    EXPECT_NE(boot.find("\"full\":false,\"env_ranges\":0,\"env_error\":\"\""), std::string::npos) << boot;
    EXPECT_EQ(member(ok(demo(), "wtrace_trans_stats"), "capacity"), 1048576);
    // With nothing recorded a very large count does no harm, and the reply shows the bounds used
    // when none are given: the full range of addresses.
    EXPECT_EQ(demo().ask("{\"cmd\":\"wtrace_dump\",\"count\":100000}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
              "\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(demo().ask("wtrace_clear"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(member(ok(demo(), "wtrace_boot_summary"), "distinct"), 0);
    EXPECT_EQ(member(ok(demo(), "call_focus_dump"), "emitted"), 0);
}

TEST_F(DemoDebugCommands, RingsWatchesAndProbes)
{
    // The window is held between 1 and 65536: 0 is raised to the one, 100000 is cut to the other.
    // The reply tells the window in use, not the one asked for.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"freeze_check\",\"window\":0}"), "window"), 1);
    const std::string check = ok(demo(), "{\"cmd\":\"freeze_check\",\"window\":100000}");
    EXPECT_EQ(member(check, "window"), 65536);
    EXPECT_EQ(member(check, "paused"), 0);
    EXPECT_GE(member(check, "frame_count"), 300) << "the fixture waits for frame 300";
    // A lower frame bound far in the future filters out the whole ring, which gives an empty list
    // and not an error.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"irqctx_ring\",\"count\":10,\"frame_lo\":99999999}"), "emitted"), 0);
    const std::string irqs = ok(demo(), "{\"cmd\":\"irqctx_ring\",\"count\":3}");
    EXPECT_EQ(member(irqs, "emitted"), 3);
    const std::string sources = ok(demo(), "irq_exc_stats");
    // The text is cut at "vblank" so that the n found belongs to that source. Its equality with
    // the number of deliveries says that VBLANK was counted in each of them.
    EXPECT_EQ(member(sources, "deliveries"), member(sources.substr(sources.find("vblank")), "n"));
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"dma_hold_ring\",\"count\":2}"), "emitted"), 2);
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"disp_ring\",\"count\":0}"), "{\"seq\":"), 1);

    // The anchor is kept as a physical address, and an end that isn't given reads as zero. The
    // dump tells whether the watch is armed, so it is asked once before and once after the clear.
    const std::string watch = ok(demo(), "{\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\"}");
    EXPECT_EQ(text_member(watch, "anchor_phys"), "0x00010000");
    EXPECT_EQ(text_member(watch, "end"), "0x00000000");
    EXPECT_EQ(member(watch, "region"), 0);
    EXPECT_EQ(member(ok(demo(), "cyc_watch_dump"), "armed"), 1);
    EXPECT_EQ(demo().ask("cyc_watch_clear"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(member(ok(demo(), "cyc_watch_dump"), "armed"), 0);
    EXPECT_EQ(error_of(demo(), "cyc_watch"), "cyc_watch requires pc");

    struct Case {
        const char* request;
        long long pcs;
    };
    // 0x80044580 and 0x44580 are the same physical address and count once. Set 1 has nine
    // addresses of its own, while the third request gets ten from set 2 together with two given by
    // hand, so a set and a list can be combined.
    const Case probes[] = {
        {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80044580,0x44580\"}", 1},
        {"{\"cmd\":\"pc_probe_arm\",\"pell_intro\":1}", 9},
        {"{\"cmd\":\"pc_probe_arm\",\"pell_intro\":2,\"pcs\":\"0x1000 0x2000\"}", 10},
    };
    for (const Case& c : probes) EXPECT_EQ(member(ok(demo(), c.request), "n_pcs"), c.pcs) << c.request;
    // The dump shows ten addresses, those of the last request. Each arming replaces the one
    // before; added up, the three requests would have made 20.
    EXPECT_EQ(count_of(ok(demo(), "pc_probe_dump"), "{\"pc\":"), 10);
    EXPECT_EQ(error_of(demo(), "pc_probe_arm"), "pc_probe_arm needs pcs=... and/or pell_intro=1..5");
    // The refused request doesn't leave the earlier set running: afterwards the probe is no longer
    // armed.
    EXPECT_EQ(member(ok(demo(), "pc_probe_dump"), "armed"), 0);

    // Frame 0 doesn't freeze the capture and frame 5 does. A negative frame changes nothing, so
    // the last reply still names 5.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"capture_freeze\",\"frame\":0}"), "frozen"), 0);
    const std::string frozen = ok(demo(), "{\"cmd\":\"capture_freeze\",\"frame\":5}");
    EXPECT_EQ(member(frozen, "frozen"), 1);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"capture_freeze\",\"frame\":-5}"), "freeze_frame"), 5);

    // Two ranges from the start, six more, then the table is full.
    EXPECT_EQ(member(ok(demo(), "rtrace_ranges"), "count"), 2);
    // Bounds in quotes are hexadecimal even without a prefix, and a range whose end lies below its
    // start is accepted. It takes the third slot, and the five in the loop fill the table of
    // eight. The same range again takes a new slot each time.
    const std::string backwards = ok(demo(), "{\"cmd\":\"rtrace_arm\",\"lo\":\"80000\",\"hi\":\"7fff0\"}");
    EXPECT_EQ(text_member(backwards, "hi"), "0x0007FFF0");
    for (int i = 0; i < 5; ++i) ok(demo(), "{\"cmd\":\"rtrace_arm\",\"lo\":\"10\",\"hi\":\"20\"}");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"rtrace_arm\",\"lo\":\"10\",\"hi\":\"20\"}"), "max ranges reached");
    EXPECT_EQ(member(ok(demo(), "rtrace_stats"), "ranges"), 8);
    // The three rings share one form of reply when empty, and the large count is accepted without
    // an error.
    for (const char* ring : {"mmio_dump", "rtrace_dump", "gp1_dump"})
        EXPECT_EQ(demo().ask(std::string("{\"cmd\":\"") + ring + "\",\"count\":262144}"),
                  "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n")
            << ring;
    EXPECT_EQ(member(ok(demo(), "d44_ring"), "total"), 0);
}

TEST_F(DemoDebugCommands, VideoDecoderInputStateAndRunControl)
{
    const std::string mdec = ok(demo(), "mdec_state");
    EXPECT_EQ(member(mdec, "decode_macroblocks"), 150) << "the title picture's decode";
    EXPECT_EQ(demo().ask("mdec_trace"), "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
                                        "\"entries\":[],\"emitted\":0}\n");
    const std::string fmv = ok(demo(), "fmv_state");
    EXPECT_EQ(member(fmv, "mdec_decode_count"), 1);
    // The path depends on where the test runs, so the check is for the file's name within it.
    EXPECT_NE(text_member(fmv, "config_path").find("game.toml"), std::string::npos) << fmv;

    const std::string pads = ok(demo(), "pad_status");
    EXPECT_EQ(member(pads, "override"), -1);
    EXPECT_NE(pads.find("\"slot0\":{\"buttons\":\"0xFFFF\",\"connected\":true"), std::string::npos) << pads;

    struct Removed {
        const char* command;
        const char* error;
    };
    // These commands still answer by name instead of being unknown, and the text sends the client
    // to the rings that took their place. It is compared word for word, so a change of wording has
    // to be made here as well.
    const Removed removed[] = {
        {"pause", "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                  "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step", "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                 "synchronously"},
        {"run_to_frame", "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                         "instead"},
    };
    for (const Removed& r : removed) EXPECT_EQ(error_of(demo(), r.command), r.error) << r.command;

    // An empty range, with lo equal to hi, is refused by this command, while wtrace_range takes it
    // as a way to empty its table.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"dirty_break_range\",\"lo\":\"0x100\",\"hi\":\"0x100\"}"), "invalid range");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"dirty_break_range\",\"lo\":\"0x100\"}"), "missing hi");
    ok(demo(), "{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80100000\",\"hi\":\"0x80100100\"}");
    // The bounds come back as they were sent, not turned into physical addresses. Arming the break
    // doesn't stop the game by itself, so paused is still false.
    const std::string armed = ok(demo(), "dirty_break_state");
    EXPECT_NE(armed.find("\"active\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\""), std::string::npos) << armed;
    EXPECT_NE(armed.find("\"paused\":false}"), std::string::npos) << armed;
    ok(demo(), "dirty_break_clear");
    // The clear switches the break off but keeps its bounds, so "active" has to be read before the
    // addresses are taken to mean something.
    EXPECT_NE(ok(demo(), "dirty_break_state").find("\"active\":false,\"lo\":\"0x80100000\""), std::string::npos);
    EXPECT_EQ(demo().ask("turbo_state"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(member(ok(demo(), "rewind_status"), "snaps"), 0);
    EXPECT_EQ(member(ok(demo(), "snapshot_status"), "host_call_depth"), 0);
}

TEST_F(DemoDebugCommands, FrameHistoryScreenshotsAndDisplay)
{
    // Nothing records the frame history here.
    EXPECT_EQ(demo().ask("history"), "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    EXPECT_EQ(error_of(demo(), "get_frame"), "missing frame");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"get_frame\",\"frame\":3}"), "frame not in buffer");
    // Both ends belong to the range: 10 to 210 are 201 frames, one too many, and 10 to 209 are the
    // 200 allowed. Frames that aren't held are listed as not available, so the reply has one entry
    // for each frame asked for.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"frame_range\",\"start\":10,\"end\":210}"), "max 200 frames per request");
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}"), "\"available\":false"), 200);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"frame_range\",\"start\":10}"), "missing start/end");
    // An end before the start is an empty range and not an error.
    EXPECT_EQ(demo().ask("{\"cmd\":\"frame_range\",\"start\":10,\"end\":9}"), "{\"id\":0,\"ok\":true,\"frames\":[]}\n");
    // The three frames 0, 1 and 2 each give a null where there is no record, which keeps the
    // positions in the list in step with the frame numbers.
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"frame_timeseries\",\"start\":0,\"end\":2}"), "null"), 3);
    // The missing address is reported although frame 1 isn't held either, so the fields are
    // checked before the buffer is searched.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"read_frame_ram\",\"frame\":1}"), "missing addr");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"read_frame_ram\",\"frame\":1,\"addr\":\"0\"}"), "frame not in buffer");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"set_snapshot\",\"slot\":4,\"addr\":\"0x100\"}"), "invalid slot (0-3)");
    ok(demo(), "{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"0x80010000\"}");
    EXPECT_NE(ok(demo(), "get_snapshots").find("{\"slot\":2,\"addr\":\"0x80010000\",\"active\":1}"), std::string::npos);

    // Screenshots of the software renderer: the native picture, named as asked, inside the
    // output folder only.
    const std::string shot = ok(demo(), "screenshot");
    EXPECT_EQ(text_member(shot, "path"), "psx_screenshot.png");
    Picture native;
    ASSERT_TRUE(load_png(out("psx_screenshot.png"), &native));
    EXPECT_EQ(native.w, 320);
    EXPECT_EQ(native.h, 240);
    const std::string hires = ok(demo(), "{\"cmd\":\"screenshot_hires\",\"path\":\"hires.png\"}");
    EXPECT_EQ(member(hires, "scale"), 1);
    Picture hi;
    ASSERT_TRUE(load_png(out("hires.png"), &hi));
    // At scale 1 the renderer's picture is the native one (its colour expansion may round
    // differently in the lowest bits).
    ASSERT_EQ(hi.rgb.size(), native.rgb.size());
    int far = 0;
    // The comparison adds 1 for each colour value that is more than 8 apart. The machine has 5
    // bits per colour: the largest, 31, becomes 248 when it is shifted and 255 when its top bits
    // are repeated, a difference of 7, which passes.
    for (size_t i = 0; i < hi.rgb.size(); ++i) far += std::abs(int(hi.rgb[i]) - int(native.rgb[i])) > 8;
    EXPECT_EQ(far, 0);
    ok(demo(), "{\"cmd\":\"dump_buffer\",\"y\":256}");
    Picture band;
    ASSERT_TRUE(load_png(out("psx_buffer.png"), &band));
    EXPECT_EQ(band.w, 512);
    EXPECT_EQ(band.h, 240);
    // Besides the refusal, the place the path points to is looked at: one level above out/ is the
    // scratch folder itself, and no file may have appeared there.
    EXPECT_NE(error_of(demo(), "{\"cmd\":\"screenshot_file\",\"path\":\"../escape.png\"}"), "");
    EXPECT_FALSE(std::filesystem::exists(dir_->file("escape.png")));

    const std::string video = ok(demo(), "video_info");
    EXPECT_EQ(text_member(video, "backend"), "software");
    EXPECT_EQ(member(video, "display_w"), 320);
    EXPECT_EQ(member(video, "internal_lines"), 240);
    EXPECT_EQ(error_of(demo(), "present_shot"),
              "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    // The path is asked for first, and the lack of an image is reported once a path is given.
    EXPECT_EQ(error_of(demo(), "host_osd_shot"), "need path");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"host_osd_shot\",\"path\":\"osd.png\"}"), "no host OSD text image");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"display_ring_get\",\"frame\":1,\"path\":\"r.png\"}"), "display ring not started");
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"display_ring_aux\",\"frame\":1}"), "missing path");
    // The capacity is told even though the ring hasn't been started, so valid is the field that
    // says whether frames can be fetched.
    EXPECT_EQ(demo().ask("display_ring_stats"),
              "{\"id\":0,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(error_of(demo(), "wide_shot"), "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(error_of(demo(), "screenshot_wide_hires"), "no wide surface (native-wide not engaged?)");
    EXPECT_EQ(text_member(ok(demo(), "hd_textures"), "root"), "");
    EXPECT_EQ(member(ok(demo(), "dynres"), "enabled"), 0);
}

TEST_F(DemoDebugCommands, GpuGteDispatchAndFunctionRings)
{
    const std::string ops = ok(demo(), "gpu_opcodes");
    EXPECT_GT(member(ops, "0x02"), 0) << "the demo clears its buffers with GP0(02h)";
    EXPECT_EQ(demo().ask("gpu_ring_stats"), "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,"
                                            "\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(demo().ask("{\"cmd\":\"gpu_frame_dump\",\"frame\":100}"),
              "{\"id\":0,\"ok\":true,\"frame\":100,\"count\":0,\"max_words\":12,\"entries\":[]}\n");
    EXPECT_EQ(error_of(demo(), "gpu_frame_dump"), "missing frame");
    const std::string uploads = ok(demo(), "a0_history");
    EXPECT_GT(member(uploads, "count"), 0);
    EXPECT_EQ(count_of(uploads, "{\"i\":"), member(uploads, "count"));
    EXPECT_EQ(member(ok(demo(), "get_quads"), "count"), 0);
    const std::string gte = ok(demo(), "gte_state");
    // The geometry unit has 32 data registers and 32 control registers, and the reply gives each
    // as a hexadecimal text.
    EXPECT_EQ(count_of(gte, "\"0x"), 64);
    EXPECT_EQ(demo().ask("{\"cmd\":\"gte_ring_dump\",\"render\":2}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n");

    const std::string stats = ok(demo(), "dispatch_stats");
    EXPECT_GT(member(stats, "segment_miss_total"), 0);
    const std::string tail = ok(demo(), "{\"cmd\":\"segment_misses\",\"tail\":5}");
    EXPECT_EQ(member(tail, "tail"), 5);
    // With tail the reply lists single misses that start with their sequence number. Without it
    // the entries start with the address, which is why the next check counts another opening.
    EXPECT_EQ(count_of(tail, "{\"seq\":"), 5);
    EXPECT_GT(count_of(ok(demo(), "segment_misses"), "{\"pc\":"), 0);
    EXPECT_EQ(demo().ask("{\"cmd\":\"dispatch_check\",\"addr\":\"0x80010000\"}"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n");
    EXPECT_NE(demo().ask("dispatch_check").find("\"found\":true"), std::string::npos);

    // The second request gives just the upper bound, and the lower one stays from the first.
    // Disabling the filter further down keeps the bounds as well, as fn_stats shows.
    ok(demo(), "{\"cmd\":\"fn_filter\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    const std::string filter = ok(demo(), "{\"cmd\":\"fn_filter\",\"hi\":\"0x80030000\"}");
    EXPECT_NE(filter.find("\"lo\":\"0x80010000\",\"hi\":\"0x80030000\",\"active\":1"), std::string::npos) << filter;
    EXPECT_EQ(demo().ask("fn_disable"), "{\"id\":0,\"ok\":true,\"active\":0}\n\n");
    const std::string fn = ok(demo(), "fn_stats");
    EXPECT_EQ(member(fn, "entry_capacity"), 262144);
    EXPECT_EQ(text_member(fn, "filter_hi"), "0x80030000");
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"fn_entry_dump\",\"seq_lo\":\"7\"}"), "seq_lo"), 7);
    EXPECT_EQ(member(ok(demo(), "fn_exit_dump"), "emitted"), 0);
    EXPECT_EQ(member(ok(demo(), "fn_entry_tail"), "emitted"), 0);
    EXPECT_EQ(demo().ask("card_mgr_trace"), "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
}

TEST_F(DemoDebugCommands, OverlaysCdReadLogAndDisc)
{
    // Code was loaded into low RAM: its written pages are dumped as files named by their CRC.
    const std::string dump = ok(demo(), "{\"cmd\":\"overlay_dump\",\"lo\":0,\"dir\":\"ovl\"}");
    EXPECT_GT(count_of(dump, "{\"addr\":"), 0) << dump;
    const std::string file = text_member(dump, "file");
    const long long size = member(dump, "size");
    EXPECT_EQ(std::filesystem::file_size(out("ovl/" + file)), uintmax_t(size));
    // The bound isn't reduced to a physical address here: 0x80000000 lies above the whole RAM, so
    // no region is left. The folder is made nevertheless.
    EXPECT_EQ(ok(demo(), "{\"cmd\":\"overlay_dump\",\"lo\":\"0x80000000\",\"dir\":\"ovl2\"}"),
              "{\"id\":0,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_TRUE(std::filesystem::is_directory(out("ovl2")));

    const std::string log = ok(demo(), "{\"cmd\":\"cd_read_log\",\"tail\":3}");
    EXPECT_EQ(member(log, "count"), 3);
    EXPECT_EQ(member(log, "size"), 2048);
    // A lower sector above the upper one matches nothing, and a tail of 0 stays 0; neither is an
    // error.
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"cd_read_log\",\"lba_lo\":100,\"lba_hi\":50}"), "{\"lba\":"), 0);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"cd_read_log\",\"tail\":0}"), "count"), 0);
    EXPECT_EQ(demo().ask("disc_select"), "{\"id\":0,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
    EXPECT_EQ(error_of(demo(), "overlay_static_entries"), "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
    const std::string loader = ok(demo(), "overlay_loader_status");
    EXPECT_EQ(member(loader, "registered"), 0);
    EXPECT_EQ(demo().ask("overlay_candidates"), "{\"id\":0,\"ok\":true,\"candidates\":[]}\n\n");
    EXPECT_EQ(member(loader, "loads"), 0);
    EXPECT_EQ(demo().ask("{\"cmd\":\"overlay_candidates\",\"pc\":\"0x80010000\"}"),
              "{\"id\":0,\"ok\":true,\"candidates\":[]}\n\n");
    // The demo has no shards: the native-dispatch ring holds no call.
    const std::string ring = ok(demo(), "overlay_native_ring");
    // rfind with position 0 tries that one position, so this asks whether the reply starts with
    // the text. A plain find would also accept it further on.
    EXPECT_EQ(ring.rfind("{\"id\":0,\"ok\":true,\"ring\":{\"native_exec\":", 0), 0u) << ring;
    EXPECT_EQ(member(ring, "calls_total"), 0);
    EXPECT_NE(ring.find("\"recent\":[]}}"), std::string::npos) << ring;
}

// Nothing prepares resident packs or records resident reads in a run: both reports are empty.
TEST_F(DemoDebugCommands, ResidentCacheReportsOfARun)
{
    EXPECT_EQ(demo().ask("resident_status"), "{\"id\":0,\"ok\":true,\"packs\":[]}\n");
    EXPECT_EQ(demo().ask("{\"cmd\":\"resident_events\",\"frame_hi\":-3}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n");
    // A count of 0 is refused here, where many of the other rings raise it to 1. A client can't
    // count on one rule for the whole table.
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"resident_events\",\"count\":0}"), "count must be positive");
}

TEST_F(DemoDebugCommands, EventRingShadowAndGuestCodeWatches)
{
    const std::string one = ok(demo(), "{\"cmd\":\"event_ring_tail\",\"n\":0}");
    // An n of 0 is raised to 1.
    EXPECT_EQ(count_of(one, "{\"seq\":"), 1);
    const std::string dump = ok(demo(), "{\"cmd\":\"event_ring_dump\",\"path\":\"events.json\"}");
    EXPECT_GT(member(dump, "entries"), 0);
    EXPECT_TRUE(json_valid(read_text(out("events.json"))));
    const std::string detail = ok(demo(), "overlay_shadow_detail");
    EXPECT_EQ(detail.rfind("{\"id\":0,\"ok\":true,\"detail\":{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],", 0), 0u)
        << detail;
    const std::string shadow = ok(demo(), "overlay_shadow_dump");
    EXPECT_EQ(member(shadow, "diff_mode"), 0);
    EXPECT_EQ(member(shadow, "divergences"), 0);
    // The fingerprint log is kept only when asked for at start: an empty list.
    EXPECT_EQ(member(ok(demo(), "overlay_fp_dump"), "entries"), 0);
    EXPECT_EQ(read_text(out("overlay_fp.json")), "[]\n");
    // A path outside the output folder isn't refused with an error here. The reply has ok true and
    // tells of the failure by an entry count of -1, so a client has to look at the count.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"overlay_fp_dump\",\"path\":\"../fp.json\"}"), "entries"), -1);

    // A bare decimal address is read as the hexadecimal number it names in text.
    EXPECT_EQ(demo().ask("{\"cmd\":\"insn_freeze\",\"addr\":4096}"),
              "{\"id\":0,\"ok\":true,\"freeze_addr\":\"0x00001000\",\"nth\":1}\n\n");
    EXPECT_EQ(member(ok(demo(), "insn_freeze_status"), "frozen"), 0);
    // With lo alone the upper bound is zero, which makes the window empty. The second request has
    // no fields and so just reads the state: the bound was kept but the watch isn't armed.
    EXPECT_EQ(text_member(ok(demo(), "{\"cmd\":\"s3_smear_watch\",\"lo\":\"0x10\"}"), "hi"), "0x00000000");
    EXPECT_NE(ok(demo(), "s3_smear_watch").find("\"armed\":false,\"lo\":\"0x00000010\""), std::string::npos);
    // An empty window is accepted with a note that nothing is recorded, while a lower bound
    // without an upper one is refused.
    EXPECT_NE(ok(demo(), "{\"cmd\":\"callret_watch\",\"lo\":\"0x10\",\"hi\":\"0x10\"}")
                  .find("\"note\":\"empty window (hi <= lo) - NOT recording\""),
              std::string::npos);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"callret_watch\",\"lo\":\"0x10\"}"), "lo without hi");
    EXPECT_NE(demo().ask("{\"cmd\":\"callret_watch\",\"disarm\":1}").find("\"armed\":false"), std::string::npos);
    EXPECT_EQ(member(ok(demo(), "callret_watch"), "total"), 0);
    EXPECT_EQ(count_of(ok(demo(), "insn_freeze_snapshot"), "\":\"0x"), 36);
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"ra_load_watch\",\"value\":\"0x80010000\"}"), "\":\"0x"), 37);
    // The ring is cleared at the end, since the tail and the dump above need events in it.
    EXPECT_EQ(demo().ask("event_ring_clear"), "{\"id\":0,\"ok\":true,\"cleared\":true}\n\n");
}

TEST_F(DemoDebugCommands, NativeOverlaysCdromLoadingAndAutocompile)
{
    // An n of 0 reads the rate without setting it; the control test uses this to get the old value
    // before it changes the rate.
    EXPECT_GT(member(ok(demo(), "{\"cmd\":\"cdrom_instant_rate\",\"n\":0}"), "instant_max_per_frame"), 0);
    const std::string bursts = ok(demo(), "{\"cmd\":\"cdrom_bursts\",\"count\":0}");
    EXPECT_EQ(count_of(bursts, "{\"start_frame\":"), 1);
    // A burst includes its first and its last frame: one from frame 10 to frame 12 lasts 3 frames,
    // hence the + 1.
    EXPECT_EQ(member(bursts, "frames"), member(bursts, "end_frame") - member(bursts, "start_frame") + 1);
    const std::string timing = ok(demo(), "{\"cmd\":\"cdrom_timing\",\"reset\":2}");
    EXPECT_GT(member(timing, "records"), 0) << "reset 2 is no reset";
    EXPECT_NE(ok(demo(), "cd_overwrite").find("\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}"), std::string::npos);
    const std::string edges = ok(demo(), "load_transitions");
    // The number of entries equals the total, so the reply holds the full list of transitions and
    // not a tail of it.
    EXPECT_EQ(count_of(edges, "{\"seq\":"), member(edges, "total")) << edges.substr(0, 300);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"turbo_loads\",\"n\":2}"), "game_started"), 1);
    EXPECT_EQ(member(ok(demo(), "overlay_capture_dump"), "capture_entries"), 0);
    const std::string probe = ok(demo(), "{\"cmd\":\"overlay_cps_probe\",\"addr\":\"0x80020000\"}");
    EXPECT_EQ(text_member(probe, "probe_pc"), "0x00020000") << "the probe is armed at the physical address";
    EXPECT_EQ(member(probe, "count"), 0);
    EXPECT_EQ(member(probe, "ci"), -2) << "no lookup has reached the probe";
    EXPECT_EQ(member(ok(demo(), "autocompile_status"), "autocapture_enabled"), 0);
    EXPECT_EQ(member(ok(demo(), "data_shards"), "enabled"), 0);
    // The setting is switched on and then off again, so the shared demo goes on to the next test
    // as it was.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"data_shards\",\"enable\":1}"), "enabled"), 1);
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"data_shards\",\"enable\":0}"), "enabled"), 0);
    EXPECT_EQ(demo().ask("overlay_rescan"), "{\"id\":0,\"ok\":true}\n\n");
}

// The profiling, frame, register, memory, geometry, display, presentation, OpenGL, resident,
// netplay and render-pass families over the real transport: each answers one JSON value, and
// figures agree across commands that read the same state.
TEST_F(DemoDebugCommands, ProbesFramesMemoryDisplayAndExtraViews)
{
    // The window is cut to 62 seconds, and the reply gives the value in use.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"phase_profile\",\"window\":100}"), "window_s"), 62);
    EXPECT_GE(member(ok(demo(), "frame"), "frame"), 300);
    const std::string regs = ok(demo(), "get_registers");
    // 32 general registers and 8 more values. The first general register is wired to zero on this
    // processor, so its text can be compared exactly.
    EXPECT_EQ(count_of(regs, "\"0x"), 32 + 8) << regs;
    EXPECT_NE(regs.find("\"gpr\":[\"0x00000000\","), std::string::npos) << regs;

    // The BIOS ROM read as words and as bytes gives the same little-endian words; a bare
    // decimal address is read as that number.
    const std::string words = ok(demo(), "{\"cmd\":\"mem_words\",\"addr\":\"0xBFC00000\",\"count\":2}");
    const std::string bytes = ok(demo(), "{\"cmd\":\"read_ram\",\"addr\":\"0xBFC00000\",\"len\":8}");
    const std::string hex = text_member(bytes, "hex");
    // The substr calls below need the eight bytes as 16 digits, so the test stops here if they
    // aren't there.
    ASSERT_EQ(hex.size(), 16u) << bytes;
    char first[16];
    // The bytes are put together from last to first, as the word is little-endian: the bytes 78 56
    // 34 12 make 0x12345678. The text takes 10 characters and its end mark, which fits the 16.
    std::snprintf(first, sizeof first, "0x%s%s%s%s", hex.substr(6, 2).c_str(), hex.substr(4, 2).c_str(),
                  hex.substr(2, 2).c_str(), hex.substr(0, 2).c_str());
    std::string upper = first;
    // read_ram writes small letters and mem_words capital ones, so the digits are raised. The x of
    // the prefix stays small, as in the reply it is compared with.
    for (char& c : upper) c = c == 'x' ? c : char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(words.find("\"words\":[\"" + upper + "\","), std::string::npos) << words << " " << bytes;
    // 1000 words are cut to 256, and the address in the reply is one more hexadecimal text, so 257
    // are counted.
    EXPECT_EQ(count_of(ok(demo(), "{\"cmd\":\"mem_words\",\"addr\":\"0x80010000\",\"count\":1000}"), "\"0x"), 257);
    EXPECT_EQ(text_member(ok(demo(), "{\"cmd\":\"mem_words\",\"addr\":65536,\"count\":1}"), "addr"), "0x00010000");

    const std::string edge = ok(demo(), "{\"cmd\":\"vram_peek\",\"x\":1020}");
    // Video memory is 1024 pixels wide, so from x = 1020 four pixels exist. At 2 bytes each they
    // take the first 16 digits. The rest of the row lies past the edge and has to read as zeros,
    // not as pixels from the next line.
    EXPECT_EQ(text_member(edge, "hex").substr(16), "0000000000000000") << edge;
    EXPECT_EQ(text_member(ok(demo(), "netplay_status"), "architecture"), "off");
    const long long depth = member(ok(demo(), "gpu_state"), "depth");
    EXPECT_TRUE(depth == 15 || depth == 24) << depth;
    // Mode 3 isn't taken over: the reply has ok true but gives mode 0, so the field tells what is
    // in force.
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"post_aa\",\"mode\":3}"), "mode"), 0);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"gl_fbo_peek\",\"x\":1020}"), "GL pipeline inactive or rect out of range");
    const std::string timeline = ok(demo(), "gpu_timeline");
    EXPECT_GT(count_of(timeline, "\"vblank\""), 0) << timeline.substr(0, 300);
    EXPECT_EQ(error_of(demo(), "{\"cmd\":\"openxr_control\",\"enable\":1}"),
              "OpenXR enable refused (not compiled or rendering)");
    // Temporal blending is off in the demo, so the renderer answers "unavailable" (1).
    EXPECT_EQ(demo().ask("render_pass_refuse"), "{\"id\":0,\"ok\":true,\"on\":1,\"status\":1}\n");
    EXPECT_EQ(demo().ask("{\"cmd\":\"parity_ctl\"}").substr(0, 18), "{\"id\":0,\"ok\":true,");
    EXPECT_EQ(member(ok(demo(), "{\"cmd\":\"xprobe_arm\",\"frame_trip\":0}"), "warmup"), 0);
}

// The commands that change the machine, on a second demo with the control opt-in and a small
// reply limit that ends on its own after a number of frames (and saves its own picture of the
// last one).
TEST(DemoDebugControls, AWatchpointStopsTheGameOnItsStoreAndTheScreenshotIsTheFrameOnScreen)
{
    ScratchDir dir;
    // The reply limit of 1048576 bytes is what the count checks below are measured against. The
    // demo ends by itself after 1500 frames, so the watchpoint has to be set well before that; the
    // wait below is for frame 400.
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1", "KORVINALE_DEBUG_REPLY_LIMIT=1048576"}, 1500);
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    // Past the title: the main screen stays as it is without input.
    ASSERT_TRUE(wait_for_frame(demo, 400)) << demo.output();

    // The game stores its frame counter once a frame: the watchpoint stops it there.
    const std::string watch = ok(demo, std::string("{\"cmd\":\"watch\",\"addr\":\"") + k_frame_slot + "\"}");
    EXPECT_EQ(member(watch, "slot"), 0);
    std::string list;
    // The store follows within a frame, but the request for the list may arrive earlier, so it is
    // polled for up to 2 s at 20 ms a time. The last reply is kept for the checks below.
    for (int i = 0; i < 100 && member(list, "hits") < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        list = ok(demo, "watch_list");
    }
    EXPECT_NE(list.find("\"stopped\":true,\"stop_slot\":0"), std::string::npos) << list;
    // Exactly one hit shows that the game stopped at the first store and didn't go on to another.
    EXPECT_EQ(member(list, "hits"), 1);
    EXPECT_NE(hex_member(list, "pc"), 0u) << list;
    // The store is one byte wide, so the sum is cut to 8 bits: from 0xFF the counter goes to 0x00.
    // Without the mask the test would fail once in 256 frames.
    EXPECT_EQ((hex_member(list, "old") + 1) & 0xFF, hex_member(list, "new")) << "the counter counts up: " << list;
    const long long stopped_at = frame_of(demo);
    // At about 60 frames a second, 300 ms would be some 18 frames, so an unchanged number shows a
    // real stop. The server goes on answering while the game stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frame_of(demo), stopped_at) << "the game stands still";
    EXPECT_EQ(member(ok(demo, "freeze_check"), "paused"), 1);
    // The text ends before the program address, which may differ from one build of the demo to the
    // next.
    EXPECT_TRUE(wait_for_output(demo, "korvinale: debug watchpoint 0 hit: 0x801F0004 written by pc 0x"));
    // Eight slots at most; the same address twice takes two.
    for (int i = 1; i < 8; ++i) ok(demo, "{\"cmd\":\"watch\",\"addr\":\"0x8000FFF" + std::to_string(i) + "\"}");
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"watch\",\"addr\":\"0x100\"}"), "all watchpoint slots full (max 8)");
    EXPECT_EQ(error_of(demo, "watch"), "missing addr");
    ok(demo, "{\"cmd\":\"unwatch\",\"addr\":\"0x8000FFF3\"}");
    EXPECT_EQ(member(ok(demo, "{\"cmd\":\"watch\",\"addr\":\"0x8000FFF3\"}"), "slot"), 3);

    // Counts are clamped to what the reply can hold (here 1 MiB), and the listing is whole.
    const std::string bytes = ok(demo, "{\"cmd\":\"sio_trace\",\"count\":1048576}");
    EXPECT_LE(bytes.size(), 1048576u);
    EXPECT_EQ(bytes.find("truncated"), std::string::npos);
    // The lower bound shows that the limit doesn't cut the reply to next to nothing. With count
    // below total, entries were in fact held back, so the clamp has been at work.
    EXPECT_GT(member(bytes, "count"), 1000);
    EXPECT_EQ(count_of(bytes, "{\"seq\":"), member(bytes, "count"));
    EXPECT_LT(member(bytes, "count"), member(bytes, "total"));
    const std::string txns = ok(demo, "{\"cmd\":\"card_txn_dump\",\"count\":65536}");
    EXPECT_EQ(member(txns, "emitted"), member(txns, "count"));

    // The picture on screen while the game stands still.
    const std::string shot = ok(demo, "{\"cmd\":\"screenshot_file\",\"path\":\"stopped.png\"}");
    EXPECT_EQ(member(shot, "width"), 320);
    EXPECT_EQ(member(shot, "height"), 240);

    // The input overrides and the route (the debug server's own state).
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"set_input\",\"port\":2,\"buttons\":\"FFFE\",\"pad_type\":5}"),
              "pad_type must be -1 (automatic), 0, 1, or 2");
    // The refused request had a valid button value, yet port 2 is still without an override:
    // nothing of it was applied.
    EXPECT_EQ(member(ok(demo, "pad_status"), "override_p2"), -1);
    // Here the buttons are hexadecimal text: FFFE is 65534, with bit 0 low for a button held. A
    // frame count of 0 goes with an override that stays until it is cleared.
    ok(demo, "{\"cmd\":\"set_input\",\"buttons\":\"FFFE\"}");
    const std::string pads = ok(demo, "pad_status");
    EXPECT_EQ(member(pads, "override"), 65534);
    EXPECT_EQ(member(pads, "override_frames"), 0);
    EXPECT_NE(pads.find("\"override_axes\":[128,128,128,128],\"override_axes_valid\":false"), std::string::npos);
    // press takes the buttons as a bare number, so the text that set_input accepts counts as
    // missing. 65534 below is the same value, and without a number of frames the press lasts 2.
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"press\",\"buttons\":\"FFFE\"}"), "missing buttons");
    ok(demo, "{\"cmd\":\"press\",\"buttons\":65534,\"port\":2}");
    EXPECT_EQ(member(ok(demo, "pad_status"), "override_p2_frames"), 2);
    ok(demo, "{\"cmd\":\"clear_input\",\"port\":1}");
    const std::string cleared = ok(demo, "pad_status");
    EXPECT_EQ(member(cleared, "override"), -1);
    EXPECT_EQ(member(cleared, "override_p2"), 65534) << "port 1's clear leaves port 2";
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":-1}"), "frames must be positive");
    EXPECT_EQ(error_of(demo, "input_route_start"), "input route is empty");
    // 65519 is 0xFFEF, with one bit low for one button held.
    EXPECT_EQ(demo.ask("{\"cmd\":\"input_route_append\",\"frames\":5,\"buttons\":65519}"),
              "{\"id\":0,\"ok\":true,\"steps\":1}\n\n");
    const std::string route = ok(demo, "{\"cmd\":\"input_route_start\",\"at_frame\":10}");
    EXPECT_EQ(member(route, "start_frame"), stopped_at) << "a start frame already passed starts at once";
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"input_route_append\",\"frames\":5,\"buttons\":1}"), "input route is active");
    // The game still stands on its watchpoint, so no frame uses up the step: index is 0 and the 5
    // frames remain. The stop afterwards keeps the route from pressing buttons when the game runs
    // on, which would change the final picture.
    EXPECT_EQ(demo.ask("input_route_status"),
              "{\"id\":0,\"ok\":true,\"active\":true,\"steps\":1,\"index\":0,\"remaining\":5}\n\n");
    ok(demo, "input_route_stop");
    // An "enabled" of -1 counts as not given, and "on" decides instead. Turbo is switched off
    // again right after.
    EXPECT_EQ(demo.ask("{\"cmd\":\"turbo\",\"enabled\":-1,\"on\":1}"), "{\"id\":0,\"ok\":true,\"enabled\":1}\n");
    ok(demo, "{\"cmd\":\"turbo\",\"enabled\":0}");

    // Save-state requests with bad fields (the round trip has its own run).
    struct Case {
        const char* request;
        const char* error;
    };
    // The slot is checked before the operation. A slot of -1 counts as missing, while 12 is named
    // as out of range, the last one being 11. The operation is compared with its case, so "Save"
    // is refused.
    const Case states[] = {
        {"{\"cmd\":\"savestate\",\"slot\":-1,\"op\":\"save\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", "slot 12 out of range (0..11)"},
        {"{\"cmd\":\"savestate\",\"slot\":1}", "missing op"},
        {"{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"Save\"}", "op must be save|load"},
    };
    for (const Case& c : states) EXPECT_EQ(error_of(demo, c.request), c.error) << c.request;

    // Policies and drive controls.
    EXPECT_EQ(demo.ask("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"Conservative\"}"),
              "{\"id\":0,\"ok\":true,\"event_granularity\":\"normal\"}\n\n");
    EXPECT_EQ(error_of(demo, "overlay_native_event_granularity"), "missing mode (conservative|normal)");
    EXPECT_EQ(demo.ask("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":0}"),
              "{\"id\":0,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n");
    EXPECT_EQ(member(ok(demo, "overlay_irq_suppress_off"), "was_suppressed"), 0);
    ok(demo, "overlay_native_off");
    EXPECT_EQ(member(ok(demo, "overlay_native_ring"), "native_exec"), 0);
    ok(demo, "overlay_native_on");
    EXPECT_EQ(member(ok(demo, "overlay_native_ring"), "native_exec"), 1);
    ok(demo, "overlay_diff_on");
    EXPECT_EQ(member(ok(demo, "overlay_shadow_dump"), "diff_mode"), 1);
    ok(demo, "overlay_diff_off");
    EXPECT_EQ(member(ok(demo, "overlay_shadow_dump"), "diff_mode"), 0);
    // The clear is carried out before the address is added, so the count is 1 and not 0. The 70
    // addresses after it would make 71, and the list stops at 64. Without fields the command
    // reports the count and changes nothing.
    const std::string blocks = ok(demo, "{\"cmd\":\"overlay_native_block\",\"clear\":1,\"addr\":\"0x80020000\"}");
    EXPECT_EQ(member(blocks, "count"), 1);
    for (int i = 0; i < 70; ++i) ok(demo, "{\"cmd\":\"overlay_native_block\",\"addr\":\"" + std::to_string(1000 + i) + "\"}");
    EXPECT_EQ(member(ok(demo, "overlay_native_block"), "count"), 64);
    // The rate is read first with an n of 0 and put back at the end, because the value in between
    // is a test of the upper limit: 10000 is cut to 4096.
    const int rate = int(member(ok(demo, "{\"cmd\":\"cdrom_instant_rate\",\"n\":0}"), "instant_max_per_frame"));
    EXPECT_EQ(member(ok(demo, "{\"cmd\":\"cdrom_instant_rate\",\"n\":10000}"), "instant_max_per_frame"), 4096);
    ok(demo, "{\"cmd\":\"cdrom_instant_rate\",\"n\":" + std::to_string(rate) + "}");
    EXPECT_EQ(member(ok(demo, "{\"cmd\":\"turbo_loads\",\"n\":1}"), "enabled"), 1);
    // A negative n leaves the setting as it is, so the reply still says 1 from the request before.
    EXPECT_EQ(member(ok(demo, "{\"cmd\":\"turbo_loads\",\"n\":-1}"), "enabled"), 1);
    ok(demo, "{\"cmd\":\"turbo_loads\",\"n\":0}");
    EXPECT_EQ(member(ok(demo, "{\"cmd\":\"turbo_audio_sink\",\"n\":1}"), "enabled"), 1);
    ok(demo, "{\"cmd\":\"turbo_audio_sink\",\"n\":0}");
    EXPECT_EQ(member(ok(demo, "autocompile_run"), "started"), 0);
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"hd_textures\",\"replacements\":2}"), "replacements and dump must be 0 or 1");
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"hd_textures\",\"dump\":1}"),
              "no texture pack is configured; enable the mod and click Play");
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"dynres_force\",\"scale\":-1}"), "need scale (0 releases)");
    EXPECT_EQ(error_of(demo, "{\"cmd\":\"dynres_check\",\"seq\":\"1,2,1\"}"), "runtime scale steps are not available");

    // Removing the watchpoints lets the game run on to its last frame.
    for (int i = 1; i < 8; ++i) ok(demo, "{\"cmd\":\"unwatch\",\"addr\":\"0x8000FFF" + std::to_string(i) + "\"}");
    EXPECT_EQ(frame_of(demo), stopped_at);
    EXPECT_EQ(demo.ask(std::string("{\"cmd\":\"unwatch\",\"addr\":\"") + k_frame_slot + "\"}"),
              "{\"id\":0,\"ok\":true}\n");
    // No quit is sent: the demo runs to its frame limit, saves its picture and ends. Waiting for
    // the exit also makes sure that demo_screenshot.png is complete before it is loaded.
    EXPECT_EQ(demo.wait_for_exit(), 0) << demo.output();

    // The game's own picture of its last frame is the one the command saved while it stood
    // still (the main screen does not change without input).
    Picture stopped, last;
    ASSERT_TRUE(load_png(dir.file("out/stopped.png"), &stopped));
    ASSERT_TRUE(load_png(dir.file("out/demo_screenshot.png"), &last)) << demo.output();
    EXPECT_EQ(stopped.w, last.w);
    EXPECT_EQ(stopped.h, last.h);
    // The pictures are compared byte for byte. The comparison is put in EXPECT_TRUE so that a
    // failure prints the short message and not the contents of both pictures.
    EXPECT_TRUE(stopped.rgb == last.rgb) << "the screenshot is not the frame on screen";
}

// The save-state status once the service has finished the request it is given (false after
// 60 s).
bool wait_for_state(DemoWithDebugPort& demo, const char* op, long long generation, std::string* status)
{
    for (int i = 0; i < 600; ++i) {
        *status = ok(demo, "savestate_status");
        // The three conditions belong together. The generation has to pass the one read before the
        // request; without it, the status of an earlier load would end the wait for the next load
        // at once. A request that failed ends the wait too, so callers check last_ok themselves.
        if (member(*status, "pending") == 0 && member(*status, "generation") > generation &&
            text_member(*status, "last_op") == op)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A state saved through the debug server and loaded again gives back the machine as it was:
// a byte changed after the save reads its old value after the load.
TEST(DemoDebugControls, ASaveStateCommandRoundTrip)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    ASSERT_TRUE(wait_for_frame(demo, 300)) << demo.output();
    // The top of the kernel's area below the demo's program, which nothing touches.
    const std::string read = "{\"cmd\":\"read_ram\",\"addr\":\"8000FFF0\",\"len\":1}";
    // The byte gets a known value before the save. It is read back as small letters, "a5",
    // although it is written as "A5".
    ok(demo, "{\"cmd\":\"write_ram\",\"addr\":\"8000FFF0\",\"val\":\"A5\"}");
    std::string status = ok(demo, "savestate_status");
    EXPECT_NE(status.find(",\"generation\":"), std::string::npos) << status;
    // The generation is read before the request is sent. Read afterwards, it might already count
    // the finished save, and the wait for a higher one would run out.
    const long long start = member(status, "generation");

    // This reply says that the request was accepted, not that the state is saved. The result shows
    // in the status, which is what the wait polls.
    EXPECT_EQ(demo.ask("{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"save\"}"),
              "{\"id\":0,\"ok\":true,\"op\":\"save\",\"slot\":3}\n");
    ASSERT_TRUE(wait_for_state(demo, "save", start, &status)) << status << demo.output();
    EXPECT_EQ(member(status, "last_ok"), 1) << status;
    EXPECT_EQ(member(status, "last_slot"), 3) << status;
    // The protocol's slot is the index (0 to 11); the console names the slot as players count it.
    EXPECT_TRUE(wait_for_output(demo, "savestate: SAVED slot 4 @ ")) << demo.output();

    ok(demo, "{\"cmd\":\"write_ram\",\"addr\":\"8000FFF0\",\"val\":\"00\"}");
    // Reading the zero back proves that the byte has changed. Without this check a write that had
    // no effect would make the load look right.
    EXPECT_EQ(text_member(ok(demo, read), "hex"), "00");
    const long long saved = member(status, "generation");
    EXPECT_EQ(demo.ask("{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}"),
              "{\"id\":0,\"ok\":true,\"op\":\"load\",\"slot\":3}\n");
    ASSERT_TRUE(wait_for_state(demo, "load", saved, &status)) << status << demo.output();
    EXPECT_EQ(member(status, "last_ok"), 1) << status;
    EXPECT_TRUE(wait_for_output(demo, "savestate: LOADED slot 4 -> ")) << demo.output();
    EXPECT_EQ(text_member(ok(demo, read), "hex"), "a5") << "the load gives back the byte as it was saved";

    // A slot never saved is accepted, fails at the safe point and leaves the game running.
    const long long loaded = member(status, "generation");
    ok(demo, "{\"cmd\":\"savestate\",\"slot\":7,\"op\":\"load\"}");
    ASSERT_TRUE(wait_for_state(demo, "load", loaded, &status)) << status << demo.output();
    EXPECT_EQ(member(status, "last_ok"), 0) << status;
    EXPECT_EQ(member(status, "last_slot"), 7) << status;
    // Ten more frames after the failed load show that the game isn't stuck, and the byte that
    // still reads a5 shows that the machine kept its memory.
    const long long frame = frame_of(demo);
    ASSERT_TRUE(wait_for_frame(demo, frame + 10)) << demo.output();
    EXPECT_EQ(text_member(ok(demo, read), "hex"), "a5");

    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0) << demo.output();
}

// Without a render thread the command answers with zeros and an empty history.
TEST_F(DemoDebugCommands, RenderThreadIdleWithTheSoftwareRenderer)
{
    const std::string r = ok(demo(), "render_thread");
    // The fields are searched for as text with their neighbours, since "active" occurs twice in
    // the reply, once for the render thread and once for the present thread.
    EXPECT_NE(r.find("\"active\":0,\"held\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"records\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"recent_acquires\":[],\"present_thread\":{\"active\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"swap_ms_avg\":0.000,"), std::string::npos) << r;
}

// With the OpenGL renderer and PSX_RENDER_THREAD=1 the figures are the running thread's: records
// replayed, frames produced and consumed, and the context hand-overs with their reasons.
TEST(DemoRenderThread, StatisticsAnswerWithRealFigures)
{
    ScratchDir dir;
    // The offscreen video driver lets the demo run without a display, and the two Mesa settings
    // have its OpenGL driver report version 3.3. The limit of 1000000 frames keeps the demo from
    // ending by itself, so the quit request at the end is what stops it.
    DemoWithDebugPort demo(dir,
                           {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330",
                            "PSX_RENDER_THREAD=1", "KORVINALE_DEBUG_ALLOW_CONTROL=1"},
                           1000000, "--headless-opengl");
    ASSERT_TRUE(demo.wait_for_server() && wait_for_frame(demo, 120)) << demo.output();
    EXPECT_TRUE(wait_for_output(demo, "korvinale: render thread on (OpenGL, 2 frame(s) in flight)")) << demo.output();
    const std::string r = ok(demo, "render_thread");
    EXPECT_NE(r.find("\"active\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"max_frames\":2,"), std::string::npos) << r;
    // The wait was for frame 120, so bounds of 100 leave some room for frames from the start that
    // didn't pass through the thread.
    EXPECT_GT(member(r, "records"), 100) << r;
    EXPECT_GT(member(r, "frames_produced"), 100) << r;
    // The thread works behind the game, with up to 2 frames in flight. A gap of 3 allows for those
    // and one more; a larger gap would mean that the thread isn't keeping up.
    EXPECT_GE(member(r, "frames_consumed"), member(r, "frames_produced") - 3) << r;
    EXPECT_GT(member(r, "acquires"), 0) << r;
    EXPECT_NE(r.find("\"recent_acquires\":[{\"frame\":"), std::string::npos) << r;
    EXPECT_NE(r.find("\"reason\":\""), std::string::npos) << r;
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}

} // namespace

#endif
