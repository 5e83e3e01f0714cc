// The multipass geometry set-up of the array form.
#include "tqMultipassGeometrySetup.h"

class tqMultipassGeometry_v5
    : public tqMultipassGeometryArrays<tqMultipassGeometry_v5, _tqMultipassGeometry_v5Params, 5> {
public:
    static constexpr const char* name = "tqMultipassGeometry_v5";
    static miInteger* frame(_tqMultipassGeometry_v5Params*) { return nullptr; }
};

TQ_SHADER(tqMultipassGeometry_v5, tqMultipassGeometry_v5)
