// Work around a render (clearing, counting, converting, compressing) split
// in bands over threads, so that it does not run on one while the others
// wait.
#ifndef TQHOST_BANDS_H
#define TQHOST_BANDS_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tqhost {

// Calls body(first, end) for consecutive bands of [0, count), at most
// `threads` at once, each band at least `grain` long (the last may be
// shorter); the caller's thread takes the first, and those that no thread
// could be started for. What a body throws is thrown here once all have
// ended.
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
    size_t started = 1;
    try {
        pool.reserve(bands - 1);
        for (; started < bands; ++started) pool.emplace_back(run, started);
    } catch (const std::exception&) {
        // The system starts no more threads (its limits, its memory): the
        // bands left run on this one.
    }
    run(0);
    for (size_t b = started; b < bands; ++b) run(b);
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

// Makes items 0 to count - 1 with make(i) on up to `threads` threads and
// hands each to use(i, item) in order, one at a time, on whichever thread
// finds it next; no item is made more than `ahead` past the oldest not yet
// used. A file's bands are so compressed side by side and written in turn,
// a few at a time held rather than all. As forEachBand for what make or use
// throws: no item is made or used after it.
template <class Item, class Make, class Use>
void forEachInOrder(size_t count, int threads, size_t ahead, Make make, Use use) {
    ahead = std::max<size_t>(ahead, 1);
    std::mutex mutex;
    std::condition_variable room;
    std::vector<std::optional<Item>> made(ahead);
    size_t next = 0, used = 0;
    bool using_ = false, failed = false;
    const int workers = static_cast<int>(std::min<size_t>(count, static_cast<size_t>(std::max(threads, 1))));
    forEachBand(static_cast<size_t>(workers), workers, [&](size_t, size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto fail = [&] {
            failed = true;
            room.notify_all();
        };
        for (;;) {
            room.wait(lock, [&] { return failed || next >= count || next < used + ahead; });
            if (failed || next >= count) return;
            const size_t i = next++;
            lock.unlock();
            std::optional<Item> item;
            try {
                item.emplace(make(i));
            } catch (...) {
                lock.lock();
                fail();
                throw;
            }
            lock.lock();
            if (failed) return;
            made[i % ahead] = std::move(item);
            // Whoever finds the oldest item made uses it, and those after it.
            while (!using_ && used < count && made[used % ahead]) {
                using_ = true;
                Item ready = std::move(*made[used % ahead]);
                made[used % ahead].reset();
                const size_t index = used;
                lock.unlock();
                try {
                    use(index, ready);
                } catch (...) {
                    lock.lock();
                    using_ = false;
                    fail();
                    throw;
                }
                lock.lock();
                using_ = false;
                ++used;
                room.notify_all();
            }
        }
    });
}

}  // namespace tqhost

#endif
