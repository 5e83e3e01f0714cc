// The input subtracted from a reference, per component, unclamped.
#include "invert.h"

#include "unary.h"

using InvertColor = _tqInvertColor_v2Params;

// The member pointer tells the operand template which field holds the reference that the input is
// subtracted from.
class tqInvertScalar
    : public tq::dOperandNode<float, _tqInvertScalarParams, 1, tq::InvertF, &_tqInvertScalarParams::reference> {};
class tqInvertVector
    : public tq::dOperandNode<miVector, _tqInvertVectorParams, 1, tq::InvertF, &_tqInvertVectorParams::reference> {};
// The colour node also passes the reference's override flag and alpha; the input has neither, so
// its alpha is inverted like r, g and b.
class tqInvertColorv2
    : public tq::dOperandColorNode<InvertColor, tq::InvertF, &InvertColor::reference, &InvertColor::referenceUseAlpha,
                                   &InvertColor::referenceAlpha> {};

TQ_SHADER(tqInvertScalar_v1, tqInvertScalar)
TQ_SHADER(tqInvertVector_v1, tqInvertVector)
TQ_SHADER(tqInvertColor_v2, tqInvertColorv2)
