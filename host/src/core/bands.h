// Work around a render (clearing, counting, converting, compressing) split
// in bands over threads, so that it does not run on one while the others
// wait.
#ifndef TQHOST_BANDS_H
#define TQHOST_BANDS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tqhost {

// Calls body(first, end) for consecutive bands of [0, count), at most
// `threads` at once, each band at least `grain` long (the last may be
// shorter); the caller's thread takes the first. What a body throws is
// thrown here once all have ended.
template <class Body>
void forEachBand(size_t count, int threads, Body body, size_t grain = 1) {
    if (count == 0) return;
    grain = std::max<size_t>(grain, 1);
    const size_t bands = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), (count + grain - 1) / grain);
    const size_t size = (count + bands - 1) / bands;
    std::vector<std::exception_ptr> failures(bands);
    auto run = [&](size_t b) {
        try {
            const size_t first = b * size;
            if (first < count) body(first, std::min(count, first + size));
        } catch (...) {
            failures[b] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (size_t b = 1; b < bands; ++b) pool.emplace_back(run, b);
    run(0);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

// Calls body(i) for every i of [0, count), on at most `threads` threads that
// each take the next index when done with one, so that items of uneven cost
// keep every thread busy. As forEachBand for what a body throws.
template <class Body>
void forEachItem(size_t count, int threads, Body body) {
    std::atomic<size_t> next{0};
    forEachBand(std::min<size_t>(count, static_cast<size_t>(std::max(threads, 1))), threads, [&](size_t, size_t) {
        for (size_t i = next++; i < count; i = next++) body(i);
    });
}

}  // namespace tqhost

#endif
