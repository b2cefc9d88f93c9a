#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/decimal_number.h"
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

TEST(ControlMessageLayout, IsEightyFourBytesFromCAndCpp) {
  EXPECT_EQ(sizeof(ControlMessage), 84u);
  EXPECT_EQ(offsetof(ControlMessage, value), 80u);
  EXPECT_EQ(ControlMessageSizeFromC(), 84u);
  EXPECT_EQ(ControlMessageValueOffsetFromC(), 80u);
  EXPECT_STREQ(TopicFromC(), "QV_SndHub");
  const int codes[] = {2, 3, 4, 5, 6, 7, 8, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CodeFromC(i), codes[i]);

  ControlMessage message;
  FillVolumeOrderFromC(&message, 0x01020304);
  unsigned char bytes[sizeof message];
  std::memcpy(bytes, &message, sizeof message);
  // Little-endian value right after the 80-byte text.
  EXPECT_EQ(bytes[80], 0x04);
  EXPECT_EQ(bytes[81], 0x03);
  EXPECT_EQ(bytes[82], 0x02);
  EXPECT_EQ(bytes[83], 0x01);
}

// --- number parsing ----------------------------------------------------------

struct IntegerCase {
  const char* text;
  int32_t value;
};

class IntegerText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, ReadsLikeADecimalIntegerAndSaturates) {
  std::unique_ptr<char[]> text = ExactText(GetParam().text);
  EXPECT_EQ(ParseDecimalInteger(text.get(), CTL_TEXT_SIZE), GetParam().value)
      << "\"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerText,
    ::testing::Values(IntegerCase{"22050", 22050}, IntegerCase{"  -3x", -3},
                      IntegerCase{"abc", 0}, IntegerCase{"", 0}, IntegerCase{"-", 0},
                      IntegerCase{"+", 0}, IntegerCase{"+7", 7}, IntegerCase{"+-3", 0},
                      IntegerCase{" \t\n\v\f\r12", 12}, IntegerCase{"1 2", 1},
                      IntegerCase{"007", 7}, IntegerCase{"44100.9", 44100},
                      IntegerCase{"- 5", 0}, IntegerCase{"0x10", 0},
                      IntegerCase{"2147483647", std::numeric_limits<int32_t>::max()},
                      IntegerCase{"-2147483648", std::numeric_limits<int32_t>::min()},
                      IntegerCase{"2147483648", std::numeric_limits<int32_t>::max()},
                      IntegerCase{"-2147483649", std::numeric_limits<int32_t>::min()},
                      IntegerCase{"99999999999999999999999999", std::numeric_limits<int32_t>::max()},
                      IntegerCase{"-99999999999999999999999999",
                                  std::numeric_limits<int32_t>::min()},
                      IntegerCase{"4294967296", std::numeric_limits<int32_t>::max()}));

TEST(IntegerText, StopsAtTheSizeGivenWithoutATerminator) {
  const char digits[4] = {'1', '2', '3', '4'};  // no terminator
  EXPECT_EQ(ParseDecimalInteger(digits, 3), 123);
  EXPECT_EQ(ParseDecimalInteger(digits, 4), 1234);
}

struct NumberCase {
  const char* text;
  double value;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsLikeADecimalNumber) {
  std::unique_ptr<char[]> text = ExactText(GetParam().text);
  const double parsed = ParseDecimalNumber(text.get(), CTL_TEXT_SIZE);
  EXPECT_EQ(parsed, GetParam().value) << "\"" << GetParam().text << "\"";
}

const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(NumberCase{"0.5", 0.5}, NumberCase{"0.57", 0.57}, NumberCase{".5", 0.5},
                      NumberCase{"5.", 5.0}, NumberCase{"+.25", 0.25},
                      NumberCase{"  -0.5", -0.5}, NumberCase{"1e-1", 0.1},
                      NumberCase{"2.5E3", 2500.0}, NumberCase{"1e+2", 100.0},
                      NumberCase{"1e", 1.0}, NumberCase{"1e+", 1.0}, NumberCase{"1ex", 1.0},
                      NumberCase{"0.5abc", 0.5}, NumberCase{"0.5.5", 0.5},
                      NumberCase{"abc", 0.0}, NumberCase{"", 0.0}, NumberCase{".", 0.0},
                      NumberCase{"-", 0.0}, NumberCase{"-.e5", 0.0},
                      NumberCase{"e5", 0.0},
                      // only decimal numbers count
                      NumberCase{"inf", 0.0}, NumberCase{"nan", 0.0},
                      NumberCase{"0x10", 0.0}, NumberCase{"infinity", 0.0},
                      // out of the range of a double
                      NumberCase{"1e400", kInf}, NumberCase{"-1e400", -kInf},
                      NumberCase{"0.001e312", kInf}, NumberCase{"0.001e309", 1e306}, NumberCase{"1000e-310", 1e-307},
                      NumberCase{"1e-400", 0.0}, NumberCase{"0.000001e-320", 0.0},
                      NumberCase{"1e99999999999999999999", kInf},
                      NumberCase{"3000000", 3e6}));

