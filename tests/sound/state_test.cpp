// Start, close, errors, handles and the caller's memory block.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "tests/sound/sound_test_support.h"

using fixtures::Click;
using fixtures::FirstAbove;
using fixtures::Peak;
using fixtures::Tone;
using fixtures::ToneAmplitude;

namespace {

// A call and what it must return when it fails.
struct FailingCall {
  const char* name;
  std::function<long()> call;
  long failure;
};

std::vector<FailingCall> StreamAndChannelCalls(FSOUND_STREAM* s, const std::vector<char>& bytes) {
  return {
      {"Stream_Open",
       [&] {
         return FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size())) ==
                        nullptr
                    ? 0L
                    : 1L;
       },
       0},
      {"Stream_PlayEx",
       [=] { return static_cast<long>(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0)); }, -1},
      {"Stream_GetLengthMs", [=] { return static_cast<long>(FSOUND_Stream_GetLengthMs(s)); }, 0},
      {"Stream_GetTime", [=] { return static_cast<long>(FSOUND_Stream_GetTime(s)); }, 0},
      {"Stream_SetTime", [=] { return static_cast<long>(FSOUND_Stream_SetTime(s, 10)); }, 0},
      {"Stream_Stop", [=] { return static_cast<long>(FSOUND_Stream_Stop(s)); }, 0},
      {"Stream_Close", [=] { return static_cast<long>(FSOUND_Stream_Close(s)); }, 0},
      {"SetPaused", [] { return static_cast<long>(FSOUND_SetPaused(0, 1)); }, 0},
      {"GetPaused", [] { return static_cast<long>(FSOUND_GetPaused(0)); }, 0},
      {"SetFrequency", [] { return static_cast<long>(FSOUND_SetFrequency(0, 22050)); }, 0},
      {"SetVolume", [] { return static_cast<long>(FSOUND_SetVolume(0, 100)); }, 0},
  };
}

// Each call fails with "not initialised", whatever the error was before it;
// a null stream is refused as an invalid parameter first (and a play of it
// gives 0).
void ExpectAllFailUninitialised(FSOUND_STREAM* s, const std::vector<char>& bytes) {
  for (const FailingCall& c : StreamAndChannelCalls(s, bytes)) {
    FSOUND_Stream_SetBufferSize(1);  // leaves a different error code behind
    ASSERT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
    const std::string name = c.name;
    const bool nullStream = s == nullptr && name.rfind("Stream_", 0) == 0 && name != "Stream_Open";
    EXPECT_EQ(c.call(), nullStream && name == "Stream_PlayEx" ? 0 : c.failure) << c.name;
    EXPECT_EQ(FSOUND_GetError(), nullStream ? QV_FSERR_INVALID_PARAM : QV_FSERR_NOT_INITIALISED)
        << c.name;
  }
  // Closing what is not started is no failure.
  FSOUND_Close();
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NONE) << "Close";
}

class UninitialisedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FSOUND_CLOCK", "manual", 1);
    setenv("FSOUND_OUTPUT", "none", 1);
  }
  void TearDown() override { FSOUND_Close(); }
};

TEST_F(UninitialisedTest, CallsBeforeInitFailWithoutHarm) {
  std::vector<char> bytes = fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kWav);
  // A handle that was never issued, as a stray pointer would be.
  auto* bogus = reinterpret_cast<FSOUND_STREAM*>(bytes.data());
  ExpectAllFailUninitialised(bogus, bytes);
  ExpectAllFailUninitialised(nullptr, bytes);
}

TEST_F(UninitialisedTest, CallsAfterCloseFailWithoutHarm) {
  std::vector<char> bytes = fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kWav);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  ASSERT_NE(s, nullptr);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0);
  FSOUND_Standin_AdvanceClock(50);
  FSOUND_Close();
  ExpectAllFailUninitialised(s, bytes);

  // Started again, the library refuses the handle of the stream that Close ended.
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
  EXPECT_EQ(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), -1);
  EXPECT_EQ(FSOUND_Stream_Close(s), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
}

