/*
 * A stream's converter from its playback rate to the mixing rate, at a
 * fixed ratio, on the first two channels only (all the mixer plays),
 * through the stand-in's own polyphase converter (polyphase.h) at every
 * ratio: its passband and stopband are wider and deeper than libsamplerate's
 * SRC_SINC_FASTEST, and it needs no other library.
 *
 * A fixed-ratio converter cannot change its ratio, so a change of rate
 * hands over: the old converter gives all it owes for the input it took,
 * the new one starts on the input history (so that its filter is full
 * from its first frame), and the two are crossfaded over a ramp where the
 * old one's output is still exact. A return to ratio 1 hands over the same
 * way to the input itself, after which the stream plays directly and the
 * converter costs nothing.
 *
 * Threads: the mixing threads run it and must not allocate, so what it
 * needs is made beforehand on the caller's thread: Make (no lock) makes
 * the buffers, the first time, and a converter for a rate; Offer (mix lock
 * held) hands them over, into the buffers and the one slot for a next
 * converter, and gives back what they displace, to be freed by the caller
 * once the lock is released. Start and Retarget then take the converter of
 * their rate from the current one or that slot and reset it. Everything
 * else is owned by the stream's consumer side (the mix lock).
 */
#ifndef QV_STANDIN_SOUND_STATE_RESAMPLER_H
#define QV_STANDIN_SOUND_STATE_RESAMPLER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "standin/sound/state/polyphase.h"

namespace fsound {

// Frames of converted output that the resampler's output buffer holds: the
// most the mixer asks of it at once.
constexpr int kResampledFrames = 1024;

class Resampler {
 public:
  Resampler() = default;
  ~Resampler() = default;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // What the caller's thread makes for the mix to take up (Offer).
  struct Made {
    std::vector<float> buffers;  // all the resampler's buffers, in one block
    std::unique_ptr<PolyphaseConverter> converter;
  };
  // Converts `channels` (1 or 2) channels with a crossfade of `fadeFrames`
  // output frames. Allocates nothing.
  void Init(int channels, int fadeFrames);
  // What converting from `inRate` to `outRate` (not the same) lacks.
  // Mix lock held.
  struct Lack {
    bool buffers = false;
    bool converter = false;
  };
  Lack Lacks(int outRate, int inRate) const;
  // Makes what `lack` names for `inRate` to `outRate` into *made. Reads
  // nothing the mix changes, so no lock is needed; may throw
  // std::bad_alloc.
  void Make(Lack lack, int outRate, int inRate, Made* made) const;
  // Takes up what Make made; *made is left with what it displaced. Mix
  // lock held.
  void Offer(Made* made);
  // The output buffer of kResampledFrames frames, once Offer gave it.
  float* Output() { return output_; }

  // True while output is owed: the stream must stay on this path.
  bool Running() const { return Converting() || handoverAt_ < handoverEnd_; }
  // True while a handover is still being played out.
  bool HandingOver() const { return handoverAt_ < handoverEnd_ || fadeLeft_ > 0; }
  // The ratio (output frames per input frame) now converted at.
  double Ratio() const { return ratio_; }

  // Drops everything: the next Start begins from silence.
  void Stop();
  // Begins converting from `inRate` to `outRate` (not the same). The
  // `frames` frames (of `stride` floats) at `before`, what was played just
  // before the input that follows, fill the filter, so the first frame out
  // continues them without a seam. False when no converter was offered for
  // the rate.
  bool Start(int outRate, int inRate, const float* before, int stride, int frames);
  // Moves to `inRate` to `outRate` (the same: back to the input itself) as
  // described above. Only while Running() and not HandingOver(). False on
  // failure (then Running() is false).
  bool Retarget(int outRate, int inRate);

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
  // Converts from `inRate` to `outRate` from here on with the converter
  // offered for it, reset; false when there is none.
  bool Take(int outRate, int inRate);
  bool Converting() const { return converting_; }
  void DropConverter() { converting_ = false; }
  // The converter's step, as soxr_process (null `in`: flush).
  int Convert(const float* in, int inFrames, int* used, float* out, int outFrames);
  // Input frames on either side of an output frame that the converter's
  // filter reaches with any weight, with a margin.
  double FilterReach() const;
  // The steps of Retarget. DrainOld flushes the old converter into the
  // handover and deletes it; returns the frames held, with *owed the
  // frames it owed for the input it took. Then the handover goes on to the
  // input itself or to a new converter at `ratio`, crossfading over `fade`
  // frames from `back` input frames before the input position.
  int DrainOld(double* owed, double* reach);
  void HandOverToInput(double back, int fade);
  bool HandOverToConverter(int outRate, int inRate, double back, int fade);

  int channels_ = 0;
  int fadeFrames_ = 0;
  // The converter in use (while converting_) or last used, and the one
  // offered for the next rate.
  std::unique_ptr<PolyphaseConverter> current_;
  std::unique_ptr<PolyphaseConverter> next_;
  bool converting_ = false;
  double ratio_ = 1;

  // The block the buffers below lie in, empty until Offer gives it.
  std::vector<float> buffers_;
  float* output_ = nullptr;

  // Handover frames [handoverAt_, handoverEnd_) are played first; then
  // fadeLeft_ frames of the new converter are crossfaded with the old
  // converter's frames from fadeFrom_, after skipFrames_ of its frames
  // that fall before the crossfade.
  float* handover_ = nullptr;
  int handoverAt_ = 0;
  int handoverEnd_ = 0;
  double handoverStep_ = 1;
  int fadeFrom_ = 0;
  int fadeLeft_ = 0;
  int fadeTotal_ = 0;
  int64_t skipFrames_ = 0;
  // What a new converter made past the crossfade's start while it was
  // primed: frames [primedAt_, primedEnd_), played before it converts more.
  float* primed_ = nullptr;
  int primedAt_ = 0;
  int primedEnd_ = 0;

  // The last input frames taken, for priming and crossfades.
  float* history_ = nullptr;
  int historyFrames_ = 0;  // capacity in frames
  int historyAt_ = 0;      // next write position
  int historyCount_ = 0;   // valid frames

  float* scratch_ = nullptr;  // input narrowed to the converted channels
};

}  // namespace fsound

#endif
