// The scene database: records by tag, their pins, types and scene names.
#ifndef TQHOST_DATABASE_H
#define TQHOST_DATABASE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mrshader.h"
#include "tqhost/errors.h"

namespace tqhost {

// Type codes of host records beyond the renderer's light and instance.
enum : int {
    dbTypeString = 1,
    dbTypeCamera = 20,
    dbTypeOptions = 21,
    dbTypeTexture = 22,
    dbTypeData = 23
};

class TQHOST_API Database {
public:
    miTag addRecord(int type, const void* data, size_t size);
    miTag addString(const std::string& text);
    miTag addInstance(const miInstance& record, const std::string& sceneName = {});
    template <class T>
    miTag add(int type, const T& record) { return addRecord(type, &record, sizeof record); }

    // Scene names, as mi_api_tag_lookup gives them.
    void setName(miTag tag, const std::string& name);
    void clearName(miTag tag);
    const char* name(miTag tag) const;

    bool exists(miTag tag) const;
    void* access(miTag tag);
    void unpin(miTag tag);
    int type(miTag tag) const;
    size_t size(miTag tag) const;
    // Address of a record without pinning (host use).
    void* peek(miTag tag) const;

    long pins(miTag tag) const;
    long totalPins() const;
    std::vector<std::string> errors() const;  // unpins without a pin, unknown tags
    void clear();

private:
    struct Record {
        int type = 0;
        std::unique_ptr<std::max_align_t[]> data;
        size_t size = 0;
        std::atomic<long> pins{0};
        std::string name;
        bool named = false;
    };
    Record* find(miTag tag) const;
    void error(std::string text);

    mutable std::shared_mutex mutex_;
    std::unordered_map<miTag, std::unique_ptr<Record>> records_;
    miTag next_ = 1;
    mutable std::mutex errorMutex_;
    std::vector<std::string> errors_;
};

}  // namespace tqhost

#endif
