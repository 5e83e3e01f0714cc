// Vector and colour channels rearranged by an order text such as "zyx".
#include "channel.h"

#include "channelnodes.h"

class tqReorderVector : public tq::dReorderNode<miVector, _tqReorderVectorParams> {};
class tqReorderColor : public tq::dReorderNode<miColor, _tqReorderColorParams> {};

TQ_SHADER(tqReorderVector_v1, tqReorderVector)
TQ_SHADER(tqReorderColor_v1, tqReorderColor)
