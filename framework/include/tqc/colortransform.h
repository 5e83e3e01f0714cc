#ifndef TQC_COLORTRANSFORM_H
#define TQC_COLORTRANSFORM_H

#include "tqc/api.h"
#include "tqc/types.h"

namespace TQC {

// Maps a colour to a colour and back, on a whole colour or on one channel
// (float, 8-bit or 16-bit). Operations never modify the object, so one
// transform may serve many threads while no setter runs.
class TQC_API dColorTransform {
public:
    dColorTransform();
    virtual ~dColorTransform();

    virtual dColor transformCl(dColor c) const = 0;
    virtual float transformFl(float v, int channel) const = 0;
    virtual unsigned char transformCh(unsigned char v, int channel) const;
    virtual unsigned short transformSh(unsigned short v, int channel) const;
    virtual dColor inverseCl(dColor c) const = 0;
    virtual float inverseFl(float v, int channel) const = 0;
    virtual unsigned char inverseCh(unsigned char v, int channel) const;
    virtual unsigned short inverseSh(unsigned short v, int channel) const;

    void setSkipAlpha(bool skip);
    bool getSkipAlpha() const;

protected:
    bool skipAlpha;
};

// Applies one function to each channel by itself; alpha is kept when
// skipAlpha is set.
class TQC_API dColorTransform1 : public dColorTransform {
public:
    dColorTransform1();
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;
};

// Needs the whole colour at once; single channels pass unchanged.
class TQC_API dColorTransform4 : public dColorTransform {
public:
    dColorTransform4();
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;
};

class TQC_API dGamma : public dColorTransform1 {
public:
    explicit dGamma(dColor gamma);
    void setGamma(dColor gamma);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    dColor gamma;
};

}  // namespace TQC

#endif
