// The check of an Ogg file's pages (standin/sound/decode/ogg_pages.h): a chained
// Ogg Vorbis file made at test time, each row damaging it in one way, with
// the checksum of a changed page made right again where the row is about
// something else; the check must end the file exactly at the damaged page.
// The pages are found by the fixtures' walker, and checksums made by a plain
// bit-by-bit CRC, so neither leans on the code under test.
#include "standin/sound/decode/ogg_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/sound/ogg_page_bytes.h"
#include "tests/support/audio_fixtures.h"

namespace {

using ogg_page_bytes::At;
using ogg_page_bytes::Bytes;
using ogg_page_bytes::PageLength;
using ogg_page_bytes::Reseal;

Bytes Page(const Bytes& b, size_t at) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + PageLength(b, at)));
}

void Insert(Bytes& b, size_t at, const Bytes& what) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
}

// A tone with noise over it (the same noise every run), which the encoder
// cannot squeeze into a few pages.
fixtures::Signal Noisy(double hz, double seconds, int rate) {
  fixtures::Signal s = fixtures::Tone(hz, seconds, 0.3, rate);
  uint32_t seed = 12345;
  for (float& v : s.samples) {
    seed = seed * 1103515245u + 12345u;
    v += 0.3f * (static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f - 0.5f);
  }
  return s;
}

// Two links, each of two seconds at its own rate: a mono 22 050 Hz one, then
// a stereo 11 025 Hz one, of several data pages each.
const Bytes& Chained() {
  static const Bytes bytes = [] {
    Bytes a = fixtures::Encode(Noisy(440, 2.0, 22050), fixtures::kOgg);
    Bytes b = fixtures::Encode(fixtures::Stereo(Noisy(660, 2.0, 11025), Noisy(990, 2.0, 11025)),
                               fixtures::kOgg);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  return bytes;
}

// The file's layout: its pages, and the index of the second link's first.
struct Layout {
  std::vector<size_t> pages;
  size_t secondLink = 0;
};

Layout LayoutOf(const Bytes& b) {
  Layout layout;
  layout.pages = fixtures::OggPages(b);
  for (size_t i = 1; i < layout.pages.size(); ++i)
    if (At(b, layout.pages[i] + 5) & 2) layout.secondLink = i;
  return layout;
}

struct Damage {
  const char* name;
  // Damages `b` (of layout `l`); returns the offset where the check must
  // end the file.
  std::function<size_t(Bytes& b, const Layout& l)> apply;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Page 3 is a data page of the first link, with data pages before and after.
constexpr size_t kPage = 3;

const Damage kDamages[] = {
    {"capture_pattern",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage] + 3] = 'T';
       return l.pages[kPage];
     }},
    {"version_1",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage] + 4] = 1;
       Reseal(b, l.pages[kPage]);
       return l.pages[kPage];
     }},
    {"unknown_flag",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage] + 5] = static_cast<char>(At(b, l.pages[kPage] + 5) | 8);
       Reseal(b, l.pages[kPage]);
       return l.pages[kPage];
     }},
    {"header_cut",
     [](Bytes& b, const Layout& l) {
       b.resize(l.pages[kPage] + 20);
       return l.pages[kPage];
     }},
    {"segment_table_cut",
     [](Bytes& b, const Layout& l) {
       b.resize(l.pages[kPage] + 30);
       return l.pages[kPage];
     }},
    {"body_cut",
     [](Bytes& b, const Layout& l) {
       b.resize(l.pages[kPage + 1] - 1);
       return l.pages[kPage];
     }},
    {"checksum",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage + 1] - 10] ^= 0x40;
       return l.pages[kPage];
     }},
    {"body_longer_than_its_data",
     [](Bytes& b, const Layout& l) {
       // The last lacing value grows: the body now claims bytes of the next page.
       const size_t at = l.pages[kPage];
       const size_t last = at + 27 + At(b, at + 26) - 1;
       b[last] = static_cast<char>(At(b, last) + 40 > 255 ? 255 : At(b, last) + 40);
       Reseal(b, at);
       return at;
     }},
    {"first_page_not_a_stream_start",
     [](Bytes& b, const Layout&) {
       b[5] = 0;
       Reseal(b, 0);
       return size_t{0};
     }},
    {"page_missing",
     [](Bytes& b, const Layout& l) {
       b.erase(b.begin() + static_cast<std::ptrdiff_t>(l.pages[kPage]),
               b.begin() + static_cast<std::ptrdiff_t>(l.pages[kPage + 1]));
       return l.pages[kPage];
     }},
    {"page_repeated",
     [](Bytes& b, const Layout& l) {
       Insert(b, l.pages[kPage + 1], Page(b, l.pages[kPage]));
       return l.pages[kPage + 1];
     }},
    {"continued_flag_without_an_open_packet",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage] + 5] = static_cast<char>(At(b, l.pages[kPage] + 5) | 1);
       Reseal(b, l.pages[kPage]);
       return l.pages[kPage];
     }},
    {"page_after_the_end_of_its_stream",
     [](Bytes& b, const Layout& l) {
       b[l.pages[kPage] + 5] = static_cast<char>(At(b, l.pages[kPage] + 5) | 4);
       Reseal(b, l.pages[kPage]);
       return l.pages[kPage + 1];
     }},
    {"first_link_page_inside_the_second_link",
     [](Bytes& b, const Layout& l) {
       // The first link's stream goes on (its last page no longer ends it,
       // and the next page in its sequence follows), but only after the
       // second link has begun.
       const size_t last = l.pages[l.secondLink - 1];
       b[last + 5] = static_cast<char>(At(b, last + 5) & ~4);
       Reseal(b, last);
       Bytes next = Page(b, last);
       const uint32_t sequence =
           static_cast<uint32_t>(At(b, last + 18)) | static_cast<uint32_t>(At(b, last + 19)) << 8;
       next[18] = static_cast<char>(sequence + 1);
       next[19] = static_cast<char>((sequence + 1) >> 8);
       const size_t at = l.pages[l.secondLink + 3];
       Insert(b, at, next);
       Reseal(b, at);
       return at;
     }},
    {"serial_number_used_again",
     [](Bytes& b, const Layout& l) {
       // The first link's first page again, after the second link's data.
       const size_t at = l.pages[l.secondLink + 3];
       Insert(b, at, Page(b, 0));
       return at;
     }},
    {"stream_start_continuing_a_packet",
     [](Bytes& b, const Layout& l) {
       // A new stream (a serial number of its own, so a new link) whose
       // first page says it continues a packet from before.
       const size_t at = l.pages[kPage];
       b[at + 5] = static_cast<char>(At(b, at + 5) | 2 | 1);
       b[at + 14] ^= 0x5A;
       Reseal(b, at);
       return at;
     }},
    {"page_inside_another_page",
     [](Bytes& b, const Layout& l) {
       // A whole copy of the first page within page 3's body: a search for
       // a page from the middle of page 3, as after a seek, would find it.
       const Bytes copy = Page(b, 0);
       const size_t at = l.pages[kPage];
       std::memcpy(&b[at + 27 + At(b, at + 26) + 5], copy.data(), copy.size());
       Reseal(b, at);
       return at;
     }},
};

