// The one work pool: parallel loops, steps that wait for counters, exceptions, and how many
// threads it has.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/work_pool.h"
#include "runtime/work_threads.h"

namespace {

void ExpectEachOnce(const std::vector<std::atomic<unsigned>>& hits) {
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1u) << "index " << i;
}

// Every index exactly once, whatever the count, the chunk and the threads asked for (0: the
// pool's size; more than the pool has: the caller takes the rest).
TEST(ParallelFor, CallsEveryIndexOnce) {
    struct Case {
        std::size_t count, chunk;
        unsigned threads;
    };
    const Case cases[] = {{0, 1, 4},      {1, 1, 4},        {1, 64, 0},  {1000, 7, 4}, {1000, 0, 3},
                          {1000, 1000, 8}, {999, 10, 1}, {5000, 1, 0}, {300, 1, 40}, {7, 3, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " chunk " << c.chunk << " threads " << c.threads);
        std::vector<std::atomic<unsigned>> hits(c.count);
        mirel::ParallelFor(c.count, c.chunk, [&](std::size_t i) { ++hits[i]; }, c.threads);
        ExpectEachOnce(hits);
    }
}

// Loops inside loops and inside steps, each asking for more threads than the pool has: a thread
// that hands out work never waits for a worker that is busy elsewhere, so none waits for ever.
TEST(ParallelFor, NestsInsideLoopsAndSteps) {
    const unsigned wide = mirel::WorkPool::Shared().Threads() + 3;
    constexpr std::size_t kOuter = 24, kInner = 200;
    std::vector<std::atomic<unsigned>> hits(kOuter * kInner);
    mirel::ParallelFor(
        kOuter, 1,
        [&](std::size_t i) {
            mirel::ParallelFor(kInner, 3, [&](std::size_t j) { ++hits[i * kInner + j]; }, wide);
        },
        wide);
    ExpectEachOnce(hits);

    // Steps whose runs share loops out, beside steps that wait for all of them.
    std::atomic<std::size_t> done{0};
    std::vector<std::atomic<unsigned>> stepHits(8 * kInner);
    std::vector<std::size_t> seen(4, 0);
    std::vector<mirel::Step> steps;
    for (std::size_t k = 0; k < 8; ++k)
        steps.push_back({[&, k] {
            mirel::ParallelFor(kInner, 1, [&](std::size_t j) { ++stepHits[k * kInner + j]; }, wide);
            ++done;
        }});
    for (std::size_t k = 0; k < 4; ++k) steps.push_back({[&, k] { seen[k] = done.load(); }, &done, 8});
    mirel::RunSteps(steps, wide);
    ExpectEachOnce(stepHits);
    EXPECT_EQ(seen, std::vector<std::size_t>(4, 8));
}

// Counts the calls that have begun and those that have ended, thrown or not.
struct Calls {
    std::atomic<unsigned> entered{0}, left{0};
    struct Inside {
        Calls& calls;
        explicit Inside(Calls& c) : calls(c) { ++calls.entered; }
        ~Inside() { ++calls.left; }
    };
};

