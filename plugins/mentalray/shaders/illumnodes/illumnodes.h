// Parameter records of the debug illumination shaders, and what their
// entry points share: plain functions, no shader objects.
#ifndef TQ_ILLUMNODES_H
#define TQ_ILLUMNODES_H

#include <cstddef>

#include "mrshader.h"

// Entry points get C linkage and default visibility, so the renderer can look them up by their
// plain, unmangled names.
#define TQ_ILLUM_EXPORT extern "C" __attribute__((visibility("default")))

// The field order and types must match the shader's parameter declaration. The static_assert below
// checks each offset, so any reordering fails at compile time rather than misreading at render
// time.
struct _tqDebugIllumLambert_v1Params {
    miBoolean debug;
    miColor baseColor;
    miColor ambientColor;
    miColor diffuseColor;
    miInteger lightMode;
    miInteger i_lights;
    miInteger n_lights;
    miTag lights[1];
};

// A miColor is four floats (16 bytes), so debug at 0, baseColor at 4, ambientColor at 20,
// diffuseColor at 36, lightMode at 52, i_lights at 56, n_lights at 60 and one lights tag at 64
// give a total of 68.
static_assert(sizeof(_tqDebugIllumLambert_v1Params) == 68 && offsetof(_tqDebugIllumLambert_v1Params, baseColor) == 4 &&
                  offsetof(_tqDebugIllumLambert_v1Params, ambientColor) == 20 &&
                  offsetof(_tqDebugIllumLambert_v1Params, diffuseColor) == 36 &&
                  offsetof(_tqDebugIllumLambert_v1Params, lightMode) == 52 &&
                  offsetof(_tqDebugIllumLambert_v1Params, i_lights) == 56 &&
                  offsetof(_tqDebugIllumLambert_v1Params, lights) == 64,
              "debug Lambert record");

struct _tqDebugLightPoint_v1Params {
    miBoolean debug;
    miColor color;
    miBoolean shadowEnable;
    miScalar shadowFactor;
    miBoolean attenuationEnable;
    miScalar attenuationStart;
    miScalar attenuationEnd;
};

// Layout: debug 0, color 4 to 19, then five 4-byte fields from 20 to 36, for 40 bytes in all.
static_assert(sizeof(_tqDebugLightPoint_v1Params) == 40 && offsetof(_tqDebugLightPoint_v1Params, color) == 4 &&
                  offsetof(_tqDebugLightPoint_v1Params, shadowEnable) == 20 &&
                  offsetof(_tqDebugLightPoint_v1Params, shadowFactor) == 24 &&
                  offsetof(_tqDebugLightPoint_v1Params, attenuationEnable) == 28 &&
                  offsetof(_tqDebugLightPoint_v1Params, attenuationStart) == 32 &&
                  offsetof(_tqDebugLightPoint_v1Params, attenuationEnd) == 36,
              "debug point light record");

namespace tqillum {

template <class T>
inline T eval(miState* state, T* parameter) {
    // mi_eval gives a pointer to the parameter's value, which may be computed by an attached
    // shader. The value is copied out at once, so callers never keep the pointer.
    return *static_cast<T*>(mi_eval(state, parameter));
}

// A database record pinned for a scope.
class Pin {
public:
    // data_ is null when nothing was accessed; the destructor then skips the unpin.
    explicit Pin(miTag tag) : tag_(tag), data_(mi_db_access(tag)) {}
    ~Pin() {
        if (data_) mi_db_unpin(tag_);
    }
    // Copying is deleted so that each pin is released exactly once.
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    // The cast does not check the record's type. Callers check mi_db_type first, as reportLight
    // does.
    template <class T>
    const T* as() const { return static_cast<const T*>(data_); }

private:
    miTag tag_;
    void* data_;
};

}  // namespace tqillum

#endif
