/*
 * One open stream of the stand-in sound library: a decoder that reads the
 * caller's memory block, and a ring of decoded blocks between the decoder
 * and the mixer.
 *
 * Threads: the ring has one producer and one consumer. The producer side
 * (DecodeAhead) takes the stream's own decode lock, so the decode worker and a
 * host-thread call may both fill it, one at a time. The consumer side (Front,
 * Consume, Seek, the play state fields) belongs to whoever holds the
 * library's mix lock: the mixer or a host-thread call. The consumer never
 * waits for the producer: a seek only bumps a generation number, and blocks
 * of an older generation are dropped when the mixer meets them.
 */
#ifndef QV_STANDIN_SOUND_STATE_STREAM_H
#define QV_STANDIN_SOUND_STATE_STREAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/sound/decode/decoder.h"
#include "standin/sound/state/heard_time.h"
#include "standin/sound/state/resampler.h"

namespace fsound {

// Frames per decoded block; also the largest piece the mixer handles at once.
constexpr int kBlockFrames = 1024;
static_assert(kBlockFrames <= kResampledFrames, "the resampler gives a block at once");
// Blocks decoded on the caller's thread when a stream opens or seeks, so the
// first device buffer after it already has data. The ring keeps room for
// as many beyond what the decode worker fills, for a seek to decode into
// while what was decoded before it still plays.
constexpr int kPrefillBlocks = 4;

struct DecodedBlock {
  uint32_t generation = 0;   // the seek generation the block was decoded for
  int64_t startFrame = 0;    // stream frame of the block's first frame
  int frames = 0;            // frames decoded into `samples`
  bool endOfStream = false;  // no frames follow this block
  std::vector<float> samples;
};

class Stream {
 public:
  // Opens a decoder on `size` bytes at `data`, which stay the caller's and
  // are only read. `owned` keeps bytes the stream read from a file itself
  // (then `data` points into it). `bufferMs` sizes the decode-ahead ring.
  // Returns null on failure with *error set to QV_FSERR_UNKNOWN_FORMAT,
  // QV_FSERR_LOADING (a recognised format that cannot be decoded, or a sample rate above
  // 768000 Hz) or QV_FSERR_MEMORY; *refused names a format that only
  // FSOUND_FORMATS=all opens (see OpenDecoder).
  static std::unique_ptr<Stream> Open(const char* data, int64_t size, std::vector<char> owned,
                                      int bufferMs, int* error, std::string* refused = nullptr);
  // What Open would make of the bytes, without the stream: true with
  // *lengthMs set (as LengthMs() would give it) when it would open, false
  // with *error and *refused as Open sets them. *realTarget is what the
  // real library does otherwise with a file that opens (Decoder::RealTargetNote).
  // Nothing is decoded ahead.
  static bool Probe(const char* data, int64_t size, int* lengthMs, std::string* realTarget,
                    int* error, std::string* refused = nullptr);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int64_t LengthFrames() const { return lengthFrames_; }
  int LengthMs() const;

  // Producer: decodes up to `maxBlocks` blocks (all free ones when negative)
  // into the ring. Takes the decode lock; never called with it held.
  void DecodeAhead(int maxBlocks);

  // Consumer (mix lock held). The current block, with `FrontOffset()` frames
  // of it already played, or null when nothing is decoded yet.
  const DecodedBlock* Front();
  int FrontOffset() const { return frontOffset_; }
  // Marks `frames` frames of the front block as used and, with `heard`,
  // moves the heard position to the end of them; drops the block when it is
  // used up (except the last one).
  void Consume(int frames, bool heard = true);
  // Moves the play position to `frame` (clamped): drops everything decoded
  // and asks the producer to continue from there.
  void Seek(int64_t frame);

  // A seek in two steps, so that the mix never waits for the new place:
  // StageSeek (producer, without the mix lock) moves the decoder to `frame`
  // and decodes the first blocks there behind those decoded before, which
  // go on playing; CommitSeek (consumer) then plays from the staged blocks.
  // False from CommitSeek when another seek came in between: then Seek.
  uint32_t StageSeek(int64_t frame);
  bool CommitSeek(uint32_t staged, int64_t frame);

  // Position of what has been played, in frames of the stream's timeline.
  int64_t HeardFrame() const { return heardFrame_.load(std::memory_order_relaxed); }
  void SetHeardFrame(int64_t frame) { heardFrame_.store(frame, std::memory_order_relaxed); }
  // Frames of the stream that `bufferMs` decodes ahead.
  int64_t BufferFrames() const { return bufferFrames_; }

  // Play state, owned by the mix lock.
  enum class State {
    Idle,     // on no channel: opened, stopped, displaced or cut off
    Playing,  // on `channel`, paused or not
    Ended,    // played to its end; its time stays at the length
  };
  State state = State::Idle;
  int channel = -1;  // the channel it plays on while Playing, -1 otherwise
  // Once Ended: the channel it ended on, with that channel's rate and
  // volume, which a play after the end keeps.
  int endChannel = -1;
  int endFrequency = 0;
  int endVolume = 255;
  // The time it reports (what has been heard).
  HeardTime heardTime;
  // While its channel's frequency is negative: where its time has run
  // back to, in stream frames.
  double reverseFrame = 0;
  // `resampler` is in use and holds input beyond what has been heard; the
  // stream stays on it (whatever the rate) until the next seek or play.
  bool resampling = false;
  // Output frames of the ramp-in done since the last seek, -1 when none
  // is under way: a stream that a seek moved starts from silence.
  int rampInAt = -1;
  // With the resampler: the stream frame that the output so far reaches.
  double resampledFrame = 0;
  Resampler resampler;  // its first two channels at most

 private:
  Stream() = default;

  std::vector<char> owned_;
  std::unique_ptr<Decoder> decoder_;
  int rate_ = 0;
  int channels_ = 0;
  int64_t lengthFrames_ = 0;
  int64_t bufferFrames_ = 0;

  // The producer's side of one decode step; decode lock held.
  void StartGeneration(uint32_t generation, int64_t frame);
  void Produce(int maxBlocks, uint64_t limit);

  std::vector<DecodedBlock> blocks_;
  uint64_t ringBlocks_ = 0;           // what the decode worker fills; the rest is for seeks
  std::atomic<uint64_t> written_{0};  // blocks published by the producer
  std::atomic<uint64_t> read_{0};     // blocks released by the consumer
  // The seek generation the consumer plays, and the latest one asked of
  // the producer (with its target); a staged seek is asked before it plays.
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> requested_{0};
  std::atomic<int64_t> seekTarget_{0};
  int frontOffset_ = 0;
  std::atomic<int64_t> heardFrame_{0};

  std::mutex decodeLock_;  // held by the producer across decoding
  uint32_t decodeGeneration_ = 0;
  int64_t decodeFrame_ = 0;
  bool decodeEnded_ = false;  // the last block of this generation is out
  bool seekFailed_ = false;
};

}  // namespace fsound

#endif
