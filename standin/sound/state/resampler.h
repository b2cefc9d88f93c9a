/*
 * A stream's converter from its playback rate to the mixing rate: libsoxr
 * at a fixed ratio, with the passband and stopband of libsamplerate's
 * SRC_SINC_FASTEST (soxr's LSR2Q recipe), on the first two channels only
 * (all the mixer plays).
 *
 * A fixed-ratio converter cannot change its ratio, so a change of rate
 * hands over: the old converter gives all it owes for the input it took,
 * the new one starts on the input history (so that its filter is full
 * from its first frame), and the two are crossfaded over a ramp where the
 * old one's output is still exact. A return to ratio 1 hands over the same
 * way to the input itself, after which the stream plays directly and the
 * converter costs nothing.
 *
 * Threads: owned by the stream's consumer side (the mix lock).
 */
#ifndef QV_STANDIN_SOUND_STATE_RESAMPLER_H
#define QV_STANDIN_SOUND_STATE_RESAMPLER_H

#include <soxr.h>

#include <cstdint>
#include <vector>

namespace fsound {

// Loads the converter's library (libsoxr) now, if it is not loaded yet. A
// converter is made on whichever thread first needs it, the mixing threads
// among them; the entry points that can lead to one call this first, on the
// caller's thread and outside the mix lock, so that the load never stalls
// the mix.
void LoadConverterLibrary();

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Sizes the buffers for `channels` (1 or 2) converted channels and a
  // crossfade of `fadeFrames` output frames. May throw std::bad_alloc.
  void Init(int channels, int fadeFrames);

  // True while output is owed: the stream must stay on this path.
  bool Running() const { return converter_ != nullptr || handoverAt_ < handoverEnd_; }
  // True while a handover is still being played out.
  bool HandingOver() const { return handoverAt_ < handoverEnd_ || fadeLeft_ > 0; }
  // The ratio (output frames per input frame) now converted at.
  double Ratio() const { return ratio_; }

  // Drops everything: the next Start begins from silence.
  void Stop();
  // Begins converting at `ratio` (not 1). The `frames` frames (of
  // `stride` floats) at `before`, what was played just before the input
  // that follows, fill the filter, so the first frame out continues them
  // without a seam. False when the converter cannot be made.
  bool Start(double ratio, const float* before, int stride, int frames);
  // Moves to `ratio` (1: back to the input itself) as described above.
  // Only while Running() and not HandingOver(). False on failure (then
  // Running() is false).
  bool Retarget(double ratio);

  // Frames of the handover that need no input, written to `out` (channels
  // interleaved); returns how many, at most `frames`. Each of them moves
  // the stream's time by HandoverStep() input frames.
  int TakeHandover(float* out, int frames);
  double HandoverStep() const { return handoverStep_; }

  // Converts from `in` (`inFrames` frames of `stride` floats, the first
  // channels used; null at the end of the input, to flush) into `out` (at
  // most `outFrames`); *used is the input taken. Returns frames made.
  int Process(const float* in, int stride, int inFrames, float* out, int outFrames, int* used);

  // Frames the converter still owes for the input it took.
  double Delay() const;

 private:
  void Remember(const float* in, int frames);
  // Narrows `frames` frames of `stride` floats to the converted channels,
  // into scratch_ (at most its size); returns how many.
  int Narrow(const float* in, int stride, int frames);
  // The last `frames` input frames before the current input position, to
  // `out`; returns how many the history holds (fewer when it is shorter).
  int History(float* out, int frames) const;
  soxr_t Make(double ratio) const;
  // The steps of Retarget. DrainOld flushes the old converter into the
  // handover and deletes it; returns the frames held, with *owed the
  // frames it owed for the input it took. Then the handover goes on to the
  // input itself or to a new converter at `ratio`, crossfading over `fade`
  // frames from `back` input frames before the input position.
  int DrainOld(double* owed);
  void HandOverToInput(double back, int fade);
  bool HandOverToConverter(double ratio, double back, int fade);

  int channels_ = 0;
  int fadeFrames_ = 0;
  soxr_t converter_ = nullptr;
  double ratio_ = 1;

  // Handover frames [handoverAt_, handoverEnd_) are played first; then
  // fadeLeft_ frames of the new converter are crossfaded with the old
  // converter's frames from fadeFrom_, after skipFrames_ of its frames
  // that fall before the crossfade.
  std::vector<float> handover_;
  int handoverAt_ = 0;
  int handoverEnd_ = 0;
  double handoverStep_ = 1;
  int fadeFrom_ = 0;
  int fadeLeft_ = 0;
  int fadeTotal_ = 0;
  int64_t skipFrames_ = 0;

  // The last input frames taken, for priming and crossfades.
  std::vector<float> history_;
  int historyFrames_ = 0;  // capacity in frames
  int historyAt_ = 0;      // next write position
  int historyCount_ = 0;   // valid frames

  std::vector<float> scratch_;  // input narrowed to the converted channels
};

}  // namespace fsound

#endif
