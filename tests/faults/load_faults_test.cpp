// Loads of paths that are not plain audio files, each a row of the table in
// tests/support/hostile_paths.cpp: what the path is, and what the player must
// show afterwards. Every row first plays a stream, so each also proves that
// the previous stream is closed and its copy freed; every row runs under a
// watchdog, so a load that blocks fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fault_support.h"
#include "tests/support/hostile_paths.h"
#include "tests/support/plugin_fixture.h"

namespace {

const std::string kPlaying = "RIFF-the-stream-that-plays-before";

class LoadFault : public PluginTest, public ::testing::WithParamInterface<HostilePath> {
 protected:
  void TearDown() override {
    test_heap::Remove();
    PluginTest::TearDown();
  }
};

TEST_P(LoadFault, EndsWithTheExpectedStreamAndNothingHeld) {
  const HostilePath& row = GetParam();
  Scratch scratch;
  const std::string path = row.make(scratch);
  test_heap::Install();
  HandlerInstance* instance = plugin_.Create();
  ASSERT_NE(instance, nullptr);
  TempFile playing(kPlaying);
  LoadAndClear(playing);
  test_heap::Current().requests.clear();
  if (row.atCopy) {
    test_heap::Current().onRequest = [&](std::size_t) { row.atCopy(scratch, path); };
  }

  {
    faults::Watchdog watchdog(std::string("load of ") + row.name, 10);
    plugin_.SendText(CTL_LOAD, path);
  }
  test_heap::Current().onRequest = nullptr;

  EXPECT_EQ(CountCalls("FSOUND_Stream_Close"), 1u) << "the previous stream is closed first";
  EXPECT_STREQ(instance->description, path.c_str()) << "the description shows the path";
  EXPECT_EQ(test_heap::Current().requests.size(), row.copies);
  const StreamPlayer& player = CurrentStreamPlayer();
  if (row.streamLength < 0) {
    EXPECT_EQ(player.stream, nullptr);
    EXPECT_EQ(player.fileCopy, nullptr);
    EXPECT_EQ(player.channel, -1);
    EXPECT_EQ(CountCalls("FSOUND_Stream_PlayEx"), 0u);
    EXPECT_EQ(test_heap::Current().live, 1)
        << "only the instance: a copy that does not play is not held";
  } else {
    ASSERT_NE(player.stream, nullptr);
    ASSERT_FALSE(fake_sound::Opened().empty());
    const OpenedStream& opened = fake_sound::Opened().back();
    EXPECT_EQ(opened.length, row.streamLength);
    EXPECT_EQ(opened.bytes, *row.bytes) << "the copy holds the bytes the size was taken of";
    EXPECT_EQ(test_heap::Current().live, 2) << "the instance and exactly the one copy are held";
  }
  plugin_.Destroy(instance);
  EXPECT_EQ(test_heap::Current().live, 0) << "everything given back after destruction";
  EXPECT_EQ(test_heap::Current().releasedUnknown, 0);
}

std::string RowName(const ::testing::TestParamInfo<HostilePath>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadFault, ::testing::ValuesIn(HostilePaths()), RowName);

// The one row that needs another user: a file without read permission.
// Root reads it anyway, so as root the load runs in a child process that has
// dropped to the unprivileged user "nobody"; the child first proves that it
// really cannot open the file, so the row cannot pass by accident.
class UnreadableFile : public PluginTest {};

TEST_F(UnreadableFile, GivesNoStreamAndHoldsNothing) {
  Scratch scratch;
  const std::string path = scratch.File("secret", kHostileAudio);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod(scratch.dir().c_str(), 0755), 0);
  HandlerInstance* instance = plugin_.Create();
  ASSERT_NE(instance, nullptr);

  const unsigned uid = ::geteuid() == 0 ? 65534u : ::geteuid();
  const unsigned gid = ::geteuid() == 0 ? 65534u : ::getegid();
  std::string message;
  const faults::ChildResult result = faults::RunAsUser(
      uid, gid,
      [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
          std::fprintf(stderr, "the file is readable by uid %u: the row proves nothing\n", uid);
          ::close(fd);
          return false;
        }
        test_heap::Install();
        ClearCallLog();
        plugin_.SendText(CTL_LOAD, path);
        const StreamPlayer& player = CurrentStreamPlayer();
        const bool held = player.stream != nullptr || player.fileCopy != nullptr;
        const bool ok = !held && player.channel == -1 && test_heap::Current().requests.empty() &&
                        CountCalls("FSOUND_Stream_Open") == 0 &&
                        std::strcmp(instance->description, path.c_str()) == 0;
        if (!ok) std::fprintf(stderr, "the unreadable file was taken\n");
        return ok;
      },
      10, &message);
  if (result == faults::ChildResult::kCannotDropPrivileges) {
    GTEST_SKIP() << "running as root and " << message << ": cannot test an unreadable file";
  }
  EXPECT_EQ(result, faults::ChildResult::kPassed) << message;
}

}  // namespace