class OggPageCheck : public ::testing::TestWithParam<Damage> {};

TEST(OggPageCheckIntact, AChainedFileIsWholeWithTwoLinks) {
  const Bytes& b = Chained();
  ASSERT_FALSE(b.empty()) << "libsndfile cannot write Ogg Vorbis here";
  const Layout l = LayoutOf(b);
  ASSERT_GT(l.secondLink, kPage + 1) << "the first link has too few pages for the rows";
  ASSERT_GT(l.pages.size(), l.secondLink + 4) << "the second link has too few pages";
  const fsound::OggFraming f = fsound::ScanOggPages(b.data(), static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.end, static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.pages, std::vector<int64_t>(l.pages.begin(), l.pages.end()));
  EXPECT_EQ(f.links, (std::vector<int64_t>{0, static_cast<int64_t>(l.pages[l.secondLink])}));
}

TEST_P(OggPageCheck, EndsTheFileAtTheDamagedPage) {
  Bytes b = Chained();
  ASSERT_FALSE(b.empty()) << "libsndfile cannot write Ogg Vorbis here";
  const Layout l = LayoutOf(b);
  ASSERT_GT(l.secondLink, kPage + 1) << "the first link has too few pages for the rows";
  ASSERT_EQ(At(b, l.pages[kPage] + 5) & 1, 0) << "page 3 must start a packet for the rows";
  const size_t expected = GetParam().apply(b, l);
  const fsound::OggFraming f = fsound::ScanOggPages(b.data(), static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.end, static_cast<int64_t>(expected));
  // Every page handed on lies before the end.
  for (int64_t page : f.pages) EXPECT_LT(page, f.end);
}

INSTANTIATE_TEST_SUITE_P(Damages, OggPageCheck, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& p) {
                           return std::string(p.param.name);
                         });

// A page of every body length up to some kilobytes (the checksum is taken
// in steps of 8, 16 and 64 bytes, each with its own tail), with its
// checksum made bit by bit: the check takes each whole, and none with one
// byte changed.
TEST(OggPageCheckChecksum, EveryBodyLengthIsCheckedRight) {
  uint32_t seed = 1;
  for (size_t length = 0; length <= 1200; ++length) {
    SCOPED_TRACE("body of " + std::to_string(length) + " bytes");
    const size_t segments = length / 255 + 1;
    Bytes page = {'O', 'g', 'g', 'S', 0, 2 | 4};
    page.resize(27 + segments + length, 0);
    page[14] = 7;  // serial number
    page[26] = static_cast<char>(segments);
    for (size_t i = 0; i < segments; ++i)
      page[27 + i] = static_cast<char>(i + 1 < segments ? 255 : length % 255);
    for (size_t i = 27 + segments; i < page.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      page[i] = static_cast<char>(seed >> 16);
    }
    Reseal(page, 0);
    ASSERT_EQ(fsound::ScanOggPages(page.data(), static_cast<int64_t>(page.size())).end,
              static_cast<int64_t>(page.size()));
    page[page.size() - 1 - length / 2] ^= 0x10;
    ASSERT_EQ(fsound::ScanOggPages(page.data(), static_cast<int64_t>(page.size())).end, 0);
  }
}

