/*
 * The decoders behind Decoder: each reads the caller's memory block through
 * its library's own I/O callbacks and seeks by that library's exact seek.
 * Ogg Vorbis and Ogg Opus are recognised by their first packet, plain WAV
 * files by our own reader (wav_reader.h), the rest by libsndfile; Ogg
 * Vorbis, Ogg Opus and MPEG audio are decoded by their reference libraries,
 * because libsndfile 1.2.0's seeks in them are not exact (Vorbis lands on
 * other audio depending on what was read before, Opus can spin on a cut
 * file) and its MPEG length is an estimate. The Ogg decoders hand their
 * libraries only checked pages (ogg_pages.h).
 *
 * Every decoder library is loaded the first time a file needs it
 * (loaded_library.h): a session that plays only plain WAV files maps none
 * of them, nor the codec libraries libsndfile brings. A library that cannot
 * be loaded makes the formats that need it unknown.
 */
#include "standin/sound/decode/decoder.h"

#include <mpg123.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/fsound_errors.h"
#include "standin/sound/decode/loaded_library.h"
#include "standin/sound/decode/mpeg_frames.h"
#include "standin/sound/decode/ogg_pages.h"
#include "standin/sound/decode/rate_converter.h"
#include "standin/sound/decode/wav_reader.h"

namespace fsound {
namespace {

// A read position in the caller's block, shared by the libraries' callbacks.
struct Source {
  const char* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;

  int64_t Read(void* out, int64_t count) {
    if (count <= 0 || position >= size) return 0;
    int64_t n = std::min(count, size - position);
    std::memcpy(out, data + position, static_cast<size_t>(n));
    position += n;
    return n;
  }
  // The new position, or -1 when it would leave the block.
  int64_t Seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? position
                   : whence == SEEK_END ? size
                                        : -1;
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    position = target;
    return target;
  }
};

// Decoding errors in a row after which a decoder counts as ended, so that a
// damaged file ends its stream instead of keeping the decoder busy.
constexpr int kMaxErrorsInARow = 64;

// ---- libsndfile: WAV, AIFF, FLAC and the rest of what it reads ----

// The libsndfile functions the decoder calls, resolved the first time a file
// that is neither Ogg, MPEG audio nor a plain WAV is opened.
#define QV_SNDFILE_FUNCTIONS(X) \
  X(sf_open_virtual)            \
  X(sf_close)                   \
  X(sf_readf_float)             \
  X(sf_seek)                    \
  X(sf_command)

QV_FUNCTION_TABLE(SndfileFunctions, "libsndfile.so.1", QV_SNDFILE_FUNCTIONS);

// Null when libsndfile cannot be loaded (then no libsndfile decoder is made,
// so one that exists has them).
const SndfileFunctions* Sndfile() { return LoadedFunctions<SndfileFunctions>(); }

sf_count_t SfLength(void* user) { return static_cast<Source*>(user)->size; }
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
  return static_cast<Source*>(user)->Seek(offset, whence);
}
sf_count_t SfRead(void* ptr, sf_count_t count, void* user) {
  return static_cast<Source*>(user)->Read(ptr, count);
}
// The caller's block is never written: writes are refused.
sf_count_t SfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SfTell(void* user) { return static_cast<Source*>(user)->position; }

SNDFILE* SfOpen(Source* source, SF_INFO* info) {
  source->position = 0;
  SF_VIRTUAL_IO vio{&SfLength, &SfSeek, &SfRead, &SfWrite, &SfTell};
  std::memset(info, 0, sizeof *info);
  return Sndfile()->sf_open_virtual(&vio, SFM_READ, info, source);
}

// libsndfile 1.2.0 refuses every call on a file once a seek has failed
// (its error stays set: later seeks fail and reads give nothing), so a
// failed seek opens the file again. FLAC's length is checked against what
// decodes: its header gives 0 (unknown) when the encoder wrote to a pipe,
// and the whole count when the file was cut.
// The sample count of a WAV file's fact chunk, or -1 when it has none.
int64_t WavFactFrames(const char* data, int64_t size) {
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  auto le32 = [b](int64_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<uint32_t>(b[at + 3]) << 24;
  };
  for (int64_t at = 12; at + 8 <= size;) {
    const int64_t bytes = le32(at + 4);
    if (std::memcmp(data + at, "fact", 4) == 0)
      return bytes >= 4 && at + 12 <= size ? le32(at + 8) : -1;
    at += 8 + bytes + (bytes & 1);
  }
  return -1;
}

