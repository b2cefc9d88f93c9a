// The bit fields of an IEEE 754 double, for code that classifies, builds or
// truncates doubles with integer operations instead of floating-point
// instructions: on 32-bit Windows those would depend on the control words
// the host leaves (the x87 unit's precision, unmasked exceptions).
#ifndef QV_AUDIO_DOUBLE_BITS_H
#define QV_AUDIO_DOUBLE_BITS_H

#include <cstdint>
#include <cstring>

namespace double_bits {

constexpr int kFractionBits = 52;
constexpr int kExponentBias = 1023;
constexpr int kExponentAllOnes = 0x7FF;  // infinities and NaN
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kFractionBits;
constexpr std::uint64_t kInfinity = std::uint64_t{kExponentAllOnes} << kFractionBits;

inline std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline double DoubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The exponent field as stored: 0 for zero and subnormals, 0x7FF for
// infinities and NaN.
inline int BiasedExponent(std::uint64_t bits) {
  return static_cast<int>((bits >> kFractionBits) & kExponentAllOnes);
}

}  // namespace double_bits

#endif
