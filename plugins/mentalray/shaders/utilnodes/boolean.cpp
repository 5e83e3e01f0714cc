// Boolean logic: two-operand And, Or and exclusive Or, Not, and the array
// forms of And and Or that stop at the first deciding operand.
#include "boolean.h"

#include "logic.h"

namespace {
struct AndOp {
    static bool apply(bool a, bool b) { return a && b; }
};
struct OrOp {
    static bool apply(bool a, bool b) { return a || b; }
};
struct XOrOp {
    static bool apply(bool a, bool b) { return a != b; }
};
// A false operand decides And, a true one decides Or.
struct AndArrayOp {
    static constexpr bool decisive = false;
    static constexpr const char* entry = "tqAnd_v2";
};
struct OrArrayOp {
    static constexpr bool decisive = true;
    static constexpr const char* entry = "tqOr_v2";
};
}  // namespace

class tqAnd : public tq::dBooleanPairNode<_tqAndParams, AndOp> {};
class tqOr : public tq::dBooleanPairNode<_tqOrParams, OrOp> {};
class tqXOr : public tq::dBooleanPairNode<_tqXOrParams, XOrOp> {};

class tqNot : public TQC::dMentalRayShader<miBoolean, _tqNotParams, 1> {
public:
    int execute(miBoolean* result, miState* state, _tqNotParams* p) override {
        *result = tq::toBoolean(!tq::isTrue(tq::eval(state, &p->input)));
        return miTRUE;
    }
};

class tqAndArray : public tq::dBooleanArrayNode<_tqAndArrayParams, AndArrayOp> {};
class tqOrArray : public tq::dBooleanArrayNode<_tqOrArrayParams, OrArrayOp> {};

TQ_SHADER(tqAnd_v1, tqAnd)
TQ_SHADER(tqAnd_v2, tqAndArray)
TQ_SHADER(tqOr_v1, tqOr)
TQ_SHADER(tqOr_v2, tqOrArray)
TQ_SHADER(tqXOr_v1, tqXOr)
TQ_SHADER(tqNot_v1, tqNot)
