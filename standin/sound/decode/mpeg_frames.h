/*
 * Damage between the frames of an MPEG audio file, found by walking the
 * frames' headers, and a reader that hands libmpg123 the file without it.
 *
 * libmpg123 1.31 resyncs after damage by taking the first four bytes that
 * pass for a frame header, and garbage holds such bytes every few kilobytes:
 * a header of another sample rate or layer then ends the stream (the
 * decoder refuses format changes, see MpegDecoder), and a run of zeros is
 * searched a byte at a time (half a second for 10 MB). So the stand-in
 * finds where the chain of frames breaks and where a chain of the stream's
 * frames starts again, and leaves the bytes between out: the scan that
 * counts the length, the seeks and the decode all read the same frames.
 */
#ifndef QV_STANDIN_SOUND_DECODE_MPEG_FRAMES_H
#define QV_STANDIN_SOUND_DECODE_MPEG_FRAMES_H

#include <cstdint>
#include <vector>

namespace fsound {

// Bytes [begin, end) of the file.
struct ByteRange {
  int64_t begin;
  int64_t end;
};

// The ranges of `size` bytes at `data` to hand on, in order: everything but
// the stretches between a frame whose successor is not where its header
// says and the next place where kMpegChainFrames frames of the stream's
// version, layer, sample rate and channel mode follow one another. Bytes
// before the first such chain (tags, junk) and after the last frame stay.
std::vector<ByteRange> MpegRangesToKeep(const char* data, int64_t size);

// Frames in a row that mark where the stream's frames start again.
constexpr int kMpegChainFrames = 4;

// The size of the ID3v2 tag at the start of `size` bytes at `data`, its
// footer included, or 0 when there is none.
int64_t Id3v2TagSize(const char* data, int64_t size);

// True when the data is MPEG audio: after an ID3v2 tag, if any, two frames
// of one stream follow one another.
bool StartsAsMpeg(const char* data, int64_t size);

// True when the data starts with an MPEG audio frame header, whether or not
// a frame follows it.
bool StartsWithMpegHeader(const char* data, int64_t size);

// Reads the kept ranges of a file as one file, for libmpg123's callbacks.
class RangesReader {
 public:
  void Reset(const char* data, std::vector<ByteRange> ranges);
  int64_t Size() const { return size_; }
  int64_t Read(void* out, int64_t count);
  // The new position, or -1 when it would leave the file.
  int64_t Seek(int64_t offset, int whence);

 private:
  const char* data_ = nullptr;
  std::vector<ByteRange> ranges_;
  std::vector<int64_t> starts_;  // where each range starts in the reader's file
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace fsound

#endif