class SndfileDecoder : public Decoder {
 public:
  bool Open(const char* data, int64_t size) {
    source_ = Source{data, size, 0};
    SF_INFO info;
    file_ = SfOpen(&source_, &info);
    if (file_ == nullptr) return false;
    rate_ = info.samplerate;
    channels_ = info.channels;
    lengthFrames_ = info.frames;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    floatSamples_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
      lengthFrames_ = DecodedLength(info.frames);
      if (lengthFrames_ < 0 || !Rewind()) return false;
    }
    // libsndfile counts the last GSM block whole; the fact chunk says how
    // many samples the file holds (a 3 s file: 24000, not 24320).
    if (subtype == SF_FORMAT_GSM610 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      const int64_t fact = WavFactFrames(data, size);
      if (fact >= 0 && fact < lengthFrames_) lengthFrames_ = fact;
    }
    return true;
  }
  ~SndfileDecoder() override {
    if (file_ != nullptr) Sndfile()->sf_close(file_);
  }
  int64_t Read(float* out, int64_t frames) override {
    frames = std::min(frames, lengthFrames_ - position_);
    if (frames <= 0) return 0;
    sf_count_t got = Sndfile()->sf_readf_float(file_, out, frames);
    if (got <= 0) return 0;
    position_ += got;
    // A float file may hold NaN and infinite samples, which would come out
    // at full scale (and spread through the resampler): they are silence.
    if (floatSamples_)
      for (float* v = out; v < out + got * channels_; ++v)
        if (!std::isfinite(*v)) *v = 0.0f;
    return got;
  }
  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > lengthFrames_) return false;
    // The end of a FLAC file, which libsndfile cannot seek to when the
    // header claims more: nothing is read from there anyway.
    if (frame < lengthFrames_ && !SeekFile(frame)) return false;
    position_ = frame;
    return true;
  }

 private:
  // libsndfile's seek; a failure opens the file again, at its start.
  bool SeekFile(int64_t frame) {
    if (Sndfile()->sf_seek(file_, frame, SEEK_SET) >= 0) return true;
    Reopen();
    return false;
  }
  void Reopen() {
    Sndfile()->sf_close(file_);
    SF_INFO info;
    file_ = SfOpen(&source_, &info);
    position_ = 0;
  }
  // Back to the start; false when the file cannot be read again.
  bool Rewind() {
    if (file_ != nullptr && SeekFile(0)) position_ = 0;
    return file_ != nullptr;
  }
  // True when frame `frame` decodes (a seek there and a read of it).
  bool Decodes(int64_t frame) {
    if (file_ == nullptr || !SeekFile(frame)) return false;
    scratch_.resize(static_cast<size_t>(channels_));
    if (Sndfile()->sf_readf_float(file_, scratch_.data(), 1) == 1) return true;
    Reopen();
    return false;
  }
  // The frames a FLAC file decodes to, from the count its header claims
  // (-1 when the file cannot be read again). When the last claimed frame
  // decodes, the claim holds. Otherwise the last frame that decodes is
  // found by seeks (a step doubled from the start until a frame does not
  // decode, then the gap halved: some forty seeks in an hour-long file),
  // and the frames after it are counted by decoding them.
  int64_t DecodedLength(int64_t claimed) {
    const bool known = claimed > 0 && claimed < SF_COUNT_MAX;
    if (known && Decodes(claimed - 1)) return claimed;
    if (!Decodes(0)) return file_ != nullptr ? 0 : -1;
    int64_t good = 0;  // a frame that decodes
    int64_t bad = 0;   // one that does not
    if (known) {
      bad = claimed - 1;
    } else {
      int64_t step = kCountedFrames;
      while (Decodes(good + step)) {
        good += step;
        step *= 2;
      }
      bad = good + step;
    }
    while (bad - good > kCountedFrames) {
      const int64_t middle = good + (bad - good) / 2;
      if (Decodes(middle)) {
        good = middle;
      } else {
        bad = middle;
      }
    }
    if (file_ == nullptr || !SeekFile(good)) return -1;
    scratch_.resize(static_cast<size_t>(4096) * channels_);
    int64_t length = good;
    for (sf_count_t got; (got = Sndfile()->sf_readf_float(file_, scratch_.data(), 4096)) > 0;)
      length += got;
    return length;
  }

  // Frames decoded to count the last of a FLAC file whose header errs.
  static constexpr int64_t kCountedFrames = 65536;

  Source source_;
  SNDFILE* file_ = nullptr;
  int64_t position_ = 0;       // the frame the next read gives
  bool floatSamples_ = false;  // the file stores floating-point samples
  std::vector<float> scratch_;
};

// ---- Ogg: Vorbis and Opus ----

// Vorbis orders the channels of a 3- to 8-channel frame otherwise than WAV
// (and FLAC) do: the centre second, the low-frequency channel last, the
// side pair before the rear pair (Vorbis I, section 4.3.9), and Opus
// files of channel mapping family 1 take the Vorbis order (RFC 7845, 5.1.1.2).
// Their frames are given in WAV order, so that every format's channel 0
// and 1 are front left and front right (what the mixer plays). Entry w is
// the Vorbis channel that goes to WAV channel w; null where the two orders
// agree or the Vorbis order is not defined (above 8 channels).
const int* WavOrderOfVorbisChannels(int channels) {
  static const int kThree[] = {0, 2, 1};                 // L C R
  static const int kFive[] = {0, 2, 1, 3, 4};            // FL C FR RL RR
  static const int kSix[] = {0, 2, 1, 5, 3, 4};          // FL C FR RL RR LFE
  static const int kSeven[] = {0, 2, 1, 6, 5, 3, 4};     // FL C FR SL SR RC LFE
  static const int kEight[] = {0, 2, 1, 7, 5, 6, 3, 4};  // FL C FR SL SR RL RR LFE
  switch (channels) {
    case 3:
      return kThree;
    case 5:
      return kFive;
    case 6:
      return kSix;
    case 7:
      return kSeven;
    case 8:
      return kEight;
    default:
      return nullptr;  // 1, 2 and 4 channels are in the same order
  }
}

// ---- libvorbisfile: Ogg Vorbis ----

// The libvorbisfile functions the Vorbis decoder calls, resolved the first
// time an Ogg Vorbis file is opened: a session that plays no Ogg file never
// maps libvorbisfile.
#define QV_VORBISFILE_FUNCTIONS(X) \
  X(ov_open_callbacks)             \
  X(ov_clear)                      \
  X(ov_info)                       \
  X(ov_streams)                    \
  X(ov_pcm_total)                  \
  X(ov_pcm_seek)                   \
  X(ov_pcm_tell)                   \
  X(ov_serialnumber)               \
  X(ov_read_float)

QV_FUNCTION_TABLE(VorbisfileFunctions, "libvorbisfile.so.3", QV_VORBISFILE_FUNCTIONS);

// Null when libvorbisfile cannot be loaded (then no Vorbis decoder is made,
// so one that exists has them).
const VorbisfileFunctions* Vorbisfile() { return LoadedFunctions<VorbisfileFunctions>(); }

// libvorbis, which libvorbisfile brings: the block size of a packet, so
// that the frames a stream decodes to are counted without decoding it.
#define QV_VORBIS_FUNCTIONS(X) X(vorbis_packet_blocksize)

QV_FUNCTION_TABLE(VorbisFunctions, "libvorbis.so.0", QV_VORBIS_FUNCTIONS);

