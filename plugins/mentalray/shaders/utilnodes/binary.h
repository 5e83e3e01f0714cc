// Two-operand nodes: one operator per shader over scalars, vectors and
// colours; the version-2 colour forms read their operands with the alpha
// override.
#ifndef TQ_UTILNODES_BINARY_H
#define TQ_UTILNODES_BINARY_H

#include <cmath>

#include "eval.h"
#include "records.h"

namespace tq {

// Applies a float operator to each component.
template <class F>
struct PerComponent {
    template <class T>
    static T apply(const T& a, const T& b) {
        return perComponent(a, b, F{});
    }
};

// Addition goes through the framework's value types.
struct Add {
    static float apply(float a, float b) {
        TQC::dScalar x(0), y(0);
        x = a;
        y = b;
        return x + y;
    }
    static miVector apply(const miVector& a, const miVector& b) {
        TQC::dVector x(0), y(0);
        x = a;
        y = b;
        return x + y;
    }
    static miColor apply(const miColor& a, const miColor& b) {
        TQC::dColor x(0), y(0);
        x = a;
        y = b;
        return x + y;
    }
};

struct SubF {
    float operator()(float a, float b) const { return a - b; }
};
struct SubAbsF {
    float operator()(float a, float b) const { return std::fabs(a - b); }
};
struct MultF {
    float operator()(float a, float b) const { return a * b; }
};
struct DivF {
    float operator()(float a, float b) const { return a / b; }
};
struct ModF {
    float operator()(float a, float b) const {
        return static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b)));
    }
};

using Sub = PerComponent<SubF>;
using SubAbs = PerComponent<SubAbsF>;
using Mult = PerComponent<MultF>;
using Div = PerComponent<DivF>;
using Mod = PerComponent<ModF>;

// input1, then input2; both always.
template <class Result, class Params, int Version, class Op>
class dBinaryNode : public TQC::dMentalRayShader<Result, Params, Version> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        Result a = eval(state, &p->input1);
        Result b = eval(state, &p->input2);
        *result = Op::apply(a, b);
        return miTRUE;
    }
};

// Both colours, both booleans, then the alphas whose boolean is 0.
template <class Params, class Op>
class dBinaryColorNode : public TQC::dMentalRayShader<miColor, Params, 2> {
public:
    int execute(miColor* result, miState* state, Params* p) override {
        const ColorParam params[2] = {{&p->input1, &p->input1UseAlpha, &p->input1Alpha},
                                      {&p->input2, &p->input2UseAlpha, &p->input2Alpha}};
        miColor c[2];
        evalColors(state, params, c);
        *result = Op::apply(c[0], c[1]);
        return miTRUE;
    }
};

}  // namespace tq

#endif
