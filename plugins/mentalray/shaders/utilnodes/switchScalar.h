// Parameter record of the scalar switch by instance name.
#ifndef TQ_UTILNODES_SWITCHSCALAR_H
#define TQ_UTILNODES_SWITCHSCALAR_H

#include "nameSwitch.h"

struct _tqSwitchScalarParams : tq::NameValueArrays<miScalar> {};
static_assert(tq::nameValueLayout<_tqSwitchScalarParams, miScalar>(), "scalar switch layout");

#endif
