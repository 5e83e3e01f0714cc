// Parameter record of the colour switch by instance name.
#ifndef TQ_UTILNODES_SWITCHCOLOR_H
#define TQ_UTILNODES_SWITCHCOLOR_H

#include "nameSwitch.h"

struct _tqSwitchColorParams : tq::NameValueArrays<miColor> {};
static_assert(tq::nameValueLayout<_tqSwitchColorParams, miColor>(), "colour switch layout");

#endif
