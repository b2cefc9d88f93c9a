// The plugin's numbers under the floating-point states a host may leave: the
// x87 unit at 24, 53 or 64 bits of precision, with the invalid-operation,
// division-by-zero and overflow exceptions unmasked in the x87 and SSE units.
// Every result must be the one of the default state, no operation may raise
// (an unmasked exception would end the test program), and the plugin must
// leave the control words as it found them.
#include "tests/support/fp_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/double_arithmetic.h"
#include "control/decimal_number.h"
#include "tests/support/plugin_fixture.h"

namespace {

using double_bits::BitsOf;

std::string Describe(QvFpState state) {
  char text[64];
  QvDescribeFpState(state, text, sizeof text);
  return text;
}

// The hostile state a test parameter names, derived from the state the test
// program runs in ("" keeps that state).
QvFpState NamedState(const char* name) {
  const QvFpState base = QvGetFpState();
  QvFpState state = base;
  if (*name != '\0') {
    EXPECT_TRUE(QvParseFpState(name, base, &state)) << name;
  }
  return state;
}

// Runs `step` under `state` and gives the state it left behind; the test's
// own state is back in force afterwards.
template <typename Step>
QvFpState RunUnder(QvFpState state, Step step) {
  const QvFpState saved = QvGetFpState();
  QvSetFpState(state);
  step();
  const QvFpState after = QvGetFpState();
  QvSetFpState(saved);
  return after;
}

class HostFpState : public PluginTest, public ::testing::WithParamInterface<const char*> {};

struct SeekCase {
  const char* text;
  int length;
  std::int64_t ms;
};

// Products of fraction and length near and beyond the 32- and 64-bit limits,
// beyond the range of a double, and over a length of 0, with what the
// truncation rule gives for each (the double product in the comment).
const SeekCase kSeekCases[] = {
    {"0.57", 200000, 113999},                             // 113999.99999999999
    {"4.5e15", 1000, 1900150784},                         // 4.5e18
    {"10737.418235", 200000, 2147483646},                 // 2147483646.9999998
    {"10737.41824", 200000, -2147483647 - 1},             // 2^31
    {"-10737.41824", 200000, -2147483647 - 1},            // -2^31
    {"21474.83648", 200000, 0},                           // 2^32
    {"21474.83649", 200000, 2},                           // 2^32 + 2
    {"46116860184273.87", 200000, -2048},                 // 2^63 - 2048
    {"46116860184273.88", 200000, 0},                     // 2^63: beyond the range
    {"-46116860184273.87", 200000, 2048},                 // -(2^63 - 2048)
    {"-46116860184273.88", 200000, 0},                    // -2^63: low 32 bits 0
    {"9223372036854774784", 1, -1024},                    // 2^63 - 1024
    {"1e306", 200000, 0},                                 // overflows to infinity
    {"-1e306", 200000, 0},                                // to minus infinity
    {"1e306", 0, 0},                                      // 0
    {"1.7976931348623157e308", 200000, 0},                // infinity
    {"1e400", 200000, 0},                                 // infinity x length
    {"1e400", 0, 0},                                      // infinity x 0: not a number
    {"-1e400", 0, 0},                                     // not a number
    {"1e-320", 200000, 0},                                // a subnormal fraction
    {"4.9e-324", 2147483647, 0},                          // the smallest subnormal
    {"0.5", 0, 0},                                        // a length of 0
    {"0.5", -5, -2},                                      // -2.5
    {"2", 2147483647, -2},                                // 2^32 - 2
    {"1.0000000001", 2147483647, 2147483647},             // 2147483647.2147484
    {"-1", -2147483647 - 1, -2147483647 - 1},             // 2^31
    {"0.000000000465661287307739257812", 2147483647, 0},  // 0.99999999953
};

TEST_P(HostFpState, SeekOrdersGiveTheTruncationRulesTimes) {
  const QvFpState state = NamedState(GetParam());
  ASSERT_NE(plugin_.Create(), nullptr);  // listens on the ring
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  for (const SeekCase& row : kSeekCases) {
    SCOPED_TRACE(std::string(row.text) + " x " + std::to_string(row.length));
    fake_sound::Script().lengthMs = row.length;
    ClearCallLog();
    const QvFpState after = RunUnder(state, [&] { plugin_.SendText(CTL_SEEK, row.text); });
    EXPECT_EQ(Describe(after), Describe(state));
    const std::vector<Call> set = CallsStartingWith("FSOUND_Stream_SetTime");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args, (std::vector<std::int64_t>{AsArg(stream), row.ms}));
  }
}

struct PositionCase {
  int time;
  int length;
  int32_t perMille;
};

