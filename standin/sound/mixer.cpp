/*
 * The mixer, under the mix lock: channels' decoded blocks, copied or
 * resampled, scaled by volume, summed, clipped and rounded to 16 bits.
 */
#include "standin/sound/mixer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fsound {
namespace {

// Adds frames to the stereo mix, each scaled by its gain: a mono file on
// both sides, a file of more than two channels by its first two.
void AddFrames(float* acc, const float* in, int channels, int frames, const float* gains) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i) {
      float v = in[i] * gains[i];
      acc[2 * i] += v;
      acc[2 * i + 1] += v;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      acc[2 * i] += in[i * channels] * gains[i];
      acc[2 * i + 1] += in[i * channels + 1] * gains[i];
    }
  }
}

// The gains of a channel's next `frames` output frames, advancing its
// volume ramp and its stream's ramp-in after a seek. At rest the gain is
// exactly volume / 256: full volume is 255/256 of the decoded level.
void NextGains(Library& lib, Channel& ch, Stream& s, int frames, float* gains) {
  if (ch.gainLeft == 0 && s.rampInAt < 0) {  // at rest: one gain throughout
    std::fill(gains, gains + frames, ch.gain);
    return;
  }
  const float ramp = static_cast<float>(lib.rampFrames);
  for (int i = 0; i < frames; ++i) {
    if (ch.gainLeft > 0) {
      ch.gain = --ch.gainLeft == 0 ? static_cast<float>(ch.volume) / 256.0f : ch.gain + ch.gainStep;
    }
    float g = ch.gain;
    if (s.rampInAt >= 0) {
      g *= static_cast<float>(s.rampInAt) / ramp;
      if (++s.rampInAt >= lib.rampFrames) s.rampInAt = -1;
    }
    gains[i] = g;
  }
}

