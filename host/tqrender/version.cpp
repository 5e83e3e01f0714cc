// Alone in its file: the header it reads changes with every commit.
#include "version.h"

#include "tqversion.h"

namespace tqrender {

const char* version() { return TQ_VERSION; }

}  // namespace tqrender
