// The worker threads of the sealed forms: how many, and one way to share work among them.
#pragma once

#include <functional>

namespace mirel {

// Threads worth starting for work that splits: the processor's, at most 8.
unsigned WorkerThreads();

// Calls work() on up to `threads` threads (this one included) and waits for all; with no thread
// to be had, this one does all the work. work() takes its tasks from a shared counter.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

}  // namespace mirel
