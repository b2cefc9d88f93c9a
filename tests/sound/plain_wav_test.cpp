// The stand-in's own reader of plain WAV files (wav_reader.h) held against
// libsndfile, which read every WAV file before it and still reads the ones
// the reader leaves: for each file of a table, the reader takes it or not as
// the table says, and the stand-in's decoder gives what libsndfile gives, bit
// for bit (the same length, rate and channels, the same samples from the
// start and after seeks, float samples that are not finite as silence), or
// fails where libsndfile fails. The files are written here byte by byte, by
// libsndfile and by sox: ordinary ones, and damaged or odd ones that must go
// to libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fsound_errors.h"
#include "standin/sound/decode/decoder.h"
#include "standin/sound/decode/wav_reader.h"
#include "tests/sound/sound_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The low byte goes first, as RIFF wants its numbers: 0x1234 becomes 0x34, 0x12. Only the low 16
// bits of `v` are kept, so a wider value is cut without notice.
void PutU16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<unsigned char>(v));
  b->push_back(static_cast<unsigned char>(v >> 8));
}
void PutU32(Bytes* b, uint32_t v) {
  PutU16(b, v & 0xffff);
  PutU16(b, v >> 16);
}
// Copies exactly four characters, so shorter ids must carry their own trailing space, as "fmt "
// and "PAD " do.
void PutId(Bytes* b, const char* id) { b->insert(b->end(), id, id + 4); }

// ---- the pieces of a WAV file ----

struct Chunk {
  Chunk(const char* chunkId, Bytes chunkBody) : id(chunkId), body(std::move(chunkBody)) {}
  // Kept as a pointer and not copied, so it must outlive the chunk; the string literals used here
  // do.
  const char* id;
  Bytes body;
  // Only a negative value means "not given". 0 and 0xffffffff are both lengths a test can claim,
  // and the 64-bit type keeps the latter apart from -1.
  int64_t claimed = -1;  // the length its header gives, when not the body's
};

// A format chunk: `tag` 1 PCM, 3 IEEE float, 0xfffe extensible (then with
// `subformat` as the first field of its GUID).
struct Format {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  // 0 is written as it stands, which is how a case gets a block align of zero.
  int blockAlign = -1;   // channels * bytes per sample when -1
  int bytesPerSec = -1;  // rate * block align when -1
  // Written only when `tag` is 0xfffe; for the other tags it has no effect on the file.
  uint32_t subformat = 1;
  bool ambisonic = false;  // the Ambisonic B-format GUID instead of Microsoft's
  // Applied after the fields are written, so a small value cuts the chunk off and a large one adds
  // zeros.
  int size = -1;           // 16 (40 when extensible) when -1
};

// Writes the fields as given, with no check that they agree, so a case can make a header that
// contradicts itself or its data.
Chunk Fmt(const Format& f) {
  Bytes b;
  // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * 3 = 6, and 12-bit stereo gives 2 *
  // 2 = 4.
  const int align = f.blockAlign >= 0 ? f.blockAlign : f.channels * ((f.bits + 7) / 8);
  PutU16(&b, f.tag);
  PutU16(&b, f.channels);
  PutU32(&b, f.rate);
  PutU32(&b, static_cast<uint32_t>(f.bytesPerSec >= 0 ? f.bytesPerSec
                                                      : static_cast<int64_t>(f.rate) * align));
  PutU16(&b, static_cast<uint32_t>(align));
  PutU16(&b, f.bits);
  if (f.tag == 0xfffe) {
    // The number of extension bytes that follow: 2 for the valid bits, 4 for the channel mask and
    // 16 for the GUID. With the 16 basic bytes and this field itself the chunk comes to 40.
    PutU16(&b, 22);
    PutU16(&b, f.bits);
    // The channel mask: 3 is front left and front right, 0 assigns no speakers.
    PutU32(&b, f.channels == 2 ? 3 : 0);
    // The GUID's first four bytes carry the format number; the twelve appended below tell whose
    // GUID it is.
    PutU32(&b, f.subformat);
    const unsigned char ms[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    const unsigned char bformat[12] = {0x21, 0x07, 0xd3, 0x11, 0x86, 0x44,
                                       0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};
    b.insert(b.end(), f.ambisonic ? bformat : ms, (f.ambisonic ? bformat : ms) + 12);
  }
  // This comes last so that it works on the finished chunk. 18 adds two zeros to a plain chunk,
  // which read as an empty extension; 14 cuts off the bits field.
  if (f.size >= 0) b.resize(static_cast<size_t>(f.size), 0);
  return Chunk{"fmt ", b};
}

// `bytes` bytes that differ from one another.
Bytes Noise(int64_t bytes, uint32_t seed = 1) {
  // The sequence depends on `seed` alone, so each run tests the same bytes. The top byte of each
  // step is taken because the low bits of such a generator repeat after a short period.
  Bytes b(static_cast<size_t>(bytes));
  for (unsigned char& c : b) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<unsigned char>(seed >> 24);
  }
  return b;
}

