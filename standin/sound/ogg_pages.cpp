#include "ogg_pages.h"

#include <array>
#include <cstring>
#include <unordered_map>

namespace fsound {
namespace {

constexpr int kHeaderBytes = 27;  // before the segment table

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The page checksum: CRC-32 with the polynomial 0x04C11DB7, most significant
// bit first, no initial or final inversion, over the page with its checksum
// field taken as zero. Eight bytes a step (eight tables), so that checking
// every page of an hour-long file costs a few milliseconds.
class PageCrc {
 public:
  PageCrc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit)
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table_[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i)
        table_[k][i] = (table_[k - 1][i] << 8) ^ table_[0][table_[k - 1][i] >> 24];
  }

  uint32_t Update(uint32_t crc, const uint8_t* p, int64_t n) const {
    for (; n >= 8; p += 8, n -= 8) {
      crc ^= static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
             static_cast<uint32_t>(p[2]) << 8 | p[3];
      crc = table_[7][crc >> 24] ^ table_[6][(crc >> 16) & 0xFF] ^ table_[5][(crc >> 8) & 0xFF] ^
            table_[4][crc & 0xFF] ^ table_[3][p[4]] ^ table_[2][p[5]] ^ table_[1][p[6]] ^
            table_[0][p[7]];
    }
    for (; n > 0; ++p, --n) crc = (crc << 8) ^ table_[0][(crc >> 24) ^ *p];
    return crc;
  }

  uint32_t OfPage(const uint8_t* page, int64_t length) const {
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    uint32_t crc = Update(0, page, 22);
    crc = Update(crc, kZeros, 4);
    return Update(crc, page + 26, length - 26);
  }

 private:
  std::array<std::array<uint32_t, 256>, 8> table_;
};

const PageCrc& Crc() {
  static const PageCrc crc;
  return crc;
}

// The length of the whole page with a matching checksum that starts at
// `at`, as libogg would take it, or 0 when none does.
int64_t WholePageAt(const uint8_t* bytes, int64_t size, int64_t at) {
  const uint8_t* h = bytes + at;
  if (size - at < kHeaderBytes || std::memcmp(h, "OggS", 4) != 0) return 0;
  const int segments = h[26];
  if (size - at < kHeaderBytes + segments) return 0;
  int64_t length = kHeaderBytes + segments;
  for (int i = 0; i < segments; ++i) length += h[kHeaderBytes + i];
  if (size - at < length || Crc().OfPage(h, length) != Le32(h + 22)) return 0;
  return length;
}

// True when a whole page with a matching checksum starts within the page
// [at, at + length), after its first byte.
bool HoldsAnotherPage(const uint8_t* bytes, int64_t size, int64_t at, int64_t length) {
  // memchr for the first letter runs several times faster than memmem.
  for (int64_t from = at + 1; from < at + length;) {
    const void* hit = std::memchr(bytes + from, 'O', static_cast<size_t>(at + length - from));
    if (hit == nullptr) return false;
    const int64_t q = static_cast<const uint8_t*>(hit) - bytes;
    if (WholePageAt(bytes, size, q) > 0) return true;
    from = q + 1;
  }
  return false;
}

}  // namespace

OggCodec OggCodecOf(const char* data, int64_t size) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  if (size < 4 || std::memcmp(p, "OggS", 4) != 0) return OggCodec::kNotOgg;
  const int64_t length = WholePageAt(p, size, 0);
  // Whole, version 0, and the start of a stream continuing no packet.
  if (length == 0 || p[4] != 0 || (p[5] & 3) != 2) return OggCodec::kDamaged;
  const int64_t body = kHeaderBytes + p[26];
  const uint8_t* packet = p + body;
  const int64_t available = length - body;
  if (available >= 7 && std::memcmp(packet, "\x01vorbis", 7) == 0) return OggCodec::kVorbis;
  if (available >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) return OggCodec::kOpus;
  return OggCodec::kOther;
}

OggFraming ScanOggPages(const char* data, int64_t size) {
  struct LogicalStream {
    size_t link;            // index in OggFraming::links
    uint32_t nextSequence;  // of its next page
    bool ended;             // its end-of-stream page has passed
    bool packetOpen;        // its last page ended inside a packet
  };
  std::unordered_map<uint32_t, LogicalStream>
      streams;               // every stream of the file, by serial number
  bool linkHasData = false;  // a page other than a beginning-of-stream one is in the current link
  OggFraming framing;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  int64_t at = 0;
  while (at < size) {
    const int64_t length = WholePageAt(bytes, size, at);
    if (length == 0) break;
    const uint8_t* h = bytes + at;
    if (h[4] != 0 || (h[5] & ~7) != 0 || HoldsAnotherPage(bytes, size, at, length)) break;
    const int segments = h[26];

    const bool continued = (h[5] & 1) != 0;
    const bool first = (h[5] & 2) != 0;
    const bool last = (h[5] & 4) != 0;
    const uint32_t serial = Le32(h + 14);
    const uint32_t sequence = Le32(h + 18);
    auto found = streams.find(serial);
    LogicalStream* stream = nullptr;
    if (first) {
      if (continued || found != streams.end()) break;
      if (framing.links.empty() || linkHasData) {
        framing.links.push_back(at);
        linkHasData = false;
      }
      stream = &streams.emplace(serial, LogicalStream{framing.links.size() - 1, 0, false, false})
                    .first->second;
    } else {
      if (found == streams.end()) break;
      stream = &found->second;
      if (stream->link + 1 != framing.links.size() || stream->ended ||
          sequence != stream->nextSequence || continued != stream->packetOpen)
        break;
      linkHasData = true;
    }
    stream->nextSequence = sequence + 1;
    if (segments > 0) stream->packetOpen = h[kHeaderBytes + segments - 1] == 255;
    stream->ended = last;
    framing.pages.push_back(at);
    at += length;
  }
  framing.end = at;
  return framing;
}

}  // namespace fsound
