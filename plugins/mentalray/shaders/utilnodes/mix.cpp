// Percentage mix of two scalars, vectors or colours, per component:
// amount 0 gives input1, 100 gives input2.
#include "mix.h"

#include "eval.h"

namespace {

// The amount clamped to [0, 100] by strict ordered tests (a NaN passes), then
// divided by 100; each product is rounded on its own before the sum.
template <class T>
T blend(const T& a, const T& b, float amount) {
    float t = amount;
    if (0.0f > t) t = 0.0f;
    else if (t > 100.0f) t = 100.0f;
    t = t / 100.0f;
    const float s = 1.0f - t;
    return tq::perComponent(a, b, [t, s](float x, float y) {
        const float fromB = y * t;
        const float fromA = x * s;
        return fromB + fromA;
    });
}

// input1, input2, amount.
template <class Result, class Params>
class dMixNode : public TQC::dMentalRayShader<Result, Params, 1> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        const Result a = tq::eval(state, &p->input1);
        const Result b = tq::eval(state, &p->input2);
        const float amount = tq::eval(state, &p->amount);
        *result = blend(a, b, amount);
        return miTRUE;
    }
};

// The colours with their overrides, then the amount.
template <class Params>
class dMixColorNode : public TQC::dMentalRayShader<miColor, Params, 2> {
public:
    int execute(miColor* result, miState* state, Params* p) override {
        const tq::ColorParam params[2] = {{&p->input1, &p->input1UseAlpha, &p->input1Alpha},
                                          {&p->input2, &p->input2UseAlpha, &p->input2Alpha}};
        miColor c[2];
        tq::evalColors(state, params, c);
        const float amount = tq::eval(state, &p->amount);
        *result = blend(c[0], c[1], amount);
        return miTRUE;
    }
};

}  // namespace

class tqMixScalar : public dMixNode<float, _tqMixScalarParams> {};
class tqMixVector : public dMixNode<miVector, _tqMixVectorParams> {};
class tqMixColor_v2 : public dMixColorNode<_tqMixColor_v2Params> {};

TQ_SHADER(tqMixScalar_v1, tqMixScalar)
TQ_SHADER(tqMixVector_v1, tqMixVector)
TQ_SHADER(tqMixColor_v2, tqMixColor_v2)
