// Parameter records of the comparison and range-test nodes.
#ifndef TQ_UTILNODES_COMPARISON_H
#define TQ_UTILNODES_COMPARISON_H

#include <cstddef>

#include "records.h"

namespace tq {

// A value between two bounds, each bound inclusive by its flag.
template <class T>
struct RangeRecord {
    // The three values come first and the two flags after them, with no padding, as rangeLayout
    // checks below.
    T input;
    T min;
    T max;
    // The flags take 8 bytes together, so each must be 4 bytes wide, and together they start right
    // after the third value.
    miBoolean minInclusive;
    miBoolean maxInclusive;
};

// This is a compile-time check of the record's layout. For miVector (12 bytes), the record must be
// 3*12+8 = 44 bytes, with min at 12, max at 24, minInclusive at 36 and maxInclusive at 40.
template <class T>
constexpr bool rangeLayout() {
    return sizeof(RangeRecord<T>) == 3 * sizeof(T) + 8 && offsetof(RangeRecord<T>, min) == sizeof(T) &&
           offsetof(RangeRecord<T>, max) == 2 * sizeof(T) && offsetof(RangeRecord<T>, minInclusive) == 3 * sizeof(T) &&
           offsetof(RangeRecord<T>, maxInclusive) == 3 * sizeof(T) + 4;
}
// The build stops if any of the three instantiations used by the in-range records below has
// padding or moved fields.
static_assert(rangeLayout<miScalar>() && rangeLayout<miColor>() && rangeLayout<miVector>(), "range layout");

}  // namespace tq

struct _tqScalarComparisonParams : tq::ScalarPair {};
struct _tqColorComparisonParams : tq::ColorPair {};
struct _tqVectorComparisonParams : tq::VectorPair {};

struct _tqInRangeScalarParams : tq::RangeRecord<miScalar> {};
struct _tqInRangeColorParams : tq::RangeRecord<miColor> {};
struct _tqInRangeVectorParams : tq::RangeRecord<miVector> {};

// There are four scalar bounds and then two flags, 24 bytes in all with no padding, as the assert
// below requires.
struct _tqInRasterPositionRangeParams {
    miScalar minX;
    miScalar minY;
    miScalar maxX;
    miScalar maxY;
    miBoolean minInclusive;
    miBoolean maxInclusive;
};

// Three vectors of 12 bytes each: input at 0, start at 12 and end at 24.
struct _tqInBetweenVectorParams {
    miVector input;
    miVector start;
    miVector end;
};

static_assert(sizeof(_tqInRasterPositionRangeParams) == 24 && offsetof(_tqInRasterPositionRangeParams, minY) == 4 &&
                  offsetof(_tqInRasterPositionRangeParams, maxX) == 8 &&
                  offsetof(_tqInRasterPositionRangeParams, maxY) == 12 &&
                  offsetof(_tqInRasterPositionRangeParams, minInclusive) == 16 &&
                  offsetof(_tqInRasterPositionRangeParams, maxInclusive) == 20,
              "raster range layout");
static_assert(sizeof(_tqInBetweenVectorParams) == 36 && offsetof(_tqInBetweenVectorParams, start) == 12 &&
                  offsetof(_tqInBetweenVectorParams, end) == 24,
              "in-between layout");

#endif
