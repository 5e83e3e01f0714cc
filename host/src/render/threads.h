// Runs a render's jobs (rows, tiles) on a pool of threads, each with its own
// sample state, with the progress line; the first failure stops the render.
#ifndef TQHOST_PARALLEL_H
#define TQHOST_PARALLEL_H

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/progress.h"
#include "core/host.h"

namespace tqhost {

// Whether this thread is a render thread.
inline bool& onRenderThread() {
    static thread_local bool on = false;
    return on;
}

// A thread with the render stack; std::thread cannot choose its stack.
class RenderThread {
public:
    explicit RenderThread(std::function<void()> body) : body_(std::move(body)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kRenderStack);
        int failed = pthread_create(&thread_, &attr, &RenderThread::run, this);
        pthread_attr_destroy(&attr);
        if (failed) throw SceneError("cannot start a render thread");
    }
    ~RenderThread() { pthread_join(thread_, nullptr); }
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

private:
    static void* run(void* self) {
        onRenderThread() = true;
        static_cast<RenderThread*>(self)->body_();
        return nullptr;
    }
    std::function<void()> body_;
    pthread_t thread_;
};

// Runs `body` on a render thread (this one, if it is one) and gives back
// what it throws.
inline void onRenderStack(const std::function<void()>& body) {
    if (onRenderThread()) return body();
    std::exception_ptr failure;
    {
        RenderThread thread([&] {
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
    if (failure) std::rethrow_exception(failure);
}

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
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = "unknown error";
                failed = true;
                break;
            }
            done.fetch_add(1);
        }
    };
    {
        ProgressLine line(progress, done, jobs);
        // Every job on a render thread, also with one thread: the caller's
        // stack may be smaller than a chain at the limit needs.
        std::vector<std::unique_ptr<RenderThread>> pool;
        for (int t = 0; t < std::max(threads, 1); ++t) pool.push_back(std::make_unique<RenderThread>(worker));
        pool.clear();  // joins
    }
    if (failed) throw SceneError("render failed: " + failure);
}

}  // namespace tqhost

#endif
