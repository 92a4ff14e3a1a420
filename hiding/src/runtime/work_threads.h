// The worker threads of the sealed forms: how many, and one way to share work among them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>

namespace mirel {

// Threads worth starting for work that splits: the processor's, at most 8.
unsigned WorkerThreads();

// Calls work() on up to `threads` threads (this one included) and waits for all; with no thread
// to be had, this one does all the work. work() takes its tasks from a shared counter. The first
// exception work() throws on any thread is thrown again here once all have stopped.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

// A list of steps that threads take in turn, in order, as they free up. A step may wait until
// a counter reaches a value (its run functions add to the counters they are meant to); what a
// step waits for must come earlier in the list, so a waiting thread holds nothing up. Small
// steps let every thread share a stage of work, a long one beside it. The first exception a
// step throws is thrown again once all have stopped; the steps after it are skipped.
struct Step {
    std::function<void()> run;
    const std::atomic<std::size_t>* after = nullptr;
    std::size_t count = 0;
};
void RunSteps(std::span<const Step> steps, unsigned threads);

}  // namespace mirel
