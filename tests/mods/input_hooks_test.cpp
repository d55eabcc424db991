// Mod input hooks: controller sources and pad transforms (validation of registrations and of
// every answer, neutral delivery after a removal, the once-per-frame cache, the rate-limited
// log) and the per-player sampling sequence they plug into.
#include <gtest/gtest.h>

#include "mods/mod_input.h"

#include <string>
#include <vector>

namespace {

// The hooks live in global state, and a removed hook still owes its player one neutral answer.
// Clearing alone would let that answer surface in the next test, so both players are run once here
// to use it up; the results do not matter, since a player without a debt just gets false.
void clear_all()
{
    mod_input_clear_controller_sources();
    mod_input_clear_pad_transforms();
    // Deliver the neutral states the clears owe, so every test starts without debts.
    for (uint32_t p = 0; p < 2; ++p) {
        // A new frame comes first, because a source's answer is cached for the frame and a run
        // could otherwise return the old one.
        mod_input_begin_frame();
        ModInputSourceState st{};
        mod_input_run_controller_source(p, &st, nullptr);
        ModPadSourceFrame src{44, p, 0xFFFF, {128, 128, 128, 128}, 0, 0, 0, 0};
        ModPadFrame out{};
        mod_input_run_pad_transform(p, &src, nullptr, &out);
    }
    // One more frame drops the neutral states just delivered from the cache; within the same frame
    // they would be repeated with the removed flag.
    mod_input_begin_frame();
}

// Cleaning on both sides of a test protects it from earlier ones and also protects tests outside
// this fixture, which share the same hooks.
class ModInputHooks : public ::testing::Test {
protected:
    void SetUp() override { clear_all(); }
    void TearDown() override { clear_all(); }
};

// ---- Controller sources ----

ModInputSourceState g_answer;
// The source callback takes no user pointer, so what it answers and how often it ran are kept in
// globals. Tests set them before use, since the fixture does not reset them.
int g_answer_result = 1;
int g_source_calls = 0;
// The state is written even when the result is 0, which lets a test show that the caller then
// ignores it.
int answering_source(ModInputSourceState* state)
{
    ++g_source_calls;
    *state = g_answer;
    return g_answer_result;
}

// Buttons are active low, so 0xFFFF means that none is pressed, and 128 is the centre of an axis
// from 0 to 255. The neutral state counts as analog, and its size of 28 is seven 32-bit words.
void expect_neutral(const ModInputSourceState& s)
{
    EXPECT_EQ(s.size, 28u);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    for (uint32_t v : s.sticks) EXPECT_EQ(v, 128u);
    EXPECT_EQ(s.analog, 1u);
}

TEST_F(ModInputHooks, SourceStateIsDeliveredOncePerFrame)
{
    g_answer = ModInputSourceState{28, 0xFFBF, {0, 255, 30, 40}, 1};
    g_answer_result = 1;
    g_source_calls = 0;
    ASSERT_TRUE(mod_input_set_controller_source(0, answering_source));
    EXPECT_TRUE(mod_input_has_controller_source(0));
    EXPECT_FALSE(mod_input_has_controller_source(1));
    ModInputSourceState st{};
    // Starting at true shows that the call itself writes false for an ordinary answer.
    bool removed = true;
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, &removed));
    EXPECT_FALSE(removed);
    EXPECT_EQ(st.buttons, 0xFFBFu);
    EXPECT_EQ(st.sticks[1], 255u);
    // The answer changes within the frame, yet the player must keep the first one until
    // mod_input_begin_frame: a game that samples twice in a frame sees the same input, and the
    // callback runs once.
    g_answer.buttons = 0x0000;
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, nullptr));
    EXPECT_EQ(st.buttons, 0xFFBFu) << "the cached answer of this frame";
    EXPECT_EQ(g_source_calls, 1);
    mod_input_begin_frame();
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, nullptr));
    EXPECT_EQ(st.buttons, 0x0000u);
    EXPECT_EQ(g_source_calls, 2);
    // These calls fail for different reasons: player 1 has no source, player 2 does not exist, as
    // only 0 and 1 do, and a null state leaves no place for the answer.
    EXPECT_FALSE(mod_input_run_controller_source(1, &st, nullptr)) << "no source for player 1";
    EXPECT_FALSE(mod_input_run_controller_source(2, &st, nullptr));
    EXPECT_FALSE(mod_input_run_controller_source(0, nullptr, nullptr));
    EXPECT_FALSE(mod_input_set_controller_source(2, answering_source));
}

