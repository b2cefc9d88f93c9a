/*
 * One open stream: the decoder on the caller's memory block, its seeks, and
 * the ring of decoded blocks between the decoder and the mixer.
 */
#include "stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "fsound_errors.h"

namespace fsound {

namespace {

// The highest sample rate a stream may have. The decode ring is sized by the
// rate the file's header claims, so a header claiming gigahertz would make a
// tiny file ask for gigabytes; no real file goes above this.
constexpr int kMaxSampleRate = 768000;

// Output frames over which a change of playback rate crossfades from the
// old conversion to the new one (about 5 ms).
constexpr int kResampleFadeFrames = 256;

// The ring's size in frames is bufferMs * rate / 1000, computed in 64 bits:
// with any int of milliseconds and any accepted rate the product fits.
static_assert(kMaxSampleRate <= INT64_MAX / INT_MAX, "the ring size cannot overflow");

}  // namespace

std::unique_ptr<Stream> Stream::Open(const char* data, int64_t size, std::vector<char> owned,
                                     int bufferMs, int* error, std::string* refused) {
  std::unique_ptr<Stream> stream;
  try {
    stream.reset(new Stream());
    stream->owned_ = std::move(owned);
    stream->decoder_ = OpenDecoder(data, size, error, refused);
    if (stream->decoder_ == nullptr) return nullptr;
    const Decoder& d = *stream->decoder_;
    if (d.Rate() <= 0 || d.Rate() > kMaxSampleRate || d.Channels() <= 0 || d.Channels() > 64 ||
        d.LengthFrames() < 0) {
      *error = QV_FSERR_LOADING;
      return nullptr;
    }
    stream->rate_ = d.Rate();
    stream->channels_ = d.Channels();
    // Keep the length within what 32-bit milliseconds can express.
    int64_t maxFrames = static_cast<int64_t>(INT_MAX) * d.Rate() / 1000;
    stream->lengthFrames_ = std::min<int64_t>(d.LengthFrames(), maxFrames);

    int64_t bufferFrames = static_cast<int64_t>(bufferMs) * stream->rate_ / 1000;
    stream->bufferFrames_ = bufferFrames;
    int64_t blockCount = std::max<int64_t>(2, (bufferFrames + kBlockFrames - 1) / kBlockFrames);
    stream->blocks_.resize(static_cast<size_t>(blockCount));
    for (DecodedBlock& b : stream->blocks_)
      b.samples.resize(static_cast<size_t>(kBlockFrames) * stream->channels_);
    const int converted = std::min(stream->channels_, 2);
    stream->resampled.resize(static_cast<size_t>(kBlockFrames) * converted);
    stream->resampler.Init(converted, kResampleFadeFrames);
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return nullptr;
  }
  return stream;
}

Stream::~Stream() = default;

int Stream::LengthMs() const { return static_cast<int>(lengthFrames_ * 1000 / rate_); }

void Stream::DecodeAhead(int maxBlocks) {
  std::lock_guard<std::mutex> lock(decodeLock_);
  const uint64_t capacity = blocks_.size();
  uint64_t written = written_.load(std::memory_order_relaxed);
  for (int produced = 0; maxBlocks < 0 || produced < maxBlocks; ++produced) {
    if (written - read_.load(std::memory_order_acquire) >= capacity) return;
    DecodedBlock& block = blocks_[written % capacity];
    // The seek target is stored before its generation, so a new generation
    // is never read with an older target.
    uint32_t generation = generation_.load(std::memory_order_acquire);
    if (generation != decodeGeneration_) {
      int64_t target = seekTarget_.load(std::memory_order_acquire);
      decodeGeneration_ = generation;
      decodeFrame_ = target;
      decodeEnded_ = false;
      // A seek the decoder cannot make ends the stream there.
      seekFailed_ = !decoder_->Seek(target);
    }
    if (decodeEnded_) return;

    int64_t got = seekFailed_ ? 0 : decoder_->Read(block.samples.data(), kBlockFrames);
    block.generation = generation;
    block.startFrame = decodeFrame_;
    block.frames = static_cast<int>(got);
    block.endOfStream = got < kBlockFrames;
    decodeFrame_ += got;
    decodeEnded_ = block.endOfStream;
    written_.store(++written, std::memory_order_release);
  }
}

const DecodedBlock* Stream::Front() {
  const uint64_t capacity = blocks_.size();
  const uint32_t generation = generation_.load(std::memory_order_relaxed);
  uint64_t read = read_.load(std::memory_order_relaxed);
  while (read != written_.load(std::memory_order_acquire)) {
    const DecodedBlock& block = blocks_[read % capacity];
    if (block.generation == generation) return &block;
    read_.store(++read, std::memory_order_release);  // decoded before a seek
    frontOffset_ = 0;
  }
  return nullptr;
}

void Stream::Consume(int frames, bool heard) {
  const DecodedBlock& block = blocks_[read_.load(std::memory_order_relaxed) % blocks_.size()];
  frontOffset_ += frames;
  if (heard) SetHeardFrame(block.startFrame + frontOffset_);
  if (frontOffset_ >= block.frames && !block.endOfStream) {
    frontOffset_ = 0;
    read_.fetch_add(1, std::memory_order_release);
  }
}

void Stream::Seek(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, lengthFrames_);
  seekTarget_.store(frame, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
  frontOffset_ = 0;
  SetHeardFrame(frame);
  resampling = false;
  rampInAt = 0;
}

}  // namespace fsound
