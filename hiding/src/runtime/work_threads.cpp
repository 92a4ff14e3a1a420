#include "runtime/work_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "runtime/work_pool.h"

namespace mirel {

// More than 8 threads by default gain nothing measurable in sealing or opening a 12 MP picture
// on 15 processors, and each holds a segment's trellis memory: a JPEG seal on 15 takes a quarter
// more memory at its peak than on 8.
constexpr unsigned kDefaultMostThreads = 8;

unsigned WorkerThreads() {
    static const unsigned threads =
        ThreadsFor(std::getenv("MIREL_THREADS"), std::min(AllowedProcessors(), kDefaultMostThreads));
    return threads;
}

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    WorkPool::Shared().Run(std::max(threads, 1u), work);
}


void RunSteps(std::span<const Step> steps, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto reached = [&](const Step& step) {
        return failed || step.after->load(std::memory_order_acquire) >= step.count;
    };
    // Counters rise inside steps: when a step ends (or fails), the threads whose counters it may
    // have raised are woken, each on its own, so a long chain does not wake every sleeper.
    struct Waiter {
        const Step* step;
        std::condition_variable wake;
    };
    std::mutex lock;
    std::vector<Waiter*> waiters;
    const auto ended = [&] {
        const std::lock_guard hold(lock);
        for (Waiter* waiter : waiters)
            if (reached(*waiter->step)) waiter->wake.notify_one();
    };
    const auto copies = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(steps.size(), 1)));
    WorkPool::Shared().Run(copies, [&] {
        for (std::size_t t; (t = next++) < steps.size();) {
            const Step& step = steps[t];
            if (step.after && !reached(step)) {
                const WorkPool::Waiting away(WorkPool::Shared());
                Waiter waiter{&step, {}};
                std::unique_lock hold(lock);
                waiters.push_back(&waiter);
                waiter.wake.wait(hold, [&] { return reached(step); });
                waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
            }
            if (failed) continue;
            try {
                step.run();
            } catch (...) {
                failed = true;
                ended();
                throw;
            }
            ended();
        }
    });
}

}  // namespace mirel
