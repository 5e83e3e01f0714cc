// Parameter record of the vector selection node.
#ifndef TQ_UTILNODES_SELECTVECTOR_H
#define TQ_UTILNODES_SELECTVECTOR_H

#include "select.h"

struct _tqSelectVectorParams : tq::SelectRecord<miVector> {};

#endif
