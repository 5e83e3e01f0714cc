// Remainder with the sign of input1 (fmod in double) of two scalars, vectors or colours, per component.
#include "mod.h"

#include "binary.h"

class tqModScalar : public tq::dBinaryNode<float, _tqModScalarParams, 1, tq::Mod> {};
class tqModVector : public tq::dBinaryNode<miVector, _tqModVectorParams, 1, tq::Mod> {};
class tqModColor_v2 : public tq::dBinaryColorNode<_tqModColor_v2Params, tq::Mod> {};

TQ_SHADER(tqModScalar_v1, tqModScalar)
TQ_SHADER(tqModVector_v1, tqModVector)
TQ_SHADER(tqModColor_v2, tqModColor_v2)
