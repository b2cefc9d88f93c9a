// The number grammar of order texts.
//
// A seek text becomes the double nearest to its decimal value, ties to even,
// as strtod or std::from_chars give it in the "C" locale. Those cannot be
// used on 32-bit Windows: the C and C++ runtimes convert on the x87 unit,
// whose precision a host (or another plugin in its process) may have lowered
// to 24 bits, so "4.5e15" would come out as 4499999907905536. Here:
//
//   - Most texts take the fast path: at most 19 significant digits whose
//     integer m is at most 2^53, and a power of ten 10^e with |e| <= 22. m
//     and 10^e are then both doubles exactly, so one multiplication or
//     division in double precision (SSE2 on 32-bit Windows, never the x87
//     unit) rounds once, to the nearest double. Neither can overflow,
//     underflow, divide by zero or be invalid, so no unmasked exception can
//     be raised either.
//   - Every other text is converted exactly with integers: the digits and
//     the power of ten as big integers, a long division to 54 bits and its
//     remainder, rounded to nearest even by hand and assembled into the
//     double's bits. No floating-point instruction at all.
//
// The fast path takes the rounding to be to nearest, the default that
// Windows and the C runtimes set; the exact path depends on nothing.
#include "control/decimal_number.h"

#include <limits>

namespace {

using double_bits::kFractionBits;
using double_bits::kInfinity;
using double_bits::kSignBit;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Significant digits beyond this many only count as "some nonzero digit
// followed": a decimal number halfway between two doubles has at most 767
// significant digits, so the first 768 decide the rounding and the rest
// only break a tie upwards.
constexpr int kMaxDigits = 800;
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

// What the scan of a number's digits found. The value is
// (the first `kept` significant digits, as an integer) x 10^exponent, plus
// less than one unit of the last kept digit when `truncated`.
struct DecimalDigits {
  std::size_t begin = 0;       // first digit or point
  std::size_t end = 0;         // just past the last digit or point
  std::uint64_t leading = 0;   // the first (up to) 19 significant digits
  int kept = 0;                // significant digits kept, at most kMaxDigits
  bool truncated = false;      // a nonzero digit beyond those was dropped
  long long exponent = 0;
  std::size_t digitCount = 0;  // digits of any kind, leading zeros included
};

// Scans digits with an optional decimal point from `i`; stops at the first
// character that cannot continue them.
DecimalDigits ScanDigits(const char* text, std::size_t i, std::size_t end) {
  DecimalDigits digits;
  digits.begin = i;
  bool afterPoint = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == '.') {
      if (afterPoint) break;
      afterPoint = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++digits.digitCount;
    if (digits.kept == 0 && c == '0') {  // a leading zero only moves the point
      if (afterPoint) --digits.exponent;
      continue;
    }
    if (digits.kept < kMaxDigits) {
      if (digits.kept < kFastDigits) {
        digits.leading = digits.leading * 10 + static_cast<std::uint64_t>(c - '0');
      }
      ++digits.kept;
      if (afterPoint) --digits.exponent;
    } else {
      if (c != '0') digits.truncated = true;
      if (!afterPoint) ++digits.exponent;
    }
  }
  digits.end = i;
  return digits;
}

