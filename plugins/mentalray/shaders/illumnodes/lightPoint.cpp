// Debug point light: a point light with a linear fall-off between two
// distances and a shadow factor, logging the point it lights.
#include <cmath>
#include <exception>

#include "illumnodes.h"

namespace {

// The colour is returned as-is except on light rays, where distance fall-off and then shadowing
// are applied.
miBoolean light(miColor* result, miState* state, _tqDebugLightPoint_v1Params* p) {
    if (tqillum::eval(state, &p->debug) != 0)
        mi_info("tqDebugLightPoint_v1 - sampling light - point %3.3f %3.3f %3.3f\n", state->point.x, state->point.y,
                state->point.z);
    *result = tqillum::eval(state, &p->color);
    // Non-light rays get the unmodified colour and report the light as contributing.
    if (state->rayType != rayTypeLight) return miTRUE;

    if (tqillum::eval(state, &p->attenuationEnable) != 0) {
        const float end = tqillum::eval(state, &p->attenuationEnd);
        // At or beyond the end distance the point gets no light, signalled by miFALSE.
        if (state->rayLength >= static_cast<double>(end)) return miFALSE;
        const float start = tqillum::eval(state, &p->attenuationStart);
        // Linear fall-off between start and end. For example, start 2, end 10 and ray length 6
        // give 1 − 4/8 = 0.5. Below start the colour is kept whole, and a span of 1e-4 or less
        // skips scaling to avoid dividing by almost zero.
        if (state->rayLength > static_cast<double>(start) && std::fabs(end - start) > 1e-4) {
            const float factor = static_cast<float>(
                1.0 - (state->rayLength - static_cast<double>(start)) / (static_cast<double>(end) - static_cast<double>(start)));
            result->r *= factor;
            result->g *= factor;
            result->b *= factor;
        }
    }

    if (tqillum::eval(state, &p->shadowEnable) == 0) return miTRUE;
    const float f = tqillum::eval(state, &p->shadowFactor);
    // A factor of 1 or more, or NaN (the negated comparison is true for it), disables shadowing.
    if (!(f < 1.0f)) return miTRUE;
    // The filter starts white; mi_trace_shadow reduces it by what blocks the path.
    miColor filter{1.0f, 1.0f, 1.0f, 1.0f};
    const miBoolean traced = mi_trace_shadow(&filter, state);
    // A partly passing filter is remapped so that f is a floor: filter × (1 − f) + f. For example,
    // filter 0.5 with f 0.25 keeps 0.5 × 0.75 + 0.25 = 0.625 of the colour.
    if (traced && !(filter.r == 0.0f && filter.g == 0.0f && filter.b == 0.0f)) {
        const double keep = static_cast<double>(1.0f - f);
        result->r = static_cast<float>((filter.r * keep + f) * result->r);
        result->g = static_cast<float>((filter.g * keep + f) * result->g);
        result->b = static_cast<float>((filter.b * keep + f) * result->b);
        return miTRUE;
    }
    // A fully black filter or an untraced shadow scales by f alone. With f = 0 the light
    // contributes nothing and returns miFALSE.
    result->r *= f;
    result->g *= f;
    result->b *= f;
    return f == 0.0f ? miFALSE : miTRUE;
}

}  // namespace

TQ_ILLUM_EXPORT int tqDebugLightPoint_v1_version(void) { return 1; }

TQ_ILLUM_EXPORT miBoolean tqDebugLightPoint_v1(miColor* result, miState* state, _tqDebugLightPoint_v1Params* params) {
    // The same guard as the Lambert entry point: null arguments and exceptions become miFALSE, the
    // latter with a warning.
    if (!result || !state || !params) return miFALSE;
    try {
        return light(result, state, params);
    } catch (const std::exception& e) {
        mi_warning("tqDebugLightPoint_v1 - failed: %s", e.what());
    } catch (...) {
        mi_warning("tqDebugLightPoint_v1 - failed: unknown exception");
    }
    return miFALSE;
}
