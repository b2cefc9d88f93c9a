// What the mixing path and a stream's open cost in heap traffic and time:
// a seek on a channel that plays through the converter (22050 Hz into the
// 44.1 kHz mix), and the open of a stream, in manual-clock mode, where the
// mix runs on the caller's thread.
//
// The program counts the allocations of its own thread by standing in for
// malloc and its kin (the library's operator new calls them too), so that
// what a seek makes the mix allocate and what an open allocates can be read
// off as counters.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fsound.h"
#include "standin/sound/fsound_standin.h"

extern "C" {
void* __libc_malloc(size_t size);                // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(size_t count, size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* p, size_t size);      // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* p);                       // NOLINT(bugprone-reserved-identifier)
}

namespace {

// This thread's heap calls and the bytes they asked for.
thread_local int64_t tAllocations = 0;
thread_local int64_t tFrees = 0;
thread_local int64_t tBytes = 0;

}  // namespace

extern "C" {
void* malloc(size_t size) {
  ++tAllocations;
  tBytes += static_cast<int64_t>(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++tAllocations;
  tBytes += static_cast<int64_t>(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  ++tAllocations;
  tBytes += static_cast<int64_t>(size);
  return __libc_realloc(p, size);
}
void free(void* p) {
  if (p != nullptr) ++tFrees;
  __libc_free(p);
}
}

namespace {

constexpr int kRate = 44100;
constexpr unsigned kMemoryMode = FSOUND_LOADMEMORY | FSOUND_MPEGACCURATE | FSOUND_HW2D;

// Two seconds of a stereo chord at 44.1 kHz, as a 16-bit WAV file in memory.
std::vector<char> ChordWav() {
  std::vector<float> frames(static_cast<size_t>(2 * kRate) * 2);
  for (size_t i = 0; i < frames.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    frames[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t));
    frames[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t));
  }
  const std::string path = "/tmp/fsound-mixing-bench-" + std::to_string(getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return {};
  sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
  sf_close(f);
  std::vector<char> bytes;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(in);
  }
  std::remove(path.c_str());
  return bytes;
}

bool StartLibrary(benchmark::State& state) {
  setenv("FSOUND_CLOCK", "manual", 1);
  setenv("FSOUND_OUTPUT", "none", 1);
  if (FSOUND_Init(kRate, 4, 0) == 0) {
    state.SkipWithError("FSOUND_Init failed");
    return false;
  }
  FSOUND_Stream_SetBufferSize(1000);
  return true;
}

// A seek on a channel playing at 22050 Hz, then the first millisecond mixed
// after it. Counters: `mix_allocations_per_seek` and `mix_frees_per_seek`,
// the heap calls of that mix (the mixing path's share of the seek), and
// `us_per_seek`, the seek and that mix together.
void BM_SeekAtHalfRate(benchmark::State& state) {
  const std::vector<char> bytes = ChordWav();
  if (bytes.empty()) return state.SkipWithError("cannot write the file");
  if (!StartLibrary(state)) return;
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  if (s == nullptr) return state.SkipWithError("open failed");
  const int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  FSOUND_SetFrequency(ch, 22050);
  FSOUND_Standin_AdvanceClock(50);
  int64_t allocations = 0, frees = 0, seeks = 0;
  double seconds = 0;
  int target = 0;
  for ([[maybe_unused]] auto _ : state) {
    target = (target + 337) % 1500;
    const auto start = std::chrono::steady_clock::now();
    FSOUND_Stream_SetTime(s, target);
    const int64_t a = tAllocations, f = tFrees;
    FSOUND_Standin_AdvanceClock(1);
    allocations += tAllocations - a;
    frees += tFrees - f;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++seeks;
  }
  state.counters["mix_allocations_per_seek"] =
      static_cast<double>(allocations) / static_cast<double>(seeks);
  state.counters["mix_frees_per_seek"] = static_cast<double>(frees) / static_cast<double>(seeks);
  state.counters["us_per_seek"] = 1e6 * seconds / static_cast<double>(seeks);
  FSOUND_Stream_Close(s);
  FSOUND_Close();
}
BENCHMARK(BM_SeekAtHalfRate)->Iterations(2000);

// The open of a stream on the 44.1 kHz file, closed again. Counters:
// `bytes_allocated_per_open` (what the open asks of the heap: the decode
// ring and every buffer made for the stream, each zero-filled as it is
// made) and `us_per_open`.
void BM_OpenAtMixingRate(benchmark::State& state) {
  const std::vector<char> bytes = ChordWav();
  if (bytes.empty()) return state.SkipWithError("cannot write the file");
  if (!StartLibrary(state)) return;
  int64_t allocated = 0, opens = 0;
  double seconds = 0;
  for ([[maybe_unused]] auto _ : state) {
    const int64_t b = tBytes;
    const auto start = std::chrono::steady_clock::now();
    FSOUND_STREAM* s =
        FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocated += tBytes - b;
    ++opens;
    if (s == nullptr) return state.SkipWithError("open failed");
    FSOUND_Stream_Close(s);
  }
  state.counters["bytes_allocated_per_open"] =
      static_cast<double>(allocated) / static_cast<double>(opens);
  state.counters["us_per_open"] = 1e6 * seconds / static_cast<double>(opens);
  FSOUND_Close();
}
BENCHMARK(BM_OpenAtMixingRate)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
