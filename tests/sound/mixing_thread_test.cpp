// The real-time mixing threads never use the heap: every order a host gives
// (load, play, rate, volume, pause, seek, stop, restart, close) and the end
// of a stream, in every format and at rates that play directly and through
// the converter, while the pacing thread (the `none` output) or the
// device's callback (SDL's dummy driver) mixes. This program stands in for
// malloc and its kin and counts every call made on a thread that the
// library marks as mixing (fsound::MixingThreadScope); it is built without
// sanitizers, which have allocators of their own.
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "standin/sound/state/library.h"
#include "tests/sound/sound_test_support.h"

extern "C" {
void* __libc_malloc(size_t size);                  // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(size_t count, size_t size);    // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* p, size_t size);        // NOLINT(bugprone-reserved-identifier)
void* __libc_memalign(size_t align, size_t size);  // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* p);                         // NOLINT(bugprone-reserved-identifier)
}

namespace {

// Heap calls made on a mixing thread, and the size of the first one.
std::atomic<int64_t> gMixingAllocations{0};
std::atomic<int64_t> gMixingFrees{0};
std::atomic<int64_t> gFirstSize{-1};
// Blocks mixed on a mixing thread while the sequence ran: it did run.
std::atomic<int64_t> gMixingBlocks{0};

void CountAllocation(size_t size) {
  if (!fsound::OnMixingThread()) return;
  int64_t none = -1;
  gFirstSize.compare_exchange_strong(none, static_cast<int64_t>(size));
  gMixingAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  CountAllocation(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  CountAllocation(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  CountAllocation(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) {
  CountAllocation(size);
  return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) {
  CountAllocation(size);
  return __libc_memalign(align, size);
}
int posix_memalign(void** p, size_t align, size_t size) {
  CountAllocation(size);
  *p = __libc_memalign(align, size);
  return *p == nullptr ? ENOMEM : 0;
}
void free(void* p) {
  if (p != nullptr && fsound::OnMixingThread())
    gMixingFrees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
}

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct FormatCase {
  const char* name;
  const fixtures::Format* format;
  int rate;  // the file's
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kCases[] = {
    {"Wav44100", &fixtures::kWav, 44100},   {"Wav22050", &fixtures::kWav, 22050},
    {"Aiff32000", &fixtures::kAiff, 32000}, {"Flac48000", &fixtures::kFlac, 48000},
    {"Ogg8000", &fixtures::kOgg, 8000},     {"Mp344100", &fixtures::kMp3, 44100},
    {"Opus48000", &fixtures::kOpus, 48000},
};

// Rates set while it plays: the mix's, those the exact tables convert, one
// whose phases are interpolated, one that falls by more than twice, and a
// negative one (silence while the time runs back).
constexpr int kRates[] = {22050, 30000, 48000, 12345, 88200, -22050, 44100, 22050};

class MixingThreadTest : public ::testing::TestWithParam<std::tuple<const char*, FormatCase>> {
 protected:
  void SetUp() override {
    unsetenv("FSOUND_CLOCK");
    // The time reported is what has been mixed, so that it shows the
    // mixing thread running.
    setenv("FSOUND_LATENCY", "0", 1);
    setenv("FSOUND_FORMATS", "all", 1);  // FLAC and Opus open only so
    const std::string output = std::get<0>(GetParam());
    if (output == "device") setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("FSOUND_OUTPUT", output.c_str(), 1);
    ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1) << FSOUND_GetError();
    ASSERT_EQ(FSOUND_Standin_ManualClock(), 0) << "the mix runs on a thread of its own";
    FSOUND_Stream_SetBufferSize(1000);
    gMixingAllocations = 0;
    gMixingFrees = 0;
    gFirstSize = -1;
  }
  void TearDown() override {
    FSOUND_Close();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("FSOUND_FORMATS");
    unsetenv("FSOUND_LATENCY");
  }
  FSOUND_STREAM* Open(const fixtures::Signal& signal, const fixtures::Format& format) {
    blocks_.push_back(fixtures::Encode(signal, format));
    const std::vector<char>& bytes = blocks_.back();
    EXPECT_FALSE(bytes.empty()) << "cannot write " << format.name;
    return FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  }
  // Lets the mixing thread run for `ms` and counts that it did.
  static void Play(FSOUND_STREAM* s, int ms) {
    const int before = FSOUND_Stream_GetTime(s);
    SleepMs(ms);
    // On a loaded machine the mixing thread may run late: give it a while
    // to mix a block before counting this span as one it did not mix.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (FSOUND_Stream_GetTime(s) == before && Clock::now() < end) SleepMs(5);
    if (FSOUND_Stream_GetTime(s) != before) ++gMixingBlocks;
  }
  static bool WaitForTime(FSOUND_STREAM* s, int ms, int limitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end) {
      if (FSOUND_Stream_GetTime(s) >= ms) return true;
      SleepMs(5);
    }
    return false;
  }
  std::list<std::vector<char>> blocks_;
};

TEST_P(MixingThreadTest, NoOrderMakesTheMixUseTheHeap) {
  const FormatCase& c = std::get<1>(GetParam());
  gMixingBlocks = 0;
  // Long enough to play on at the fastest rates below, up to 11 times the
  // 8 kHz file's own.
  FSOUND_STREAM* s = Open(fixtures::Tone(440, 6.0, 0.5, c.rate), *c.format);
  ASSERT_NE(s, nullptr) << FSOUND_GetError();
  const int length = FSOUND_Stream_GetLengthMs(s);
  // Load: play unpaused at the file's own rate.
  int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 1);
  ASSERT_GE(ch, 0);
  ASSERT_EQ(FSOUND_SetPaused(ch, 0), 1);
  Play(s, 60);
  for (int hz : kRates) {
    ASSERT_EQ(FSOUND_SetFrequency(ch, hz), 1) << hz << " Hz: " << FSOUND_GetError();
    Play(s, 25);
  }
  ASSERT_EQ(FSOUND_SetVolume(ch, 128), 1);
  Play(s, 20);
  ASSERT_EQ(FSOUND_SetPaused(ch, 1), 1);
  SleepMs(20);
  ASSERT_EQ(FSOUND_SetPaused(ch, 0), 1);
  Play(s, 20);
  for (int ms : {length / 2, 100, length / 3}) {
    ASSERT_EQ(FSOUND_Stream_SetTime(s, ms), 1);
    Play(s, 20);
  }
  // Stop, then restart as the plugin does: back to 0, play, unpause.
  ASSERT_EQ(FSOUND_SetPaused(ch, 1), 1);
  ASSERT_EQ(FSOUND_Stream_Stop(s), 1);
  SleepMs(20);
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 0), 1);
  ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 1);
  ASSERT_GE(ch, 0);
  ASSERT_EQ(FSOUND_SetPaused(ch, 0), 1);
  ASSERT_EQ(FSOUND_SetFrequency(ch, 30000), 1);
  Play(s, 30);
  // Another file loaded in its place: the first closes while the second
  // plays; the second plays to its end.
  FSOUND_STREAM* next = Open(fixtures::Tone(660, 0.6, 0.5, c.rate), *c.format);
  ASSERT_NE(next, nullptr);
  const int next_ch = FSOUND_Stream_PlayEx(FSOUND_FREE, next, nullptr, 0);
  ASSERT_GE(next_ch, 0);
  Play(next, 30);
  ASSERT_EQ(FSOUND_Stream_Close(s), 1);
  ASSERT_EQ(FSOUND_SetFrequency(next_ch, 22050), 1);
  const int nextLength = FSOUND_Stream_GetLengthMs(next);
  ASSERT_EQ(FSOUND_Stream_SetTime(next, nextLength - 100), 1);
  ASSERT_TRUE(WaitForTime(next, nextLength, 30000)) << "it did not reach its end";
  // After the end, played again at the rate it ended with.
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, next, nullptr, 0), 0);
  Play(next, 30);
  ASSERT_EQ(FSOUND_Stream_Close(next), 1);

  EXPECT_GE(gMixingBlocks.load(), 10) << "the mixing thread hardly ran";
  EXPECT_EQ(gMixingAllocations.load(), 0)
      << "allocations on a mixing thread; the first of " << gFirstSize.load() << " bytes";
  EXPECT_EQ(gMixingFrees.load(), 0) << "frees on a mixing thread";
}