TEST_F(UninitialisedTest, OutputAndDriverAreChosenOnlyBeforeInit) {
  // Before an output type is chosen there is no driver to choose.
  EXPECT_EQ(FSOUND_SetDriver(7), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NOT_INITIALISED);
  EXPECT_EQ(FSOUND_SetOutput(FSOUND_OUTPUT_WINMM), 1);
  EXPECT_EQ(FSOUND_SetDriver(7), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
  EXPECT_EQ(FSOUND_SetDriver(0), 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  EXPECT_EQ(FSOUND_SetOutput(FSOUND_OUTPUT_WINMM), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_AFTER_INIT);
  FSOUND_Stream_SetBufferSize(1);
  EXPECT_EQ(FSOUND_SetDriver(0), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_AFTER_INIT);
  FSOUND_Close();
  EXPECT_EQ(FSOUND_SetOutput(FSOUND_OUTPUT_WINMM), 1);
}

TEST_F(UninitialisedTest, InitRefusesBadParameters) {
  struct Case {
    int rate, channels;
  };
  for (Case c : {Case{0, 64}, Case{-44100, 64}, Case{1000000, 64}, Case{65536, 64}, Case{96000, 64},
                 Case{44100, -1}, Case{44100, 1025}, Case{44100, 1 << 20}}) {
    EXPECT_EQ(FSOUND_Init(c.rate, c.channels, 0), 0) << c.rate << " Hz, " << c.channels;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_SetPaused(4096, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NOT_INITIALISED) << "still not initialised";
  }
}

TEST_F(UninitialisedTest, OutputThatCannotBeOpenedFailsInitWithCode3) {
  for (const char* output : {"speakers", "wav:", "wav:/nonexistent-directory/out.wav"}) {
    setenv("FSOUND_OUTPUT", output, 1);
    EXPECT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 0) << output;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INIT_OUTPUT) << output;
    EXPECT_EQ(FSOUND_SetPaused(4096, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NOT_INITIALISED) << output;
  }
}

TEST_F(UninitialisedTest, NoAudioDeviceFailsInitWithCode3) {
  // An audio driver that does not exist stands for a machine without sound.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  for (const char* output : {"device", ""}) {
    setenv("FSOUND_OUTPUT", output, 1);
    EXPECT_EQ(FSOUND_Standin_DeviceAvailable(), 0);
    EXPECT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INIT_OUTPUT);
  }
  unsetenv("FSOUND_OUTPUT");
  EXPECT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 0) << "unset means the device";
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INIT_OUTPUT);
  unsetenv("SDL_AUDIODRIVER");
}

// Whether any shared object whose path holds `name` is mapped in this process.
bool Mapped(const char* name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// SDL is loaded only for the device output: a WAV file or no output starts
// without it. Checked in a fresh child process, where no earlier test can
// have opened a device; the device output then maps it (with SDL's dummy
// driver, which every machine has).
TEST_F(UninitialisedTest, OnlyTheDeviceOutputLoadsSdl) {
  const std::string wav = "wav:" + ::testing::TempDir() + "/no-sdl.wav";
  for (const char* output : {"none", wav.c_str(), "device"}) {
    const bool device = std::strcmp(output, "device") == 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("FSOUND_OUTPUT", output, 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      int code = Mapped("libSDL2") ? 10 : 0;
      if (code == 0 && FSOUND_Init(kMixRate, kChannelCount, 0) == 0) code = 11;
      if (code == 0 && Mapped("libSDL2") != device) code = 12;
      FSOUND_Close();
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << output << ": 10 SDL mapped before Init, 11 Init failed, 12 SDL "
        << (device ? "not mapped for the device" : "mapped without the device");
  }
}

TEST_F(UninitialisedTest, ClockModeFollowsTheEnvironment) {
  EXPECT_EQ(FSOUND_Standin_ManualClock(), 1);
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(10), 1);
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(-1), 0);
  unsetenv("FSOUND_CLOCK");
  EXPECT_EQ(FSOUND_Standin_ManualClock(), 0);
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(10), 0) << "real time: the clock cannot be advanced";
}

// ---- started ----

using StateTest = ManualClockTest;

TEST_F(StateTest, InitAgainWithoutCloseKeepsWhatPlays) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 1.0, 0.5));
  int ch = Play(s);
  Advance(200);
  // What the plugin does for each new instance: the channels fall silent,
  // the stream stays open where it was.
  FSOUND_SetOutput(FSOUND_OUTPUT_WINMM);
  FSOUND_SetDriver(0);
  EXPECT_EQ(FSOUND_Init(kMixRate, 64, 0), 1);
  EXPECT_EQ(FSOUND_Stream_SetBufferSize(1000), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 200);
  EXPECT_EQ(FSOUND_GetPaused(ch), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << "the old handle is dead";
  Advance(200);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 200);
  fixtures::Output out = Heard();
  EXPECT_NEAR(ToneAmplitude(out.left, FramesIn(100), FramesIn(190), 440, kMixRate),
              0.5 * kFullVolumeGain, 0.005);
  EXPECT_EQ(Peak(out.left, FramesIn(210), FramesIn(400)), 0.0);
  // Played again, it goes on from there, on one of the 64 channels now.
  EXPECT_GT(FSOUND_Stream_PlayEx(kChannelCount, s, nullptr, 0), ch);
  Advance(100);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 300);
}

