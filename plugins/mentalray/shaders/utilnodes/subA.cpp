// Absolute difference of two scalars, vectors or colours, per component.
#include "subA.h"

#include "binary.h"

// Each node applies tq::SubAbs per component; the scalar and vector nodes read a plain pair
// record.
class tqSubAScalar : public tq::dBinaryNode<float, _tqSubAScalarParams, 1, tq::SubAbs> {};
class tqSubAVector : public tq::dBinaryNode<miVector, _tqSubAVectorParams, 1, tq::SubAbs> {};
// Two colour nodes: this v2 node reads a pair with alpha override, while the v1 node below reads a
// plain ColorPair through dBinaryNode.
class tqSubAColor_v2 : public tq::dBinaryColorNode<_tqSubAColor_v2Params, tq::SubAbs> {};
class tqSubAColor : public tq::dBinaryNode<miColor, _tqSubAColorParams, 1, tq::SubAbs> {};

TQ_SHADER(tqSubAScalar_v1, tqSubAScalar)
TQ_SHADER(tqSubAVector_v1, tqSubAVector)
TQ_SHADER(tqSubAColor_v2, tqSubAColor_v2)
TQ_SHADER(tqSubAColor_v1, tqSubAColor)
