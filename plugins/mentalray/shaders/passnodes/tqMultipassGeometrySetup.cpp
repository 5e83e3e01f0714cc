// What the multipass geometry set-up shaders share outside their templates.
#include "tqMultipassGeometrySetup.h"

// Each standard output whose enable flag is on is added with its file-name tag, its interpolate
// flag and the frame number, in the order depth, motion, normals, tag.
void addStandardOutputs(miState* state, _tqMultipassStandardOutputs* o, int frame) {
    if (tq::eval(state, &o->depthEnable)) addStandardFrameBuffer(state, 1, &o->depthFileName, &o->depthInterpolate, frame);
    if (tq::eval(state, &o->motionEnable))
        addStandardFrameBuffer(state, 3, &o->motionFileName, &o->motionInterpolate, frame);
    if (tq::eval(state, &o->normalsEnable))
        addStandardFrameBuffer(state, 2, &o->normalsFileName, &o->normalsInterpolate, frame);
    if (tq::eval(state, &o->tagEnable)) addStandardFrameBuffer(state, 4, &o->tagFileName, &o->tagInterpolate, frame);
}

// Overload resolution on the enable type picks the lens. Each name passed here must match a lens
// registered by TQ_SHADER.
void appendLens(miState* state, const char* name, const _frameBuffersEnable& enable) {
    addMultipassLensShader(state, name, "tqMultipassLens_v5", enable);
}

void appendLens(miState* state, const char* name, const _frameBuffersEnable8& enable) {
    addMultipassLens8Shader(state, name, "tqMultipassLens8_v5", enable);
}
