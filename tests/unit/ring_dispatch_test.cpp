/*
 * Checks the control message's layout as C and C++ see it, then sends orders to plugin instances
 * and compares what follows: the sound calls, the instance's description and the player's state.
 * The usual path is to create an instance, load a temporary file, clear the call log and send one
 * order, so that the log holds the calls of that order alone. Instances have their own
 * descriptions but share one stream player, so an order sent through the ring acts on that player
 * once per attached instance.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/ring_events.h"
#include "tests/support/plugin_fixture.h"

extern "C" {
std::size_t ControlMessageSizeFromC(void);
std::size_t ControlMessageValueOffsetFromC(void);
void FillVolumeOrderFromC(ControlMessage* message, int32_t volume);
const char* TopicFromC(void);
int CodeFromC(int index);
}

namespace {

using Names = std::vector<std::string>;

// An address that faults when read: a handler that reads event data it must
// not read crashes the test.
void* const kUnreadable = reinterpret_cast<void*>(static_cast<std::uintptr_t>(16));

// The size is 80 bytes of text plus a 4-byte value, 84 with no padding. Both languages are asked
// because a difference would make one side read the value from the wrong place.
TEST(ControlMessageLayout, IsEightyFourBytesFromCAndCpp) {
  EXPECT_EQ(sizeof(ControlMessage), 84u);
  EXPECT_EQ(offsetof(ControlMessage, value), 80u);
  EXPECT_EQ(ControlMessageSizeFromC(), 84u);
  EXPECT_EQ(ControlMessageValueOffsetFromC(), 80u);
  EXPECT_STREQ(TopicFromC(), "QV_SndHub");
  const int codes[] = {2, 3, 4, 5, 6, 7, 8, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CodeFromC(i), codes[i]);

  ControlMessage message;
  // The four bytes of the value all differ, so a swapped byte order or a shifted offset fails at
  // least one of the checks below.
  FillVolumeOrderFromC(&message, 0x01020304);
  unsigned char bytes[sizeof message];
  std::memcpy(bytes, &message, sizeof message);
  // Little-endian value right after the 80-byte text.
  EXPECT_EQ(bytes[80], 0x04);
  EXPECT_EQ(bytes[81], 0x03);
  EXPECT_EQ(bytes[82], 0x02);
  EXPECT_EQ(bytes[83], 0x01);
}

// --- dispatch ------------------------------------------------------------------

class RingDispatch : public PluginTest {
 protected:
  // The log is cleared last so that calls made while the instance is created do not count in a
  // test. The assertion is fatal, and googletest skips the test body after a fatal failure in
  // SetUp, so the bodies can use instance_ unchecked.
  void SetUp() override {
    PluginTest::SetUp();
    instance_ = plugin_.Create();
    ASSERT_NE(instance_, nullptr);
    ClearCallLog();
  }
  HandlerInstance* instance_ = nullptr;
};

class IgnoredCode : public RingDispatch, public ::testing::WithParamInterface<int> {};

// A stream is loaded first so that a code wrongly taken for an order has something to act on and
// leaves a call in the log. LoadAndClear does not change the description, which is why INIT is
// still expected.
TEST_P(IgnoredCode, TouchesNeitherTheDataNorThePlayer) {
  TempFile file("audio");
  LoadAndClear(file);
  OnRingEvent(instance_, kUnreadable, GetParam(), kUnreadable);
  OnRingEvent(instance_, nullptr, GetParam(), nullptr);
  EXPECT_TRUE(CallLog().empty());
  EXPECT_STREQ(instance_->description, "INIT");
}

// Orders use the codes 2 to 8, so 1 and 9 lie just outside them. 255 is a defined code too, but
// receiving it must have no effect; 254 and 256 are its neighbours.
INSTANTIATE_TEST_SUITE_P(Codes, IgnoredCode,
                         ::testing::Values(255, 0, 1, 9, 254, 256, -1, -255,
                                           std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));

TEST_F(RingDispatch, LoadOrderSetsTheDescriptionThenLoadsAndPlays) {
  TempFile file("the audio");
  plugin_.SendText(CTL_LOAD, file.path());
  EXPECT_EQ(std::string(instance_->description), file.path());
  EXPECT_EQ(NamesStartingWith("FSOUND_"),
            (Names{"FSOUND_Stream_Open", "FSOUND_Stream_PlayEx", "FSOUND_SetPaused"}));
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(fake_sound::Opened().size(), 1u);
  EXPECT_EQ(fake_sound::Opened()[0].bytes, "the audio");
}

// The path is shown although nothing can be loaded from it. The old stream is closed all the same,
// so the log holds one close and no open.
TEST_F(RingDispatch, LoadOrderForAMissingFileStillShowsThePathAndEndsTheStream) {
  TempFile playing("playing");
  LoadAndClear(playing);
  const std::string missing = UniqueTempPath("does_not_exist");
  plugin_.SendText(CTL_LOAD, missing);
  EXPECT_EQ(std::string(instance_->description), missing);
  EXPECT_EQ(NamesStartingWith("FSOUND_"), Names{"FSOUND_Stream_Close"});
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
}

// The comparison ends at the first terminator, so it fails if any of the 60 old characters still
// follow the new text directly.
TEST_F(RingDispatch, LoadOrderOverwritesALongerDescription) {
  plugin_.SendText(CTL_LOAD, std::string(60, 'z'));
  plugin_.SendText(CTL_LOAD, "short");
  EXPECT_STREQ(instance_->description, "short");
}

TEST_F(RingDispatch, LoadOrderOfSeventyNineCharactersFillsTheDescription) {
  // A real file whose path is exactly 79 characters long.
  std::string path = UniqueTempPath("p");
  // Keeps the unsigned subtraction below from wrapping: a path of 30 characters gets 49 more, but
  // one of 80 would ask for a huge string.
  ASSERT_LT(path.size(), 79u);
  path += std::string(79 - path.size(), 'q');
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("audio", file);
    std::fclose(file);
  }
  std::unique_ptr<ControlMessage> record(new ControlMessage{});
  // The 80 bytes are the 79 characters and their terminator, which lands in the last byte of the
  // text.
  std::memcpy(record->text, path.c_str(), 80);
  fake_host::Send(CTL_TOPIC, CTL_LOAD, record.get());
  std::remove(path.c_str());
  EXPECT_EQ(std::string(instance_->description), path);
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);
}

TEST_F(RingDispatch, UnterminatedTextIsCutForTheDescriptionAndLoadsNothing) {
  // A real file under the first 79 bytes of the text: a load that cut the
  // text short would open it.
  std::string cut = UniqueTempPath("u");
  ASSERT_LT(cut.size(), 79u);
  cut += std::string(79 - cut.size(), 'w');
  TempFile playing("playing");
  LoadAndClear(playing);
  {
    std::FILE* file = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("audio", file);
    std::fclose(file);
  }
  // Exactly 80 bytes and no terminator: a read past them is caught.
  std::unique_ptr<char[]> text(new char[CTL_TEXT_SIZE]);
  std::memcpy(text.get(), cut.data(), 79);
  text[79] = 'x';
  // Just the text is sent, without the 4-byte value that follows it in a full message, so a load
  // that touched the value would also read out of bounds.
  fake_host::Send(CTL_TOPIC, CTL_LOAD, text.get());
  std::remove(cut.c_str());

  EXPECT_EQ(std::string(instance_->description), cut);
  EXPECT_EQ(instance_->description[79], '\0');
  EXPECT_EQ(CountCalls("FSOUND_Stream_Open"), 0u);
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr) << "acts as a path that cannot be opened";
}

// Null data drops the order as a whole. This differs from a path that cannot be opened, which
// closes the playing stream: here the stream must survive a null load order.
TEST_F(RingDispatch, NullEventDataIsIgnoredForTheCodesThatReadIt) {
  TempFile file("audio");
  LoadAndClear(file);
  for (int code : {CTL_LOAD, CTL_FREQUENCY, CTL_SEEK, CTL_VOLUME}) {
    fake_host::Send(CTL_TOPIC, code, nullptr);
    EXPECT_STREQ(instance_->description, "INIT") << code;
  }
  EXPECT_EQ(NamesStartingWith("FSOUND_"), Names{});
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);
}

TEST_F(RingDispatch, NullClientDataStillRunsTheOrder) {
  TempFile file("audio");
  std::unique_ptr<char[]> path = ExactText(file.path());
  // Called directly, because a send through the ring would pass the attached instance as client
  // data. With null there is no description to set, but the load still has to happen.
  OnRingEvent(nullptr, nullptr, CTL_LOAD, path.get());
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);
}

struct FrequencyCase {
  const char* text;
  std::int64_t hertz;
};

class FrequencyOrder : public RingDispatch, public ::testing::WithParamInterface<FrequencyCase> {};

// Channel 3 is the one the fake library hands out for the first play, here the one made by
// LoadAndClear.
TEST_P(FrequencyOrder, SetsTheParsedFrequency) {
  TempFile file("audio");
  LoadAndClear(file);
  plugin_.SendText(CTL_FREQUENCY, GetParam().text);
  EXPECT_EQ(CallsStartingWith("FSOUND_"),
            (std::vector<Call>{{"FSOUND_SetFrequency", {3, GetParam().hertz}, ""}}));
}

// Leading spaces are skipped and reading stops at the first character that is no digit, so "  -3a"
// gives -3. Text without a number gives 0, and numbers beyond 32 bits stop at the nearest limit.
// The lowest limit is written as a subtraction because 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(Texts, FrequencyOrder,
                         ::testing::Values(FrequencyCase{"22050", 22050},
                                           FrequencyCase{"  -3a", -3}, FrequencyCase{"none", 0},
                                           FrequencyCase{"", 0},
                                           FrequencyCase{"123456789012", 2147483647},
                                           FrequencyCase{"-123456789012", -2147483647 - 1}));

struct SeekOrderCase {
  const char* text;
  int length;
  std::int64_t ms;
};

class SeekOrder : public RingDispatch, public ::testing::WithParamInterface<SeekOrderCase> {};

TEST_P(SeekOrder, SeeksToTheFractionOfTheLength) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  fake_sound::Script().lengthMs = GetParam().length;
  plugin_.SendText(CTL_SEEK, GetParam().text);
  EXPECT_EQ(NamesStartingWith("FSOUND_"),
            (Names{"FSOUND_Stream_GetLengthMs", "FSOUND_Stream_SetTime"}));
  const std::vector<Call> sound = CallsStartingWith("FSOUND_Stream_SetTime");
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(sound[0].args, (std::vector<std::int64_t>{AsArg(stream), GetParam().ms}));
}

// The result is the fraction times the length, cut to whole milliseconds: 0.57 * 200000 falls just
// below 114000 as a double and gives 113999. Text without a number counts as 0, and "1e400"
// overflows a double and also ends at 0. 3000000 * 1000 is 3000000000, which wraps to -1294967296
// in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, SeekOrder,
    ::testing::Values(SeekOrderCase{"0.5", 180000, 90000}, SeekOrderCase{"0.57", 200000, 113999},
                      SeekOrderCase{"0.25", 240000, 60000}, SeekOrderCase{"abc", 180000, 0},
                      SeekOrderCase{"1e400", 1000, 0}, SeekOrderCase{"-0.5", 1000, -500},
                      SeekOrderCase{"3000000", 1000, -1294967296}));

TEST_F(RingDispatch, VolumeOrderReadsOnlyTheValue) {
  TempFile file("audio");
  LoadAndClear(file);
  // Text and value disagree on purpose: a volume taken from the text would show up as 999.
  plugin_.SendRecord(CTL_VOLUME, "999", 128);
  EXPECT_EQ(CallsStartingWith("FSOUND_"), (std::vector<Call>{{"FSOUND_SetVolume", {3, 128}, ""}}));
}

TEST_F(RingDispatch, PauseStopAndRestartOrdersRunTheirOperationsWithoutReadingData) {
  TempFile file("audio");
  LoadAndClear(file);
  fake_host::Send(CTL_TOPIC, CTL_PAUSE_TOGGLE, kUnreadable);
  fake_host::Send(CTL_TOPIC, CTL_STOP, kUnreadable);
  fake_host::Send(CTL_TOPIC, CTL_RESTART, kUnreadable);
  // The toggle makes the first two calls, the stop the next two and the restart the last three.
  EXPECT_EQ(NamesStartingWith("FSOUND_"),
            (Names{"FSOUND_GetPaused", "FSOUND_SetPaused", "FSOUND_SetPaused", "FSOUND_Stream_Stop",
                   "FSOUND_Stream_SetTime", "FSOUND_Stream_PlayEx", "FSOUND_SetPaused"}));
}

TEST_F(RingDispatch, OrdersWithoutAStreamCallNothing) {
  // Relies on the order codes being consecutive from frequency to volume. Load is left out because
  // it is the one order that works without a stream.
  for (int code = CTL_FREQUENCY; code <= CTL_VOLUME; ++code) plugin_.SendRecord(code, "0.5", 100);
  EXPECT_EQ(NamesStartingWith("FSOUND_"), Names{});
}

// --- several attached instances ------------------------------------------------

struct PauseDeliveryCase {
  int instances;
  signed char endsPaused;
};

class PauseWithInstances : public PluginTest,
                           public ::testing::WithParamInterface<PauseDeliveryCase> {};

// Every instance toggles the same shared stream, which starts unpaused. With two instances the
// flag goes 0, 1, 0 and the order has no lasting effect; with three it ends at 1.
TEST_P(PauseWithInstances, FlagFlipsOncePerInstance) {
  for (int i = 0; i < GetParam().instances; ++i) ASSERT_NE(plugin_.Create(), nullptr);
  TempFile file("audio");
  LoadAndClear(file);
  plugin_.SendText(CTL_PAUSE_TOGGLE, "");
  EXPECT_EQ(CountCalls("FSOUND_GetPaused"), static_cast<std::size_t>(GetParam().instances));
  EXPECT_EQ(fake_sound::PausedFlag(CurrentStreamPlayer().channel), GetParam().endsPaused);
}

INSTANTIATE_TEST_SUITE_P(Counts, PauseWithInstances,
                         ::testing::Values(PauseDeliveryCase{1, 1}, PauseDeliveryCase{2, 0},
                                           PauseDeliveryCase{3, 1}, PauseDeliveryCase{4, 0}));

// One order opens the file three times, and the second and third load close the stream before
// them. Just the last stream stays open, and it must be the one the player holds.
TEST_F(PluginTest, LoadOrderReachesEveryInstanceAndLoadsOncePerInstance) {
  HandlerInstance* a = plugin_.Create();
  HandlerInstance* b = plugin_.Create();
  HandlerInstance* c = plugin_.Create();
  ClearCallLog();
  TempFile file("shared audio");
  plugin_.SendText(CTL_LOAD, file.path());
  for (HandlerInstance* instance : {a, b, c}) {
    EXPECT_EQ(std::string(instance->description), file.path());
  }
  EXPECT_EQ(CountCalls("FSOUND_Stream_Open"), 3u);
  EXPECT_EQ(CountCalls("FSOUND_Stream_Close"), 2u) << "each load releases the one before";
  ASSERT_EQ(fake_sound::Opened().size(), 3u);
  EXPECT_TRUE(fake_sound::Opened()[0].closed);
  EXPECT_TRUE(fake_sound::Opened()[1].closed);
  EXPECT_FALSE(fake_sound::Opened()[2].closed);
  EXPECT_EQ(CurrentStreamPlayer().stream, fake_sound::Opened()[2].handle);
}

TEST_F(PluginTest, RestartAndVolumeRunOncePerInstance) {
  plugin_.Create();
  plugin_.Create();
  TempFile file("audio");
  LoadAndClear(file);
  plugin_.SendText(CTL_RESTART, "");
  EXPECT_EQ(CountCalls("FSOUND_Stream_PlayEx"), 2u);
  // The load took channel 3, and the two restarts took 4 and 5. The volume calls below therefore
  // both go to channel 5.
  EXPECT_EQ(CurrentStreamPlayer().channel, 5) << "a newly requested channel each time";
  ClearCallLog();
  plugin_.SendRecord(CTL_VOLUME, "", 64);
  EXPECT_EQ(CallsStartingWith("FSOUND_"), (std::vector<Call>{{"FSOUND_SetVolume", {5, 64}, ""},
                                                             {"FSOUND_SetVolume", {5, 64}, ""}}));
}

}  // namespace