// Reads an exponent part ('e' or 'E', an optional sign, digits) at `i` into
// `exponent`; returns where the number ends: after the exponent, or at `i`
// when no digit follows (the 'e' then belongs to the text after the number).
std::size_t ScanExponent(const char* text, std::size_t i, std::size_t end, long long* exponent) {
  *exponent = 0;
  if (i >= end || (text[i] != 'e' && text[i] != 'E')) return i;
  std::size_t j = i + 1;
  bool negative = false;
  if (j < end && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
  if (j >= end || !IsDigit(text[j])) return i;
  long long value = 0;
  for (; j < end && IsDigit(text[j]); ++j) {
    // Beyond a million the number is an infinity or a zero anyway.
    if (value < 1000000) value = value * 10 + (text[j] - '0');
  }
  *exponent = negative ? -value : value;
  return j;
}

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

// m as a double, exactly, for m <= 2^53: two conversions of 32-bit signed
// integers (one SSE2 instruction each on 32-bit Windows, where a 64-bit
// conversion would go through the x87 unit) and an exact sum.
double ExactDouble(std::uint64_t m) {
  const auto high = static_cast<std::int32_t>(m >> 31);
  const auto low = static_cast<std::int32_t>(m & 0x7FFFFFFFu);
  return static_cast<double>(high) * 2147483648.0 + static_cast<double>(low);
}

// The fast path; false when the number is not within its limits.
bool FastBits(const DecimalDigits& digits, std::uint64_t* bits) {
  if (digits.truncated || digits.kept > kFastDigits) return false;
  std::uint64_t m = digits.leading;
  long long exponent = digits.exponent;
  // Trailing zeros of a large power fold into m while it stays exact.
  while (exponent > kFastPowerLimit && m <= kFastLimit / 10) {
    m *= 10;
    --exponent;
  }
  if (m > kFastLimit || exponent > kFastPowerLimit || exponent < -kFastPowerLimit) return false;
  const double value = exponent >= 0 ? ExactDouble(m) * kPowersOfTen[exponent]
                                     : ExactDouble(m) / kPowersOfTen[-exponent];
  *bits = double_bits::BitsOf(value);
  return true;
}

// The exact path: value = digits x 10^exponent as the quotient of two big
// integers, scaled by 2^shift into [2^53, 2^54), whose integer part q and
// remainder give the double by rounding to nearest, ties to even.
std::uint64_t ExactBits(const char* text, const DecimalDigits& digits) {
  BigNumber numerator(0);
  std::uint32_t chunk = 0;
  std::uint32_t chunkScale = 1;
  int taken = 0;
  for (std::size_t i = digits.begin; i < digits.end && taken < digits.kept; ++i) {
    const char c = text[i];
    if (c == '.' || (taken == 0 && c == '0')) continue;
    chunk = chunk * 10 + static_cast<std::uint32_t>(c - '0');
    chunkScale *= 10;
    ++taken;
    if (chunkScale == 1000000000u) {
      numerator.MultiplyAdd(chunkScale, chunk);
      chunk = 0;
      chunkScale = 1;
    }
  }
  if (chunkScale != 1) numerator.MultiplyAdd(chunkScale, chunk);

  BigNumber denominator(1);
  if (digits.exponent >= 0) {
    numerator.MultiplyByPowerOfTen(digits.exponent);
  } else {
    denominator.MultiplyByPowerOfTen(-digits.exponent);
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
  const bool inexact = !numerator.IsZero() || digits.truncated;

  // The value is q x 2^-shift, q of 54 bits. A normal double keeps its top
  // 53 bits under the exponent field 1076 - shift; below the normal range
  // the last bit kept weighs 2^-1074, so more of q's bits are dropped.
  const int biasedExponent = 1076 - shift;
  if (biasedExponent >= double_bits::kExponentAllOnes) return kInfinity;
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

int32_t ParseDecimalInteger(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulates the magnitude up to 2^31, past which the result saturates.
  constexpr std::int64_t kCap = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < size && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  if (negative) return static_cast<int32_t>(-magnitude);  // -2^31 fits
  return magnitude >= kCap ? std::numeric_limits<int32_t>::max()
                           : static_cast<int32_t>(magnitude);
}

std::uint64_t DecimalNumberBits(const char* text, std::size_t size) {
  // Every scan below stops at the first character that cannot continue the
  // number, the terminating zero among them, so none reads past it.
  const std::size_t end = size;
  std::size_t i = 0;
  while (i < end && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Only the decimal grammar: neither hex floats nor "inf" and "nan".
  DecimalDigits digits = ScanDigits(text, i, end);
  if (digits.digitCount == 0) return 0;
  long long exponent = 0;
  ScanExponent(text, digits.end, end, &exponent);
  digits.exponent += exponent;

  const std::uint64_t sign = negative ? kSignBit : 0;
  if (digits.kept == 0) return sign;  // a zero
  if (digits.kept - 1 + digits.exponent >= kOverflowMagnitude) return sign | kInfinity;
  if (digits.kept + digits.exponent <= kUnderflowMagnitude) return sign;
  std::uint64_t bits = 0;
  if (!FastBits(digits, &bits)) bits = ExactBits(text, digits);
  return sign | bits;
}