// Plays out what a seek cut off: the channel's tail, fading to silence.
void MixTail(Channel& ch, float* acc, int frames) {
  const int n = std::min(frames, ch.tailFrames - ch.tailAt);
  for (int i = 0; i < n; ++i) {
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

const DecodedBlock* NextBlock(Library& lib, Stream& s) {
  const DecodedBlock* block = s.Front();
  if (block == nullptr && lib.manualClock) {
    s.DecodeAhead(-1);
    block = s.Front();
  }
  return block;
}

// Mixes up to `frames` frames of the channel's stream into `acc` and
// returns how many it played; *ended when the stream reached its end there.
// Fewer than `frames` without the end: the next frames are not decoded yet,
// and silence plays while the time stands.
int MixChannel(Library& lib, Channel& ch, float* acc, int frames, bool* ended) {
  Stream& s = *ch.stream;
  *ended = false;
  if (ch.frequency < 0) {
    // Backwards: nothing is heard and the time runs back, to 0 at most.
    const double back = static_cast<double>(frames) * -ch.frequency / lib.mixRate;
    s.reverseFrame = std::max(0.0, s.reverseFrame - back);
    s.SetHeardFrame(static_cast<int64_t>(s.reverseFrame));
    return frames;
  }
  float* gains = lib.gainBuffer.data();
  const int nch = s.Channels();
  Resampler& rs = s.resampler;
  const int rch = std::min(nch, 2);  // channels the resampler gives
  // At a playback rate equal to the mixing rate the frames are copied as
  // they are; otherwise they go through the resampler. A stream on the
  // resampler stays on it until it has handed over to the new rate or, at
  // the mixing rate, back to the frames themselves.
  const double ratio = static_cast<double>(lib.mixRate) / ch.frequency;
  int done = 0;
  while (done < frames) {
    if (s.resampling) {
      if (!rs.HandingOver() && rs.Ratio() != ratio && !rs.Retarget(ratio)) {
        *ended = true;
        return done;
      }
      // Handover frames need no input: the old rate's last output, faded.
      const int n = rs.TakeHandover(s.resampled.data(), frames - done);
      if (n > 0) {
        NextGains(lib, ch, s, n, gains);
        AddFrames(acc + 2 * done, s.resampled.data(), rch, n, gains);
        s.resampledFrame += n * rs.HandoverStep();
        s.SetHeardFrame(static_cast<int64_t>(s.resampledFrame));
        done += n;
        continue;
      }
      if (!rs.Running()) s.resampling = false;  // back at the frames themselves
    }
    const DecodedBlock* block = NextBlock(lib, s);
    if (block == nullptr) return done;
    const int offset = s.FrontOffset();
    const int available = block->frames - offset;
    const float* in = block->samples.data() + static_cast<size_t>(offset) * nch;
    if (ratio == 1.0 && !s.resampling) {
      if (available == 0) {
        *ended = true;
        return done;
      }
      int n = std::min(available, frames - done);
      NextGains(lib, ch, s, n, gains);
      AddFrames(acc + 2 * done, in, nch, n, gains);
      s.Consume(n);
      done += n;
      continue;
    }
    if (!s.resampling) {
      // What this block played before fills the filter.
      if (!rs.Start(ratio, block->samples.data(), nch, offset)) {
        *ended = true;
        return done;
      }
      s.resampling = true;
      s.resampledFrame = static_cast<double>(block->startFrame + offset);
    }
    int used = 0;
    const bool flush = available == 0 && block->endOfStream;
    const int made = rs.Process(flush ? nullptr : in, nch, available, s.resampled.data(),
                                frames - done, &used);
    NextGains(lib, ch, s, made, gains);
    AddFrames(acc + 2 * done, s.resampled.data(), rch, made, gains);
    // Consume may hand the block back to the decoder: read it before.
    const int64_t takenIn = block->startFrame + offset + used;
    if (used > 0) s.Consume(used, false);
    done += made;
    // What has been heard is what the output reaches, not the input the
    // resampler has taken in ahead of it.
    s.resampledFrame += static_cast<double>(made) / ratio;
    s.SetHeardFrame(std::min(static_cast<int64_t>(s.resampledFrame), takenIn));
    if (flush && made == 0) {
      *ended = true;
      return done;
    }
  }
  return done;
}

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`.
void MixLocked(Library& lib, int16_t* out, int frames) {
  float* acc = lib.mixBuffer.data();
  std::fill(acc, acc + 2 * frames, 0.0f);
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
  // Clipped, then rounded to the nearest step (ties to even), so that a
  // sample is the nearest step to what the gains make of it.
  const int n = 2 * frames;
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

}  // namespace

void RenderTail(Library& lib, Channel& ch) {
  if (ch.stream == nullptr || ch.paused || ch.frequency < 0 || lib.rampFrames <= 0) {
    ch.tailFrames = ch.tailAt = 0;
    return;
  }
  // What an earlier seek's fade has not played yet goes on under this one,
  // at the level it has reached: scaled by its fade from here on and faded
  // again with the new tail, it falls to silence without a step.
  const int left = ch.tailFrames - ch.tailAt;
  for (int i = 0; i < left; ++i) {
    const float fade = static_cast<float>(left - i) / static_cast<float>(ch.tailFrames);
    const size_t from = 2 * static_cast<size_t>(ch.tailAt + i), to = 2 * static_cast<size_t>(i);
    ch.tail[to] = ch.tail[from] * fade;
    ch.tail[to + 1] = ch.tail[from + 1] * fade;
  }
  std::fill(ch.tail.begin() + 2 * std::max(left, 0), ch.tail.end(), 0.0f);
  ch.tailAt = 0;
  // Whether or not the tail reaches the stream's end, the caller moves the
  // stream on: its end is not taken here.
  bool ended = false;
  MixChannel(lib, ch, ch.tail.data(), lib.rampFrames, &ended);
  ch.tailFrames = lib.rampFrames;
}

namespace {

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
