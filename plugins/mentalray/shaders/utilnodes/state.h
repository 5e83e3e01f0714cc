// Parameter record of the state query nodes: they take no parameters.
#ifndef TQ_UTILNODES_STATE_H
#define TQ_UTILNODES_STATE_H

#include <type_traits>

#include "mrshader.h"

struct _tqStateParams {};

static_assert(std::is_empty<_tqStateParams>::value, "the state query record has no fields");

#endif
