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
#include "core/host.h"

namespace tqhost {

class TQHOST_API SceneEdits {
public:
    void* open(Host& host, miTag tag);
    void close(Host& host, miTag tag);
    // Reports every edit still open and forgets it.
    void checkClosed(Host& host);
    std::vector<miTag> openTags() const;
    std::vector<std::string> errors() const;
    // While shading: edits are refused.
    void setShading(bool on);
    void clear();

private:
    void error(Host& host, std::string text);
    mutable std::mutex mutex_;
    std::vector<miTag> open_;
    std::vector<std::string> errors_;
    bool shading_ = false;
};

TQHOST_API SceneEdits& sceneEdits();

}  // namespace tqhost

#endif