TEST_F(ModInputHooks, DigitalSourceStatesAndRefusalsGiveCentredOrNeutralSticks)
{
    ASSERT_TRUE(mod_input_set_controller_source(1, answering_source));
    // The state is valid but digital. Its buttons are kept, while the sticks 10, 20, 30, 40 are
    // replaced by centred ones, and analog stays 0.
    g_answer = ModInputSourceState{28, 0xFFF0, {10, 20, 30, 40}, 0};
    g_answer_result = 1;
    ModInputSourceState st{};
    ASSERT_TRUE(mod_input_run_controller_source(1, &st, nullptr));
    EXPECT_EQ(st.buttons, 0xFFF0u);
    for (uint32_t v : st.sticks) EXPECT_EQ(v, 128u);
    EXPECT_EQ(st.analog, 0u);
    mod_input_begin_frame();
    g_answer_result = 0;  // "nothing this frame": neutral even though the state was written
    ASSERT_TRUE(mod_input_run_controller_source(1, &st, nullptr));
    // The neutral state has analog 1 although the refused answer had 0, so it is not derived from
    // what the callback wrote.
    expect_neutral(st);
}

TEST_F(ModInputHooks, InvalidSourceStatesAreNeutralAndLoggedEvery600)
{
    ASSERT_TRUE(mod_input_set_controller_source(0, answering_source));
    // Only the size is wrong here, 24 in place of 28; everything else would pass. The log line
    // therefore shows the received values and the expected size.
    g_answer = ModInputSourceState{24, 0xFFFF, {1, 2, 3, 4}, 1};
    g_answer_result = 1;
    ModInputSourceState st{};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: mod controller source (player 0) returned an invalid state (struct_size 24, expected 28; "
              "buttons 0xffff lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1 so far)\n");
    expect_neutral(st);
    testing::internal::CaptureStderr();
    // The first invalid state was logged as number 1, and these are numbers 2 to 600, all silent.
    // Number 601 is the next to print, which makes one line for every 600 states. Each pass needs
    // a new frame, since a cached answer does not call the source again and is not counted.
    for (int i = 0; i < 599; ++i) {
        mod_input_begin_frame();
        mod_input_run_controller_source(0, &st, nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "599 more invalid states print nothing";
    testing::internal::CaptureStderr();
    mod_input_begin_frame();
    mod_input_run_controller_source(0, &st, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("delivering neutral (601 so far)"), std::string::npos) << err;

    // Each rule of the table on its own.
    const ModInputSourceState bad[] = {
        {28, 0x10000, {0, 0, 0, 0}, 1}, {28, 0, {256, 0, 0, 0}, 1}, {28, 0, {0, 0, 0, 256}, 1}, {28, 0, {0, 0, 0, 0}, 2}};
    // Stderr is captured only to keep the expected messages out of the test output; the text is
    // thrown away.
    testing::internal::CaptureStderr();
    // One rule is broken per row: buttons wider than 16 bits, the first stick axis above 255, the
    // last one above 255, and an analog value other than 0 or 1.
    for (const ModInputSourceState& b : bad) {
        ASSERT_TRUE(mod_input_set_controller_source(0, answering_source));  // resets the count
        g_answer = b;
        // The new frame makes the source run with this row's state. The previous row also ended in
        // a neutral state, so a cached answer would pass unnoticed.
        mod_input_begin_frame();
        ASSERT_TRUE(mod_input_run_controller_source(0, &st, nullptr));
        expect_neutral(st);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ModInputHooks, RemovalDeliversOneFlaggedNeutralState)
{
    // All bits 0 means every button held down with the sticks in a corner, the worst state to be
    // left with when a source disappears. The neutral delivery is what releases it.
    g_answer = ModInputSourceState{28, 0x0000, {0, 0, 0, 0}, 1};
    g_answer_result = 1;
    ASSERT_TRUE(mod_input_set_controller_source(0, answering_source));
    ModInputSourceState st{};
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, nullptr));
    mod_input_begin_frame();
    // Registering null is the way to remove a source, and it succeeds. From then on the player has
    // no source, but the next run still returns true once with the neutral state.
    ASSERT_TRUE(mod_input_set_controller_source(0, nullptr));
    EXPECT_FALSE(mod_input_has_controller_source(0));
    bool removed = false;
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, &removed));
    EXPECT_TRUE(removed);
    expect_neutral(st);
    // The flag is reset so that the second call has to set it itself: the cache repeats the
    // removed flag as well as the state.
    removed = false;
    ASSERT_TRUE(mod_input_run_controller_source(0, &st, &removed)) << "repeated from the cache in this frame";
    EXPECT_TRUE(removed);
    mod_input_begin_frame();
    EXPECT_FALSE(mod_input_run_controller_source(0, &st, &removed)) << "nothing from the next frame on";
    // The flag is also written, as false, when the call delivers nothing.
    EXPECT_FALSE(removed);

    // Clearing both owes one delivery only to the player that had a source.
    ASSERT_TRUE(mod_input_set_controller_source(1, answering_source));
    // Player 0 has already used up its debt above, so after this clear only player 1, whose source
    // was just set, gets a neutral state.
    mod_input_clear_controller_sources();
    mod_input_begin_frame();
    EXPECT_FALSE(mod_input_run_controller_source(0, &st, &removed));
    ASSERT_TRUE(mod_input_run_controller_source(1, &st, &removed));
    EXPECT_TRUE(removed);
}

