// The unit range mapped onto the range between two bounds, unclamped.
#include "compress.h"

#include "unary.h"

class tqCompressScalar : public tq::dRangeNode<float, _tqCompressScalarParams, 1, tq::CompressF> {};
class tqCompressVector : public tq::dRangeNode<miVector, _tqCompressVectorParams, 1, tq::CompressF> {};
class tqCompressColorv2 : public tq::dRangeColorNode<_tqCompressColor_v2Params, tq::CompressF> {};

TQ_SHADER(tqCompressScalar_v1, tqCompressScalar)
TQ_SHADER(tqCompressVector_v1, tqCompressVector)
TQ_SHADER(tqCompressColor_v2, tqCompressColorv2)