// The 752 significant digits of 2^-1075, exactly halfway between 0 and the
// smallest subnormal double.
const char kHalfSmallestSubnormal[] =
    "247032822920623272088284396434110686182529901307162382212792841250337753"
    "635104375932649918180817996189898282347722858865463328355177969898199387"
    "398005390939063150356595155702263922908583924491051844359318028499365361"
    "525003193704576782492193656236698636584807570015857692699037063119282795"
    "585513329278343384093519780155312465972635795746227664652728272200563740"
    "064854999770965994704540208281662262378573934507363390079677619305775067"
    "401763246736009689513405355374585166611342237666786041621596804619144672"
    "918403005300575308490487653917113865916462395249126236538818796362393732"
    "804238910186723484976682350898633885879256283027559956575244555072551893"
    "136908362547791869486679949683240497058210285131854513962138377228261454"
    "37693412532098591327667236328125";

struct LongNumberCase {
  std::string text;
  double value;
};

void PrintTo(const LongNumberCase& row, std::ostream* out) {
  *out << row.text.size() << " characters";
}

class LongNumberText : public ::testing::TestWithParam<LongNumberCase> {};

// Texts longer than a message can carry: ties decided by digits far beyond
// the 800th, which the conversion only counts as "nonzero digits followed".
TEST_P(LongNumberText, RoundsByEveryDigit) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(ParseDecimalNumber(text.c_str(), text.size() + 1), GetParam().value)
      << text.size() << " characters: " << text.substr(0, 40) << "...";
}

const double kSmallestSubnormal = 4.9406564584124654e-324;

INSTANTIATE_TEST_SUITE_P(
    Table, LongNumberText,
    ::testing::Values(
        // exactly halfway: to even, 0
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + "e-323", 0.0},
        // just above halfway, by a digit right after, or after 100 zeros
        // (beyond the 800th digit)
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + "1e-323", kSmallestSubnormal},
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + std::string(100, '0') +
                           "1e-323",
                       kSmallestSubnormal},
        LongNumberCase{std::string("0.") + kHalfSmallestSubnormal + std::string(100, '0') +
                           "e-323",
                       0.0},
        // 2^53 + 1 is halfway between 2^53 and 2^53 + 2: to even unless a
        // later digit, however far, says above
        LongNumberCase{"9007199254740993." + std::string(900, '0'), 9007199254740992.0},
        LongNumberCase{"9007199254740993." + std::string(900, '0') + "1", 9007199254740994.0},
        LongNumberCase{"9007199254740993" + std::string(900, '0') + "e-900", 9007199254740992.0},
        // many leading zeros, then the digits
        LongNumberCase{"0." + std::string(1000, '0') + "5e1000", 0.5},
        LongNumberCase{std::string(1000, '0') + "0.25", 0.25}));

TEST(NumberText, IgnoresTheProcessLocale) {
  // The parse reads the decimal grammar itself and consults no locale; a
  // text with a decimal comma is read up to the comma.
  std::unique_ptr<char[]> text = ExactText("0,5");
  EXPECT_EQ(ParseDecimalNumber(text.get(), CTL_TEXT_SIZE), 0.0);
}

// --- dispatch ------------------------------------------------------------------

class RingDispatch : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    instance_ = plugin_.Create();
    ASSERT_NE(instance_, nullptr);
    ClearCallLog();
  }
  HandlerInstance* instance_ = nullptr;
};

class IgnoredCode : public RingDispatch, public ::testing::WithParamInterface<int> {};

TEST_P(IgnoredCode, TouchesNeitherTheDataNorThePlayer) {
  TempFile file("audio");
  LoadAndClear(file);
  OnRingEvent(instance_, kUnreadable, GetParam(), kUnreadable);
  OnRingEvent(instance_, nullptr, GetParam(), nullptr);
  EXPECT_TRUE(CallLog().empty());
  EXPECT_STREQ(instance_->description, "INIT");
}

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
  ASSERT_EQ(fake_sound::Opened().size(), 1u);
  EXPECT_EQ(fake_sound::Opened()[0].bytes, "the audio");
}