// Float samples in [-1, 1], with a NaN, infinities, a negative zero and a
// denormal among them.
Bytes FloatNoise(int64_t count) {
  Bytes b;
  uint32_t seed = 7;
  for (int64_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Reading the seed as signed and dividing by 2^31 gives the range: 0x40000000 becomes 0.5 and
    // 0x80000000 becomes -1.
    float v = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    // The special values sit at fixed places, so a `count` below 15 leaves out some or all of
    // them.
    if (i == 10) v = std::nanf("");
    if (i == 11) v = INFINITY;
    if (i == 12) v = -INFINITY;
    if (i == 13) v = -0.0f;
    if (i == 14) v = 1e-40f;
    uint32_t bits;
    // The bits are copied, not converted, so the NaN, the negative zero and the denormal reach the
    // file unchanged.
    std::memcpy(&bits, &v, 4);
    PutU32(&b, bits);
  }
  return b;
}

Chunk Data(Bytes body) { return Chunk{"data", std::move(body)}; }
// Eight bytes of version and time stamp, then eight for each channel, so the chunk's size depends
// on the channel count: 16 bytes for mono, 24 for stereo.
Chunk Peak(int channels) {
  Bytes b;
  PutU32(&b, 1);
  PutU32(&b, 0);
  for (int c = 0; c < channels; ++c) {
    PutU32(&b, 0x3f000000);  // 0.5
    PutU32(&b, static_cast<uint32_t>(c));
  }
  return Chunk{"PEAK", b};
}
// `frames` is not checked against the data; callers pass the matching count, such as 1000 for 2000
// stereo float samples.
Chunk Fact(uint32_t frames) {
  Bytes b;
  PutU32(&b, frames);
  return Chunk{"fact", b};
}

struct Riff {
  explicit Riff(std::vector<Chunk> riffChunks) : chunks(std::move(riffChunks)) {}
  // Written in this order, with nothing added, so a test can leave out, repeat or misplace a
  // chunk.
  std::vector<Chunk> chunks;
  const char* id = "RIFF";
  int64_t riffSize = -1;  // the real size when -1
  bool padOdd = true;     // odd chunks followed by a pad byte
  Bytes tail;             // bytes after the last chunk
};

// The chunks are put together first because the RIFF header in front of them holds their total
// size.
std::vector<char> Build(const Riff& r) {
  Bytes b;
  for (const Chunk& c : r.chunks) {
    PutId(&b, c.id);
    // A claimed length changes only this number. The whole body still follows, so the header and
    // the bytes can disagree.
    PutU32(&b,
           static_cast<uint32_t>(c.claimed >= 0 ? c.claimed : static_cast<int64_t>(c.body.size())));
    b.insert(b.end(), c.body.begin(), c.body.end());
    // The pad goes by the body's real length, not the claimed one, and is not counted in the
    // chunk's own length.
    if (r.padOdd && c.body.size() % 2 != 0) b.push_back(0);
  }
  // The tail gets no header and no pad, but the default RIFF size counts it.
  b.insert(b.end(), r.tail.begin(), r.tail.end());
  Bytes out;
  PutId(&out, r.id);
  // The size covers "WAVE" and everything after it. A 16-byte format chunk and 4000 bytes of data
  // give 24 + 4008 + 4 = 4036, in a file of 4044 bytes.
  PutU32(&out,
         static_cast<uint32_t>(r.riffSize >= 0 ? r.riffSize : static_cast<int64_t>(b.size()) + 4));
  PutId(&out, "WAVE");
  out.insert(out.end(), b.begin(), b.end());
  return std::vector<char>(out.begin(), out.end());
}

// A RIFF/WAVE file of `chunks`, each padded to an even length.
std::vector<char> Wav(std::vector<Chunk> chunks) { return Build(Riff(std::move(chunks))); }

// A file of one format chunk and one data chunk of `frames` noisy frames.
std::vector<char> Plain(const Format& f, int64_t frames = 3000) {
  // Worked out from channels and bits, not from `f.blockAlign`, so a false block align in the
  // header leaves the amount of data as it was.
  const int64_t align = f.channels * ((f.bits + 7) / 8);
  // Float data is made of 4-byte samples whatever `f.bits` says. With 64 bits claimed, 3000 stereo
  // frames are still 24000 bytes, which is 1500 frames by the header's reckoning.
  const bool isFloat = f.tag == 3 || (f.tag == 0xfffe && f.subformat == 3);
  return Wav({Fmt(f), Data(isFloat ? FloatNoise(frames * f.channels) : Noise(frames * align))});
}

Format Pcm(int bits, int channels = 2) {
  Format f;
  f.bits = static_cast<uint16_t>(bits);
  f.channels = static_cast<uint16_t>(channels);
  return f;
}
Format Float(int channels = 2) {
  Format f = Pcm(32, channels);
  f.tag = 3;
  return f;
}
Format Extensible(int bits, uint32_t subformat, int channels = 2) {
  Format f = Pcm(bits, channels);
  f.tag = 0xfffe;
  f.subformat = subformat;
  return f;
}

