// Difference of two scalars, vectors or colours, per component.
#include "sub.h"

#include "binary.h"

class tqSubScalar : public tq::dBinaryNode<float, _tqSubScalarParams, 1, tq::Sub> {};
class tqSubVector : public tq::dBinaryNode<miVector, _tqSubVectorParams, 1, tq::Sub> {};
class tqSubColor_v2 : public tq::dBinaryColorNode<_tqSubColor_v2Params, tq::Sub> {};

TQ_SHADER(tqSubScalar_v1, tqSubScalar)
TQ_SHADER(tqSubVector_v1, tqSubVector)
TQ_SHADER(tqSubColor_v2, tqSubColor_v2)
