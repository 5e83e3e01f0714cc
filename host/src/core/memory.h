// The renderer's memory: every block with the file and line that asked for
// it, so that tests can see leaks, double releases and failed allocations.
#ifndef TQHOST_MEMORY_H
#define TQHOST_MEMORY_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

struct Allocation {
    std::string file;
    int line = 0;
    size_t size = 0;
};

struct Release {
    std::string allocFile, releaseFile;
    int allocLine = 0, releaseLine = 0;
};

class TQHOST_API MemoryLedger {
public:
    void* allocate(const char* file, int line, size_t size);
    void release(const char* file, int line, void* block);
    char* strdup(const char* file, int line, const char* text);

    size_t live() const;                 // blocks not released
    std::vector<Allocation> liveBlocks() const;
    std::vector<Release> releases() const;
    std::vector<std::string> errors() const;  // double or unknown releases
    bool balanced() const { return live() == 0 && errors().empty(); }
    // Whether a block is live renderer memory, and an error found by a caller.
    bool owns(const void* block) const;
    void reportError(std::string text);
    // Calls made, null releases and refused allocations included.
    size_t allocateCalls() const { return allocateCalls_.load(); }
    size_t releaseCalls() const { return releaseCalls_.load(); }
    // The n-th allocation from now (0 = the next one) fails with a null block.
    void failAllocation(long n) { failIn_ = n; }
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<void*, Allocation> live_;
    std::vector<Release> releases_;
    std::vector<std::string> errors_;
    std::atomic<long> failIn_{-1};
    std::atomic<size_t> allocateCalls_{0}, releaseCalls_{0};
};

}  // namespace tqhost

#endif
