#include "standin/sound/decode/mpeg_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fsound {
namespace {

// What of a frame header decides whether frames belong to one stream, and
// the frame's length in bytes.
struct Header {
  int version;  // the header's two version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;    // 1 to 3
  int rate;     // the sample rate's index
  bool mono;
  int64_t length;

  bool SameStream(const Header& o) const {
    return version == o.version && layer == o.layer && rate == o.rate && mono == o.mono;
  }
};

// Bit rates in kbit/s by index, for MPEG-1 layers I to III and for MPEG-2
// and 2.5 layer I and layers II and III (ISO/IEC 11172-3 and 13818-3).
// Index 0 (free format, whose frame length no header gives) and 15 are
// not taken.
constexpr int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

// The header of the four bytes at `p`, false when they are none.
bool ParseHeader(const uint8_t* p, Header* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  h->version = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitRate = p[2] >> 4;
  h->rate = (p[2] >> 2) & 3;
  if (h->version == 1 || layerBits == 0 || bitRate == 0 || bitRate == 15 || h->rate == 3)
    return false;
  h->layer = 4 - layerBits;
  h->mono = (p[3] >> 6) == 3;
  const bool mpeg1 = h->version == 3;
  const int64_t sampleRate = kSampleRates[h->rate] >> (mpeg1 ? 0 : h->version == 2 ? 1 : 2);
  const int64_t kbits = kBitRates[mpeg1 ? h->layer - 1 : h->layer == 1 ? 3 : 4][bitRate];
  const int padding = (p[2] >> 1) & 1;
  if (h->layer == 1) {
    h->length = (12000 * kbits / sampleRate + padding) * 4;
  } else if (h->layer == 3 && !mpeg1) {
    h->length = 72000 * kbits / sampleRate + padding;  // 576 samples a frame
  } else {
    h->length = 144000 * kbits / sampleRate + padding;
  }
  return true;
}

// True when `count` frames of the stream of `first` follow one another
// from `at` (the last may end at the end of the data).
bool ChainAt(const uint8_t* data, int64_t size, int64_t at, const Header& first, int count) {
  for (int i = 0; i < count; ++i) {
    Header h;
    if (size - at < 4 || !ParseHeader(data + at, &h) || !h.SameStream(first) ||
        h.length > size - at)
      return false;
    at += h.length;
  }
  return true;
}

// The first place at or after `from` where a chain of frames of the stream
// of `first` starts (with `any`, of any stream, `first` then taken from
// there), or -1.
int64_t FindChain(const uint8_t* data, int64_t size, int64_t from, Header* first, bool any) {
  for (int64_t at = from; size - at >= 4;) {
    const void* hit = std::memchr(data + at, 0xFF, static_cast<size_t>(size - at - 3));
    if (hit == nullptr) return -1;
    at = static_cast<const uint8_t*>(hit) - data;
    Header h;
    if (ParseHeader(data + at, &h) && (any || h.SameStream(*first)) &&
        ChainAt(data, size, at, h, kMpegChainFrames)) {
      *first = h;
      return at;
    }
    ++at;
  }
  return -1;
}

}  // namespace

int64_t Id3v2TagSize(const char* data, int64_t size) {
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  if (size < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
  // The size is four 7-bit bytes; a byte with its top bit set is no tag.
  if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) return 0;
  const int64_t body = (int64_t{b[6]} << 21) | (int64_t{b[7]} << 14) | (int64_t{b[8]} << 7) | b[9];
  const int64_t total = 10 + body + ((b[5] & 0x10) != 0 ? 10 : 0);
  return total <= size ? total : 0;
}

bool StartsAsMpeg(const char* data, int64_t size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const int64_t at = Id3v2TagSize(data, size);
  Header first;
  return size - at >= 4 && ParseHeader(bytes + at, &first) && ChainAt(bytes, size, at, first, 2);
}

bool StartsWithMpegHeader(const char* data, int64_t size) {
  Header first;
  return size >= 4 && ParseHeader(reinterpret_cast<const uint8_t*>(data), &first);
}

std::vector<ByteRange> MpegRangesToKeep(const char* data, int64_t size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  std::vector<ByteRange> kept;
  Header first{};
  int64_t at = FindChain(bytes, size, 0, &first, true);
  int64_t keptFrom = 0;
  while (at >= 0) {
    // Along the chain until a frame is not where the one before says.
    Header h;
    while (size - at >= 4 && ParseHeader(bytes + at, &h) && h.SameStream(first) &&
           h.length <= size - at)
      at += h.length;
    if (size - at < 4) break;
    Header next = first;
    const int64_t again = FindChain(bytes, size, at + 1, &next, false);
    if (again < 0) break;
    kept.push_back({keptFrom, at});
    keptFrom = again;
    at = again;
  }
  kept.push_back({keptFrom, size});
  return kept;
}

void RangesReader::Reset(const char* data, std::vector<ByteRange> ranges) {
  data_ = data;
  ranges_ = std::move(ranges);
  starts_.clear();
  size_ = 0;
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(),
                               [](const ByteRange& r) { return r.end <= r.begin; }),
                ranges_.end());
  for (const ByteRange& r : ranges_) {
    starts_.push_back(size_);
    size_ += r.end - r.begin;
  }
  position_ = 0;
}

int64_t RangesReader::Read(void* out, int64_t count) {
  auto* to = static_cast<char*>(out);
  int64_t done = 0;
  while (done < count && position_ < size_) {
    // The range holding the position: the last that starts at or before it.
    const size_t i = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), position_) - starts_.begin() - 1);
    const int64_t within = position_ - starts_[i];
    const int64_t n = std::min(count - done, ranges_[i].end - ranges_[i].begin - within);
    std::memcpy(to + done, data_ + ranges_[i].begin + within, static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  return done;
}

int64_t RangesReader::Seek(int64_t offset, int whence) {
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? position_
                       : whence == SEEK_END ? size_
                                            : -1;
  if (base < 0) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > size_) return -1;
  position_ = target;
  return target;
}

}  // namespace fsound
