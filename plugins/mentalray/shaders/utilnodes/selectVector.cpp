// One vector of an array, chosen by a scalar index.
#include "selectVector.h"

class tqSelectVector : public tq::dSelectNode<miVector, _tqSelectVectorParams> {};

TQ_SHADER(tqSelectVector_v1, tqSelectVector)
