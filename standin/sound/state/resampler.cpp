/*
 * The stream's converter: the polyphase converter at a fixed ratio, made
 * on the caller's thread and taken up by the mix, its handovers to a new
 * ratio or back to the input itself, and the input history they start on.
 */
#include "standin/sound/state/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace fsound {
namespace {

// Input frames the history keeps: enough to fill the filter and cover a
// crossfade down to ratios of about 1/64; beyond that a handover starts
// with a shorter history (a longer filter than it holds).
constexpr int kHistoryFrames = 8192;
// Output frames a handover holds of the old converter's last output.
constexpr int kHandoverFrames = 16384;
// Input frames converted per call while priming.
constexpr int kPrimeChunk = 1024;
// Handover frames ahead of a crossfade: none, as it starts at the old
// converter's first owed frame.
constexpr int kLead = 0;

// Output frames of input that the converter keeps ahead of its output, so
// that a handover has converted frames to crossfade from.
constexpr int kConverterLead = 320;

// The floats of each buffer, per converted channel, in the order they lie
// in the one block: handover, primed, history, scratch, output.
constexpr size_t kBufferFloats[] = {kHandoverFrames, kHandoverFrames, kHistoryFrames,
                                    kHistoryFrames, kResampledFrames};

}  // namespace

void Resampler::Init(int channels, int fadeFrames) {
  channels_ = channels;
  fadeFrames_ = fadeFrames;
}

Resampler::Lack Resampler::Lacks(int outRate, int inRate) const {
  Lack lack;
  lack.buffers = buffers_.empty();
  lack.converter = !(current_ != nullptr && current_->Converts(outRate, inRate)) &&
                   !(next_ != nullptr && next_->Converts(outRate, inRate));
  return lack;
}

void Resampler::Make(Lack lack, int outRate, int inRate, Made* made) const {
  const size_t c = static_cast<size_t>(channels_);
  if (lack.buffers) {
    size_t floats = 0;
    for (size_t n : kBufferFloats) floats += n * c;
    made->buffers.assign(floats, 0.0f);
  }
  if (lack.converter) {
    made->converter = std::make_unique<PolyphaseConverter>();
    made->converter->Init(outRate, inRate, channels_, kConverterLead);
  }
}

void Resampler::Offer(Made* made) {
  if (buffers_.empty() && !made->buffers.empty()) {
    buffers_.swap(made->buffers);
    float* at = buffers_.data();
    float** parts[] = {&handover_, &primed_, &history_, &scratch_, &output_};
    for (size_t i = 0; i < std::size(parts); ++i) {
      *parts[i] = at;
      at += kBufferFloats[i] * static_cast<size_t>(channels_);
    }
    historyFrames_ = kHistoryFrames;
  }
  if (made->converter != nullptr) next_.swap(made->converter);
}

bool Resampler::Take(int outRate, int inRate) {
  DropConverter();
  if (buffers_.empty()) return false;
  if (current_ == nullptr || !current_->Converts(outRate, inRate)) {
    if (next_ == nullptr || !next_->Converts(outRate, inRate)) return false;
    current_.swap(next_);
  }
  current_->Reset();
  converting_ = true;
  ratio_ = static_cast<double>(outRate) / inRate;
  return true;
}

int Resampler::Convert(const float* in, int inFrames, int* used, float* out, int outFrames) {
  return current_->Process(in, channels_, inFrames, used, out, outFrames);
}

double Resampler::FilterReach() const { return current_->Reach() + 2.0; }

void Resampler::Stop() {
  DropConverter();
  ratio_ = 1;
  handoverAt_ = handoverEnd_ = 0;
  primedAt_ = primedEnd_ = 0;
  fadeLeft_ = fadeTotal_ = 0;
  skipFrames_ = 0;
  historyAt_ = historyCount_ = 0;
}

void Resampler::Remember(const float* in, int frames) {
  const int c = channels_;
  if (frames >= historyFrames_) {
    in += static_cast<size_t>(frames - historyFrames_) * c;
    frames = historyFrames_;
  }
  while (frames > 0) {
    const int n = std::min(frames, historyFrames_ - historyAt_);
    std::memcpy(&history_[static_cast<size_t>(historyAt_) * c], in,
                static_cast<size_t>(n) * c * sizeof(float));
    in += static_cast<size_t>(n) * c;
    frames -= n;
    historyAt_ = (historyAt_ + n) % historyFrames_;
    historyCount_ = std::min(historyFrames_, historyCount_ + n);
  }
}

