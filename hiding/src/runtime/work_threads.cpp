#include "runtime/work_threads.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mirel {

unsigned WorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    // An exception must not leave a thread of its own (that ends the program): the first one
    // is kept and thrown again here.
    std::exception_ptr error;
    std::mutex errorLock;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard lock(errorLock);
            if (!error) error = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(guarded);
        } catch (const std::system_error&) {
            break;  // the threads that started, and this one, share the work
        }
    }
    guarded();
    for (auto& thread : pool) thread.join();
    if (error) std::rethrow_exception(error);
}

void RunSteps(std::span<const Step> steps, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    RunOnThreads(static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(steps.size(), 1))), [&] {
        for (std::size_t t; (t = next++) < steps.size();) {
            const Step& step = steps[t];
            if (step.after)
                while (step.after->load(std::memory_order_acquire) < step.count && !failed) std::this_thread::yield();
            if (failed) continue;
            try {
                step.run();
            } catch (...) {
                failed = true;
                throw;
            }
        }
    });
}

}  // namespace mirel
