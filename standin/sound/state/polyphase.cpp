/*
 * The tabulated converter: a Kaiser-windowed sinc in L phases, and the
 * input buffer it reads.
 *
 * Ratios with too many phases to tabulate each (44100 / 44101 has 44100)
 * get a table of 512 phases between which each output frame's taps are
 * interpolated.
 *
 * The filter, in units of the lower rate's Nyquist frequency (that of the
 * output when the rate falls, of the input when it rises): flat within
 * 0.001 dB up to 0.663, at least 100 dB down from 1.0 on, and between the
 * two shaped as libsoxr's LSR2Q recipe is (within -45 dB), which the
 * stream's converter had for every rate before (the quality of
 * libsamplerate's SRC_SINC_FASTEST: 0.663 kept within 0.35 dB, 96 dB from
 * 1.0 on). tests/sound/converter_test.cpp measures both.
 */
#include "standin/sound/state/polyphase.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>

namespace fsound {
namespace {

// Half the window's width, in periods of the lower rate; the cut-off (the
// -6 dB point) as a fraction of the lower rate's Nyquist frequency; the
// Kaiser window's shape. Together: the passband and stopband above.
constexpr double kZeroCrossings = 20;
constexpr double kCutoff = 0.83;
constexpr double kBeta = 10.4;
// What a converter may hold: taps on either side, and taps in all the
// phases of an exact table (a table beyond this is slow to make and to
// read: such a ratio gets an interpolated table instead).
constexpr int kMaxHalf = 1024;
constexpr int64_t kMaxTableTaps = int64_t{1} << 16;
// An interpolated table: at most this many taps in all, in at least
// kMinPhases and at most kMaxPhases phases. Between two neighbouring phases
// each tap is interpolated linearly; with 512 phases of the 40-tap filter
// that is off by less than 2e-5 of a tap's largest value, far below the
// stopband.
constexpr int64_t kMaxInterpolatedTaps = int64_t{1} << 18;
constexpr int64_t kMinPhases = 64;
constexpr int64_t kMaxPhases = 512;
constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function I0, by its power series (for the window's
// arguments, at most kBeta, it has converged to double precision within 40
// terms).
double BesselI0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k <= 40; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Taps on either side for a converter of `scale` (the lower rate over the
// input's), even so that a phase is a whole number of 4-float vectors.
int HalfTaps(double scale) {
  const int half = static_cast<int>(std::ceil(kZeroCrossings / scale));
  return half + (half & 1);
}

// The taps on either side that a converter uses: HalfTaps, at most
// kMaxHalf (a fall in rate of more than about 50 times gets a window of
// fewer zero crossings, so a wider transition band).
int UsedHalfTaps(double scale) { return std::min(HalfTaps(scale), kMaxHalf); }

void Reduce(int64_t* outRate, int64_t* inRate) {
  const int64_t g = std::gcd(*outRate, *inRate);
  *outRate /= g;
  *inRate /= g;
}

double Scale(int64_t outRate, int64_t inRate) {
  return std::min(1.0, static_cast<double>(outRate) / static_cast<double>(inRate));
}

// The dot product of `taps` input samples at `x` with a phase's taps at `c`
// (`taps` a multiple of 4), summed in a fixed order: four 4-lane sums over
// successive groups of 16 taps, added lane by lane, then the lanes
// (0 + 2) + (1 + 3); with SSE2 or without, the same order.
#if defined(__SSE2__)
// A phase's taps, four at a time. They live in a std::vector, which
// glibc's allocator aligns to 16 bytes; the 32-bit Windows C runtime's
// aligns to 8 only, so there they are loaded as unaligned (same values).
inline __m128 LoadTaps(const float* c) {
#if defined(_WIN32)
  return _mm_loadu_ps(c);
#else
  return _mm_load_ps(c);
#endif
}

float DotSse(const float* x, const float* c, int taps) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  int i = 0;
  for (; i + 16 <= taps; i += 16) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(x + i), LoadTaps(c + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(x + i + 4), LoadTaps(c + i + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(x + i + 8), LoadTaps(c + i + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(x + i + 12), LoadTaps(c + i + 12)));
  }
  for (; i < taps; i += 4) s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(x + i), LoadTaps(c + i)));
  alignas(16) float lane[4];
  _mm_store_ps(lane, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}
#else
float DotPortable(const float* x, const float* c, int taps) {
  float s[4][4] = {};
  for (int i = 0; i < taps; i += 4) {
    float* sum = s[(i >= (taps & ~15)) ? 0 : (i / 4) % 4];
    for (int k = 0; k < 4; ++k) sum[k] += x[i + k] * c[i + k];
  }
  float lane[4];
  for (int k = 0; k < 4; ++k) lane[k] = (s[0][k] + s[1][k]) + (s[2][k] + s[3][k]);
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}
#endif

inline float Dot(const float* x, const float* c, int taps) {
#if defined(__SSE2__)
  return DotSse(x, c, taps);
#else
  return DotPortable(x, c, taps);
#endif
}

}  // namespace

struct PolyphaseConverter::Table {
  int64_t l = 1;
  int64_t m = 1;
  int half = 1;
  // Exact: l phases, phase p at p / l of a frame. Interpolated: phases + 1
  // rows, row r at r / phases of a frame (the last is the first moved by
  // one frame), between which a place's taps are interpolated.
  bool interpolated = false;
  int64_t phases = 1;
  std::vector<float> coefs;  // the rows, each of 2 * half taps
};

namespace {

// True when the reduced ratio `l` / `m` can have one phase for each place
// an output frame falls on.
bool ExactFits(int64_t l, int64_t m) {
  return l <= kMaxTableTaps / (2 * static_cast<int64_t>(UsedHalfTaps(Scale(l, m))));
}

// The table of the reduced ratio `l` / `m`, made anew.
std::shared_ptr<const PolyphaseConverter::Table> MakeTable(int64_t l, int64_t m) {
  auto table = std::make_shared<PolyphaseConverter::Table>();
  table->l = l;
  table->m = m;
  const double scale = Scale(l, m);
  const int half = UsedHalfTaps(scale);
  table->half = half;
  const int taps = 2 * half;
  table->interpolated = !ExactFits(l, m);
  table->phases = table->interpolated
                      ? std::clamp<int64_t>(kMaxInterpolatedTaps / taps, kMinPhases, kMaxPhases)
                      : l;
  const int64_t phases = table->phases;
  const int64_t rows = table->interpolated ? phases + 1 : phases;
  table->coefs.assign(static_cast<size_t>(rows * taps), 0.0f);
  const double fc = kCutoff * scale;
  const double window = static_cast<double>(half);
  const double i0Beta = BesselI0(kBeta);
  std::vector<double> h(static_cast<size_t>(taps));
  // Phase p's frames lie p / phases of an input frame after the frame
  // Base() gives, and its tap k reads the frame k - half + 1 after that one.
  // Phase phases - p is phase p mirrored (its tap taps - 1 - k lies as far
  // the other way), so only the first half of the phases is computed.
  for (int64_t p = 0; p <= phases / 2; ++p) {
    const double fraction = static_cast<double>(p) / static_cast<double>(phases);
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
      const double t = static_cast<double>(k - half + 1) - fraction;
      const double x = t / window;
      const double w = x * x < 1 ? BesselI0(kBeta * std::sqrt(1 - x * x)) / i0Beta : 0.0;
      const double a = kPi * fc * t;
      h[static_cast<size_t>(k)] = (a == 0 ? 1.0 : std::sin(a) / a) * w;
      sum += h[static_cast<size_t>(k)];
    }
    // Each phase passes a constant level as it is.
    float* c = &table->coefs[static_cast<size_t>(p * taps)];
    for (int k = 0; k < taps; ++k) c[k] = static_cast<float>(h[static_cast<size_t>(k)] / sum);
    const int64_t q = phases - p;
    if (q != p && q < rows) {
      float* mirror = &table->coefs[static_cast<size_t>(q * taps)];
      for (int k = 0; k < taps; ++k) mirror[taps - 1 - k] = c[k];
    }
  }
  return table;
}

// Tables are kept for the process, so that the streams of one ratio share
// one; at most this many, the oldest let go first.
constexpr size_t kKeptTables = 8;

std::shared_ptr<const PolyphaseConverter::Table> SharedTable(int64_t l, int64_t m) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<const PolyphaseConverter::Table>> kept;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& table : kept)
    if (table->l == l && table->m == m) return table;
  std::shared_ptr<const PolyphaseConverter::Table> made = MakeTable(l, m);
  if (kept.size() == kKeptTables) kept.erase(kept.begin());
  kept.push_back(made);
  return made;
}

}  // namespace

