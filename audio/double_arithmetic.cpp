// Arithmetic on doubles that no floating-point state changes.
//
// A decimal value becomes the double nearest to it, ties to even, as strtod
// or std::from_chars give it in the "C" locale. Those cannot be used on
// 32-bit Windows: the C and C++ runtimes convert on the x87 unit, whose
// precision a host (or another plugin in its process) may have lowered to 24
// bits, so "4.5e15" would come out as 4499999907905536. Here:
//
//   - Most values take the fast path: at most 19 significant digits whose
//     integer m is at most 2^53, and a power of ten 10^e with |e| <= 22. m
//     and 10^e are then both doubles exactly, so one multiplication or
//     division in double precision rounds once, to the nearest double.
//     Neither can overflow, underflow, divide by zero or be invalid.
//   - Every other value is converted exactly with integers: the digits and
//     the power of ten as big integers, a long division to 54 bits and its
//     remainder, rounded to nearest even by hand and assembled into the
//     double's bits. No floating-point instruction at all.
//
// Every rounding operation (the fast path's one, the seek's product, the
// report's quotient and product) runs on x86 in one inline-assembly block
// that saves MXCSR, loads kNearestMxcsr (rounding to nearest, every
// exception masked, no flush-to-zero, no denormals-are-zero), makes the
// SSE2 instruction and loads the saved MXCSR again. So the host's rounding
// mode and flush-to-zero never apply, the host's exception flags come back
// exactly as they were (the inexact flag of the operation is dropped with
// the rest), and no exception the host unmasked can be raised. The compiler
// cannot move the operation out of the block, nor the block's own MXCSR
// loads away from it. Elsewhere the plain operators are used.
#include "audio/double_arithmetic.h"

#include <limits>

namespace {

using double_bits::BiasedExponent;
using double_bits::BitsOf;
using double_bits::kExponentAllOnes;
using double_bits::kExponentBias;
using double_bits::kFractionBits;
using double_bits::kFractionMask;
using double_bits::kHiddenBit;
using double_bits::kInfinity;
using double_bits::kSignBit;

// Digits that fit an unsigned 64-bit integer whatever they are.
constexpr int kFastDigits = 19;
constexpr std::uint64_t kFastLimit = std::uint64_t{1} << 53;
constexpr int kFastPowerLimit = 22;
constexpr double kPowersOfTen[kFastPowerLimit + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number in [10^309, ...) is beyond the largest double even before
// rounding; one below 10^-324 is less than half the smallest subnormal.
constexpr long long kOverflowMagnitude = 309;
constexpr long long kUnderflowMagnitude = -324;

// An unsigned integer of up to kLimbs x 32 bits, on the stack. The largest
// numbers the conversion makes have about 3800 bits: 10^1123 (the power of
// ten of 800 digits just above the underflow limit) shifted by 54 bits.
class BigNumber {
 public:
  static constexpr int kLimbs = 128;

  explicit BigNumber(std::uint32_t value) {
    limbs_[0] = value;
    size_ = value != 0 ? 1 : 0;
  }

  bool IsZero() const { return size_ == 0; }

  // this = this x factor + addend.
  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0 && size_ < kLimbs) limbs_[size_++] = static_cast<std::uint32_t>(carry);
  }

  void MultiplyByPowerOfTen(long long power) {
    for (; power >= 9; power -= 9) MultiplyAdd(1000000000u, 0);
    std::uint32_t rest = 1;
    for (; power > 0; --power) rest *= 10;
    if (rest != 1) MultiplyAdd(rest, 0);
  }

  int BitLength() const {
    if (size_ == 0) return 0;
    int bits = (size_ - 1) * 32;
    for (std::uint32_t top = limbs_[size_ - 1]; top != 0; top >>= 1) ++bits;
    return bits;
  }