// ---- Pad transforms ----

ModPadFrame g_frame;
// Nonzero lets transform answer with g_frame; 0 makes it report that it produced nothing. The two
// g_seen variables keep what it was last given.
int g_frame_result = 1;
ModPadSourceFrame g_seen_source;
ModPadFrame g_seen_current;
int transform(const ModPadSourceFrame* source, ModPadFrame* frame)
{
    // The frame is input and output at once, so the copies have to be taken before the answer
    // overwrites it.
    g_seen_source = *source;
    g_seen_current = *frame;
    if (g_frame_result) *frame = g_frame;
    else frame->buttons = 0x1234;  // ignored: the answer says "nothing produced"
    return g_frame_result;
}

// allowed_types is a bit mask in which bit n allows type n, so 0x9 allows types 0 and 3.
// initial_type is a plain type number and has to be one of those allowed.
ModPadTransformRegistration registration(uint32_t allowed, uint32_t initial)
{
    ModPadTransformRegistration r{};
    r.struct_size = 24;
    r.allowed_types = allowed;
    r.initial_type = initial;
    r.callback = transform;
    return r;
}

TEST_F(ModInputHooks, TransformRegistrationsAreValidated)
{
    // A null err means that only the word "rejected" is looked for; an empty string means that
    // nothing may be printed.
    struct Case {
        ModPadTransformRegistration r;
        bool ok;
        const char* err;
    };
    ModPadTransformRegistration no_callback = registration(0x1, 0);
    no_callback.callback = nullptr;
    ModPadTransformRegistration wrong_size = registration(0x1, 0);
    wrong_size.struct_size = 20;
    // The mask 0x2 lacks bit 0 and so refuses initial type 0, while 0x9 has bit 3 and accepts type
    // 3. Type 4 is refused even where the mask 0x10 has its bit, because types end at 3. A missing
    // callback and a wrong size are refused although their types are fine.
    const Case cases[] = {
        {registration(0x2, 0), false,
         "korvinale: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x2, initial_type 0\n"},
        {registration(0x9, 3), true, ""},
        {registration(0x0, 0), false, nullptr},
        {registration(0x10, 4), false, nullptr},
        {registration(0xF, 4), false, nullptr},
        {no_callback, false,
         "korvinale: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, "
         "allowed_types 0x1, initial_type 0\n"},
        {wrong_size, false, nullptr},
        {registration(0xF, 2), true, ""},
    };
    for (const Case& c : cases) {
        // Each case starts without a registration, so after a refusal the initial type must read
        // 0xFFFFFFFF and cannot come from the case before. The next line also shows that removing
        // a transform that is not there succeeds.
        mod_input_clear_pad_transforms();
        ASSERT_TRUE(mod_input_set_pad_transform(0, nullptr));
        testing::internal::CaptureStderr();
        EXPECT_EQ(mod_input_set_pad_transform(0, &c.r), c.ok) << c.r.allowed_types << "/" << c.r.initial_type;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.err) EXPECT_EQ(err, c.err);
        else EXPECT_NE(err.find("rejected"), std::string::npos);
        EXPECT_EQ(mod_input_pad_transform_initial_type(0), c.ok ? c.r.initial_type : 0xFFFFFFFFu);
    }
    // A refused registration keeps the previous one.
    const ModPadTransformRegistration bad = registration(0x2, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_input_set_pad_transform(0, &bad));
    testing::internal::GetCapturedStderr();
    // The last row of the table was accepted with initial type 2, and the refused registration has
    // not replaced it.
    EXPECT_EQ(mod_input_pad_transform_initial_type(0), 2u);
    EXPECT_EQ(mod_input_pad_transform_initial_type(1), 0xFFFFFFFFu);
    EXPECT_EQ(mod_input_pad_transform_initial_type(7), 0xFFFFFFFFu);
    EXPECT_FALSE(mod_input_set_pad_transform(2, &bad));
}

