// The number grammar of order texts (control/decimal_number.h): the integer
// of a frequency order and the decimal number of a seek order, read from
// texts of an order's 80 bytes (ExactText: a read past them is caught) and
// from longer ones.
#include "control/decimal_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "audio/double_arithmetic.h"
#include "tests/support/plugin_driver.h"

namespace {

using double_bits::BitsOf;

// --- integers ----------------------------------------------------------------

struct IntegerCase {
  const char* text;
  int32_t value;
};

class IntegerText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, ReadsLikeADecimalIntegerAndSaturates) {
  std::unique_ptr<char[]> text = ExactText(GetParam().text);
  EXPECT_EQ(ParseDecimalInteger(text.get(), CTL_TEXT_SIZE), GetParam().value)
      << "\"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerText,
    ::testing::Values(
        IntegerCase{"22050", 22050}, IntegerCase{"  -3x", -3}, IntegerCase{"abc", 0},
        IntegerCase{"", 0}, IntegerCase{"-", 0}, IntegerCase{"+", 0}, IntegerCase{"+7", 7},
        IntegerCase{"+-3", 0}, IntegerCase{" \t\n\v\f\r12", 12}, IntegerCase{"1 2", 1},
        IntegerCase{"007", 7}, IntegerCase{"44100.9", 44100}, IntegerCase{"- 5", 0},
        IntegerCase{"0x10", 0}, IntegerCase{"2147483647", std::numeric_limits<int32_t>::max()},
        IntegerCase{"-2147483648", std::numeric_limits<int32_t>::min()},
        IntegerCase{"2147483648", std::numeric_limits<int32_t>::max()},
        IntegerCase{"-2147483649", std::numeric_limits<int32_t>::min()},
        IntegerCase{"99999999999999999999999999", std::numeric_limits<int32_t>::max()},
        IntegerCase{"-99999999999999999999999999", std::numeric_limits<int32_t>::min()},
        IntegerCase{"4294967296", std::numeric_limits<int32_t>::max()}));

TEST(IntegerText, StopsAtTheSizeGivenWithoutATerminator) {
  const char digits[4] = {'1', '2', '3', '4'};  // no terminator
  EXPECT_EQ(ParseDecimalInteger(digits, 3), 123);
  EXPECT_EQ(ParseDecimalInteger(digits, 4), 1234);
}

// --- decimal numbers ---------------------------------------------------------

struct NumberCase {
  const char* text;
  double value;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsLikeADecimalNumber) {
  std::unique_ptr<char[]> text = ExactText(GetParam().text);
  const double parsed = ParseDecimalNumber(text.get(), CTL_TEXT_SIZE);
  EXPECT_EQ(parsed, GetParam().value) << "\"" << GetParam().text << "\"";
}

const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(NumberCase{"0.5", 0.5}, NumberCase{"0.57", 0.57}, NumberCase{".5", 0.5},
                      NumberCase{"5.", 5.0}, NumberCase{"+.25", 0.25}, NumberCase{"  -0.5", -0.5},
                      NumberCase{"1e-1", 0.1}, NumberCase{"2.5E3", 2500.0},
                      NumberCase{"1e+2", 100.0}, NumberCase{"1e", 1.0}, NumberCase{"1e+", 1.0},
                      NumberCase{"1ex", 1.0}, NumberCase{"0.5abc", 0.5}, NumberCase{"0.5.5", 0.5},
                      NumberCase{"abc", 0.0}, NumberCase{"", 0.0}, NumberCase{".", 0.0},
                      NumberCase{"-", 0.0}, NumberCase{"-.e5", 0.0}, NumberCase{"e5", 0.0},
                      // only decimal numbers count
                      NumberCase{"inf", 0.0}, NumberCase{"nan", 0.0}, NumberCase{"0x10", 0.0},
                      NumberCase{"infinity", 0.0},
                      // out of the range of a double
                      NumberCase{"1e400", kInf}, NumberCase{"-1e400", -kInf},
                      NumberCase{"0.001e312", kInf}, NumberCase{"0.001e309", 1e306},
                      NumberCase{"1000e-310", 1e-307}, NumberCase{"1e-400", 0.0},
                      NumberCase{"0.000001e-320", 0.0}, NumberCase{"1e99999999999999999999", kInf},
                      NumberCase{"3000000", 3e6}));

