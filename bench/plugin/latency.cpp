// Latency to sound: from the load order on the ring to the first non-silent
// sample that the stand-in sound library writes, in real time, with its WAV
// output (FSOUND_OUTPUT=wav:PATH) polled as it grows.
//
//   plugin_latency make wav|mp3 PATH     writes a 5 MiB test file
//   plugin_latency measure FILE [TRIALS] prints each trial and the median
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/plugin/bench_host.h"
#include "control/control_message.h"
#include "tests/support/audio_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTargetBytes = std::size_t{5} * 1024 * 1024;
constexpr std::int64_t kWavHeader = 44;
constexpr int kThreshold = 64;  // of 32767: well above dither, far below the tone

bool Write(const std::string& path, const std::vector<char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
  std::fclose(file);
  return ok;
}

// Notes from the first sample on, so that the file sounds at once.
fixtures::Signal Music(double seconds) {
  const int count = static_cast<int>(seconds * 4) + 1;
  std::vector<double> notes;
  notes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) notes.push_back(220.0 * (1 + i % 7));
  fixtures::Signal mono = fixtures::ToneSequence(notes, 0.25, 0.5);
  mono.samples.resize(static_cast<std::size_t>(seconds * mono.rate));
  return fixtures::Stereo(mono, mono);
}

int Make(const std::string& kind, const std::string& path) {
  const fixtures::Format& format = kind == "mp3" ? fixtures::kMp3 : fixtures::kWav;
  // Find the duration that makes 5 MiB in this format, from a short sample.
  const double probeSeconds = 10.0;
  const std::size_t probe = fixtures::Encode(Music(probeSeconds), format).size();
  if (probe == 0) {
    std::fprintf(stderr, "cannot encode %s\n", kind.c_str());
    return 1;
  }
  const double seconds =
      probeSeconds * static_cast<double>(kTargetBytes) / static_cast<double>(probe);
  const std::vector<char> bytes = fixtures::Encode(Music(seconds), format);
  if (!Write(path, bytes)) return 1;
  std::printf("%s: %.1f s, %zu bytes\n", path.c_str(), seconds, bytes.size());
  return 0;
}

std::int64_t FileSize(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

// Milliseconds from the order to the first loud sample in the output, or -1.
double Trial(const std::string& file, const std::string& output) {
  PluginDriver& plugin = bench_host::Plugin();
  HandlerInstance* instance = plugin.Create();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the output runs steadily
  const int fd = ::open(output.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::int64_t offset = std::max<std::int64_t>(kWavHeader, FileSize(fd));
  offset = kWavHeader + (offset - kWavHeader) / 4 * 4;  // a whole stereo frame

  ControlMessage load{};
  std::strncpy(load.text, file.c_str(), CTL_TEXT_SIZE - 1);
  const Clock::time_point start = Clock::now();
  plugin.Send(CTL_LOAD, &load);
  double latency = -1;
  std::vector<std::int16_t> samples;
  while (Clock::now() - start < std::chrono::seconds(2) && latency < 0) {
    const std::int64_t end = FileSize(fd) / 4 * 4;
    if (end > offset) {
      samples.resize(static_cast<std::size_t>(end - offset) / 2);
      const ssize_t got =
          ::pread(fd, samples.data(), static_cast<std::size_t>(end - offset), offset);
      if (got > 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 2; ++i) {
          if (std::abs(samples[i]) > kThreshold) {
            latency = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
          }
        }
        offset += got / 4 * 4;
      }
    }
    if (latency < 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::close(fd);
  plugin.Destroy(instance);
  return latency;
}

int Measure(const std::string& file, int trials) {
  const std::string output = "/tmp/qv_plugin_latency_" + std::to_string(::getpid()) + ".wav";
  ::setenv("FSOUND_OUTPUT", ("wav:" + output).c_str(), 1);
  ::unsetenv("FSOUND_CLOCK");  // real time
  std::vector<double> results;
  for (int i = 0; i < trials; ++i) {
    const double ms = Trial(file, output);
    std::printf("trial %d: %.2f ms\n", i + 1, ms);
    if (ms < 0) {
      ::unlink(output.c_str());
      return 1;
    }
    results.push_back(ms);
  }
  ::unlink(output.c_str());
  std::sort(results.begin(), results.end());
  std::printf("latency_ms median=%.2f min=%.2f max=%.2f trials=%d\n", results[results.size() / 2],
              results.front(), results.back(), trials);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) {
    return Measure(argv[2], argc >= 4 ? std::atoi(argv[3]) : 11);
  }
  std::fprintf(stderr, "usage: %s make wav|mp3 PATH | measure FILE [TRIALS]\n", argv[0]);
  return 2;
}