// What libsndfile writes itself for `format`.
std::vector<char> WrittenByLibsndfile(int format, int channels = 2) {
  fixtures::Signal s = fixtures::Tone(440, 0.2, 0.7);
  // The second channel gets another tone, so channels that were swapped or mixed up would show in
  // the comparison.
  if (channels == 2) s = fixtures::Stereo(s, fixtures::Tone(660, 0.2, 0.5));
  s.samples[100] = -1.0f;  // full scale both ways
  s.samples[101] = 1.0f;
  const fixtures::Format f{"written", format, true};
  return fixtures::Encode(s, f);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What sox writes for `options` (its own choice of format chunk: the
// extensible one above 16 bits or 2 channels).
std::vector<char> WrittenBySox(const char* options) {
  const std::string out = TestOutputPath(".sox.wav");
  // -R makes sox's noise the same on each run, and -n means there is no input file, so synth makes
  // all the sound. The quotes keep a path with spaces in one piece.
  const std::string make = std::string("sox -q -R -n ") + options + " '" + out +
                           "' synth 0.3 pinknoise synth 0.3 sine mix 440 vol 0.9";
  // When sox is missing or fails, the empty result makes the tests that use the case fail; they
  // are not skipped.
  if (std::system(make.c_str()) != 0) return {};
  return ReadAll(out);
}

// ---- decoding ----

struct MemoryFile {
  // Borrowed: the bytes must outlive every use of the callbacks below, which get this struct as
  // their user pointer.
  const std::vector<char>* bytes;
  sf_count_t at = 0;
};
sf_count_t VLength(void* u) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes->size());
}
sf_count_t VSeek(sf_count_t offset, int whence, void* u) {
  MemoryFile* m = static_cast<MemoryFile*>(u);
  const sf_count_t size = VLength(u);
  // Any `whence` other than SEEK_SET and SEEK_CUR counts from the end.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : size;
  // Seeking to exactly the end is allowed. A refused seek leaves the position where it was.
  if (base + offset < 0 || base + offset > size) return -1;
  return m->at = base + offset;
}
sf_count_t VRead(void* ptr, sf_count_t count, void* u) {
  MemoryFile* m = static_cast<MemoryFile*>(u);
  // Gives what is left when less remains than was asked: with 10 bytes to go, a request for 64
  // returns 10, and at the end it returns 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, VLength(u) - m->at));
  std::memcpy(ptr, m->bytes->data() + m->at, static_cast<size_t>(n));
  m->at += n;
  return n;
}
// Only fills the write slot of SF_VIRTUAL_IO; the files are opened with SFM_READ.
sf_count_t VWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VTell(void* u) { return static_cast<MemoryFile*>(u)->at; }

// libsndfile on the bytes, as the stand-in opened them before it had a
// reader of its own.
class Libsndfile {
 public:
  // libsndfile is given the address of `file_`, which in turn points at `bytes`. So the object
  // must stay where it is, and `bytes` must outlive it.
  explicit Libsndfile(const std::vector<char>& bytes) : file_{&bytes} {
    SF_VIRTUAL_IO vio{&VLength, &VSeek, &VRead, &VWrite, &VTell};
    // libsndfile expects the format field to be 0 when it opens a file for reading. Clearing the
    // struct also gives the line that reads the format a defined value if the open fails.
    std::memset(&info_, 0, sizeof info_);
    sf_ = sf_open_virtual(&vio, SFM_READ, &info_, &file_);
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    floatSamples_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  }
  ~Libsndfile() {
    if (sf_ != nullptr) sf_close(sf_);
  }
  bool Opened() const { return sf_ != nullptr; }
  const SF_INFO& Info() const { return info_; }
  // The frames from `frame` to the end (the stand-in's rule for float
  // samples applied).
  std::vector<float> From(int64_t frame) {
    // Call only when Opened() is true, with `frame` between 0 and the file's length; a larger one
    // would make the size negative.
    std::vector<float> out(static_cast<size_t>((info_.frames - frame) * info_.channels));
    if (sf_seek(sf_, frame, SEEK_SET) != frame) return {};
    // This call counts in frames, not samples, hence the multiplication by the channel count for
    // the vector's size.
    const sf_count_t got = sf_readf_float(sf_, out.data(), info_.frames - frame);
    // Cut to what was really read, so that a short read shows up as a difference in length and not
    // as trailing zeros.
    out.resize(static_cast<size_t>(got * info_.channels));
    // Only float and double files can hold NaN or infinity; PCM samples convert to finite values,
    // so they need no pass.
    if (floatSamples_)
      for (float& v : out)
        if (!std::isfinite(v)) v = 0.0f;
    return out;
  }

 private:
  MemoryFile file_;
  SF_INFO info_;
  SNDFILE* sf_ = nullptr;
  bool floatSamples_ = false;
};

// Does not seek: the decoder must already stand at frame `from`, which here serves only to work
// out how many frames remain.
std::vector<float> ReadRest(fsound::Decoder* d, int64_t from) {
  std::vector<float> out(static_cast<size_t>((d->LengthFrames() - from) * d->Channels()));
  int64_t done = 0;
  // In blocks of the stream's size, as the stand-in reads.
  for (int64_t got; done < d->LengthFrames() - from; done += got) {
    // `done` counts frames, so it is scaled by the channels to find the place in `out`. A rest of
    // 3000 frames is asked for as 1024, 1024 and 952.
    got = d->Read(out.data() + done * d->Channels(),
                  std::min<int64_t>(1024, d->LengthFrames() - from - done));
    // Without this a decoder that stops early would keep the loop going for ever. The result is
    // then shorter than the length promised, which SameBits reports.
    if (got <= 0) break;
  }
  out.resize(static_cast<size_t>(done * d->Channels()));
  return out;
}

