// Chosen channels of a vector or colour set from scalars of their own; the
// scalar of a channel that is not chosen is never evaluated.
#include "setchannel.h"

#include "channelnodes.h"

class tqSetChannelVector_v1 : public tq::dSetChannelNode<miVector, _tqSetChannelVector_v1Params> {};
class tqSetChannelColor_v1 : public tq::dSetChannelNode<miColor, _tqSetChannelColor_v1Params> {};

TQ_SHADER(tqSetChannelVector_v1, tqSetChannelVector_v1)
TQ_SHADER(tqSetChannelColor_v1, tqSetChannelColor_v1)
