// Multipass geometry set-up shaders: in their init they declare the user
// frame buffers with their output files, add the standard outputs and append
// the multipass lens to the camera.
#include "tqMultipassGeometry.h"

#include "tqMultipass.h"
#include "tqc/shader.h"

namespace {

// Depth, motion, normals and tag, in this order.
void addStandardOutputs(miState* state, _tqMultipassStandardOutputs* o, int frame) {
    if (tq::eval(state, &o->depthEnable)) addStandardFrameBuffer(state, 1, &o->depthFileName, &o->depthInterpolate, frame);
    if (tq::eval(state, &o->motionEnable))
        addStandardFrameBuffer(state, 3, &o->motionFileName, &o->motionInterpolate, frame);
    if (tq::eval(state, &o->normalsEnable))
        addStandardFrameBuffer(state, 2, &o->normalsFileName, &o->normalsInterpolate, frame);
    if (tq::eval(state, &o->tagEnable)) addStandardFrameBuffer(state, 4, &o->tagFileName, &o->tagInterpolate, frame);
}

}  // namespace

// The init of the array forms; `frame` is null for the form without one.
// Gives the buffer count.
template <class Params>
int initArrayForm(const char* name, miState* state, Params* p, miInteger* frameParam) {
    const int enableStart = tq::eval(state, &p->i_fbEnable);
    const int bufferCount = tq::eval(state, &p->n_fbEnable);
    const int nameStart = tq::eval(state, &p->i_fbFileName);
    const int nameCount = tq::eval(state, &p->n_fbFileName);
    const int typeStart = tq::eval(state, &p->i_fbType);
    const int typeCount = tq::eval(state, &p->n_fbType);
    const int frame = frameParam ? tq::eval(state, frameParam) : -1;
    mi_info("%s - init begin\n", name);
    _frameBuffersEnable enable;
    enable.userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
    if (enable.userFrameBuffersEnable) {
        mi_info("%s - user frame buffers enabled \n", name);
        if (frameParam) mi_info("%s - frame number : %04d \n", name, frame);
        const int buffers = checkedCount(name, "fbEnable", enableStart, bufferCount);
        const int names = checkedCount(name, "fbFileName", nameStart, nameCount);
        const int types = checkedCount(name, "fbType", typeStart, typeCount);
        for (int k = 0; k < buffers; ++k) {
            int on = tq::eval(state, p->fbEnable + enableStart + k);
            enable.fbEnable.push_back(on);
            if (!on) continue;
            // Elements the scene did not give are never read.
            miTag* fileName = k < names ? p->fbFileName + nameStart + k : nullptr;
            miInteger* type = k < types ? p->fbType + typeStart + k : nullptr;
            if (addUserFrameBuffer(state, k, fileName, type, frame)) return bufferCount;
        }
    } else {
        mi_info("%s - user frame buffers disabled \n", name);
    }
    addStandardOutputs(state, &p->outputs, frame);
    addMultipassLensShader(state, name, "tqMultipassLens_v5", enable);
    mi_info("%s - init end\n", name);
    return bufferCount;
}

class tqMultipassGeometry_v5 : public TQC::dMentalRayShader<miTag, _tqMultipassGeometry_v5Params, 5> {
public:
    ~tqMultipassGeometry_v5() override {}
    void init(miState* state, _tqMultipassGeometry_v5Params* p) override {
        bufferCount = initArrayForm("tqMultipassGeometry_v5", state, p, nullptr);
    }
    void exit(miState*, _tqMultipassGeometry_v5Params*) override {
        mi_info("tqMultipassGeometry_v5 - exit\n");
        bufferCount = 0;
    }
    int execute(miTag*, miState*, _tqMultipassGeometry_v5Params*) override { return miTRUE; }

private:
    int bufferCount = 0;
};

class tqMultipassGeometry_v6 : public TQC::dMentalRayShader<miTag, _tqMultipassGeometry_v6Params, 6> {
public:
    ~tqMultipassGeometry_v6() override {}
    void init(miState* state, _tqMultipassGeometry_v6Params* p) override {
        bufferCount = initArrayForm("tqMultipassGeometry_v6", state, p, &p->frame);
    }
    void exit(miState*, _tqMultipassGeometry_v6Params*) override {
        mi_info("tqMultipassGeometry_v6 - exit\n");
        bufferCount = 0;
    }
    int execute(miTag*, miState*, _tqMultipassGeometry_v6Params*) override { return miTRUE; }

private:
    int bufferCount = 0;
};

class tqMultipassGeometry8_v5 : public TQC::dMentalRayShader<miTag, _tqMultipassGeometry8_v5Params, 5> {
public:
    ~tqMultipassGeometry8_v5() override {}
    void init(miState* state, _tqMultipassGeometry8_v5Params* p) override {
        bufferCount = 8;
        mi_info("tqMultipassGeometry8_v5 - init begin\n");
        _frameBuffersEnable8 enable;
        enable.userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        if (enable.userFrameBuffersEnable) {
            mi_info("tqMultipassGeometry8_v5 - user frame buffers enabled \n");
            for (int k = 0; k < 8; ++k) {
                enable.fbEnable[k] = tq::eval(state, &p->fb[k].enable);
                if (enable.fbEnable[k] && addUserFrameBuffer(state, k, &p->fb[k].fileName, &p->fb[k].type, -1)) return;
            }
        } else {
            mi_info("tqMultipassGeometry8_v5 - user frame buffers disabled \n");
        }
        addStandardOutputs(state, &p->outputs, -1);
        addMultipassLens8Shader(state, "tqMultipassGeometry8_v5", "tqMultipassLens8_v5", enable);
        mi_info("tqMultipassGeometry8_v5 - init end\n");
    }
    void exit(miState*, _tqMultipassGeometry8_v5Params*) override {
        mi_info("tqMultipassGeometry8_v5 - exit\n");
        bufferCount = 8;
    }
    int execute(miTag*, miState*, _tqMultipassGeometry8_v5Params*) override { return miTRUE; }

private:
    int bufferCount = 8;
};

TQ_SHADER(tqMultipassGeometry_v5, tqMultipassGeometry_v5)
TQ_SHADER(tqMultipassGeometry_v6, tqMultipassGeometry_v6)
TQ_SHADER(tqMultipassGeometry8_v5, tqMultipassGeometry8_v5)