// Where the granule positions of the Vorbis stream `serial` of the link
// [begin, end) stop agreeing with the frames its packets decode to (the
// offset of the first page that disagrees), or `end` where they agree
// throughout. Each audio packet decodes to a quarter of its block and of
// the block before it (the first to none), as libvorbis gives them. The
// positions agree when every page on which packets end gives the frames
// decoded up to its last packet plus one offset for the stream: the
// offset its first such page sets, which may trim that page's last packet
// from the start; the end-of-stream page may trim its last packet from the
// end. Then libvorbisfile's length (from the positions) is what decoding
// gives, and its seeks (which bisect by positions) land where decoding
// from the start reaches.
int64_t EndOfAgreeingGranules(const char* data, const OggFraming& framing, int64_t begin,
                              int64_t end, uint32_t serial, vorbis_info* info) {
  const VorbisFunctions* vorbis = LoadedFunctions<VorbisFunctions>();
  if (vorbis == nullptr) return begin;
  int64_t disagrees = end;
  long lastBlock = -1;
  int64_t decoded = 0;  // frames up to the last audio packet
  int64_t offset = 0;   // the stream's granule position less the frames decoded
  bool audio = false, placed = false;
  ForEachStreamPage(data, framing, begin, end, serial, [&](const OggStreamPage& page) {
    if (disagrees < end) return;
    bool lastIsAudio = false;
    int64_t lastFrames = 0;
    for (const OggPacketHead& p : page.packets) {
      unsigned char head[OggPacketHead::kHeadBytes];
      std::memcpy(head, p.head, sizeof head);
      ogg_packet packet{};
      packet.packet = head;
      packet.bytes = p.headBytes;
      const long block = vorbis->vorbis_packet_blocksize(info, &packet);
      lastIsAudio = block > 0;
      if (!lastIsAudio) continue;
      lastFrames = lastBlock < 0 ? 0 : (lastBlock + block) / 4;
      decoded += lastFrames;
      lastBlock = block;
      audio = true;
    }
    if (!audio) return;  // the headers
    if (page.packets.empty() ? page.granule != -1 : page.granule < 0 || !lastIsAudio) {
      disagrees = page.offset;
      return;
    }
    if (page.packets.empty()) return;
    const int64_t pageOffset = page.granule - decoded;
    if (!placed) {
      placed = true;
      offset = pageOffset;
      if (offset < 0 && -offset > lastFrames) disagrees = page.offset;
      return;
    }
    const bool trimmedEnd =
        page.endOfStream && pageOffset < offset && offset - pageOffset <= lastFrames;
    if (pageOffset != offset && !trimmedEnd) disagrees = page.offset;
  });
  return disagrees;
}

size_t OvRead(void* ptr, size_t size, size_t count, void* user) {
  if (size == 0) return 0;
  return static_cast<size_t>(
             static_cast<Source*>(user)->Read(ptr, static_cast<int64_t>(size * count))) /
         size;
}
int OvSeek(void* user, ogg_int64_t offset, int whence) {
  return static_cast<Source*>(user)->Seek(offset, whence) < 0 ? -1 : 0;
}
long OvTell(void* user) { return static_cast<long>(static_cast<Source*>(user)->position); }

// The end of the links of a chained Ogg file that open, of those within the
// checked pages. libvorbisfile 1.3.7 and libopusfile 0.12 lose memory when
// a link after the first fails to open (libvorbisfile the link's list of
// serial numbers, and the headers of the link before it; libopusfile the
// link's tags), so each later link is first opened alone (`opens(begin,
// end)`: the library's own open of those bytes), and the file ends before
// the first that does not. A link that opens alone opens in the chain too
// (the libraries read it there from the same first page), but for a Vorbis
// link of headers alone before another link (AudioFollowsHeaders).
template <typename Opens>
int64_t EndOfLinksThatOpen(const OggFraming& framing, Opens opens) {
  for (size_t k = 1; k < framing.links.size(); ++k) {
    const int64_t end = k + 1 < framing.links.size() ? framing.links[k + 1] : framing.end;
    if (!opens(framing.links[k], end)) return framing.links[k];
  }
  return framing.end;
}

constexpr ov_callbacks kOvCallbacks{&OvRead, &OvSeek, nullptr, &OvTell};

bool VorbisOpens(const char* data, int64_t size) {
  Source source{data, size, 0};
  OggVorbis_File file;
  if (Vorbisfile()->ov_open_callbacks(&source, &file, nullptr, 0, kOvCallbacks) != 0) return false;
  Vorbisfile()->ov_clear(&file);
  return true;
}

// True when a page of the link's Vorbis stream with a granule position
// follows the page that ends its three header packets. Opening a chain,
// libvorbisfile 1.3.7 reads on after each link's headers to such a page;
// in a link of headers alone it takes the next link's first page instead,
// fails to open the whole chain and loses the link's headers (some 68 KB).
bool AudioFollowsHeaders(const char* data, const OggFraming& framing, int64_t begin, int64_t end) {
  uint32_t serial = 0;
  if (!FirstStreamOfLink(data, framing, begin, end, "\x01vorbis", 7, &serial)) return false;
  size_t packets = 0;
  bool headersDone = false, audio = false;
  ForEachStreamPage(data, framing, begin, end, serial, [&](const OggStreamPage& page) {
    if (headersDone && page.granule != -1) audio = true;
    packets += page.packets.size();
    headersDone = packets >= 3;
  });
  return audio;
}

// Interleaved frames of `channels` channels in WAV order from `frames`
// frames of a link with `have` channels, sample `c` of frame `i` at
// in(c, i) in the link's own order (`order`: WavOrderOfVorbisChannels, or
// null for none). A mono link plays on every channel; channels a link lacks
// are silent.
template <typename In>
void ToStreamLayout(In in, int have, const int* order, int64_t frames, int channels, float* out) {
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = have == 1  ? in(0, i)
                              : c < have ? in(order != nullptr ? order[c] : c, i)
                                         : 0.0f;
}

