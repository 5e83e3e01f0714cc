// Parameter records of the boolean logic nodes.
#ifndef TQ_UTILNODES_BOOLEAN_H
#define TQ_UTILNODES_BOOLEAN_H

#include <cstddef>

#include "mrshader.h"

namespace tq {

struct BooleanPair {
    miBoolean input1;
    miBoolean input2;
};

// An array of booleans: start index, count and the first element slot.
struct BooleanArray {
    miInteger i_inputs;
    miInteger n_inputs;
    miBoolean inputs[1];
};

static_assert(sizeof(BooleanPair) == 8 && offsetof(BooleanPair, input2) == 4, "boolean pair layout");
static_assert(sizeof(BooleanArray) == 12 && offsetof(BooleanArray, n_inputs) == 4 &&
                  offsetof(BooleanArray, inputs) == 8,
              "boolean array layout");

}  // namespace tq

struct _tqAndParams : tq::BooleanPair {};
struct _tqOrParams : tq::BooleanPair {};
struct _tqXOrParams : tq::BooleanPair {};
struct _tqNotParams {
    miBoolean input;
};
struct _tqAndArrayParams : tq::BooleanArray {};
struct _tqOrArrayParams : tq::BooleanArray {};

static_assert(sizeof(_tqNotParams) == 4, "not layout");

#endif
