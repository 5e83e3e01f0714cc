// Floor of every component, alpha included.
#include "floor.h"

#include "unary.h"

// The three floor nodes differ only in value type and record; each applies FloorF to the fields of
// its one input.
class tqFloorScalar : public tq::dUnaryNode<float, _tqFloorScalarParams, 1, tq::FloorF> {};
class tqFloorVector : public tq::dUnaryNode<miVector, _tqFloorVectorParams, 1, tq::FloorF> {};
// Its record has no alpha override, so the input's own alpha passes through FloorF with r, g and
// b.
class tqFloorColorv2 : public tq::dUnaryNode<miColor, _tqFloorColor_v2Params, 2, tq::FloorF> {};

TQ_SHADER(tqFloorScalar_v1, tqFloorScalar)
TQ_SHADER(tqFloorVector_v1, tqFloorVector)
TQ_SHADER(tqFloorColor_v2, tqFloorColorv2)
