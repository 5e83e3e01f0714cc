/*
 * Value types for shader code: a four-channel colour and a three-component vector that convert to
 * and from miColor and miVector, a float-sized scalar and a one-byte boolean. Arithmetic works
 * component by component. An index outside the valid range falls back to the first component, and
 * division by a zero component yields 0 instead of an infinity. The static asserts at the end pin
 * each type to the size of its renderer counterpart.
 */
#ifndef TQC_TYPES_H
#define TQC_TYPES_H

#include "mrshader.h"
#include "tqc/api.h"

namespace TQC {

// Colour with alpha; every operation acts on all four channels.
class TQC_API dColor {
public:
    dColor(float v = 0);
    dColor(float r, float g, float b, float a);
    dColor(miColor c) : c_{c.r, c.g, c.b, c.a} {}

    float& r() { return c_[0]; }
    float& g() { return c_[1]; }
    float& b() { return c_[2]; }
    float& a() { return c_[3]; }
    // The same four floats under point names, so a dColor can serve as a 4D point.
    float& x() { return c_[0]; }
    float& y() { return c_[1]; }
    float& z() { return c_[2]; }
    float& w() { return c_[3]; }
    const float& r() const { return c_[0]; }
    const float& g() const { return c_[1]; }
    const float& b() const { return c_[2]; }
    const float& a() const { return c_[3]; }

    // An index outside 0..3 selects r rather than failing.
    float& operator[](int i) { return c_[(i >= 0 && i <= 3) ? i : 0]; }
    const float& operator[](int i) const { return c_[(i >= 0 && i <= 3) ? i : 0]; }

    dColor(const dColor& o) = default;
    dColor& operator=(const dColor& o) = default;
    dColor& operator=(miColor c) { c_[0] = c.r; c_[1] = c.g; c_[2] = c.b; c_[3] = c.a; return *this; }
    // Assigning a float broadcasts it to all four channels, alpha included.
    dColor& operator=(const float& v) { c_[0] = c_[1] = c_[2] = c_[3] = v; return *this; }
    // With the implicit conversions in both directions, dColor and miColor can be mixed in
    // expressions.
    operator miColor() const { return miColor{c_[0], c_[1], c_[2], c_[3]}; }

    dColor operator+(const dColor& o) const { return apply(o, [](float p, float q) { return p + q; }); }
    dColor operator-(const dColor& o) const { return apply(o, [](float p, float q) { return p - q; }); }
    dColor operator*(const dColor& o) const { return apply(o, [](float p, float q) { return p * q; }); }
    dColor operator/(const dColor& o) const;
    dColor& operator+=(const dColor& o) { return *this = *this + o; }
    dColor& operator-=(const dColor& o) { return *this = *this - o; }
    dColor& operator*=(const dColor& o) { return *this = *this * o; }
    bool operator!=(const dColor& o) const {
        return c_[0] != o.c_[0] || c_[1] != o.c_[1] || c_[2] != o.c_[2] || c_[3] != o.c_[3];
    }

    // Maps each channel from 0..1 into lo..hi; for example c 0.5 with lo 0.2 and hi 0.6 gives 0.4.
    static dColor compress(const dColor& c, const dColor& lo, const dColor& hi) { return lo + c * (hi - lo); }
    // Inverse of compress, mapping lo..hi back to 0..1: 0.4 with lo 0.2 and hi 0.6 gives 0.5. It
    // divides directly, so the zero-divisor rule of operator/ does not apply to a channel where lo
    // equals hi.
    static dColor expand(const dColor& c, const dColor& lo, const dColor& hi) {
        dColor d = hi - lo, n = c - lo;
        return dColor(n.c_[0] / d.c_[0], n.c_[1] / d.c_[1], n.c_[2] / d.c_[2], n.c_[3] / d.c_[3]);
    }

private:
    // Builds a colour by applying f to each pair of matching channels.
    template <class F>
    dColor apply(const dColor& o, F f) const {
        return dColor(f(c_[0], o.c_[0]), f(c_[1], o.c_[1]), f(c_[2], o.c_[2]), f(c_[3], o.c_[3]));
    }
    float c_[4];
};

class TQC_API dScalar;

// Three-component vector with the layout of miVector.
class TQC_API dVector {
public:
    dVector(float v = 0);
    dVector(float x, float y, float z);
    dVector(miVector v) : v_{v.x, v.y, v.z} {}

    float& x() { return v_[0]; }
    float& y() { return v_[1]; }
    float& z() { return v_[2]; }
    const float& x() const { return v_[0]; }
    const float& y() const { return v_[1]; }
    const float& z() const { return v_[2]; }

    // An index outside 0..2 selects x.
    float& operator[](int i) { return v_[(i >= 0 && i <= 2) ? i : 0]; }
    const float& operator[](int i) const { return v_[(i >= 0 && i <= 2) ? i : 0]; }

