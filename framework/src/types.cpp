/*
 * Builds the colour, vector, scalar and boolean value types, a single float filling every
 * component, and scales a vector by a scalar.
 */
#include "tqc/types.h"

namespace TQC {

dColor::dColor(float v) : c_{v, v, v, v} {}
dColor::dColor(float r, float g, float b, float a) : c_{r, g, b, a} {}

dVector::dVector(float v) : v_{v, v, v} {}
dVector::dVector(float x, float y, float z) : v_{x, y, z} {}

dScalar::dScalar(float v) : v_(v) {}

dBoolean::dBoolean(bool b) : b_(b) {}

dVector operator*(const dVector& v, const dScalar& s) {
    float f = s;
    return dVector(v.x() * f, v.y() * f, v.z() * f);
}

}  // namespace TQC
