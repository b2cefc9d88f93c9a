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

// The ring's size in frames is bufferMs * rate / 1000, computed in 64 bits:
// with any int of milliseconds and any accepted rate the product fits.
static_assert(kMaxSampleRate <= INT64_MAX / INT_MAX, "the ring size cannot overflow");

}  // namespace

sf_count_t Stream::VioLength(void* user) { return static_cast<Source*>(user)->size; }

sf_count_t Stream::VioSeek(sf_count_t offset, int whence, void* user) {
  Source* s = static_cast<Source*>(user);
  sf_count_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->position; break;
    case SEEK_END: base = s->size; break;
    default: return -1;
  }
  sf_count_t target = base + offset;
  if (target < 0 || target > s->size) return -1;
  s->position = target;
  return target;
}

sf_count_t Stream::VioRead(void* ptr, sf_count_t count, void* user) {
  Source* s = static_cast<Source*>(user);
  if (count <= 0 || s->position >= s->size) return 0;
  sf_count_t n = std::min<sf_count_t>(count, s->size - s->position);
  std::memcpy(ptr, s->data + s->position, static_cast<size_t>(n));
  s->position += n;
  return n;
}

// The caller's block is never written: writes are refused.
sf_count_t Stream::VioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t Stream::VioTell(void* user) { return static_cast<Source*>(user)->position; }

bool Stream::OpenDecoder(SF_INFO* info) {
  if (file_ != nullptr) sf_close(file_);
  source_.position = 0;
  decoderFrame_ = 0;
  SF_VIRTUAL_IO vio{&Stream::VioLength, &Stream::VioSeek, &Stream::VioRead, &Stream::VioWrite,
                    &Stream::VioTell};
  std::memset(info, 0, sizeof *info);
  file_ = sf_open_virtual(&vio, SFM_READ, info, &source_);
  return file_ != nullptr;
}

// libsndfile 1.2.0 seeks in Ogg Opus by skipping pages by their granule
// positions and then decoding the rest of the way, counting what is left in
// an int: when the target lies more than 2^31 frames beyond what the page
// search reached (past the end of a cut file, whose length it cannot tell,
// or of a file whose granule positions say more than it holds), the count
// goes negative and the loop spins without reading. So such a stream is
// moved by decoding instead, which always either advances or ends: forward
// from where the decoder is, or from a freshly opened decoder when the
// target lies behind it. The cost is decoding the frames passed over.
bool Stream::MoveDecoder(int64_t frame, float* scratch) {
  if (!seekByDecoding_) return file_ != nullptr && sf_seek(file_, frame, SEEK_SET) >= 0;
  if (file_ == nullptr || frame < decoderFrame_) {
    SF_INFO info;
    if (!OpenDecoder(&info) || info.samplerate != rate_ || info.channels != channels_) {
      if (file_ != nullptr) sf_close(file_);
      file_ = nullptr;
      return false;
    }
  }
  while (decoderFrame_ < frame) {
    const sf_count_t want = std::min<int64_t>(kBlockFrames, frame - decoderFrame_);
    const sf_count_t got = sf_readf_float(file_, scratch, want);
    if (got <= 0) return false;
    decoderFrame_ += got;
  }
  return true;
}

std::unique_ptr<Stream> Stream::Open(const char* data, int64_t size, std::vector<char> owned,
                                     int bufferMs, int* error) {
  std::unique_ptr<Stream> stream;
  try {
    stream.reset(new Stream());
    stream->owned_ = std::move(owned);
    stream->source_ = Source{data, size, 0};

    SF_INFO info;
    if (!stream->OpenDecoder(&info)) {
      *error = sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT ? QV_FSERR_UNKNOWN_FORMAT : QV_FSERR_LOADING;
      return nullptr;
    }
    if (info.samplerate <= 0 || info.samplerate > kMaxSampleRate || info.channels <= 0 ||
        info.channels > 64 || info.frames < 0) {
      *error = QV_FSERR_LOADING;
      return nullptr;
    }
    stream->rate_ = info.samplerate;
    stream->channels_ = info.channels;
    stream->seekByDecoding_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                              (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    // Formats that cannot tell their length report SF_COUNT_MAX; keep the
    // length within what 32-bit milliseconds can express.
    int64_t maxFrames = static_cast<int64_t>(INT_MAX) * info.samplerate / 1000;
    stream->lengthFrames_ = std::min<int64_t>(info.frames, maxFrames);

    int64_t bufferFrames = static_cast<int64_t>(bufferMs) * info.samplerate / 1000;
    int64_t blockCount = std::max<int64_t>(2, (bufferFrames + kBlockFrames - 1) / kBlockFrames);
    stream->blocks_.resize(static_cast<size_t>(blockCount));
    for (DecodedBlock& b : stream->blocks_)
      b.samples.resize(static_cast<size_t>(kBlockFrames) * info.channels);
    stream->resampled.resize(static_cast<size_t>(kBlockFrames) * info.channels);

    int srcError = 0;
    stream->resampler = src_new(SRC_SINC_FASTEST, info.channels, &srcError);
    if (stream->resampler == nullptr) {
      *error = QV_FSERR_MEMORY;
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return nullptr;
  }
  return stream;
}

Stream::~Stream() {
  if (file_ != nullptr) sf_close(file_);
  if (resampler != nullptr) src_delete(resampler);
}

int Stream::LengthMs() const {
  return static_cast<int>(lengthFrames_ * 1000 / rate_);
}

int Stream::HeardMs() const {
  int64_t frame = std::min(HeardFrame(), lengthFrames_);
  return static_cast<int>(frame * 1000 / rate_);
}

void Stream::DecodeAhead(int maxBlocks) {
  std::lock_guard<std::mutex> lock(decodeLock_);
  const uint64_t capacity = blocks_.size();
  uint64_t written = written_.load(std::memory_order_relaxed);
  for (int produced = 0; maxBlocks < 0 || produced < maxBlocks; ++produced) {
    if (written - read_.load(std::memory_order_acquire) >= capacity) return;
    // The slot is free, so it also serves as scratch for a seek by decoding.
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
      seekFailed_ = !MoveDecoder(target, block.samples.data());
    }
    if (decodeEnded_) return;

    sf_count_t got = seekFailed_ ? 0 : sf_readf_float(file_, block.samples.data(), kBlockFrames);
    if (got < 0) got = 0;
    decoderFrame_ += got;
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
  ended = false;
  resampling = false;
}

}  // namespace fsound
