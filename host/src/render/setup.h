// Set-up (geometry) shaders: called once each before the pixels, where they
// construct the scene further.
#ifndef TQHOST_SETUP_H
#define TQHOST_SETUP_H

#include <vector>

#include "core/host.h"

namespace tqhost {

// A set-up shader's result is a tag; a declared result larger than this is
// refused when the scene loads.
constexpr size_t kMaxSetUpResult = 256;

// Calls each instance's main entry once, in order, with `state`, on a render
// thread (so that the chains it evaluates have the stack they need), into a
// zeroed result buffer the size of its declared result.
TQHOST_API void runSetUps(Host& host, const std::vector<Instance*>& setUps, miState* state);

}  // namespace tqhost

#endif
