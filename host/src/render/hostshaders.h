// The host's own shaders that scenes may use: "tqhostUV" (the sample's
// texture coordinates as a colour), "tqhostMirror" (a mirror material),
// "tqhostLight" (a light of one colour) and "tqhostLights" (a material that
// adds up the samples of its lights).
#ifndef TQHOST_HOSTSHADERS_H
#define TQHOST_HOSTSHADERS_H

#include <vector>

#include "core/host.h"

namespace tqhost {

// Their declarations, described, for listings.
TQHOST_API std::vector<Declaration> hostShaderDeclarations();
// Registers them, once per host reset.
TQHOST_API void addHostShaders(Host& host);

}  // namespace tqhost

#endif