TEST_P(HostFpState, PositionReportsGiveThousandthsOfTheLength) {
  const QvFpState state = NamedState(GetParam());
  TempFile file("audio");
  LoadAndClear(file);
  const PositionCase rows[] = {
      {119999, 120000, 999},
      {120000, 120000, 1000},
      {0, 120000, 0},
      {5000, 0, 0},
      {0, 0, 0},
      {-1, 1000, -1},
      // beyond 32 bits: the low 32 bits of (2^31 - 1) x 1000 and of 2^31 x 1000
      {2147483647, 1, -1000},
      {-2147483647 - 1, -1, 0},
      {2147483647, -2147483647 - 1, -999},
  };
  for (const PositionCase& row : rows) {
    SCOPED_TRACE(std::to_string(row.time) + " of " + std::to_string(row.length));
    fake_sound::Script().timeMs = row.time;
    fake_sound::Script().lengthMs = row.length;
    int32_t perMille = 0;
    const QvFpState after = RunUnder(state, [&] { perMille = PositionPerMille(); });
    EXPECT_EQ(Describe(after), Describe(state));
    EXPECT_EQ(perMille, row.perMille);
  }
}

struct NumberCase {
  const char* text;
  double value;
};

// Texts of both conversion paths (the fast one: up to 19 digits and powers
// of ten up to 10^22; the exact one), with the double the compiler makes of
// the same literal.
const NumberCase kNumberCases[] = {
    {"4.5e15", 4.5e15},
    {"0.57", 0.57},
    {"0.1", 0.1},
    {"1e23", 1e23},
    {"1e22", 1e22},
    {"8.5e-23", 8.5e-23},
    {"9007199254740993", 9007199254740993.0},  // 2^53 + 1: a tie, to even
    {"9007199254740993.0000000001", 9007199254740994.0},
    {"123456789012345678901234567890", 123456789012345678901234567890.0},
    {"0.30000000000000000000000000000000001", 0.3},
    {"1e306", 1e306},
    {"1.7976931348623157e308", 1.7976931348623157e308},
    {"1.7976931348623158e308", 1.7976931348623157e308},
    {"2.2250738585072011e-308", 2.2250738585072011e-308},  // the largest subnormal
    {"2.2250738585072014e-308", 2.2250738585072014e-308},  // the smallest normal
    {"1e-310", 1e-310},
    {"4.9e-324", 4.9e-324},
    {"2.5e-324", 4.9406564584124654e-324},
    {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half
    {"2.4703282292062327e-324", 0.0},                      // just below half
    {"1e400", std::numeric_limits<double>::infinity()},
    {"-1e-400", -0.0},
    {"0.000000000000000000000000000000000000000000000001e48", 1.0},
};

TEST_P(HostFpState, NumberTextsGiveTheNearestDouble) {
  const QvFpState state = NamedState(GetParam());
  for (const NumberCase& row : kNumberCases) {
    SCOPED_TRACE(row.text);
    std::uint64_t bits = 0;
    const QvFpState after =
        RunUnder(state, [&] { bits = DecimalNumberBits(row.text, std::strlen(row.text)); });
    EXPECT_EQ(Describe(after), Describe(state));
    EXPECT_EQ(bits, BitsOf(row.value));
  }
}

TEST_P(HostFpState, TruncationGivesTheSameIntegers) {
  const QvFpState state = NamedState(GetParam());
  const double values[] = {113999.99999999999,
                           -1.5,
                           2147483648.0,
                           4.5e18,
                           9223372036854775808.0,
                           -9223372036854775808.0,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           4.9e-324};
  const int32_t expected[] = {113999, -1, -2147483647 - 1, 1900150784, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    int32_t result = -7;
    const QvFpState after = RunUnder(state, [&] { result = TruncateToInt32(values[i]); });
    EXPECT_EQ(Describe(after), Describe(state));
    EXPECT_EQ(result, expected[i]) << values[i];
  }
}

INSTANTIATE_TEST_SUITE_P(States, HostFpState,
                         ::testing::Values("", "24,unmasked", "53,unmasked", "64,unmasked", "24",
                                           "64"));

TEST(FpStateNames, ReadOnlyTheStatesTheyName) {
  const QvFpState base = QvGetFpState();
  QvFpState state;
  EXPECT_FALSE(QvParseFpState("32", base, &state));
  EXPECT_FALSE(QvParseFpState("24,masked", base, &state));
  EXPECT_FALSE(QvParseFpState("", base, &state));
#if defined(__i386__) || defined(__x86_64__)
  ASSERT_TRUE(QvParseFpState("24,unmasked", base, &state));
  EXPECT_EQ(state.x87Control & 0x30D, 0);  // precision 00; invalid, zero-divide, overflow unmasked
  EXPECT_EQ(state.mxcsr & 0x680u, 0u);
  ASSERT_TRUE(QvParseFpState("53", base, &state));
  EXPECT_EQ(state.x87Control & 0x300, 0x200);
  EXPECT_EQ(state.mxcsr, base.mxcsr);
#endif
}

}  // namespace
