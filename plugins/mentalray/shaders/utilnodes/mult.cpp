// Product of two scalars, vectors or colours, per component.
#include "mult.h"

#include "binary.h"

class tqMultScalar : public tq::dBinaryNode<float, _tqMultScalarParams, 1, tq::Mult> {};
class tqMultVector : public tq::dBinaryNode<miVector, _tqMultVectorParams, 1, tq::Mult> {};
class tqMultColor_v2 : public tq::dBinaryColorNode<_tqMultColor_v2Params, tq::Mult> {};

TQ_SHADER(tqMultScalar_v1, tqMultScalar)
TQ_SHADER(tqMultVector_v1, tqMultVector)
TQ_SHADER(tqMultColor_v2, tqMultColor_v2)
