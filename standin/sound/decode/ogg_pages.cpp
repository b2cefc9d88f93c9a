#include "standin/sound/decode/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_OGG_CRC_FOLD 1
#else
#define QV_OGG_CRC_FOLD 0
#endif

namespace fsound {
namespace {

constexpr int kHeaderBytes = 27;  // before the segment table

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The page checksum: CRC-32 with the polynomial 0x04C11DB7, most significant
// bit first, no initial or final inversion, over the page with its checksum
// field taken as zero. Eight bytes a step from eight tables; on processors
// with carry-less multiplication, sixteen bytes a step folded (some ten
// times faster), so that checking every page of an hour-long file costs a
// few milliseconds.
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
#if QV_OGG_CRC_FOLD
    fold_ = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    by128_ = Carrying(128);
    by256_ = Carrying(256);
    by384_ = Carrying(384);
    by512_ = Carrying(512);
#endif
  }

  uint32_t Update(uint32_t crc, const uint8_t* p, int64_t n) const {
#if QV_OGG_CRC_FOLD
    if (fold_ && n >= 32) {
      const int64_t folded = n & ~int64_t{15};
      crc = Fold(crc, p, folded);
      p += folded;
      n -= folded;
    }
#endif
    return UpdateByTables(crc, p, n);
  }

  uint32_t OfPage(const uint8_t* page, int64_t length) const {
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    uint32_t crc = Update(0, page, 22);
    crc = Update(crc, kZeros, 4);
    return Update(crc, page + 26, length - 26);
  }

 private:
  uint32_t UpdateByTables(uint32_t crc, const uint8_t* p, int64_t n) const {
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

#if QV_OGG_CRC_FOLD
  // x^n modulo the polynomial.
  static uint64_t PowerOfX(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
      r <<= 1;
      if ((r & (uint64_t{1} << 32)) != 0) r ^= (uint64_t{1} << 32) | 0x04C11DB7u;
    }
    return r;
  }

  // The checksum after `n` more bytes (a multiple of 16, at least 32). The
  // bytes are read as one polynomial, 16 at a time, most significant first
  // (byte-swapped into 128-bit lanes). A lane is carried m bits further on
  // by multiplying its high half by x^(m+64) and its low half by x^m modulo
  // the polynomial (each product under 96 bits), and the next 16 bytes are
  // added. Four lanes, 64 bytes apart, keep the multiplier busy; they are
  // then carried to the last and summed. The checksum so far enters as the
  // top 32 bits of the first bytes; the last lane is reduced by the tables,
  // as a message of its own.
  __attribute__((target("pclmul,ssse3"))) uint32_t Fold(uint32_t crc, const uint8_t* p,
                                                        int64_t n) const {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#define QV_LOAD(at) \
  _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (at))), swap)
#define QV_CARRY(lane, by) \
  _mm_xor_si128(_mm_clmulepi64_si128(lane, by, 0x11), _mm_clmulepi64_si128(lane, by, 0x00))
    __m128i lane = _mm_xor_si128(QV_LOAD(0), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    int64_t at = 16;
    if (n >= 64) {
      __m128i lanes[4] = {lane, QV_LOAD(16), QV_LOAD(32), QV_LOAD(48)};
      for (at = 64; at + 64 <= n; at += 64)
        for (int i = 0; i < 4; ++i)
          lanes[i] = _mm_xor_si128(QV_CARRY(lanes[i], by512_), QV_LOAD(at + int64_t{16} * i));
      lane = _mm_xor_si128(_mm_xor_si128(QV_CARRY(lanes[0], by384_), QV_CARRY(lanes[1], by256_)),
                           _mm_xor_si128(QV_CARRY(lanes[2], by128_), lanes[3]));
    }
    for (; at < n; at += 16) lane = _mm_xor_si128(QV_CARRY(lane, by128_), QV_LOAD(at));
#undef QV_LOAD
#undef QV_CARRY
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(lane, swap));
    return UpdateByTables(0, bytes, 16);
  }

  // The multipliers that carry a lane m bits on: x^(m+64) high, x^m low.
  static __m128i Carrying(int m) {
    return _mm_set_epi64x(static_cast<long long>(PowerOfX(m + 64)),
                          static_cast<long long>(PowerOfX(m)));
  }

  bool fold_ = false;
  __m128i by128_, by256_, by384_, by512_;
#endif
  std::array<std::array<uint32_t, 256>, 8> table_;
};

const PageCrc& Crc() {
  static const PageCrc crc;
  return crc;
}

// Checksum work: the bytes checksummed so far and the most allowed.
struct ChecksumWork {
  int64_t done = 0;
  int64_t allowed = INT64_MAX;
};

// The length of the whole page with a matching checksum that starts at
// `at`, as libogg would take it; 0 when none does, and -1 when its checksum
// would take `work` past what it allows.
int64_t WholePageAt(const uint8_t* bytes, int64_t size, int64_t at, ChecksumWork* work) {
  const uint8_t* h = bytes + at;
  if (size - at < kHeaderBytes || std::memcmp(h, "OggS", 4) != 0) return 0;
  const int segments = h[26];
  if (size - at < kHeaderBytes + segments) return 0;
  int64_t length = kHeaderBytes + segments;
  for (int i = 0; i < segments; ++i) length += h[kHeaderBytes + i];
  if (size - at < length) return 0;
  if (length > work->allowed - work->done) return -1;
  work->done += length;
  return Crc().OfPage(h, length) == Le32(h + 22) ? length : 0;
}

