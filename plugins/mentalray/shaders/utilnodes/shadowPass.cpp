// Shadow pass: the light reaching a point with shadows, divided by the light
// it would get without them.
#include "shadowPass.h"

#include <cstring>

#include "eval.h"
#include "mrlightlist.h"
#include "tqc/types.h"

class tqShadowPass : public TQC::dMentalRayShader<miColor, _tqShadowPassParams, 1> {
public:
    ~tqShadowPass() override {}

    // The copy has shadowMode set to 0 and stands in for the state's options when the unshadowed
    // light is sampled. If allocation fails, optionsCopy stays null and every execute returns
    // miFALSE. Without state options, the copy starts zeroed.
    void init(miState* state, _tqShadowPassParams*) override {
        optionsCopy = nullptr;
        void* block = mi_mem_int_allocate(__FILE__, __LINE__, sizeof(miOptions));
        if (!block) return;
        miOptions* copy = static_cast<miOptions*>(block);
        if (state && state->options) std::memcpy(copy, state->options, sizeof(miOptions));
        else std::memset(copy, 0, sizeof(miOptions));
        copy->shadowMode = 0;
        optionsCopy = copy;
    }

    // Nulling the pointer makes a second exit release nothing.
    void exit(miState*, _tqShadowPassParams*) override {
        if (optionsCopy) mi_mem_int_release(__FILE__, __LINE__, optionsCopy);
        optionsCopy = nullptr;
    }

    int execute(miColor* result, miState* state, _tqShadowPassParams* p) override {
        // Shadow and displacement rays get no result.
        if (state->rayType == rayTypeShadow || state->rayType == rayTypeDisplace) return miFALSE;
        // Without the copy there is no unshadowed pass to divide by.
        if (!optionsCopy) return miFALSE;
        const miInteger mode = tq::eval(state, &p->lightMode);
        miInteger count = 0;
        miTag* lights = nullptr;
        // tqWorkingLights fills count and lights from the mode and the lights array parameter.
        tqWorkingLights(state, mode, &p->n_lights, &p->i_lights, p->lights, &count, &lights);

        TQC::dColor shadowed = sampleLights(state, lights, count);
        TQC::dColor unshadowed;
        {
            // Both passes sample the same light list; only the second one runs with optionsCopy as
            // the state's options.
            tq::Restore<miOptions*> restore(state->options);
            state->options = optionsCopy;
            unshadowed = sampleLights(state, lights, count);
        }
        // Both alphas are set to 1, so alpha divides to 1. The colour is a per-channel ratio:
        // shadowed r 0.2 over unshadowed r 0.8 gives 0.25.
        shadowed.a() = 1.0f;
        unshadowed.a() = 1.0f;
        *result = shadowed / unshadowed;
        return miTRUE;
    }

private:
    // Per light the average of dot x colour over its samples, summed.
    static TQC::dColor sampleLights(miState* state, const miTag* lights, miInteger count) {
        TQC::dColor total(0.0f);
        for (miInteger l = 0; l < count; ++l) {
            float r = 0.0f, g = 0.0f, b = 0.0f;
            miInteger samples = 0;
            miColor colour;
            miVector dir;
            miScalar dot;
            // Each true return adds one sample's dot-weighted colour; the call also advances
            // samples.
            while (mi_sample_light(&colour, &dir, &dot, state, lights[l], &samples)) {
                r += dot * colour.r;
                g += dot * colour.g;
                b += dot * colour.b;
            }
            // A light with no samples adds nothing and is never divided by zero. Two samples with
            // dot times r of 0.4 and 0.2 add 0.3 to total.r.
            if (samples != 0) {
                const float n = static_cast<float>(samples);
                total.r() += r / n;
                total.g() += g / n;
                total.b() += b / n;
            }
        }
        return total;
    }

    miOptions* optionsCopy = nullptr;
};

TQ_SHADER(tqShadowPass_v1, tqShadowPass)
