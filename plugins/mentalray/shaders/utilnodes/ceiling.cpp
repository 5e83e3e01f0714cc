// Ceiling of every component, alpha included.
#include "ceiling.h"

#include "unary.h"

// Each node applies CeilF to its evaluated input.
class tqCeilScalar : public tq::dUnaryNode<float, _tqCeilScalarParams, 1, tq::CeilF> {};
class tqCeilVector : public tq::dUnaryNode<miVector, _tqCeilVectorParams, 1, tq::CeilF> {};
// This colour form reports version 2, and its record has no alpha fields.
class tqCeilColorv2 : public tq::dUnaryNode<miColor, _tqCeilColor_v2Params, 2, tq::CeilF> {};

// Entry names carry the reported versions; class names need not match them.
TQ_SHADER(tqCeilScalar_v1, tqCeilScalar)
TQ_SHADER(tqCeilVector_v1, tqCeilVector)
TQ_SHADER(tqCeilColor_v2, tqCeilColorv2)