// Bit for bit, with the first difference named.
::testing::AssertionResult SameBits(const std::vector<float>& ours, const std::vector<float>& ref) {
  if (ours.size() != ref.size())
    return ::testing::AssertionFailure() << ours.size() << " samples, libsndfile " << ref.size();
  // Settles the usual case in one comparison. Empty vectors are let through first, since their
  // data() may be null, which memcmp must not be given.
  if (ours.empty() || std::memcmp(ours.data(), ref.data(), ours.size() * sizeof(float)) == 0)
    return ::testing::AssertionSuccess();
  for (size_t i = 0; i < ours.size(); ++i) {
    uint32_t a, b;
    // Comparing the bits tells 0.0 from -0.0, which == would call equal, and lets identical NaNs
    // match, which == would not.
    std::memcpy(&a, &ours[i], 4);
    std::memcpy(&b, &ref[i], 4);
    if (a != b)
      return ::testing::AssertionFailure()
             << "sample " << i << ": " << ours[i] << " (0x" << std::hex << a << "), libsndfile "
             << ref[i] << " (0x" << b << ")";
  }
  return ::testing::AssertionSuccess();
}

// The stand-in's decoder of `bytes` gives what libsndfile gives for them:
// the same length, rate, channels and samples, from the start and from
// frames sought to (after reads elsewhere), or fails where libsndfile fails.
// With `fewSeeks`, only a seek to the middle (for long files).
void ExpectSameAsLibsndfile(const std::vector<char>& bytes, bool fewSeeks = false) {
  // The reference is opened first because its outcome decides what is expected of the decoder: the
  // same audio, or a failure with the unknown-format error.
  Libsndfile ref(bytes);
  int error = 0;
  std::unique_ptr<fsound::Decoder> d =
      fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error);
  if (!ref.Opened()) {
    EXPECT_EQ(d, nullptr) << "libsndfile cannot open the file, but the stand-in opens it";
    EXPECT_EQ(error, QV_FSERR_UNKNOWN_FORMAT);
    return;
  }
  ASSERT_NE(d, nullptr) << "libsndfile opens the file, the stand-in fails with " << error;
  // These are ASSERTs because the sample comparison builds on them: `n` from the decoder is used
  // to choose frames in the reference too.
  ASSERT_EQ(d->LengthFrames(), ref.Info().frames);
  ASSERT_EQ(d->Rate(), ref.Info().samplerate);
  ASSERT_EQ(d->Channels(), ref.Info().channels);
  const int64_t n = d->LengthFrames();
  // No seek comes before this read, so it also checks that a new decoder starts at frame 0.
  EXPECT_TRUE(SameBits(ReadRest(d.get(), 0), ref.From(0))) << "from the start";
  // Seeks after reads: back, forward, to the last frame, to the end.
  std::vector<int64_t> seeks{n / 2, 1, n - 1, n / 3, n, 0, n - n / 5};
  // Keeps only the first entry, n / 2.
  if (fewSeeks) seeks.resize(1);
  for (int64_t at : seeks) {
    // Short files give frames outside the range: with n = 0 the list holds 1 and -1, which are
    // skipped here.
    if (at < 0 || at > n) continue;
    std::vector<float> scrap(777 * static_cast<size_t>(d->Channels()));
    // The ReadRest before this has run to the end, so these frames are asked for past it, and the
    // seek has to work from there. The count returned does not matter.
    d->Read(scrap.data(), 777);
    ASSERT_TRUE(d->Seek(at)) << "frame " << at;
    EXPECT_TRUE(SameBits(ReadRest(d.get(), at), ref.From(at))) << "after a seek to frame " << at;
  }
  // Frame `n` itself is a valid target, in the list above, so the first frame to be refused is n +
  // 1.
  EXPECT_FALSE(d->Seek(n + 1));
  EXPECT_FALSE(d->Seek(-1));
}

// ---- the table ----

struct WavCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The file is
  // made when a test calls it, not when the table is built.
  std::vector<char> (*make)();
  bool taken;  // read by the stand-in's own reader, not libsndfile
};
// Without this, googletest would print the struct's raw bytes in its messages.
void PrintTo(const WavCase& c, std::ostream* os) { *os << c.name; }

// 4000 is even, so no pad byte comes between the data and the tail.
std::vector<char> WithTail(Bytes tail) {
  Riff r({Fmt(Pcm(16)), Data(Noise(4000))});
  r.tail = std::move(tail);
  return Build(r);
}
// `less` must not exceed the size. The headers are left alone, so they go on claiming the bytes
// that were removed.
std::vector<char> Cut(std::vector<char> bytes, size_t less) {
  bytes.resize(bytes.size() - less);
  return bytes;
}

