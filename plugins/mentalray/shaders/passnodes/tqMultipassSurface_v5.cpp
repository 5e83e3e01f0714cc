// Multipass surfaces: several pass colours per eye-ray hit, each into its own
// user frame buffer, and one primary colour as the result.
#include "tqMultipassSurface.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tqMultipass.h"
#include "tqMultipassData.h"
#include "tqc/shader.h"

namespace {

// What both forms share; `Form` gives the name, the pass count's limit and
// the evaluation of pass k.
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
_tqMultipassData_v5* findBlock(miState* state, bool& entryOk) {
    int size = 0;
    void* value = mi_shaderstate_get(state, tqMultipassDataKey_v5, &size);
    entryOk = value && size == static_cast<int>(sizeof(void*));
    if (!entryOk) return nullptr;
    _tqMultipassData_v5* block = nullptr;
    std::memcpy(&block, value, sizeof block);
    return block;
}

template <class Params, class PassFn, class PrimaryFn>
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

}  // namespace

class tqMultipassSurface5 : public TQC::dMentalRayShader<miColor, _tqMultipassSurface5Params, 5> {
public:
    ~tqMultipassSurface5() override {}
    void init(miState* state, _tqMultipassSurface5Params* p) override {
        mi_info("tqMultipassSurface_v5 - init\n");
        s.reset(0);
        passes = nullptr;
        s.usePrimaryPass = tq::eval(state, &p->usePrimaryPass);
        s.primaryPass = tq::eval(state, &p->primaryPass);
        int start = tq::eval(state, &p->i_passes);
        int count = tq::eval(state, &p->n_passes);
        if (start < 0 && count > 0) {
            mi_warning("tqMultipassSurface_v5 - start index %d of passes is negative, the array is taken as empty\n",
                       start);
            count = 0;
        }
        s.passCount = count > 0 ? count : 0;
        passes = s.passCount > 0 ? p->passes + start : nullptr;
    }
    void exit(miState*, _tqMultipassSurface5Params*) override {
        mi_info("tqMultipassSurface_v5 - exit\n");
        s.reset(0);
        passes = nullptr;
    }
    int execute(miColor* result, miState* state, _tqMultipassSurface5Params* p) override {
        return executeSurface<_tqMultipassSurface5Params>(
            "tqMultipassSurface_v5", s, false, result, state,
            [&](int k) { return tq::eval(state, passes + k); }, [&] { return tq::eval(state, &p->primary); });
    }

private:
    SurfaceState s;
    miColor* passes = nullptr;  // array element i_passes in the record
};

class tqMultipassSurface85 : public TQC::dMentalRayShader<miColor, _tqMultipassSurface84Params, 5> {
public:
    ~tqMultipassSurface85() override {}
    void init(miState* state, _tqMultipassSurface84Params* p) override {
        mi_info("tqMultipassSurface8_v5 - init\n");
        s.reset(8);
        s.usePrimaryPass = tq::eval(state, &p->usePrimaryPass);
        s.primaryPass = tq::eval(state, &p->primaryPass);
    }
    void exit(miState*, _tqMultipassSurface84Params*) override {
        mi_info("tqMultipassSurface8_v5 - exit\n");
        s.reset(8);
    }
    int execute(miColor* result, miState* state, _tqMultipassSurface84Params* p) override {
        return executeSurface<_tqMultipassSurface84Params>(
            "tqMultipassSurface8_v5", s, true, result, state, [&](int k) { return tq::eval(state, &p->pass[k]); },
            [&] { return tq::eval(state, &p->primary); });
    }

private:
    SurfaceState s;
};

TQ_SHADER(tqMultipassSurface_v5, tqMultipassSurface5)
TQ_SHADER(tqMultipassSurface8_v5, tqMultipassSurface85)
