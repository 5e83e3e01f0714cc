// Names in messages and the names scene elements may take: how a name is
// shown, what is wrong with one, and the known name nearest to a misspelt one.
#ifndef TQHOST_NAMES_H
#define TQHOST_NAMES_H

#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

// A name as messages show it: control characters escaped, and a long one cut
// short with its length, so that a hostile name cannot flood the terminal.
TQHOST_API std::string shownName(const std::string& name);
// A file path as messages show it: as shownName, with room for the paths
// that real folders give (a hostile one is still cut short).
TQHOST_API std::string shownPath(const std::string& path);
// What is wrong with a name given to an element of a scene (instance, object,
// texture, light, library, output), to follow the name in a message ("is
// empty"): empty, longer than a path may be, or holding a control character
// (a NUL would cut it short where the system reads it). Empty when nothing.
TQHOST_API std::string nameProblem(const std::string& name);
// The known name nearest to `name` by edits, letter case aside; empty when
// none is close enough to be a likely slip.
TQHOST_API std::string nearestName(const std::string& name, const std::vector<std::string>& known);
// "unknown key 'KEY'; did you mean 'NEAREST'?", or with the known keys
// listed when none is near.
TQHOST_API std::string unknownKey(const std::string& key, const std::vector<std::string>& known);

}  // namespace tqhost

#endif
