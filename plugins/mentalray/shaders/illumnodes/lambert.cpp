// Debug Lambert illumination: Lambert shading from a list of lights plus the
// renderer's irradiance, reporting light by light and sample by sample what
// the renderer's light sampling gives.
#include <exception>

#include "illumnodes.h"
#include "mrlightlist.h"

namespace {

const char* lightTypeName(int type) {
    static const char* const names[] = {"point", "direction", "spot"};
    // Only codes 0 to 2 index the table. For example, 1 gives "direction", and -1 or 3 give
    // "unknown".
    return type >= 0 && type <= 2 ? names[type] : "unknown";
}

const char* areaTypeName(int type) {
    static const char* const names[] = {"none", "rectangle", "disc", "sphere", "cylinder", "object", "user"};
    // The range starts at 1, so "none" is never returned. reportLight stops before this call when
    // areaType is 0.
    return type >= 1 && type <= 6 ? names[type] : "unknown";
}

// Goes on only when the tag is an instance whose item is a light record. The instance stays pinned
// while the light is read, and both pins are released in reverse order at return.
void reportLight(int l, miTag tag) {
    mi_info("tqDebugIllumLambert_v1 - examining light %d\n", l);
    if (mi_db_type(tag) != dbTypeInstance) return;
    tqillum::Pin instance(tag);
    const miInstance* inst = instance.as<miInstance>();
    if (!inst || mi_db_type(inst->item) != dbTypeLight) return;
    tqillum::Pin record(inst->item);
    const miLight* light = record.as<miLight>();
    if (!light) return;
    mi_info("tqDebugIllumLambert_v1 - examining light %d - light type : %d, %s\n", l, light->lightType,
            lightTypeName(light->lightType));
    // A light that is not an area light reports only its type.
    if (light->areaType == 0) return;
    mi_info("tqDebugIllumLambert_v1 - examining light %d - area light type : %d, %s\n", l, light->areaType,
            areaTypeName(light->areaType));
    mi_info("tqDebugIllumLambert_v1 - examining light %d - sampling u, v: %d, %d\n", l, light->samplesU,
            light->samplesV);
}

// Result is base × ambient, plus, for each light, the average over its samples of dot × diffuse ×
// light colour, plus irradiance × diffuse, with alpha set to 1.
miBoolean shade(miColor* result, miState* state, _tqDebugIllumLambert_v1Params* p) {
    const bool debug = tqillum::eval(state, &p->debug) != 0;
    // Shadow and displacement rays get miFALSE, and result is left unwritten.
    if (state->rayType == rayTypeShadow || state->rayType == rayTypeDisplace) return miFALSE;
    const miColor ambient = tqillum::eval(state, &p->ambientColor);
    const miColor diffuse = tqillum::eval(state, &p->diffuseColor);
    const miInteger mode = tqillum::eval(state, &p->lightMode);
    *result = tqillum::eval(state, &p->baseColor);
    // Component-wise product; for example, base red 0.5 with ambient red 0.2 starts red at 0.1.
    result->r *= ambient.r;
    result->g *= ambient.g;
    result->b *= ambient.b;

    // If the call sets neither count nor lights, count stays 0 and the loop never reads the null
    // array.
    miInteger count = 0;
    miTag* lights = nullptr;
    tqWorkingLights(state, mode, &p->n_lights, &p->i_lights, p->lights, &count, &lights);

    if (debug) mi_info("tqDebugIllumLambert_v1 - begin sampling. %d lights\n", count);
    for (miInteger l = 0; l < count; ++l) {
        const miTag tag = lights[l];
        if (debug) reportLight(l, tag);
        miInteger samples = 0;
        float r = 0.0f, g = 0.0f, b = 0.0f;
        miColor colour;
        miVector dir;
        miScalar dot;
        // mi_sample_light returns true for each sample it gives and advances samples, so the sums
        // gather every sample of this light.
        while (mi_sample_light(&colour, &dir, &dot, state, tag, &samples)) {
            r += dot * diffuse.r * colour.r;
            g += dot * diffuse.g * colour.g;
            b += dot * diffuse.b * colour.b;
            if (debug) {
                mi_info("tqDebugIllumLambert_v1 - sampling light %d - sample %d - color  %3.3f %3.3f %3.3f\n", l,
                        samples, colour.r, colour.g, colour.b);
                mi_info("tqDebugIllumLambert_v1 - sampling light %d - sample %d - dir    %3.3f %3.3f %3.3f\n", l,
                        samples, dir.x, dir.y, dir.z);
                mi_info("tqDebugIllumLambert_v1 - sampling light %d - sample %d - dot_nl %3.3f\n", l, samples, dot);
            }
        }
        // Averages per light. For example, two samples contributing red 0.4 and 0.2 sum to 0.6 and
        // add 0.3. A light with no samples adds nothing and avoids dividing by zero.
        if (samples != 0) {
            const float n = static_cast<float>(samples);
            result->r += r / n;
            result->g += g / n;
            result->b += b / n;
        }
        if (debug) {
            mi_info("tqDebugIllumLambertDebug_v1 - sampling light %d - %d samples taken\n", l, samples);
            mi_info("tqDebugIllumLambertDebug_v1 - sampling light %d - end\n", l);
        }
    }
    // Starts black, so it adds nothing if the call leaves it unchanged.
    miColor irradiance{0.0f, 0.0f, 0.0f, 0.0f};
    mi_compute_irradiance(&irradiance, state);
    result->r += irradiance.r * diffuse.r;
    result->g += irradiance.g * diffuse.g;
    result->b += irradiance.b * diffuse.b;
    // Alpha is always opaque, whatever baseColor's alpha was.
    result->a = 1.0f;
    return miTRUE;
}

}  // namespace

TQ_ILLUM_EXPORT int tqDebugIllumLambert_v1_version(void) { return 1; }

TQ_ILLUM_EXPORT miBoolean tqDebugIllumLambert_v1(miColor* result, miState* state,
                                                 _tqDebugIllumLambert_v1Params* params) {
    // Null arguments fail at once. Exceptions are caught here so none crosses the C-linkage
    // boundary into the renderer; each becomes a warning and miFALSE.
    if (!result || !state || !params) return miFALSE;
    try {
        return shade(result, state, params);
    } catch (const std::exception& e) {
        mi_warning("tqDebugIllumLambert_v1 - failed: %s", e.what());
    } catch (...) {
        mi_warning("tqDebugIllumLambert_v1 - failed: unknown exception");
    }
    return miFALSE;
}
