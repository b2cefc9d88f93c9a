/*
 * One channel's frames, under the mix lock: its stream's decoded blocks,
 * copied as they are at the mixing rate or through the stream's resampler,
 * scaled by the channel's gains and added to the mix.
 */
#include "standin/sound/render/channel_render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>

namespace fsound {
namespace {

// Adds frames `from` to `frames` to the stereo mix, frame i scaled by
// gain(i): a mono file on both sides, a file of more than two channels by
// its first two.
template <typename Gain>
void AddFramesFrom(ptrdiff_t from, float* acc, const float* in, int channels, int frames,
                   Gain gain) {
  if (channels == 1) {
    for (ptrdiff_t i = from; i < frames; ++i) {
      const float v = in[i] * gain(i);
      acc[2 * i] += v;
      acc[2 * i + 1] += v;
    }
  } else {
    for (ptrdiff_t i = from; i < frames; ++i) {
      acc[2 * i] += in[i * channels] * gain(i);
      acc[2 * i + 1] += in[i * channels + 1] * gain(i);
    }
  }
}

// Each frame scaled by its gain in `gains`.
void AddFrames(float* acc, const float* in, int channels, int frames, const float* gains) {
  AddFramesFrom(0, acc, in, channels, frames, [gains](ptrdiff_t i) { return gains[i]; });
}

// The same at one gain throughout (a channel at rest): the same products
// and sums, without a buffer of gains; stereo four samples at a time.
void AddFramesAtGain(float* acc, const float* in, int channels, int frames, float gain) {
  ptrdiff_t i = 0;
#if defined(__SSE2__)
  if (channels == 2) {
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 2 <= frames; i += 2) {
      const __m128 sum =
          _mm_add_ps(_mm_loadu_ps(acc + 2 * i), _mm_mul_ps(_mm_loadu_ps(in + 2 * i), g));
      _mm_storeu_ps(acc + 2 * i, sum);
    }
  }
#endif
  AddFramesFrom(i, acc, in, channels, frames, [gain](ptrdiff_t) { return gain; });
}

// The gains of a channel's next `frames` output frames while its volume
// ramps or its stream ramps in after a seek, advancing both. Once at rest
// the gain is exactly volume / 256: full volume is 255/256 of the decoded
// level.
void NextGains(Library& lib, Channel& ch, Stream& s, int frames, float* gains) {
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

// Scales `frames` frames of `in` (`channels` interleaved) by the channel's
// next gains and adds them to the mix.
void AddScaled(Library& lib, Channel& ch, Stream& s, float* acc, const float* in, int channels,
               int frames) {
  if (ch.gainLeft == 0 && s.rampInAt < 0) {  // at rest: one gain throughout
    AddFramesAtGain(acc, in, channels, frames, ch.gain);
    return;
  }
  float* gains = lib.gainBuffer.data();
  NextGains(lib, ch, s, frames, gains);
  AddFrames(acc, in, channels, frames, gains);
}

const DecodedBlock* NextBlock(Library& lib, Stream& s) {
  const DecodedBlock* block = s.Front();
  if (block == nullptr && lib.manualClock) {
    s.DecodeAhead(-1);
    block = s.Front();
  }
  return block;
}

// How one piece of a channel's mix left off: it may go on, it waits for
// frames not decoded yet, or the stream reached its end.
enum class Piece { More, Starved, Ended };

// The channel's rate is negative: nothing is heard and the time runs back,
// to 0 at most.
void RunBack(Library& lib, Channel& ch, Stream& s, int frames) {
  const double back = static_cast<double>(frames) * -ch.frequency / lib.mixRate;
  s.reverseFrame = std::max(0.0, s.reverseFrame - back);
  s.SetHeardFrame(static_cast<int64_t>(s.reverseFrame));
}

// On the resampler: first a change of rate hands over to `ratio` (the
// mixing rate over the channel's), whose frames need no input (the old
// rate's last output, faded); a resampler that owes nothing more lets the
// stream play its frames themselves again. Returns the handover frames it
// played.
int HandOver(Library& lib, Channel& ch, Stream& s, float* acc, int frames, double ratio,
             Piece* piece) {
  Resampler& rs = s.resampler;
  if (!rs.HandingOver() && rs.Ratio() != ratio && !rs.Retarget(lib.mixRate, ch.frequency)) {
    *piece = Piece::Ended;
    return 0;
  }
  const int n = rs.TakeHandover(rs.Output(), frames);
  if (n > 0) {
    AddScaled(lib, ch, s, acc, rs.Output(), std::min(s.Channels(), 2), n);
    s.resampledFrame += n * rs.HandoverStep();
    s.SetHeardFrame(static_cast<int64_t>(s.resampledFrame));
    return n;
  }
  if (!rs.Running()) s.resampling = false;  // back at the frames themselves
  return 0;
}

// At a playback rate equal to the mixing rate: the block's frames as they
// are.
int PlayDirect(Library& lib, Channel& ch, Stream& s, float* acc, int frames,
               const DecodedBlock& block, Piece* piece) {
  const int offset = s.FrontOffset();
  const int available = block.frames - offset;
  if (available == 0) {
    *piece = Piece::Ended;
    return 0;
  }
  const int n = std::min(available, frames);
  AddScaled(lib, ch, s, acc, block.samples.data() + static_cast<size_t>(offset) * s.Channels(),
            s.Channels(), n);
  s.Consume(n);
  return n;
}

// At any other rate: the block's frames through the resampler, which a
// stream stays on until it has handed over to the new rate or, at the
// mixing rate, back to the frames themselves.
int PlayResampled(Library& lib, Channel& ch, Stream& s, float* acc, int frames,
                  const DecodedBlock& block, double ratio, Piece* piece) {
  Resampler& rs = s.resampler;
  const int nch = s.Channels();
  const int offset = s.FrontOffset();
  const int available = block.frames - offset;
  if (!s.resampling) {
    // What this block played before fills the filter.
    if (!rs.Start(lib.mixRate, ch.frequency, block.samples.data(), nch, offset)) {
      *piece = Piece::Ended;
      return 0;
    }
    s.resampling = true;
    s.resampledFrame = static_cast<double>(block.startFrame + offset);
  }
  int used = 0;
  const bool flush = available == 0 && block.endOfStream;
  const float* in = block.samples.data() + static_cast<size_t>(offset) * nch;
  const int made = rs.Process(flush ? nullptr : in, nch, available, rs.Output(), frames, &used);
  AddScaled(lib, ch, s, acc, rs.Output(), std::min(nch, 2), made);
  // Consume may hand the block back to the decoder: read it before.
  const int64_t takenIn = block.startFrame + offset + used;
  if (used > 0) s.Consume(used, false);
  // What has been heard is what the output reaches, not the input the
  // resampler has taken in ahead of it.
  s.resampledFrame += static_cast<double>(made) / ratio;
  s.SetHeardFrame(std::min(static_cast<int64_t>(s.resampledFrame), takenIn));
  if (flush && made == 0) *piece = Piece::Ended;
  return made;
}

}  // namespace

int MixChannel(Library& lib, Channel& ch, float* acc, int frames, bool* ended) {
  Stream& s = *ch.stream;
  *ended = false;
  if (ch.frequency < 0) {
    RunBack(lib, ch, s, frames);
    return frames;
  }
  const double ratio = static_cast<double>(lib.mixRate) / ch.frequency;
  int done = 0;
  Piece piece = Piece::More;
  while (done < frames && piece == Piece::More) {
    float* at = acc + 2 * static_cast<ptrdiff_t>(done);
    int n = s.resampling ? HandOver(lib, ch, s, at, frames - done, ratio, &piece) : 0;
    if (n == 0 && piece == Piece::More) {
      const DecodedBlock* block = NextBlock(lib, s);
      if (block == nullptr)
        piece = Piece::Starved;
      else if (ratio == 1.0 && !s.resampling)
        n = PlayDirect(lib, ch, s, at, frames - done, *block, &piece);
      else
        n = PlayResampled(lib, ch, s, at, frames - done, *block, ratio, &piece);
    }
    done += n;
  }
  *ended = piece == Piece::Ended;
  return done;
}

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
  std::fill(ch.tail.begin() + 2 * static_cast<ptrdiff_t>(std::max(left, 0)), ch.tail.end(), 0.0f);
  ch.tailAt = 0;
  // Whether or not the tail reaches the stream's end, the caller moves the
  // stream on: its end is not taken here.
  bool ended = false;
  MixChannel(lib, ch, ch.tail.data(), lib.rampFrames, &ended);
  ch.tailFrames = lib.rampFrames;
}

}  // namespace fsound
