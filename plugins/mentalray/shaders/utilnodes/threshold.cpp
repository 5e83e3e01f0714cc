// Components that pass a threshold are kept, the others become +0. The scalar
// and vector nodes keep a component equal to its threshold; the colour node
// passes only what lies strictly above.
#include "threshold.h"

#include "unary.h"

using ThresholdScalar = _tqThresholdScalarParams;
using ThresholdVector = _tqThresholdVectorParams;
using ThresholdColor = _tqThresholdColor_v2Params;

class tqThresholdScalar
    : public tq::dOperandNode<float, ThresholdScalar, 1, tq::ThresholdAtLeastF, &ThresholdScalar::threshold> {};
class tqThresholdVector
    : public tq::dOperandNode<miVector, ThresholdVector, 1, tq::ThresholdAtLeastF, &ThresholdVector::threshold> {};
class tqThresholdColorv2
    : public tq::dOperandColorNode<ThresholdColor, tq::ThresholdAboveF, &ThresholdColor::threshold,
                                   &ThresholdColor::thresholdUseAlpha, &ThresholdColor::thresholdAlpha> {};

TQ_SHADER(tqThresholdScalar_v1, tqThresholdScalar)
TQ_SHADER(tqThresholdVector_v1, tqThresholdVector)
TQ_SHADER(tqThresholdColor_v2, tqThresholdColorv2)