// A stream of `pages` data pages of 65 024 bytes after a first page, each
// body full of false capture patterns (one every 300 bytes), each of which
// claims a page of the largest size: 216 such in every page, which a check
// of each by its checksum would spend 14 MB on.
Bytes PagesOfFalseCapturePatterns(int pages) {
  Bytes file = {'O', 'g', 'g', 'S', 0, 2};
  file.resize(27 + 1 + 30, 0);
  file[14] = 9;  // serial number
  file[26] = 1;
  file[27] = 30;
  std::memcpy(&file[28], "\x01vorbis", 7);
  Reseal(file, 0);
  for (int n = 1; n <= pages; ++n) {
    const size_t at = file.size();
    Bytes page = {'O', 'g', 'g', 'S', 0, 0};
    page.resize(27 + 255, 0);
    page[14] = 9;
    page[18] = static_cast<char>(n);  // sequence number
    page[26] = static_cast<char>(255);
    for (int i = 0; i < 255; ++i) page[27 + i] = static_cast<char>(i < 254 ? 255 : 254);
    Bytes body(254 * 255 + 254, 'x');
    for (size_t q = 0; q + 300 <= body.size(); q += 300) {
      std::memcpy(&body[q], "OggS", 4);
      body[q + 26] = static_cast<char>(255);
      std::memset(&body[q + 27], 255, 255);
    }
    page.insert(page.end(), body.begin(), body.end());
    file.insert(file.end(), page.begin(), page.end());
    Reseal(file, at);
  }
  return file;
}

TEST(OggPageCheckWork, ChecksumsOfFalseCapturePatternsAreBounded) {
  const Bytes b = PagesOfFalseCapturePatterns(16);  // 1 MB
  const int64_t size = static_cast<int64_t>(b.size());
  const fsound::OggFraming f = fsound::ScanOggPages(b.data(), size);
  EXPECT_LE(f.checksummedBytes, 2 * size + fsound::kChecksumSlack);
  EXPECT_GE(f.end, 28 + 30) << "the first page is checked";
  EXPECT_LT(f.end, size) << "the file ends where the work runs out";
  for (int64_t page : f.pages) EXPECT_LT(page, f.end);
}

TEST(OggPageCheckWork, AChainedFileIsChecksummedOnce) {
  const Bytes& b = Chained();
  const fsound::OggFraming f = fsound::ScanOggPages(b.data(), static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.end, static_cast<int64_t>(b.size()));
  EXPECT_EQ(f.checksummedBytes, static_cast<int64_t>(b.size()));
}

struct CodecCase {
  const char* name;
  std::function<Bytes()> make;
  fsound::OggCodec codec;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class OggCodecOfTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(OggCodecOfTest, TellsTheCodecFromTheFirstPacket) {
  const Bytes b = GetParam().make();
  EXPECT_EQ(fsound::OggCodecOf(b.data(), static_cast<int64_t>(b.size())), GetParam().codec);
}

Bytes Prefix(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes Encoded(const fixtures::Format& format, int rate) {
  return fixtures::Encode(fixtures::Tone(440, 0.2, 0.5, rate), format);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OggCodecOfTest,
    ::testing::Values(
        CodecCase{"vorbis", [] { return Encoded(fixtures::kOgg, 44100); },
                  fsound::OggCodec::kVorbis},
        CodecCase{"opus", [] { return Encoded(fixtures::kOpus, 48000); }, fsound::OggCodec::kOpus},
        CodecCase{"wav", [] { return Encoded(fixtures::kWav, 44100); }, fsound::OggCodec::kNotOgg},
        CodecCase{"flac", [] { return Encoded(fixtures::kFlac, 44100); },
                  fsound::OggCodec::kNotOgg},
        CodecCase{"another_codec_in_ogg",
                  [] {
                    Bytes b = Encoded(fixtures::kOgg, 44100);
                    b.at(30) = 'X';  // the first packet's "\x01vorbis" becomes "\x01vXrbis"
                    Reseal(b, 0);
                    return b;
                  },
                  fsound::OggCodec::kOther},
        // A first page a library would skip, searching on for a page: the
        // second one, a Vorbis one, must not be taken for the file's start.
        CodecCase{"first_page_checksum_wrong",
                  [] {
                    Bytes b = Encoded(fixtures::kOgg, 44100);
                    b.at(30) = 'X';
                    return b;
                  },
                  fsound::OggCodec::kDamaged},
        CodecCase{"first_page_cut", [] { return Prefix(Encoded(fixtures::kOpus, 48000), 40); },
                  fsound::OggCodec::kDamaged},
        CodecCase{"capture_pattern_only",
                  [] {
                    return Bytes{'O', 'g', 'g', 'S'};
                  },
                  fsound::OggCodec::kDamaged}),
    [](const ::testing::TestParamInfo<CodecCase>& p) { return std::string(p.param.name); });

}  // namespace
