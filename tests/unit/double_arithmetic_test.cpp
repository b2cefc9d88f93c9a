// The arithmetic on doubles that no floating-point state changes
// (audio/double_arithmetic.h), in the state the test program runs in; the
// same under the states a host may leave is fp_state_test.cpp.
#include "audio/double_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct TruncationCase {
  double value;
  int32_t expected;
};

class Truncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(Truncation, TruncatesTowardZeroAndKeepsTheLow32Bits) {
  EXPECT_EQ(TruncateToInt32(GetParam().value), GetParam().expected) << GetParam().value;
}

const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, Truncation,
    ::testing::Values(TruncationCase{0.57 * 200000.0, 113999},  // 113999.99999999999
                      TruncationCase{0.25 * 240000.0, 60000}, TruncationCase{0.0, 0},
                      TruncationCase{-0.0, 0}, TruncationCase{0.999, 0}, TruncationCase{-0.999, 0},
                      TruncationCase{-1.5, -1}, TruncationCase{2147483647.9, 2147483647},
                      TruncationCase{-2147483648.9, std::numeric_limits<int32_t>::min()},
                      // beyond 32 bits: the low 32 bits, read as signed
                      TruncationCase{2147483648.0, std::numeric_limits<int32_t>::min()},
                      TruncationCase{3000000000.0, -1294967296}, TruncationCase{4294967296.0, 0},
                      TruncationCase{4294967297.5, 1}, TruncationCase{-4294967297.0, -1},
                      TruncationCase{9223372036854774784.0, -1024},  // 2^63 - 1024
                      TruncationCase{-9223372036854775808.0, 0},     // -2^63 is in range
                      // infinite, not a number, beyond the signed 64-bit range
                      TruncationCase{9223372036854775808.0, 0}, TruncationCase{1e19, 0},
                      TruncationCase{-1e19, 0}, TruncationCase{kInf, 0}, TruncationCase{-kInf, 0},
                      TruncationCase{std::numeric_limits<double>::quiet_NaN(), 0},
                      TruncationCase{std::numeric_limits<double>::max(), 0}));

}  // namespace
