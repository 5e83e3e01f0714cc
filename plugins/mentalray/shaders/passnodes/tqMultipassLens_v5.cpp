// Multipass lenses: a pass data block for every eye ray, published in the
// shader state while the ray is traced.
#include "tqMultipassLens.h"

#include <memory>

#include "tqMultipass.h"
#include "tqMultipassData.h"
#include "tqc/shader.h"

namespace {

// Reads one enable flag after the other, logging each, into `list`.
template <class Flag>
void readFlags(const char* name, int count, std::vector<int>& list, Flag flag) {
    for (int k = 0; k < count; ++k) {
        int value = flag(k);
        if (value) mi_info("%s - user frame buffer %d evaluation enabled\n", name, k);
        else mi_info("%s - user frame buffer %d evaluation disabled\n", name, k);
        list.push_back(value);
    }
}

// The trace of one eye ray with its block published; the entry is withdrawn
// before the block goes, so no shader can reach a released block.
miBoolean traceWithBlock(miColor* result, miState* state, int userFrameBuffersEnable, const std::vector<int>& fbEnable) {
    std::unique_ptr<_tqMultipassData_v5> block(new _tqMultipassData_v5);
    block->passColors.reserve(10);
    block->fbEnable.reserve(10);
    block->fbEnable = fbEnable;
    block->currentPass = -1;
    block->userFrameBuffersEnable = userFrameBuffersEnable;
    struct Published {
        miState* state;
        ~Published() { mi_shaderstate_set(state, tqMultipassDataKey_v5, nullptr, 0, 1); }
    };
    _tqMultipassData_v5* address = block.get();
    mi_shaderstate_set(state, tqMultipassDataKey_v5, &address, sizeof address, 1);
    miBoolean traced;
    {
        Published published{state};
        miColor colour{0.0f, 0.0f, 0.0f, 0.0f};
        traced = mi_trace_eye(&colour, state, &state->rayOrigin, &state->rayDirection);
        if (traced) *result = colour;
    }
    block->passColors.clear();
    block->currentPass = -1;
    block->fbEnable.clear();
    block->userFrameBuffersEnable = 0;
    return traced;
}

}  // namespace

class tqMultipassLens_v5 : public TQC::dMentalRayShader<miColor, _tqMultipassLens_v5Params, 5> {
public:
    ~tqMultipassLens_v5() override {}
    void init(miState* state, _tqMultipassLens_v5Params* p) override {
        const char* name = "tqMultipassLens_v5";
        mi_info("tqMultipassLens_v5 - init begin\n");
        userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        fbEnable.clear();
        if (!userFrameBuffersEnable) {
            mi_info("tqMultipassLens_v5 - user frame buffer evaluation disabled\n");
            mi_info("tqMultipassLens_v5 - init end\n");
            return;
        }
        mi_info("tqMultipassLens_v5 - user frame buffer evaluation enabled\n");
        int start = tq::eval(state, &p->i_fbEnable);
        int count = tq::eval(state, &p->n_fbEnable);
        if (start < 0 && count > 0) {
            mi_warning("%s - start index %d of fbEnable is negative, the array is taken as empty\n", name, start);
            count = 0;
        }
        readFlags(name, count, fbEnable, [&](int k) { return tq::eval(state, p->fbEnable + start + k); });
        mi_info("tqMultipassLens_v5 - init end\n");
    }
    void exit(miState*, _tqMultipassLens_v5Params*) override {
        mi_info("tqMultipassLens_v5 - exit\n");
        userFrameBuffersEnable = 0;
        fbEnable.clear();
    }
    int execute(miColor* result, miState* state, _tqMultipassLens_v5Params*) override {
        return traceWithBlock(result, state, userFrameBuffersEnable, fbEnable);
    }

private:
    int userFrameBuffersEnable = 0;
    std::vector<int> fbEnable;
};

class tqMultipassLens8_v5 : public TQC::dMentalRayShader<miColor, _tqMultipassLens8_v5Params, 5> {
public:
    ~tqMultipassLens8_v5() override {}
    void init(miState* state, _tqMultipassLens8_v5Params* p) override {
        bufferCount = 8;
        mi_info("tqMultipassLens8_v5 - init begin\n");
        userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        fbEnable.clear();
        if (!userFrameBuffersEnable) {
            mi_info("tqMultipassLens8_v5 - user frame buffer evaluation disabled\n");
            mi_info("tqMultipassLens8_v5 - init end\n");
            return;
        }
        mi_info("tqMultipassLens8_v5 - user frame buffer evaluation enabled\n");
        readFlags("tqMultipassLens8_v5", bufferCount, fbEnable, [&](int k) { return tq::eval(state, &p->fbEnable[k]); });
        mi_info("tqMultipassLens8_v5 - init end\n");
    }
    void exit(miState*, _tqMultipassLens8_v5Params*) override {
        mi_info("tqMultipassLens8_v5 - exit\n");
        userFrameBuffersEnable = 0;
        fbEnable.clear();
    }
    int execute(miColor* result, miState* state, _tqMultipassLens8_v5Params*) override {
        return traceWithBlock(result, state, userFrameBuffersEnable, fbEnable);
    }

private:
    int userFrameBuffersEnable = 0;
    std::vector<int> fbEnable;
    int bufferCount = 8;
};

TQ_SHADER(tqMultipassLens_v5, tqMultipassLens_v5)
TQ_SHADER(tqMultipassLens8_v5, tqMultipassLens8_v5)