// The first exception reaches the caller only once every call under way has returned, and the
// pool goes on working; on one thread the loop stops at the call that threw.
TEST(ParallelFor, AnExceptionStopsTheLoopAndReachesTheCaller) {
    Calls one;
    EXPECT_THROW(mirel::ParallelFor(
                     100, 1,
                     [&](std::size_t i) {
                         const Calls::Inside inside(one);
                         if (i == 3) throw std::runtime_error("loop failed");
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(one.entered.load(), 4u);

    for (const unsigned threads : {2u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        constexpr std::size_t kCount = 20000;
        Calls calls;
        try {
            mirel::ParallelFor(
                kCount, 5,
                [&](std::size_t i) {
                    const Calls::Inside inside(calls);
                    if (i % 1000 == 999) throw std::runtime_error("loop failed at " + std::to_string(i));
                },
                threads);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("loop failed at ", 0), 0u) << e.what();
        }
        EXPECT_EQ(calls.entered.load(), calls.left.load()) << "a call still ran when the loop returned";
        EXPECT_LE(calls.entered.load(), kCount);

        std::vector<std::atomic<unsigned>> hits(500);
        mirel::ParallelFor(hits.size(), 1, [&](std::size_t i) { ++hits[i]; }, threads);
        ExpectEachOnce(hits);
    }
}

// Steps that wait for counters run after what they wait for, whatever thread takes them; a step
// that throws stops the ones after it, and the error comes back to the caller.
TEST(RunSteps, WaitsForCountersAndStopsAtTheFirstError) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        std::atomic<std::size_t> produced{0};
        std::vector<std::size_t> seenBy(8, 0);
        std::vector<mirel::Step> steps;
        for (std::size_t k = 0; k < 6; ++k) steps.push_back({[&] { ++produced; }});
        for (std::size_t k = 0; k < 8; ++k) steps.push_back({[&, k] { seenBy[k] = produced.load(); }, &produced, 6});
        mirel::RunSteps(steps, threads);
        EXPECT_EQ(seenBy, std::vector<std::size_t>(8, 6));

        // The steps after the failing one wait for a counter that it would have raised: they
        // must be skipped, not wait for ever.
        std::atomic<std::size_t> raised{0}, ran{0};
        std::vector<mirel::Step> failing;
        failing.push_back({[&] { throw std::runtime_error("step failed"); }});
        for (std::size_t k = 0; k < 50; ++k) failing.push_back({[&] { ++ran; }, &raised, 1});
        EXPECT_THROW(mirel::RunSteps(failing, threads), std::runtime_error);
        EXPECT_EQ(ran.load(), 0u) << "a step waiting on the failed one ran";
    }
}

// A chain: each step waits for the one before it, so every thread but one sleeps at any time and
// must be woken when its counter is reached.
TEST(RunSteps, AChainOfWaitingStepsRunsInOrder) {
    for (const unsigned threads : {2u, 8u, 32u}) {
        SCOPED_TRACE(threads);
        constexpr std::size_t kSteps = 300;
        std::atomic<std::size_t> reached{0};
        std::vector<std::size_t> order;
        std::vector<mirel::Step> steps;
        for (std::size_t k = 0; k < kSteps; ++k)
            steps.push_back({[&, k] { order.push_back(k), ++reached; }, &reached, k});
        mirel::RunSteps(steps, threads);
        ASSERT_EQ(order.size(), kSteps);
        for (std::size_t k = 0; k < kSteps; ++k) ASSERT_EQ(order[k], k);
    }
}

// An exception on a thread of its own would end the program: it comes back to the caller
// instead, once every thread has stopped.
TEST(RunOnThreads, AnExceptionOnAnyThreadReachesTheCaller) {
    std::atomic<unsigned> calls{0}, finished{0};
    const auto work = [&] {
        if (calls++ == 2) throw std::runtime_error("worker failed");
        ++finished;
    };
    EXPECT_THROW(mirel::RunOnThreads(4, work), std::runtime_error);
    EXPECT_EQ(calls.load(), 4u);
    EXPECT_EQ(finished.load(), 3u);
}

std::atomic<unsigned> released{0};
void CountRelease() {
    ++released;
    released.notify_all();
}

// What a worker keeps between tasks (the trellis's buffers) it lets go once it runs out of
// work, once per registration however often it registered; a thread from outside keeps it.
TEST(ReleaseWhenIdle, RunsOnEachWorkerThatRegisteredOnceItIsIdle) {
    std::mutex lock;
    std::set<std::thread::id> registered;
    const std::thread::id caller = std::this_thread::get_id();
    released = 0;
    mirel::ParallelFor(
        400, 1,
        [&](std::size_t) {
            const bool worker = mirel::ReleaseWhenIdle(CountRelease);
            mirel::ReleaseWhenIdle(CountRelease);
            EXPECT_EQ(worker, std::this_thread::get_id() != caller);
            if (worker) {
                const std::lock_guard hold(lock);
                registered.insert(std::this_thread::get_id());
            }
        },
        4);
    EXPECT_FALSE(mirel::ReleaseWhenIdle(CountRelease)) << "this thread is no worker";
    // Each registered worker calls it once when idle; waiting for that needs no clock.
    const auto expected = static_cast<unsigned>(registered.size());
    for (unsigned now = released; now < expected; now = released) released.wait(now);
    EXPECT_EQ(released.load(), expected);
}

TEST(WorkerThreads, MirelThreadsWhenANumberInRangeOtherwiseTheProcessors) {
    struct Case {
        const char* variable;
        unsigned processors, threads;
    };
    const Case cases[] = {{nullptr, 3, 3}, {"", 3, 3},     {"8", 3, 8},      {"1", 12, 1},    {"256", 2, 256},
                          {"257", 2, 2},   {"0", 4, 4},    {"-2", 4, 4},     {"4x", 5, 5},    {" 4", 5, 5},
                          {"99999999999999999999", 6, 6},  {nullptr, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        EXPECT_EQ(mirel::ThreadsFor(c.variable, c.processors), c.threads);
    }
}

struct SizeCase {
    const char* what;
    std::size_t processors;
    const char* variable;
    unsigned threads;
};

// In the child: narrows the CPU set to the first `processors` of `cpus`, sets MIREL_THREADS, and
// ends with 0 when the pool has the threads expected, a loop on it adds up, and no more of its
// calls ran at once than there are processors (each call does enough work to overlap others).
[[noreturn]] void CheckSizeInChild(const SizeCase& c, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t k = 0; k < c.processors; ++k) CPU_SET(cpus[k], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(2);
    if (c.variable) {
        setenv("MIREL_THREADS", c.variable, 1);
    } else {
        unsetenv("MIREL_THREADS");
    }
    const unsigned threads = mirel::WorkerThreads();
    const unsigned pool = mirel::WorkPool::Shared().Threads();
    std::atomic<std::size_t> sum{0};
    std::atomic<unsigned> inside{0}, most{0};
    mirel::ParallelFor(1000, 1, [&](std::size_t i) {
        const unsigned now = ++inside;
        for (unsigned seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        volatile std::uint64_t x = i;
        for (int k = 0; k < 20000; ++k) x = x * 6364136223846793005u + 1;
        sum += i;
        --inside;
    });
    std::fprintf(stderr, "WorkerThreads %u, pool %u, sum %zu, at once %u\n", threads, pool, sum.load(), most.load());
    const bool ok = threads == c.threads && pool == c.threads && sum == 499500 && most <= c.processors;
    std::_Exit(ok ? 0 : 1);
}

// The size is read once, so each case runs in a child process of its own (re-run from the
// start, the pool not yet made), which narrows its CPU set before anything asks.
TEST(WorkerThreadsDeathTest, FollowTheCpuSetOrMirelThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 3) GTEST_SKIP() << "this test narrows the CPU set to three of its processors";
    const SizeCase cases[] = {
        {"one processor", 1, nullptr, 1},
        {"three processors", 3, nullptr, 3},
        {"MIREL_THREADS above the processors", 1, "5", 5},
        {"MIREL_THREADS far above them", 2, "12", 12},
        {"MIREL_THREADS below them", 3, "2", 2},
        {"MIREL_THREADS that is no number", 2, "many", 2},
        {"more than 8 processors", 10, nullptr, 8},
        {"MIREL_THREADS past 8", 10, "9", 9},
    };
    std::string skipped;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.processors > cpus.size()) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
            continue;
        }
        EXPECT_EXIT(CheckSizeInChild(c, cpus), testing::ExitedWithCode(0), "");
    }
    if (!skipped.empty()) GTEST_SKIP() << "too few processors for: " << skipped;
}

}  // namespace