TEST_F(RingDispatch, LoadOrderForAMissingFileStillShowsThePathAndEndsTheStream) {
  TempFile playing("playing");
  LoadAndClear(playing);
  const std::string missing = UniqueTempPath("does_not_exist");
  plugin_.SendText(CTL_LOAD, missing);
  EXPECT_EQ(std::string(instance_->description), missing);
  EXPECT_EQ(NamesStartingWith("FSOUND_"), Names{"FSOUND_Stream_Close"});
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
}

TEST_F(RingDispatch, LoadOrderOverwritesALongerDescription) {
  plugin_.SendText(CTL_LOAD, std::string(60, 'z'));
  plugin_.SendText(CTL_LOAD, "short");
  EXPECT_STREQ(instance_->description, "short");
}

TEST_F(RingDispatch, LoadOrderOfSeventyNineCharactersFillsTheDescription) {
  // A real file whose path is exactly 79 characters long.
  std::string path = UniqueTempPath("p");
  ASSERT_LT(path.size(), 79u);
  path += std::string(79 - path.size(), 'q');
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("audio", file);
    std::fclose(file);
  }
  std::unique_ptr<ControlMessage> record(new ControlMessage{});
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
  fake_host::Send(CTL_TOPIC, CTL_LOAD, text.get());
  std::remove(cut.c_str());

  EXPECT_EQ(std::string(instance_->description), cut);
  EXPECT_EQ(instance_->description[79], '\0');
  EXPECT_EQ(CountCalls("FSOUND_Stream_Open"), 0u);
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr) << "acts as a path that cannot be opened";
}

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
  OnRingEvent(nullptr, nullptr, CTL_LOAD, path.get());
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);
}

struct FrequencyCase {
  const char* text;
  std::int64_t hertz;
};

class FrequencyOrder : public RingDispatch,
                       public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyOrder, SetsTheParsedFrequency) {
  TempFile file("audio");
  LoadAndClear(file);
  plugin_.SendText(CTL_FREQUENCY, GetParam().text);
  EXPECT_EQ(CallsStartingWith("FSOUND_"),
            (std::vector<Call>{{"FSOUND_SetFrequency", {3, GetParam().hertz}, ""}}));
}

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

INSTANTIATE_TEST_SUITE_P(
    Texts, SeekOrder,
    ::testing::Values(SeekOrderCase{"0.5", 180000, 90000}, SeekOrderCase{"0.57", 200000, 113999},
                      SeekOrderCase{"0.25", 240000, 60000}, SeekOrderCase{"abc", 180000, 0},
                      SeekOrderCase{"1e400", 1000, 0}, SeekOrderCase{"-0.5", 1000, -500},
                      SeekOrderCase{"3000000", 1000, -1294967296}));

TEST_F(RingDispatch, VolumeOrderReadsOnlyTheValue) {
  TempFile file("audio");
  LoadAndClear(file);
  plugin_.SendRecord(CTL_VOLUME, "999", 128);
  EXPECT_EQ(CallsStartingWith("FSOUND_"),
            (std::vector<Call>{{"FSOUND_SetVolume", {3, 128}, ""}}));
}

TEST_F(RingDispatch, PauseStopAndRestartOrdersRunTheirOperationsWithoutReadingData) {
  TempFile file("audio");
  LoadAndClear(file);
  fake_host::Send(CTL_TOPIC, CTL_PAUSE_TOGGLE, kUnreadable);
  fake_host::Send(CTL_TOPIC, CTL_STOP, kUnreadable);
  fake_host::Send(CTL_TOPIC, CTL_RESTART, kUnreadable);
  EXPECT_EQ(NamesStartingWith("FSOUND_"),
            (Names{"FSOUND_GetPaused", "FSOUND_SetPaused", "FSOUND_SetPaused",
                   "FSOUND_Stream_Stop", "FSOUND_Stream_SetTime", "FSOUND_Stream_PlayEx",
                   "FSOUND_SetPaused"}));
}

TEST_F(RingDispatch, OrdersWithoutAStreamCallNothing) {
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
  EXPECT_EQ(CurrentStreamPlayer().channel, 5) << "a newly requested channel each time";
  ClearCallLog();
  plugin_.SendRecord(CTL_VOLUME, "", 64);
  EXPECT_EQ(CallsStartingWith("FSOUND_"),
            (std::vector<Call>{{"FSOUND_SetVolume", {5, 64}, ""},
                               {"FSOUND_SetVolume", {5, 64}, ""}}));
}

}  // namespace