// A chained file's links may differ in rate and channel count. The stream
// has the first link's rate and the widest link's channel count; a link of
// another rate is converted to the stream's (RateConverter), so that every
// link plays at its own pitch and speed and the length is what plays.
class VorbisDecoder : public Decoder {
 public:
  // False when the block is not a Vorbis stream vorbisfile can seek in.
  bool Open(const char* data, int64_t size) {
    // Only the checked pages (ogg_pages.h) of the links that open are handed on.
    const OggFraming framing = ScanOggPages(data, size);
    const int64_t end =
        EndOfLinksThatOpen(framing, [data, &framing](int64_t begin, int64_t linkEnd) {
          return VorbisOpens(data + begin, linkEnd - begin) &&
                 (linkEnd == framing.end || AudioFollowsHeaders(data, framing, begin, linkEnd));
        });
    if (!OpenFile(data, end)) return false;
    // The file ends where its granule positions stop agreeing with what it
    // decodes to (EndOfAgreeingGranules), so that the length is what plays
    // and seeks land exactly.
    int64_t agreeing = end;
    for (size_t k = 0; k < framing.links.size() && framing.links[k] < end &&
                       static_cast<int>(k) < Vorbisfile()->ov_streams(&file_);
         ++k) {
      const int64_t linkEnd =
          std::min(end, k + 1 < framing.links.size() ? framing.links[k + 1] : framing.end);
      const int link = static_cast<int>(k);
      vorbis_info* info = Vorbisfile()->ov_info(&file_, link);
      if (info == nullptr) return false;
      agreeing = EndOfAgreeingGranules(
          data, framing, framing.links[k], linkEnd,
          static_cast<uint32_t>(Vorbisfile()->ov_serialnumber(&file_, link)), info);
      if (agreeing < linkEnd) break;
    }
    if (agreeing < end && !OpenFile(data, agreeing)) return false;
    const vorbis_info* first = Vorbisfile()->ov_info(&file_, 0);
    if (first == nullptr || first->rate <= 0) return false;
    rate_ = static_cast<int>(first->rate);
    int64_t in = 0, out = 0;
    for (int i = 0; i < Vorbisfile()->ov_streams(&file_); ++i) {
      const vorbis_info* info = Vorbisfile()->ov_info(&file_, i);
      const ogg_int64_t frames = Vorbisfile()->ov_pcm_total(&file_, i);
      if (info == nullptr || info->rate <= 0 || info->channels <= 0 || frames < 0) return false;
      Link link;
      link.channels = info->channels;
      link.inStart = in;
      link.outStart = out;
      if (info->rate != rate_)
        link.converter.reset(new RateConverter(static_cast<int>(info->rate), rate_));
      link.outFrames = link.converter ? link.converter->OutputFrames(frames) : frames;
      link.inFrames = frames;
      in += frames;
      out += link.outFrames;
      channels_ = std::max(channels_, info->channels);
      links_.push_back(std::move(link));
    }
    lengthFrames_ = out;
    SetRealTargetNote(RealTargetNoteOf(framing));
    // After opening a chained file, libvorbisfile 1.3.7 takes the reading to
    // be in the last link (it names that link for the first link's frames)
    // until a seek; a seek to the start puts it in the first.
    if (links_.size() > 1) Vorbisfile()->ov_pcm_seek(&file_, 0);
    return true;
  }
  ~VorbisDecoder() override {
    if (open_) Vorbisfile()->ov_clear(&file_);
  }

