/*
 * Implements a family of colour transforms, each defined by a float function per channel and its
 * inverse. The root class runs 8-bit and 16-bit channel values through those float functions: it
 * normalises them to 0..1, scales the result back and rounds. Per-channel transforms apply the
 * float function to all four channels of a colour and restore alpha when skipAlpha is set, which
 * the root constructor does by default. Whole-colour transforms keep identity float functions and
 * work on the colour as a whole through transformCl and inverseCl.
 */
#include "tqc/colortransform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bits.h"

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
    // For example 127.5 stays 127 while 127.6 becomes 128.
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
    // The byte is normalised to 0..1, passed through transformFl for its channel and scaled back;
    // 255 becomes 1.0, and a result of 1.2 clamps back to 255.
    return toChannel<unsigned char>(kMax8 * transformFl(static_cast<float>(v) / kMax8, channel), kMax8);
}

unsigned short dColorTransform::transformSh(unsigned short v, int channel) const {
    // Same path on the 0..65535 scale.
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
    // Alpha goes through the float function too and is then restored when skipAlpha is set, so the
    // default leaves alpha untouched.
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
// The transform raises each channel to 1/gamma and the inverse raises it to gamma; with gamma 2, a
// value of 0.25 becomes 0.5 and goes back to 0.25.
float dGamma::transformFl(float v, int ch) const { return powf(v, static_cast<float>(1.0 / gamma[ch])); }
float dGamma::inverseFl(float v, int ch) const { return powf(v, gamma[ch]); }

// Balance steps per unit, by units (1, 2, 3) and space.
constexpr float kLogStep[3] = {0.0009775171f, 0.010997067f, 0.0659824f};
constexpr float kLinearStep[3] = {0.014814844f, 0.16667f, 1.0f};
// The asserts pin the log steps bit for bit to 1/1023, 11.25/1023 and 67.5/1023, and the first two
// linear steps to fixed bit patterns.
static_assert(floatBits(kLogStep[0]) == floatBits(1.0f / 1023.0f), "log step of units 1");
static_assert(floatBits(kLogStep[1]) == floatBits(11.25f / 1023.0f), "log step of units 2");
static_assert(floatBits(kLogStep[2]) == floatBits(67.5f / 1023.0f), "log step of units 3");
static_assert(floatBits(kLinearStep[0]) == 0x3c72b9f6u, "linear step of units 1");
static_assert(floatBits(kLinearStep[1]) == 0x3e2aab8au, "linear step of units 2");

dBalance::dBalance() : units(1), space(dColorSpaceLog), balance(0.0f) {}
dBalance::dBalance(_dColorSpace s, dColor b, int u) : units(u), space(s), balance(b) {}
dBalance::dBalance(_dColorSpace s, float b, int u) : units(u), space(s), balance(b) {}

float dBalance::step() const {
    // Units outside 1..3, or a space that is neither log nor linear, give step 0, which the
    // transforms treat as identity.
    if (units < 1 || units > 3) return 0.0f;
    if (space == dColorSpaceLog) return kLogStep[units - 1];
    if (space == dColorSpaceLinear) return kLinearStep[units - 1];
    return 0.0f;
}

float dBalance::transformFl(float v, int ch) const {
    float k = step();
    if (k == 0.0f) return v;
    // Log space shifts the value by balance times step; linear space scales it by 2 to that power.
    // In linear space with units 3 (step 1), a balance of 1 doubles the value and -1 halves it; in
    // log space with units 1, a balance of 10 adds about 0.0098.
    if (space == dColorSpaceLog) return v + balance[ch] * k;
    return v * powf(2.0f, balance[ch] * k);
}

float dBalance::inverseFl(float v, int ch) const {
    float k = step();
    if (k == 0.0f) return v;
    // Undoes the shift or scale of transformFl with the same step.
    if (space == dColorSpaceLog) return v - balance[ch] * k;
    return v / powf(2.0f, balance[ch] * k);
}

namespace {
dColor scaled(const dColor& c, float scale) {
    return dColor(c.r() / scale, c.g() / scale, c.b() / scale, c.a() / scale);
}
}  // namespace

// The three thresholds are stored divided by scale, so values given on a 0..255 scale with scale
// 255 compare against 0..1 channels.
dSolarize::dSolarize(dColor lo, dColor mid, dColor hi, float s, int below, int above)
    : low(scaled(lo, s)), middle(scaled(mid, s)), high(scaled(hi, s)), scale(s), keepBelow(below), keepAbove(above) {}

float dSolarize::transformFl(float v, int ch) const {
    float lo = low[ch], mid = middle[ch], hi = high[ch];
    // Four bands: below lo keeps v or gives 0, lo..mid ramps up from 0 to 1, mid..hi ramps down
    // from 1 to 0, and from hi on keeps v or gives 0. With lo 0.2, mid 0.5 and hi 0.8, both 0.35
    // and 0.65 give 0.5. A NaN v fails every test and lands in the last band.
    if (lo > v) return keepBelow != 0 ? v : 0.0f;
    if (mid > v) return (v - lo) / (mid - lo);
    if (hi > v) return (hi - v) / (hi - mid);
    return keepAbove != 0 ? v : 0.0f;
}

float dSolarize::inverseFl(float v, int ch) const {
    float lo = low[ch], mid = middle[ch], hi = high[ch];
    // For v below mid, maps v onto the rising ramp from lo toward mid; otherwise maps it onto the
    // falling ramp from hi toward mid.
    if (mid > v) return lo + (mid - lo) * v;
    return hi - v * (hi - mid);
}

dClamp::dClamp(dColor lo, dColor hi) : min(lo), max(hi) {}

float dClamp::transformFl(float v, int ch) const {
    // When the range is inverted, every value gives min.
    if (min[ch] > max[ch]) return min[ch];
    if (min[ch] > v) return min[ch];
    // A NaN v fails both tests and passes through unchanged.
    if (v > max[ch]) return max[ch];
    return v;
}

// Clamping loses information, so the inverse passes values through.
float dClamp::inverseFl(float v, int) const { return v; }

dThreshold::dThreshold(dColor t) : threshold(t) {}
// Values strictly below the threshold become 0; a value equal to it is kept.
float dThreshold::transformFl(float v, int ch) const { return threshold[ch] > v ? 0.0f : v; }
float dThreshold::inverseFl(float v, int) const { return v; }

dInvert::dInvert(dColor r) : reference(r) {}
// Reflecting about reference is its own inverse: r - (r - v) gives v.
float dInvert::transformFl(float v, int ch) const { return reference[ch] - v; }
float dInvert::inverseFl(float v, int ch) const { return reference[ch] - v; }

// ---------------------------------------------------------------- whole colour

dColorTransform4::dColorTransform4() {}
// The float functions are identities, so the integer-channel conversions of whole-colour
// transforms only rescale and round.
float dColorTransform4::transformFl(float v, int) const { return v; }
float dColorTransform4::inverseFl(float v, int) const { return v; }

dExpand::dExpand(dColor lo, dColor hi) : min(lo), max(hi) {}
// expand and compress are inverses of each other, so each class uses the other's function as its
// inverse.
dColor dExpand::transformCl(dColor c) const { return dColor::expand(c, min, max); }
dColor dExpand::inverseCl(dColor c) const { return dColor::compress(c, min, max); }

dCompress::dCompress(dColor lo, dColor hi) : min(lo), max(hi) {}
dColor dCompress::transformCl(dColor c) const { return dColor::compress(c, min, max); }
dColor dCompress::inverseCl(dColor c) const { return dColor::expand(c, min, max); }

namespace {
// Multiplies or divides r, g and b by alpha; alpha itself is kept. With
// skipZeroAlpha a colour whose alpha is not above 0 passes unchanged.
dColor premultiply(const dColor& c, bool skipZeroAlpha) {
    // A NaN alpha fails the test and is not skipped.
    if (skipZeroAlpha && 0.0f >= c.a()) return c;
    dColor out = c * dColor(c.a());
    out.a() = c.a();
    return out;
}

dColor unpremultiply(const dColor& c, bool skipZeroAlpha) {
    if (skipZeroAlpha && 0.0f >= c.a()) return c;
    // Follows the zero-divisor rule, so alpha 0 without skipping gives r, g and b of 0; (0.2, 0.4,
    // 0.6, 0.5) gives (0.4, 0.8, 1.2, 0.5).
    dColor out = c / dColor(c.a());
    out.a() = c.a();
    return out;
}
}  // namespace

dMatteMult::dMatteMult(bool skip) : skipZeroAlpha(skip) {}
dColor dMatteMult::transformCl(dColor c) const { return premultiply(c, skipZeroAlpha); }
dColor dMatteMult::inverseCl(dColor c) const { return unpremultiply(c, skipZeroAlpha); }

dMatteDiv::dMatteDiv(bool skip) : skipZeroAlpha(skip) {}
dColor dMatteDiv::transformCl(dColor c) const { return unpremultiply(c, skipZeroAlpha); }
dColor dMatteDiv::inverseCl(dColor c) const { return premultiply(c, skipZeroAlpha); }

// The order string is copied and owned. Null leaves no order, and transformCl then passes colours
// through.
dReorder::dReorder(const char* o) : order(o ? strdup(o) : nullptr) {}
dReorder::~dReorder() { free(order); }

void dReorder::setOrder(const char* o) {
    // Copying before freeing keeps setOrder working when it is handed the object's own current
    // string.
    char* copy = o ? strdup(o) : nullptr;
    free(order);
    order = copy;
}

dColor dReorder::transformCl(dColor c) const {
    dColor out = c;
    if (!order) return out;
    // Character i names the source of output channel i, read from the unchanged input so swaps
    // work: "bgr" gives (b, g, r, a). At most four characters are read; unknown characters, and
    // channels past the end of the string, keep their input value.
    for (int i = 0; i < 4 && order[i] != '\0'; ++i) {
        switch (order[i]) {
        case 'r': out[i] = c.r(); break;
        case 'g': out[i] = c.g(); break;
        case 'b': out[i] = c.b(); break;
        case 'a': out[i] = c.a(); break;
        case '0': out[i] = 0.0f; break;
        case '1': out[i] = 1.0f; break;
        default: break;
        }
    }
    return out;
}

// The reordering is not undone; the inverse passes colours through.
dColor dReorder::inverseCl(dColor c) const { return c; }

dSetColor::dSetColor(dColor r)
    : replacement(r), rEnable(false), gEnable(false), bEnable(false), aEnable(false) {}

void dSetColor::setEnable(dBoolean r, dBoolean g, dBoolean b, dBoolean a) {
    rEnable = r;
    gEnable = g;
    bEnable = b;
    aEnable = a;
}

dColor dSetColor::transformCl(dColor c) const {
    // Only enabled channels take the replacement value; with none enabled, as after construction,
    // colours pass through.
    const bool enabled[4] = {rEnable, gEnable, bEnable, aEnable};
    dColor out = c;
    for (int i = 0; i < 4; ++i)
        if (enabled[i]) out[i] = replacement[i];
    return out;
}

dColor dSetColor::inverseCl(dColor c) const { return c; }

dSetAlpha::dSetAlpha(dScalar a) : alpha(a) {}

dColor dSetAlpha::transformCl(dColor c) const {
    dColor out = c;
    // Alpha becomes the fixed value; r, g and b are kept.
    out.a() = alpha;
    return out;
}

dColor dSetAlpha::inverseCl(dColor c) const { return c; }

}  // namespace TQC
