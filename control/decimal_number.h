// The number grammar of order texts: the decimal integer of a frequency
// order and the decimal fraction of a seek order.
//
// Both readers give the same result on every build and under every
// floating-point state a host may leave: the integer is read with integer
// arithmetic only; the fraction is the double nearest to the decimal value
// (ties to even), computed by audio/double_arithmetic.h.
#ifndef QV_CONTROL_DECIMAL_NUMBER_H
#define QV_CONTROL_DECIMAL_NUMBER_H

#include <cstddef>
#include <cstdint>

#include "audio/double_arithmetic.h"

// Reads a decimal integer the way an order's text carries it: leading white
// space, an optional sign, digits up to the first other character; 0 without
// digits. Values beyond 32 bits saturate. Reads at most `size` bytes and
// stops at the first zero.
int32_t ParseDecimalInteger(const char* text, std::size_t size);

// Reads a decimal number: leading white space, an optional sign, digits with
// an optional decimal point, an optional exponent; 0.0 when the text does not
// begin with a number. Values beyond the range of a double give an infinity,
// values too small for it a zero, of the text's sign. Independent of the
// process locale. Reads at most `size` bytes and stops at the first zero.
// Returns the double's bits, so that the value never passes through an x87
// register on its way to the caller (a 32-bit function returns a double in
// one).
std::uint64_t DecimalNumberBits(const char* text, std::size_t size);

// The same number as a double.
inline double ParseDecimalNumber(const char* text, std::size_t size) {
  return double_bits::DoubleOf(DecimalNumberBits(text, size));
}

#endif
