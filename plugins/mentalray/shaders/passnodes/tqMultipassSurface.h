// The multipass surfaces: their parameter records, and the state, init, exit
// and per-ray work that both forms share. A surface gives several pass
// colours per eye-ray hit, each into its own user frame buffer, and one
// primary colour as the result.
#ifndef TQ_PASSNODES_TQMULTIPASSSURFACE_H
#define TQ_PASSNODES_TQMULTIPASSSURFACE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "mrshader.h"
#include "tqMultipass.h"
#include "tqMultipassData.h"
#include "tqc/shader.h"

struct _tqMultipassSurface5Params {
    miColor primary;
    miBoolean usePrimaryPass;
    miInteger primaryPass;
    miInteger i_passes;
    miInteger n_passes;
    miColor passes[1];
};

struct _tqMultipassSurface84Params {
    miColor primary;
    miBoolean usePrimaryPass;
    miInteger primaryPass;
    miColor pass[8];  // pass0 to pass7
};

static_assert(sizeof(_tqMultipassSurface5Params) == 48, "multipass surface record");
static_assert(offsetof(_tqMultipassSurface5Params, passes) == 32, "multipass surface record");
static_assert(sizeof(_tqMultipassSurface84Params) == 152, "multipass surface 8 record");
static_assert(offsetof(_tqMultipassSurface84Params, pass) == 24, "multipass surface 8 record");

// What a surface keeps between its init and exit.
struct SurfaceState {
    int usePrimaryPass = 0;
    int primaryPass = -1;
    int passCount = 0;
    miColor errorColor{1000.0f, 0.0f, 0.0f, 0.0f};
    std::atomic<int> warned{0};

    void reset(int count) {
        usePrimaryPass = 0;
        primaryPass = -1;
        passCount = count;
        errorColor = miColor{1000.0f, 0.0f, 0.0f, 0.0f};
        warned = 0;
    }
};

// The block published for this eye ray, if the entry holds one.
_tqMultipassData_v5* findBlock(miState* state, bool& entryOk);

// One call of a surface: the passes into the block and the user frame
// buffers for an eye ray, the pass being evaluated for a ray below it.
template <class PassFn, class PrimaryFn>
int executeSurface(const char* name, SurfaceState& s, bool fixedForm, miColor* result, miState* state, PassFn pass,
                   PrimaryFn primaryParam) {
    auto primary = [&]() -> miColor {
        if (!s.usePrimaryPass) return primaryParam();
        if (s.primaryPass >= 0 && s.primaryPass < s.passCount) return pass(s.primaryPass);
        return s.errorColor;
    };
    bool entryOk = false;
    _tqMultipassData_v5* block = findBlock(state, entryOk);
    if (!block || !block->userFrameBuffersEnable) {
        if ((!entryOk || !block) && s.warned.exchange(1) == 0) {
            mi_warning("%s - warning begin\n", name);
            mi_warning("%s - The current render is using the multipass surface shader without\n", name);
            mi_warning("%s -  the lens shader, tqMultipassLens8_v5, required to store data for\n", name);
            mi_warning("%s -  multiple passes. Only the primary surface shader will be evaluated.\n", name);
            mi_warning("%s - warning end\n", name);
        }
        *result = primary();
        return miTRUE;
    }
    const int enabled = static_cast<int>(block->fbEnable.size());
    if (state->rayType != rayTypeEye) {
        const int k = block->currentPass;
        if (k == -1) {
            miColor c = primary();
            *result = c;
            block->passColors.assign(static_cast<size_t>(std::max(s.passCount, 0)), s.errorColor);
            return miTRUE;
        }
        if (k < 0 || k >= s.passCount || k >= enabled) {
            *result = s.errorColor;
            return miTRUE;
        }
        const bool on = block->fbEnable[k] != 0;
        miColor c = on ? pass(k) : s.errorColor;
        *result = c;
        if (state->options && state->options->scanlineMode == 'r' && on) mi_fb_put(state, k, &c);
        return miTRUE;
    }
    std::vector<miColor> colors;
    colors.reserve(static_cast<size_t>(std::max(s.passCount, 0)));
    {
        // The pass being evaluated is -1 again however the loop ends.
        struct Restore {
            _tqMultipassData_v5* block;
            ~Restore() { block->currentPass = -1; }
        } restore{block};
        for (int i = 0; i < s.passCount; ++i) {
            block->currentPass = i;
            colors.push_back(i < enabled && block->fbEnable[i] ? pass(i) : s.errorColor);
        }
    }
    miColor c = primary();
    *result = c;
    block->passColors = colors;
    int writable = std::min(static_cast<int>(block->passColors.size()), enabled);
    if (fixedForm) writable = std::min(writable, 8);
    for (int i = 0; i < writable; ++i)
        if (block->fbEnable[i]) mi_fb_put(state, i, &block->passColors[i]);
    return miTRUE;
}

// What both surfaces do; `Form` gives the shader's `name`, whether its
// passes are the fixed eight (`fixedForm`), reset() of what it keeps,
// readPasses(state, p) at init and pass(state, p, k).
template <class Form, class Params>
class tqMultipassSurface : public TQC::dMentalRayShader<miColor, Params, 5> {
public:
    void init(miState* state, Params* p) override {
        mi_info("%s - init\n", Form::name);
        form().reset();
        s.usePrimaryPass = tq::eval(state, &p->usePrimaryPass);
        s.primaryPass = tq::eval(state, &p->primaryPass);
        form().readPasses(state, p);
    }
    void exit(miState*, Params*) override {
        mi_info("%s - exit\n", Form::name);
        form().reset();
    }
    int execute(miColor* result, miState* state, Params* p) override {
        return executeSurface(
            Form::name, s, Form::fixedForm, result, state, [&](int k) { return form().pass(state, p, k); },
            [&] { return tq::eval(state, &p->primary); });
    }

protected:
    SurfaceState s;

private:
    Form& form() { return static_cast<Form&>(*this); }
};

#endif
