// Texts from the scene database: string records and the scene name of the
// instance being shaded.
#ifndef TQ_UTILNODES_SCENENAME_H
#define TQ_UTILNODES_SCENENAME_H

#include <optional>
#include <string>

#include "mrshader.h"
#include "pin.h"

namespace tq {

// The instance scene name, with the instance record pinned for as long as
// the name is held; the record is unpinned on every way out of the scope.
// The text is the renderer's: copy it to keep it.
class ObjectName {
public:
    explicit ObjectName(miState* state);
    ObjectName(const ObjectName&) = delete;
    ObjectName& operator=(const ObjectName&) = delete;

    // Null when the instance has no scene name.
    const char* get() const { return name_; }
    // The name, or the empty text when there is none (for the log).
    const char* text() const { return name_ ? name_ : ""; }

private:
    std::optional<Pinned> instance_;
    const char* name_ = nullptr;
};

// The renderer's name of the parent of the state's instance record.
inline ObjectName lookupObjectName(miState* state) { return ObjectName(state); }

// Whether a tag names a string record: only those may be read as text, as
// another record's bytes could run off its end.
inline bool isStringRecord(miTag tag) { return tag != miNULLTAG && mi_db_type(tag) == dbTypeString; }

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
