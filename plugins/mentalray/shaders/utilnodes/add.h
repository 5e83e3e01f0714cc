// Parameter records of the sum nodes.
#ifndef TQ_UTILNODES_ADD_H
#define TQ_UTILNODES_ADD_H

#include "records.h"

struct _tqAddScalarParams : tq::ScalarPair {};
struct _tqAddVectorParams : tq::VectorPair {};
struct _tqAddColor_v2Params : tq::ColorPairOverride {};

#endif
