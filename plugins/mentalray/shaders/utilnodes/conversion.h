// Parameter records and record results of the type conversion nodes.
#ifndef TQ_UTILNODES_CONVERSION_H
#define TQ_UTILNODES_CONVERSION_H

#include <cstddef>

#include "mrshader.h"

namespace tq {

// There is only the input field. The many parameter records below inherit it, so each one has
// exactly the layout of its input type.
template <class T>
struct ConvertInput {
    T input;
};

// A value and the weights of its weighted sum.
template <class T>
struct ConvertWeighted {
    // The weight has input's type and multiplies it component by component. For colours, alpha is
    // weighted too.
    T input;
    T weight;
};

// A colour is four 4-byte floats (16 bytes), a vector three (12 bytes), and a scalar or integer 4
// bytes. Each record therefore has no padding beyond its input.
static_assert(sizeof(ConvertInput<miColor>) == 16 && sizeof(ConvertInput<miVector>) == 12 &&
                  sizeof(ConvertInput<miScalar>) == 4 && sizeof(ConvertInput<miInteger>) == 4,
              "conversion input layouts");
// The weight follows input directly: at 12 for a vector and at 16 for a colour.
static_assert(sizeof(ConvertWeighted<miVector>) == 24 && offsetof(ConvertWeighted<miVector>, weight) == 12 &&
                  sizeof(ConvertWeighted<miColor>) == 32 && offsetof(ConvertWeighted<miColor>, weight) == 16,
              "weighted conversion layouts");

}  // namespace tq

// Records of the same input type share one base and differ only in name, and each name belongs to
// one shader.
struct _tqColor2VectorParams : tq::ConvertInput<miColor> {};
struct _tqColor2ScalarsParams : tq::ConvertInput<miColor> {};
struct _tqColor2BooleanParams : tq::ConvertInput<miColor> {};
struct _tqVector2ColorParams : tq::ConvertInput<miVector> {};
struct _tqVector2ScalarsParams : tq::ConvertInput<miVector> {};
struct _tqVector2BooleanParams : tq::ConvertInput<miVector> {};
struct _tqScalar2VectorParams : tq::ConvertInput<miScalar> {};
struct _tqScalar2ColorParams : tq::ConvertInput<miScalar> {};
struct _tqScalar2BooleanParams : tq::ConvertInput<miScalar> {};
struct _tqScalar2IntegerParams : tq::ConvertInput<miScalar> {};
struct _tqBoolean2ScalarParams : tq::ConvertInput<miBoolean> {};
struct _tqBoolean2ColorParams : tq::ConvertInput<miBoolean> {};
struct _tqBoolean2VectorParams : tq::ConvertInput<miBoolean> {};
struct _tqBoolean2IntegerParams : tq::ConvertInput<miBoolean> {};
struct _tqInteger2BooleanParams : tq::ConvertInput<miInteger> {};
struct _tqInteger2ScalarParams : tq::ConvertInput<miInteger> {};
struct _tqInteger2VectorParams : tq::ConvertInput<miInteger> {};
struct _tqInteger2ColorParams : tq::ConvertInput<miInteger> {};

// These four are read by the weighted nodes, which evaluate input before weight.
struct _tqVector2ScalarParams : tq::ConvertWeighted<miVector> {};
struct _tqVector2IntegerParams : tq::ConvertWeighted<miVector> {};
struct _tqColor2ScalarParams : tq::ConvertWeighted<miColor> {};
struct _tqColor2IntegerParams : tq::ConvertWeighted<miColor> {};

// There is one scalar per channel, in the x, y, z order in which dScalarsNode writes the result.
struct _tqScalars2VectorParams {
    miScalar x;
    miScalar y;
    miScalar z;
};

// r, g, b and a are read in that order, and a becomes the result's alpha.
struct _tqScalars2ColorParams {
    miScalar r;
    miScalar g;
    miScalar b;
    miScalar a;
};

// Record results.
struct _tqVectorScalars {
    miScalar x;
    miScalar y;
    miScalar z;
};

struct _tqColorScalars {
    miScalar r;
    miScalar g;
    miScalar b;
    miScalar a;
};

// The scalars are packed at 4-byte steps, so z sits at 8 and a at 12, with no padding at the end.
static_assert(sizeof(_tqScalars2VectorParams) == 12 && offsetof(_tqScalars2VectorParams, z) == 8,
              "three scalars layout");
static_assert(sizeof(_tqScalars2ColorParams) == 16 && offsetof(_tqScalars2ColorParams, a) == 12,
              "four scalars layout");
static_assert(sizeof(_tqVectorScalars) == 12 && offsetof(_tqVectorScalars, z) == 8, "vector scalars layout");
static_assert(sizeof(_tqColorScalars) == 16 && offsetof(_tqColorScalars, a) == 12, "colour scalars layout");

#endif
