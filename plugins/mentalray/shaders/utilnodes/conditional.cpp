// If-then-else: the condition, then only the chosen value, so that the
// network behind the other one does not run.
#include "conditional.h"

#include "eval.h"

namespace {
template <class T, class Params>
class dIfThenElseNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    int execute(T* result, miState* state, Params* p) override {
        *result = tq::isTrue(tq::eval(state, &p->condition)) ? tq::eval(state, &p->ifTrue)
                                                               : tq::eval(state, &p->ifFalse);
        return miTRUE;
    }
};
}  // namespace

class tqIfThenElseScalar : public dIfThenElseNode<miScalar, _tqIfThenElseScalarParams> {};
class tqIfThenElseColor : public dIfThenElseNode<miColor, _tqIfThenElseColorParams> {};
class tqIfThenElseVector : public dIfThenElseNode<miVector, _tqIfThenElseVectorParams> {};

TQ_SHADER(tqIfThenElseScalar_v1, tqIfThenElseScalar)
TQ_SHADER(tqIfThenElseColor_v1, tqIfThenElseColor)
TQ_SHADER(tqIfThenElseVector_v1, tqIfThenElseVector)
