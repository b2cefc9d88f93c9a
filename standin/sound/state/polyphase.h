/*
 * A fixed-ratio converter for any ratio of two whole rates, reduced to the
 * fraction L/M: each output frame u lies at input frame u * M / L exactly,
 * and is the dot product of the input frames around that place with a phase
 * of a Kaiser-windowed sinc: one of L tabulated phases when L is small
 * enough, otherwise interpolated between the two nearest of 512. Its
 * passband, stopband and rounding are its own (see the .cpp); what it
 * promises the stream's resampler is the part of libsoxr's contract that
 * the resampler uses:
 *
 *   - output frame 0 lies at input frame 0 (what comes before the input is
 *     silence), and the output runs at exactly L/M frames per input frame;
 *   - input is taken only as output room asks for it, but the converter
 *     keeps a lead of input beyond its output (Delay() >= the lead once
 *     filled), so that a handover has converted frames to crossfade from;
 *   - a flush (null input) gives every frame owed, rounded as libsoxr
 *     rounds: floor(input taken * L / M + 1/2) frames in all, the input
 *     past its end counting as silence.
 *
 * Threads: Init allocates (the caller's thread makes a converter); Reset
 * and Process never do, so the mixing threads run them (the mix lock).
 */
#ifndef QV_STANDIN_SOUND_STATE_POLYPHASE_H
#define QV_STANDIN_SOUND_STATE_POLYPHASE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fsound {

class PolyphaseConverter {
 public:
  struct Table;

  // Input frames on either side of an output frame that the filter reads,
  // from `outRate` / `inRate` (the larger the fall in rate, the wider).
  static int Reach(int64_t outRate, int64_t inRate);
  // True when a converter from `inRate` to `outRate` has a phase tabulated
  // for every place its output frames fall on (otherwise its phases are
  // interpolated).
  static bool Fits(int64_t outRate, int64_t inRate);

  // Makes the filter for `inRate` to `outRate` (both positive) on
  // `channels` (1 or 2) interleaved channels, keeping `leadFrames` output
  // frames of input ahead of what it has given. May throw std::bad_alloc.
  void Init(int64_t outRate, int64_t inRate, int channels, int leadFrames);
  // True when it was made (Init) for the ratio `outRate` / `inRate`.
  bool Converts(int64_t outRate, int64_t inRate) const;
  // Back to the state Init left: nothing taken, nothing given.
  void Reset();

  // As soxr_process: converts from `in` (`inFrames` frames of `stride`
  // floats, the first channels used; null to flush) into `out` (room for
  // `outFrames` interleaved frames), sets *used to the input taken and
  // returns the frames made.
  int Process(const float* in, int stride, int inFrames, int* used, float* out, int outFrames);

  // Output frames still owed for the input taken (as soxr_delay).
  double Delay() const;
  // Input frames on either side of an output frame that the filter reads.
  int Reach() const { return half_; }

 private:
  // The whole input frame at or before output frame `u`'s place.
  int64_t Base(int64_t u) const { return u * m_ / l_; }
  // Makes output frames from the buffered input while the input they read
  // (and, unless flushing, the lead beyond it) is there.
  int Render(float* out, int outFrames);
  // Appends up to `frames` frames of `stride` floats (null: silence) to the
  // buffer, as many as fit; returns how many.
  int Append(const float* in, int stride, int frames);
  // The taps of output frame made_'s phase.
  const float* Taps();
  float* Plane(int channel) { return &buffer_[static_cast<size_t>(channel) * capacity_]; }

  int64_t l_ = 1;  // output frames per m_ input frames, reduced
  int64_t m_ = 1;
  int channels_ = 1;
  int half_ = 1;                        // taps on either side: 2 * half_ taps per phase
  int leadInput_ = 0;                   // input frames kept beyond those the output reads
  std::shared_ptr<const Table> table_;  // the filter's phases, each of 2 * half_ taps
  std::vector<float> taps_;             // an interpolated table's taps for one frame

  // Input frames [bufferStart_, bufferStart_ + bufferFrames_), each channel
  // in a plane of capacity_ samples.
  std::vector<float> buffer_;
  int capacity_ = 0;
  int64_t bufferStart_ = 0;
  int bufferFrames_ = 0;
  int64_t taken_ = 0;  // input frames taken
  int64_t made_ = 0;   // output frames given
  // The place of output frame made_ in the input, made_ * m_ / l_: its
  // whole frame and its phase (the remainder, in 1 / l_ of a frame), and
  // what one output frame adds to them.
  int64_t base_ = 0;
  int64_t phase_ = 0;
  int64_t step_ = 1;
  int64_t phaseStep_ = 0;
  int64_t flushEnd_ = -1;  // once flushing: the output frames there are in all
};

}  // namespace fsound

#endif
