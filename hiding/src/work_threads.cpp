#include "work_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace mirel {

unsigned WorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads that started, and this one, share the work
        }
    }
    work();
    for (auto& thread : pool) thread.join();
}

}  // namespace mirel