  void ShiftLeft(int bits) {
    if (size_ == 0 || bits <= 0) return;
    const int whole = bits / 32;
    const int part = bits % 32;
    int size = size_ + whole + 1;
    if (size > kLimbs) size = kLimbs;  // never reached within the limits above
    for (int i = size - 1; i >= 0; --i) {
      const int from = i - whole;
      std::uint32_t limb = 0;
      if (from >= 0 && from < size_) limb = limbs_[from] << part;
      if (part != 0 && from - 1 >= 0 && from - 1 < size_) limb |= limbs_[from - 1] >> (32 - part);
      limbs_[i] = limb;
    }
    size_ = size;
    Trim();
  }

  void ShiftRightOne() {
    for (int i = 0; i < size_; ++i) {
      std::uint32_t limb = limbs_[i] >> 1;
      if (i + 1 < size_) limb |= limbs_[i + 1] << 31;
      limbs_[i] = limb;
    }
    Trim();
  }

  // this = this - other; this must not be smaller.
  void Subtract(const BigNumber& other) {
    std::uint32_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t subtrahend =
          std::uint64_t{i < other.size_ ? other.limbs_[i] : 0u} + borrow;
      borrow = limbs_[i] < subtrahend ? 1u : 0u;
      limbs_[i] = static_cast<std::uint32_t>(limbs_[i] - subtrahend);
    }
    Trim();
  }

  friend int Compare(const BigNumber& a, const BigNumber& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void Trim() {
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }

  std::uint32_t limbs_[kLimbs];
  int size_;
};

#if defined(__i386__) || defined(__x86_64__)
// MXCSR while an operation below runs: exception flags clear, denormals not
// read as zero (bit 6 clear), every exception masked (bits 7-12), rounding
// to nearest (bits 13-14 clear), no flush to zero (bit 15 clear).
constexpr std::uint32_t kNearestMxcsr = 0x1F80;
constexpr double kThousand = 1000.0;

// x * y, rounded to nearest, ties to even.
[[gnu::always_inline]] inline double NearestProduct(double x, double y) {
  std::uint32_t saved;
  __asm__(
      "stmxcsr %[saved]\n\t"
      "ldmxcsr %[nearest]\n\t"
      "mulsd %[y], %[x]\n\t"
      "ldmxcsr %[saved]"
      : [x] "+x"(x), [saved] "=m"(saved)
      : [y] "xm"(y), [nearest] "m"(kNearestMxcsr));
  return x;
}

// x / y, rounded to nearest, ties to even.
[[gnu::always_inline]] inline double NearestQuotient(double x, double y) {
  std::uint32_t saved;
  __asm__(
      "stmxcsr %[saved]\n\t"
      "ldmxcsr %[nearest]\n\t"
      "divsd %[y], %[x]\n\t"
      "ldmxcsr %[saved]"
      : [x] "+x"(x), [saved] "=m"(saved)
      : [y] "xm"(y), [nearest] "m"(kNearestMxcsr));
  return x;
}

// x / y x 1000, each step rounded to nearest, ties to even: both in one
// block, as the position report makes them often.
[[gnu::always_inline]] inline double NearestPerMille(double x, double y) {
  std::uint32_t saved;
  __asm__(
      "stmxcsr %[saved]\n\t"
      "ldmxcsr %[nearest]\n\t"
      "divsd %[y], %[x]\n\t"
      "mulsd %[thousand], %[x]\n\t"
      "ldmxcsr %[saved]"
      : [x] "+x"(x), [saved] "=m"(saved)
      : [y] "xm"(y), [thousand] "m"(kThousand), [nearest] "m"(kNearestMxcsr));
  return x;
}
#else
// Builds for other processors leave the rounding as the C runtime sets it.
inline double NearestProduct(double x, double y) { return x * y; }
inline double NearestQuotient(double x, double y) { return x / y; }
inline double NearestPerMille(double x, double y) { return x / y * 1000.0; }
#endif

