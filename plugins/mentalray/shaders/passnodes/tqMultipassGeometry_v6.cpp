// The multipass geometry set-up of the array form with a frame number, which
// replaces the runs of "#" in its file names.
#include "tqMultipassGeometrySetup.h"

class tqMultipassGeometry_v6
    : public tqMultipassGeometryArrays<tqMultipassGeometry_v6, _tqMultipassGeometry_v6Params, 6> {
public:
    static constexpr const char* name = "tqMultipassGeometry_v6";
    static miInteger* frame(_tqMultipassGeometry_v6Params* p) { return &p->frame; }
};

TQ_SHADER(tqMultipassGeometry_v6, tqMultipassGeometry_v6)