// The 752 significant digits of 2^-1075, exactly halfway between 0 and the
// smallest subnormal double.
const char kHalfSmallestSubnormal[] =
    "247032822920623272088284396434110686182529901307162382212792841250337753"
    "635104375932649918180817996189898282347722858865463328355177969898199387"
    "398005390939063150356595155702263922908583924491051844359318028499365361"
    "525003193704576782492193656236698636584807570015857692699037063119282795"
    "585513329278343384093519780155312465972635795746227664652728272200563740"
    "064854999770965994704540208281662262378573934507363390079677619305775067"
    "401763246736009689513405355374585166611342237666786041621596804619144672"
    "918403005300575308490487653917113865916462395249126236538818796362393732"
    "804238910186723484976682350898633885879256283027559956575244555072551893"
    "136908362547791869486679949683240497058210285131854513962138377228261454"
    "37693412532098591327667236328125";

struct LongNumberCase {
  std::string text;
  double value;
};

void PrintTo(const LongNumberCase& row, std::ostream* out) {
  *out << row.text.size() << " characters";
}

class LongNumberText : public ::testing::TestWithParam<LongNumberCase> {};

// Texts longer than a message can carry: ties decided by digits far beyond
// the 800th, which the conversion only counts as "nonzero digits followed".
TEST_P(LongNumberText, RoundsByEveryDigit) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(ParseDecimalNumber(text.c_str(), text.size() + 1), GetParam().value)
      << text.size() << " characters: " << text.substr(0, 40) << "...";
}

const double kSmallestSubnormal = 4.9406564584124654e-324;

INSTANTIATE_TEST_SUITE_P(
    Table, LongNumberText,
    ::testing::Values(
        // exactly halfway: to even, 0
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + "e-323", 0.0},
        // just above halfway, by a digit right after, or after 100 zeros
        // (beyond the 800th digit)
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + "1e-323", kSmallestSubnormal},
        LongNumberCase{
            std::string("0.") + kHalfSmallestSubnormal + std::string(100, '0') + "1e-323",
            kSmallestSubnormal},
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + std::string(100, '0') + "e-323",
                       0.0},
        // 2^53 + 1 is halfway between 2^53 and 2^53 + 2: to even unless a
        // later digit, however far, says above
        LongNumberCase{"9007199254740993." + std::string(900, '0'), 9007199254740992.0},
        LongNumberCase{"9007199254740993." + std::string(900, '0') + "1", 9007199254740994.0},
        LongNumberCase{"9007199254740993" + std::string(900, '0') + "e-900", 9007199254740992.0},
        // many leading zeros, then the digits
        LongNumberCase{"0." + std::string(1000, '0') + "5e1000", 0.5},
        LongNumberCase{std::string(1000, '0') + "0.25", 0.25}));

TEST(NumberText, IgnoresTheProcessLocale) {
  // The parse reads the decimal grammar itself and consults no locale; a
  // text with a decimal comma is read up to the comma.
  std::unique_ptr<char[]> text = ExactText("0,5");
  EXPECT_EQ(ParseDecimalNumber(text.get(), CTL_TEXT_SIZE), 0.0);
}

#if defined(__GLIBC__)
// glibc's strtod rounds correctly in every case: the conversion must give
// its bits for random texts of every length, with exponents over the whole
// range of a double, subnormals included.
TEST(NumberTextsAgainstStrtod, GiveTheSameDoubles) {
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<int> digitCount(1, 40);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-345, 330);
  int mismatches = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = digitCount(random);
    const int point = std::uniform_int_distribution<int>(0, count)(random);
    for (int d = 0; d < count; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + digit(random));
    }
    if (i % 3 != 0) text += "e" + std::to_string(exponent(random));
    const std::uint64_t ours = DecimalNumberBits(text.c_str(), text.size());
    const std::uint64_t theirs = BitsOf(std::strtod(text.c_str(), nullptr));
    EXPECT_EQ(ours, theirs) << text;
    if (ours != theirs && ++mismatches > 10) break;
  }
  // Shortest round trips of random doubles, which sit close to halfway points.
  std::uniform_int_distribution<std::uint64_t> anyBits(0, 0x7FEFFFFFFFFFFFFFull);
  for (int i = 0; i < 20000; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", double_bits::DoubleOf(anyBits(random)));
    const std::uint64_t ours = DecimalNumberBits(text, std::strlen(text));
    const std::uint64_t theirs = BitsOf(std::strtod(text, nullptr));
    EXPECT_EQ(ours, theirs) << text;
    if (ours != theirs && ++mismatches > 10) break;
  }
}
#endif

}  // namespace
