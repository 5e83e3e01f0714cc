// Nodes that transform one input: alone, against a second operand of its
// type, or against the bounds of a range. One float operator per shader;
// colour operands other than the input are read with their alpha override.
#ifndef TQ_UTILNODES_UNARY_H
#define TQ_UTILNODES_UNARY_H

#include <cmath>

#include "eval.h"

namespace tq {

template <class T, class F>
inline T perComponent(const T& a, const T& b, const T& c, F f) {
    T r = a;
    for (int i = 0; i < Components<T>::count; ++i)
        Components<T>::at(r, i) = f(Components<T>::at(a, i), Components<T>::at(b, i), Components<T>::at(c, i));
    return r;
}

// input only.
template <class Result, class Params, int Version, class F>
class dUnaryNode : public TQC::dMentalRayShader<Result, Params, Version> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        *result = perComponent(eval(state, &p->input), F{});
        return miTRUE;
    }
};

// input, then the second operand; both always.
template <class Result, class Params, int Version, class F, Result Params::*Operand>
class dOperandNode : public TQC::dMentalRayShader<Result, Params, Version> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        Result x = eval(state, &p->input);
        Result y = eval(state, &(p->*Operand));
        *result = perComponent(x, y, F{});
        return miTRUE;
    }
};

// input, operand, the operand's UseAlpha, then its Alpha if that is 0.
template <class Params, class F, miColor Params::*Operand, miBoolean Params::*UseAlpha, miScalar Params::*Alpha>
class dOperandColorNode : public TQC::dMentalRayShader<miColor, Params, 2> {
public:
    int execute(miColor* result, miState* state, Params* p) override {
        const ColorParam params[2] = {{&p->input}, {&(p->*Operand), &(p->*UseAlpha), &(p->*Alpha)}};
        miColor c[2];
        evalColors(state, params, c);
        *result = perComponent(c[0], c[1], F{});
        return miTRUE;
    }
};

// input, min, max; all always.
template <class Result, class Params, int Version, class F>
class dRangeNode : public TQC::dMentalRayShader<Result, Params, Version> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        Result x = eval(state, &p->input);
        Result lo = eval(state, &p->min);
        Result hi = eval(state, &p->max);
        *result = perComponent(x, lo, hi, F{});
        return miTRUE;
    }
};

// input, min, max, both UseAlpha, then the Alphas whose boolean is 0.
template <class Params, class F>
class dRangeColorNode : public TQC::dMentalRayShader<miColor, Params, 2> {
public:
    int execute(miColor* result, miState* state, Params* p) override {
        const ColorParam params[3] = {{&p->input},
                                      {&p->min, &p->minUseAlpha, &p->minAlpha},
                                      {&p->max, &p->maxUseAlpha, &p->maxAlpha}};
        miColor c[3];
        evalColors(state, params, c);
        *result = perComponent(c[0], c[1], c[2], F{});
        return miTRUE;
    }
};

// Rounding in double gives exactly the float's own ceiling or floor.
struct CeilF {
    float operator()(float x) const { return static_cast<float>(std::ceil(static_cast<double>(x))); }
};
struct FloorF {
    float operator()(float x) const { return static_cast<float>(std::floor(static_cast<double>(x))); }
};

// Strict tests in this order: a NaN bound is no bound, a NaN input stays.
struct ClampF {
    float operator()(float x, float lo, float hi) const {
        if (lo > x) return lo;
        if (x > hi) return hi;
        return x;
    }
};

// Unit range onto lo..hi, three separate roundings.
struct CompressF {
    float operator()(float x, float lo, float hi) const {
        float d = hi - lo;
        float p = x * d;
        return lo + p;
    }
};

// lo..hi onto the unit range; a zero range divides plainly.
struct ExpandF {
    float operator()(float x, float lo, float hi) const {
        float n = x - lo;
        float d = hi - lo;
        return n / d;
    }
};

struct InvertF {
    float operator()(float x, float reference) const { return reference - x; }
};

// The scalar and vector thresholds keep a component equal to its threshold;
// the colour threshold does not. A NaN on either side gives +0.
struct ThresholdAtLeastF {
    float operator()(float x, float threshold) const { return x >= threshold ? x : 0.0f; }
};
struct ThresholdAboveF {
    float operator()(float x, float threshold) const { return x > threshold ? x : 0.0f; }
};

}  // namespace tq

#endif