TEST_F(ModInputHooks, TransformAnswersAreCheckedEachFrame)
{
    // Types 0 and 3 are allowed, so below an answer of type 3 passes while one of type 2 is turned
    // into a neutral frame.
    const ModPadTransformRegistration r = registration(0x9, 3);
    ASSERT_TRUE(mod_input_set_pad_transform(1, &r));
    // The source has type 0 and distinct values in its sticks and triggers, so the checks can tell
    // which field ended up where in the frames seen by the callback.
    const ModPadSourceFrame src{44, 1, 0xFFEF, {1, 2, 3, 4}, 0, 1, 9, 8};
    ModPadFrame out{};
    // Valid answer of an allowed type.
    g_frame = ModPadFrame{40, 0xFF00, 3, {10, 11, 12, 13}, {20, 21, 22}};
    g_frame_result = 1;
    ASSERT_TRUE(mod_input_run_pad_transform(1, &src, nullptr, &out));
    EXPECT_EQ(out.buttons, 0xFF00u);
    EXPECT_EQ(out.type, 3u);
    EXPECT_EQ(out.negcon[2], 22u);
    // Without a current frame the working frame is built from the source.
    EXPECT_EQ(g_seen_current.buttons, 0xFFEFu);
    // The sticks are carried over from the source as well, while the negcon values, for which the
    // source has no fields, start at 0.
    EXPECT_EQ(g_seen_current.sticks[3], 4u);
    EXPECT_EQ(g_seen_current.negcon[0], 0u);
    EXPECT_EQ(g_seen_source.lt, 9u);
    // "Nothing produced": the working frame (here the current one) as it was.
    const ModPadFrame current{40, 0xAAAA, 0, {5, 6, 7, 8}, {0, 0, 0}};
    g_frame_result = 0;
    // The callback wrote 0x1234 into its frame before answering 0. The result is still 0xAAAA, so
    // the callback works on a copy that is dropped when it produces nothing.
    ASSERT_TRUE(mod_input_run_pad_transform(1, &src, &current, &out));
    EXPECT_EQ(out.buttons, 0xAAAAu);
    EXPECT_EQ(out.sticks[0], 5u);
    // A type outside allowed_types, and each other rule: the neutral frame of the source's type.
    const ModPadFrame bad[] = {{40, 0xFF00, 2, {0, 0, 0, 0}, {0, 0, 0}},    {40, 0x10000, 0, {0, 0, 0, 0}, {0, 0, 0}},
                               {36, 0xFF00, 0, {0, 0, 0, 0}, {0, 0, 0}},    {40, 0xFF00, 0, {0, 0, 0, 256}, {0, 0, 0}},
                               {40, 0xFF00, 3, {0, 0, 0, 0}, {0, 256, 0}},  {40, 0xFF00, 4, {0, 0, 0, 0}, {0, 0, 0}}};
    g_frame_result = 1;
    testing::internal::CaptureStderr();
    // There is no mod_input_begin_frame in this loop: unlike a source, a transform runs on every
    // call and its answer is not cached. The rows break, in turn, the allowed types, the width of
    // the buttons, the size, a stick range, a negcon range and the highest type.
    for (const ModPadFrame& b : bad) {
        g_frame = b;
        ASSERT_TRUE(mod_input_run_pad_transform(1, &src, nullptr, &out));
        EXPECT_EQ(out.struct_size, 40u);
        EXPECT_EQ(out.buttons, 0xFFFFu);
        // The neutral frame takes the type of the source, here 0, and not the one that was
        // answered or the initial type 3.
        EXPECT_EQ(out.type, src.type);
        for (uint32_t v : out.sticks) EXPECT_EQ(v, 128u);
        for (uint32_t v : out.negcon) EXPECT_EQ(v, 0u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "korvinale: mod pad transform (player 1) returned an invalid frame (struct_size 40, type 2, buttons "
              "0xff00); delivering neutral (1 so far)\n");
    // The first newline is also the last character, so the whole output is a single line; the five
    // later frames are counted without being printed.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line for six invalid frames";
    EXPECT_FALSE(mod_input_run_pad_transform(0, &src, nullptr, &out)) << "no transform for player 0";
    // Player 1 does have a transform, so it is the null source here, and the null output in the
    // next call, that makes the run fail.
    EXPECT_FALSE(mod_input_run_pad_transform(1, nullptr, nullptr, &out));
    EXPECT_FALSE(mod_input_run_pad_transform(1, &src, nullptr, nullptr));
}

TEST_F(ModInputHooks, TransformRemovalOwesOneNeutralFrame)
{
    const ModPadTransformRegistration r = registration(0x3, 1);
    ASSERT_TRUE(mod_input_set_pad_transform(0, &r));
    // The transform is removed before it ever ran, and the neutral frame is owed all the same: the
    // debt comes from the registration, not from an earlier answer.
    ASSERT_TRUE(mod_input_set_pad_transform(0, nullptr));
    const ModPadSourceFrame src{44, 0, 0x0000, {0, 0, 0, 0}, 1, 0, 0, 0};
    ModPadFrame out{};
    ASSERT_TRUE(mod_input_run_pad_transform(0, &src, nullptr, &out));
    EXPECT_EQ(out.buttons, 0xFFFFu);
    // The source has every button pressed and type 1. Only the type is taken over; buttons and
    // sticks are neutral.
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(out.sticks[0], 128u);
    // The second call is in the same frame and already gets nothing. A removed source, by
    // contrast, repeats its neutral state until the next frame.
    EXPECT_FALSE(mod_input_run_pad_transform(0, &src, nullptr, &out)) << "only one";
    ASSERT_TRUE(mod_input_set_pad_transform(1, &r));
    // Clearing all transforms creates a debt only for player 1, which had one. Player 0 paid its
    // own above and gets nothing.
    mod_input_clear_pad_transforms();
    EXPECT_FALSE(mod_input_run_pad_transform(0, &src, nullptr, &out));
    EXPECT_TRUE(mod_input_run_pad_transform(1, &src, nullptr, &out));
}

TEST(ModInputFrame, EmptyOnlyWhenAllTenWordsAreZero)
{
    // Null counts as not empty, so a caller cannot take true to mean that there is no frame.
    EXPECT_FALSE(mod_input_frame_is_empty(nullptr));
    uint32_t words[10] = {};
    EXPECT_TRUE(mod_input_frame_is_empty(words));
    // The last of the ten words alone makes the frame count as used, so a check that stops one
    // word short would fail here.
    words[9] = 1;
    EXPECT_FALSE(mod_input_frame_is_empty(words));
}

// ---- The sampling sequence with a recording stage table ----

struct Stages {
    // Nonzero stands for the hold that input_sample_player asks about through post_load_hold.
    int blocked = 0;
    int sample_ok = 1;
    // The sampled pad has bit 0 clear and the raw one below has bit 1 clear, so the buttons in a
    // result tell which of the two was used.
    PadRecord sampled{0xFFFE, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    uint16_t raw_buttons = 0xFFFD;
    // Stages add a short text here when they run, so a test can compare both which stages ran and
    // in what order. The source, transform, trigger and raw stages add nothing.
    std::vector<std::string> calls;
};
Stages g_st;

int st_blocked(void*) { return g_st.blocked; }
// A trailing h in the recorded call shows that the hold was passed on to the pad reader.
int st_sample(void*, int player, PadRecord* out, int hold)
{
    g_st.calls.push_back("sample" + std::to_string(player) + (hold ? "h" : ""));
    *out = g_st.sampled;
    return g_st.sample_ok;
}
// This stage forwards to the real registry, so the sequence is tested together with the frame
// cache and the debt after a removal. The removed flag comes back as replaced.
int st_source(void*, int player, ModInputSourceState* state, int* replaced)
{
    bool removed = false;
    const bool ran = mod_input_run_controller_source(uint32_t(player), state, &removed);
    *replaced = removed ? 1 : 0;
    return ran ? 1 : 0;
}
void st_source_cleared(void*, int player, PadRecord* out)
{
    g_st.calls.push_back("cleared" + std::to_string(player));
    *out = PadRecord{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
}
// The buttons are stored as given, with no merging here. A pad that combines source and host
// buttons therefore shows that input_sample_player did it.
void st_apply_source(void*, int player, const ModInputSourceState* state, int, PadRecord* out)
{
    g_st.calls.push_back("apply" + std::to_string(player));
    out->buttons = uint16_t(state->buttons);
    for (int i = 0; i < 4; ++i) out->sticks[i] = uint8_t(state->sticks[i]);
    out->type = state->analog ? 1 : 0;
}
void st_finish(void*) { g_st.calls.push_back("finish"); }
// Type and buttons are recorded in decimal, so an analog pad with 0xFFFE appears as
// pointer1:65534. The stage leaves the pad unchanged.
void st_pointer(void*, uint8_t, uint8_t type, uint16_t* buttons, uint8_t*, uint8_t*)
{
    g_st.calls.push_back("pointer" + std::to_string(type) + ":" + std::to_string(*buttons));
}
void st_triggers(void*, int, uint8_t* flags, uint8_t* left, uint8_t* right)
{
    *flags = 7;
    *left = 200;
    *right = 100;
}
int st_transform(void*, int player, const ModPadSourceFrame* source, const ModPadFrame* current, ModPadFrame* out)
{
    return mod_input_run_pad_transform(uint32_t(player), source, current, out) ? 1 : 0;
}
// The sticks are 0x60 to 0x63, values found nowhere else in these tests, so they show whether the
// raw pad reached the transform.
int st_raw(void*, int, uint16_t* buttons, uint8_t sticks[4])
{
    *buttons = g_st.raw_buttons;
    for (int i = 0; i < 4; ++i) sticks[i] = uint8_t(0x60 + i);
    return 1;
}

// The stage names here differ from the fields they fill: st_blocked answers post_load_hold,
// st_finish is mouse_release and st_pointer is mouse_pad. The stages ignore their first argument
// and share g_st instead.
InputHostCallbacks stage_table()
{
    InputHostCallbacks t{};
    t.post_load_hold = st_blocked;
    t.read_pad = st_sample;
    t.source_state = st_source;
    t.source_neutral = st_source_cleared;
    t.apply_source = st_apply_source;
    t.mouse_release = st_finish;
    t.mouse_pad = st_pointer;
    t.trigger_levels = st_triggers;
    t.pad_transform = st_transform;
    t.read_raw_pad = st_raw;
    return t;
}

// The base SetUp clears the hooks first, then the stages go back to their defaults, so changes to
// g_st such as sample_ok = 0 do not reach the next test.
class SamplingSequence : public ModInputHooks {
protected:
    void SetUp() override
    {
        ModInputHooks::SetUp();
        g_st = Stages{};
    }
};

TEST_F(SamplingSequence, HostSampleAloneReachesThePointerStage)
{
    const InputHostCallbacks t = stage_table();
    PadRecord pad{};
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    EXPECT_EQ(pad.buttons, 0xFFFE);
    EXPECT_EQ(pad.sticks[2], 0x30);
    // Without source and transform, the sampled pad goes straight on to the pointer stage, which
    // sees its type 1 and its buttons, 65534 being 0xFFFE.
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"sample0", "pointer1:65534"}));
    g_st.calls.clear();
    ASSERT_TRUE(input_sample_player(&t, 1, &pad));
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"sample1"})) << "player 1 has no pointer stage";
    g_st.calls.clear();
    // When the host pad cannot be read the call fails, but the mouse is still released, so the
    // pointer is not left captured by a pad that delivers nothing.
    g_st.sample_ok = 0;
    EXPECT_FALSE(input_sample_player(&t, 0, &pad));
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"sample0", "finish"}));
}

