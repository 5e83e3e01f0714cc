// The scene database: records by tag, their pins, types and scene names.
//
// Records are made while a scene loads and initialises, not while tiles are
// shaded, and live until clear(). Lookups by tag take no lock: the table is
// a fixed directory of chunks that never move, and a tag is visible once the
// record count published after it has been filled in. Pins are counted per
// thread (each thread writes only its own counters), summed when checked.
#ifndef TQHOST_DATABASE_H
#define TQHOST_DATABASE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/dbtypes.h"
#include "core/errors.h"

namespace tqhost {

class TQHOST_API Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Safe at any time, also from shading threads; records are meant to be
    // made outside the shading of tiles.
    miTag addRecord(int type, const void* data, size_t size);
    miTag addString(const std::string& text);
    miTag addInstance(const miInstance& record, const std::string& sceneName = {});
    template <class T>
    miTag add(int type, const T& record) { return addRecord(type, &record, sizeof record); }

    // Scene names, as mi_api_tag_lookup gives them. A name given during a
    // render is seen by lookups that come after it.
    void setName(miTag tag, const std::string& name);
    void clearName(miTag tag);
    const char* name(miTag tag) const;

    bool exists(miTag tag) const { return find(tag) != nullptr; }
    void* access(miTag tag);
    void unpin(miTag tag);
    int type(miTag tag) const;
    size_t size(miTag tag) const;
    // Address of a record without pinning (host use).
    void* peek(miTag tag) const;

    // Sums over every thread that pinned; exact once those threads are done.
    long pins(miTag tag) const;
    long totalPins() const;
    std::vector<std::string> errors() const;  // unpins without a pin, unknown tags
    // Forgets every record and pin; not while a render runs.
    void clear();

    struct PinBlock;

private:
    struct Record {
        int type = 0;
        size_t size = 0;
        std::unique_ptr<std::max_align_t[]> data;
        std::atomic<const std::string*> name{nullptr};
    };
    static constexpr unsigned kChunkBits = 12;
    static constexpr miTag kChunkSize = miTag(1) << kChunkBits;
    static constexpr miTag kChunks = miTag(1) << 14;

    const Record* find(miTag tag) const {
        if (tag == miNULLTAG || tag >= count_.load(std::memory_order_acquire)) return nullptr;
        return &chunks_[tag >> kChunkBits].load(std::memory_order_acquire)[tag & (kChunkSize - 1)];
    }
    PinBlock& threadPins();
    PinBlock& adoptPins();
    bool takeOtherThreadsPin(miTag tag);
    void error(std::string text);

    const std::uint64_t id_;
    std::unique_ptr<std::atomic<Record*>[]> chunks_;
    std::atomic<miTag> count_{1};  // tags below this one are filled in
    std::mutex writeMutex_;        // adds, names, clear
    std::vector<std::unique_ptr<std::string>> names_;  // every name given, until clear
    mutable std::mutex blocksMutex_;
    std::vector<std::shared_ptr<PinBlock>> blocks_;
    mutable std::mutex errorMutex_;
    std::vector<std::string> errors_;
};

}  // namespace tqhost

#endif
