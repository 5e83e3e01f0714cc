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

// Fixed to int so that any other value is a valid space (one with no step).
enum _dColorSpace : int { dColorSpaceLog = 0, dColorSpaceLinear = 1 };

// Shifts (log space) or scales by powers of two (linear space) in steps whose
// size `units` selects: 1, 2 or 3 (one step of 3 is six of 2 and 67.5 of 1).
class TQC_API dBalance : public dColorTransform1 {
public:
    // Units 1: with a zero balance any step leaves values unchanged.
    dBalance();
    dBalance(_dColorSpace space, dColor balance, int units);
    dBalance(_dColorSpace space, float balance, int units);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    // Step per unit of balance; 0 where the units or the space define none.
    float step() const;

    int units;
    _dColorSpace space;
    dColor balance;
};

class TQC_API dSolarize : public dColorTransform1 {
public:
    // The three bounds are stored divided by scale.
    dSolarize(dColor low, dColor middle, dColor high, float scale, int keepBelow, int keepAbove);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    dColor low, middle, high;
    float scale;
    int keepBelow, keepAbove;
};

class TQC_API dClamp : public dColorTransform1 {
public:
    dClamp(dColor min, dColor max);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    dColor min, max;
};

class TQC_API dThreshold : public dColorTransform1 {
public:
    explicit dThreshold(dColor threshold);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    dColor threshold;
};

class TQC_API dInvert : public dColorTransform1 {
public:
    explicit dInvert(dColor reference);
    float transformFl(float v, int channel) const override;
    float inverseFl(float v, int channel) const override;

private:
    dColor reference;
};

class TQC_API dExpand : public dColorTransform4 {
public:
    dExpand(dColor min, dColor max);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    dColor min, max;
};

class TQC_API dCompress : public dColorTransform4 {
public:
    dCompress(dColor min, dColor max);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    dColor min, max;
};

// Premultiplies by alpha; the inverse divides (a zero alpha gives 0).
class TQC_API dMatteMult : public dColorTransform4 {
public:
    explicit dMatteMult(bool skipZeroAlpha);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    bool skipZeroAlpha;
};

// Divides by alpha; the inverse premultiplies.
class TQC_API dMatteDiv : public dColorTransform4 {
public:
    explicit dMatteDiv(bool skipZeroAlpha);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    bool skipZeroAlpha;
};

// Rebuilds a colour from an order string such as "bgra": character i sets
// channel i from 'r', 'g', 'b', 'a', '0' or '1'. A null order is the
// identity. The object owns its copy of the string and cannot be copied.
class TQC_API dReorder : public dColorTransform4 {
public:
    explicit dReorder(const char* order);
    ~dReorder() override;
    dReorder(const dReorder&) = delete;
    dReorder& operator=(const dReorder&) = delete;
    void setOrder(const char* order);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    char* order;
};

// Replaces the enabled channels; all four start disabled.
class TQC_API dSetColor : public dColorTransform4 {
public:
    explicit dSetColor(dColor replacement);
    void setEnable(dBoolean r, dBoolean g, dBoolean b, dBoolean a);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    dColor replacement;
    dBoolean rEnable, gEnable, bEnable, aEnable;
};

class TQC_API dSetAlpha : public dColorTransform4 {
public:
    explicit dSetAlpha(dScalar alpha);
    dColor transformCl(dColor c) const override;
    dColor inverseCl(dColor c) const override;

private:
    dScalar alpha;
};

}  // namespace TQC

#endif