TEST_F(StateTest, CloseEndsEveryStreamAndChannel) {
  FSOUND_STREAM* a = OpenSignal(Tone(440, 1.0, 0.5));
  FSOUND_STREAM* b = OpenSignal(Tone(1000, 1.0, 0.5));
  Play(a);
  int cb = Play(b);
  Advance(100);
  FSOUND_Close();
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  EXPECT_EQ(FSOUND_GetPaused(cb), 0);
  Advance(100);
  EXPECT_EQ(Peak(Heard().left, FramesIn(100), FramesIn(200)), 0.0) << "nothing plays on";
  EXPECT_EQ(FSOUND_Stream_Stop(a), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
}

TEST_F(StateTest, ForeignHandlesAreRefused) {
  std::vector<char> junk(64, 0);
  for (FSOUND_STREAM* h :
       {static_cast<FSOUND_STREAM*>(nullptr), reinterpret_cast<FSOUND_STREAM*>(junk.data()),
        reinterpret_cast<FSOUND_STREAM*>(uintptr_t{1})}) {
    EXPECT_EQ(FSOUND_Stream_PlayEx(FSOUND_FREE, h, nullptr, 0), h == nullptr ? 0 : -1);
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Stream_GetTime(h), 0);
    EXPECT_EQ(FSOUND_Stream_GetLengthMs(h), 0);
    EXPECT_EQ(FSOUND_Stream_SetTime(h, 5), 0);
    EXPECT_EQ(FSOUND_Stream_Stop(h), 0);
    EXPECT_EQ(FSOUND_Stream_Close(h), 0);
  }
  EXPECT_EQ(junk, std::vector<char>(64, 0));
}

// ---- opening ----

struct BadData {
  const char* name;
  std::function<std::vector<char>()> make;
  int error;
};

void PrintTo(const BadData& c, std::ostream* os) { *os << c.name; }

class CorruptDataTest : public ManualClockTest, public ::testing::WithParamInterface<BadData> {};

TEST_P(CorruptDataTest, OpenGivesNullAndTheErrorCode) {
  std::vector<char> bytes = GetParam().make();
  ASSERT_FALSE(bytes.empty());
  std::vector<char> before = bytes;
  EXPECT_EQ(Open(bytes), nullptr);
  EXPECT_EQ(FSOUND_GetError(), GetParam().error);
  EXPECT_EQ(blocks_.back(), before) << "the block is only read";
  // The library still works.
  FSOUND_STREAM* good = OpenSignal(Tone(440, 0.2, 0.5));
  EXPECT_NE(good, nullptr);
}

std::vector<char> ValidWav() { return fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kWav); }
std::vector<char> ValidFlac() { return fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kFlac); }
std::vector<char> ValidOgg() { return fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kOgg); }

