// A shader library that, as it is loaded, makes a call the renderer refuses:
// a host error logged while a scene loads.
#include "mrshader.h"

namespace {
struct AtLoad {
    AtLoad() { mi_api_function_call(nullptr); }
} atLoad;
}  // namespace
