// Long runs under LeakSanitizer with the stand-in sound library: ten thousand
// create/destroy cycles, ten thousand loads, and ten thousand loads of each
// of several broken files, each with zero leaks and a resident size that
// stays flat once the first thousand have warmed up the allocators.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "standin/sound/fsound_standin.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/call_log.h"
#include "tests/support/fault_support.h"
#include "tests/support/standin_session.h"

namespace {

constexpr int kCycles = 10000;
constexpr int kWarmUp = 1000;
// Room for allocator bookkeeping; a leak of even one 80-byte instance per
// cycle would be 720 KB over the measured 9000 cycles, one file copy per
// load several megabytes.
constexpr long kFlatSlack = 512 * 1024;

struct Soak {
  const char* name;
  void (*run)(faults::StandinSession& session, int i, const std::string& path);
};

void CreateDestroy(faults::StandinSession& session, int i, const std::string& path) {
  HandlerInstance* instance = session.Create();
  if (instance == nullptr) {
    ADD_FAILURE() << "creation " << i << " failed";
    return;
  }
  if (i % 10 == 0) session.SendText(CTL_LOAD, path);  // sometimes with a stream to end
  session.Destroy(instance);
  ClearCallLog();
}

void LoadPlayReport(faults::StandinSession& session, int i, const std::string& path) {
  if (session.instances().empty()) session.Create();
  session.SendText(CTL_LOAD, i % 50 == 49 ? path + ".missing" : path);
  FSOUND_Standin_AdvanceClock(5);
  if (i % 7 == 0) session.SendText(CTL_SEEK, "0.5");
  if (i % 11 == 0) session.Report();
  ClearCallLog();
}

class SoakTest : public ::testing::TestWithParam<Soak> {};

TEST_P(SoakTest, NoLeakAndAFlatResidentSize) {
  const std::string path = faults::WriteTempFile(
      "soak", fixtures::Encode(fixtures::Tone(440.0, 0.05, 0.5), fixtures::kWav));
  long warm = 0;
  {
    faults::StandinSession session;
    for (int i = 0; i < kCycles; ++i) {
      GetParam().run(session, i, path);
      if (i + 1 == kWarmUp) warm = faults::ResidentBytes();
    }
    const long end = faults::ResidentBytes();
    std::printf("%s: resident %ld KiB after %d, %ld KiB after %d (+%ld KiB)\n", GetParam().name,
                warm / 1024, kWarmUp, end / 1024, kCycles, (end - warm) / 1024);
    EXPECT_GT(warm, 0);
    EXPECT_LE(end - warm, kFlatSlack) << "resident size grew over " << kCycles - kWarmUp;
  }
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
  faults::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(TenThousand, SoakTest,
                         ::testing::Values(Soak{"CreateDestroy", &CreateDestroy},
                                           Soak{"Loads", &LoadPlayReport}),
                         [](const ::testing::TestParamInfo<Soak>& row) {
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------
// Ten thousand loads of each broken file: the libraries below the stand-in
// lose memory on some of them (libsndfile on an Ogg Vorbis file whose
// headers are cut, some 11 KB a load; libvorbisfile and libopusfile on a
// chained file whose later link does not open, 8 to a few hundred bytes,
// and libvorbisfile some 68 KB on one whose middle link holds only headers),
// and the stand-in must keep them from doing so. These loads allocate and
// free the same blocks each time, so the resident size must stay flatter
// than for the runs above: a loss of 8 bytes a load comes to some 280 KiB
// over the measured loads.
constexpr long kBrokenFileSlack = 128 * 1024;

using Bytes = std::vector<char>;

Bytes Noisy(const fixtures::Format& format, int rate, int channels) {
  fixtures::Signal s = fixtures::Tone(440.0, 0.5, 0.3, rate);
  uint32_t seed = 7;
  for (float& v : s.samples) {
    seed = seed * 1103515245u + 12345u;
    v += 0.2f * (static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f - 0.5f);
  }
  if (channels == 2) s = fixtures::Stereo(s, s);
  return fixtures::Encode(s, format);
}

Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// The first `pages` pages of an Ogg file.
Bytes FirstPages(const Bytes& b, size_t pages) {
  const std::vector<size_t> offsets = fixtures::OggPages(b);
  return pages < offsets.size() ? Prefix(b, offsets[pages]) : b;
}

// The pages of an Ogg file before its first audio page: its headers alone
// (the pages whose granule position is 0).
Bytes HeaderPages(const Bytes& b) {
  for (size_t offset : fixtures::OggPages(b)) {
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule = granule << 8 | static_cast<uint8_t>(b.at(offset + 6 + i));
    if (granule != 0) return Prefix(b, offset);
  }
  return b;
}

Bytes Join(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(QV_TEST_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct BrokenFile {
  const char* name;
  std::function<Bytes()> make;
};

void PrintTo(const BrokenFile& f, std::ostream* os) { *os << f.name; }

const BrokenFile kBrokenFiles[] = {
    // Cut in its second page, which holds the comment and setup headers.
    {"VorbisCutInItsHeaders",
     [] {
       const Bytes b = Noisy(fixtures::kOgg, 44100, 2);
       return Prefix(b, fixtures::OggPages(b).at(1) + 200);
     }},
    // The same after a copy of its first page with a byte of its first
    // packet changed (so that it names no codec): a search for a page (as
    // libsndfile's is) passes over that one to the next, a Vorbis one.
    {"VorbisCutInItsHeadersAfterADamagedPage",
     [] {
       const Bytes b = Noisy(fixtures::kOgg, 44100, 2);
       Bytes damaged = FirstPages(b, 1);
       damaged.at(30) ^= 0x20;  // "\x01vorbis" becomes "\x01vOrbis"
       return Join({damaged, Prefix(b, fixtures::OggPages(b).at(1) + 200)});
     }},
    // A second link of nothing but its first page: its headers never come.
    {"VorbisChainWhoseSecondLinkHasNoHeaders",
     [] {
       return Join(
           {Noisy(fixtures::kOgg, 44100, 2), FirstPages(Noisy(fixtures::kOgg, 22050, 1), 1)});
     }},
    {"VorbisChainWhoseThirdLinkHasNoHeaders",
     [] {
       return Join({Noisy(fixtures::kOgg, 44100, 2), Noisy(fixtures::kOgg, 22050, 1),
                    FirstPages(Noisy(fixtures::kOgg, 8000, 1), 1)});
     }},
    // A middle link of its headers alone, which libvorbisfile takes to end
    // where the next link starts.
    {"VorbisChainWhoseMiddleLinkHasHeadersOnly",
     [] {
       return Join({Noisy(fixtures::kOgg, 44100, 2), HeaderPages(Noisy(fixtures::kOgg, 22050, 1)),
                    Noisy(fixtures::kOgg, 44100, 1)});
     }},
    // A second link of its headers alone, with a pre-skip: no audio to skip.
    {"OpusChainWhoseSecondLinkHasNoAudio",
     [] {
       return Join(
           {Noisy(fixtures::kOpus, 48000, 2), FirstPages(Noisy(fixtures::kOpus, 48000, 1), 2)});
     }},
    {"FuzzedVorbisReadAfterSeek", [] { return Fixture("fuzzed-vorbis-read-after-seek.ogg"); }},
    {"FuzzedVorbisSeek", [] { return Fixture("fuzzed-vorbis-seek.ogg"); }},
};

class BrokenFileSoak : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(BrokenFileSoak, TenThousandLoadsHoldNothingMore) {
  const Bytes bytes = GetParam().make();
  ASSERT_FALSE(bytes.empty()) << "the file could not be made";
  const std::string path = faults::WriteTempFile("broken", bytes);
  ::setenv("FSOUND_FORMATS", "all", 1);  // Opus among them
  long warm = 0;
  {
    faults::StandinSession session;
    session.Create();
    for (int i = 0; i < kCycles; ++i) {
      session.SendText(CTL_LOAD, path);
      FSOUND_Standin_AdvanceClock(5);
      if (i % 7 == 0) session.SendText(CTL_SEEK, "0.5");
      ClearCallLog();
      if (i + 1 == kWarmUp) warm = faults::ResidentBytes();
    }
    const long end = faults::ResidentBytes();
    std::printf("%s: resident %ld KiB after %d, %ld KiB after %d (+%ld KiB)\n", GetParam().name,
                warm / 1024, kWarmUp, end / 1024, kCycles, (end - warm) / 1024);
    EXPECT_LE(end - warm, kBrokenFileSlack) << "resident size grew over " << kCycles - kWarmUp;
  }
  ::unsetenv("FSOUND_FORMATS");
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
  faults::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(Loads, BrokenFileSoak, ::testing::ValuesIn(kBrokenFiles),
                         [](const ::testing::TestParamInfo<BrokenFile>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
