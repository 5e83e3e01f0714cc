// Scene editing: mi_scene_edit gives a database record for editing and
// mi_scene_edit_end closes it. Edits belong to scene initialisation; the
// ledger reports an edit left open, closed twice, closed out of order (not
// the latest one open) or asked for while tiles are shaded, each as a host
// line in the log.
#ifndef TQHOST_SCENEEDIT_H
#define TQHOST_SCENEEDIT_H

#include <mutex>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/errors.h"

namespace tqhost {

class Database;
class Log;

class TQHOST_API SceneEdits {
public:
    SceneEdits(Database& db, Log& log) : db_(db), log_(log) {}
    SceneEdits(const SceneEdits&) = delete;
    SceneEdits& operator=(const SceneEdits&) = delete;

    void* open(miTag tag);
    void close(miTag tag);
    // Reports every edit still open and forgets it.
    void checkClosed();
    std::vector<miTag> openTags() const;
    std::vector<std::string> errors() const;
    // While shading: edits are refused.
    void setShading(bool on);

private:
    void error(std::string text);
    Database& db_;
    Log& log_;
    mutable std::mutex mutex_;
    std::vector<miTag> open_;
    std::vector<std::string> errors_;
    bool shading_ = false;
};

}  // namespace tqhost

#endif
