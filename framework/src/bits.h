#ifndef TQC_BITS_H
#define TQC_BITS_H

#include <cstdint>

namespace TQC {

// The IEEE bits of a float at compile time, to pin constants exactly.
constexpr uint32_t floatBits(float f) { return __builtin_bit_cast(uint32_t, f); }

}  // namespace TQC

#endif
