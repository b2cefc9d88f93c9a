/*
 * One open stream: the decoder on the caller's memory block, its seeks, and
 * the ring of decoded blocks between the decoder and the mixer.
 */
#include "standin/sound/state/stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/fsound_errors.h"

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

// Decoded bytes the ring may hold for each byte of the file. Lossy formats
// decode to ten to a few hundred times their size, so a file of more than
// a few seconds still gets the whole buffer; a shorter one is decoded less
// far ahead.
constexpr int64_t kRingBytesPerFileByte = 64;

// The decoder of the bytes when a stream can be made of it: rate,
// channels and length within bounds. Null with *error set otherwise.
std::unique_ptr<Decoder> OpenPlayableDecoder(const char* data, int64_t size, int* error,
                                             std::string* refused) {
  std::unique_ptr<Decoder> d = OpenDecoder(data, size, error, refused);
  if (d == nullptr) return nullptr;
  if (d->Rate() <= 0 || d->Rate() > kMaxSampleRate || d->Channels() <= 0 || d->Channels() > 64 ||
      d->LengthFrames() < 0) {
    *error = QV_FSERR_LOADING;
    return nullptr;
  }
  return d;
}

// The stream's length: the decoder's, kept within what 32-bit
// milliseconds can express.
int64_t PlayableLength(const Decoder& d) {
  const int64_t maxFrames = static_cast<int64_t>(INT_MAX) * d.Rate() / 1000;
  return std::min<int64_t>(d.LengthFrames(), maxFrames);
}

int LengthMsOf(int64_t frames, int rate) { return static_cast<int>(frames * 1000 / rate); }

}  // namespace

bool Stream::Probe(const char* data, int64_t size, int* lengthMs, std::string* realTarget,
                   int* error, std::string* refused) {
  try {
    std::unique_ptr<Decoder> d = OpenPlayableDecoder(data, size, error, refused);
    if (d == nullptr) return false;
    *lengthMs = LengthMsOf(PlayableLength(*d), d->Rate());
    *realTarget = d->RealTargetNote();
    return true;
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return false;
  }
}

std::unique_ptr<Stream> Stream::Open(const char* data, int64_t size, std::vector<char> owned,
                                     int bufferMs, int* error, std::string* refused) {
  std::unique_ptr<Stream> stream;
  try {
    stream.reset(new Stream());
    stream->owned_ = std::move(owned);
    stream->decoder_ = OpenPlayableDecoder(data, size, error, refused);
    if (stream->decoder_ == nullptr) return nullptr;
    const Decoder& d = *stream->decoder_;
    stream->rate_ = d.Rate();
    stream->channels_ = d.Channels();
    stream->lengthFrames_ = PlayableLength(d);

    // The ring holds what the file holds, not what its header claims: never
    // more frames than the stream's length, nor more bytes than
    // kRingBytesPerFileByte times the file's (a 172-byte WAV file claiming
    // 768 kHz and 64 channels once took a ring of 200 MB).
    const int64_t frameBytes = static_cast<int64_t>(sizeof(float)) * stream->channels_;
    const int64_t bufferFrames =
        std::min({static_cast<int64_t>(bufferMs) * stream->rate_ / 1000, stream->lengthFrames_,
                  size * kRingBytesPerFileByte / frameBytes});
    stream->bufferFrames_ = bufferFrames;
    int64_t blockCount = std::max<int64_t>(2, (bufferFrames + kBlockFrames - 1) / kBlockFrames);
    stream->ringBlocks_ = static_cast<uint64_t>(blockCount);
    stream->blocks_.resize(static_cast<size_t>(blockCount + kPrefillBlocks));
    for (DecodedBlock& b : stream->blocks_)
      b.samples.resize(static_cast<size_t>(kBlockFrames) * stream->channels_);
    // Its converter and the converter's buffers are made when it first
    // plays at another rate than the mix's (Resampler::Make).
    stream->resampler.Init(std::min(stream->channels_, 2), kResampleFadeFrames);
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return nullptr;
  }
  return stream;
}

