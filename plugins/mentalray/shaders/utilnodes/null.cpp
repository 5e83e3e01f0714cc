// Pass-through nodes: the input unchanged, bit for bit; the colour node can
// replace the alpha. Each constant node is a second set of entry points for
// the pass-through class of its type.
#include "null.h"

#include "eval.h"

namespace {

template <class Result, class Params>
class dPassNode : public TQC::dMentalRayShader<Result, Params, 1> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        *result = tq::eval(state, &p->input);
        return miTRUE;
    }
};

}  // namespace

class tqNullScalar : public dPassNode<float, _tqNullScalarParams> {};
class tqNullVector : public dPassNode<miVector, _tqNullVectorParams> {};

class tqNullColorv2 : public TQC::dMentalRayShader<miColor, _tqNullColor_v2Params, 2> {
public:
    int execute(miColor* result, miState* state, _tqNullColor_v2Params* p) override {
        *result = tq::evalColor(state, &p->input, &p->inputUseAlpha, &p->inputAlpha);
        return miTRUE;
    }
};

TQ_SHADER(tqNullScalar_v1, tqNullScalar)
TQ_SHADER(tqConstScalar_v1, tqNullScalar)
TQ_SHADER(tqNullVector_v1, tqNullVector)
TQ_SHADER(tqConstVector_v1, tqNullVector)
TQ_SHADER(tqNullColor_v2, tqNullColorv2)
TQ_SHADER(tqConstColor_v2, tqNullColorv2)