// The names become test names, so each must be unique and made of letters, digits and underscores.
// Rows with `taken` false are still decoded and compared; the flag only says who reads them.
const WavCase kCases[] = {
    // Taken by the reader.
    {"pcm16_stereo", [] { return Plain(Pcm(16)); }, true},
    {"pcm16_mono", [] { return Plain(Pcm(16, 1)); }, true},
    {"pcm8_mono", [] { return Plain(Pcm(8, 1)); }, true},
    {"pcm8_stereo", [] { return Plain(Pcm(8)); }, true},
    {"pcm24_stereo", [] { return Plain(Pcm(24)); }, true},
    {"pcm24_mono", [] { return Plain(Pcm(24, 1)); }, true},
    {"pcm24_stereo_odd_frame_count", [] { return Plain(Pcm(24), 3001); }, true},
    {"pcm32_stereo", [] { return Plain(Pcm(32)); }, true},
    {"float_stereo", [] { return Plain(Float()); }, true},
    {"float_six_channels", [] { return Plain(Float(6)); }, true},
    {"pcm16_six_channels", [] { return Plain(Pcm(16, 6)); }, true},
    {"pcm16_64_channels", [] { return Plain(Pcm(16, 64), 100); }, true},
    {"extensible_pcm8", [] { return Plain(Extensible(8, 1)); }, true},
    {"extensible_pcm16", [] { return Plain(Extensible(16, 1)); }, true},
    {"extensible_pcm24", [] { return Plain(Extensible(24, 1, 6)); }, true},
    {"extensible_pcm32", [] { return Plain(Extensible(32, 1)); }, true},
    {"extensible_float", [] { return Plain(Extensible(32, 3)); }, true},
    {"rate_8000",
     [] {
       Format f = Pcm(16, 1);
       f.rate = 8000;
       return Plain(f);
     },
     true},
    {"rate_768000",
     [] {
       Format f = Pcm(16);
       // The highest rate the reader takes; the row with 768001 is its other side.
       f.rate = 768000;
       return Plain(f);
     },
     true},
    {"rate_1",
     [] {
       Format f = Pcm(16, 1);
       f.rate = 1;
       return Plain(f);
     },
     true},
    {"wrong_bytes_per_second",
     [] {
       Format f = Pcm(16);
       // The true figure would be 44100 * 4 = 176400.
       f.bytesPerSec = 12345;
       return Plain(f);
     },
     true},
    {"format_chunk_of_18",
     [] {
       Format f = Pcm(16);
       f.size = 18;
       return Plain(f);
     },
     true},
    {"format_chunk_of_17_padded",
     [] {
       Format f = Pcm(16);
       // An odd length, so Build adds a pad byte that has to be skipped to find the data chunk.
       f.size = 17;
       return Plain(f);
     },
     true},
    {"extensible_chunk_of_48",
     [] {
       Format f = Extensible(24, 1);
       f.size = 48;
       return Plain(f);
     },
     true},
    {"riff_size_too_small",
     [] {
       Riff r({Fmt(Pcm(16)), Data(Noise(4000))});
       // The true size is 4036, so by this header the file would end inside its data.
       r.riffSize = 100;
       return Build(r);
     },
     true},
    {"riff_size_too_large",
     [] {
       Riff r({Fmt(Pcm(16)), Data(Noise(4000))});
       r.riffSize = 1 << 30;
       return Build(r);
     },
     true},
    {"riff_size_zero",
     [] {
       Riff r({Fmt(Pcm(16)), Data(Noise(4000))});
       r.riffSize = 0;
       return Build(r);
     },
     true},
    {"partial_last_frame",
     [] {
       // 500 whole frames of 6 bytes, then 4 bytes that do not make another.
       return Wav({Fmt(Pcm(24)), Data(Noise(6 * 500 + 4))});
     },
     true},
    {"less_than_a_frame",
     [] {
       // A frame takes 8 bytes here, so the data holds no whole frame.
       return Wav({Fmt(Pcm(32, 2)), Data(Noise(6))});
     },
     true},
    {"fact_and_peak_before_data",
     [] {
       return Wav({Fmt(Float()), Fact(1000), Peak(2), Data(FloatNoise(2000))});
     },
     true},
    {"fact_before_format",
     [] {
       return Wav({Fact(1000), Fmt(Pcm(16)), Data(Noise(4000))});
     },
     true},
    {"peak_after_data",
     [] {
       return Wav({Fmt(Float(1)), Data(FloatNoise(1000)), Peak(1)});
     },
     true},
    {"junk_before_format",
     [] {
       // 27 is odd, so the format chunk is found only if the pad byte after this chunk is skipped.
       return Wav({Chunk{"JUNK", Noise(27)}, Fmt(Pcm(16)), Data(Noise(4000))});
     },
     true},
    {"pad_before_data",
     [] {
       return Wav({Fmt(Pcm(16)), Chunk{"PAD ", Bytes(100, 0)}, Data(Noise(400))});
     },
     true},
    {"junk_after_data",
     [] {
       return Wav({Fmt(Pcm(16)), Data(Noise(4000)), Chunk{"JUNK", Noise(9)}});
     },
     true},
    {"one_byte_after_data", [] { return WithTail(Bytes(1, 0x55)); }, true},
    {"four_bytes_after_data",
     [] {
       // An id with no length after it: four bytes, where a chunk header needs eight.
       return WithTail(Bytes{'L', 'I', 'S', 'T'});
     },
     true},
    {"zeros_after_data", [] { return WithTail(Bytes(4096, 0)); }, true},
    {"data_only_of_zeros",
     [] {
       return Wav({Fmt(Pcm(16)), Data(Bytes(4000, 0))});
     },
     true},
    {"libsndfile_pcm_u8", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_U8); },
     true},
    {"libsndfile_pcm16", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
     true},
    {"libsndfile_pcm24", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_24); },
     true},
    {"libsndfile_pcm32", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_32); },
     true},
    {"libsndfile_float", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, true},
    {"libsndfile_wavex_pcm16",
     [] { return WrittenByLibsndfile(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1); }, true},
    {"libsndfile_wavex_pcm24",
     [] { return WrittenByLibsndfile(SF_FORMAT_WAVEX | SF_FORMAT_PCM_24); }, true},
    {"libsndfile_wavex_float",
     [] { return WrittenByLibsndfile(SF_FORMAT_WAVEX | SF_FORMAT_FLOAT); }, true},
    {"sox_pcm16", [] { return WrittenBySox("-r 44100 -c 2 -b 16"); }, true},
    {"sox_pcm8", [] { return WrittenBySox("-r 22050 -c 2 -b 8"); }, true},
    {"sox_pcm24", [] { return WrittenBySox("-r 48000 -c 2 -b 24"); }, true},
    {"sox_pcm32", [] { return WrittenBySox("-r 96000 -c 2 -b 32"); }, true},
    {"sox_float", [] { return WrittenBySox("-r 44100 -c 2 -e floating-point -b 32"); }, true},
    {"sox_six_channels", [] { return WrittenBySox("-r 44100 -c 6 -b 16"); }, true},

    // Left to libsndfile.
    {"rifx_header_of_a_riff_file",
     [] {
       Riff r({Fmt(Pcm(16)), Data(Noise(4000))});
       // Only the id changes; the numbers stay little-endian, unlike in the RIFX file libsndfile
       // writes for the next row.
       r.id = "RIFX";
       return Build(r);
     },
     false},
    {"libsndfile_rifx",
     [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG); }, false},
    {"libsndfile_rf64", [] { return WrittenByLibsndfile(SF_FORMAT_RF64 | SF_FORMAT_PCM_16); },
     false},
    {"data_past_the_end", [] { return Cut(Plain(Pcm(16)), 1001); }, false},
    {"data_claims_more",
     [] {
       Chunk d = Data(Noise(4000));
       d.claimed = 1 << 20;
       return Wav({Fmt(Pcm(16)), d});
     },
     false},
    {"data_claims_all",
     [] {
       Chunk d = Data(Noise(4000));
       // Stored as 4294967295 in the 64-bit field, so it is not taken for "not given".
       d.claimed = 0xffffffff;
       return Wav({Fmt(Pcm(16)), d});
     },
     false},
    {"odd_data_length", [] { return Plain(Pcm(8, 1), 3001); }, false},
    {"odd_data_length_unpadded",
     [] {
       Riff r({Fmt(Pcm(8, 1)), Data(Noise(3001))});
       r.padOdd = false;
       return Build(r);
     },
     false},
    {"unfinished_file",
     [] {
       Chunk d = Data(Noise(4000));
       // The header says 0 while 4000 bytes follow, as in a file whose sizes were not filled in at
       // the end.
       d.claimed = 0;
       Riff r({Fmt(Pcm(16)), d});
       r.riffSize = 8;
       return Build(r);
     },
     false},
    {"empty_data",
     [] {
       return Wav({Fmt(Pcm(16)), Data({})});
     },
     false},
    {"list_before_data",
     [] {
       Bytes info{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14, 0, 0, 0};
       const char* sw = "Lavf59.27.100";
       // 14 characters take in the string's closing zero, matching the length of 14 given above.
       info.insert(info.end(), sw, sw + 14);
       return Wav({Fmt(Pcm(16)), Chunk{"LIST", info}, Data(Noise(4000))});
     },
     false},
    {"list_after_data",
     [] {
       return Wav({Fmt(Pcm(16)), Data(Noise(4000)), Chunk{"LIST", Bytes(7, 0)}});
     },
     false},
    {"cue_after_data",
     [] {
       return Wav({Fmt(Pcm(16)), Data(Noise(4000)), Chunk{"cue ", Bytes(4, 0)}});
     },
     false},
    {"unknown_chunk",
     [] {
       return Wav({Fmt(Pcm(16)), Chunk{"abcd", Noise(10)}, Data(Noise(400))});
     },
     false},
    {"garbage_after_data", [] { return WithTail(Noise(301, 9)); }, false},
    {"seven_bytes_after_data", [] { return WithTail(Bytes(7, 0x41)); }, false},
    {"24_bits_in_4_byte_blocks",
     [] {
       Format f = Pcm(24);
       // 4 bytes for each 3-byte sample. The 18000 bytes of data then count as 2250 blocks, not
       // 3000.
       f.blockAlign = 8;
       return Plain(f);
     },
     false},
    {"12_bits",
     [] {
       Format f = Pcm(12);
       // The same value Fmt would work out, since 12 bits round up to 2 bytes; it is the bit count
       // alone that makes this file odd.
       f.blockAlign = 4;
       return Plain(f);
     },
     false},
    {"block_align_zero",
     [] {
       Format f = Pcm(16);
       f.blockAlign = 0;
       return Plain(f);
     },
     false},
    {"block_align_wrong",
     [] {
       Format f = Pcm(16);
       f.blockAlign = 6;
       return Plain(f);
     },
     false},
    {"float_of_64_bits",
     [] {
       Format f = Float();
       f.bits = 64;
       return Plain(f);
     },
     false},
    {"float_of_24_bits",
     [] {
       Format f = Float();
       f.bits = 24;
       return Plain(f);
     },
     false},
    {"libsndfile_double", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_DOUBLE); },
     false},
    {"libsndfile_ulaw", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_ULAW); }, false},
    {"libsndfile_alaw", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_ALAW); }, false},
    {"libsndfile_ima_adpcm",
     [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM); }, false},
    {"libsndfile_ms_adpcm", [] { return WrittenByLibsndfile(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM); },
     false},
    {"libsndfile_aiff", [] { return WrittenByLibsndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16); },
     false},
    {"libsndfile_flac", [] { return WrittenByLibsndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16); },
     false},
    {"extensible_ambisonic",
     [] {
       Format f = Extensible(16, 1);
       f.ambisonic = true;
       return Plain(f);
     },
     false},
    {"extensible_ms_adpcm_guid", [] { return Plain(Extensible(16, 2)); }, false},
    {"extensible_too_short",
     [] {
       Format f = Extensible(16, 1);
       // The GUID starts at byte 24, so the chunk ends after 6 of its 16 bytes.
       f.size = 30;
       return Plain(f);
     },
     false},
    {"format_chunk_too_short",
     [] {
       Format f = Pcm(16);
       // Ends just before the bits field.
       f.size = 14;
       return Plain(f);
     },
     false},
    {"second_format_chunk",
     [] {
       return Wav({Fmt(Pcm(16)), Fmt(Pcm(8)), Data(Noise(4000))});
     },
     false},
    {"data_before_format",
     [] {
       return Wav({Data(Noise(4000)), Fmt(Pcm(16))});
     },
     false},
    {"no_data", [] { return Wav({Fmt(Pcm(16))}); }, false},
    {"two_data_chunks",
     [] {
       // Another seed makes the second chunk's bytes differ, so the comparison shows which of the
       // two was decoded.
       return Wav({Fmt(Pcm(16)), Data(Noise(400)), Data(Noise(800, 4))});
     },
     false},
    {"peak_of_wrong_size",
     [] {
       // 16 bytes, where two channels need 24.
       return Wav({Fmt(Float()), Peak(1), Data(FloatNoise(2000))});
     },
     false},
    {"peak_before_format",
     [] {
       // The same chunk is fine after the format chunk. Here the channel count that sets its size
       // has not been read yet.
       return Wav({Peak(2), Fmt(Float()), Data(FloatNoise(2000))});
     },
     false},
    {"fact_of_8",
     [] {
       Chunk f = Fact(1);
       f.body.resize(8);
       return Wav({Fmt(Pcm(16)), f, Data(Noise(400))});
     },
     false},
    {"no_channels",
     [] {
       Format f = Pcm(16);
       f.channels = 0;
       // Zero channels would otherwise give a zero block align as well. Plain also sizes its data
       // by the channels, so the data chunk is empty.
       f.blockAlign = 4;
       return Plain(f);
     },
     false},
    {"rate_zero",
     [] {
       Format f = Pcm(16);
       f.rate = 0;
       return Plain(f);
     },
     false},
    {"rate_above_768000",
     [] {
       Format f = Pcm(16);
       f.rate = 768001;
       return Plain(f);
     },
     false},
    {"65_channels", [] { return Plain(Pcm(16, 65), 10); }, false},
    {"data_starts_as_ogg",
     [] {
       Bytes d = Noise(4000);
       // Only the first four bytes of the samples change; the header still describes ordinary
       // 16-bit PCM.
       std::memcpy(d.data(), "OggS", 4);
       return Wav({Fmt(Pcm(16)), Data(d)});
     },
     false},
    {"data_starts_as_wavpack",
     [] {
       Bytes d = Noise(4000);
       std::memcpy(d.data(), "wvpk", 4);
       return Wav({Fmt(Pcm(16)), Data(d)});
     },
     false},
    {"cut_in_the_header", [] { return Cut(Plain(Pcm(16), 0), 6); }, false},
    {"only_riff_header", [] { return Wav({}); }, false},
};

class PlainWavTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(PlainWavTest, DecodesAsLibsndfileDoes) {
  const std::vector<char> bytes = GetParam().make();
  // Empty when sox could not make the file.
  ASSERT_FALSE(bytes.empty()) << "the file could not be made";
  fsound::PlainWav wav;
  // Only the verdict is looked at; `wav` is filled but not read. The check matters by itself,
  // because a file wrongly left to libsndfile would still decode the same.
  EXPECT_EQ(fsound::FindPlainWav(bytes.data(), static_cast<int64_t>(bytes.size()), &wav),
            GetParam().taken)
      << (GetParam().taken ? "the reader leaves the file to libsndfile"
                           : "the reader takes the file");
  ExpectSameAsLibsndfile(bytes);
}

// Without FSOUND_FORMATS=all, a file the reader takes opens or is refused
// as the real library refuses it, by the kind libsndfile finds it to be.
class TakenWavTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(TakenWavTest, OpensByDefaultAsTheKindLibsndfileFindsIt) {
  const std::vector<char> bytes = GetParam().make();
  Libsndfile ref(bytes);
  // Needed before Info() is used: without an open file there is no kind to go by.
  ASSERT_TRUE(ref.Opened());
  const int major = ref.Info().format & SF_FORMAT_TYPEMASK;
  ASSERT_TRUE(major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) << std::hex << major;
  std::string expected;
  // The kind comes from libsndfile's reading of the file, so plain and extensible headers for the
  // same sample type expect the same text.
  switch (ref.Info().format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
      expected = "24-bit WAV";
      break;
    case SF_FORMAT_PCM_32:
      expected = "32-bit WAV";
      break;
    case SF_FORMAT_FLOAT:
      expected = "32-bit float WAV";
      break;
    default:  // 8 and 16 bits open
      break;
  }
  // Copied into a string because the pointer from getenv may not hold once the variable is
  // removed.
  const std::string formats = std::getenv("FSOUND_FORMATS") ? std::getenv("FSOUND_FORMATS") : "";
  unsetenv("FSOUND_FORMATS");
  int error = 0;
  std::string refused;
  std::unique_ptr<fsound::Decoder> d =
      fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error, &refused);
  // Put back for the other tests in this process, which need 24-bit, 32-bit and float files to
  // open. No ASSERT stands between the removal and this line, so a failed check cannot skip it.
  if (!formats.empty()) setenv("FSOUND_FORMATS", formats.c_str(), 1);
  EXPECT_EQ(refused, expected);
  // An empty `expected` means the file must open; any other text means it must be refused.
  EXPECT_EQ(d != nullptr, expected.empty()) << "error " << error;
  if (!expected.empty()) {
    EXPECT_EQ(error, QV_FSERR_UNKNOWN_FORMAT);
  }
}

