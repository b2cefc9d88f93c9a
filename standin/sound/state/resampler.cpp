/*
 * The stream's converter: libsoxr (loaded when the first converter is made)
 * at a fixed ratio, its handovers to a new ratio or back to the input
 * itself, and the input history they start on.
 */
#include "standin/sound/state/resampler.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "standin/sound/decode/loaded_library.h"

namespace fsound {
namespace {

// The libsoxr functions the converter calls, resolved from libsoxr the
// first time a stream needs converting: a session whose streams all play
// at the mixing rate never maps libsoxr or the libgomp it brings.
#define QV_SOXR_FUNCTIONS(X) \
  X(soxr_quality_spec)       \
  X(soxr_create)             \
  X(soxr_delete)             \
  X(soxr_process)            \
  X(soxr_delay)

QV_FUNCTION_TABLE(SoxrFunctions, "libsoxr.so.0", QV_SOXR_FUNCTIONS);

// Null when libsoxr cannot be loaded (then no converter can be made, so a
// converter that exists has them). libsoxr brings in libgomp, which loses
// what it allocated when it is unloaded: it is kept loaded from the moment
// libsoxr is, so nothing leaks when a host unloads the plugin and with it
// this library.
const SoxrFunctions* Soxr() {
  static const SoxrFunctions* loaded = [] {
    const SoxrFunctions* functions = LoadedFunctions<SoxrFunctions>();
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return functions;
  }();
  return loaded;
}

// Input frames the history keeps: enough to fill the filter and cover a
// crossfade down to ratios of about 1/64; beyond that a handover starts
// with a shorter history (a longer filter than it holds).
constexpr int kHistoryFrames = 8192;
// Output frames a handover holds of the old converter's last output.
constexpr int kHandoverFrames = 16384;
// Frames converted per call to soxr while priming.
constexpr int kPrimeChunk = 1024;
// Handover frames ahead of a crossfade: none, as it starts at the old
// converter's first owed frame.
constexpr int kLead = 0;

// Input frames on either side of an output frame that the LSR2Q filter
// reaches with any weight (measured: 17 at ratio 1, growing as 1/ratio
// when it narrows to the output's band), with a margin.
double FilterReach(double ratio) { return 24.0 / std::min(ratio, 1.0); }

}  // namespace

void LoadConverterLibrary() { static_cast<void>(Soxr()); }

Resampler::~Resampler() {
  if (converter_ != nullptr) Soxr()->soxr_delete(converter_);
}

void Resampler::Init(int channels, int fadeFrames) {
  channels_ = channels;
  fadeFrames_ = fadeFrames;
  const size_t c = static_cast<size_t>(channels);
  handover_.assign(kHandoverFrames * c, 0.0f);
  history_.assign(kHistoryFrames * c, 0.0f);
  historyFrames_ = kHistoryFrames;
  scratch_.assign(kHistoryFrames * c, 0.0f);
}

soxr_t Resampler::Make(double ratio) const {
  const SoxrFunctions* soxr = Soxr();
  if (soxr == nullptr) return nullptr;
  soxr_quality_spec_t quality = soxr->soxr_quality_spec(SOXR_LSR2Q, 0);
  soxr_error_t error = nullptr;
  soxr_t s = soxr->soxr_create(1.0, ratio, static_cast<unsigned>(channels_), &error, nullptr,
                               &quality, nullptr);
  return error == nullptr ? s : nullptr;
}

void Resampler::Stop() {
  if (converter_ != nullptr) Soxr()->soxr_delete(converter_);
  converter_ = nullptr;
  ratio_ = 1;
  handoverAt_ = handoverEnd_ = 0;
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

bool Resampler::Start(double ratio, const float* before, int stride, int frames) {
  soxr_t s = Make(ratio);
  if (s == nullptr) return false;
  if (converter_ != nullptr) Soxr()->soxr_delete(converter_);
  converter_ = s;
  ratio_ = ratio;
  handoverAt_ = handoverEnd_ = 0;
  fadeLeft_ = fadeTotal_ = 0;
  skipFrames_ = 0;
  historyAt_ = historyCount_ = 0;
  if (frames > 0) {
    const int keep = std::min(frames, kHistoryFrames);
    Remember(scratch_.data(),
             Narrow(before + static_cast<size_t>(frames - keep) * stride, stride, keep));
  }
  // The history fills the filter; what it makes before the current input
  // position was heard already and is dropped.
  const int prime = History(scratch_.data(), static_cast<int>(2 * FilterReach(ratio)));
  int64_t made = 0;
  for (int fed = 0; fed < prime;) {
    size_t used = 0, out = 0;
    Soxr()->soxr_process(converter_, scratch_.data() + static_cast<size_t>(fed) * channels_,
                         static_cast<size_t>(prime - fed), &used, handover_.data(), kHandoverFrames,
                         &out);
    fed += static_cast<int>(used);
    made += static_cast<int64_t>(out);
  }
  skipFrames_ = std::max<int64_t>(0, std::llround(prime * ratio) - made);
  return true;
}

int Resampler::DrainOld(double* owed) {
  const int c = channels_;
  // What the old converter owes covers the input from the time heard to
  // the input position X.
  *owed = Soxr()->soxr_delay(converter_);
  int held = 0;
  for (;;) {
    size_t used = 0, out = 0;
    Soxr()->soxr_process(converter_, nullptr, 0, &used,
                         handover_.data() + static_cast<size_t>(held) * c,
                         static_cast<size_t>(kHandoverFrames - held), &out);
    held += static_cast<int>(out);
    if (out == 0 || held >= kHandoverFrames) break;
  }
  Soxr()->soxr_delete(converter_);
  converter_ = nullptr;
  // Frames of a start that fall before the input it started at.
  const int early = static_cast<int>(std::min<int64_t>(skipFrames_, held));
  if (early > 0) {
    std::memmove(handover_.data(), handover_.data() + static_cast<size_t>(early) * c,
                 static_cast<size_t>(held - early) * c * sizeof(float));
    held -= early;
    *owed -= early;
  }
  return held;
}

bool Resampler::Retarget(double ratio) {
  const double oldRatio = ratio_;
  double owed = 0;
  const int held = DrainOld(&owed);
  // Where the old converter's filter reaches past X it sees the silence of
  // the flush: its frames are exact up to `cut`.
  const int cut = std::clamp(static_cast<int>(owed - FilterReach(oldRatio) * oldRatio), 0, held);
  // The new rate takes effect at the time heard: the crossfade starts at
  // the old converter's first owed frame, `back` input frames before X.
  const int fade = std::min(fadeFrames_, cut);
  const double back = owed / oldRatio;
  handoverAt_ = 0;
  handoverStep_ = 1.0 / oldRatio;
  fadeLeft_ = fadeTotal_ = 0;
  skipFrames_ = 0;
  if (ratio == 1.0) {
    HandOverToInput(back, fade);
    return true;
  }
  return HandOverToConverter(ratio, back, fade);
}

void Resampler::HandOverToInput(double back, int fade) {
  const int c = channels_;
  // The input itself from `back` frames before X: crossfaded with the old
  // frames, then played out of the history up to X.
  const int raw = History(scratch_.data(), static_cast<int>(std::lround(back)));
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

bool Resampler::HandOverToConverter(double ratio, double back, int fade) {
  const int c = channels_;
  soxr_t s = Make(ratio);
  if (s == nullptr) {
    handoverEnd_ = 0;
    return false;
  }
  converter_ = s;
  ratio_ = ratio;
  // The new converter starts on the history, so that its filter is full
  // where the crossfade begins; its frames before that are dropped.
  const int prime = History(scratch_.data(), static_cast<int>(back + 2 * FilterReach(ratio)));
  int64_t made = 0;
  float* drop = scratch_.data() + static_cast<size_t>(prime) * c;
  const int dropRoom = std::max(1, kHistoryFrames - prime);
  for (int fed = 0; fed < prime;) {
    size_t used = 0, out = 0;
    Soxr()->soxr_process(converter_, scratch_.data() + static_cast<size_t>(fed) * c,
                         static_cast<size_t>(std::min(prime - fed, kPrimeChunk)), &used, drop,
                         static_cast<size_t>(dropRoom), &out);
    fed += static_cast<int>(used);
    made += static_cast<int64_t>(out);
  }
  const int64_t skip = std::llround((prime - back) * ratio) - made;
  if (prime < back || skip < 0) fade = 0;  // history too short: no crossfade
  skipFrames_ = std::max<int64_t>(0, skip);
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
  if (converter_ == nullptr) return 0;
  const int c = channels_;
  const float* src = in;
  if (in != nullptr && stride != c) {
    inFrames = Narrow(in, stride, inFrames);
    src = scratch_.data();
  }
  size_t taken = 0, made = 0;
  Soxr()->soxr_process(converter_, src, src != nullptr ? static_cast<size_t>(inFrames) : 0, &taken,
                       out, static_cast<size_t>(outFrames), &made);
  if (src != nullptr) Remember(src, static_cast<int>(taken));
  *used = static_cast<int>(taken);
  int n = static_cast<int>(made);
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
  return converter_ != nullptr ? Soxr()->soxr_delay(converter_) : 0.0;
}

}  // namespace fsound
