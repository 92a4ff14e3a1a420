// The runtime's ways to share work among threads: the steps in order with their waits, and
// exceptions brought back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "runtime/work_threads.h"

namespace {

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

}  // namespace
