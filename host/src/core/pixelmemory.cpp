// Pixel memory: ordinary blocks for small images, huge pages for large ones;
// and the room the machine and the process's limits leave.
#include "core/pixelmemory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace tqhost {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this an image takes ordinary memory.
constexpr size_t kLargeImage = size_t(4) << 20;
size_t roundedToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The last large block given back, kept for the next image of the same size:
// a renderer that renders again writes into pages it already has, instead of
// having the system clear fresh ones while its threads fault on them.
std::mutex spareMutex;
void* spare = nullptr;
size_t spareBytes = 0;

std::atomic<long> failIn{-1};
bool failsNow() {
    long n = failIn.load();
    while (n >= 0 && !failIn.compare_exchange_weak(n, n - 1)) {
    }
    return n == 0;
}
}  // namespace

void* allocatePixels(size_t bytes) {
    if (failsNow()) throw std::bad_alloc();
    if (bytes < kLargeImage) return ::operator new(bytes);
    const size_t rounded = roundedToHugePages(bytes);
    {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spare && spareBytes == rounded) return std::exchange(spare, nullptr);
    }
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block) throw std::bad_alloc();
    // Only advice: without huge pages the block works as any other.
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void releasePixels(void* block, size_t bytes) noexcept {
    if (bytes < kLargeImage) return ::operator delete(block);
    std::lock_guard<std::mutex> lock(spareMutex);
    std::free(spare);
    spare = block;
    spareBytes = roundedToHugePages(bytes);
}

uint64_t pixelBlockBytes(uint64_t bytes) {
    // A block aligned to a huge page is mapped with a huge page more.
    return bytes < kLargeImage ? bytes : roundedToHugePages(bytes) + kHugePage;
}

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MB"; }

SceneError cannotHold(const std::string& what, const std::string& detail, uint64_t bytes) {
    return SceneError("cannot hold " + what + " (" + (detail.empty() ? "" : detail + ", ") + megabytes(bytes) +
                      "): out of memory");
}

namespace {

// glibc's arenas of threads: twice the largest mmap threshold, 32 MB.
constexpr uint64_t kArenaBytes = uint64_t(64) << 20;

std::atomic<bool> roomSet{false};
std::atomic<uint64_t> roomForTests{0};

// "Key: value" or "key value" lines of a /proc or cgroup file, values in
// bytes (a "kB" after the number multiplies it by 1024).
std::map<std::string, uint64_t> keyedFile(const std::string& path) {
    std::map<std::string, uint64_t> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, unit;
        uint64_t value = 0;
        if (!(words >> key >> value)) continue;
        if (!key.empty() && key.back() == ':') key.pop_back();
        values[key] = words >> unit && unit == "kB" ? value << 10 : value;
    }
    return values;
}

// The first number of a file; nothing for "max" or a file that is not there.
std::optional<uint64_t> numberIn(const std::string& path) {
    std::ifstream in(path);
    uint64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

uint64_t less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void tighten(MemoryRoom& room, uint64_t bytes, const std::string& bound) {
    if (bytes < room.bytes) room = MemoryRoom{bytes, bound};
}

// Control groups of the memory controller: cgroup v2 ("0::/path") with
// memory.max in the group and each group above it; v1 ("N:memory:/path")
// with the limit that the hierarchy sets.
void controlGroups(MemoryRoom& room) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (controllers.empty()) {
            for (std::string group = path; !group.empty(); group = group.substr(0, group.rfind('/'))) {
                const std::string dir = "/sys/fs/cgroup" + group;
                const std::optional<uint64_t> max = numberIn(dir + "/memory.max");
                const std::optional<uint64_t> current = numberIn(dir + "/memory.current");
                if (max && current) {
                    std::map<std::string, uint64_t> stat = keyedFile(dir + "/memory.stat");
                    const uint64_t held = less(*current, stat["inactive_file"] + stat["active_file"]);
                    tighten(room, less(*max, held), "the memory.max of the control group " + group);
                }
                if (group == "/") break;
            }
        } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                   controllers.find(",memory") != std::string::npos) {
            const std::string dir = "/sys/fs/cgroup/memory" + (path == "/" ? std::string() : path);
            std::map<std::string, uint64_t> stat = keyedFile(dir + "/memory.stat");
            const std::optional<uint64_t> usage = numberIn(dir + "/memory.usage_in_bytes");
            auto limit = stat.find("hierarchical_memory_limit");
            // No limit is the largest page-aligned 63-bit number.
            if (!usage || limit == stat.end() || limit->second >= (uint64_t(1) << 62)) continue;
            const uint64_t held = less(*usage, stat["total_inactive_file"] + stat["total_active_file"]);
            tighten(room, less(limit->second, held), "the memory limit of the control group " + path);
        }
    }
}

}  // namespace

MemoryRoom memoryRoom(uint64_t stacks, int threads) {
    if (roomSet) return MemoryRoom{roomForTests, "the room set for tests"};
    MemoryRoom room;
    std::map<std::string, uint64_t> meminfo = keyedFile("/proc/meminfo");
    if (meminfo.count("MemAvailable")) tighten(room, meminfo["MemAvailable"] + meminfo["SwapFree"], "available memory");
    std::map<std::string, uint64_t> status = keyedFile("/proc/self/status");
    rlimit limit{};
    // Each thread that allocates maps an arena of the allocator's: address
    // space only, until it fills.
    const uint64_t arenas = static_cast<uint64_t>(std::max(threads, 0)) * kArenaBytes;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        tighten(room, less(limit.rlim_cur, status["VmSize"] + stacks + arenas), "the address-space limit, ulimit -v");
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        tighten(room, less(limit.rlim_cur, status["VmData"] + stacks), "the data limit, ulimit -d");
    controlGroups(room);
    return room;
}

uint64_t residentBytes() { return keyedFile("/proc/self/status")["VmRSS"]; }

void failPixelAllocationForTests(long n) { failIn = n; }

void setMemoryRoomForTests(std::optional<uint64_t> bytes) {
    roomForTests = bytes.value_or(0);
    roomSet = bytes.has_value();
}

}  // namespace tqhost