  int64_t Read(float* out, int64_t frames) override {
    const int C = channels_;
    int64_t done = 0;
    while (done < frames && link_ < links_.size()) {
      const Link& link = links_[link_];
      if (!link.converter) {
        if (piece_.at == piece_.frames && !Fetch()) {
          link_ = links_.size();
          break;
        }
        if (piece_.link != link_) {  // this link has given all it has
          if (piece_.link > link_) {
            Enter(piece_.link, 0);
          } else {
            piece_.at = piece_.frames;
          }
          continue;
        }
        const int64_t n = std::min(frames - done, piece_.frames - piece_.at);
        std::memcpy(out + done * C, piece_.samples.data() + piece_.at * C,
                    sizeof(float) * static_cast<size_t>(n * C));
        piece_.at += n;
        outAt_ += n;
        done += n;
        continue;
      }
      // A converted link: one output frame at a time, once the input frames
      // it reads are held (or the link's input is over).
      const int64_t limit =
          inputOver_
              ? std::min(link.outFrames, link.converter->OutputFrames(heldFrom_ + heldFrames_))
              : link.outFrames;
      if (outAt_ >= limit) {
        if (link_ + 1 < links_.size()) {
          Enter(link_ + 1, 0);
        } else {
          link_ = links_.size();
        }
        continue;
      }
      if (!inputOver_ && heldFrom_ + heldFrames_ <= link.converter->LastInput(outAt_)) {
        Hold(link);
        continue;
      }
      link.converter->Render(outAt_, held_.data(), heldFrom_, heldFrames_, C, out + done * C);
      ++outAt_;
      ++done;
      // Input before what the next output frame reads is no longer needed.
      const int64_t drop = link.converter->FirstInput(outAt_) - heldFrom_;
      if (drop >= kDropFrames && drop <= heldFrames_) {
        held_.erase(held_.begin(), held_.begin() + drop * C);
        heldFrom_ += drop;
        heldFrames_ -= drop;
      }
    }
    return done;
  }

  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > lengthFrames_) return false;
    piece_ = Piece();
    if (frame == lengthFrames_) {
      link_ = links_.size();
      return true;
    }
    size_t k = 0;
    while (k + 1 < links_.size() && frame >= links_[k].outStart + links_[k].outFrames) ++k;
    const Link& link = links_[k];
    const int64_t local = frame - link.outStart;
    // A converted link is read from the first input frame its output frame
    // reads, as a decode from the link's start holds it then.
    const int64_t from =
        link.converter ? std::max<int64_t>(0, link.converter->FirstInput(local)) : local;
    if (!SeekInput(link.inStart + from, link.inStart)) return false;
    Enter(k, local);
    heldFrom_ = from;
    return true;
  }

 private:
  // The real library plays every link as if it had the first link's rate
  // and channels, and ends a chain at a serial number used before in it.
  std::string RealTargetNoteOf(const OggFraming& framing) {
    std::string note;
    const vorbis_info* first = Vorbisfile()->ov_info(&file_, 0);
    for (int i = 1; i < static_cast<int>(links_.size()); ++i) {
      const vorbis_info* info = Vorbisfile()->ov_info(&file_, i);
      if (info->rate == first->rate && info->channels == first->channels) continue;
      if (!note.empty()) note += ", ";
      note += "link " + std::to_string(i + 1) + " (" + std::to_string(info->rate) + " Hz, " +
              std::to_string(info->channels) +
              (info->channels == 1 ? " channel) " : " channels) ") +
              SpeedText(first->rate * first->channels, info->rate * info->channels);
    }
    if (!note.empty())
      note = "plays the later links of this chained Ogg as if they had the first link's " +
             std::to_string(first->rate) + " Hz and " + std::to_string(first->channels) +
             (first->channels == 1 ? " channel: " : " channels: ") + note;
    if (framing.endsAtRepeatedSerial && links_.size() > 1) {
      if (!note.empty()) note += "; it ";
      note += "plays only the first link of this chained Ogg (" +
              std::to_string(links_[0].outFrames * 1000 / rate_) +
              " ms), as a later link repeats a serial number";
    }
    return note;
  }

  struct Link {
    int channels = 0;
    int64_t inStart = 0;  // its first frame in vorbisfile's timeline (at its own rate)
    int64_t inFrames = 0;
    int64_t outStart = 0;  // its first frame in the stream's timeline
    int64_t outFrames = 0;
    std::unique_ptr<RateConverter> converter;  // for a rate other than the stream's
  };
  // Frames of one link as vorbisfile gave them, in the stream's layout.
  struct Piece {
    size_t link = 0;
    int64_t frames = 0;
    int64_t at = 0;  // frames of it used
    std::vector<float> samples;
  };
  // Input frames of a converted link dropped at a time, once unneeded.
  static constexpr int64_t kDropFrames = 4096;

  // Opens vorbisfile on the first `size` bytes at `data` (closing what it
  // had open).
  bool OpenFile(const char* data, int64_t size) {
    if (open_) Vorbisfile()->ov_clear(&file_);
    open_ = false;
    source_ = Source{data, size, 0};
    if (Vorbisfile()->ov_open_callbacks(&source_, &file_, nullptr, 0, kOvCallbacks) != 0)
      return false;
    open_ = true;
    return true;
  }

  // Reads the next piece from vorbisfile; false at the end of the data.
  bool Fetch() {
    for (int errors = 0; errors < kMaxErrorsInARow;) {
      float** pcm = nullptr;
      int link = 0;
      const long got = Vorbisfile()->ov_read_float(&file_, &pcm, 4096, &link);
      if (got == 0) return false;
      if (got < 0) {  // a hole in the data: go on after it
        ++errors;
        continue;
      }
      const vorbis_info* info = Vorbisfile()->ov_info(&file_, link);
      if (info == nullptr || link < 0 || static_cast<size_t>(link) >= links_.size()) return false;
      piece_.link = static_cast<size_t>(link);
      piece_.frames = got;
      piece_.at = 0;
      piece_.samples.resize(static_cast<size_t>(got) * channels_);
      ToStreamLayout([pcm](int c, int64_t i) { return pcm[c][i]; }, info->channels,
                     WavOrderOfVorbisChannels(info->channels), got, channels_,
                     piece_.samples.data());
      return true;
    }
    return false;
  }

  // Moves vorbisfile to `frame` of its timeline, in the link that starts
  // at `linkStart`. In a later link of a chained file, ov_pcm_seek of
  // libvorbisfile 1.3.7 can land up to a block past the frame asked for
  // (what it gives from there is right for where it landed): then it is
  // asked for a frame further back, and decoding goes on up to the frame.
  bool SeekInput(int64_t frame, int64_t linkStart) {
    if (Vorbisfile()->ov_pcm_seek(&file_, frame) != 0) return false;
    int64_t at = Vorbisfile()->ov_pcm_tell(&file_);
    // The step back doubles up to the link's start (and never overflows).
    for (int64_t back = std::min<int64_t>(8192, frame - linkStart); at > frame;
         back = back < (frame - linkStart) / 2 ? back * 2 : frame - linkStart) {
      const int64_t from = frame - back;
      if (Vorbisfile()->ov_pcm_seek(&file_, from) != 0) return false;
      at = Vorbisfile()->ov_pcm_tell(&file_);
      if (at > frame && from == linkStart) return false;
    }
    while (at < frame) {
      float** pcm = nullptr;
      int link = 0;
      const long got = Vorbisfile()->ov_read_float(
          &file_, &pcm, static_cast<int>(std::min<int64_t>(frame - at, 4096)), &link);
      if (got <= 0) return false;
      at += got;
    }
    return true;
  }

  // Starts giving link `k` from its output frame `outAt`.
  void Enter(size_t k, int64_t outAt) {
    link_ = k;
    outAt_ = outAt;
    held_.clear();
    heldFrom_ = 0;
    heldFrames_ = 0;
    inputOver_ = false;
  }

  // Takes more input frames of the current (converted) link into held_.
  void Hold(const Link& link) {
    if (piece_.at == piece_.frames && !Fetch()) {
      inputOver_ = true;
      return;
    }
    if (piece_.link < link_) {  // what an earlier link gave beyond its length
      piece_.at = piece_.frames;
      return;
    }
    const int64_t room = link.inFrames - (heldFrom_ + heldFrames_);
    if (piece_.link > link_ || room <= 0) {  // the next link's, or beyond this one's length
      inputOver_ = true;
      return;
    }
    const int64_t n = std::min(room, piece_.frames - piece_.at);
    const float* from = piece_.samples.data() + piece_.at * channels_;
    held_.insert(held_.end(), from, from + n * channels_);
    heldFrames_ += n;
    piece_.at += n;
  }

  Source source_;
  OggVorbis_File file_;
  bool open_ = false;
  std::vector<Link> links_;
  size_t link_ = 0;    // the link being given (links_.size() at the end)
  int64_t outAt_ = 0;  // its output frames given so far
  Piece piece_;
  // A converted link's input frames [heldFrom_, heldFrom_ + heldFrames_),
  // counted from the link's start, and whether it has no more.
  std::vector<float> held_;
  int64_t heldFrom_ = 0;
  int64_t heldFrames_ = 0;
  bool inputOver_ = false;
};

// ---- libopusfile: Ogg Opus, always decoded at 48 kHz ----

// The libopusfile functions the Opus decoder calls, resolved the first time
// an Ogg Opus file is opened: a session that plays no Ogg file never maps
// libopusfile.
#define QV_OPUSFILE_FUNCTIONS(X) \
  X(op_open_callbacks)           \
  X(op_free)                     \
  X(op_pcm_total)                \
  X(op_link_count)               \
  X(op_channel_count)            \
  X(op_head)                     \
  X(op_pcm_seek)                 \
  X(op_read_float)

QV_FUNCTION_TABLE(OpusfileFunctions, "libopusfile.so.0", QV_OPUSFILE_FUNCTIONS);

// Null when libopusfile cannot be loaded (then no Opus decoder is made, so
// one that exists has them).
const OpusfileFunctions* Opusfile() { return LoadedFunctions<OpusfileFunctions>(); }

int OpRead(void* user, unsigned char* ptr, int count) {
  return static_cast<int>(static_cast<Source*>(user)->Read(ptr, count));
}
int OpSeek(void* user, opus_int64 offset, int whence) {
  return static_cast<Source*>(user)->Seek(offset, whence) < 0 ? -1 : 0;
}
opus_int64 OpTell(void* user) { return static_cast<Source*>(user)->position; }

OpusFileCallbacks OpCallbacks() { return OpusFileCallbacks{&OpRead, &OpSeek, &OpTell, nullptr}; }

