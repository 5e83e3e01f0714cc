// Parameter record of the state point sampler.
#ifndef TQ_UTILNODES_SAMPLER_H
#define TQ_UTILNODES_SAMPLER_H

#include <cstddef>

#include "mrshader.h"

// `input` is evaluated at each sample point. `weights` is an array given by start index
// `i_weights` and count `n_weights`, read from the slot onward.
struct _tqSampleStatePointParams {
    miColor input;
    miInteger samples;
    miInteger i_weights;
    miInteger n_weights;
    miScalar weights[1];
    miBoolean normalize;
    miVector start;
    miVector end;
    miScalar jitter;
};

// Fixed offsets, such as `normalize` at 32 right after the single weights slot, fail the build if
// a field's size or order changes.
static_assert(sizeof(_tqSampleStatePointParams) == 64 && offsetof(_tqSampleStatePointParams, samples) == 16 &&
                  offsetof(_tqSampleStatePointParams, weights) == 28 &&
                  offsetof(_tqSampleStatePointParams, normalize) == 32 &&
                  offsetof(_tqSampleStatePointParams, start) == 36 && offsetof(_tqSampleStatePointParams, end) == 48 &&
                  offsetof(_tqSampleStatePointParams, jitter) == 60,
              "state point sampler record");

#endif