// A 16-bit stereo PCM WAV file written by hand, whose 44-byte header claims
// `rate` frames a second, followed by `frames` frames of silence.
std::vector<char> WavClaimingRate(uint32_t rate, uint32_t frames) {
  std::vector<char> b;
  auto text = [&](const char* four) { b.insert(b.end(), four, four + 4); };
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const uint32_t dataBytes = frames * 4;
  text("RIFF");
  le(36 + dataBytes, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);         // PCM
  le(2, 2);         // channels
  le(rate, 4);      // frames a second
  le(rate * 4, 4);  // bytes a second (wraps for absurd rates, as in such files)
  le(4, 2);         // bytes a frame
  le(16, 2);        // bits a sample
  text("data");
  le(dataBytes, 4);
  b.resize(b.size() + dataBytes, 0);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Data, CorruptDataTest,
    ::testing::Values(
        BadData{"text",
                [] {
                  std::string words = "this is not audio at all, only words\n";
                  return std::vector<char>(words.begin(), words.end());
                },
                QV_FSERR_UNKNOWN_FORMAT},
        BadData{"zeros", [] { return std::vector<char>(4096, 0); }, QV_FSERR_UNKNOWN_FORMAT},
        BadData{"one_byte", [] { return std::vector<char>(1, 'R'); }, QV_FSERR_UNKNOWN_FORMAT},
        // What the real library cannot read it calls an unknown format.
        BadData{"riff_header_only",
                [] {
                  auto b = ValidWav();
                  b.resize(12);
                  return b;
                },
                QV_FSERR_UNKNOWN_FORMAT},
        BadData{"wav_with_zero_channels",
                [] {
                  auto b = ValidWav();
                  b[22] = 0;
                  b[23] = 0;
                  return b;
                },
                QV_FSERR_UNKNOWN_FORMAT},
        BadData{"wav_with_unknown_encoding",
                [] {
                  auto b = ValidWav();
                  b[20] = 0x55;
                  b[21] = 0x55;
                  return b;
                },
                QV_FSERR_UNKNOWN_FORMAT},
        BadData{"flac_cut_in_its_header",
                [] {
                  auto b = ValidFlac();
                  b.resize(20);
                  return b;
                },
                QV_FSERR_UNKNOWN_FORMAT},
        BadData{"ogg_cut_in_its_headers",
                [] {
                  auto b = ValidOgg();
                  b.resize(64);
                  return b;
                },
                QV_FSERR_LOADING},
        // The decode buffer is sized by the rate: a header claiming a rate of
        // gigahertz must not make the library allocate gigabytes.
        BadData{"wav_claiming_a_gigahertz_rate", [] { return WavClaimingRate(1073815296, 2); },
                QV_FSERR_LOADING},
        BadData{"wav_claiming_just_above_the_highest_rate",
                [] { return WavClaimingRate(768001, 2); }, QV_FSERR_LOADING}),
    [](const ::testing::TestParamInfo<BadData>& p) { return std::string(p.param.name); });

TEST_F(StateTest, OpensAStreamAtTheHighestRate) {
  FSOUND_STREAM* s = Open(WavClaimingRate(768000, 7680));
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 10);
  Play(s);
  Advance(50);
  EXPECT_EQ(FSOUND_Stream_Close(s), 1);
}

TEST_F(StateTest, OpenRefusesMissingOrEmptyData) {
  std::vector<char> bytes = fixtures::Encode(Tone(440, 0.2, 0.5), fixtures::kWav);
  EXPECT_EQ(FSOUND_Stream_Open(nullptr, kMemoryMode, 0, 100), nullptr);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
  // No bytes, as the real library says, is no file.
  for (int length : {0, -1}) {
    EXPECT_EQ(FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, length), nullptr) << length;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_FILE_NOT_FOUND) << length;
  }
  EXPECT_EQ(FSOUND_Stream_Open(bytes.data(), kMemoryMode, -4, 100), nullptr);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
}

// An ID3v2 tag of a megabyte before a WAV file: the audio is the WAV's.
TEST_F(StateTest, WavBehindAnId3TagPlaysAsTheWav) {
  const std::vector<char> wav = fixtures::Encode(Click(0.5, 1000, 0.5), fixtures::kWav);
  const int body = 1 << 20;
  std::vector<char> bytes = {'I',
                             'D',
                             '3',
                             4,
                             0,
                             0,
                             static_cast<char>((body >> 21) & 127),
                             static_cast<char>((body >> 14) & 127),
                             static_cast<char>((body >> 7) & 127),
                             static_cast<char>(body & 127)};
  bytes.resize(bytes.size() + body, 0);
  bytes.insert(bytes.end(), wav.begin(), wav.end());
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 500);
  Play(s);
  Advance(600);
  EXPECT_EQ(FirstAbove(Heard().left, 0, 0.1), 1000);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 500);
}

// A hundred thousand empty ID3v2 tags in a row before a WAV file (a
// megabyte): every one is skipped, and the audio is the WAV's.
TEST_F(StateTest, WavBehindManyStackedId3TagsPlaysAsTheWav) {
  const std::vector<char> wav = fixtures::Encode(Click(0.5, 1000, 0.5), fixtures::kWav);
  const char emptyTag[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  std::vector<char> bytes;
  for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), emptyTag, emptyTag + sizeof emptyTag);
  bytes.insert(bytes.end(), wav.begin(), wav.end());
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 500);
  Play(s);
  Advance(600);
  EXPECT_EQ(FirstAbove(Heard().left, 0, 0.1), 1000);
}

