// The scene database.
#include <cstring>

#include "core/database.h"

namespace tqhost {

// One thread's pin counts by tag, in chunks like the record table. Only its
// thread adds to them; other threads read them when pins are checked, and
// take one away when they unpin a record that this thread pinned.
struct Database::PinBlock {
    std::atomic<bool> inUse{true};
    std::unique_ptr<std::atomic<std::atomic<long>*>[]> chunks{new std::atomic<std::atomic<long>*>[kChunks]()};
    std::atomic<miTag> chunkEnd{0};  // chunks at and past it were never made

    ~PinBlock() {
        for (miTag c = 0; c < kChunks; ++c) delete[] chunks[c].load();
    }
    // The owning thread's counter of a tag, made on first use.
    std::atomic<long>& counter(miTag tag) {
        std::atomic<long>* chunk = chunks[tag >> kChunkBits].load(std::memory_order_acquire);
        if (!chunk) {
            chunk = new std::atomic<long>[kChunkSize]();
            chunks[tag >> kChunkBits].store(chunk, std::memory_order_release);
            if (chunkEnd.load(std::memory_order_relaxed) <= (tag >> kChunkBits))
                chunkEnd.store((tag >> kChunkBits) + 1, std::memory_order_release);
        }
        return chunk[tag & (kChunkSize - 1)];
    }
    // Any thread's view of a counter; null where this thread never pinned.
    std::atomic<long>* existing(miTag tag) const {
        std::atomic<long>* chunk = chunks[tag >> kChunkBits].load(std::memory_order_acquire);
        return chunk ? &chunk[tag & (kChunkSize - 1)] : nullptr;
    }
    template <class F>
    void forEach(F f) const {
        const miTag end = chunkEnd.load(std::memory_order_acquire);
        for (miTag c = 0; c < end; ++c)
            if (std::atomic<long>* chunk = chunks[c].load(std::memory_order_acquire))
                for (miTag i = 0; i < kChunkSize; ++i) f(chunk[i]);
    }
};

namespace {

std::atomic<std::uint64_t> nextDatabaseId{1};

// The pin block this thread uses, for the database it last pinned in. A
// thread that ends gives its block back for the next thread; the counts in
// it stay, so that pins left by a finished thread are still reported.
struct ThreadPins {
    std::uint64_t database = 0;
    std::shared_ptr<Database::PinBlock> block;
    ~ThreadPins() {
        if (block) block->inUse.store(false);
    }
};
thread_local ThreadPins tPins;

}  // namespace

Database::Database() : id_(nextDatabaseId.fetch_add(1)), chunks_(new std::atomic<Record*>[kChunks]()) {}

Database::~Database() {
    for (miTag c = 0; c < kChunks; ++c) delete[] chunks_[c].load();
}

miTag Database::addRecord(int type, const void* data, size_t size) {
    size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> bytes(new std::max_align_t[words ? words : 1]());
    if (data && size) std::memcpy(bytes.get(), data, size);
    std::lock_guard<std::mutex> lock(writeMutex_);
    miTag tag = count_.load(std::memory_order_relaxed);
    if (tag >= kChunks * kChunkSize) throw SceneError("the scene database is full");
    std::atomic<Record*>& slot = chunks_[tag >> kChunkBits];
    Record* chunk = slot.load(std::memory_order_relaxed);
    if (!chunk) {
        chunk = new Record[kChunkSize];
        slot.store(chunk, std::memory_order_release);
    }
    Record& r = chunk[tag & (kChunkSize - 1)];
    r.type = type;
    r.size = size;
    r.data = std::move(bytes);
    r.name.store(nullptr, std::memory_order_relaxed);
    count_.store(tag + 1, std::memory_order_release);
    return tag;
}

miTag Database::addString(const std::string& text) {
    return addRecord(dbTypeString, text.c_str(), text.size() + 1);
}

miTag Database::addInstance(const miInstance& record, const std::string& sceneName) {
    miTag tag = add(dbTypeInstance, record);
    if (!sceneName.empty()) setName(tag, sceneName);
    return tag;
}

void Database::setName(miTag tag, const std::string& name) {
    const Record* r = find(tag);
    if (!r) throw SceneError("no database record with tag " + std::to_string(tag));
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Earlier names stay alive: a lookup on another thread may still hold one.
    names_.push_back(std::make_unique<std::string>(name));
    const_cast<Record*>(r)->name.store(names_.back().get(), std::memory_order_release);
}

void Database::clearName(miTag tag) {
    if (const Record* r = find(tag)) const_cast<Record*>(r)->name.store(nullptr, std::memory_order_release);
}

const char* Database::name(miTag tag) const {
    const Record* r = find(tag);
    const std::string* n = r ? r->name.load(std::memory_order_acquire) : nullptr;
    return n ? n->c_str() : nullptr;
}

void Database::error(std::string text) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    errors_.push_back(std::move(text));
}

