// Conversions between booleans, integers, scalars, vectors and colours, and
// weighted sums of vectors and colours. One rule per shader.
#include "conversion.h"

#include "channelfields.h"
#include "eval.h"

namespace {

using tq::Components;

// Rounds toward zero; NaN and values outside the 32-bit range give the
// lowest integer. The range test comes first: the cast of such a value is
// undefined.
miInteger truncated(float v) {
    // The negated test also catches NaN, because both comparisons are false for it. 2147483648.0f
    // is 2^31, the first float past the largest miInteger, and -2^31 itself passes and casts
    // exactly. The result is written as -2147483647 - 1 because 2147483648 does not fit in an int
    // literal. For example, 3.9 gives 3, -3.9 gives -3, and 3e9 gives the lowest integer.
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return -2147483647 - 1;
    return static_cast<miInteger>(v);
}

// Products and partial sums each rounded to float, left to right:
// ((v0*w0 + v1*w1) + v2*w2) + v3*w3.
template <class T>
float weightedSum(const T& v, const T& w) {
    // The sum starts from the first product instead of from 0 + product, so a first product of -0
    // stays -0. For example, (1,2,3) weighted by (0.5,0.25,0) gives (0.5+0.5)+0 = 1.
    float sum = Components<T>::at(v, 0) * Components<T>::at(w, 0);
    for (int i = 1; i < Components<T>::count; ++i) {
        // The product is rounded to float on its own before it is added, which keeps the order of
        // rounding fixed.
        const float product = Components<T>::at(v, i) * Components<T>::at(w, i);
        sum = sum + product;
    }
    return sum;
}

// Exact tests against 0: -0 is zero, NaN is not.
template <class T>
miBoolean anyNonZero(const T& v) {
    // The count is 3 for a vector and 4 for a colour, and alpha is included. So a colour of
    // (0,0,0,1) is true.
    for (int i = 0; i < Components<T>::count; ++i)
        if (Components<T>::at(v, i) != 0.0f) return miTRUE;
    return miFALSE;
}

// f goes into every component of an uninitialised T, and for miColor that includes alpha. A scalar
// of 0.5 becomes (0.5,0.5,0.5,0.5).
template <class T>
T filled(float f) {
    T r;
    for (int i = 0; i < Components<T>::count; ++i) Components<T>::at(r, i) = f;
    return r;
}

// The single input field is evaluated once and handed to Rule::apply. Params needs an input field
// of the type apply takes, and apply must return Result.
template <class Result, class Params, class Rule>
class dConvertNode : public TQC::dMentalRayShader<Result, Params, 1> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        *result = Rule::apply(tq::eval(state, &p->input));
        return miTRUE;
    }
};

// input, then weight.
template <class Result, class Params, class Rule>
class dWeightedConvertNode : public TQC::dMentalRayShader<Result, Params, 1> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        // These are read into locals because C++ leaves the order of evaluating function arguments
        // unspecified. Evaluating them inside the apply call would not fix the input-then-weight
        // order.
        const auto v = tq::eval(state, &p->input);
        const auto w = tq::eval(state, &p->weight);
        *result = Rule::apply(v, w);
        return miTRUE;
    }
};

// One scalar per channel, in channel order.
template <class Result, class Params>
class dScalarsNode : public TQC::dMentalRayShader<Result, Params, 1> {
public:
    int execute(Result* result, miState* state, Params* p) override {
        Result r;
        // Each scalars[i] is passed to tq::eval, so it must point to the i-th scalar parameter;
        // for a colour, index 3 fills alpha.
        const auto scalars = tq::ChannelFields<Result>::scalars(p);
        for (int i = 0; i < Components<Result>::count; ++i) Components<Result>::at(r, i) = tq::eval(state, scalars[i]);
        *result = r;
        return miTRUE;
    }
};

struct Color2Vector {
    // Alpha is dropped.
    static miVector apply(const miColor& v) { return {v.r, v.g, v.b}; }
};
struct Vector2Color {
    // Alpha is always 1, since the vector has no fourth component.
    static miColor apply(const miVector& v) { return {v.x, v.y, v.z, 1.0f}; }
};
struct Color2Scalars {
    static _tqColorScalars apply(const miColor& v) { return {v.r, v.g, v.b, v.a}; }
};
struct Vector2Scalars {
    static _tqVectorScalars apply(const miVector& v) { return {v.x, v.y, v.z}; }
};
struct WeightedSum {
    template <class T>
    static float apply(const T& v, const T& w) { return weightedSum(v, w); }
};
// Truncation is applied once, to the float sum, not to each product. For example, (1,1,0) weighted
// by (0.6,0.6,0) sums to 1.2 and gives 1, where truncating each product would give 0.
struct WeightedSumTruncated {
    template <class T>
    static miInteger apply(const T& v, const T& w) { return truncated(weightedSum(v, w)); }
};
template <class T>
struct ScalarFill {
    static T apply(float v) { return filled<T>(v); }
};
struct Scalar2Boolean {
    // -0 compares equal to 0 and gives false, while NaN != 0 holds and gives true.
    static miBoolean apply(float v) { return v != 0.0f ? miTRUE : miFALSE; }
};
struct NonZero {
    template <class T>
    static miBoolean apply(const T& v) { return anyNonZero(v); }
};
template <class T>
struct BooleanFill {
    // isTrue tests for nonzero, so a boolean of 5 fills with 1.0, just as 1 does.
    static T apply(miBoolean v) { return filled<T>(tq::isTrue(v) ? 1.0f : 0.0f); }
};
template <class T>
struct IntegerFill {
    // The conversion to float rounds integers above 2^24 in magnitude: 16777217 becomes 16777216.
    static T apply(miInteger v) { return filled<T>(static_cast<float>(v)); }
};
// The 32 bits pass unchanged: a boolean of 5 is the integer 5 and back.
struct Unchanged {
    static miInteger apply(miInteger v) { return v; }
};
struct Scalar2Integer {
    static miInteger apply(float v) { return truncated(v); }
};

}  // namespace

