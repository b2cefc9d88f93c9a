#include "standin/sound/decode/rate_converter.h"

#include <algorithm>
#include <cmath>

namespace fsound {
namespace {

// The kernel: sinc with its cut-off at kCutoff of the lower rate's Nyquist
// frequency, under a Blackman window kZeroCrossings units wide on each side
// (units of the lower rate's sample period), tabulated at kPhases points
// per unit and read by linear interpolation.
constexpr int kZeroCrossings = 16;
constexpr int kPhases = 512;
// The kernel's points from its centre to its end.
constexpr int64_t kKernelSteps = int64_t{kZeroCrossings} * kPhases;
constexpr double kCutoff = 0.92;
constexpr double kPi = 3.14159265358979323846;
// Input frames read on each side at most. Only a rate falling more than
// sixteenfold (no real file's) reaches it; the kernel is then cut short
// there, which keeps a damaged file's cost bounded.
constexpr int64_t kMaxReach = 256;

}  // namespace

RateConverter::RateConverter(int fromRate, int toRate)
    : from_(fromRate), to_(toRate), scale_(std::min(1.0, static_cast<double>(toRate) / fromRate)) {
  reach_ = std::min(kMaxReach, static_cast<int64_t>(std::ceil(kZeroCrossings / scale_)));
  kernel_.resize(static_cast<size_t>(kKernelSteps + 2), 0.0f);
  for (int j = 0; j <= kKernelSteps; ++j) {
    const double z = static_cast<double>(j) / kPhases;
    const double x = kCutoff * z;
    const double sinc = j == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double w = z / kZeroCrossings;  // 0 at the centre, 1 at the end
    const double window = 0.42 + 0.5 * std::cos(kPi * w) + 0.08 * std::cos(2 * kPi * w);
    kernel_[static_cast<size_t>(j)] = static_cast<float>(sinc * window);
  }
}

int64_t RateConverter::OutputFrames(int64_t inputFrames) const {
  return inputFrames <= 0 ? 0 : (inputFrames * to_ + from_ - 1) / from_;
}

void RateConverter::Place(int64_t u, int64_t* whole, double* fraction) const {
  const int64_t position = u * from_;
  *whole = position / to_;
  *fraction = static_cast<double>(position % to_) / static_cast<double>(to_);
}

int64_t RateConverter::FirstInput(int64_t u) const {
  int64_t whole;
  double fraction;
  Place(u, &whole, &fraction);
  return whole - reach_ + 1;
}

int64_t RateConverter::LastInput(int64_t u) const {
  int64_t whole;
  double fraction;
  Place(u, &whole, &fraction);
  return whole + reach_;
}

void RateConverter::Render(int64_t u, const float* in, int64_t base, int64_t count, int channels,
                           float* out) const {
  int64_t whole;
  double fraction;
  Place(u, &whole, &fraction);
  std::fill(out, out + channels, 0.0f);
  double weights = 0.0;
  for (int64_t m = whole - reach_ + 1; m <= whole + reach_; ++m) {
    // Distance from the place, in kernel units, and the kernel there.
    const double z = std::fabs(static_cast<double>(whole - m) + fraction) * scale_ * kPhases;
    const int64_t j = static_cast<int64_t>(z);
    if (j >= kKernelSteps) continue;
    const float t = static_cast<float>(z - static_cast<double>(j));
    const float w = kernel_[static_cast<size_t>(j)] +
                    t * (kernel_[static_cast<size_t>(j + 1)] - kernel_[static_cast<size_t>(j)]);
    // Every weight counts towards the sum, so that the gain stays the same
    // where the input is silence (before its start, past its end).
    weights += w;
    if (m < base || m >= base + count) continue;
    const float* frame = in + (m - base) * channels;
    for (int c = 0; c < channels; ++c) out[c] += w * frame[c];
  }
  if (weights > 0.0) {
    const float gain = static_cast<float>(1.0 / weights);
    for (int c = 0; c < channels; ++c) out[c] *= gain;
  }
}

}  // namespace fsound
