// The plugin's numbers under the floating-point states a host may leave: the
// x87 unit at 24, 53 or 64 bits of precision, with the invalid-operation,
// division-by-zero and overflow exceptions (or all of them) unmasked in the
// x87 and SSE units, rounding toward zero, down or up in both units, SSE
// flush-to-zero and denormals-are-zero. Every result must be the one of the
// default state (rounding to nearest), no operation may raise (an unmasked
// exception would end the test program), and the plugin must leave the
// control words, and the SSE exception flags, as it found them.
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
    // Products that another rounding than to nearest (in the conversion of
    // the text or in the multiplication) moves across an integer: rounding
    // up gives 114000, 29 and 102600 for the first three, rounding down or
    // toward zero 2147483647 (2^31 - 1), 0, 569 and 59999 for the others.
    {"0.57", 200000, 113999},                             // 113999.99999999999
    {"0.29", 100, 28},                                    // 28.999999999999996
    {"0.57", 180000, 102599},                             // 102599.99999999999
    {"2147483.648", 1000, -2147483647 - 1},               // 2^31
    {"0.1", 10, 1},                                       // 1
    {"0.57", 1000, 570},                                  // 570
    {"0.3", 200000, 60000},                               // 60000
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
      // quotients that another rounding moves across an integer: rounding
      // down or toward zero gives 0 for the first two, rounding up or toward
      // zero -799 and -899 for the others
      {1, 1000, 1},
      {3, 3000, 1},
      {-4, 5, -800},
      {-9, 10, -900},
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
    // the fast path's rounding: each of these differs by one unit in the
    // last place when rounding toward zero, down or up
    {"0.57", 0.57},
    {"0.1", 0.1},
    {"0.3", 0.3},
    {"2.3e-7", 2.3e-7},
    {"7e-22", 7e-22},
    {"123456789012345e10", 123456789012345e10},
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

// The operations that round (the fast path of the conversion, the seek's
// product, the report's quotient and product) leave the SSE exception flags
// as the host left them: none raised when it cleared them, none cleared when
// it left them raised.
TEST_P(HostFpState, ArithmeticLeavesTheExceptionFlags) {
  const QvFpState state = NamedState(GetParam());
  for (const unsigned flags : {0x00u, 0x3Fu, 0x20u}) {
    SCOPED_TRACE(flags);
    unsigned after = 0;
    RunUnder(state, [&] {
      QvSetSseFlags(flags);
      const std::uint64_t bits = DecimalNumberBits("0.57", 4);
      const int32_t ms = TruncatedProduct(double_bits::DoubleOf(bits), 200000);
      const int32_t perMille = TruncatedPerMille(1, 3);
      after = QvGetSseFlags();
      EXPECT_EQ(ms, 113999);
      EXPECT_EQ(perMille, 333);
    });
    EXPECT_EQ(after, flags);
  }
}

// The states of a host: each x87 precision, the exceptions unmasked (three or
// all), each rounding mode, flush-to-zero and denormals-are-zero, and some of
// them together.
INSTANTIATE_TEST_SUITE_P(States, HostFpState,
                         ::testing::Values("", "24,unmasked", "53,unmasked", "64,unmasked", "24",
                                           "64", "53,round-zero", "53,round-down", "53,round-up",
                                           "53,ftz", "53,daz", "53,ftz,daz", "53,all-unmasked",
                                           "24,unmasked,round-up,ftz,daz",
                                           "64,all-unmasked,round-down,ftz",
                                           "24,round-zero,all-unmasked,daz"));

TEST(FpStateNames, ReadOnlyTheStatesTheyName) {
  const QvFpState base = QvGetFpState();
  QvFpState state;
  const char* const notStates[] = {"32",
                                   "24,masked",
                                   "",
                                   "53,",
                                   "53,,ftz",
                                   "53,ftz,",
                                   "53 ,ftz",
                                   "53,round",
                                   "53,round-up,round-down",
                                   "53,round-up,round-up",
                                   "53,ftz,ftz",
                                   "53,unmasked,unmasked",
                                   "53,FTZ",
                                   "53,ftzz",
                                   "53ftz",
                                   "round-up"};
  for (const char* text : notStates) EXPECT_FALSE(QvParseFpState(text, base, &state)) << text;
#if defined(__i386__) || defined(__x86_64__)
  ASSERT_TRUE(QvParseFpState("24,unmasked", base, &state));
  EXPECT_EQ(state.x87Control & 0x30D, 0);  // precision 00; invalid, zero-divide, overflow unmasked
  EXPECT_EQ(state.mxcsr & 0x680u, 0u);
  ASSERT_TRUE(QvParseFpState("53", base, &state));
  EXPECT_EQ(state.x87Control & 0x300, 0x200);
  EXPECT_EQ(state.mxcsr, base.mxcsr);
#endif
}