bool OpusOpens(const char* data, int64_t size) {
  Source source{data, size, 0};
  const OpusFileCallbacks callbacks = OpCallbacks();
  int error = 0;
  OggOpusFile* file = Opusfile()->op_open_callbacks(&source, &callbacks, nullptr, 0, &error);
  if (file == nullptr) return false;
  Opusfile()->op_free(file);
  return true;
}

class OpusDecoder : public Decoder {
 public:
  bool Open(const char* data, int64_t size) {
    // Only the checked pages (ogg_pages.h) of the links that open are handed on.
    const OggFraming framing = ScanOggPages(data, size);
    const int64_t end = EndOfLinksThatOpen(framing, [data](int64_t begin, int64_t linkEnd) {
      return OpusOpens(data + begin, linkEnd - begin);
    });
    source_ = Source{data, end, 0};
    const OpusFileCallbacks callbacks = OpCallbacks();
    int error = 0;
    file_ = Opusfile()->op_open_callbacks(&source_, &callbacks, nullptr, 0, &error);
    if (file_ == nullptr) return false;
    ogg_int64_t total = Opusfile()->op_pcm_total(file_, -1);
    if (total < 0) return false;
    // Every link is decoded at 48 kHz; the stream has the widest link's
    // channel count, so that no link loses a channel.
    rate_ = 48000;
    lengthFrames_ = total;
    channels_ = 1;
    for (int i = 0; i < Opusfile()->op_link_count(file_); ++i)
      channels_ = std::max(channels_, Opusfile()->op_channel_count(file_, i));
    scratch_.resize(static_cast<size_t>(kScratchFrames) * channels_);
    return true;
  }
  ~OpusDecoder() override {
    if (file_ != nullptr) Opusfile()->op_free(file_);
  }
  int64_t Read(float* out, int64_t frames) override {
    int64_t done = 0;
    int errors = 0;
    while (done < frames && errors < kMaxErrorsInARow) {
      if (pendingAt_ < pendingFrames_) {  // what the last decode gave beyond the request
        const int64_t n = std::min<int64_t>(frames - done, pendingFrames_ - pendingAt_);
        const int have = pendingChannels_;
        const int* order = pendingOrder_;
        if (have == channels_ && order == nullptr) {  // as they are: one copy
          std::memcpy(out + done * channels_, scratch_.data() + pendingAt_ * have,
                      static_cast<size_t>(n * have) * sizeof(float));
          pendingAt_ += n;
          done += n;
          continue;
        }
        for (int64_t i = 0; i < n; ++i) {
          const float* in = scratch_.data() + (pendingAt_ + i) * have;
          // A mono link of a chained file plays on every channel.
          for (int c = 0; c < channels_; ++c)
            out[(done + i) * channels_ + c] = have == 1  ? in[0]
                                              : c < have ? in[order != nullptr ? order[c] : c]
                                                         : 0.0f;
        }
        pendingAt_ += n;
        done += n;
        continue;
      }
      // Room for a whole packet at the widest link's channel count, so a
      // decode never comes back empty for want of space.
      int link = 0;
      const int got = Opusfile()->op_read_float(file_, scratch_.data(),
                                                static_cast<int>(scratch_.size()), &link);
      if (got == 0) break;
      if (got < 0) {
        if (got != OP_HOLE) break;
        ++errors;
        continue;
      }
      errors = 0;
      pendingAt_ = 0;
      pendingFrames_ = got;
      pendingChannels_ = std::max(1, Opusfile()->op_channel_count(file_, link));
      const OpusHead* head = Opusfile()->op_head(file_, link);
      pendingOrder_ = head != nullptr && head->mapping_family == 1
                          ? WavOrderOfVorbisChannels(pendingChannels_)
                          : nullptr;
    }
    return done;
  }
  // opusfile's seek lands on the frame, but its decoder has run in for only
  // 80 ms there, and what it gives differs from a decode from the start by
  // about 30 dB signal-to-noise. Seeking 500 ms earlier and decoding up to
  // the frame leaves only differences in the last bits of a float (2e-7 at
  // most seen; 250 ms left 1e-5, a third of a 16-bit step), for about 5 ms
  // of work.
  bool Seek(int64_t frame) override {
    const int64_t from = std::max<int64_t>(0, frame - kRunInFrames);
    pendingAt_ = pendingFrames_ = 0;
    if (Opusfile()->op_pcm_seek(file_, from) != 0) return false;
    std::vector<float>& pass = runIn_;
    pass.resize(static_cast<size_t>(kScratchFrames) * channels_);
    for (int64_t left = frame - from; left > 0;) {
      const int64_t got = Read(pass.data(), std::min<int64_t>(left, kScratchFrames));
      if (got <= 0) return false;
      left -= got;
    }
    return true;
  }

 private:
  // op_read_float gives at most 120 ms (5760 frames) at a time.
  static constexpr int kScratchFrames = 5760;
  static constexpr int64_t kRunInFrames = 24000;  // 500 ms at 48 kHz
  std::vector<float> runIn_;
  // Decoded frames not yet handed out, at the channel count of their link.
  int64_t pendingAt_ = 0;
  int64_t pendingFrames_ = 0;
  int pendingChannels_ = 1;
  const int* pendingOrder_ = nullptr;  // WavOrderOfVorbisChannels for their link
  Source source_;
  OggOpusFile* file_ = nullptr;
  std::vector<float> scratch_;
};

// ---- libmpg123: MPEG audio, every frame counted at open ----

// The libmpg123 functions the MPEG decoder calls, resolved the first time an
// MPEG audio file is opened. (mpg123.h names mpg123_param2 mpg123_param.)
#define QV_MPG123_FUNCTIONS(X)    \
  X(mpg123_new)                   \
  X(mpg123_delete)                \
  X(mpg123_param2)                \
  X(mpg123_replace_reader_handle) \
  X(mpg123_open_handle)           \
  X(mpg123_getformat)             \
  X(mpg123_format_none)           \
  X(mpg123_format)                \
  X(mpg123_scan)                  \
  X(mpg123_length)                \
  X(mpg123_read)                  \
  X(mpg123_seek)

QV_FUNCTION_TABLE(Mpg123Functions, "libmpg123.so.0", QV_MPG123_FUNCTIONS);

// Null when libmpg123 cannot be loaded (then no MPEG decoder is made, so one
// that exists has them).
const Mpg123Functions* Mpg123() { return LoadedFunctions<Mpg123Functions>(); }

