/*
 * The mixer, under the mix lock: channels' decoded blocks, copied or
 * resampled, scaled by volume, summed, clipped and rounded to 16 bits.
 */
#include "mixer.h"

#include <samplerate.h>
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
// exactly volume / 255, so unity volume passes samples through unchanged.
void NextGains(Library& lib, Channel& ch, Stream& s, int frames, float* gains) {
  if (ch.gainLeft == 0 && s.rampInAt < 0) {  // at rest: one gain throughout
    std::fill(gains, gains + frames, ch.gain);
    return;
  }
  const float ramp = static_cast<float>(lib.rampFrames);
  for (int i = 0; i < frames; ++i) {
    if (ch.gainLeft > 0) {
      ch.gain = --ch.gainLeft == 0 ? static_cast<float>(ch.volume) / 255.0f : ch.gain + ch.gainStep;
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

void EndOfStream(Channel& ch) {
  Stream& s = *ch.stream;
  s.SetHeardFrame(s.LengthFrames());
  s.ended = true;
  s.channel = -1;
  ch.stream = nullptr;
}

const DecodedBlock* NextBlock(Library& lib, Stream& s) {
  const DecodedBlock* block = s.Front();
  if (block == nullptr && lib.manualClock) {
    s.DecodeAhead(-1);
    block = s.Front();
  }
  return block;
}

void MixChannel(Library& lib, Channel& ch, float* acc, int frames) {
  Stream& s = *ch.stream;
  float* gains = lib.gainBuffer.data();
  const int nch = s.Channels();
  // At a playback rate equal to the mixing rate the frames are copied as
  // they are; otherwise they go through the resampler. A stream already on
  // the resampler stays on it, so that the input it holds is not skipped.
  const bool direct = ch.frequency == lib.mixRate && !s.resampling;
  const double ratio = static_cast<double>(lib.mixRate) / ch.frequency;
  int done = 0;
  while (done < frames) {
    const DecodedBlock* block = NextBlock(lib, s);
    if (block == nullptr) return;  // not decoded yet: silence, and the time stands
    const int offset = s.FrontOffset();
    const int available = block->frames - offset;
    const float* in = block->samples.data() + static_cast<size_t>(offset) * nch;
    if (direct) {
      if (available == 0) {
        EndOfStream(ch);
        return;
      }
      int n = std::min(available, frames - done);
      NextGains(lib, ch, s, n, gains);
      AddFrames(acc + 2 * done, in, nch, n, gains);
      s.Consume(n);
      done += n;
      continue;
    }
    if (!s.resampling) {
      src_reset(s.resampler);
      src_set_ratio(s.resampler, ratio);
      s.resampling = true;
      s.resampledFrame = static_cast<double>(block->startFrame + offset);
    }
    SRC_DATA d;
    std::memset(&d, 0, sizeof d);
    d.data_in = in;
    d.input_frames = available;
    d.data_out = s.resampled.data();
    d.output_frames = frames - done;
    d.end_of_input = block->endOfStream ? 1 : 0;
    d.src_ratio = ratio;
    if (src_process(s.resampler, &d) != 0) {
      EndOfStream(ch);
      return;
    }
    NextGains(lib, ch, s, static_cast<int>(d.output_frames_gen), gains);
    AddFrames(acc + 2 * done, s.resampled.data(), nch, static_cast<int>(d.output_frames_gen),
              gains);
    // Consume may hand the block back to the decoder: read it before.
    const int64_t takenIn = block->startFrame + offset + d.input_frames_used;
    const bool last = block->endOfStream;
    if (d.input_frames_used > 0) s.Consume(static_cast<int>(d.input_frames_used), false);
    done += static_cast<int>(d.output_frames_gen);
    // What has been heard is what the output reaches, not the input the
    // resampler has taken in ahead of it.
    s.resampledFrame += static_cast<double>(d.output_frames_gen) / ratio;
    s.SetHeardFrame(std::min(static_cast<int64_t>(s.resampledFrame), takenIn));
    if (last && d.input_frames_used == available && d.output_frames_gen == 0) {
      EndOfStream(ch);
      return;
    }
  }
}

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`.
void MixLocked(Library& lib, int16_t* out, int frames) {
  float* acc = lib.mixBuffer.data();
  std::fill(acc, acc + 2 * frames, 0.0f);
  for (Channel& ch : lib.channels) {
    if (ch.paused) continue;
    if (ch.tailAt < ch.tailFrames) MixTail(ch, acc, frames);
    if (ch.stream != nullptr) MixChannel(lib, ch, acc, frames);
  }
  // Clipped, then rounded to the nearest step (ties to even): decoded 16-bit
  // samples come back exactly at unity volume.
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
  ch.tailFrames = 0;
  ch.tailAt = 0;
  if (ch.stream == nullptr || ch.paused || lib.rampFrames <= 0) return;
  Stream& s = *ch.stream;
  const int index = s.channel;
  std::fill(ch.tail.begin(), ch.tail.end(), 0.0f);
  MixChannel(lib, ch, ch.tail.data(), lib.rampFrames);
  // The tail may have reached the stream's end; the seek that follows
  // brings the stream back into play on its channel.
  ch.stream = &s;
  s.channel = index;
  ch.tailFrames = lib.rampFrames;
}

void Mix(Library& lib, int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(lib.mix);
  MixLocked(lib, out, frames);
}

}  // namespace fsound
