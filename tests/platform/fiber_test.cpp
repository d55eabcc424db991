/*
 * Exercises fibers, which are stacks of their own that run on one thread and hand control over by
 * explicit switches. A test first converts its thread into a fiber, creates others with a start
 * routine and a state struct, switches to them and reads what they logged once control is back.
 * The start routines must never return, so they end in a switch away, with an abort behind it or a
 * loop around it. Other tests cover stack sizes and bounds, conversion per thread, and the deaths
 * expected from the guard page and from a start routine that returns.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// State shared by the test and its fiber. Both run on the same thread and change places only at a
// switch, so it needs no lock.
struct PingPong {
    PlatformFiber* main = nullptr;
    PlatformFiber* self = nullptr;
    std::string log;
    int rounds = 0;
    uintptr_t local_address = 0;
};

// Loops because a start routine may not return. Each switch back to this fiber continues after its
// last platform_fiber_switch call and so adds one 'f' and one round.
void ping_entry(void* p)
{
    PingPong* s = static_cast<PingPong*>(p);
    int marker = 0;
    // The address of a local shows which stack the fiber really runs on; the test compares it with
    // the reported bounds.
    s->local_address = uintptr_t(&marker);
    for (;;) {
        s->log += 'f';
        ++s->rounds;
        platform_fiber_switch(s->main);
    }
}

TEST(PlatformFiber, SwitchRoundTripResumesBothSides)
{
    PingPong s;
    s.main = platform_fiber_convert_thread();
    ASSERT_NE(s.main, nullptr);
    EXPECT_EQ(platform_fiber_convert_thread(), s.main); // converting twice gives the same fiber
    EXPECT_EQ(platform_fiber_current(), s.main);
    s.self = platform_fiber_create(0, ping_entry, &s);
    ASSERT_NE(s.self, nullptr);
    EXPECT_EQ(s.rounds, 0); // created fibers do not run until switched to
    // Each pass logs 'm', then the fiber logs 'f' and switches back, so three passes give
    // "mfmfmf".
    for (int i = 0; i < 3; ++i) {
        s.log += 'm';
        platform_fiber_switch(s.self);
        EXPECT_EQ(platform_fiber_current(), s.main);
    }
    EXPECT_EQ(s.log, "mfmfmf");
    EXPECT_EQ(s.rounds, 3);
    uintptr_t lo = 0, hi = 0;
    ASSERT_TRUE(platform_fiber_stack(s.self, &lo, &hi));
    EXPECT_GE(s.local_address, lo);
    EXPECT_LT(s.local_address, hi);
    // The fiber is still inside its endless loop, parked at a switch; a suspended fiber can be
    // deleted without finishing.
    EXPECT_TRUE(platform_fiber_delete(s.self));
}

// State for two fibers that switch to each other directly, with a_lo and a_hi as the first one
// sees its own stack.
struct Chain {
    PlatformFiber* main = nullptr;
    PlatformFiber* a = nullptr;
    PlatformFiber* b = nullptr;
    std::string log;
    uintptr_t a_lo = 0, a_hi = 0, a_local = 0;
};

// Runs in two parts: the first ends by switching to the other fiber, the second starts when that
// one switches here and ends on the main fiber. Nothing should resume it after that, hence the
// abort.
void chain_a(void* p)
{
    Chain* c = static_cast<Chain*>(p);
    int local = 0;
    c->a_local = uintptr_t(&local);
    // Called on the fiber, so it must report the fiber's stack and not that of the thread beneath.
    platform_current_stack_bounds(&c->a_lo, &c->a_hi);
    c->log += "a1";
    platform_fiber_switch(c->b);
    c->log += "a2";
    platform_fiber_switch(c->main);
    std::abort();
}

void chain_b(void* p)
{
    Chain* c = static_cast<Chain*>(p);
    c->log += "b1";
    // EXPECT and not ASSERT: a failing ASSERT returns from the function, and returning from a
    // start routine ends the process.
    EXPECT_FALSE(platform_fiber_delete(c->b)); // the running fiber cannot be deleted
    platform_fiber_switch(c->a);
    std::abort();
}

TEST(PlatformFiber, FibersSwitchAmongThemselvesAndReportTheirStack)
{
    Chain c;
    c.main = platform_fiber_convert_thread();
    c.a = platform_fiber_create(256 << 10, chain_a, &c);
    c.b = platform_fiber_create(256 << 10, chain_b, &c);
    ASSERT_NE(c.a, nullptr);
    ASSERT_NE(c.b, nullptr);
    // This single switch runs the whole chain, a to b to a and back to main, which gives "a1b1a2".
    platform_fiber_switch(c.a);
    EXPECT_EQ(c.log, "a1b1a2");
    EXPECT_GE(c.a_local, c.a_lo);
    EXPECT_LT(c.a_local, c.a_hi);
    // The usable range is exactly the 262144 bytes asked for.
    EXPECT_EQ(c.a_hi - c.a_lo, size_t(256) << 10);
    // Back on the thread: the current stack is the thread's again.
    uintptr_t lo = 0, hi = 0;
    int here = 0;
    ASSERT_TRUE(platform_current_stack_bounds(&lo, &hi));
    EXPECT_GE(uintptr_t(&here), lo);
    EXPECT_LT(uintptr_t(&here), hi);
    EXPECT_TRUE(platform_fiber_delete(c.a));
    EXPECT_TRUE(platform_fiber_delete(c.b));
    EXPECT_TRUE(platform_fiber_delete(nullptr));
}

// Start routine for fibers that are created and deleted without being switched to; the abort
// exposes any run.
void never_runs(void*)
{
    std::abort();
}

struct StackCase {
    size_t asked;
    size_t expect;
};

TEST(PlatformFiber, StackSizesAreClampedAndPageRounded)
{
    // Zero selects the default, not the minimum. One byte above the minimum goes up a whole
    // 4096-byte page. SIZE_MAX catches rounding before clamping, which would overflow to a tiny
    // size.
    const StackCase cases[] = {
        {0, PLATFORM_FIBER_STACK_DEFAULT},
        {1, PLATFORM_FIBER_STACK_MIN},
        {PLATFORM_FIBER_STACK_MIN + 1, PLATFORM_FIBER_STACK_MIN + 4096},
        {size_t(1) << 40, PLATFORM_FIBER_STACK_MAX},
        {SIZE_MAX, PLATFORM_FIBER_STACK_MAX},
    };
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.asked);
        PlatformFiber* f = platform_fiber_create(c.asked, never_runs, nullptr);
        ASSERT_NE(f, nullptr);
        uintptr_t lo = 0, hi = 0;
        ASSERT_TRUE(platform_fiber_stack(f, &lo, &hi));
        EXPECT_EQ(hi - lo, c.expect);
        EXPECT_TRUE(platform_fiber_delete(f));
    }
    EXPECT_EQ(platform_fiber_create(4096, nullptr, nullptr), nullptr);
}

TEST(PlatformFiber, NullAndSelfSwitchesDoNothing)
{
    PlatformFiber* main = platform_fiber_convert_thread();
    platform_fiber_switch(nullptr);
    platform_fiber_switch(main);
    EXPECT_EQ(platform_fiber_current(), main);
}

// Logs once and goes back for good; a second switch to it would abort.
void return_to_main(void* p)
{
    PingPong* s = static_cast<PingPong*>(p);
    s->log += 'x';
    platform_fiber_switch(s->main);
    std::abort();
}

TEST(PlatformFiber, EachThreadConvertsOnItsOwnAndCanConvertBack)
{
    PlatformFiber* main_fiber = platform_fiber_convert_thread();
    // Two of these results start as the main fiber because null is expected of them: a thread that
    // failed to store them would be noticed.
    PlatformFiber* before = main_fiber;
    PlatformFiber* converted = nullptr;
    PlatformFiber* after_back = main_fiber;
    bool back_ok = false;
    std::string log;
    std::thread t([&] {
        before = platform_fiber_current();
        // The state lives on the new thread's stack, so the helper that points to it is used and
        // deleted within the lambda.
        PingPong s;
        s.main = converted = platform_fiber_convert_thread();
        PlatformFiber* helper = platform_fiber_create(0, return_to_main, &s);
        platform_fiber_switch(helper);
        log = s.log;
        platform_fiber_delete(helper);
        back_ok = platform_fiber_convert_back();
        after_back = platform_fiber_current();
    });
    t.join();
    EXPECT_EQ(before, nullptr);
    EXPECT_NE(converted, nullptr);
    EXPECT_NE(converted, main_fiber);
    EXPECT_EQ(log, "x");
    EXPECT_TRUE(back_ok);
    EXPECT_EQ(after_back, nullptr);
    EXPECT_EQ(platform_fiber_current(), main_fiber); // this thread is unaffected
}

TEST(PlatformFiber, ConvertBackIsRefusedOnACreatedFiber)
{
    struct Probe {
        PlatformFiber* main;
        bool refused;
        static void run(void* p)
        {
            Probe* pr = static_cast<Probe*>(p);
            // The result is stored and checked after the switch back, on the thread's own fiber.
            pr->refused = !platform_fiber_convert_back();
            platform_fiber_switch(pr->main);
            std::abort();
        }
    };
    Probe pr = {platform_fiber_convert_thread(), false};
    PlatformFiber* f = platform_fiber_create(0, Probe::run, &pr);
    platform_fiber_switch(f);
    EXPECT_TRUE(pr.refused);
    platform_fiber_delete(f);
}

TEST(PlatformFiber, ThreadStackBoundsHoldLocals)
{
    uintptr_t lo = 0, hi = 0;
    int here = 0;
    ASSERT_TRUE(platform_thread_stack_bounds(&lo, &hi));
    EXPECT_LT(lo, hi);
    EXPECT_GE(uintptr_t(&here), lo);
    EXPECT_LT(uintptr_t(&here), hi);
    uintptr_t tlo = 0, thi = 0, tlocal = 0;
    std::thread t([&] {
        int mine = 0;
        tlocal = uintptr_t(&mine);
        platform_thread_stack_bounds(&tlo, &thi);
    });
    t.join();
    EXPECT_GE(tlocal, tlo);
    EXPECT_LT(tlocal, thi);
    // The calling thread's stack is in use throughout, so the other thread cannot have been given
    // the same range.
    EXPECT_NE(tlo, lo); // each thread has its own stack
}

using PlatformFiberDeathTest = ::testing::Test;

TEST(PlatformFiberDeathTest, GuardPageBelowTheStackFaults)
{
    // In this style the child process runs the test again from its start, so it creates its own
    // fiber and works out its own address before the fatal write.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlatformFiber* f = platform_fiber_create(0, never_runs, nullptr);
    ASSERT_NE(f, nullptr);
    uintptr_t lo = 0, hi = 0;
    ASSERT_TRUE(platform_fiber_stack(f, &lo, &hi));
    // The last byte below the stack. Volatile keeps the compiler from dropping a store that
    // nothing reads.
    volatile char* below = reinterpret_cast<volatile char*>(lo - 1);
    EXPECT_DEATH(*below = 1, "");
    // The byte just inside the stack is writable.
    *reinterpret_cast<volatile char*>(lo) = 1;
    platform_fiber_delete(f);
}

void returns_at_once(void*) {}

TEST(PlatformFiberDeathTest, ReturningStartRoutineEndsTheProcessWithAMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Conversion and switch both happen inside the statement, so the fiber that returns takes down
    // the child process and not the test run.
    EXPECT_DEATH(
        {
            platform_fiber_convert_thread();
            platform_fiber_switch(platform_fiber_create(0, returns_at_once, nullptr));
        },
        "start routine returned");
}

} // namespace