// The first place in [from, end) where the capture pattern starts (the
// pattern may run past `end`, within `size`), or -1. Where SSE2 is there,
// sixteen places a step are looked at for the pattern's first byte.
int64_t FindCapturePattern(const uint8_t* bytes, int64_t size, int64_t from, int64_t end) {
  int64_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8('O');
  for (; at + 16 <= end; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, first)));
         mask != 0; mask &= mask - 1) {
      const int64_t q = at + __builtin_ctz(mask);
      if (size - q >= 4 && std::memcmp(bytes + q, "OggS", 4) == 0) return q;
    }
  }
#endif
  for (; at < end && size - at >= 4; ++at)
    if (std::memcmp(bytes + at, "OggS", 4) == 0) return at;
  return -1;
}

// 1 when a whole page with a matching checksum starts within the page
// [at, at + length), after its first byte; 0 when none does; -1 when
// `work` does not allow the checksums that would tell.
int HoldsAnotherPage(const uint8_t* bytes, int64_t size, int64_t at, int64_t length,
                     ChecksumWork* work) {
  for (int64_t from = at + 1;;) {
    const int64_t q = FindCapturePattern(bytes, size, from, at + length);
    if (q < 0) return 0;
    const int64_t page = WholePageAt(bytes, size, q, work);
    if (page != 0) return page > 0 ? 1 : -1;
    from = q + 1;
  }
}

}  // namespace

OggCodec OggCodecOf(const char* data, int64_t size) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  if (size < 4 || std::memcmp(p, "OggS", 4) != 0) return OggCodec::kNotOgg;
  ChecksumWork work;
  const int64_t length = WholePageAt(p, size, 0, &work);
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
  ChecksumWork work;
  work.allowed = 2 * size + kChecksumSlack;
  int64_t at = 0;
  while (at < size) {
    const int64_t length = WholePageAt(bytes, size, at, &work);
    if (length <= 0) break;
    const uint8_t* h = bytes + at;
    if (h[4] != 0 || (h[5] & ~7) != 0 || HoldsAnotherPage(bytes, size, at, length, &work) != 0)
      break;
    const int segments = h[26];

    const bool continued = (h[5] & 1) != 0;
    const bool first = (h[5] & 2) != 0;
    const bool last = (h[5] & 4) != 0;
    const uint32_t serial = Le32(h + 14);
    const uint32_t sequence = Le32(h + 18);
    auto found = streams.find(serial);
    LogicalStream* stream = nullptr;
    if (first) {
      if (continued || found != streams.end()) {
        framing.endsAtRepeatedSerial = !continued;
        break;
      }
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
  framing.checksummedBytes = work.done;
  return framing;
}

namespace {

// The checked pages in [begin, end), as an index range of framing.pages.
std::pair<size_t, size_t> PagesWithin(const OggFraming& framing, int64_t begin, int64_t end) {
  const auto first = std::lower_bound(framing.pages.begin(), framing.pages.end(), begin);
  const auto last = std::lower_bound(first, framing.pages.end(), end);
  return {static_cast<size_t>(first - framing.pages.begin()),
          static_cast<size_t>(last - framing.pages.begin())};
}

int64_t Granule(const uint8_t* h) {
  uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = g << 8 | h[6 + i];
  return static_cast<int64_t>(g);
}

}  // namespace

bool FirstStreamOfLink(const char* data, const OggFraming& framing, int64_t begin, int64_t end,
                       const char* magic, int length, uint32_t* serial) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const auto range = PagesWithin(framing, begin, end);
  for (size_t i = range.first; i < range.second; ++i) {
    const uint8_t* h = bytes + framing.pages[i];
    if ((h[5] & 2) == 0) break;  // the link's beginning-of-stream pages come first
    const int segments = h[26];
    int64_t first = 0;  // the length of its first packet's bytes on the page
    for (int k = 0; k < segments; ++k) {
      first += h[kHeaderBytes + k];
      if (h[kHeaderBytes + k] < 255) break;
    }
    if (first >= length && std::memcmp(h + kHeaderBytes + segments, magic, length) == 0) {
      *serial = Le32(h + 14);
      return true;
    }
  }
  return false;
}

void ForEachStreamPage(const char* data, const OggFraming& framing, int64_t begin, int64_t end,
                       uint32_t serial, const std::function<void(const OggStreamPage&)>& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const auto range = PagesWithin(framing, begin, end);
  OggPacketHead packet;  // the packet being read, which may span pages
  OggStreamPage page;
  for (size_t i = range.first; i < range.second; ++i) {
    const uint8_t* h = bytes + framing.pages[i];
    if (Le32(h + 14) != serial) continue;
    page.offset = framing.pages[i];
    page.granule = Granule(h);
    page.endOfStream = (h[5] & 4) != 0;
    page.packets.clear();
    const int segments = h[26];
    const uint8_t* body = h + kHeaderBytes + segments;
    for (int k = 0; k < segments; ++k) {
      const int lacing = h[kHeaderBytes + k];
      const int take = std::min(lacing, OggPacketHead::kHeadBytes - packet.headBytes);
      std::memcpy(packet.head + packet.headBytes, body, static_cast<size_t>(take));
      packet.headBytes += take;
      packet.bytes += lacing;
      body += lacing;
      if (lacing < 255) {
        page.packets.push_back(packet);
        packet = OggPacketHead();
      }
    }
    visit(page);
  }
}

}  // namespace fsound