// libmpg123 reads the file without the damage between its frames
// (mpeg_frames.h).
mpg123_ssize_t MpRead(void* user, void* ptr, size_t count) {
  return static_cast<mpg123_ssize_t>(
      static_cast<RangesReader*>(user)->Read(ptr, static_cast<int64_t>(count)));
}
off_t MpSeek(void* user, off_t offset, int whence) {
  return static_cast<off_t>(static_cast<RangesReader*>(user)->Seek(offset, whence));
}

class MpegDecoder : public Decoder {
 public:
  bool Open(const char* data, int64_t size) {
    source_.Reset(data, MpegRangesToKeep(data, size));
    int error = MPG123_OK;
    handle_ = Mpg123()->mpg123_new(nullptr, &error);
    if (handle_ == nullptr) return false;
    // The stream ends where its frames change MPEG version, layer or sample
    // rate: libmpg123 cannot give such frames in the one output format set
    // below, and after refusing one it may, once sought past it, write past
    // the end of its own buffers. The scan then counts only the frames that
    // decode, so the length and the seeks stay within them.
    // Every frame counts, as the real library counts them: the encoder's
    // delay and padding are not trimmed, and an encoder's Info (Xing) frame
    // plays as the frame of silence it decodes to. (These flags replace the
    // default set, which has MPG123_GAPLESS.)
    Mpg123()->mpg123_param2(
        handle_, MPG123_FLAGS,
        MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_NO_FRANKENSTEIN | MPG123_IGNORE_INFOFRAME, 0.0);
    // A Layer III frame may take its data from up to 511 bytes of the frames
    // before it (255 in MPEG-2 and 2.5), which at the lowest bit rates is up
    // to six frames back, and its output overlaps the frame before. mpg123
    // decodes two frames before a seek's target by default, too few for
    // MPEG-2 files: the audio after a seek then differs from a decode from
    // the start. Eight cover every bit rate.
    Mpg123()->mpg123_param2(handle_, MPG123_PREFRAMES, 8, 0.0);
    if (Mpg123()->mpg123_replace_reader_handle(handle_, &MpRead, &MpSeek, nullptr) != MPG123_OK)
      return false;
    if (Mpg123()->mpg123_open_handle(handle_, &source_) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (Mpg123()->mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) return false;
    // One output format for the whole stream, whatever later frames say.
    Mpg123()->mpg123_format_none(handle_);
    if (Mpg123()->mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
      return false;
    // The exact length: every frame is counted (and indexed for seeking).
    if (Mpg123()->mpg123_scan(handle_) != MPG123_OK) return false;
    off_t length = Mpg123()->mpg123_length(handle_);
    if (length < 0) return false;
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    lengthFrames_ = length;
    return true;
  }
  ~MpegDecoder() override {
    if (handle_ != nullptr) Mpg123()->mpg123_delete(handle_);
  }
  int64_t Read(float* out, int64_t frames) override {
    int64_t done = 0;
    int errors = 0;
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
    while (done < frames && errors < kMaxErrorsInARow) {
      size_t got = 0;
      int result =
          Mpg123()->mpg123_read(handle_, reinterpret_cast<unsigned char*>(out + done * channels_),
                                static_cast<size_t>(frames - done) * frameBytes, &got);
      done += static_cast<int64_t>(got / frameBytes);
      if (result == MPG123_DONE) break;
      if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
        errors = got > 0 ? 0 : errors + (result == MPG123_OK ? 1 : 0);
        continue;
      }
      ++errors;
      if (result != MPG123_NEED_MORE) break;  // a hard error: the stream ends here
    }
    return done;
  }
  bool Seek(int64_t frame) override {
    return Mpg123()->mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) >= 0;
  }

 private:
  RangesReader source_;
  mpg123_handle* handle_ = nullptr;
};

// The real library plays the frames of a WAV of more than 2 channels as if
// they had 2.
std::string WavNoteOf(const Decoder& d) {
  if (d.Channels() <= 2) return "";
  const int64_t playsMs = d.LengthFrames() * d.Channels() / 2 * 1000 / d.Rate();
  return "plays the frames of this " + std::to_string(d.Channels()) +
         "-channel WAV as if they had 2 channels: " + SpeedText(2, d.Channels()) + ", " +
         std::to_string(playsMs) + " ms long";
}

// FSOUND_FORMATS=all: every format the decoders read opens.
bool AllFormats() {
  const char* v = std::getenv("FSOUND_FORMATS");
  return v != nullptr && std::strcmp(v, "all") == 0;
}

// The name of a libsndfile format that the real library does not open, or
// "" for one it opens.
std::string RefusedFormat(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const int minor = format & SF_FORMAT_SUBMASK;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:  // the same samples, with a longer format chunk
      switch (minor) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_GSM610:
          return "";
        case SF_FORMAT_PCM_24:
          return "24-bit WAV";
        case SF_FORMAT_PCM_32:
          return "32-bit WAV";
        case SF_FORMAT_FLOAT:
          return "32-bit float WAV";
        case SF_FORMAT_DOUBLE:
          return "64-bit float WAV";
        default:
          return "this kind of WAV";
      }
    case SF_FORMAT_AIFF:
      if (minor == SF_FORMAT_PCM_S8 || minor == SF_FORMAT_PCM_U8 || minor == SF_FORMAT_PCM_16)
        return "";
      return minor == SF_FORMAT_PCM_24 ? "24-bit AIFF" : "this kind of AIFF";
    case SF_FORMAT_OGG:
      if (minor == SF_FORMAT_VORBIS) return "";
      return minor == SF_FORMAT_OPUS ? "Ogg Opus" : "this kind of Ogg";
    case SF_FORMAT_MPEG:
      return "";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_AU:
      return "AU";
    default:
      break;
  }
  // The rest by the container's name as libsndfile gives it ("W64").
  SF_FORMAT_INFO info;
  std::memset(&info, 0, sizeof info);
  info.format = major;
  // (libsndfile told the format, so it is loaded.)
  if (Sndfile()->sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
      info.extension != nullptr) {
    std::string name = info.extension;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  return "this format";
}

template <typename D>
std::unique_ptr<Decoder> OpenWith(const char* data, int64_t size, int* error) {
  std::unique_ptr<D> decoder(new D());
  if (!decoder->Open(data, size)) {
    *error = QV_FSERR_LOADING;
    return nullptr;
  }
  return decoder;
}

std::unique_ptr<Decoder> UnknownFormat(int* error) {
  *error = QV_FSERR_UNKNOWN_FORMAT;
  return nullptr;
}

