// The scene database.
#include <cstring>

#include "tqhost/database.h"

namespace tqhost {

// Copies the bytes into zero-filled storage rounded up to whole max_align_t words, and takes at
// least one word so a zero size still gets a valid pointer. With a 16-byte max_align_t, a size of
// 20 gives 2 words, or 32 bytes, and bytes 20 to 31 stay zero. The tag comes from next_ under the
// exclusive lock, so concurrent adds get distinct tags.
miTag Database::addRecord(int type, const void* data, size_t size) {
    auto record = std::make_unique<Record>();
    record->type = type;
    record->size = size;
    size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    record->data.reset(new std::max_align_t[words ? words : 1]());
    if (data && size) std::memcpy(record->data.get(), data, size);
    std::unique_lock<std::shared_mutex> lock(mutex_);
    miTag tag = next_++;
    records_[tag] = std::move(record);
    return tag;
}

// The string is stored with its terminator, so an empty string is a one-byte record.
miTag Database::addString(const std::string& text) {
    return addRecord(dbTypeString, text.c_str(), text.size() + 1);
}

miTag Database::addInstance(const miInstance& record, const std::string& sceneName) {
    miTag tag = add(dbTypeInstance, record);
    if (!sceneName.empty()) setName(tag, sceneName);
    return tag;
}

// The record is found under the shared lock, and the pointer is used after the lock is released.
// Each record lives behind a unique_ptr, so its address does not move when other records are
// added.
Database::Record* Database::find(miTag tag) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    return it == records_.end() ? nullptr : it->second.get();
}

// An unknown tag throws here, while clearName ignores it. clearName keeps the stored string but
// makes name() return null.
void Database::setName(miTag tag, const std::string& name) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    if (it == records_.end()) throw SceneError("no database record with tag " + std::to_string(tag));
    it->second->name = name;
    it->second->named = true;
}

void Database::clearName(miTag tag) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = records_.find(tag);
    if (it != records_.end()) it->second->named = false;
}

const char* Database::name(miTag tag) const {
    Record* r = find(tag);
    return (r && r->named) ? r->name.c_str() : nullptr;
}

bool Database::exists(miTag tag) const { return find(tag) != nullptr; }

void Database::error(std::string text) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    errors_.push_back(std::move(text));
}

// Failures are collected in the error list rather than thrown, and the caller gets null. Each
// successful access adds one pin, which unpin takes back.
void* Database::access(miTag tag) {
    Record* r = find(tag);
    if (!r) {
        error("access of unknown tag " + std::to_string(tag));
        return nullptr;
    }
    r->pins.fetch_add(1);
    return r->data.get();
}

void Database::unpin(miTag tag) {
    Record* r = find(tag);
    if (!r) {
        error("unpin of unknown tag " + std::to_string(tag));
        return;
    }
    // fetch_sub returns the count before the decrement. If that was already 0 or less, the
    // decrement is undone, so an unmatched unpin leaves the count where it was. For example, 0
    // becomes -1 and then 0 again.
    long before = r->pins.fetch_sub(1);
    if (before <= 0) {
        r->pins.fetch_add(1);
        error("unpin of tag " + std::to_string(tag) + " that is not pinned");
    }
}

int Database::type(miTag tag) const {
    Record* r = find(tag);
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
    for (const auto& kv : records_) n += kv.second->pins.load();
    return n;
}

std::vector<std::string> Database::errors() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return errors_;
}

// Tags restart at 1, so tags handed out before the clear name new records afterwards. The record
// lock is taken before the error lock, the same order error() relies on.
void Database::clear() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    records_.clear();
    next_ = 1;
    std::lock_guard<std::mutex> elock(errorMutex_);
    errors_.clear();
}

}  // namespace tqhost
