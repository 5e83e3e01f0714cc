// Scene editing and its ledger.
#include "core/sceneedit.h"

#include <algorithm>

#include "core/database.h"
#include "core/log.h"

namespace tqhost {

// Every caller holds mutex_ already, so this takes no lock of its own. Calling it without the lock
// would race with errors().
void SceneEdits::error(std::string text) {
    errors_.push_back(text);
    log_.write(Level::Host, std::move(text));
}

void* SceneEdits::open(miTag tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name = "scene edit of tag " + std::to_string(tag);
    if (shading_) {
        error(name + " while tiles are shaded");
        return nullptr;
    }
    // An unknown tag gives null, and the tag is not recorded as open.
    void* record = db_.peek(tag);
    if (!record) {
        error(name + ": no such record");
        return nullptr;
    }
    // A tag that is already open still gets its record back but is not pushed again, so one close
    // ends it.
    if (std::find(open_.begin(), open_.end(), tag) != open_.end()) {
        error(name + ": already open");
        return record;
    }
    open_.push_back(tag);
    return record;
}

void SceneEdits::close(miTag tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name = "scene edit of tag " + std::to_string(tag);
    auto it = std::find(open_.begin(), open_.end(), tag);
    if (it == open_.end()) {
        error(name + " closed twice or never opened");
        return;
    }
    // open_ is kept as a stack: opening 5 then 7, then closing 5, reports 7 as the later one yet
    // still removes 5, which leaves {7}.
    if (it + 1 != open_.end())
        error(name + " closed out of order: tag " + std::to_string(open_.back()) + " was opened after it");
    open_.erase(it);
}

void SceneEdits::checkClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (miTag t : open_) error("scene edit of tag " + std::to_string(t) + " left open");
    // Clearing here means a second call reports nothing.
    open_.clear();
}

std::vector<miTag> SceneEdits::openTags() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

std::vector<std::string> SceneEdits::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void SceneEdits::setShading(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    shading_ = on;
}

}  // namespace tqhost

