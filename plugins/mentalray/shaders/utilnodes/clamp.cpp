// Scalar bounded between two limits (vectors and colours are clamped per
// channel by the channel clamp nodes).
#include "clamp.h"

#include "unary.h"

class tqClampScalar : public tq::dRangeNode<float, _tqClampScalarParams, 1, tq::ClampF> {};

TQ_SHADER(tqClampScalar_v1, tqClampScalar)