int Resampler::History(float* out, int frames) const {
  frames = std::min(frames, historyCount_);
  const int c = channels_;
  int from = (historyAt_ - frames + historyFrames_) % historyFrames_;
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, historyFrames_ - from);
    std::memcpy(out + static_cast<size_t>(done) * c, &history_[static_cast<size_t>(from) * c],
                static_cast<size_t>(n) * c * sizeof(float));
    done += n;
    from = (from + n) % historyFrames_;
  }
  return frames;
}

int Resampler::Narrow(const float* in, int stride, int frames) {
  const int c = channels_;
  frames = std::min(frames, kHistoryFrames);
  for (int i = 0; i < frames; ++i)
    for (int k = 0; k < c; ++k)
      scratch_[static_cast<size_t>(i) * c + k] = in[static_cast<size_t>(i) * stride + k];
  return frames;
}

bool Resampler::Start(int outRate, int inRate, const float* before, int stride, int frames) {
  if (!Take(outRate, inRate)) return false;
  handoverAt_ = handoverEnd_ = 0;
  primedAt_ = primedEnd_ = 0;
  fadeLeft_ = fadeTotal_ = 0;
  skipFrames_ = 0;
  historyAt_ = historyCount_ = 0;
  if (frames > 0) {
    const int keep = std::min(frames, kHistoryFrames);
    Remember(scratch_, Narrow(before + static_cast<size_t>(frames - keep) * stride, stride, keep));
  }
  // The history fills the filter; what it makes before the current input
  // position was heard already and is dropped.
  const int prime = History(scratch_, static_cast<int>(2 * FilterReach()));
  int64_t made = 0;
  for (int fed = 0; fed < prime;) {
    int used = 0;
    made += Convert(scratch_ + static_cast<size_t>(fed) * channels_, prime - fed, &used, handover_,
                    kHandoverFrames);
    fed += used;
  }
  skipFrames_ = std::max<int64_t>(0, std::llround(prime * ratio_) - made);
  return true;
}

int Resampler::DrainOld(double* owed, double* reach) {
  const int c = channels_;
  // What the old converter owes covers the input from the time heard to
  // the input position X.
  *owed = Delay();
  *reach = FilterReach();
  // Frames it made while it was primed and has not given yet come first.
  int held = primedEnd_ - primedAt_;
  std::memmove(handover_, &primed_[static_cast<size_t>(primedAt_) * c],
               static_cast<size_t>(held) * c * sizeof(float));
  primedAt_ = primedEnd_ = 0;
  for (;;) {
    int used = 0;
    const int out = Convert(nullptr, 0, &used, handover_ + static_cast<size_t>(held) * c,
                            kHandoverFrames - held);
    held += out;
    if (out == 0 || held >= kHandoverFrames) break;
  }
  DropConverter();
  // Frames of a start that fall before the input it started at.
  const int early = static_cast<int>(std::min<int64_t>(skipFrames_, held));
  if (early > 0) {
    std::memmove(handover_, handover_ + static_cast<size_t>(early) * c,
                 static_cast<size_t>(held - early) * c * sizeof(float));
    held -= early;
    *owed -= early;
  }
  return held;
}

bool Resampler::Retarget(int outRate, int inRate) {
  const double oldRatio = ratio_;
  double owed = 0, reach = 0;
  const int held = DrainOld(&owed, &reach);
  // Where the old converter's filter reaches past X it sees the silence of
  // the flush: its frames are exact up to `cut`.
  const int cut = std::clamp(static_cast<int>(owed - reach * oldRatio), 0, held);
  // The new rate takes effect at the time heard: the crossfade starts at
  // the old converter's first owed frame, `back` input frames before X.
  const int fade = std::min(fadeFrames_, cut);
  const double back = owed / oldRatio;
  handoverAt_ = 0;
  handoverStep_ = 1.0 / oldRatio;
  fadeLeft_ = fadeTotal_ = 0;
  skipFrames_ = 0;
  if (outRate == inRate) {
    HandOverToInput(back, fade);
    return true;
  }
  return HandOverToConverter(outRate, inRate, back, fade);
}

