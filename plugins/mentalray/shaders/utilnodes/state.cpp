// State query nodes: each gives one field of the shading state.
#include <cfloat>
#include <cmath>

#include "state.h"
#include "tqc/shader.h"

namespace tq {

// One query per shader; the class only writes what the query reads.
template <class Result, Result (*Query)(const miState&)>
class dStateNode : public TQC::dMentalRayShader<Result, _tqStateParams, 1> {
public:
    int execute(Result* result, miState* state, _tqStateParams*) override {
        *result = Query(*state);
        return miTRUE;
    }
};

// Nearest float of a double; values beyond the float range round to infinity
// as IEEE does, without relying on an out-of-range conversion.
inline float nearestFloat(double d) {
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
        // FLT_MAX plus half its last place rounds up to infinity.
        const double overflow = 0x1.ffffffp127;
        float big = std::fabs(d) >= overflow ? HUGE_VALF : FLT_MAX;
        return d < 0 ? -big : big;
    }
    return static_cast<float>(d);
}

}  // namespace tq

// entry name without version suffix (also the class name), result type, value
// read from the state `s`.
#define TQ_STATE_NODES(X)                                                                              \
    X(tqStateRasterPos, miVector, (miVector{s.rasterX, s.rasterY, 0.0f}))                             \
    X(tqStateOrg, miVector, s.rayOrigin)                                                               \
    X(tqStateDir, miVector, s.rayDirection)                                                            \
    X(tqStatePoint, miVector, s.point)                                                                 \
    X(tqStateNormal, miVector, s.normal)                                                               \
    X(tqStateGeometricNormal, miVector, s.geometricNormal)                                             \
    X(tqStateMotion, miVector, s.motion)                                                               \
    X(tqStateRasterX, miScalar, s.rasterX)                                                             \
    X(tqStateRasterY, miScalar, s.rasterY)                                                             \
    X(tqStateRasterWidth, miScalar, (s.camera ? static_cast<float>(s.camera->xResolution) : 0.0f))        \
    X(tqStateRasterHeight, miScalar, (s.camera ? static_cast<float>(s.camera->yResolution) : 0.0f))       \
    X(tqStateDist, miScalar, tq::nearestFloat(s.rayLength))                                            \
    X(tqStateTime, miScalar, s.sampleTime)                                                             \
    X(tqStateDotND, miScalar, s.dotND)                                                                 \
    X(tqStateInvNormal, miInteger, (s.normalInverted != 0 ? 1 : 0))                                    \
    X(tqStateReflectionLevel, miInteger, s.reflectionLevel)                                            \
    X(tqStateRefractionLevel, miInteger, s.refractionLevel)                                            \
    X(tqStateLabel, miInteger, static_cast<miInteger>(s.objectLabel))                                  \
    X(tqStateInstance, miInteger, static_cast<miInteger>(s.instanceTag))                               \
    X(tqStateRayType, miInteger, s.rayType)                                                            \
    X(tqStateReflectionLevelScalar, miScalar, static_cast<float>(s.reflectionLevel))                   \
    X(tqStateRefractionLevelScalar, miScalar, static_cast<float>(s.refractionLevel))                   \
    X(tqStateLabelScalar, miScalar, static_cast<float>(static_cast<miUint>(s.objectLabel)))            \
    X(tqStateInstanceScalar, miScalar, static_cast<float>(static_cast<miUint>(s.instanceTag)))         \
    X(tqStateRayTypeScalar, miScalar, static_cast<float>(static_cast<miUint>(s.rayType)))              \
    X(tqStateTextureCoord, miVector, firstTextureCoord(s))

namespace {

// A state without texture spaces gives the origin rather than a read past
// its coordinates.
miVector firstTextureCoord(const miState& s) {
    if (s.textureCount < 1 || !s.textureCoords) return miVector{0.0f, 0.0f, 0.0f};
    return miVector{s.textureCoords[0].x, s.textureCoords[0].y, 0.0f};
}

#define TQ_STATE_QUERY(NAME, RESULT, VALUE) \
    RESULT NAME##Query(const miState& s) { return VALUE; }
TQ_STATE_NODES(TQ_STATE_QUERY)
#undef TQ_STATE_QUERY

}  // namespace

#define TQ_STATE_CLASS(NAME, RESULT, VALUE) \
    class NAME : public tq::dStateNode<RESULT, NAME##Query> {};
TQ_STATE_NODES(TQ_STATE_CLASS)
#undef TQ_STATE_CLASS

#define TQ_STATE_ENTRY(NAME, RESULT, VALUE) TQ_SHADER(NAME##_v1, NAME)
TQ_STATE_NODES(TQ_STATE_ENTRY)
#undef TQ_STATE_ENTRY
