// What the multipass geometry set-up shaders share. In their init they
// declare the user frame buffers with their output files, add the standard
// outputs and append the multipass lens to the camera; the forms differ in
// where the buffers' parameters are and which lens they append.
#ifndef TQ_PASSNODES_TQMULTIPASSGEOMETRYSETUP_H
#define TQ_PASSNODES_TQMULTIPASSGEOMETRYSETUP_H

#include "tqMultipass.h"
#include "tqMultipassGeometry.h"
#include "tqc/shader.h"

// Depth, motion, normals and tag, in this order.
void addStandardOutputs(miState* state, _tqMultipassStandardOutputs* o, int frame);

// The lens for the enable flags of a form: the array lens for the array
// forms, the eight-flag lens for the eight-buffer form.
void appendLens(miState* state, const char* name, const _frameBuffersEnable& enable);
void appendLens(miState* state, const char* name, const _frameBuffersEnable8& enable);

// The init of every form around its user frame buffers: `addUserBuffers`
// adds them, filling `enable`, and gives false where one failed, which ends
// the set-up there.
template <class Enable, class AddUserBuffers>
void setUpGeometry(const char* name, miState* state, miBoolean* userFrameBuffersEnable, Enable& enable,
                   _tqMultipassStandardOutputs* outputs, int frame, AddUserBuffers addUserBuffers) {
    mi_info("%s - init begin\n", name);
    enable.userFrameBuffersEnable = tq::eval(state, userFrameBuffersEnable);
    if (enable.userFrameBuffersEnable) {
        mi_info("%s - user frame buffers enabled \n", name);
        if (!addUserBuffers()) return;
    } else {
        mi_info("%s - user frame buffers disabled \n", name);
    }
    addStandardOutputs(state, outputs, frame);
    appendLens(state, name, enable);
    mi_info("%s - init end\n", name);
}

// The array forms, whose buffers are the elements of fbEnable, fbFileName
// and fbType; `Form` gives the shader's `name` and frame(p), the record's
// frame number or null for a form without one.
template <class Form, class Params, int Version>
class tqMultipassGeometryArrays : public TQC::dMentalRayShader<miTag, Params, Version> {
public:
    void init(miState* state, Params* p) override {
        const char* const name = Form::name;
        miInteger* const frameParam = Form::frame(p);
        const int enableStart = tq::eval(state, &p->i_fbEnable);
        const int enableCount = tq::eval(state, &p->n_fbEnable);
        const int nameStart = tq::eval(state, &p->i_fbFileName);
        const int nameCount = tq::eval(state, &p->n_fbFileName);
        const int typeStart = tq::eval(state, &p->i_fbType);
        const int typeCount = tq::eval(state, &p->n_fbType);
        const int frame = frameParam ? tq::eval(state, frameParam) : -1;
        _frameBuffersEnable enable;
        setUpGeometry(name, state, &p->userFrameBuffersEnable, enable, &p->outputs, frame, [&] {
            if (frameParam) mi_info("%s - frame number : %04d \n", name, frame);
            const int buffers = checkedCount(name, "fbEnable", enableStart, enableCount);
            const int names = checkedCount(name, "fbFileName", nameStart, nameCount);
            const int types = checkedCount(name, "fbType", typeStart, typeCount);
            for (int k = 0; k < buffers; ++k) {
                int on = tq::eval(state, p->fbEnable + enableStart + k);
                enable.fbEnable.push_back(on);
                if (!on) continue;
                // Elements the scene did not give are never read.
                miTag* fileName = k < names ? p->fbFileName + nameStart + k : nullptr;
                miInteger* type = k < types ? p->fbType + typeStart + k : nullptr;
                if (addUserFrameBuffer(state, k, fileName, type, frame)) return false;
            }
            return true;
        });
        bufferCount = enableCount;
    }
    void exit(miState*, Params*) override {
        mi_info("%s - exit\n", Form::name);
        bufferCount = 0;
    }
    int execute(miTag*, miState*, Params*) override { return miTRUE; }

private:
    int bufferCount = 0;
};

#endif
