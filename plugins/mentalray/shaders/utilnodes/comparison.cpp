// Exact comparisons of scalars, colours and vectors, range tests, the raster
// rectangle and the point between two points.
#include "comparison.h"

#include <cmath>

#include "compare.h"

using tq::dComparisonNode;
using tq::dInRangeNode;

// A scalar has one component, so each relation is a single float test. NotEqual is the negation of
// Equal, so a NaN operand makes it true.
class tqEqualScalar : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::Equal> {};
class tqNotEqualScalar : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::NotEqual> {};
class tqLessThanScalar : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::LessThan> {};
class tqLessThanOrEqualScalar : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::LessThanOrEqual> {};
class tqGreaterThanScalar : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::GreaterThan> {};
class tqGreaterThanOrEqualScalar
    : public dComparisonNode<_tqScalarComparisonParams, miScalar, tq::GreaterThanOrEqual> {};
// Example: input 1, min 1, max 2 with minInclusive false gives false, since 1 > 1 fails.
class tqInRangeScalar : public dInRangeNode<_tqInRangeScalarParams, miScalar> {};

// Equal and NotEqual compare all four channels, and the ordered relations only r, g and b. So
// (1,1,1,0) against (1,1,1,1) is not Equal, yet LessThanOrEqual holds.
class tqEqualColor : public dComparisonNode<_tqColorComparisonParams, miColor, tq::Equal> {};
class tqNotEqualColor : public dComparisonNode<_tqColorComparisonParams, miColor, tq::NotEqual> {};
class tqLessThanColor : public dComparisonNode<_tqColorComparisonParams, miColor, tq::LessThan> {};
class tqLessThanOrEqualColor : public dComparisonNode<_tqColorComparisonParams, miColor, tq::LessThanOrEqual> {};
class tqGreaterThanColor : public dComparisonNode<_tqColorComparisonParams, miColor, tq::GreaterThan> {};
class tqGreaterThanOrEqualColor
    : public dComparisonNode<_tqColorComparisonParams, miColor, tq::GreaterThanOrEqual> {};
// The range test leaves alpha out, so any input alpha passes.
class tqInRangeColor : public dInRangeNode<_tqInRangeColorParams, miColor> {};

// Ordered relations need every component to agree. (0,2,0) against (1,1,1) is neither LessThan nor
// GreaterThan.
class tqEqualVector : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::Equal> {};
class tqNotEqualVector : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::NotEqual> {};
class tqLessThanVector : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::LessThan> {};
class tqLessThanOrEqualVector : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::LessThanOrEqual> {};
class tqGreaterThanVector : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::GreaterThan> {};
class tqGreaterThanOrEqualVector
    : public dComparisonNode<_tqVectorComparisonParams, miVector, tq::GreaterThanOrEqual> {};
class tqInRangeVector : public dInRangeNode<_tqInRangeVectorParams, miVector> {};

// The range rule on the sample's raster position, x before y.
class tqInRasterPositionRange : public TQC::dMentalRayShader<miBoolean, _tqInRasterPositionRangeParams, 1> {
public:
    // All six parameters are evaluated on every call, before the position is tested.
    int execute(miBoolean* result, miState* state, _tqInRasterPositionRangeParams* p) override {
        const float minX = tq::eval(state, &p->minX);
        const float minY = tq::eval(state, &p->minY);
        const float maxX = tq::eval(state, &p->maxX);
        const float maxY = tq::eval(state, &p->maxY);
        const bool minInclusive = tq::isTrue(tq::eval(state, &p->minInclusive));
        const bool maxInclusive = tq::isTrue(tq::eval(state, &p->maxInclusive));
        // As a Point2, the position is tested against both lower bounds first. Example: x range 0
        // to 10, y range 0 to 5, maxInclusive false, position (10,2) passes the lower bounds and
        // fails because 10 < 10 is false.
        const tq::Point2 position{state->rasterX, state->rasterY};
        *result = tq::toBoolean(tq::inRange(position, {minX, minY}, {maxX, maxY}, minInclusive, maxInclusive));
        return miTRUE;
    }
};

