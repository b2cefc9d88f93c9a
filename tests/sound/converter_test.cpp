// The converter's passband and stopband, measured with sines at rates that
// rise and fall, with a phase tabulated for every place (exact) or
// interpolated between 512, against those of libsoxr's LSR2Q recipe (the
// quality of libsamplerate's SRC_SINC_FASTEST): flat to 0.663 of the lower
// rate's Nyquist frequency within 0.35 dB there, and 96 dB down from that
// frequency on. The converter must do at least as well (it is held to
// 0.01 dB and 100 dB), give as many frames as libsoxr does and lie where
// libsoxr's frames lie; where the rate rises, the images of the input above
// its Nyquist frequency must be gone as deep.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "standin/sound/state/polyphase.h"

namespace {

using fsound::PolyphaseConverter;

constexpr double kPassbandEnd = 0.663;  // of the lower rate's Nyquist frequency
constexpr double kStopbandBegin = 1.0;
constexpr double kPassbandDb = 0.01;
constexpr double kStopbandDb = -100;

struct ConverterCase {
  int inRate, outRate;
  bool exact;  // a phase for every place (PolyphaseConverter::Fits)
};

void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.inRate << " to " << c.outRate; }

// A quarter of a second of a sine at `hz`, amplitude 0.5.
std::vector<float> Sine(double hz, int rate) {
  std::vector<float> x(static_cast<size_t>(rate / 4));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return x;
}

// The whole of `in` through the converter, in pieces of 1024 frames as the
// mixer hands them, then flushed.
std::vector<float> Convert(const std::vector<float>& in, const ConverterCase& c) {
  PolyphaseConverter converter;
  converter.Init(c.outRate, c.inRate, 1, 320);
  std::vector<float> out, piece(1024);
  for (size_t at = 0; at < in.size();) {
    int used = 0;
    const int n =
        converter.Process(&in[at], 1, static_cast<int>(std::min<size_t>(1024, in.size() - at)),
                          &used, piece.data(), 1024);
    out.insert(out.end(), piece.begin(), piece.begin() + n);
    at += static_cast<size_t>(used);
  }
  for (int n; (n = [&] {
                int used = 0;
                return converter.Process(nullptr, 1, 0, &used, piece.data(), 1024);
              }()) > 0;)
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  return out;
}

std::vector<float> ConvertWithSoxr(const std::vector<float>& in, const ConverterCase& c) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LSR2Q, 0);
  std::vector<float> out(in.size() * static_cast<size_t>(c.outRate / c.inRate + 2) + 1024);
  size_t made = 0;
  soxr_oneshot(c.inRate, c.outRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &made,
               nullptr, &quality, nullptr);
  out.resize(made);
  return out;
}

// The amplitude of the sine at `hz` in the middle half of `x`, by least
// squares.
double Amplitude(const std::vector<float>& x, double hz, int rate) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = x.size() / 4; i < 3 * x.size() / 4; ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += x[i] * s;
    yc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  return std::sqrt(a * a + b * b);
}

// The level of all of the middle half of `x`, relative to a sine of 0.5.
double LevelDb(const std::vector<float>& x) {
  double sum = 0;
  for (size_t i = x.size() / 4; i < 3 * x.size() / 4; ++i) sum += static_cast<double>(x[i]) * x[i];
  const double rms = std::sqrt(sum / (static_cast<double>(x.size()) / 2));
  return 20 * std::log10(rms / (0.5 / std::sqrt(2.0)) + 1e-12);
}

class ConverterTest : public ::testing::TestWithParam<ConverterCase> {};

TEST_P(ConverterTest, PassbandAndStopbandAtLeastThoseOfSincFastest) {
  const ConverterCase& c = GetParam();
  ASSERT_EQ(PolyphaseConverter::Fits(c.outRate, c.inRate), c.exact);
  const double nyquist = std::min(c.inRate, c.outRate) / 2.0;
  // 0.05 to kPassbandEnd of the Nyquist frequency, in 20 steps.
  for (int step = 0; step <= 20; ++step) {
    const double f = 0.05 + (kPassbandEnd - 0.05) * step / 20;
    const std::vector<float> out = Convert(Sine(f * nyquist, c.inRate), c);
    const double db = 20 * std::log10(Amplitude(out, f * nyquist, c.outRate) / 0.5);
    EXPECT_LT(std::fabs(db), kPassbandDb) << "at " << f << " of the Nyquist frequency";
  }
  // A falling rate: what lies above the output's Nyquist frequency folds
  // back into it, and must be gone.
  for (int step = 0; (kStopbandBegin + 0.01 * step) * nyquist < c.inRate / 2.0; ++step) {
    const double f = kStopbandBegin + 0.01 * step;
    const std::vector<float> out = Convert(Sine(f * nyquist, c.inRate), c);
    EXPECT_LT(LevelDb(out), kStopbandDb) << "at " << f << " of the Nyquist frequency";
  }
}