TEST_F(SamplingSequence, SourceButtonsMergeWithTheHostPad)
{
    g_answer = ModInputSourceState{28, 0xFFF7, {0, 255, 128, 128}, 1};
    g_answer_result = 1;
    ASSERT_TRUE(mod_input_set_controller_source(0, answering_source));
    const InputHostCallbacks t = stage_table();
    PadRecord pad{};
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    // Buttons are active low, so merging is an AND: 0xFFFE from the host and 0xFFF7 from the
    // source give 0xFFF6, which is the 65526 in the pointer call. The sticks are not merged; axis
    // 1 is the source's 255.
    EXPECT_EQ(pad.buttons, 0xFFF6) << "a button pressed on either side counts";
    EXPECT_EQ(pad.sticks[1], 255);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"sample0", "apply0", "pointer1:65526"}));
    // Removal: one neutral pad through source_cleared, then the host pad again.
    ASSERT_TRUE(mod_input_set_controller_source(0, nullptr));
    mod_input_begin_frame();
    g_st.calls.clear();
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    // The host pad still has a button down, yet the result is neutral. There is no sample0 in the
    // calls, so the host pad is not even read while the removal is delivered.
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"cleared0", "finish"}));
    // The removal is cached for its frame, so the host pad comes back only after a new one has
    // begun.
    mod_input_begin_frame();
    g_st.calls.clear();
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    EXPECT_EQ(pad.buttons, 0xFFFE);
}

