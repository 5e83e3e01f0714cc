// Parameter records of the if-then-else nodes.
#ifndef TQ_UTILNODES_CONDITIONAL_H
#define TQ_UTILNODES_CONDITIONAL_H

#include <cstddef>

#include "mrshader.h"

namespace tq {

// The condition comes first. The if-then-else node evaluates it before it evaluates either value,
// and then it evaluates only the chosen one.
template <class T>
struct IfThenElseRecord {
    miBoolean condition;
    T ifTrue;
    T ifFalse;
};

// For miColor (16 bytes) this requires 4 + 2*16 = 36 bytes, with ifTrue at 4 and ifFalse at 20, so
// there is no padding after the 4-byte condition.
template <class T>
constexpr bool ifThenElseLayout() {
    return sizeof(IfThenElseRecord<T>) == 4 + 2 * sizeof(T) && offsetof(IfThenElseRecord<T>, ifTrue) == 4 &&
           offsetof(IfThenElseRecord<T>, ifFalse) == 4 + sizeof(T);
}
static_assert(ifThenElseLayout<miScalar>() && ifThenElseLayout<miColor>() && ifThenElseLayout<miVector>(),
              "if-then-else layout");

}  // namespace tq

struct _tqIfThenElseScalarParams : tq::IfThenElseRecord<miScalar> {};
struct _tqIfThenElseColorParams : tq::IfThenElseRecord<miColor> {};
struct _tqIfThenElseVectorParams : tq::IfThenElseRecord<miVector> {};

#endif