void Resampler::HandOverToInput(double back, int fade) {
  const int c = channels_;
  // The input itself from `back` frames before X: crossfaded with the old
  // frames, then played out of the history up to X.
  const int raw = History(scratch_, static_cast<int>(std::lround(back)));
  fade = std::min(fade, raw);
  for (int i = 0; i < fade; ++i) {
    const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
    for (int k = 0; k < c; ++k) {
      float& o = handover_[static_cast<size_t>(kLead + i) * c + k];
      o = o * (1.0f - w) + scratch_[static_cast<size_t>(i) * c + k] * w;
    }
  }
  const int rest = std::min(raw - fade, kHandoverFrames - kLead - fade);
  std::memcpy(&handover_[static_cast<size_t>(kLead + fade) * c],
              &scratch_[static_cast<size_t>(fade) * c],
              static_cast<size_t>(rest) * c * sizeof(float));
  handoverEnd_ = kLead + fade + rest;
  // From the heard time to X over the handover's frames.
  handoverStep_ = handoverEnd_ > 0 ? back / handoverEnd_ : 1.0;
  ratio_ = 1;
}

bool Resampler::HandOverToConverter(int outRate, int inRate, double back, int fade) {
  const int c = channels_;
  if (!Take(outRate, inRate)) {
    handoverEnd_ = 0;
    return false;
  }
  // The new converter starts on the history, so that its filter is full
  // where the crossfade begins; its frames before that are dropped, and
  // those it makes from there on while it is primed (a converter that
  // holds back fewer frames than the old one owed) are kept, to be played
  // first.
  const int prime = History(scratch_, static_cast<int>(back + 2 * FilterReach()));
  const int64_t first = std::llround((prime - back) * ratio_);
  int64_t made = 0;
  float* drop = scratch_ + static_cast<size_t>(prime) * c;
  const int dropRoom = std::max(1, kHistoryFrames - prime);
  primedAt_ = primedEnd_ = 0;
  for (int fed = 0; fed < prime;) {
    int used = 0;
    const int n = Convert(scratch_ + static_cast<size_t>(fed) * c,
                          std::min(prime - fed, kPrimeChunk), &used, drop, dropRoom);
    for (int64_t i = std::max<int64_t>(0, first - made); i < n && primedEnd_ < kHandoverFrames;
         ++i, ++primedEnd_)
      std::memcpy(&primed_[static_cast<size_t>(primedEnd_) * c], drop + i * c, c * sizeof(float));
    fed += used;
    made += n;
  }
  if (prime < back) fade = 0;  // history too short: no crossfade
  skipFrames_ = std::max<int64_t>(0, first - made);
  handoverEnd_ = kLead;
  fadeFrom_ = kLead;
  fadeLeft_ = fadeTotal_ = fade;
  return true;
}

int Resampler::TakeHandover(float* out, int frames) {
  const int n = std::min(frames, handoverEnd_ - handoverAt_);
  if (n <= 0) return 0;
  std::memcpy(out, &handover_[static_cast<size_t>(handoverAt_) * channels_],
              static_cast<size_t>(n) * channels_ * sizeof(float));
  handoverAt_ += n;
  return n;
}

int Resampler::Process(const float* in, int stride, int inFrames, float* out, int outFrames,
                       int* used) {
  *used = 0;
  if (!Converting()) return 0;
  const int c = channels_;
  const float* src = in;
  if (in != nullptr && stride != c) {
    inFrames = Narrow(in, stride, inFrames);
    src = scratch_;
  }
  // Frames the converter made while it was primed come first.
  int n = std::min(outFrames, primedEnd_ - primedAt_);
  std::memcpy(out, &primed_[static_cast<size_t>(primedAt_) * c],
              static_cast<size_t>(n) * c * sizeof(float));
  primedAt_ += n;
  int taken = 0;
  n += Convert(src, inFrames, &taken, out + static_cast<size_t>(n) * c, outFrames - n);
  if (src != nullptr) Remember(src, taken);
  *used = taken;
  if (skipFrames_ > 0) {
    const int drop = static_cast<int>(std::min<int64_t>(skipFrames_, n));
    std::memmove(out, out + static_cast<size_t>(drop) * c,
                 static_cast<size_t>(n - drop) * c * sizeof(float));
    n -= drop;
    skipFrames_ -= drop;
  }
  const int fade = std::min(n, fadeLeft_);
  for (int i = 0; i < fade; ++i) {
    const float w =
        (static_cast<float>(fadeTotal_ - fadeLeft_) + 0.5f) / static_cast<float>(fadeTotal_);
    for (int k = 0; k < c; ++k) {
      float& o = out[static_cast<size_t>(i) * c + k];
      o = o * w + handover_[static_cast<size_t>(fadeFrom_) * c + k] * (1.0f - w);
    }
    ++fadeFrom_;
    --fadeLeft_;
  }
  return n;
}

double Resampler::Delay() const {
  if (!converting_) return 0.0;
  return primedEnd_ - primedAt_ + current_->Delay();
}

}  // namespace fsound
