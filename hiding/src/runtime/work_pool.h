// The one pool of worker threads that every part of hiding/ that splits its work runs on.
//
// Its size is WorkerThreads(): the processors of the CPU set (at most 8), or MIREL_THREADS. The
// thread that hands work to the pool takes its share too, and then every share no worker has
// started yet, so it never waits for a worker that is busy elsewhere: work may hand out work
// of its own (a parallel loop inside a step, say) without a thread to spare. Idle workers
// sleep on a condition variable.
//
// No more threads run pool work at once than the CPU set has processors: more would only take
// turns on them, and a long task beside short ones (a key derivation beside the order's steps)
// would get a share of its processor and finish later. Threads beyond the processors (from
// MIREL_THREADS) step in while others wait, for a counter or for their own loop to end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel {

// The most threads MIREL_THREADS may ask for.
inline constexpr unsigned kMaxThreads = 256;

// Processors this process may run on (its CPU set), at least 1.
unsigned AllowedProcessors();

// The threads that MIREL_THREADS's value (null when unset) and `processors` give: the value
// when it is a number from 1 to kMaxThreads, otherwise the processors.
unsigned ThreadsFor(const char* threadsVariable, unsigned processors);

class WorkPool {
public:
    // `threads` counts the caller: the pool starts threads - 1 workers (fewer when the system
    // refuses more; the caller then does their share), and runs work on at most `processors`
    // of them at once.
    WorkPool(unsigned threads, unsigned processors);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The pool every part shares, of WorkerThreads() threads on AllowedProcessors(), started
    // at its first use and kept to the end.
    static WorkPool& Shared();

    // The workers it has, and the caller.
    unsigned Threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls run() `copies` times, at once on as many threads as are free (this one included),
    // and returns when every call has returned. Every call is made even when one throws; the
    // first exception is thrown again here.
    void Run(unsigned copies, const std::function<void()>& run);

    // For as long as it lives, the thread that makes it (when it runs pool work) leaves its
    // processor to another: for a thread that is about to sleep until other work has done.
    class Waiting {
    public:
        explicit Waiting(WorkPool& pool);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        WorkPool& pool_;
        bool left_ = false;
    };

private:
    struct Batch;
    void Work();
    void Finish(Batch& batch, std::exception_ptr error);
    bool Leave();  // under the lock
    void Return();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch*> open_;  // batches with calls no thread has taken yet
    bool stop_ = false;
    unsigned running_ = 0, processors_;  // threads running pool work, and how many may
    std::vector<std::thread> workers_;
};

// Calls fn(i) for every i in [0, count), `chunk` indices at a time (0 counts as 1), on up to
// `threads` threads of the shared pool (0: WorkerThreads()), and returns when all are done.
// Once fn throws, no further chunk starts (the ones under way finish); the first exception is
// thrown again here, after every thread has left the loop.
void ParallelFor(std::size_t count, std::size_t chunk, const std::function<void(std::size_t)>& fn,
                 unsigned threads = 0);

// Calls release() on this thread when it next runs out of pool work, if it is a worker of the
// pool (true then; other threads keep what they hold): for memory that a thread keeps from one
// task to the next and that would otherwise stay held by an idle worker. Registering the same
// function again before then changes nothing.
bool ReleaseWhenIdle(void (*release)());

}  // namespace mirel