// m as a double, exactly, for m <= 2^53: two conversions of 32-bit signed
// integers (one SSE2 instruction each on 32-bit Windows, where a 64-bit
// conversion would go through the x87 unit) and an exact sum. No step
// rounds, so no rounding mode changes the result.
[[gnu::always_inline]] inline double ExactDouble(std::uint64_t m) {
  const auto high = static_cast<std::int32_t>(m >> 31);
  const auto low = static_cast<std::int32_t>(m & 0x7FFFFFFFu);
  return static_cast<double>(high) * 2147483648.0 + static_cast<double>(low);
}

// The fast path; false when the value is not within its limits.
bool FastBits(const DecimalValue& value, std::uint64_t* bits) {
  if (value.truncated || value.count > kFastDigits) return false;
  std::uint64_t m = 0;
  for (int i = 0; i < value.count; ++i) m = m * 10 + value.digits[i];
  long long exponent = value.exponent;
  // Trailing zeros of a large power fold into m while it stays exact.
  while (exponent > kFastPowerLimit && m <= kFastLimit / 10) {
    m *= 10;
    --exponent;
  }
  if (m > kFastLimit || exponent > kFastPowerLimit || exponent < -kFastPowerLimit) return false;
  const double result = exponent >= 0 ? NearestProduct(ExactDouble(m), kPowersOfTen[exponent])
                                      : NearestQuotient(ExactDouble(m), kPowersOfTen[-exponent]);
  *bits = BitsOf(result);
  return true;
}

// The exact path: digits x 10^exponent as the quotient of two big integers,
// scaled by 2^shift into [2^53, 2^54), whose integer part q and remainder
// give the double by rounding to nearest, ties to even.
std::uint64_t ExactBits(const DecimalValue& value) {
  BigNumber numerator(0);
  std::uint32_t chunk = 0;
  std::uint32_t chunkScale = 1;
  for (int i = 0; i < value.count; ++i) {
    chunk = chunk * 10 + value.digits[i];
    chunkScale *= 10;
    if (chunkScale == 1000000000u) {
      numerator.MultiplyAdd(chunkScale, chunk);
      chunk = 0;
      chunkScale = 1;
    }
  }
  if (chunkScale != 1) numerator.MultiplyAdd(chunkScale, chunk);

  BigNumber denominator(1);
  if (value.exponent >= 0) {
    numerator.MultiplyByPowerOfTen(value.exponent);
  } else {
    denominator.MultiplyByPowerOfTen(-value.exponent);
  }

  // numerator / denominator lies in [2^(b-1), 2^(b+1)), b the difference of
  // their bit lengths; shift it into [2^53, 2^54).
  int shift = 53 - (numerator.BitLength() - denominator.BitLength());
  if (shift >= 0) {
    numerator.ShiftLeft(shift);
  } else {
    denominator.ShiftLeft(-shift);
  }
  BigNumber step = denominator;  // denominator x 2^53, then x 2^52, ...
  step.ShiftLeft(53);
  if (Compare(numerator, step) < 0) {
    numerator.ShiftLeft(1);
    ++shift;
  }
  std::uint64_t q = 0;
  for (int bit = 53; bit >= 0; --bit) {
    if (Compare(numerator, step) >= 0) {
      numerator.Subtract(step);
      q |= std::uint64_t{1} << bit;
    }
    if (bit > 0) step.ShiftRightOne();
  }
  const bool inexact = !numerator.IsZero() || value.truncated;

  // The value is q x 2^-shift, q of 54 bits. A normal double keeps its top
  // 53 bits under the exponent field 1076 - shift; below the normal range
  // the last bit kept weighs 2^-1074, so more of q's bits are dropped.
  const int biasedExponent = 1076 - shift;
  if (biasedExponent >= kExponentAllOnes) return kInfinity;
  const int dropped = biasedExponent >= 1 ? 1 : 2 - biasedExponent;
  if (dropped > 54) return 0;  // below half the smallest subnormal
  std::uint64_t mantissa = q >> dropped;
  const bool half = ((q >> (dropped - 1)) & 1) != 0;
  const bool belowHalf = inexact || (q & ((std::uint64_t{1} << (dropped - 1)) - 1)) != 0;
  if (half && (belowHalf || (mantissa & 1) != 0)) ++mantissa;
  // A mantissa that rounds up to 2^53 (or a subnormal one to 2^52) carries
  // into the exponent field by the addition.
  const std::uint64_t exponentField =
      biasedExponent >= 1 ? std::uint64_t(biasedExponent - 1) << kFractionBits : 0;
  const std::uint64_t bits = exponentField + mantissa;
  return bits >= kInfinity ? kInfinity : bits;
}

}  // namespace

