#include "tqc/colortransform.h"

#include <cmath>

namespace TQC {

namespace {

// A channel value scaled to [0, n] and rounded with halves going down. The
// clamp lets a NaN through, so it is sent to 0 here before any conversion.
template <class Int>
Int toChannel(float x, float n) {
    if (x > n) x = n;
    else if (x < 0.0f) x = 0.0f;
    if (!(x >= 0.0f)) return 0;
    double d = x;
    Int whole = static_cast<Int>(d);
    return d - std::floor(d) > 0.5 ? static_cast<Int>(whole + 1) : whole;
}

const float kMax8 = 255.0f;
const float kMax16 = 65535.0f;

}  // namespace

// ---------------------------------------------------------------- root

dColorTransform::dColorTransform() : skipAlpha(true) {}
dColorTransform::~dColorTransform() {}

void dColorTransform::setSkipAlpha(bool skip) { skipAlpha = skip; }
bool dColorTransform::getSkipAlpha() const { return skipAlpha; }

unsigned char dColorTransform::transformCh(unsigned char v, int channel) const {
    return toChannel<unsigned char>(kMax8 * transformFl(static_cast<float>(v) / kMax8, channel), kMax8);
}

unsigned short dColorTransform::transformSh(unsigned short v, int channel) const {
    return toChannel<unsigned short>(kMax16 * transformFl(static_cast<float>(v) / kMax16, channel), kMax16);
}

unsigned char dColorTransform::inverseCh(unsigned char v, int channel) const {
    return toChannel<unsigned char>(kMax8 * inverseFl(static_cast<float>(v) / kMax8, channel), kMax8);
}

unsigned short dColorTransform::inverseSh(unsigned short v, int channel) const {
    return toChannel<unsigned short>(kMax16 * inverseFl(static_cast<float>(v) / kMax16, channel), kMax16);
}

// ---------------------------------------------------------------- per channel

dColorTransform1::dColorTransform1() {}

dColor dColorTransform1::transformCl(dColor c) const {
    dColor out;
    for (int i = 0; i < 4; ++i) out[i] = transformFl(c[i], i);
    if (skipAlpha) out.a() = c.a();
    return out;
}

dColor dColorTransform1::inverseCl(dColor c) const {
    dColor out;
    for (int i = 0; i < 4; ++i) out[i] = inverseFl(c[i], i);
    if (skipAlpha) out.a() = c.a();
    return out;
}

dGamma::dGamma(dColor g) : gamma(g) {}
void dGamma::setGamma(dColor g) { gamma = g; }
float dGamma::transformFl(float v, int ch) const { return powf(v, static_cast<float>(1.0 / gamma[ch])); }
float dGamma::inverseFl(float v, int ch) const { return powf(v, gamma[ch]); }

// ---------------------------------------------------------------- whole colour

dColorTransform4::dColorTransform4() {}
float dColorTransform4::transformFl(float v, int) const { return v; }
float dColorTransform4::inverseFl(float v, int) const { return v; }

}  // namespace TQC