TEST_F(SamplingSequence, TransformRewritesThePadTheGuestReads)
{
    // All four types are allowed, so the sequence of types below is never stopped by the mask.
    const ModPadTransformRegistration r = registration(0xF, 1);
    ASSERT_TRUE(mod_input_set_pad_transform(0, &r));
    const InputHostCallbacks t = stage_table();
    // The expected sticks depend on the type answered. Type 1 passes the four axes on and type 0
    // centres them all at 0x80. Type 3 keeps only axis 0 and fills the rest from the negcon values
    // 5, 6, 7 in the order third, first, second, giving 1, 7, 5, 6.
    struct Case {
        ModPadFrame answer;
        uint8_t sticks[4];
    } cases[] = {
        {{40, 0x00FF, 1, {1, 2, 3, 4}, {5, 6, 7}}, {1, 2, 3, 4}},
        {{40, 0x00FF, 0, {1, 2, 3, 4}, {5, 6, 7}}, {0x80, 0x80, 0x80, 0x80}},
        {{40, 0x00FF, 3, {1, 2, 3, 4}, {5, 6, 7}}, {1, 7, 5, 6}},
    };
    for (const Case& c : cases) {
        g_frame = c.answer;
        g_frame_result = 1;
        PadRecord pad{};
        ASSERT_TRUE(input_sample_player(&t, 0, &pad));
        EXPECT_EQ(pad.buttons, 0x00FF);
        EXPECT_EQ(pad.type, c.answer.type);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.sticks[i], c.sticks[i]) << "type " << c.answer.type << " axis " << i;
        EXPECT_EQ(g_seen_source.trigger_flags, 7u);
        EXPECT_EQ(g_seen_source.lt, 200u);
        EXPECT_EQ(g_seen_source.buttons, 0xFFFEu) << "analog pad: no raw values";
    }
    // Only the last call is looked at, because the list has grown over all three cases; it belongs
    // to the type 3 case, which comes last.
    EXPECT_EQ(g_st.calls.back(), "finish") << "type 3 releases the pointer";
    // A digital pad hands the transform the raw gamepad values; a hold forces the answer
    // neutral and the triggers to 0.
    g_st.sampled.type = 0;
    g_frame = ModPadFrame{40, 0x0000, 1, {9, 9, 9, 9}, {0, 0, 0}};
    PadRecord pad{};
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    // 0xFFFD is the raw value, in place of the sampled 0xFFFE, and 0x63 is the raw axis 3. So the
    // source and the current frame given to the transform differ on a digital pad.
    EXPECT_EQ(g_seen_source.buttons, 0xFFFDu);
    EXPECT_EQ(g_seen_source.sticks[3], 0x63u);
    EXPECT_EQ(g_seen_current.buttons, 0xFFFEu) << "the current frame stays the sampled pad";
    // The transform still runs during a hold and answers with every button pressed, but the pad
    // comes out as 0xFFFF with centred sticks, so nothing held on the pad gets through to the
    // game.
    g_st.blocked = 1;
    g_st.calls.clear();
    ASSERT_TRUE(input_sample_player(&t, 0, &pad));
    EXPECT_EQ(g_seen_source.buttons, 0xFFFEu) << "no raw values while blocked";
    EXPECT_EQ(g_seen_source.lt, 0u);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.sticks[0], 128);
    // The h shows that the pad was read with the hold set. The pointer stage is skipped and the
    // mouse released, although the resulting type 1 did reach the pointer stage in the test
    // without a hold.
    EXPECT_EQ(g_st.calls, (std::vector<std::string>{"sample0h", "finish"}));
}

}  // namespace
