// Scene editing and its ledger.
#include "core/sceneedit.h"

#include <algorithm>

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace tqhost {

SceneEdits& sceneEdits() {
    static SceneEdits* edits = new SceneEdits;
    return *edits;
}

void SceneEdits::error(Host& host, std::string text) {
    errors_.push_back(text);
    host.log().write(Level::Host, std::move(text));
}

void* SceneEdits::open(Host& host, miTag tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name = "scene edit of tag " + std::to_string(tag);
    if (shading_) {
        error(host, name + " while tiles are shaded");
        return nullptr;
    }
    void* record = host.db().peek(tag);
    if (!record) {
        error(host, name + ": no such record");
        return nullptr;
    }
    if (std::find(open_.begin(), open_.end(), tag) != open_.end()) {
        error(host, name + ": already open");
        return record;
    }
    open_.push_back(tag);
    return record;
}

void SceneEdits::close(Host& host, miTag tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name = "scene edit of tag " + std::to_string(tag);
    auto it = std::find(open_.begin(), open_.end(), tag);
    if (it == open_.end()) {
        error(host, name + " closed twice or never opened");
        return;
    }
    if (it + 1 != open_.end())
        error(host, name + " closed out of order: tag " + std::to_string(open_.back()) + " was opened after it");
    open_.erase(it);
}

void SceneEdits::checkClosed(Host& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (miTag t : open_) error(host, "scene edit of tag " + std::to_string(t) + " left open");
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

void SceneEdits::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.clear();
    errors_.clear();
    shading_ = false;
}

}  // namespace tqhost

TQ_EXPORT void* mi_scene_edit(miTag tag) { return tqhost::sceneEdits().open(tqhost::host(), tag); }
TQ_EXPORT void mi_scene_edit_end(miTag tag) { tqhost::sceneEdits().close(tqhost::host(), tag); }