// Each class only fixes template arguments. Its behaviour comes entirely from the rule, or from
// ChannelFields for the dScalarsNode classes.
class tqColor2Vector : public dConvertNode<miVector, _tqColor2VectorParams, Color2Vector> {};
class tqVector2Color : public dConvertNode<miColor, _tqVector2ColorParams, Vector2Color> {};
class tqColor2Scalars : public dConvertNode<_tqColorScalars, _tqColor2ScalarsParams, Color2Scalars> {};

class tqScalars2Color : public dScalarsNode<miColor, _tqScalars2ColorParams> {};
class tqVector2Scalars : public dConvertNode<_tqVectorScalars, _tqVector2ScalarsParams, Vector2Scalars> {};
class tqScalars2Vector : public dScalarsNode<miVector, _tqScalars2VectorParams> {};
// The weighted nodes take a weight of the same type as the input. For colours, alpha is weighted
// too.
class tqVector2Scalar : public dWeightedConvertNode<miScalar, _tqVector2ScalarParams, WeightedSum> {};
class tqScalar2Vector : public dConvertNode<miVector, _tqScalar2VectorParams, ScalarFill<miVector>> {};
class tqColor2Scalar : public dWeightedConvertNode<miScalar, _tqColor2ScalarParams, WeightedSum> {};
class tqScalar2Color : public dConvertNode<miColor, _tqScalar2ColorParams, ScalarFill<miColor>> {};
class tqScalar2Boolean : public dConvertNode<miBoolean, _tqScalar2BooleanParams, Scalar2Boolean> {};
class tqBoolean2Scalar : public dConvertNode<miScalar, _tqBoolean2ScalarParams, BooleanFill<miScalar>> {};
// NonZero picks its component count from the input type, so this test covers all four colour
// channels.
class tqColor2Boolean : public dConvertNode<miBoolean, _tqColor2BooleanParams, NonZero> {};
class tqBoolean2Color : public dConvertNode<miColor, _tqBoolean2ColorParams, BooleanFill<miColor>> {};
class tqVector2Boolean : public dConvertNode<miBoolean, _tqVector2BooleanParams, NonZero> {};
class tqBoolean2Vector : public dConvertNode<miVector, _tqBoolean2VectorParams, BooleanFill<miVector>> {};
// Both directions use Unchanged, so a nonzero boolean is not reduced to 1 and an integer is not
// reduced to 0 or 1.
class tqInteger2Boolean : public dConvertNode<miBoolean, _tqInteger2BooleanParams, Unchanged> {};
class tqInteger2Scalar : public dConvertNode<miScalar, _tqInteger2ScalarParams, IntegerFill<miScalar>> {};
class tqInteger2Vector : public dConvertNode<miVector, _tqInteger2VectorParams, IntegerFill<miVector>> {};
class tqInteger2Color : public dConvertNode<miColor, _tqInteger2ColorParams, IntegerFill<miColor>> {};
class tqBoolean2Integer : public dConvertNode<miInteger, _tqBoolean2IntegerParams, Unchanged> {};
class tqScalar2Integer : public dConvertNode<miInteger, _tqScalar2IntegerParams, Scalar2Integer> {};
class tqVector2Integer : public dWeightedConvertNode<miInteger, _tqVector2IntegerParams, WeightedSumTruncated> {};
class tqColor2Integer : public dWeightedConvertNode<miInteger, _tqColor2IntegerParams, WeightedSumTruncated> {};

TQ_SHADER(tqColor2Vector_v1, tqColor2Vector)
TQ_SHADER(tqVector2Color_v1, tqVector2Color)
TQ_SHADER(tqColor2Scalars_v1, tqColor2Scalars)
TQ_SHADER(tqScalars2Color_v1, tqScalars2Color)
TQ_SHADER(tqVector2Scalars_v1, tqVector2Scalars)
TQ_SHADER(tqScalars2Vector_v1, tqScalars2Vector)
TQ_SHADER(tqVector2Scalar_v1, tqVector2Scalar)
TQ_SHADER(tqScalar2Vector_v1, tqScalar2Vector)
TQ_SHADER(tqColor2Scalar_v1, tqColor2Scalar)
TQ_SHADER(tqScalar2Color_v1, tqScalar2Color)
TQ_SHADER(tqScalar2Boolean_v1, tqScalar2Boolean)
TQ_SHADER(tqBoolean2Scalar_v1, tqBoolean2Scalar)
TQ_SHADER(tqColor2Boolean_v1, tqColor2Boolean)
TQ_SHADER(tqBoolean2Color_v1, tqBoolean2Color)
TQ_SHADER(tqVector2Boolean_v1, tqVector2Boolean)
TQ_SHADER(tqBoolean2Vector_v1, tqBoolean2Vector)
TQ_SHADER(tqInteger2Boolean_v1, tqInteger2Boolean)
TQ_SHADER(tqInteger2Scalar_v1, tqInteger2Scalar)
TQ_SHADER(tqInteger2Vector_v1, tqInteger2Vector)
TQ_SHADER(tqInteger2Color_v1, tqInteger2Color)
TQ_SHADER(tqBoolean2Integer_v1, tqBoolean2Integer)
TQ_SHADER(tqScalar2Integer_v1, tqScalar2Integer)
TQ_SHADER(tqVector2Integer_v1, tqVector2Integer)
TQ_SHADER(tqColor2Integer_v1, tqColor2Integer)
