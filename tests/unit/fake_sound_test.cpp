// The sound library double itself: every stream it opens has a handle of its
// own, so a close always reaches the stream it names, however many streams
// were opened before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace {

constexpr int kManyLoads = 100;

class FakeSoundTest : public PluginTest {};

TEST_F(FakeSoundTest, EveryOpenGivesANewHandleAndCloseMarksOnlyThatStream) {
  std::vector<std::string> blocks;
  for (int i = 0; i < kManyLoads; ++i) blocks.push_back("block " + std::to_string(i));
  std::set<FSOUND_STREAM*> handles;
  for (const std::string& block : blocks) {
    FSOUND_STREAM* handle = FSOUND_Stream_Open(block.data(), 0, 0, static_cast<int>(block.size()));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handles.insert(handle).second) << "handle repeated after " << handles.size();
  }
  const std::vector<OpenedStream>& opened = fake_sound::Opened();
  ASSERT_EQ(opened.size(), static_cast<std::size_t>(kManyLoads));

  // Closed newest first, so a close that found an older stream with the same
  // handle would mark the wrong one.
  for (int i = kManyLoads - 1; i >= 0; --i) {
    ASSERT_EQ(FSOUND_Stream_Close(opened[i].handle), 1);
    for (int j = 0; j < kManyLoads; ++j) {
      ASSERT_EQ(opened[j].closed, j >= i) << "after closing stream " << i << ", stream " << j;
    }
    EXPECT_TRUE(opened[i].intactAtClose) << i;
  }
}

TEST_F(FakeSoundTest, AResetDoesNotHandOutAHandleAgain) {
  const std::string block = "block";
  FSOUND_STREAM* before = FSOUND_Stream_Open(block.data(), 0, 0, 5);
  fake_sound::Reset();
  FSOUND_STREAM* after = FSOUND_Stream_Open(block.data(), 0, 0, 5);
  EXPECT_NE(after, before);
  EXPECT_EQ(FSOUND_Stream_Close(before), 1);
  ASSERT_EQ(fake_sound::Opened().size(), 1u);
  EXPECT_FALSE(fake_sound::Opened()[0].closed) << "a stale handle closes nothing";
}

// Each load closes the stream of the one before; with a hundred loads in a
// row every close must carry the previous stream's handle and find that
// stream's block still whole (the plugin frees it only after the close).
TEST_F(FakeSoundTest, AHundredLoadsInARowEachCloseThePreviousStream) {
  std::vector<std::unique_ptr<TempFile>> files;
  for (int i = 0; i < kManyLoads; ++i) {
    files.push_back(std::make_unique<TempFile>("file number " + std::to_string(i)));
  }
  for (int i = 0; i < kManyLoads; ++i) {
    FSOUND_STREAM* previous = CurrentStreamPlayer().stream;
    ClearCallLog();
    LoadStreamFile(files[i]->c_str());
    ASSERT_EQ(fake_sound::Opened().size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(fake_sound::Opened()[i].bytes, "file number " + std::to_string(i));
    EXPECT_EQ(CurrentStreamPlayer().stream, fake_sound::Opened()[i].handle);
    const std::vector<Call> closes = CallsStartingWith("FSOUND_Stream_Close");
    if (i == 0) {
      EXPECT_TRUE(closes.empty());
      continue;
    }
    ASSERT_EQ(closes.size(), 1u) << "load " << i;
    EXPECT_EQ(closes[0].args, std::vector<std::int64_t>{AsArg(previous)}) << "load " << i;
    const OpenedStream& closed = fake_sound::Opened()[i - 1];
    EXPECT_TRUE(closed.closed) << "stream " << i - 1;
    EXPECT_TRUE(closed.intactAtClose) << "stream " << i - 1;
    EXPECT_FALSE(fake_sound::Opened()[i].closed) << "stream " << i;
  }
  ReleaseStream();
  for (int i = 0; i < kManyLoads; ++i) {
    EXPECT_TRUE(fake_sound::Opened()[i].closed) << "stream " << i;
    EXPECT_TRUE(fake_sound::Opened()[i].intactAtClose) << "stream " << i;
  }
}

}  // namespace
