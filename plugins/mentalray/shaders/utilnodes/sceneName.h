// Texts from the scene database: string records and the scene name of the
// instance being shaded.
#ifndef TQ_UTILNODES_SCENENAME_H
#define TQ_UTILNODES_SCENENAME_H

#include <string>

#include "mrshader.h"

namespace tq {

// The instance scene name: the renderer's name of the instance record's
// parent. Pins the instance record and leaves it pinned (null when nothing
// was pinned, see `pinned`); gives null when there is no name.
const char* lookupObjectName(miState* state, miTag* pinned);

// The instance scene name for the life of a scope; the instance record is
// unpinned on every way out. The text is the renderer's: copy it to keep it.
class ObjectName {
public:
    explicit ObjectName(miState* state) : name_(lookupObjectName(state, &pinned_)) {}
    ~ObjectName() {
        if (pinned_ != miNULLTAG) mi_db_unpin(pinned_);
    }
    ObjectName(const ObjectName&) = delete;
    ObjectName& operator=(const ObjectName&) = delete;

    // Null when the instance has no scene name.
    const char* get() const { return name_; }
    // The name, or the empty text when there is none (for the log).
    const char* text() const { return name_ ? name_ : ""; }

private:
    miTag pinned_ = miNULLTAG;
    const char* name_;
};

// The text of a string record, copied. False (and `text` empty) for a null
// tag or a tag that is not a string record.
bool readString(miTag tag, std::string& text);
inline std::string stringOf(miTag tag) {
    std::string text;
    readString(tag, text);
    return text;
}

}  // namespace tq

#endif