// True when the projection of input on the line through start and end falls
// on the segment, ends included; the distance from the line does not count.
class tqInBetweenVector : public TQC::dMentalRayShader<miBoolean, _tqInBetweenVectorParams, 1> {
public:
    // start, input and end are evaluated in that order on every call.
    int execute(miBoolean* result, miState* state, _tqInBetweenVectorParams* p) override {
        const miVector start = tq::eval(state, &p->start);
        const miVector input = tq::eval(state, &p->input);
        const miVector end = tq::eval(state, &p->end);
        // d runs along the segment, while ps and pe run from its two ends to the input.
        miVector d = tq::perComponent(end, start, [](float a, float b) { return a - b; });
        miVector ps = tq::perComponent(input, start, [](float a, float b) { return a - b; });
        miVector pe = tq::perComponent(input, end, [](float a, float b) { return a - b; });
        // The length is taken in double, then narrowed to float.
        const float length = static_cast<float>(std::sqrt(static_cast<double>(dot(d, d))));
        // A degenerate segment leaves the vectors unscaled; a NaN length scales.
        if (length != 0.0f) {
            // Dividing by the length makes d a unit vector and measures ps and pe in segment
            // lengths, so the dot products below are fractions of the segment.
            const float inverse = 1.0f / length;
            const auto scale = [inverse](float a) { return a * inverse; };
            d = tq::perComponent(d, scale);
            ps = tq::perComponent(ps, scale);
            pe = tq::perComponent(pe, scale);
        }
        // tStart is the fraction t along the segment and tEnd is t − 1. Example: start (0,0,0),
        // end (2,0,0), input (1,5,0) gives 0.5 and −0.5, which is true. Input (3,0,0) gives tStart
        // 1.5, which is false. A degenerate segment makes both 0, which is true.
        const float tStart = dot(ps, d);
        const float tEnd = dot(pe, d);
        *result = tq::toBoolean(!(tStart > 1.0f || tEnd < -1.0f));
        return miTRUE;
    }

private:
    // x and y are summed first, then z is added; float sums depend on this order.
    static float dot(const miVector& a, const miVector& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
};

// Each entry name is bound to its class; the entries here all report version 1.
TQ_SHADER(tqEqualScalar_v1, tqEqualScalar)
TQ_SHADER(tqNotEqualScalar_v1, tqNotEqualScalar)
TQ_SHADER(tqLessThanScalar_v1, tqLessThanScalar)
TQ_SHADER(tqLessThanOrEqualScalar_v1, tqLessThanOrEqualScalar)
TQ_SHADER(tqGreaterThanScalar_v1, tqGreaterThanScalar)
TQ_SHADER(tqGreaterThanOrEqualScalar_v1, tqGreaterThanOrEqualScalar)
TQ_SHADER(tqInRangeScalar_v1, tqInRangeScalar)
TQ_SHADER(tqEqualColor_v1, tqEqualColor)
TQ_SHADER(tqNotEqualColor_v1, tqNotEqualColor)
TQ_SHADER(tqLessThanColor_v1, tqLessThanColor)
TQ_SHADER(tqLessThanOrEqualColor_v1, tqLessThanOrEqualColor)
TQ_SHADER(tqGreaterThanColor_v1, tqGreaterThanColor)
TQ_SHADER(tqGreaterThanOrEqualColor_v1, tqGreaterThanOrEqualColor)
TQ_SHADER(tqInRangeColor_v1, tqInRangeColor)
TQ_SHADER(tqEqualVector_v1, tqEqualVector)
TQ_SHADER(tqNotEqualVector_v1, tqNotEqualVector)
TQ_SHADER(tqLessThanVector_v1, tqLessThanVector)
TQ_SHADER(tqLessThanOrEqualVector_v1, tqLessThanOrEqualVector)
TQ_SHADER(tqGreaterThanVector_v1, tqGreaterThanVector)
TQ_SHADER(tqGreaterThanOrEqualVector_v1, tqGreaterThanOrEqualVector)
TQ_SHADER(tqInRangeVector_v1, tqInRangeVector)
TQ_SHADER(tqInRasterPositionRange_v1, tqInRasterPositionRange)
TQ_SHADER(tqInBetweenVector_v1, tqInBetweenVector)