TEST_F(StateTest, StreamReadsFromAnOffsetInTheBlock) {
  std::vector<char> wav = fixtures::Encode(Click(0.2, 100, 0.5), fixtures::kWav);
  std::vector<char> bytes(37 + wav.size(), 'x');
  std::copy(wav.begin(), wav.end(), bytes.begin() + 37);
  blocks_.push_back(bytes);
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(blocks_.back().data(), kMemoryMode, 37, static_cast<int>(wav.size()));
  ASSERT_NE(s, nullptr) << FSOUND_GetError();
  Play(s);
  Advance(50);
  EXPECT_EQ(FirstAbove(Heard().left, 0, 0.1), 100);
}

TEST_F(StateTest, OpensAFileByName) {
  std::vector<char> wav = fixtures::Encode(Click(0.2, 300, 0.5), fixtures::kWav);
  std::string path = TestOutputPath(".input.wav");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(wav.data(), 1, wav.size(), f);
  fclose(f);
  FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_MPEGACCURATE, 0, 0);
  ASSERT_NE(s, nullptr) << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 200);
  Play(s);
  Advance(50);
  EXPECT_EQ(FirstAbove(Heard().left, 0, 0.1), 300);

  EXPECT_EQ(FSOUND_Stream_Open((path + ".missing").c_str(), 0, 0, 0), nullptr);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_FILE_NOT_FOUND);
}

// The block lives in pages that can only be read: a write by the library
// would crash the test, and so would a read after the stream is closed.
TEST_F(StateTest, MemoryBlockIsOnlyReadAndNotTouchedAfterClose) {
  std::vector<char> wav = fixtures::Encode(Tone(440, 2.0, 0.5), fixtures::kFlac);
  const size_t size = wav.size();
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::memcpy(pages, wav.data(), size);
  ASSERT_EQ(mprotect(pages, size, PROT_READ), 0);

  FSOUND_STREAM* s =
      FSOUND_Stream_Open(static_cast<const char*>(pages), kMemoryMode, 0, static_cast<int>(size));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  Advance(300);
  FSOUND_Stream_SetTime(s, 1500);
  FSOUND_SetFrequency(ch, 30000);
  Advance(100);
  ASSERT_EQ(FSOUND_Stream_Close(s), 1);
  EXPECT_EQ(std::memcmp(pages, wav.data(), size), 0);
  ASSERT_EQ(munmap(pages, size), 0);
  Advance(300);
  EXPECT_EQ(Peak(Heard().left, FramesIn(400), FramesIn(700)), 0.0);
}

// ---- the manual clock and the WAV file ----

TEST_F(StateTest, ManySmallAdvancesDoNotDrift) {
  for (int i = 0; i < 1000; ++i) Advance(1);
  EXPECT_EQ(Heard().Frames(), 44100);
  for (int i = 0; i < 333; ++i) Advance(3);  // 1999 ms in all
  EXPECT_EQ(Heard().Frames(), 1999 * 44100 / 1000);
  Advance(0);
  EXPECT_EQ(Heard().Frames(), 1999 * 44100 / 1000);
}

TEST_F(StateTest, WavFileContinuesAcrossCloseWithSilenceBetween) {
  Advance(100);
  FSOUND_Close();
  EXPECT_EQ(Heard().Frames(), FramesIn(100));
  // Closed: the timeline goes on with silence.
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(50), 1);
  EXPECT_EQ(Heard().Frames(), FramesIn(150));

  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  FSOUND_STREAM* s = OpenSignal(Click(0.2, 500, 0.5));
  Play(s);
  Advance(100);
  FSOUND_Close();
  fixtures::Output out = Heard();
  EXPECT_EQ(out.Frames(), FramesIn(250));
  EXPECT_EQ(FirstAbove(out.left, 0, 0.1), FramesIn(150) + 500)
      << "sample index = total ms advanced since the first start x rate / 1000";
}

TEST_F(StateTest, BufferSizeAcceptsOnlyPositiveValues) {
  for (int ms : {0, -5, 1, 49, 100001}) {
    EXPECT_EQ(FSOUND_Stream_SetBufferSize(ms), 0) << ms;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << ms;
  }
  for (int ms : {50, 1000, 100000}) {
    EXPECT_EQ(FSOUND_Stream_SetBufferSize(ms), 1) << ms;
    // Whatever the buffer, a stream plays through exactly.
    FSOUND_STREAM* s = OpenSignal(Click(0.3, 12000, 0.5));
    ASSERT_NE(s, nullptr);
    int64_t start = Heard().Frames();
    Play(s);
    Advance(350);
    EXPECT_EQ(FirstAbove(Heard().left, start, 0.1), start + 12000) << ms;
    FSOUND_Stream_Close(s);
  }
}

}  // namespace
