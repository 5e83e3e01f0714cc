// The multipass lenses: their parameter records, and the init, exit and
// per-ray trace that both forms share. Each eye ray gets a pass data block,
// published in the shader state while the ray is traced.
#ifndef TQ_PASSNODES_TQMULTIPASSLENS_H
#define TQ_PASSNODES_TQMULTIPASSLENS_H

#include <cstddef>
#include <vector>

#include "mrshader.h"
#include "tqMultipass.h"
#include "tqc/shader.h"

struct _tqMultipassLens_v5Params {
    miBoolean userFrameBuffersEnable;
    miInteger i_fbEnable;
    miInteger n_fbEnable;
    miBoolean fbEnable[1];
};

struct _tqMultipassLens8_v5Params {
    miBoolean userFrameBuffersEnable;
    miBoolean fbEnable[8];  // fb0Enable to fb7Enable
};

static_assert(sizeof(_tqMultipassLens_v5Params) == 16, "multipass lens record");
static_assert(offsetof(_tqMultipassLens_v5Params, fbEnable) == 12, "multipass lens record");
static_assert(sizeof(_tqMultipassLens8_v5Params) == 36, "multipass lens 8 record");

// The trace of one eye ray with its block published; the entry is withdrawn
// before the block goes, so no shader can reach a released block.
miBoolean traceWithBlock(miColor* result, miState* state, int userFrameBuffersEnable, const std::vector<int>& fbEnable);

// Logs enable flag k of the lens `name` as on or off.
void logFlag(const char* name, int k, int value);

// What both lenses do; `Form` gives the shader's `name` and, in
// readFlags(state, p), reads the record's enable flags through addFlags.
template <class Form, class Params>
class tqMultipassLens : public TQC::dMentalRayShader<miColor, Params, 5> {
public:
    void init(miState* state, Params* p) override {
        mi_info("%s - init begin\n", Form::name);
        userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        fbEnable.clear();
        if (!userFrameBuffersEnable) {
            mi_info("%s - user frame buffer evaluation disabled\n", Form::name);
            mi_info("%s - init end\n", Form::name);
            return;
        }
        mi_info("%s - user frame buffer evaluation enabled\n", Form::name);
        static_cast<Form*>(this)->readFlags(state, p);
        mi_info("%s - init end\n", Form::name);
    }
    void exit(miState*, Params*) override {
        mi_info("%s - exit\n", Form::name);
        userFrameBuffersEnable = 0;
        fbEnable.clear();
    }
    int execute(miColor* result, miState* state, Params*) override {
        return traceWithBlock(result, state, userFrameBuffersEnable, fbEnable);
    }

protected:
    // Reads one flag after the other, logging each.
    template <class Flag>
    void addFlags(int count, Flag flag) {
        for (int k = 0; k < count; ++k) {
            int value = flag(k);
            logFlag(Form::name, k, value);
            fbEnable.push_back(value);
        }
    }

private:
    int userFrameBuffersEnable = 0;
    std::vector<int> fbEnable;
};

#endif
