// Parameter record of the area light set-up.
#ifndef TQ_UTILNODES_GEOMETRY_H
#define TQ_UTILNODES_GEOMETRY_H

#include <cstddef>

#include "mrshader.h"

// init reads areaLightType first; objectSource is read only for type 0.
struct _tqGeomSetAreaLightType_v1Params {
    // Must name an instance whose item is a light.
    miTag areaLight;
    miInteger areaLightType;
    miTag objectSource;
    miInteger samplesU;
    miInteger samplesV;
};

// Five 4-byte fields in declaration order with no padding, 20 bytes in all; the asserts stop the
// build if that layout changes.
static_assert(sizeof(_tqGeomSetAreaLightType_v1Params) == 20 &&
                  offsetof(_tqGeomSetAreaLightType_v1Params, areaLightType) == 4 &&
                  offsetof(_tqGeomSetAreaLightType_v1Params, objectSource) == 8 &&
                  offsetof(_tqGeomSetAreaLightType_v1Params, samplesU) == 12 &&
                  offsetof(_tqGeomSetAreaLightType_v1Params, samplesV) == 16,
              "area light set-up record");

#endif