    dVector(const dVector& o) = default;
    dVector& operator=(const dVector& o) = default;
    dVector& operator=(miVector v) { v_[0] = v.x; v_[1] = v.y; v_[2] = v.z; return *this; }
    operator miVector() const { return miVector{v_[0], v_[1], v_[2]}; }

    dVector operator+(const dVector& o) const { return dVector(v_[0] + o.v_[0], v_[1] + o.v_[1], v_[2] + o.v_[2]); }
    dVector operator-(const dVector& o) const { return dVector(v_[0] - o.v_[0], v_[1] - o.v_[1], v_[2] - o.v_[2]); }
    dVector operator*(const dVector& o) const { return dVector(v_[0] * o.v_[0], v_[1] * o.v_[1], v_[2] * o.v_[2]); }
    dVector operator/(const dVector& o) const;
    dVector& operator-=(const dVector& o) { return *this = *this - o; }

    static dVector clamp(const dVector& v, const dVector& lo, const dVector& hi);

private:
    float v_[3];
};

class TQC_API dScalar {
public:
    dScalar(float v);
    operator float() const { return v_; }

    dScalar(const dScalar& o) = default;
    dScalar& operator=(const dScalar& o) = default;
    dScalar& operator=(const float& v) { v_ = v; return *this; }

    dScalar operator+(const dScalar& o) const { return dScalar(v_ + o.v_); }
    dScalar operator-(const dScalar& o) const { return dScalar(v_ - o.v_); }
    dScalar operator*(const dScalar& o) const { return dScalar(v_ * o.v_); }
    // A zero divisor of either sign gives 0, since -0 compares equal to 0.
    dScalar operator/(const dScalar& o) const { return dScalar(o.v_ == 0.0f ? 0.0f : v_ / o.v_); }
    dScalar& operator+=(const dScalar& o) { v_ = v_ + o.v_; return *this; }
    dScalar& operator*=(const dScalar& o) { v_ = v_ * o.v_; return *this; }

    // Ordered comparisons: false whenever either side is a NaN.
    bool operator<(const dScalar& o) const { return v_ < o.v_; }
    bool operator<=(const dScalar& o) const { return v_ <= o.v_; }
    bool operator>=(const dScalar& o) const { return v_ >= o.v_; }

    // Takes the smaller of v and hi, then the larger of that and lo. So lo wins when lo exceeds
    // hi, and a NaN v ends at hi: clamp(NaN, 0, 1) gives 1, clamp(5, 0, 1) gives 1 and clamp(0.5,
    // 1, 0) gives 1.
    static dScalar clamp(const dScalar& v, const dScalar& lo, const dScalar& hi) {
        float m = (v.v_ < hi.v_) ? v.v_ : hi.v_;
        return dScalar((lo.v_ < m) ? m : lo.v_);
    }

private:
    float v_;
};

class TQC_API dBoolean {
public:
    dBoolean(bool b);
    operator bool() const { return b_; }

private:
    bool b_;
};

TQC_API dVector operator*(const dVector& v, const dScalar& s);

// Zero-divisor rule: a divisor component equal to zero (either sign) gives +0.
inline float divideOrZero(float n, float d) { return d == 0.0f ? 0.0f : n / d; }

// Each channel follows the zero-divisor rule: (1, 2, 3, 4) / (2, 0, 1, 0) gives (0.5, 0, 3, 0).
inline dColor dColor::operator/(const dColor& o) const {
    return dColor(divideOrZero(c_[0], o.c_[0]), divideOrZero(c_[1], o.c_[1]),
                  divideOrZero(c_[2], o.c_[2]), divideOrZero(c_[3], o.c_[3]));
}

inline dVector dVector::operator/(const dVector& o) const {
    return dVector(divideOrZero(v_[0], o.v_[0]), divideOrZero(v_[1], o.v_[1]), divideOrZero(v_[2], o.v_[2]));
}

// The float components convert implicitly to dScalar for the scalar clamp, so each component
// follows its lo-wins and NaN rules.
inline dVector dVector::clamp(const dVector& v, const dVector& lo, const dVector& hi) {
    dVector r;
    for (int i = 0; i < 3; ++i) r.v_[i] = dScalar::clamp(v.v_[i], lo.v_[i], hi.v_[i]);
    return r;
}

// Checks that each wrapper adds nothing to the size of the data it holds.
static_assert(sizeof(dColor) == sizeof(miColor), "dColor has the layout of miColor");
static_assert(sizeof(dVector) == sizeof(miVector), "dVector has the layout of miVector");
static_assert(sizeof(dScalar) == 4 && sizeof(dBoolean) == 1, "value type sizes");

}  // namespace TQC

#endif
