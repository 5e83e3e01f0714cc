// Parameter record of the colour switch by wildcard pattern.
#ifndef TQ_UTILNODES_SWITCHREGEXP_V4_H
#define TQ_UTILNODES_SWITCHREGEXP_V4_H

#include <cstddef>

#include "mrshader.h"

// Patterns and values are two array parameters, each with a start index and a count. init pairs
// them by position up to the smaller count and warns when the counts differ.
struct _tqSwitchColorRegExp_v4Params {
    miColor defaultColor;
    miInteger i_patterns;
    miInteger n_patterns;
    miTag patterns[1];
    miInteger i_values;
    miInteger n_values;
    miColor values[1];
};

// The 16-byte default colour comes first, then the pattern index, count and tag at 16, 20 and 24,
// then the value index and count, with values at 36, for 52 bytes.
static_assert(sizeof(_tqSwitchColorRegExp_v4Params) == 52 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, i_patterns) == 16 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, n_patterns) == 20 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, patterns) == 24 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, i_values) == 28 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, n_values) == 32 &&
                  offsetof(_tqSwitchColorRegExp_v4Params, values) == 36,
              "pattern switch layout");

#endif
