// The range between two bounds mapped onto the unit range, unclamped; a zero
// range gives infinities or NaN.
#include "expand.h"

#include "unary.h"

class tqExpandScalar : public tq::dRangeNode<float, _tqExpandScalarParams, 1, tq::ExpandF> {};
class tqExpandVector : public tq::dRangeNode<miVector, _tqExpandVectorParams, 1, tq::ExpandF> {};
class tqExpandColorv2 : public tq::dRangeColorNode<_tqExpandColor_v2Params, tq::ExpandF> {};

TQ_SHADER(tqExpandScalar_v1, tqExpandScalar)
TQ_SHADER(tqExpandVector_v1, tqExpandVector)
TQ_SHADER(tqExpandColor_v2, tqExpandColorv2)
