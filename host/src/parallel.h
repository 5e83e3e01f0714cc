// Runs a render's jobs (rows, tiles) on a pool of threads, each with its own
// sample state, with the progress line; the first failure stops the render.
#ifndef TQHOST_PARALLEL_H
#define TQHOST_PARALLEL_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "progress.h"
#include "tqhost/host.h"

namespace tqhost {

template <class Job>
void runJobs(int jobs, int threads, bool progress, Job job) {
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::mutex failureMutex;
    auto worker = [&] {
        SampleState s;
        for (;;) {
            int j = next.fetch_add(1);
            if (j >= jobs || failed) break;
            try {
                job(s, j);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = e.what();
                failed = true;
                break;
            }
            done.fetch_add(1);
        }
    };
    {
        ProgressLine line(progress, done, jobs);
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();
    }
    if (failed) throw SceneError("render failed: " + failure);
}

}  // namespace tqhost

#endif
