/*
 * Calls the stream player's functions directly, without the ring, and compares the exact calls
 * they make on a recording fake of the sound library. Tests set the fake's answers through its
 * script and follow the copy of the file through a counting heap. The player is one shared state
 * of stream, file copy and channel: a load fills it, a release resets it to null, null and -1, and
 * the other operations need an open stream. Most tests load a file and clear the log first, so the
 * playing channel is 3, and later plays get 4 and up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Adds nothing to the base fixture; it gives these tests their own suite name and a common base
// for the table classes below.
class StreamPlayerTest : public PluginTest {};

// --- a fresh player --------------------------------------------------------

TEST_F(StreamPlayerTest, WithoutAStreamNoOperationCallsTheLibrary) {
  // Each operation has to look for a stream before it calls the library, since a null stream or
  // channel -1 must not be passed on. The position has no error value and is simply 0.
  EXPECT_EQ(PositionPerMille(), 0);
  TogglePause();
  StopStream();
  RestartStream();
  SeekFraction(0.5);
  SetStreamFrequency(22050);
  SetStreamVolume(128);
  ReleaseStream();
  StartStream();
  EXPECT_TRUE(CallLog().empty()) << CallNames().size() << " calls, first "
                                 << (CallLog().empty() ? "" : CallLog()[0].name);
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().channel, -1);
}

// --- loading ---------------------------------------------------------------

TEST_F(StreamPlayerTest, LoadReadsTheWholeFileAndPlaysItUnpausedOnAFreeChannel) {
  // The length is passed because the constructor would otherwise stop at the zero byte. The same
  // 31 must reach the open call, which shows that the file is read as binary data and not as a
  // string.
  const std::string bytes("RIFF\0\x01\x02 bytes with a zero inside", 31);
  TempFile file(bytes);
  LoadStreamFile(file.c_str());

  const StreamPlayer& player = CurrentStreamPlayer();
  ASSERT_NE(player.stream, nullptr);
  ASSERT_NE(player.fileCopy, nullptr);
  ASSERT_EQ(fake_sound::Opened().size(), 1u);
  EXPECT_EQ(fake_sound::Opened()[0].bytes, bytes);
  // The open call gets the address of the player's own copy and its length. Play asks for any free
  // channel with -1 and starts paused, as its last argument 1 says, so the sound is heard only
  // after the pause flag is cleared on the returned channel, 3.
  const std::vector<Call> expected = {
      {"FSOUND_Stream_Open", {AsArg(player.fileCopy), 0xA8000, 0, 31}, ""},
      {"FSOUND_Stream_PlayEx", {-1, AsArg(player.stream), 0, 1}, ""},
      {"FSOUND_SetPaused", {3, 0}, ""},
  };
  EXPECT_EQ(CallLog(), expected);
  EXPECT_EQ(player.channel, 3);
  EXPECT_EQ(fake_sound::PausedFlag(3), 0);
}

// The old stream has to go first because the player has room for one stream and one copy.
// intactAtClose tells that the first copy still held its bytes when its stream was closed, so it
// was not freed too early.
TEST_F(StreamPlayerTest, SecondLoadClosesAndFreesTheFirstBeforeOpeningTheNext) {
  TempFile first("first file");
  TempFile second("second, longer file");
  LoadAndClear(first);
  FSOUND_STREAM* firstStream = CurrentStreamPlayer().stream;
  LoadStreamFile(second.c_str());

  EXPECT_EQ(NamesStartingWith("FSOUND_"), (Names{"FSOUND_Stream_Close", "FSOUND_Stream_Open",
                                                 "FSOUND_Stream_PlayEx", "FSOUND_SetPaused"}));
  EXPECT_EQ(CallLog()[0].args, std::vector<std::int64_t>{AsArg(firstStream)});
  ASSERT_EQ(fake_sound::Opened().size(), 2u);
  EXPECT_TRUE(fake_sound::Opened()[0].closed);
  EXPECT_TRUE(fake_sound::Opened()[0].intactAtClose);
  EXPECT_EQ(fake_sound::Opened()[1].bytes, "second, longer file");
  EXPECT_EQ(CurrentStreamPlayer().channel, 4) << "a newly requested channel";
  EXPECT_EQ(fake_sound::PausedFlag(4), 0);
}

// A failed load does not fall back to the old stream: the player is emptied as after a release.
TEST_F(StreamPlayerTest, LoadingAMissingFileEndsThePlayingStream) {
  TempFile playing("playing");
  LoadAndClear(playing);
  LoadStreamFile(UniqueTempPath("missing").c_str());
  EXPECT_EQ(NamesStartingWith("FSOUND_"), Names{"FSOUND_Stream_Close"});
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().channel, -1);
}

// Loads that must end with no stream, the copy (if any) freed, and nothing
// handed to the sound library with a wrong length.
struct NoStreamCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string bytes;
  bool openFails;
  // Index of the first allocation that fails: 0 fails the very first one, -1 none.
  int failAllocationFrom;
  Names soundCalls;
  // Counts requests, including one that is refused, so the case CopyNotAllocated expects 1.
  std::size_t allocations;
};

class LoadWithoutStream : public StreamPlayerTest,
                          public ::testing::WithParamInterface<NoStreamCase> {};

TEST_P(LoadWithoutStream, LeavesNoStreamAndNothingAllocated) {
  const NoStreamCase& c = GetParam();
  fake_sound::Script().openFails = c.openFails;
  TempFile file(c.bytes);
  // Installed before the load so that the request for the copy is counted and can be made to fail.
  test_heap::Install();
  test_heap::Current().failFrom = c.failAllocationFrom;
  LoadStreamFile(file.c_str());

  EXPECT_EQ(NamesStartingWith("FSOUND_"), c.soundCalls);
  EXPECT_EQ(test_heap::Current().requests.size(), c.allocations);
  EXPECT_EQ(test_heap::Current().live, 0) << "the copy is freed at once";
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().channel, -1);
  // The player then acts as one without a stream.
  ClearCallLog();
  TogglePause();
  RestartStream();
  EXPECT_EQ(PositionPerMille(), 0);
  EXPECT_TRUE(CallLog().empty());
}

// The cases stop the load one step later each time. An empty file ends it before any allocation, a
// refused allocation before the open call, and a failed open after it, when the copy already
// exists and must be freed again.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadWithoutStream,
    ::testing::Values(NoStreamCase{"EmptyFile", "", false, -1, {}, 0},
                      NoStreamCase{"CopyNotAllocated", "some audio", false, 0, {}, 1},
                      NoStreamCase{
                          "StreamDoesNotOpen", "not audio", true, -1, {"FSOUND_Stream_Open"}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StreamPlayerTest, LoadAllocatesExactlyTheFileSizeOnce) {
  // One byte more than 4096, so a size rounded to a block or read in pieces would give a different
  // list of requests.
  TempFile file(std::string(4097, 'a'));
  test_heap::Install();
  LoadStreamFile(file.c_str());
  EXPECT_EQ(test_heap::Current().requests, std::vector<std::size_t>{4097});
  ClearCallLog();
  // No other operation allocates.
  TogglePause();
  SeekFraction(0.5);
  RestartStream();
  StopStream();
  SetStreamFrequency(1);
  SetStreamVolume(1);
  PositionPerMille();
  EXPECT_EQ(test_heap::Current().requests.size(), 1u);
  ReleaseStream();
  EXPECT_EQ(test_heap::Current().live, 0);
}

TEST_F(StreamPlayerTest, LoadWhileTheLibraryIsClosedYieldsNoStream) {
  // The library double gives null for an open while closed, as the real one does.
  fake_sound::Script().openFails = true;
  TempFile file("audio");
  LoadStreamFile(file.c_str());
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CountCalls("FSOUND_Stream_PlayEx"), 0u) << "no play call with a null stream";
}

// The release comes first and does not depend on the path, so null still ends the playing stream.
// The whole log is compared, which rules out an attempt to open anything.
TEST_F(StreamPlayerTest, LoadOfANullPathOnlyReleases) {
  TempFile file("audio");
  LoadAndClear(file);
  LoadStreamFile(nullptr);
  EXPECT_EQ(CallNames(), Names{"FSOUND_Stream_Close"});
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
}

// --- operations on an open stream -------------------------------------------

TEST_F(StreamPlayerTest, ReleaseClosesTheStreamBeforeFreeingItsCopy) {
  TempFile file("audio bytes");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  ReleaseStream();
  EXPECT_EQ(CallLog(), (std::vector<Call>{{"FSOUND_Stream_Close", {AsArg(stream)}, ""}}));
  EXPECT_TRUE(fake_sound::Opened()[0].intactAtClose);
  EXPECT_EQ(CurrentStreamPlayer().channel, -1);
  ClearCallLog();
  ReleaseStream();
  EXPECT_TRUE(CallLog().empty()) << "a second release does nothing";
}

struct PauseCase {
  int reported;        // what FSOUND_GetPaused answers
  std::int64_t setTo;  // what the toggle then sets
};

class TogglePauseTable : public StreamPlayerTest,
                         public ::testing::WithParamInterface<PauseCase> {};

// Any answer other than 1 counts as playing and leads to a pause, even 2 or 255. A plain test for
// nonzero would wrongly resume on those two.
TEST_P(TogglePauseTable, ResumesOnlyWhenTheFlagIsExactlyOne) {
  TempFile file("audio");
  LoadAndClear(file);
  // Replaces the answer of FSOUND_GetPaused, so values that the player itself does not set can be
  // tried.
  fake_sound::Script().pausedOverride = GetParam().reported;
  TogglePause();
  const std::vector<Call> expected = {{"FSOUND_GetPaused", {3}, ""},
                                      {"FSOUND_SetPaused", {3, GetParam().setTo}, ""}};
  EXPECT_EQ(CallLog(), expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, TogglePauseTable,
                         ::testing::Values(PauseCase{1, 0}, PauseCase{0, 1}, PauseCase{2, 1},
                                           PauseCase{255, 1}));

// Stop keeps the stream, its copy and the channel number, which lets a restart play the same
// stream again without reading the file.
TEST_F(StreamPlayerTest, StopPausesThenStopsAndKeepsTheStreamOpen) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  StopStream();
  const std::vector<Call> expected = {{"FSOUND_SetPaused", {3, 1}, ""},
                                      {"FSOUND_Stream_Stop", {AsArg(stream)}, ""}};
  EXPECT_EQ(CallLog(), expected);
  EXPECT_EQ(CurrentStreamPlayer().stream, stream);
  EXPECT_EQ(CurrentStreamPlayer().channel, 3);

  // Then a toggle asks the stopped channel and sets the opposite; no play call.
  ClearCallLog();
  TogglePause();
  EXPECT_EQ(CallLog(),
            (std::vector<Call>{{"FSOUND_GetPaused", {3}, ""}, {"FSOUND_SetPaused", {3, 0}, ""}}));
}

// The time is set to 0 before the play call, so no old position is heard. The play takes channel 4
// in place of 3, and the player must store it, since pause, volume and frequency go to the stored
// channel.
TEST_F(StreamPlayerTest, RestartSeeksToZeroAndPlaysOnANewChannel) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  StopStream();
  ClearCallLog();
  RestartStream();
  const std::vector<Call> expected = {
      {"FSOUND_Stream_SetTime", {AsArg(stream), 0}, ""},
      {"FSOUND_Stream_PlayEx", {-1, AsArg(stream), 0, 1}, ""},
      {"FSOUND_SetPaused", {4, 0}, ""},
  };
  EXPECT_EQ(CallLog(), expected);
  EXPECT_EQ(CurrentStreamPlayer().channel, 4);
}

TEST_F(StreamPlayerTest, FrequencyAndVolumeGoToTheChannelUnchanged) {
  TempFile file("audio");
  LoadAndClear(file);
  // Zero, a negative number and the lowest 32-bit value are included because the player passes
  // them on without clamping or rejecting them.
  for (int32_t value : {22050, 0, -3, 1000000, std::numeric_limits<int32_t>::min()}) {
    ClearCallLog();
    SetStreamFrequency(value);
    SetStreamVolume(value);
    const std::vector<Call> expected = {{"FSOUND_SetFrequency", {3, value}, ""},
                                        {"FSOUND_SetVolume", {3, value}, ""}};
    EXPECT_EQ(CallLog(), expected) << value;
  }
}

const double kInf = std::numeric_limits<double>::infinity();

struct SeekCase {
  double fraction;
  int length;
  // Wide enough to hold the logged argument as it is; the expected values themselves fit in 32
  // bits.
  std::int64_t ms;
};

class SeekTable : public StreamPlayerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTable, AsksTheLengthThenSetsTheTruncatedTime) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  // Set after the load, since the length is asked anew at the time of the seek.
  fake_sound::Script().lengthMs = GetParam().length;
  SeekFraction(GetParam().fraction);
  const std::vector<Call> expected = {
      {"FSOUND_Stream_GetLengthMs", {AsArg(stream)}, ""},
      {"FSOUND_Stream_SetTime", {AsArg(stream), GetParam().ms}, ""}};
  EXPECT_EQ(CallLog(), expected);
}

// The product is cut, not rounded: 0.57 * 200000 lies just below 114000 as a double and gives
// 113999. Infinity and NaN must not reach a plain conversion to an integer, which is undefined for
// them in C++; they end at 0. Infinity times a length of 0 is NaN, so the last row covers a second
// way to get there.
INSTANTIATE_TEST_SUITE_P(
    Fractions, SeekTable,
    ::testing::Values(SeekCase{0.57, 200000, 113999}, SeekCase{0.25, 240000, 60000},
                      SeekCase{0.5, 180000, 90000}, SeekCase{0.0, 180000, 0},
                      SeekCase{1.0, 180000, 180000},
                      // not clamped
                      SeekCase{-0.5, 1000, -500}, SeekCase{2.0, 1000, 2000},
                      SeekCase{3e6, 1000, -1294967296},  // low 32 bits of 3e9
                      SeekCase{1e30, 1000, 0}, SeekCase{kInf, 1000, 0},
                      SeekCase{std::numeric_limits<double>::quiet_NaN(), 1000, 0},
                      SeekCase{kInf, 0, 0}));

struct PositionCase {
  int time;
  int length;
  int32_t perMille;
};

class PositionTable : public StreamPlayerTest,
                      public ::testing::WithParamInterface<PositionCase> {};

// The result is time * 1000 / length, cut toward zero. The order of the two queries is part of the
// check because the whole log is compared.
TEST_P(PositionTable, AsksTimeThenLengthAndTruncates) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  fake_sound::Script().timeMs = GetParam().time;
  fake_sound::Script().lengthMs = GetParam().length;
  EXPECT_EQ(PositionPerMille(), GetParam().perMille);
  const std::vector<Call> expected = {{"FSOUND_Stream_GetTime", {AsArg(stream)}, ""},
                                      {"FSOUND_Stream_GetLengthMs", {AsArg(stream)}, ""}};
  EXPECT_EQ(CallLog(), expected);
}

// 59999 * 1000 / 60000 is 999.98 and gives 999, so 1000 appears only when the end is reached. A
// length of 0 gives 0 in place of a division by zero. Nothing is clamped: 3 of 1 gives 3000. In
// the last row 2147483647 * 1000 is 500 * 2^32 - 1000, whose low 32 bits are -1000.
INSTANTIATE_TEST_SUITE_P(
    Positions, PositionTable,
    ::testing::Values(PositionCase{59999, 60000, 999}, PositionCase{119999, 120000, 999},
                      PositionCase{120000, 120000, 1000}, PositionCase{0, 120000, 0},
                      PositionCase{90000, 180000, 500}, PositionCase{0, 0, 0},
                      PositionCase{5, 0, 0}, PositionCase{-5, 0, 0}, PositionCase{-1, 1000, -1},
                      PositionCase{3, 1, 3000},
                      PositionCase{std::numeric_limits<int32_t>::max(), 1, -1000}));

}  // namespace