Database::PinBlock& Database::threadPins() {
    return tPins.database == id_ ? *tPins.block : adoptPins();
}

Database::PinBlock& Database::adoptPins() {
    if (tPins.block) tPins.block->inUse.store(false);
    tPins.block.reset();
    std::lock_guard<std::mutex> lock(blocksMutex_);
    for (const auto& b : blocks_) {
        bool free = false;
        if (b->inUse.compare_exchange_strong(free, true)) {
            tPins.block = b;
            break;
        }
    }
    if (!tPins.block) {
        blocks_.push_back(std::make_shared<PinBlock>());
        tPins.block = blocks_.back();
    }
    tPins.database = id_;
    return *tPins.block;
}

void* Database::access(miTag tag) {
    const Record* r = find(tag);
    if (!r) {
        error("access of unknown tag " + std::to_string(tag));
        return nullptr;
    }
    threadPins().counter(tag).fetch_add(1, std::memory_order_relaxed);
    return r->data.get();
}

// Decrements a positive counter; false when it is zero.
static bool takePin(std::atomic<long>& counter) {
    long c = counter.load(std::memory_order_relaxed);
    while (c > 0)
        if (counter.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return true;
    return false;
}

bool Database::takeOtherThreadsPin(miTag tag) {
    std::lock_guard<std::mutex> lock(blocksMutex_);
    for (const auto& b : blocks_)
        if (std::atomic<long>* c = b->existing(tag))
            if (takePin(*c)) return true;
    return false;
}

void Database::unpin(miTag tag) {
    if (!find(tag)) {
        error("unpin of unknown tag " + std::to_string(tag));
        return;
    }
    // Usually the pin was made on this thread; otherwise any thread's pin
    // counts, and only an unpin with no pin anywhere is an error.
    if (takePin(threadPins().counter(tag)) || takeOtherThreadsPin(tag)) return;
    error("unpin of tag " + std::to_string(tag) + " that is not pinned");
}

int Database::type(miTag tag) const {
    const Record* r = find(tag);
    return r ? r->type : -1;
}

size_t Database::size(miTag tag) const {
    const Record* r = find(tag);
    return r ? r->size : 0;
}

void* Database::peek(miTag tag) const {
    const Record* r = find(tag);
    return r ? r->data.get() : nullptr;
}

long Database::pins(miTag tag) const {
    if (!find(tag)) return 0;
    std::lock_guard<std::mutex> lock(blocksMutex_);
    long n = 0;
    for (const auto& b : blocks_)
        if (const std::atomic<long>* c = b->existing(tag)) n += c->load(std::memory_order_relaxed);
    return n;
}

long Database::totalPins() const {
    std::lock_guard<std::mutex> lock(blocksMutex_);
    long n = 0;
    for (const auto& b : blocks_) b->forEach([&](const std::atomic<long>& c) { n += c.load(std::memory_order_relaxed); });
    return n;
}

std::vector<std::string> Database::errors() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return errors_;
}

void Database::clear() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    const miTag used = count_.load(std::memory_order_relaxed);
    count_.store(1, std::memory_order_release);
    // The first chunk stays for the next scene: most scenes fit in it, and a
    // host reset for every test or input need not allocate it again.
    if (Record* first = chunks_[0].load(std::memory_order_relaxed)) {
        for (miTag t = 1; t < used && t < kChunkSize; ++t) {
            first[t].type = 0;
            first[t].size = 0;
            first[t].data.reset();
            first[t].name.store(nullptr, std::memory_order_relaxed);
        }
    }
    for (miTag c = 1; c <= (used - 1) >> kChunkBits; ++c) delete[] chunks_[c].exchange(nullptr);
    names_.clear();
    {
        std::lock_guard<std::mutex> blocks(blocksMutex_);
        for (const auto& b : blocks_) b->forEach([](std::atomic<long>& c) { c.store(0, std::memory_order_relaxed); });
    }
    std::lock_guard<std::mutex> elock(errorMutex_);
    errors_.clear();
}

}  // namespace tqhost
