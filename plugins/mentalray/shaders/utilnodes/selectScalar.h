// Parameter record of the scalar selection node.
#ifndef TQ_UTILNODES_SELECTSCALAR_H
#define TQ_UTILNODES_SELECTSCALAR_H

#include "select.h"

struct _tqSelectScalarParams : tq::SelectRecord<miScalar> {};

#endif
