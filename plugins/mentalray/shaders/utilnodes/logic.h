// Boolean results and the lazily evaluated boolean array: operands are
// evaluated one at a time until one decides the result.
#ifndef TQ_UTILNODES_LOGIC_H
#define TQ_UTILNODES_LOGIC_H

#include "eval.h"

namespace tq {

inline miBoolean toBoolean(bool b) { return b ? miTRUE : miFALSE; }

// input1, then input2, both always; Op combines the two truth values.
template <class Params, class Op>
class dBooleanPairNode : public TQC::dMentalRayShader<miBoolean, Params, 1> {
public:
    int execute(miBoolean* result, miState* state, Params* p) override {
        const bool a = isTrue(eval(state, &p->input1));
        const bool b = isTrue(eval(state, &p->input2));
        *result = toBoolean(Op::apply(a, b));
        return miTRUE;
    }
};

// The array is bound once per instance in init: the renderer keeps the
// instance's record at one address, so the first operand's address stays
// valid until exit. An operand whose truth is Op::decisive ends the
// evaluation with that value as the result; otherwise the result is its
// negation.
template <class Params, class Op>
class dBooleanArrayNode : public TQC::dMentalRayShader<miBoolean, Params, 2> {
public:
    void init(miState* state, Params* p) override {
        const miInteger start = eval(state, &p->i_inputs);
        const miInteger count = eval(state, &p->n_inputs);
        miBoolean* first = static_cast<miBoolean*>(mi_eval(state, &p->inputs));
        if (start < 0) {
            // An element before the array's slot lies outside the record.
            mi_warning("%s - start index %d of inputs is negative, the array is taken as empty", Op::entry,
                       static_cast<int>(start));
            return;
        }
        inputCount = count;
        inputArray = first + start;
    }

    void exit(miState*, Params*) override {
        inputCount = 0;
        inputArray = nullptr;
    }

    int execute(miBoolean* result, miState* state, Params*) override {
        for (int k = 0; k < inputCount; ++k) {
            if (isTrue(eval(state, inputArray + k)) == Op::decisive) {
                *result = toBoolean(Op::decisive);
                return miTRUE;
            }
        }
        *result = toBoolean(!Op::decisive);
        return miTRUE;
    }

protected:
    int inputCount = 0;
    miBoolean* inputArray = nullptr;
};

}  // namespace tq

#endif
