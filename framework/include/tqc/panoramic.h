#ifndef TQC_PANORAMIC_H
#define TQC_PANORAMIC_H

#include "tqc/api.h"
#include "tqc/types.h"

namespace TQC {

// Converts between a camera-frame direction (-z ahead, +y up) and the
// coordinates (u, v, third) of a panoramic image. Stateless: one object may be
// shared by any number of threads.
class TQC_API dPanoramicConversion {
public:
    virtual ~dPanoramicConversion();
    virtual dVector toTextureCoordinates(dVector direction) = 0;
    virtual dVector toDirection(dVector uv) = 0;
};

// Six square faces in a vertical strip, bottom to top: -z, +z, -y, +y, +x, -x.
class TQC_API dCubicMapping : public dPanoramicConversion {
public:
    dCubicMapping();
    dVector toTextureCoordinates(dVector direction) override;
    dVector toDirection(dVector uv) override;
};

// Disc inscribed in the unit square covering the hemisphere ahead.
class TQC_API dFisheyeMapping : public dPanoramicConversion {
public:
    dFisheyeMapping();
    dVector toTextureCoordinates(dVector direction) override;
    dVector toDirection(dVector uv) override;
};

// Disc covering the whole sphere; its rim looks straight back.
class TQC_API dAngularMapping : public dPanoramicConversion {
public:
    dAngularMapping();
    dVector toTextureCoordinates(dVector direction) override;
    dVector toDirection(dVector uv) override;
};

// Latitude-longitude image: u longitude, v latitude.
class TQC_API dSphericalMapping : public dPanoramicConversion {
public:
    dSphericalMapping();
    dVector toTextureCoordinates(dVector direction) override;
    dVector toDirection(dVector uv) override;
};

// Mirror ball: the centre of the disc looks along +z, its rim along -z.
class TQC_API dBallMapping : public dPanoramicConversion {
public:
    dBallMapping();
    dVector toTextureCoordinates(dVector direction) override;
    dVector toDirection(dVector uv) override;
};

}  // namespace TQC

#endif
