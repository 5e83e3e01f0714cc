// Each enabled channel of a vector or colour clamped between the same
// channels of two bounds; the colour bounds carry the alpha override.
#include "clampChannel.h"

#include "channelnodes.h"

inline void clampOperands(miState* state, _tqClampChannelVector_v1Params* p, miVector& input, miVector& lo,
                          miVector& hi) {
    input = tq::eval(state, &p->input);
    lo = tq::eval(state, &p->min);
    hi = tq::eval(state, &p->max);
}

inline void clampOperands(miState* state, _tqClampChannelColor_v1Params* p, miColor& input, miColor& lo,
                          miColor& hi) {
    const tq::ColorParam params[3] = {
        {&p->input}, {&p->min, &p->minUseAlpha, &p->minAlpha}, {&p->max, &p->maxUseAlpha, &p->maxAlpha}};
    miColor c[3];
    tq::evalColors(state, params, c);
    input = c[0];
    lo = c[1];
    hi = c[2];
}

// The classes keep the name of their first version; the entry points carry
// the versions they report.
class tqClampChannelVector_v1 : public tq::dClampChannelNode<miVector, _tqClampChannelVector_v1Params, 2> {};
class tqClampChannelColor_v1 : public tq::dClampChannelNode<miColor, _tqClampChannelColor_v1Params, 3> {};

TQ_SHADER(tqClampVector_v2, tqClampChannelVector_v1)
TQ_SHADER(tqClampColor_v3, tqClampChannelColor_v1)
