// The memory ledger.
#include <cstdlib>
#include <cstring>

#include "core/memory.h"

namespace tqhost {

void* MemoryLedger::allocate(const char* file, int line, size_t size) {
    // Every call is counted, including forced failures.
    ++allocateCalls_;
    long fail = failIn_.load();
    // Decrements failIn_ only while it is non-negative. The call that sees 0 fails and leaves -1,
    // so later calls succeed. With failIn_ at 2, the third call fails.
    while (fail >= 0 && !failIn_.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail == 0) return nullptr;
    // Memory is zeroed. A zero size takes one byte, so the block is distinct and non-null and can
    // be recorded in live_.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    live_[block] = Allocation{file ? file : "", line, size};
    return block;
}

void MemoryLedger::release(const char* file, int line, void* block) {
    ++releaseCalls_;
    // Releasing null is counted but does nothing.
    if (!block) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end()) {
        // A block that is not live, whether released twice or never allocated here, is recorded as
        // an error and not freed.
        errors_.push_back("release of a block that is not allocated (" + std::string(file ? file : "?") +
                          ":" + std::to_string(line) + ")");
        return;
    }
    releases_.push_back(Release{it->second.file, file ? file : "", it->second.line, line});
    live_.erase(it);
    std::free(block);
}

char* MemoryLedger::strdup(const char* file, int line, const char* text) {
    // Null text is copied as an empty string. The result is null whenever allocate fails,
    // including a forced failure.
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(file, line, n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

bool MemoryLedger::owns(const void* block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(const_cast<void*>(block)) != 0;
}

void MemoryLedger::reportError(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(text));
}

size_t MemoryLedger::live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

std::vector<Allocation> MemoryLedger::liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Allocation> out;
    for (const auto& kv : live_) out.push_back(kv.second);
    return out;
}

std::vector<Release> MemoryLedger::releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
}

std::vector<std::string> MemoryLedger::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void MemoryLedger::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frees every block still live, then turns failure injection off and zeroes both call
    // counters.
    for (auto& kv : live_) std::free(kv.first);
    live_.clear();
    releases_.clear();
    errors_.clear();
    failIn_ = -1;
    allocateCalls_ = 0;
    releaseCalls_ = 0;
}

}  // namespace tqhost