struct StateTextCase {
  const char* text;
  unsigned x87Set;        // x87 control word bits the text sets to 1
  unsigned x87Cleared;    // bits it sets to 0
  unsigned mxcsrSet;      // MXCSR bits it sets to 1
  unsigned mxcsrCleared;  // bits it sets to 0
};

// The bits each word names: the x87 rounding in bits 10-11 and MXCSR's in
// bits 13-14 (01 down, 10 up, 11 toward zero, 00 to nearest), flush-to-zero
// in MXCSR bit 15, denormals-are-zero in bit 6, the exception masks in x87
// bits 0-5 and MXCSR bits 7-12.
const StateTextCase kStateTexts[] = {
    {"53,round-zero", 0xE00, 0x100, 0x6000, 0},
    {"53,round-down", 0x600, 0x900, 0x2000, 0x4000},
    {"53,round-up", 0xA00, 0x500, 0x4000, 0x2000},
    {"53,round-nearest", 0x200, 0xD00, 0, 0x6000},
    {"53,ftz", 0x200, 0x100, 0x8000, 0},
    {"53,daz", 0x200, 0x100, 0x40, 0},
    {"64,all-unmasked", 0x300, 0x3F, 0, 0x1F80},
    {"24,daz,round-up,unmasked,ftz", 0x800, 0x70D, 0xC040, 0x2680},
};

class FpStateText : public ::testing::TestWithParam<StateTextCase> {};

TEST_P(FpStateText, SetsTheBitsItNamesAndKeepsTheRest) {
#if defined(__i386__) || defined(__x86_64__)
  const StateTextCase& row = GetParam();
  // From the thread's state, the bits the text does not name stay as they
  // are.
  QvFpState base = QvGetFpState();
  QvFpState state;
  ASSERT_TRUE(QvParseFpState(row.text, base, &state));
  EXPECT_EQ(state.x87Control & row.x87Set, row.x87Set);
  EXPECT_EQ(state.x87Control & row.x87Cleared, 0u);
  EXPECT_EQ(state.mxcsr & row.mxcsrSet, row.mxcsrSet);
  EXPECT_EQ(state.mxcsr & row.mxcsrCleared, 0u);
  const unsigned x87Named = row.x87Set | row.x87Cleared;
  const unsigned mxcsrNamed = row.mxcsrSet | row.mxcsrCleared;
  EXPECT_EQ(state.x87Control & ~x87Named & 0xFFFFu, base.x87Control & ~x87Named & 0xFFFFu);
  EXPECT_EQ(state.mxcsr & ~mxcsrNamed, base.mxcsr & ~mxcsrNamed);
  // From a base rounding toward zero (both bits set in both units), a
  // rounding word replaces the rounding.
  base.x87Control = static_cast<unsigned short>(base.x87Control | 0xC00);
  base.mxcsr |= 0x6000;
  ASSERT_TRUE(QvParseFpState(row.text, base, &state));
  EXPECT_EQ(state.x87Control & row.x87Set, row.x87Set);
  EXPECT_EQ(state.x87Control & row.x87Cleared, 0u);
  EXPECT_EQ(state.mxcsr & row.mxcsrSet, row.mxcsrSet);
  EXPECT_EQ(state.mxcsr & row.mxcsrCleared, 0u);
#else
  GTEST_SKIP() << "the control words exist on x86 only";
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, FpStateText, ::testing::ValuesIn(kStateTexts));

// A state made by a text is the thread's state once set, and the SSE
// exception flags can be set apart from it, unmasked ones too, without
// raising.
TEST(FpStateNames, SetStatesAndFlagsReadBack) {
  const QvFpState saved = QvGetFpState();
  for (const char* text : {"53,round-zero,ftz,daz", "24,all-unmasked,round-up"}) {
    SCOPED_TRACE(text);
    QvFpState state;
    ASSERT_TRUE(QvParseFpState(text, saved, &state));
    QvSetFpState(state);
    const QvFpState now = QvGetFpState();
    QvSetSseFlags(0x3F);
    const unsigned raised = QvGetSseFlags();
    QvSetSseFlags(0);
    const unsigned cleared = QvGetSseFlags();
    const QvFpState afterFlags = QvGetFpState();
    QvSetFpState(saved);
    EXPECT_EQ(Describe(now), Describe(state));
    EXPECT_EQ(Describe(afterFlags), Describe(state));
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(raised, 0x3Fu);
#else
    EXPECT_EQ(raised, 0u);
#endif
    EXPECT_EQ(cleared, 0u);
  }
}

}  // namespace