// Only these rows have a refusal to check here; the others include files libsndfile cannot open at
// all.
std::vector<WavCase> TakenCases() {
  std::vector<WavCase> taken;
  for (const WavCase& c : kCases)
    if (c.taken) taken.push_back(c);
  return taken;
}

std::string CaseName(const ::testing::TestParamInfo<WavCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, PlainWavTest, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Files, TakenWavTest, ::testing::ValuesIn(TakenCases()), CaseName);

// Every value a sample can hold (all of them for 8, 16 and 24 bits; the
// extremes, the values around float's rounding steps and a million others
// for 32 bits and floats) converts as libsndfile converts it.
struct ValuesCase {
  const char* name;
  Format format;
};
void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

Bytes EveryValue(const Format& f) {
  Bytes b;
  if (f.tag == 3) {
    uint32_t seed = 5;
    for (uint32_t e = 0; e < 256; ++e)  // every exponent, both signs
      for (uint32_t k = 0; k < 2048; ++k) {
        // The exponent is fixed by the loop, the sign by the lowest bit of `k`, and the top 23
        // bits of the seed become the mantissa. Exponent 0 gives denormals and 255 gives NaNs or
        // infinity; 256 * 2048 makes 524288 samples.
        seed = seed * 1664525u + 1013904223u;
        PutU32(&b, (k & 1) << 31 | e << 23 | (seed >> 9));
      }
    return b;
  }
  // 32 bits must not get here: the shift below would be undefined, and the file would be far too
  // large. 24 bits already make 16777216 samples, about 50 MB.
  if (f.bits < 32) {
    const uint32_t count = 1u << f.bits;
    const int width = f.bits / 8;
    b.resize(static_cast<size_t>(count) * width);
    // Each value is written low byte first, as in the file, so the counter runs through every bit
    // pattern of that width.
    for (uint32_t v = 0; v < count; ++v)
      for (int i = 0; i < width; ++i)
        b[static_cast<size_t>(v) * width + i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
  }
  // A float holds whole numbers exactly up to 2^24, so 2^24 + 1 is the first that must be rounded.
  // The values near 0x7fffffff test rounding up to full scale.
  for (int64_t v : {int64_t{INT32_MIN}, int64_t{INT32_MAX}, int64_t{0}, int64_t{1}, int64_t{-1},
                    int64_t{1} << 24, (int64_t{1} << 24) + 1, (int64_t{1} << 25) + 3,
                    int64_t{0x7fffffc0}, int64_t{0x7fffff80}, int64_t{-0x7fffffc0}})
    PutU32(&b, static_cast<uint32_t>(v));
  uint32_t seed = 3;
  for (int i = 0; i < (1 << 20); ++i) {
    // The shift below runs from 0 to 23, so small values come up as often as large ones: a shift
    // of 23 leaves 0 to 511. Only unshifted values can be negative.
    seed = seed * 1664525u + 1013904223u;
    PutU32(&b, seed >> (i % 24));  // every magnitude
  }
  return b;
}

class PlainWavValuesTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(PlainWavValuesTest, EverySampleValueConvertsAsLibsndfileConvertsIt) {
  const Format& f = GetParam().format;
  const std::vector<char> bytes = Wav({Fmt(f), Data(EveryValue(f))});
  fsound::PlainWav wav;
  // Stops here if the reader declines the file; libsndfile would then be compared with itself, and
  // the test would prove nothing.
  ASSERT_TRUE(fsound::FindPlainWav(bytes.data(), static_cast<int64_t>(bytes.size()), &wav));
  // The files are long, and the sample values are all covered by the read from the start, so one
  // seek is enough.
  ExpectSameAsLibsndfile(bytes, true);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlainWavValuesTest,
                         ::testing::Values(ValuesCase{"pcm8", Pcm(8, 1)},
                                           ValuesCase{"pcm16", Pcm(16, 1)},
                                           ValuesCase{"pcm24", Pcm(24, 1)},
                                           ValuesCase{"pcm32", Pcm(32, 1)},
                                           ValuesCase{"float", Float(1)}),
                         [](const ::testing::TestParamInfo<ValuesCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
