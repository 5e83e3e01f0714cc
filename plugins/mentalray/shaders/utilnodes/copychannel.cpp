// Chosen channels of a vector or colour taken from a second one.
#include "copychannel.h"

#include "channelnodes.h"

class tqCopyChannelVector_v1 : public tq::dCopyChannelNode<miVector, _tqCopyChannelVector_v1Params> {};
class tqCopyChannelColor_v1 : public tq::dCopyChannelNode<miColor, _tqCopyChannelColor_v1Params> {};

TQ_SHADER(tqCopyChannelVector_v1, tqCopyChannelVector_v1)
TQ_SHADER(tqCopyChannelColor_v1, tqCopyChannelColor_v1)
