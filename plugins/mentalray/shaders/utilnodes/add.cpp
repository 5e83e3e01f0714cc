// Sum of two scalars, vectors or colours, per component.
#include "add.h"

#include "binary.h"

class tqAddScalar : public tq::dBinaryNode<float, _tqAddScalarParams, 1, tq::Add> {};
class tqAddVector : public tq::dBinaryNode<miVector, _tqAddVectorParams, 1, tq::Add> {};
class tqAddColor_v2 : public tq::dBinaryColorNode<_tqAddColor_v2Params, tq::Add> {};

TQ_SHADER(tqAddScalar_v1, tqAddScalar)
TQ_SHADER(tqAddVector_v1, tqAddVector)
TQ_SHADER(tqAddColor_v2, tqAddColor_v2)
