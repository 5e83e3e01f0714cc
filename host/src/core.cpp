// Log, memory ledger and database of the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tqhost/host.h"

namespace tqhost {

// ---------------------------------------------------------------- log
void Log::write(Level level, std::string text) {
    // The lock covers both the echo and the append, so lines reach standard error in the same
    // order as they are stored. A newline is added to the echo only when the text does not already
    // end in one, and an empty text gets one.
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_) {
        // The first four Level values, taken as integers, index this table of prefixes.
        static const char* prefix[] = {"", "warning: ", "fatal: ", "host: "};
        std::fprintf(stderr, "%s%s%s", prefix[static_cast<int>(level)], text.c_str(),
                     (!text.empty() && text.back() == '\n') ? "" : "\n");
    }
    // The text is moved in only after the echo, because the echo still reads it.
    lines_.push_back({level, std::move(text)});
}

std::vector<LogLine> Log::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // This returns a copy taken under the lock, so a caller can go through it while other threads
    // keep writing.
    return lines_;
}

std::vector<std::string> Log::texts(Level level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogLine& l : lines_)
        if (l.level == level) out.push_back(l.text);
    return out;
}

size_t Log::count(Level level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // The comparison adds 1 for each matching line and 0 for every other.
    for (const LogLine& l : lines_) n += l.level == level;
    return n;
}

void Log::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// ---------------------------------------------------------------- memory
void* MemoryLedger::allocate(const char* file, int line, size_t size) {
    // failIn_ counts down to an induced failure, and -1 turns it off. The loop lowers the count
    // only while it is 0 or more, and a failed exchange reloads `fail`. With failIn_ = 2, the
    // calls see 2, 1 and 0, so the third call returns null and later calls find -1 and succeed.
    long fail = failIn_.load();
    while (fail >= 0 && !failIn_.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail == 0) return nullptr;
    // A zero size becomes 1 byte, so each success gives a distinct non-null block to key live_.
    // The block comes zero-filled.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A null file is recorded as "".
    live_[block] = Allocation{file ? file : "", line, size};
    return block;
}

void MemoryLedger::release(const char* file, int line, void* block) {
    // A null block is ignored, as free() ignores it.
    if (!block) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    // An unknown block is reported and not freed, whether it was released twice or never allocated
    // here.
    if (it == live_.end()) {
        errors_.push_back("release of a block that is not allocated (" + std::string(file ? file : "?") +
                          ":" + std::to_string(line) + ")");
        return;
    }
    // Each release keeps both sites: where the block was allocated and where it was released.
    releases_.push_back(Release{it->second.file, file ? file : "", it->second.line, line});
    live_.erase(it);
    // The entry is erased before the free, both under the lock. A calloc elsewhere that returns
    // the same address can therefore record its entry only after this one is gone.
    std::free(block);
}

char* MemoryLedger::strdup(const char* file, int line, const char* text) {
    // A null text is copied as the empty string.
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    // The copy goes through allocate, so it is recorded and counted against failIn_. On an induced
    // failure the copy is null.
    char* copy = static_cast<char*>(allocate(file, line, n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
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
    // Blocks that are still live are freed here. failIn_ = -1 then turns off any pending induced
    // failure.
    for (auto& kv : live_) std::free(kv.first);
    live_.clear();
    releases_.clear();
    errors_.clear();
    failIn_ = -1;
}

// ---------------------------------------------------------------- database
miTag Database::addRecord(int type, const void* data, size_t size) {
    auto record = std::make_unique<Record>();
    record->type = type;
    record->size = size;
    // The size is rounded up to whole max_align_t units. For example, 20 bytes with a 16-byte
    // max_align_t take 2 units, which is 32 bytes. A size of 0 still gets one unit, and the
    // trailing () fills the buffer with zeros.
    size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    record->data.reset(new std::max_align_t[words ? words : 1]());
    if (data && size) std::memcpy(record->data.get(), data, size);
    // The copy is made before the lock, so only the tag and the insertion hold the exclusive lock.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Tags rise by one for each record and are not reused until clear() sets next_ back to 1.
    miTag tag = next_++;
    records_[tag] = std::move(record);
    return tag;
}

miTag Database::addString(const std::string& text) {
    // The size counts the terminating NUL, so the stored data is a C string.
    return addRecord(dbTypeString, text.c_str(), text.size() + 1);
}

miTag Database::addInstance(const miInstance& record, const std::string& sceneName) {
    miTag tag = add(dbTypeInstance, record);
    // The instance is named only when sceneName is not empty.
    if (!sceneName.empty()) setName(tag, sceneName);
    return tag;
}

Database::Record* Database::find(miTag tag) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    // The lookup holds a shared lock and gives null for an unknown tag. The record pointer
    // outlives the lock.
    return it == records_.end() ? nullptr : it->second.get();
}

void Database::setName(miTag tag, const std::string& name) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    // Unlike clearName, which ignores an unknown tag, this throws for one.
    if (it == records_.end()) throw SceneError("no database record with tag " + std::to_string(tag));
    it->second->name = name;
    it->second->named = true;
}

void Database::clearName(miTag tag) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    // Only the flag is cleared. The stored string stays, but name() now returns null.
    if (it != records_.end()) it->second->named = false;
}

const char* Database::name(miTag tag) const {
    Record* r = find(tag);
    // The pointer points into the record's own string.
    return (r && r->named) ? r->name.c_str() : nullptr;
}

bool Database::exists(miTag tag) const { return find(tag) != nullptr; }

void Database::error(std::string text) {
    // Errors have their own mutex, so they are recorded without the records' lock.
    std::lock_guard<std::mutex> lock(errorMutex_);
    errors_.push_back(std::move(text));
}

void* Database::access(miTag tag) {
    Record* r = find(tag);
    if (!r) {
        error("access of unknown tag " + std::to_string(tag));
        return nullptr;
    }
    // Each access adds one pin, which unpin() takes back.
    r->pins.fetch_add(1);
    return r->data.get();
}

void Database::unpin(miTag tag) {
    Record* r = find(tag);
    if (!r) {
        error("unpin of unknown tag " + std::to_string(tag));
        return;
    }
    // The decrement comes first and is undone when the count was already 0 or below. For example,
    // 0 goes to -1, is raised back to 0, and the call is reported, so the count does not stay
    // negative.
    long before = r->pins.fetch_sub(1);
    if (before <= 0) {
        r->pins.fetch_add(1);
        error("unpin of tag " + std::to_string(tag) + " that is not pinned");
    }
}

int Database::type(miTag tag) const {
    Record* r = find(tag);
    // An unknown tag gives -1 here, size 0 in size(), and null in peek(). peek() does not pin.
    return r ? r->type : -1;
}

size_t Database::size(miTag tag) const {
    Record* r = find(tag);
    return r ? r->size : 0;
}

void* Database::peek(miTag tag) const {
    Record* r = find(tag);
    return r ? r->data.get() : nullptr;
}

long Database::pins(miTag tag) const {
    Record* r = find(tag);
    return r ? r->pins.load() : 0;
}

long Database::totalPins() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    long n = 0;
    // The sum of every record's pins. A nonzero total means some access was not unpinned.
    for (const auto& kv : records_) n += kv.second->pins.load();
    return n;
}

std::vector<std::string> Database::errors() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return errors_;
}

void Database::clear() {
    // The records' lock is taken before the error lock. Because next_ restarts at 1, tags from
    // before the clear name the new records.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    records_.clear();
    next_ = 1;
    std::lock_guard<std::mutex> elock(errorMutex_);
    errors_.clear();
}

}  // namespace tqhost
