// Arithmetic on doubles that gives the same result on every build and under
// every floating-point state a host may leave. On 32-bit Windows the host (or
// another plugin in its process) may have lowered the x87 unit's precision or
// unmasked its invalid-operation, division-by-zero and overflow exceptions,
// and the C and C++ runtimes convert numbers on the x87 unit. On every x86
// build it may have set the rounding toward zero, down or up, or flush-to-zero
// and denormals-are-zero, in the x87 unit or in MXCSR, which the SSE unit
// obeys. So here:
//
//   - doubles are classified, built and truncated with integer operations on
//     their bits (the fields below);
//   - a floating-point operation that rounds is made only in double precision
//     (SSE2 on x86, never the x87 unit), inside one inline-assembly block
//     that sets MXCSR to rounding to nearest (ties to even), every exception
//     masked, neither flush-to-zero nor denormals-are-zero, and then loads
//     the host's MXCSR again, its exception flags as they were. Every result
//     is the one of rounding to nearest, and the host's state is left
//     exactly as it was. Other operations (integer conversions, the exact
//     sums) are exact, so no rounding mode changes them;
//   - a floating-point operation is made only on operands for which it can
//     neither overflow, underflow, divide by zero nor be invalid;
//   - no function returns a double unless it is always inlined: a 32-bit
//     function returns one in an x87 register. Results are integers, or a
//     double's bits.
#ifndef QV_AUDIO_DOUBLE_ARITHMETIC_H
#define QV_AUDIO_DOUBLE_ARITHMETIC_H

#include <cstdint>
#include <cstring>

// The bit fields of an IEEE 754 double.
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

// Turns a double into a 32-bit integer: truncated toward zero to a signed
// 64-bit integer whose low 32 bits, read as signed, are the result. Infinite,
// not-a-number and values beyond the signed 64-bit range give 0.
int32_t TruncateToInt32(double value);

// fraction x length, multiplied in double precision rounding to nearest and
// truncated as TruncateToInt32 does.
int32_t TruncatedProduct(double fraction, int32_t length);

// part / whole x 1000, each step in double precision rounding to nearest,
// truncated as TruncateToInt32 does; 0 for a whole of 0 (where the quotient would be
// infinite or not a number).
int32_t TruncatedPerMille(int32_t part, int32_t whole);

// A decimal number without its sign, as a reader of decimal text finds it:
// (the significant digits, as an integer) x 10^exponent, plus less than one
// unit of the last digit when `truncated`.
struct DecimalValue {
  // Significant digits beyond this many only count as "some nonzero digit
  // followed": a decimal number halfway between two doubles has at most 767
  // significant digits, so the first 768 decide the rounding and the rest
  // only break a tie upwards.
  static constexpr int kMaxDigits = 800;

  unsigned char digits[kMaxDigits];  // 0 to 9 each, the first one nonzero
  int count = 0;                     // digits held; 0 for a zero
  bool truncated = false;            // a nonzero digit beyond those was dropped
  long long exponent = 0;
};

// The double nearest to `value`, ties to even, as strtod or std::from_chars
// give it in the "C" locale, as its bits: an infinity beyond the range of a
// double, a zero below half the smallest subnormal.
std::uint64_t NearestDoubleBits(const DecimalValue& value);

#endif
