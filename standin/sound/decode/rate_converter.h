/*
 * Converts frames from one sample rate to another inside a decoder, for the
 * links of a chained file whose rate differs from the first link's.
 *
 * Each output frame is a windowed-sinc interpolation of the input frames
 * around its place in the input: a function of those frames alone, with no
 * state carried from one output frame to the next. So the output after a
 * seek (which decodes the input from a little before the place) is exactly
 * the output of a decode from the start.
 */
#ifndef QV_STANDIN_SOUND_DECODE_RATE_CONVERTER_H
#define QV_STANDIN_SOUND_DECODE_RATE_CONVERTER_H

#include <cstdint>
#include <vector>

namespace fsound {

class RateConverter {
 public:
  RateConverter(int fromRate, int toRate);

  // Output frames that `inputFrames` input frames make: those whose place
  // lies before the end of the input.
  int64_t OutputFrames(int64_t inputFrames) const;
  // The input frames that output frame `u` reads: [FirstInput(u), LastInput(u)]
  // (before 0 and past the input's end they count as silence).
  int64_t FirstInput(int64_t u) const;
  int64_t LastInput(int64_t u) const;
  // Output frame `u` into `out` (`channels` samples), from the interleaved
  // input frames [base, base + count) at `in`, all that it reads of them
  // present (or lying past the input's end).
  void Render(int64_t u, const float* in, int64_t base, int64_t count, int channels,
              float* out) const;

 private:
  // The place of output frame `u` in the input: whole frame and fraction.
  void Place(int64_t u, int64_t* whole, double* fraction) const;

  int64_t from_;
  int64_t to_;
  double scale_;               // min(1, to / from): the kernel widens when the rate falls
  int64_t reach_;              // input frames read on each side of the place
  std::vector<float> kernel_;  // the kernel from 0 to its end, kPhases points per unit
};

}  // namespace fsound

#endif
