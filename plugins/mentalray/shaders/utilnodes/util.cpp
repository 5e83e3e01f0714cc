// Vector length and normalisation, and the opacity of the current sample.
#include "util.h"

#include <cmath>

#include "eval.h"

namespace {

// Float squares summed as (x·x + y·y) + z·z; only the root is taken in double.
float length(const miVector& v) {
    float sum = v.x * v.x + v.y * v.y;
    sum = sum + v.z * v.z;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

}  // namespace

class tqVectorNorm : public TQC::dMentalRayShader<miScalar, _tqVectorNormParams, 1> {
public:
    int execute(miScalar* result, miState* state, _tqVectorNormParams* p) override {
        *result = length(tq::eval(state, &p->input));
        return miTRUE;
    }
};

// Multiplied by the float reciprocal, not divided by the length; a zero
// length leaves the vector as it is.
class tqNormalizeVector : public TQC::dMentalRayShader<miVector, _tqNormalizeVectorParams, 1> {
public:
    int execute(miVector* result, miState* state, _tqNormalizeVectorParams* p) override {
        miVector v = tq::eval(state, &p->input);
        float len = length(v);
        if (len != 0.0f) {
            float k = 1.0f / len;
            v = tq::perComponent(v, [k](float c) { return c * k; });
        }
        *result = v;
        return miTRUE;
    }
};

// The opacity goes to the renderer on every call; the output is the input,
// multiplied by the opacity on all four channels when asked.
class tqSetOpacity : public TQC::dMentalRayShader<miColor, _tqSetOpacityParams, 1> {
public:
    int execute(miColor* result, miState* state, _tqSetOpacityParams* p) override {
        TQC::dColor input = tq::eval(state, &p->input);
        miColor opacity = tq::eval(state, &p->opacity);
        const bool multiply = tq::isTrue(tq::eval(state, &p->multiplyByOpacity));
        mi_opacity_set(state, &opacity);
        *result = multiply ? input * TQC::dColor(opacity) : input;
        return miTRUE;
    }
};

TQ_SHADER(tqNormalizeVector_v1, tqNormalizeVector)
TQ_SHADER(tqVectorNorm_v1, tqVectorNorm)
TQ_SHADER(tqSetOpacity_v1, tqSetOpacity)
