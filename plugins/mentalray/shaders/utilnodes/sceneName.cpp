/*
 * Reads texts from the scene database: the scene name of the parent of the shaded instance, found
 * while the instance record is pinned, and the text of string records, copied.
 */
#include "sceneName.h"

namespace tq {

ObjectName::ObjectName(miState* state) {
    miTag tag = state ? state->instanceTag : miNULLTAG;
    // Anything but an instance record has no parent to read.
    if (tag == miNULLTAG || mi_db_type(tag) != dbTypeInstance) return;
    const miInstance* instance = instance_.emplace(tag).as<miInstance>();
    if (instance && instance->parentTag != miNULLTAG) name_ = mi_api_tag_lookup(instance->parentTag);
}

bool readString(miTag tag, std::string& text) {
    text.clear();
    if (!isStringRecord(tag)) return false;
    // The record stays pinned only while its text is copied into `text`.
    Pinned record(tag);
    const char* s = record.as<char>();
    if (!s) return false;
    text = s;
    return true;
}

}  // namespace tq
