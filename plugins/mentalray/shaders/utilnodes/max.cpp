// Larger of two scalars, vectors or colours, per component.
#include "max.h"

#include "binary.h"

namespace {
// Ordered test: a tie keeps input1 (so -0 against +0 keeps -0), and a NaN on
// either side fails the test and gives input2.
struct MaxF {
    float operator()(float a, float b) const { return a >= b ? a : b; }
};
using Max = tq::PerComponent<MaxF>;
}  // namespace

class tqMaxScalar : public tq::dBinaryNode<float, _tqMaxScalarParams, 1, Max> {};
class tqMaxVector : public tq::dBinaryNode<miVector, _tqMaxVectorParams, 1, Max> {};
class tqMaxColor_v2 : public tq::dBinaryColorNode<_tqMaxColor_v2Params, Max> {};

TQ_SHADER(tqMaxScalar_v1, tqMaxScalar)
TQ_SHADER(tqMaxVector_v1, tqMaxVector)
TQ_SHADER(tqMaxColor_v2, tqMaxColor_v2)
