// Ogg Vorbis files that the load fuzzer made, kept in tests/fixtures:
// each made libogg move a negative number of bytes (a memory fault) inside
// libvorbisfile once a seek had moved into pages that do not belong where
// they stand. Every seek and read on them must return, and the decoder must
// never give frames beyond the length it reports.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "standin/sound/decode/decoder.h"

namespace {

struct FuzzedFile {
  const char* name;  // in tests/fixtures
  const char* fault;
};

void PrintTo(const FuzzedFile& f, std::ostream* os) { *os << f.name; }

std::vector<char> Fixture(const std::string& name) {
  std::ifstream in(std::string(QV_TEST_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FuzzedOggTest : public ::testing::TestWithParam<FuzzedFile> {};

TEST_P(FuzzedOggTest, SeeksAndReadsReturnWithinTheLength) {
  const std::vector<char> bytes = Fixture(GetParam().name);
  ASSERT_FALSE(bytes.empty()) << "missing fixture " << GetParam().name;
  int error = 0;
  std::unique_ptr<fsound::Decoder> d =
      fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error);
  if (d == nullptr) return;  // refused: nothing was handed to the libraries to fault on
  const int64_t length = d->LengthFrames();
  ASSERT_GE(length, 0);
  std::vector<float> block(1024 * static_cast<size_t>(d->Channels()));
  // Targets spread over the length the fuzzed files claimed before the
  // check (some 33 000 frames), jumping back and forth as the fuzzer's
  // seeks did, the start last.
  for (int step = 1; step <= 17; ++step) {
    const int64_t target = int64_t{2100} * ((step * 7) % 17);
    SCOPED_TRACE("seek to frame " + std::to_string(target) + " (" + GetParam().fault + ")");
    const bool sought = d->Seek(target);
    if (target > length) {
      EXPECT_FALSE(sought) << "a seek past the length fails";
    }
    if (!sought) continue;
    int64_t got = 0;
    for (int i = 0; i < 4; ++i) got += d->Read(block.data(), 1024);
    EXPECT_LE(got, length - target) << "frames beyond the length";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FuzzedOggTest,
    ::testing::Values(
        // Two links' headers, then the first link's first page again (its
        // serial number used twice), amid pages with bad checksums.
        FuzzedFile{"fuzzed-vorbis-read-after-seek.ogg", "ogg_stream_pagein from ov_read_float"},
        // A link's headers, a page of a stream that never started, then the
        // first link's last page.
        FuzzedFile{"fuzzed-vorbis-seek.ogg", "ogg_stream_pagein from ov_pcm_seek"}),
    [](const ::testing::TestParamInfo<FuzzedFile>& p) {
      std::string name = p.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
