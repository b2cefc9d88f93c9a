// The number grammar of order texts. The text of a seek order is scanned
// here into its sign, significant digits and power of ten; the double
// nearest to that value comes from audio/double_arithmetic.h, which computes
// it the same under every floating-point state.
#include "control/decimal_number.h"

#include <limits>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the scan of a number's digits found: its value, where the digits
// end, and how many digits of any kind (leading zeros included) there were.
struct ScannedDigits {
  DecimalValue value;
  std::size_t end = 0;  // just past the last digit or point
  std::size_t digitCount = 0;
};

// Scans digits with an optional decimal point from `i`; stops at the first
// character that cannot continue them.
void ScanDigits(const char* text, std::size_t i, std::size_t end, ScannedDigits* scanned) {
  DecimalValue& value = scanned->value;
  bool afterPoint = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == '.') {
      if (afterPoint) break;
      afterPoint = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++scanned->digitCount;
    if (value.count == 0 && c == '0') {  // a leading zero only moves the point
      if (afterPoint) --value.exponent;
      continue;
    }
    if (value.count < DecimalValue::kMaxDigits) {
      value.digits[value.count++] = static_cast<unsigned char>(c - '0');
      if (afterPoint) --value.exponent;
    } else {
      if (c != '0') value.truncated = true;
      if (!afterPoint) ++value.exponent;
    }
  }
  scanned->end = i;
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
  return magnitude >= kCap ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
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
  ScannedDigits scanned;
  ScanDigits(text, i, end, &scanned);
  if (scanned.digitCount == 0) return 0;
  long long exponent = 0;
  ScanExponent(text, scanned.end, end, &exponent);
  scanned.value.exponent += exponent;

  const std::uint64_t sign = negative ? double_bits::kSignBit : 0;
  return sign | NearestDoubleBits(scanned.value);
}
