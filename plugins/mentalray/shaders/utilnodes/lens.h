// Parameter records of the lens shaders.
#ifndef TQ_UTILNODES_LENS_H
#define TQ_UTILNODES_LENS_H

#include <cstddef>

#include "mrshader.h"

// Read once in init; it multiplies r, g and b of the traced colour, and alpha is left as traced.
struct _tqBrightnessLensParams {
    miScalar brightness;
};

// Read once in init and set on all four channels of the gamma transform.
struct _tqGammaLensParams {
    miScalar gamma;
};

struct _tqPanoramicLensParams {
    // Passed to the panoramic base class, which uses it to choose how raster positions map to
    // directions.
    miInteger mapping;
};

// Each lens record is a single 4-byte parameter.
static_assert(sizeof(_tqBrightnessLensParams) == 4, "brightness lens record");
static_assert(sizeof(_tqGammaLensParams) == 4, "gamma lens record");
static_assert(sizeof(_tqPanoramicLensParams) == 4, "panoramic lens record");

#endif