int32_t TruncateToInt32(double value) {
  // Read from the double's bits with integer operations: a conversion
  // instruction would, on 32-bit Windows, run on the x87 unit and raise the
  // invalid-operation exception for values it cannot convert, should the
  // host have unmasked it.
  const std::uint64_t bits = BitsOf(value);
  const int exponent = BiasedExponent(bits) - kExponentBias;
  // Below 1 in magnitude (zeros and subnormals too) truncates to 0. From 2^63
  // on (infinities and NaN too) the value is beyond the signed 64-bit range,
  // except -2^63, whose low 32 bits are zero all the same.
  if (exponent < 0 || exponent >= 63) return 0;
  const std::uint64_t significand = (bits & kFractionMask) | kHiddenBit;
  const std::uint64_t magnitude = exponent >= kFractionBits
                                      ? significand << (exponent - kFractionBits)
                                      : significand >> (kFractionBits - exponent);
  // The truncated value in two's complement; its low 32 bits, read as signed.
  const std::uint64_t wide = (bits & kSignBit) != 0 ? ~magnitude + 1 : magnitude;
  const auto low = static_cast<std::uint32_t>(wide);
  return low <= static_cast<std::uint32_t>(std::numeric_limits<int32_t>::max())
             ? static_cast<int32_t>(low)
             : static_cast<int32_t>(static_cast<std::int64_t>(low) - (std::int64_t{1} << 32));
}

int32_t TruncatedProduct(double fraction, int32_t length) {
  // The multiplication is made only where it can neither overflow nor
  // underflow: with |length| <= 2^31, a fraction whose magnitude lies in
  // [2^-960, 2^961) gives a normal, finite product (or 0 for a length of 0).
  // Outside that, the truncation rule gives 0 anyway: a smaller fraction
  // (zeros and subnormals too) makes a product below 1 in magnitude; a larger
  // one (infinities and NaN too) one beyond the signed 64-bit range, or 0,
  // infinite or not a number for a length of 0.
  const int exponent = BiasedExponent(BitsOf(fraction)) - kExponentBias;
  if (exponent < -960 || exponent > 960) return 0;
  return TruncateToInt32(NearestProduct(fraction, static_cast<double>(length)));
}

int32_t TruncatedPerMille(int32_t part, int32_t whole) {
  // A whole of 0 makes the quotient infinite or not a number, which the
  // truncation turns into 0; say so without dividing by zero. Otherwise the
  // quotient of two 32-bit integers is 0 or lies within [2^-31, 2^31], so
  // neither step can overflow or underflow.
  if (whole == 0) return 0;
  return TruncateToInt32(NearestPerMille(static_cast<double>(part), static_cast<double>(whole)));
}

std::uint64_t NearestDoubleBits(const DecimalValue& value) {
  if (value.count == 0) return 0;
  // Beyond these bounds the result is known without the big integers, which
  // are sized for what lies within them.
  if (value.count - 1 + value.exponent >= kOverflowMagnitude) return kInfinity;
  if (value.count + value.exponent <= kUnderflowMagnitude) return 0;
  std::uint64_t bits = 0;
  if (!FastBits(value, &bits)) bits = ExactBits(value);
  return bits;
}
