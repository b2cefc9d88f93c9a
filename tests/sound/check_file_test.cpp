// The stand-in's check of a file by name (FSOUND_Standin_CheckFile), when
// the file changes between its open and its reading, as it may while an
// editor or encoder writes it: the check reads what the file held, or says
// it changed, and never takes the process down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fsound_errors.h"
#include "standin/sound/fsound_standin.h"
#include "standin/sound/standin_extras.h"
#include "tests/sound/sound_test_support.h"

namespace {

using Bytes = std::vector<char>;

std::string WriteFile(const Bytes& bytes) {
  const std::string path = TestOutputPath(".audio");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return path;
}

struct Check {
  int error = -1;
  int lengthMs = -1;
  std::string reason;
};

Check CheckWith(const std::string& path, const std::function<void()>& opened) {
  Check result;
  char reason[256] = "unset";
  result.error = fsound::CheckFile(path.c_str(), &result.lengthMs, reason, sizeof reason, opened);
  result.reason = reason;
  return result;
}

const Bytes& TenSecondsOf(const fixtures::Format& format) {
  static std::vector<std::pair<const fixtures::Format*, Bytes>> made;
  for (const auto& entry : made)
    if (entry.first == &format) return entry.second;
  // Noise over the tone, so that every format takes many pages of memory.
  fixtures::Signal s = fixtures::Tone(440.0, 10.0, 0.3);
  uint32_t seed = 7;
  for (float& v : s.samples) {
    seed = seed * 1103515245u + 12345u;
    v += 0.2f * (static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f - 0.5f);
  }
  made.emplace_back(&format, fixtures::Encode(s, format));
  return made.back().second;
}

class CheckFileCut : public ::testing::TestWithParam<const fixtures::Format*> {};

// Cut to half between the open and the read (a mapping of the file would
// fault on the pages beyond the new end).
TEST_P(CheckFileCut, AFileCutWhileCheckedIsSaidToHaveChanged) {
  const Bytes& bytes = TenSecondsOf(*GetParam());
  ASSERT_GT(bytes.size(), 65536u);
  const std::string path = WriteFile(bytes);
  const Check check = CheckWith(
      path, [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0); });
  EXPECT_EQ(check.error, QV_FSERR_FILE_NOT_FOUND);
  EXPECT_EQ(check.reason, "changed while it was read: it was cut short");
  EXPECT_EQ(check.lengthMs, -1) << "no length for a file that was not read whole";
  // Checked again once it holds still, it is what it now holds: about half
  // the time (the compressed formats spend their bytes unevenly).
  const Check again = CheckWith(path, nullptr);
  EXPECT_EQ(again.error, QV_FSERR_NONE) << again.reason;
  EXPECT_GT(again.lengthMs, 3000);
  EXPECT_LT(again.lengthMs, 7000);
  std::remove(path.c_str());
}

// Emptied between the open and the read.
TEST_P(CheckFileCut, AFileEmptiedWhileCheckedIsSaidToHaveChanged) {
  const std::string path = WriteFile(TenSecondsOf(*GetParam()));
  const Check check = CheckWith(path, [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); });
  EXPECT_EQ(check.error, QV_FSERR_FILE_NOT_FOUND);
  EXPECT_EQ(check.reason, "changed while it was read: it was cut short");
  std::remove(path.c_str());
}

// Grown between the open and the read: what it held at the open is checked,
// as the plugin copies what it held when it took the size.
TEST_P(CheckFileCut, AFileThatGrowsWhileCheckedIsCheckedAsItWasAtTheOpen) {
  const Bytes& bytes = TenSecondsOf(*GetParam());
  const std::string path = WriteFile(bytes);
  const Check check = CheckWith(path, [&] {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const Bytes more(100000, 'x');
    std::fwrite(more.data(), 1, more.size(), file);
    std::fclose(file);
  });
  EXPECT_EQ(check.error, QV_FSERR_NONE) << check.reason;
  EXPECT_NEAR(check.lengthMs, 10000, 60);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, CheckFileCut,
                         ::testing::Values(&fixtures::kWav, &fixtures::kMp3, &fixtures::kOgg),
                         [](const ::testing::TestParamInfo<const fixtures::Format*>& p) {
                           return std::string(p.param->name);
                         });

TEST(CheckFile, AFileThatHoldsStillIsCheckedWhole) {
  const std::string path = WriteFile(TenSecondsOf(fixtures::kWav));
  int lengthMs = -1;
  char reason[64] = "unset";
  EXPECT_EQ(FSOUND_Standin_CheckFile(path.c_str(), &lengthMs, reason, sizeof reason),
            QV_FSERR_NONE);
  EXPECT_EQ(lengthMs, 10000);
  EXPECT_STREQ(reason, "");
  std::remove(path.c_str());
}

}  // namespace
