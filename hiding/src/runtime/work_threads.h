// The worker threads of the sealed forms: how many, and two ways to share work among them, on
// the one pool (runtime/work_pool.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>

namespace mirel {

// Threads worth running work that splits on: the processors this process may use (its CPU
// set), at most 8, or MIREL_THREADS when that is a number from 1 to 256. Read once.
unsigned WorkerThreads();

// Calls work() `threads` times (0 counts as 1), at once on up to that many threads of the pool,
// this one included, and returns when all calls have returned; the calls no worker is free for
// run here, one after another. work() takes its tasks from a shared counter. The first
// exception work() throws on any thread is thrown again here once all have stopped.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

// A list of steps that threads take in turn, in order, as they free up. A step may wait until
// a counter reaches a value (its run functions add to the counters they are meant to); what a
// step waits for must come earlier in the list, so a waiting thread holds nothing up. A waiting
// thread sleeps, and looks at its counter again each time a step ends. Small steps let every
// thread share a stage of work, a long one beside it. The first exception a step throws is
// thrown again once all have stopped; the steps after it are skipped.
struct Step {
    std::function<void()> run;
    const std::atomic<std::size_t>* after = nullptr;
    std::size_t count = 0;
};
void RunSteps(std::span<const Step> steps, unsigned threads);

}  // namespace mirel
