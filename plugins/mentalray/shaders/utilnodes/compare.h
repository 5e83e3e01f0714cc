// Exact single-precision relations between scalars, vectors and colours, the
// range rule, and the node templates built on them. A relation between
// vectors or colours holds only when it holds in every compared component;
// any relation with a NaN is false.
#ifndef TQ_UTILNODES_COMPARE_H
#define TQ_UTILNODES_COMPARE_H

#include <functional>

#include "eval.h"
#include "logic.h"

namespace tq {

// A raster position, compared in x and then y.
struct Point2 {
    float x, y;
};

template <>
struct Components<Point2> {
    static constexpr int count = 2;
    static float& at(Point2& v, int i) { return i == 0 ? v.x : v.y; }
    static float at(const Point2& v, int i) { return i == 0 ? v.x : v.y; }
};

// Ordered relations and range tests leave the alpha of colours out.
template <class T>
struct OrderedComponents {
    static constexpr int count = Components<T>::count;
};
template <>
struct OrderedComponents<miColor> {
    static constexpr int count = 3;
};

// Stops at the first component that fails.
template <class T, class F>
inline bool holdsInEach(const T& a, const T& b, int n, F relation) {
    for (int i = 0; i < n; ++i)
        if (!relation(Components<T>::at(a, i), Components<T>::at(b, i))) return false;
    return true;
}

// Equality takes every component, alpha included.
struct Equal {
    template <class T>
    static bool test(const T& a, const T& b) {
        return holdsInEach(a, b, Components<T>::count, std::equal_to<float>{});
    }
};

struct NotEqual {
    template <class T>
    static bool test(const T& a, const T& b) {
        return !Equal::test(a, b);
    }
};

template <class F>
struct Ordered {
    template <class T>
    static bool test(const T& a, const T& b) {
        return holdsInEach(a, b, OrderedComponents<T>::count, F{});
    }
};

using LessThan = Ordered<std::less<float>>;
using LessThanOrEqual = Ordered<std::less_equal<float>>;
using GreaterThan = Ordered<std::greater<float>>;
using GreaterThanOrEqual = Ordered<std::greater_equal<float>>;

// The lower bound in every component first, then the upper bound.
template <class T>
inline bool inRange(const T& x, const T& min, const T& max, bool minInclusive, bool maxInclusive) {
    const bool aboveMin = minInclusive ? GreaterThanOrEqual::test(x, min) : GreaterThan::test(x, min);
    if (!aboveMin) return false;
    return maxInclusive ? LessThanOrEqual::test(x, max) : LessThan::test(x, max);
}

// input1, then input2, both always.
template <class Params, class T, class Relation>
class dComparisonNode : public TQC::dMentalRayShader<miBoolean, Params, 1> {
public:
    int execute(miBoolean* result, miState* state, Params* p) override {
        const T a = eval(state, &p->input1);
        const T b = eval(state, &p->input2);
        *result = toBoolean(Relation::test(a, b));
        return miTRUE;
    }
};

// input, min, max, minInclusive, maxInclusive, all always.
template <class Params, class T>
class dInRangeNode : public TQC::dMentalRayShader<miBoolean, Params, 1> {
public:
    int execute(miBoolean* result, miState* state, Params* p) override {
        const T x = eval(state, &p->input);
        const T min = eval(state, &p->min);
        const T max = eval(state, &p->max);
        const bool minInclusive = isTrue(eval(state, &p->minInclusive));
        const bool maxInclusive = isTrue(eval(state, &p->maxInclusive));
        *result = toBoolean(inRange(x, min, max, minInclusive, maxInclusive));
        return miTRUE;
    }
};

}  // namespace tq

#endif
