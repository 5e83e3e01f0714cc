// Lens shaders: brightness and gamma corrections of the traced eye ray, and
// the panoramic lens that replaces the camera's projection.
#include "lens.h"

#include "eval.h"
#include "panoramicSelect.h"
#include "tqc/colortransform.h"

namespace {

// The eye ray as the state holds it. The trace writes its colour also when it
// returns false; the start value only matters to a renderer that does not.
miColor traceEye(miState* state) {
    miColor c{0.0f, 0.0f, 0.0f, 0.0f};
    mi_trace_eye(&c, state, &state->rayOrigin, &state->rayDirection);
    return c;
}

}  // namespace

class tqBrightnessLens : public TQC::dMentalRayShader<miColor, _tqBrightnessLensParams, 1> {
public:
    ~tqBrightnessLens() override {}
    void init(miState* state, _tqBrightnessLensParams* p) override { brightness = tq::eval(state, &p->brightness); }
    void exit(miState*, _tqBrightnessLensParams*) override {}
    int execute(miColor* result, miState* state, _tqBrightnessLensParams*) override {
        miColor c = traceEye(state);
        c.r = c.r * brightness;
        c.g = c.g * brightness;
        c.b = c.b * brightness;
        *result = c;
        return miTRUE;
    }

private:
    float brightness = 1.0f;
};

class tqGammaLens : public TQC::dMentalRayShader<miColor, _tqGammaLensParams, 1> {
public:
    tqGammaLens() : gammaTransform(TQC::dColor(1.0f, 1.0f, 1.0f, 1.0f)) {}
    ~tqGammaLens() override {}
    void init(miState* state, _tqGammaLensParams* p) override {
        float gamma = tq::eval(state, &p->gamma);
        gammaTransform.setGamma(TQC::dColor(gamma, gamma, gamma, gamma));
    }
    void exit(miState*, _tqGammaLensParams*) override {}
    int execute(miColor* result, miState* state, _tqGammaLensParams*) override {
        *result = gammaTransform.transformCl(TQC::dColor(traceEye(state)));
        return miTRUE;
    }

private:
    TQC::dGamma gammaTransform;  // skips alpha, as constructed
};

class tqPanoramicLens : public tq::dPanoramicNode<_tqPanoramicLensParams> {
public:
    ~tqPanoramicLens() override {}
    int execute(miColor* result, miState* state, _tqPanoramicLensParams*) override {
        float width = state->camera ? static_cast<float>(state->camera->xResolution) : 0.0f;
        float height = state->camera ? static_cast<float>(state->camera->yResolution) : 0.0f;
        TQC::dVector uv(state->rasterX / width, state->rasterY / height, 0.0f);
        miVector local = mapping().toDirection(uv);
        miVector world = local;
        // A missing camera instance leaves the direction in camera space.
        const miTag camera = state->cameraInstance;
        if (camera != miNULLTAG) {
            if (const miInstance* inst = static_cast<const miInstance*>(mi_db_access(camera))) {
                mi_vector_transform(&world, &local, inst->localToGlobal);
                mi_db_unpin(camera);
            }
        }
        state->rayDirection = world;
        *result = traceEye(state);
        return miTRUE;
    }
};

TQ_SHADER(tqLensBrightness_v1, tqBrightnessLens)
TQ_SHADER(tqLensGamma_v1, tqGammaLens)
TQ_SHADER(tqLensPanoramic_v1, tqPanoramicLens)