Stream::~Stream() = default;

int Stream::LengthMs() const { return LengthMsOf(lengthFrames_, rate_); }

void Stream::DecodeAhead(int maxBlocks) {
  std::lock_guard<std::mutex> lock(decodeLock_);
  Produce(maxBlocks, ringBlocks_);
}

void Stream::StartGeneration(uint32_t generation, int64_t frame) {
  decodeGeneration_ = generation;
  decodeFrame_ = frame;
  decodeEnded_ = false;
  // A seek the decoder cannot make ends the stream there.
  seekFailed_ = !decoder_->Seek(frame);
}

void Stream::Produce(int maxBlocks, uint64_t limit) {
  uint64_t written = written_.load(std::memory_order_relaxed);
  for (int produced = 0; maxBlocks < 0 || produced < maxBlocks; ++produced) {
    if (written - read_.load(std::memory_order_acquire) >= limit) return;
    // The seek target is stored before its generation, so a new generation
    // is never read with an older target.
    const uint32_t requested = requested_.load(std::memory_order_acquire);
    if (requested != decodeGeneration_)
      StartGeneration(requested, seekTarget_.load(std::memory_order_acquire));
    if (decodeEnded_) return;

    DecodedBlock& block = blocks_[static_cast<size_t>(written % blocks_.size())];
    int64_t got = seekFailed_ ? 0 : decoder_->Read(block.samples.data(), kBlockFrames);
    block.generation = decodeGeneration_;
    block.startFrame = decodeFrame_;
    block.frames = static_cast<int>(got);
    block.endOfStream = got < kBlockFrames;
    decodeFrame_ += got;
    decodeEnded_ = block.endOfStream;
    written_.store(++written, std::memory_order_release);
  }
}

uint32_t Stream::StageSeek(int64_t frame) {
  std::lock_guard<std::mutex> lock(decodeLock_);
  frame = std::clamp<int64_t>(frame, 0, lengthFrames_);
  seekTarget_.store(frame, std::memory_order_release);
  const uint32_t staged = requested_.fetch_add(1, std::memory_order_acq_rel) + 1;
  StartGeneration(staged, frame);
  Produce(kPrefillBlocks, blocks_.size());
  return staged;
}

bool Stream::CommitSeek(uint32_t staged, int64_t frame) {
  // Generations only grow (modulo 2^32): one at or before the one playing
  // was overtaken by a later seek.
  if (static_cast<int32_t>(staged - generation_.load(std::memory_order_relaxed)) <= 0) return false;
  generation_.store(staged, std::memory_order_release);
  frontOffset_ = 0;
  SetHeardFrame(std::clamp<int64_t>(frame, 0, lengthFrames_));
  resampling = false;
  rampInAt = 0;
  return true;
}

const DecodedBlock* Stream::Front() {
  const uint64_t capacity = blocks_.size();
  const uint32_t generation = generation_.load(std::memory_order_relaxed);
  uint64_t read = read_.load(std::memory_order_relaxed);
  while (read != written_.load(std::memory_order_acquire)) {
    const DecodedBlock& block = blocks_[static_cast<size_t>(read % capacity)];
    const int32_t age = static_cast<int32_t>(block.generation - generation);
    if (age == 0) return &block;
    if (age > 0) return nullptr;                     // decoded for a seek that has not played yet
    read_.store(++read, std::memory_order_release);  // decoded before a seek
    frontOffset_ = 0;
  }
  return nullptr;
}

void Stream::Consume(int frames, bool heard) {
  const DecodedBlock& block =
      blocks_[static_cast<size_t>(read_.load(std::memory_order_relaxed) % blocks_.size())];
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
  generation_.store(requested_.fetch_add(1, std::memory_order_acq_rel) + 1,
                    std::memory_order_release);
  read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
  frontOffset_ = 0;
  SetHeardFrame(frame);
  resampling = false;
  rampInAt = 0;
}

}  // namespace fsound
