// One scalar of an array, chosen by a scalar index.
#include "selectScalar.h"

class tqSelectScalar : public tq::dSelectNode<miScalar, _tqSelectScalarParams> {};

TQ_SHADER(tqSelectScalar_v1, tqSelectScalar)
