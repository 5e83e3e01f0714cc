// Per-shader-instance state that many threads read on every call: a cache of
// answers by scene instance and an evaluation counter. Both are read and
// counted without a shared lock or a shared written cache line, so that
// cached calls scale with the threads.
#ifndef TQ_UTILNODES_TAGCACHE_H
#define TQ_UTILNODES_TAGCACHE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mrshader.h"

namespace tq {

// Answers (integers from -2 up) by instance tag. `find` takes no lock; `insert`
// runs under the owner's lock; tables outgrown stay alive for readers still
// in them until `clear`, which runs only while no call uses the cache.
class TagCache {
public:
    TagCache() { clear(); }
    TagCache(const TagCache&) = delete;
    TagCache& operator=(const TagCache&) = delete;

    bool find(miTag tag, int& value) const {
        const Table* t = table_.load(std::memory_order_acquire);
        for (size_t i = slotOf(tag, t->mask);; i = (i + 1) & t->mask) {
            uint64_t e = t->slots[i].load(std::memory_order_acquire);
            if (e == 0) return false;
            if (static_cast<miTag>(e) == tag) {
                value = static_cast<int>(static_cast<int64_t>(e >> 32) - kBias);
                return true;
            }
        }
    }

    bool contains(miTag tag) const {
        int unused;
        return find(tag, unused);
    }

    // The tag must not be in the cache yet.
    void insert(miTag tag, int value) {
        Table* t = table_.load(std::memory_order_relaxed);
        if ((count_ + 1) * 2 > t->mask + 1) t = grow(t);
        place(*t, (static_cast<uint64_t>(static_cast<int64_t>(value) + kBias) << 32) | tag);
        ++count_;
    }

    // Entries; under the owner's lock.
    size_t size() const { return count_; }

    void clear() {
        tables_.clear();
        tables_.push_back(makeTable(16));
        table_.store(tables_.back().get(), std::memory_order_release);
        count_ = 0;
    }

private:
    // An empty slot is 0; a full one holds the tag below and value + bias above.
    static constexpr int64_t kBias = 3;
    struct Table {
        size_t mask;
        std::unique_ptr<std::atomic<uint64_t>[]> slots;
    };

    static size_t slotOf(miTag tag, size_t mask) { return (static_cast<uint32_t>(tag) * 2654435761u) & mask; }

    static std::unique_ptr<Table> makeTable(size_t capacity) {
        auto t = std::make_unique<Table>();
        t->mask = capacity - 1;
        t->slots.reset(new std::atomic<uint64_t>[capacity]());
        return t;
    }

    static void place(Table& t, uint64_t entry) {
        size_t i = slotOf(static_cast<miTag>(entry), t.mask);
        while (t.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & t.mask;
        t.slots[i].store(entry, std::memory_order_release);
    }

    Table* grow(Table* old) {
        tables_.push_back(makeTable((old->mask + 1) * 2));
        Table* t = tables_.back().get();
        for (size_t i = 0; i <= old->mask; ++i) {
            uint64_t e = old->slots[i].load(std::memory_order_relaxed);
            if (e != 0) place(*t, e);
        }
        table_.store(t, std::memory_order_release);
        return t;
    }

    std::atomic<Table*> table_{nullptr};
    std::vector<std::unique_ptr<Table>> tables_;
    size_t count_ = 0;
};

// A 32-bit call counter spread over cache lines by thread; the total wraps
// as one 32-bit counter would.
class CallCounter {
public:
    void add() { stripes_[stripe()].n.fetch_add(1, std::memory_order_relaxed); }
    int total() const {
        uint32_t sum = 0;
        for (const Stripe& s : stripes_) sum += s.n.load(std::memory_order_relaxed);
        return static_cast<int>(sum);
    }
    void reset() {
        for (Stripe& s : stripes_) s.n.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned kStripes = 16;
    struct alignas(64) Stripe {
        std::atomic<uint32_t> n{0};
    };
    static unsigned stripe() {
        static std::atomic<unsigned> next{0};
        thread_local unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
        return mine;
    }
    Stripe stripes_[kStripes];
};

}  // namespace tq

#endif