INSTANTIATE_TEST_SUITE_P(None, MixingThreadTest,
                         ::testing::Combine(::testing::Values("none"), ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<MixingThreadTest::ParamType>& p) {
                           return std::string(std::get<1>(p.param).name);
                         });
INSTANTIATE_TEST_SUITE_P(Device, MixingThreadTest,
                         ::testing::Combine(::testing::Values("device"),
                                            ::testing::Values(kCases[1], kCases[4])),
                         [](const ::testing::TestParamInfo<MixingThreadTest::ParamType>& p) {
                           return std::string(std::get<1>(p.param).name);
                         });

// The converter is the stand-in's own at every rate: nothing that played
// above, at any rate, loaded libsoxr (this program does not link it).
TEST(Converter, PlaysEveryRateWithoutLibsoxr) {
  unsetenv("FSOUND_CLOCK");
  setenv("FSOUND_OUTPUT", "none", 1);
  setenv("FSOUND_LATENCY", "0", 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  const std::vector<char> bytes =
      fixtures::Encode(fixtures::Tone(440, 0.5, 0.5, 22050), fixtures::kWav);
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  ASSERT_NE(s, nullptr);
  const int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  ASSERT_GE(ch, 0);
  SleepMs(50);
  ASSERT_EQ(FSOUND_SetFrequency(ch, 12345), 1);
  SleepMs(50);
  EXPECT_GT(FSOUND_Stream_GetTime(s), 0);
  FSOUND_Close();
  unsetenv("FSOUND_LATENCY");
  EXPECT_EQ(dlopen("libsoxr.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr) << "libsoxr was loaded";
}

}  // namespace