int PolyphaseConverter::Reach(int64_t outRate, int64_t inRate) {
  return HalfTaps(Scale(outRate, inRate));
}

bool PolyphaseConverter::Fits(int64_t outRate, int64_t inRate) {
  if (outRate <= 0 || inRate <= 0) return false;
  Reduce(&outRate, &inRate);
  return HalfTaps(Scale(outRate, inRate)) <= kMaxHalf && ExactFits(outRate, inRate);
}

void PolyphaseConverter::Init(int64_t outRate, int64_t inRate, int channels, int leadFrames) {
  Reduce(&outRate, &inRate);
  table_ = SharedTable(outRate, inRate);
  l_ = outRate;
  m_ = inRate;
  channels_ = channels;
  half_ = table_->half;
  leadInput_ = static_cast<int>((static_cast<int64_t>(leadFrames) * m_ + l_ - 1) / l_);
  const int taps = 2 * half_;
  // Room for the taps, the lead, and the input of one output frame at the
  // steepest fall in rate, four times over.
  capacity_ = taps + leadInput_ + std::max(4096, 4 * static_cast<int>(m_ / l_ + 1));
  buffer_.assign(static_cast<size_t>(capacity_) * channels_, 0.0f);
  if (table_->interpolated) taps_.assign(static_cast<size_t>(taps), 0.0f);
  Reset();
}

