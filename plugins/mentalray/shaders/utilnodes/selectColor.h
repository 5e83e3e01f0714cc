// Parameter record of the color selection node.
#ifndef TQ_UTILNODES_SELECTCOLOR_H
#define TQ_UTILNODES_SELECTCOLOR_H

#include "select.h"

struct _tqSelectColorParams : tq::SelectRecord<miColor> {};

#endif
