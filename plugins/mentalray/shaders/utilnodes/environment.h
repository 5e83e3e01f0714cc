// Parameter record of the panoramic environment.
#ifndef TQ_UTILNODES_ENVIRONMENT_H
#define TQ_UTILNODES_ENVIRONMENT_H

#include <cstddef>

#include "mrshader.h"

// The texture tag sits at 4 of 8 bytes. A null tag makes the node return a zero colour and
// miFALSE.
struct _tqEnvironmentPanoramicParams {
    miInteger mapping;
    miTag texture;
};

static_assert(sizeof(_tqEnvironmentPanoramicParams) == 8 && offsetof(_tqEnvironmentPanoramicParams, texture) == 4,
              "panoramic environment record");

#endif
