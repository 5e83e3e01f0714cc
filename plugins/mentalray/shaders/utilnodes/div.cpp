// Quotient (no zero test) of two scalars, vectors or colours, per component.
#include "div.h"

#include "binary.h"

class tqDivScalar : public tq::dBinaryNode<float, _tqDivScalarParams, 1, tq::Div> {};
class tqDivVector : public tq::dBinaryNode<miVector, _tqDivVectorParams, 1, tq::Div> {};
class tqDivColor_v2 : public tq::dBinaryColorNode<_tqDivColor_v2Params, tq::Div> {};

TQ_SHADER(tqDivScalar_v1, tqDivScalar)
TQ_SHADER(tqDivVector_v1, tqDivVector)
TQ_SHADER(tqDivColor_v2, tqDivColor_v2)
