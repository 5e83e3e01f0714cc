// Scene instances for shaders that decide by the instance scene name: an
// instance record whose parent carries the name, as the renderer shades it.
#ifndef TQ_TEST_SCENEOBJECTS_H
#define TQ_TEST_SCENEOBJECTS_H

#include <string>
#include <vector>

#include "core/host.h"

namespace tqtest {

// An instance record whose parent is named `name` (the empty text included);
// the record's own name (by default one that no test looks for) is another,
// so only the parent's name can match.
miTag sceneInstance(const std::string& name, const std::string& ownName = {});
// An instance record whose parent has no scene name.
miTag unnamedInstance();
// An instance record without a parent.
miTag orphanInstance();
// A string record for each text, in order.
std::vector<miTag> strings(const std::vector<std::string>& texts);

}  // namespace tqtest

#endif