bool PolyphaseConverter::Converts(int64_t outRate, int64_t inRate) const {
  if (table_ == nullptr || outRate <= 0 || inRate <= 0) return false;
  Reduce(&outRate, &inRate);
  return outRate == l_ && inRate == m_;
}

void PolyphaseConverter::Reset() {
  // What lies before the input is silence: the first output frame reads
  // half_ - 1 frames before frame 0.
  for (int ch = 0; ch < channels_; ++ch) std::fill(Plane(ch), Plane(ch) + half_ - 1, 0.0f);
  bufferStart_ = 1 - half_;
  bufferFrames_ = half_ - 1;
  taken_ = made_ = 0;
  base_ = phase_ = 0;
  step_ = m_ / l_;
  phaseStep_ = m_ % l_;
  flushEnd_ = -1;
}

int PolyphaseConverter::Append(const float* in, int stride, int frames) {
  if (bufferFrames_ + frames > capacity_) {
    // Drop what no output frame still reads.
    const int64_t keepFrom = base_ - half_ + 1;
    const int drop =
        static_cast<int>(std::clamp<int64_t>(keepFrom - bufferStart_, 0, bufferFrames_));
    for (int ch = 0; ch < channels_; ++ch) {
      float* plane = Plane(ch);
      std::memmove(plane, plane + drop, static_cast<size_t>(bufferFrames_ - drop) * sizeof(float));
    }
    bufferStart_ += drop;
    bufferFrames_ -= drop;
  }
  // The buffer never grows (the mixing thread calls this): what does not
  // fit is taken by a later call, once the output has moved on.
  frames = std::min(frames, capacity_ - bufferFrames_);
  if (in == nullptr) {
    for (int ch = 0; ch < channels_; ++ch)
      std::fill(Plane(ch) + bufferFrames_, Plane(ch) + bufferFrames_ + frames, 0.0f);
  } else if (channels_ == 1) {
    float* to = Plane(0) + bufferFrames_;
    if (stride == 1)
      std::memcpy(to, in, static_cast<size_t>(frames) * sizeof(float));
    else
      for (int i = 0; i < frames; ++i) to[i] = in[static_cast<size_t>(i) * stride];
  } else {
    float* left = Plane(0) + bufferFrames_;
    float* right = Plane(1) + bufferFrames_;
    ptrdiff_t i = 0;
#if defined(__SSE2__)
    if (stride == 2) {
      for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(in + 2 * i);
        const __m128 b = _mm_loadu_ps(in + 2 * i + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
    }
#endif
    for (; i < frames; ++i) {
      left[i] = in[static_cast<size_t>(i) * stride];
      right[i] = in[static_cast<size_t>(i) * stride + 1];
    }
  }
  bufferFrames_ += frames;
  return frames;
}

int PolyphaseConverter::Process(const float* in, int stride, int inFrames, int* used, float* out,
                                int outFrames) {
  *used = 0;
  if (in == nullptr) {
    // Every frame owed, as libsoxr counts them: the input taken at the
    // output rate, rounded half up.
    if (flushEnd_ < 0) flushEnd_ = (2 * taken_ * l_ + m_) / (2 * m_);
  } else if (flushEnd_ < 0 && outFrames > 0) {
    // The input that the asked-for frames read, and the lead beyond it.
    const int64_t want = Base(made_ + outFrames - 1) + half_ + 1 + leadInput_ - taken_;
    const int take = Append(in, stride, static_cast<int>(std::clamp<int64_t>(want, 0, inFrames)));
    taken_ += take;
    *used = take;
  }
  return Render(out, outFrames);
}

int PolyphaseConverter::Render(float* out, int outFrames) {
  const int taps = 2 * half_;
  int n = 0;
  for (; n < outFrames; ++n) {
    const int64_t last = base_ + half_;  // the last input frame it reads
    if (flushEnd_ < 0) {
      if (last + leadInput_ >= taken_) break;
    } else {
      if (made_ >= flushEnd_) break;
      // Past the end of the input: silence.
      const int64_t missing = last + 1 - (bufferStart_ + bufferFrames_);
      if (missing > 0 && Append(nullptr, channels_, static_cast<int>(missing)) < missing) break;
    }
    const float* c = Taps();
    const size_t first = static_cast<size_t>(base_ - half_ + 1 - bufferStart_);
    float* o = out + static_cast<size_t>(n) * channels_;
    for (int ch = 0; ch < channels_; ++ch) o[ch] = Dot(Plane(ch) + first, c, taps);
    ++made_;
    // The next frame's place: made_ * m_ / l_, kept as its whole frame and
    // its phase.
    base_ += step_;
    phase_ += phaseStep_;
    if (phase_ >= l_) {
      phase_ -= l_;
      ++base_;
    }
  }
  return n;
}

const float* PolyphaseConverter::Taps() {
  const int taps = 2 * half_;
  const Table& t = *table_;
  if (!t.interpolated) return &t.coefs[static_cast<size_t>(phase_ * taps)];
  // The place phase_ / l_ lies between rows `row` and `row + 1`, at `w`.
  const int64_t scaled = phase_ * t.phases;
  const int64_t row = scaled / l_;
  const float w = static_cast<float>(static_cast<double>(scaled % l_) / static_cast<double>(l_));
  const float* a = &t.coefs[static_cast<size_t>(row * taps)];
  const float* b = a + taps;
  for (int k = 0; k < taps; ++k) taps_[static_cast<size_t>(k)] = a[k] + (b[k] - a[k]) * w;
  return taps_.data();
}

double PolyphaseConverter::Delay() const {
  const double owed =
      static_cast<double>(taken_) * static_cast<double>(l_) / static_cast<double>(m_) -
      static_cast<double>(made_);
  return std::max(0.0, owed);
}

}  // namespace fsound
