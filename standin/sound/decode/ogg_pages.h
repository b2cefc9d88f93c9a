/*
 * The framing of an Ogg file, checked page by page from its start: the
 * decoders hand their libraries only the checked pages.
 *
 * libogg 1.3.5 with libvorbisfile 1.3.7 moves a negative number of bytes
 * (a memory fault) when a seek or a read meets pages whose bodies do not fit
 * the stream state they seem to continue: pages of a stream after its link
 * has ended, repeated pages, serial numbers used twice. libogg checks each
 * page's own checksum but not how pages follow one another, so the
 * stand-in does: a page that is not whole, not well formed or out of place
 * ends the file there, and nothing after it is handed on.
 */
#ifndef QV_STANDIN_SOUND_DECODE_OGG_PAGES_H
#define QV_STANDIN_SOUND_DECODE_OGG_PAGES_H

#include <cstdint>
#include <functional>
#include <vector>

namespace fsound {

// Where the checked pages of an Ogg file lie.
struct OggFraming {
  // Bytes from the start that are whole, well-formed pages in order. The
  // first page that is not, and all that follows it, lies beyond.
  int64_t end = 0;
  // Offset of every page within [0, end), in order.
  std::vector<int64_t> pages;
  // Offset of the first page of each link of a chained file (a link starts
  // with the beginning-of-stream pages of its logical streams).
  std::vector<int64_t> links;
  // Whether the pages end at a stream that starts with a serial number used
  // before in the file (a malformed chain).
  bool endsAtRepeatedSerial = false;
  // Bytes checksummed to find the framing (ScanOggPages bounds them).
  int64_t checksummedBytes = 0;
};

// Checksum work ScanOggPages allows beyond twice the file's size.
constexpr int64_t kChecksumSlack = int64_t{4} << 20;

// What an Ogg file holds, told by the first packet of its first page:
// Vorbis, Opus or another codec; kDamaged when the data starts with the
// capture pattern but not with a whole, well-formed first page (a library
// would search past it for a page to start from); kNotOgg otherwise.
enum class OggCodec { kNotOgg, kDamaged, kVorbis, kOpus, kOther };
OggCodec OggCodecOf(const char* data, int64_t size);

// Checks the pages of `size` bytes at `data` from the start. A page is
// handed on when it has the capture pattern, version 0, known flags, its
// segment table and body within the data and a matching checksum, and no
// other whole page with a matching checksum starts inside it (a library
// that searches for a page from the middle of one, as a seek does, would
// take that for a page of the file); and when it starts a stream
// (beginning-of-stream flag) with a serial number not used before in the
// file, before the first data page of its link or as the first page of a
// new link; or else continues a stream of the current link that has not
// ended, with the next sequence number, its continued-packet flag saying
// what the stream's previous page left open.
//
// Every page is checksummed once, and so is every page that a capture
// pattern inside a page starts (a false one inside a page is never looked
// at again). Real files hold hardly any such patterns, but a crafted one can
// hold hundreds in each page, each claiming a page of 64 KB: the checksums
// are bounded to twice the file's size plus kChecksumSlack, and the file
// ends at the page that would take more, so that the check stays linear in
// the file's size.
OggFraming ScanOggPages(const char* data, int64_t size);

// The first bytes of a packet (enough for a Vorbis packet's type and mode)
// and its length.
struct OggPacketHead {
  static constexpr int kHeadBytes = 8;
  uint8_t head[kHeadBytes];
  int headBytes = 0;  // of head[] that hold the packet's bytes
  int64_t bytes = 0;
};

// A page of one logical stream, with the packets that end on it.
struct OggStreamPage {
  int64_t offset = 0;    // of the page in the file
  int64_t granule = -1;  // its granule position, -1 for none
  bool endOfStream = false;
  std::vector<OggPacketHead> packets;  // that end on this page, in order
};

// The serial number of the first stream of the link whose checked pages
// are [begin, end) whose first packet starts with the `length` bytes of
// `magic` ("\x01vorbis"); false when none does.
bool FirstStreamOfLink(const char* data, const OggFraming& framing, int64_t begin, int64_t end,
                       const char* magic, int length, uint32_t* serial);

// Calls `visit` for each checked page in [begin, end) of the stream
// `serial`, in order.
void ForEachStreamPage(const char* data, const OggFraming& framing, int64_t begin, int64_t end,
                       uint32_t serial, const std::function<void(const OggStreamPage&)>& visit);

}  // namespace fsound

#endif
