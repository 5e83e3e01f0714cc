// One color of an array, chosen by a scalar index.
#include "selectColor.h"

class tqSelectColor : public tq::dSelectNode<miColor, _tqSelectColorParams> {};

TQ_SHADER(tqSelectColor_v1, tqSelectColor)
