/*
 * The mixer, under the mix lock: each channel's frames (render/) and
 * tails, summed, clipped, rounded to 16 bits and delayed by the latency.
 */
#include "standin/sound/mix/mixer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "standin/sound/render/channel_render.h"

namespace fsound {
namespace {

// Plays out what a seek cut off: the channel's tail, fading to silence.
void MixTail(Channel& ch, float* acc, int frames) {
  const int n = std::min(frames, ch.tailFrames - ch.tailAt);
  for (ptrdiff_t i = 0; i < n; ++i) {
    const float fade =
        static_cast<float>(ch.tailFrames - ch.tailAt) / static_cast<float>(ch.tailFrames);
    acc[2 * i] += ch.tail[2 * static_cast<size_t>(ch.tailAt)] * fade;
    acc[2 * i + 1] += ch.tail[2 * static_cast<size_t>(ch.tailAt) + 1] * fade;
    ++ch.tailAt;
  }
}

// The stream played to its end: its channel is free and its handle dies,
// its time stays at the length, and the channel's rate and volume go with
// it for a play after the end, which starts from 0 unless a seek moves it.
void EndOfStream(Channel& ch, int index) {
  Stream& s = *ch.stream;
  s.state = Stream::State::Ended;
  s.endChannel = index;
  s.endFrequency = ch.frequency;
  s.endVolume = ch.volume;
  s.channel = -1;
  ch.stream = nullptr;
  ch.handle = 0;
  s.Seek(0);
}

// Clips the `n` samples of the mix and rounds each to the nearest step
// (ties to even), so that a sample is the nearest step to what the gains
// make of it.
void ToPcm(const float* acc, int16_t* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(acc + i), scale), lo), hi);
    __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(acc + i + 4), scale), lo), hi);
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < n; ++i) {
    float v = std::min(std::max(acc[i] * 32768.0f, -32768.0f), 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`.
void MixLocked(Library& lib, int16_t* out, int frames) {
  float* acc = lib.mixBuffer.data();
  std::fill(acc, acc + 2 * static_cast<ptrdiff_t>(frames), 0.0f);
  // Each stream's time is marked where its block starts and ends, in
  // output frames, for the time it reports.
  const int64_t at = lib.outputFrame;
  for (size_t c = 0; c < lib.channels.size(); ++c) {
    Channel& ch = lib.channels[c];
    if (ch.paused) continue;
    if (ch.tailAt < ch.tailFrames) MixTail(ch, acc, frames);
    if (ch.stream == nullptr) continue;
    Stream& s = *ch.stream;
    s.heardTime.Reach(at, s.HeardFrame());
    bool ended = false;
    const int done = MixChannel(lib, ch, acc, frames, &ended);
    s.heardTime.Reach(at + done, ended ? s.LengthFrames() : s.HeardFrame());
    if (ended) EndOfStream(ch, static_cast<int>(c));
  }
  lib.outputFrame += frames;
  ToPcm(acc, out, 2 * frames);
}

// Delays the mix by the output's latency: each sample leaves lagFrames
// frames after it was mixed.
void Delay(Library& lib, int16_t* out, int frames) {
  if (lib.delay.empty()) return;
  const size_t size = lib.delay.size();
  for (int i = 0; i < 2 * frames; ++i) {
    std::swap(out[i], lib.delay[lib.delayAt]);
    if (++lib.delayAt == size) lib.delayAt = 0;
  }
}

}  // namespace

void Mix(Library& lib, int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(lib.mix);
  MixLocked(lib, out, frames);
  Delay(lib, out, frames);
}

}  // namespace fsound
