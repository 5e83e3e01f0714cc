// Smaller of two scalars, vectors or colours, per component.
#include "min.h"

#include "binary.h"

namespace {
// Ordered test: a tie gives input2 (so +0 against -0 gives -0), and a NaN on
// either side fails the test and gives input2.
struct MinF {
    float operator()(float a, float b) const { return b > a ? a : b; }
};
using Min = tq::PerComponent<MinF>;
}  // namespace

class tqMinScalar : public tq::dBinaryNode<float, _tqMinScalarParams, 1, Min> {};
class tqMinVector : public tq::dBinaryNode<miVector, _tqMinVectorParams, 1, Min> {};
class tqMinColor_v2 : public tq::dBinaryColorNode<_tqMinColor_v2Params, Min> {};

TQ_SHADER(tqMinScalar_v1, tqMinScalar)
TQ_SHADER(tqMinVector_v1, tqMinVector)
TQ_SHADER(tqMinColor_v2, tqMinColor_v2)