// The libsndfile format of the samples of a plain WAV file.
int SndfileFormatOf(const PlainWav& wav) {
  const int major = wav.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
  switch (wav.samples) {
    case WavSamples::kUnsigned8:
      return major | SF_FORMAT_PCM_U8;
    case WavSamples::kSigned16:
      return major | SF_FORMAT_PCM_16;
    case WavSamples::kSigned24:
      return major | SF_FORMAT_PCM_24;
    case WavSamples::kSigned32:
      return major | SF_FORMAT_PCM_32;
    case WavSamples::kFloat32:
      return major | SF_FORMAT_FLOAT;
  }
  return major;
}

// Whether the data is an AIFF-C file ("FORM" ... "AIFC"), which libsndfile
// gives as AIFF: the real library refuses it whatever its compression.
bool IsAiffC(const char* data, int64_t size) {
  return size >= 12 && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "AIFC", 4) == 0;
}

// Moves past the ID3v2 tags before other audio (a WAV file, say), however
// many are stacked: the audio is what follows them. libsndfile's own skip
// of one reads the wrong bytes. A tag before MPEG audio stays, as libmpg123
// reads it.
void SkipId3v2Tags(const char** data, int64_t* size) {
  while (OggCodecOf(*data, *size) == OggCodec::kNotOgg && !StartsAsMpeg(*data, *size)) {
    const int64_t tag = Id3v2TagSize(*data, *size);
    if (tag == 0) break;
    *data += tag;
    *size -= tag;
  }
}

}  // namespace

std::string SpeedText(int64_t faster, int64_t slower) {
  int64_t a = faster, b = slower;
  while (b != 0) a = std::exchange(b, a % b);
  faster /= a;
  slower /= a;
  if (faster == slower) return "at the same speed";
  if (slower == 1) return std::to_string(faster) + " times as fast";
  return "at " + std::to_string(faster) + "/" + std::to_string(slower) + " of the speed";
}

std::string MissingLibraryOf(const char* data, int64_t size) {
  SkipId3v2Tags(&data, &size);
  const OggCodec codec = OggCodecOf(data, size);
  if (codec == OggCodec::kVorbis)
    return Vorbisfile() == nullptr ? VorbisfileFunctions::kSoname : "";
  if (codec == OggCodec::kOpus) return Opusfile() == nullptr ? OpusfileFunctions::kSoname : "";
  if (codec != OggCodec::kNotOgg) return "";
  if (StartsAsMpeg(data, size)) return Mpg123() == nullptr ? Mpg123Functions::kSoname : "";
  PlainWav wav;
  if (FindPlainWav(data, size, &wav)) return "";
  return Sndfile() == nullptr ? SndfileFunctions::kSoname : "";
}

std::unique_ptr<Decoder> OpenDecoder(const char* data, int64_t size, int* error,
                                     std::string* refused) {
  try {
    // Ogg Vorbis and Opus are told by their first packet, MPEG audio by its
    // first frames, a plain WAV file by our reader, and libsndfile tells the
    // rest (and refuses what is none). libsndfile never opens
    // those two: it loses the Vorbis header state (libvorbis's codec setup,
    // some 6 to 11 KB) on every open of a file whose headers are cut. Nor
    // does it open Ogg data whose first page is damaged: it would search on
    // for a page and might find a Vorbis one.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    PlainWav wav;
    bool plainWav = false;
    SkipId3v2Tags(&data, &size);
    const OggCodec codec = OggCodecOf(data, size);
    if (codec == OggCodec::kDamaged) {
      *error = QV_FSERR_LOADING;
      return nullptr;
    }
    if (codec == OggCodec::kVorbis || codec == OggCodec::kOpus) {
      info.format =
          SF_FORMAT_OGG | (codec == OggCodec::kVorbis ? SF_FORMAT_VORBIS : SF_FORMAT_OPUS);
    } else if (StartsAsMpeg(data, size)) {
      // Told here, so that libsndfile's own look at it (through a libmpg123
      // that is not kept quiet) prints nothing.
      info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    } else if (StartsWithMpegHeader(data, size) && Mpg123() != nullptr) {
      // A frame header that no frame of its stream follows (a 12-byte file):
      // libsndfile would take it for MPEG audio too, and its libmpg123
      // would print "cannot seek!" twice. Ours is kept quiet.
      std::unique_ptr<Decoder> decoder = OpenWith<MpegDecoder>(data, size, error);
      return decoder != nullptr ? std::move(decoder) : UnknownFormat(error);
    } else if (FindPlainWav(data, size, &wav)) {
      plainWav = true;
      info.format = SndfileFormatOf(wav);
    } else {
      // The real library tells nothing more of data it cannot read; without
      // libsndfile, nothing else can be read.
      if (Sndfile() == nullptr) return UnknownFormat(error);
      Source probe{data, size, 0};
      SNDFILE* file = SfOpen(&probe, &info);
      if (file == nullptr) return UnknownFormat(error);
      Sndfile()->sf_close(file);
    }
    if (!AllFormats()) {
      std::string name = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && IsAiffC(data, size)
                             ? "AIFF-C"
                             : RefusedFormat(info.format);
      if (!name.empty()) {
        *error = QV_FSERR_UNKNOWN_FORMAT;
        if (refused != nullptr) *refused = std::move(name);
        return nullptr;
      }
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int minor = info.format & SF_FORMAT_SUBMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
      std::unique_ptr<Decoder> decoder =
          plainWav ? OpenPlainWav(data, wav) : OpenWith<SndfileDecoder>(data, size, error);
      if (decoder != nullptr) decoder->SetRealTargetNote(WavNoteOf(*decoder));
      return decoder;
    }
    // Without its decoder library, an Ogg or MPEG file is of a format this
    // library cannot read.
    if (major == SF_FORMAT_OGG && minor == SF_FORMAT_VORBIS)
      return Vorbisfile() != nullptr ? OpenWith<VorbisDecoder>(data, size, error)
                                     : UnknownFormat(error);
    if (major == SF_FORMAT_OGG && minor == SF_FORMAT_OPUS)
      return Opusfile() != nullptr ? OpenWith<OpusDecoder>(data, size, error)
                                   : UnknownFormat(error);
    if (major == SF_FORMAT_MPEG)
      return Mpg123() != nullptr ? OpenWith<MpegDecoder>(data, size, error) : UnknownFormat(error);
    return OpenWith<SndfileDecoder>(data, size, error);
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return nullptr;
  }
}

}  // namespace fsound
