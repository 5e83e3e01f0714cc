#include "sceneName.h"

namespace tq {

const char* lookupObjectName(miState* state, miTag* pinned) {
    *pinned = miNULLTAG;
    miTag tag = state ? state->instanceTag : miNULLTAG;
    // Anything but an instance record has no parent to read.
    if (tag == miNULLTAG || mi_db_type(tag) != dbTypeInstance) return nullptr;
    const miInstance* instance = static_cast<const miInstance*>(mi_db_access(tag));
    if (!instance) return nullptr;
    *pinned = tag;
    return instance->parentTag != miNULLTAG ? mi_api_tag_lookup(instance->parentTag) : nullptr;
}

bool readString(miTag tag, std::string& text) {
    text.clear();
    // Reading another record's bytes as characters could run off its end.
    if (tag == miNULLTAG || mi_db_type(tag) != dbTypeString) return false;
    struct Unpin {
        miTag tag;
        ~Unpin() { mi_db_unpin(tag); }
    };
    const char* s = static_cast<const char*>(mi_db_access(tag));
    if (!s) return false;
    Unpin unpin{tag};
    text = s;
    return true;
}

}  // namespace tq