TEST_P(ConverterTest, GivesTheFramesOfSoxrWhereSoxrGivesThem) {
  const ConverterCase& c = GetParam();
  const double nyquist = std::min(c.inRate, c.outRate) / 2.0;
  // A chord within the passband: the two converters agree on it as closely
  // as libsoxr's passband is flat (it keeps 0.6 within 0.02 dB), but only
  // where their frames lie at the same places.
  std::vector<float> in = Sine(0.1 * nyquist, c.inRate);
  const std::vector<float> upper = Sine(0.6 * nyquist, c.inRate);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * (in[i] + upper[i]);
  const std::vector<float> ours = Convert(in, c), soxr = ConvertWithSoxr(in, c);
  ASSERT_EQ(ours.size(), soxr.size());
  double error = 0, signal = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    error += (ours[i] - soxr[i]) * static_cast<double>(ours[i] - soxr[i]);
    signal += static_cast<double>(soxr[i]) * soxr[i];
  }
  EXPECT_GT(10 * std::log10(signal / error), 45) << "signal to difference, dB";
}

// Rates that rise, where the input's images above its Nyquist frequency
// must go.
class RisingConverterTest : public ConverterTest {};

TEST_P(RisingConverterTest, ImagesOfTheInputAreGone) {
  const ConverterCase& c = GetParam();
  ASSERT_GT(c.outRate, c.inRate);
  // Sines through the passband: all that is left once the sine itself is
  // taken out is what the converter added, its images among it.
  for (double f : {0.1, 0.4, 0.663}) {
    const double hz = f * c.inRate / 2.0;
    const std::vector<float> out = Convert(Sine(hz, c.inRate), c);
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const size_t from = out.size() / 4, to = 3 * out.size() / 4;
    for (size_t i = from; i < to; ++i) {
      const double w = 2 * M_PI * hz * static_cast<double>(i) / c.outRate;
      ss += std::sin(w) * std::sin(w);
      cc += std::cos(w) * std::cos(w);
      sc += std::sin(w) * std::cos(w);
      ys += out[i] * std::sin(w);
      yc += out[i] * std::cos(w);
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0;
    for (size_t i = from; i < to; ++i) {
      const double w = 2 * M_PI * hz * static_cast<double>(i) / c.outRate;
      const double e = out[i] - (a * std::sin(w) + b * std::cos(w));
      rest += e * e;
    }
    const double rms = std::sqrt(rest / static_cast<double>(to - from));
    EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0)) + 1e-12), kStopbandDb)
        << "at " << f << " of the Nyquist frequency";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ConverterTest,
    ::testing::Values(ConverterCase{48000, 44100, true}, ConverterCase{47000, 44100, true},
                      ConverterCase{66150, 44100, true}, ConverterCase{80000, 44100, true},
                      ConverterCase{50000, 48000, true}, ConverterCase{22050, 44100, true},
                      ConverterCase{8000, 44100, true}, ConverterCase{30000, 44100, true},
                      ConverterCase{32000, 44100, true}, ConverterCase{88200, 44100, true},
                      ConverterCase{176400, 44100, true}, ConverterCase{12345, 44100, false},
                      ConverterCase{44101, 44100, false}, ConverterCase{96001, 44100, false}),
    [](const ::testing::TestParamInfo<ConverterCase>& p) {
      return std::to_string(p.param.inRate) + "To" + std::to_string(p.param.outRate);
    });

INSTANTIATE_TEST_SUITE_P(
    Rates, RisingConverterTest,
    ::testing::Values(ConverterCase{22050, 44100, true}, ConverterCase{8000, 44100, true},
                      ConverterCase{30000, 44100, true}, ConverterCase{32000, 44100, true},
                      ConverterCase{12345, 44100, false}),
    [](const ::testing::TestParamInfo<ConverterCase>& p) {
      return std::to_string(p.param.inRate) + "To" + std::to_string(p.param.outRate);
    });

}  // namespace
