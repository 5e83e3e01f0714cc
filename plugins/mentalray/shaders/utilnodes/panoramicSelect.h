// The mapping selector shared by the panoramic lens and environment: the
// five mappings held by value and the one that `mapping` chose in init.
#ifndef TQ_UTILNODES_PANORAMICSELECT_H
#define TQ_UTILNODES_PANORAMICSELECT_H

#include "eval.h"
#include "tqc/panoramic.h"

namespace tq {

class dPanoramicShader {
public:
    // 1 angular, 2 ball, 3 cubic, 4 fisheye, any other value spherical.
    void chooseMapping(int mapping) {
        mappingType = mapping;
        switch (mapping) {
        case 1: currentMapping = &angular; break;
        case 2: currentMapping = &ball; break;
        case 3: currentMapping = &cubic; break;
        case 4: currentMapping = &fisheye; break;
        default: currentMapping = &spherical; break;
        }
    }
    void forgetMapping() {
        mappingType = -1;
        currentMapping = nullptr;
    }
    // A call without init uses the spherical mapping rather than a null one.
    TQC::dPanoramicConversion& mapping() { return currentMapping ? *currentMapping : spherical; }
    int chosenType() const { return mappingType; }

private:
    TQC::dSphericalMapping spherical;
    TQC::dAngularMapping angular;
    TQC::dBallMapping ball;
    TQC::dCubicMapping cubic;
    TQC::dFisheyeMapping fisheye;
    TQC::dPanoramicConversion* currentMapping = nullptr;
    int mappingType = -1;
};

// The panoramic shaders' common life cycle: `mapping` read once, in init.
template <class Params>
class dPanoramicNode : public TQC::dMentalRayShader<miColor, Params, 1>, protected dPanoramicShader {
public:
    void init(miState* state, Params* p) override { chooseMapping(eval(state, &p->mapping)); }
    void exit(miState*, Params*) override { forgetMapping(); }
};

}  // namespace tq

#endif
