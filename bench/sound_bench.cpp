// Cost of the stand-in sound library, in process: decoding and mixing one
// stereo 44.1 kHz stream in manual-clock mode, side by side with the same
// decoding library called directly on the same bytes in memory (libsndfile,
// libvorbisfile, libopusfile, libmpg123); 64 channels playing at once; a
// channel at another rate beside the converters; and seeks in hour-long files
// of every format beside the cost of decoding one second of them.
//
// Each benchmark reports `cpu_per_audio_s`: CPU seconds spent per second of
// audio (0.01 is 1% of one core), measured as this process's CPU time.
// Whole-process figures (layout-host against sox, ffmpeg, mpg123,
// sndfile-convert and opusdec as programs) come from bench/process_bench.py.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpg123.h>
#include <opusfile.h>
#include <samplerate.h>
#include <sndfile.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/fsound.h"
#include "standin/sound/fsound_standin.h"

namespace {

constexpr int kAudioSeconds = 10;
constexpr int kRate = 44100;
constexpr unsigned kMemoryMode = FSOUND_LOADMEMORY | FSOUND_MPEGACCURATE | FSOUND_HW2D;

// The formats of the 10 s file, in the order of the benchmarks' argument.
// Opus is made by opusenc from the WAV file (Opus is always decoded at
// 48 kHz, so the stand-in plays it through its resampler into the 44.1 kHz
// mix); the others are written by libsndfile.
struct FormatInfo {
  const char* extension;
  int sndfileFormat;  // 0: made by opusenc
};
const FormatInfo kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},          {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},          {"opus", 0},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};
constexpr int kFormatCount = static_cast<int>(std::size(kFormats));

// Runs `args` (a program found on PATH, then its arguments) with its output
// discarded; true when it ran and exited with 0.
bool RunQuietly(std::vector<const char*> args) {
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args.data()),
                        environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string BenchDir() {
  const char* dir = std::getenv("FSOUND_BENCH_DIR");
  std::string d = dir != nullptr ? dir : "/tmp/fsound-bench-" + std::to_string(getpid());
  mkdir(d.c_str(), 0755);
  return d;
}

// A stereo file of `kAudioSeconds`: a chord that moves, with a little noise,
// so that lossy encoders have real work. Written once per run.
const std::string& TestFile(const FormatInfo& f) {
  static std::map<std::string, std::string> paths;
  auto it = paths.find(f.extension);
  if (it != paths.end()) return it->second;
  std::string path = BenchDir() + "/stereo-10s." + f.extension;
  if (f.sndfileFormat == 0) {
    const std::string& wav = TestFile(kFormats[0]);
    std::string made = path + ".tmp";
    bool ok = !wav.empty() && RunQuietly({"opusenc", "--quiet", wav.c_str(), made.c_str()}) &&
              rename(made.c_str(), path.c_str()) == 0;
    return paths.emplace(f.extension, ok ? path : "").first->second;
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = f.sndfileFormat;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file != nullptr) {
    std::vector<float> frames(std::size_t{2} * kRate);
    unsigned noise = 12345;
    for (int second = 0; second < kAudioSeconds; ++second) {
      for (int i = 0; i < kRate; ++i) {
        double t = static_cast<double>(second * kRate + i) / kRate;
        double base = 220.0 * (1 + second % 4);
        noise = noise * 1103515245u + 12345u;
        double n = (static_cast<double>(noise >> 16) / 32768.0 - 1.0) * 0.02;
        const std::size_t at = std::size_t{2} * i;  // the frame's left sample
        frames[at] = static_cast<float>(0.3 * std::sin(2 * M_PI * base * t) +
                                        0.2 * std::sin(2 * M_PI * base * 1.5 * t) + n);
        frames[at + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * base * 1.25 * t) +
                                            0.2 * std::sin(2 * M_PI * base * 2 * t) - n);
      }
      sf_writef_float(file, frames.data(), kRate);
    }
    sf_close(file);
  }
  return paths.emplace(f.extension, file != nullptr ? path : "").first->second;
}

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StartLibrary(benchmark::State& state, int channels) {
  setenv("FSOUND_CLOCK", "manual", 1);
  setenv("FSOUND_OUTPUT", "none", 1);
  setenv("FSOUND_FORMATS", "all", 1);  // FLAC and Opus open only so
  if (FSOUND_Init(kRate, channels, 0) == 0) {
    state.SkipWithError("FSOUND_Init failed");
    return false;
  }
  FSOUND_Stream_SetBufferSize(1000);
  return true;
}

void ReportCpuPerAudioSecond(benchmark::State& state, double cpuSeconds, double audioSecondsEach) {
  state.counters["cpu_per_audio_s"] =
      cpuSeconds / (static_cast<double>(state.iterations()) * audioSecondsEach);
}

// A file's bytes, read by a decoding library through its callbacks.
struct MemoryFile {
  const std::vector<char>* bytes;
  size_t at = 0;

  size_t Read(void* out, size_t n) {
    n = std::min(n, bytes->size() - at);
    std::memcpy(out, bytes->data() + at, n);
    at += n;
    return n;
  }
  // Whence as for fseek; false when the target is outside the file.
  bool Seek(long long offset, int whence) {
    long long base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<long long>(at)
                                          : static_cast<long long>(bytes->size());
    long long target = base + offset;
    if (target < 0 || target > static_cast<long long>(bytes->size())) return false;
    at = static_cast<size_t>(target);
    return true;
  }
};

sf_count_t SfLength(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  return m->Seek(offset, whence) ? static_cast<sf_count_t>(m->at) : -1;
}
sf_count_t SfRead(void* out, sf_count_t n, void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->Read(out, static_cast<size_t>(n)));
}
sf_count_t SfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SfTell(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->at);
}

size_t OvRead(void* out, size_t size, size_t count, void* user) {
  return size == 0 ? 0 : static_cast<MemoryFile*>(user)->Read(out, size * count) / size;
}
int OvSeek(void* user, ogg_int64_t offset, int whence) {
  return static_cast<MemoryFile*>(user)->Seek(offset, whence) ? 0 : -1;
}
long OvTell(void* user) { return static_cast<long>(static_cast<MemoryFile*>(user)->at); }

// Decodes the whole file from memory with the library the stand-in uses for
// its format, as directly as that library allows, to 32-bit float (as the
// stand-in's decoders do), and returns the frames decoded or -1.
long long DecodeWithLibrary(int format, const std::vector<char>& bytes, std::vector<float>& out) {
  MemoryFile memory{&bytes};
  long long frames = 0;
  switch (format) {
    case 0:    // WAV
    case 1: {  // FLAC: libsndfile, sf_readf_float
      SF_VIRTUAL_IO io{SfLength, SfSeek, SfRead, SfWrite, SfTell};
      SF_INFO info{};
      SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &memory);
      if (f == nullptr) return -1;
      const sf_count_t block = static_cast<sf_count_t>(out.size()) / info.channels;
      for (sf_count_t got; (got = sf_readf_float(f, out.data(), block)) > 0;) frames += got;
      sf_close(f);
      return frames;
    }
    case 2: {  // Ogg Vorbis: libvorbisfile, ov_read_float
      OggVorbis_File vf;
      ov_callbacks callbacks{OvRead, OvSeek, nullptr, OvTell};
      if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) != 0) return -1;
      const int channels = ov_info(&vf, -1)->channels;
      const int block = static_cast<int>(out.size()) / channels;
      int link = 0;
      float** pcm = nullptr;
      for (long got; (got = ov_read_float(&vf, &pcm, block, &link)) > 0;) {
        // ov_read_float hands out one buffer per channel; interleave it as
        // a caller that mixes must.
        for (long i = 0; i < got; ++i)
          for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i * channels + c)] = pcm[c][i];
        frames += got;
      }
      ov_clear(&vf);
      return frames;
    }
    case 3: {  // Opus: libopusfile, op_read_float
      int error = 0;
      OggOpusFile* f = op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size(), &error);
      if (f == nullptr) return -1;
      for (int got;
           (got = op_read_float(f, out.data(), static_cast<int>(out.size()), nullptr)) > 0;)
        frames += got;
      op_free(f);
      return frames;
    }
    case 4: {  // MP3: libmpg123, mpg123_read of float output
      mpg123_handle* h = mpg123_new(nullptr, nullptr);
      if (h == nullptr) return -1;
      mpg123_param(h, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
      mpg123_format_none(h);
      mpg123_format(h, kRate, 2, MPG123_ENC_FLOAT_32);
      if (mpg123_open_feed(h) != MPG123_OK ||
          mpg123_feed(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) !=
              MPG123_OK) {
        mpg123_delete(h);
        return -1;
      }
      for (;;) {
        size_t done = 0;
        int rc = mpg123_read(h, reinterpret_cast<unsigned char*>(out.data()),
                             out.size() * sizeof(float), &done);
        frames += static_cast<long long>(done / (2 * sizeof(float)));
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
      }
      mpg123_delete(h);
      return frames;
    }
  }
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One stream decoded from memory and mixed by the stand-in (open, play to the
// end, close), and the same bytes decoded by its format's library called
// directly (the peer, which does not mix and, for MP3, does not scan the
// stream for its exact length at open as the stand-in does), taking turns in
// every iteration, the first of the two alternating, so that a change of the
// machine's load falls on both alike. Counters: the medians of the
// iterations, CPU seconds per second of audio, `cpu_per_audio_s` for the
// stand-in and `peer_cpu_per_audio_s` for the library.
void BM_StreamDecodeMix(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const FormatInfo& f = kFormats[format];
  state.SetLabel(f.extension);
  const std::string& path = TestFile(f);
  if (path.empty()) return state.SkipWithError("cannot make a file of this format");
  std::vector<char> bytes = ReadAll(path);
  if (format == 4 && mpg123_init() != MPG123_OK) return state.SkipWithError("mpg123_init failed");
  if (!StartLibrary(state, 64)) return;
  std::vector<float> out(std::size_t{5760} *
                         2);  // 120 ms at 48 kHz, the most op_read_float gives at once
  std::vector<double> ours, peer;
  bool peerFirst = false;
  for ([[maybe_unused]] auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const double start = ProcessCpuSeconds();
      if ((turn == 0) == peerFirst) {
        long long frames = DecodeWithLibrary(format, bytes, out);
        benchmark::DoNotOptimize(out.data());
        peer.push_back(ProcessCpuSeconds() - start);
        if (frames <= 0) return state.SkipWithError("the library cannot decode the file");
      } else {
        FSOUND_STREAM* s =
            FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
        if (s == nullptr) return state.SkipWithError("open failed");
        FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
        FSOUND_Standin_AdvanceClock(kAudioSeconds * 1000 + 100);
        benchmark::DoNotOptimize(FSOUND_Stream_GetTime(s));
        FSOUND_Stream_Close(s);
        ours.push_back(ProcessCpuSeconds() - start);
      }
    }
    peerFirst = !peerFirst;
  }
  state.counters["cpu_per_audio_s"] = Median(ours) / kAudioSeconds;
  state.counters["peer_cpu_per_audio_s"] = Median(peer) / kAudioSeconds;
  state.counters["ratio"] = Median(ours) / Median(peer);
  FSOUND_Close();
}
BENCHMARK(BM_StreamDecodeMix)
    ->DenseRange(0, kFormatCount - 1)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// One WAV stream on one channel, opened from memory, played for `kPlayMs`
// and closed: mode 0, at 48000 Hz, so every frame goes through the
// resampler; 1, at 48000 Hz for the first `kRateMs` and then back at the
// mixing rate (the converter hands over and is no longer paid for); 2, at
// the mixing rate throughout. *afterReturn is the CPU time from the order
// that sets the mixing rate after `kRateMs` (given in mode 2 too, where it
// changes nothing) to the end of the play.
constexpr int kPlayMs = 9000;
constexpr int kRateMs = 100;

bool PlayOneChannel(const std::vector<char>& bytes, int mode, double* afterReturn = nullptr) {
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  if (s == nullptr) return false;
  int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  if (mode != 2) FSOUND_SetFrequency(ch, 48000);
  if (mode == 0) {
    FSOUND_Standin_AdvanceClock(kPlayMs);
  } else {
    FSOUND_Standin_AdvanceClock(kRateMs);
    const double start = ProcessCpuSeconds();
    FSOUND_SetFrequency(ch, kRate);
    FSOUND_Standin_AdvanceClock(kPlayMs - kRateMs);
    if (afterReturn != nullptr) *afterReturn = ProcessCpuSeconds() - start;
  }
  FSOUND_Stream_Close(s);
  return true;
}

// The 10 s stereo WAV file's frames as float, interleaved.
std::vector<float> WavFrames() {
  SF_INFO info{};
  SNDFILE* f = sf_open(TestFile(kFormats[0]).c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> in(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(f, in.data(), info.frames);
  sf_close(f);
  return in;
}

// The conversion of those frames from 48000 to 44100 Hz by a converter
// itself, in blocks of 1024 frames as the mixer hands them: 0, libsoxr LSR2Q
// (the mixer's); 1, libsoxr LQ; 2, libsamplerate SRC_SINC_FASTEST.
void Convert(int which, const std::vector<float>& in, std::vector<float>& out) {
  const double ratio = 44100.0 / 48000.0;
  const size_t frames = in.size() / 2;
  if (which < 2) {
    soxr_quality_spec_t q = soxr_quality_spec(which == 0 ? SOXR_LSR2Q : SOXR_LQ, 0);
    soxr_t s = soxr_create(1.0, ratio, 2, nullptr, nullptr, &q, nullptr);
    for (size_t at = 0; at < frames;) {
      size_t used = 0, made = 0;
      soxr_process(s, &in[at * 2], std::min<size_t>(1024, frames - at), &used, out.data(), 1024,
                   &made);
      at += used;
    }
    soxr_delete(s);
  } else {
    SRC_STATE* s = src_new(SRC_SINC_FASTEST, 2, nullptr);
    for (size_t at = 0; at < frames;) {
      SRC_DATA d{};
      d.data_in = &in[at * 2];
      d.input_frames = static_cast<long>(std::min<size_t>(1024, frames - at));
      d.data_out = out.data();
      d.output_frames = 1024;
      d.src_ratio = ratio;
      src_process(s, &d);
      at += static_cast<size_t>(d.input_frames_used);
    }
    src_delete(s);
  }
  benchmark::DoNotOptimize(out.data());
}

// One channel (PlayOneChannel's mode) beside what it is judged against,
// taking turns in every iteration with the first of them rotating, so that a
// change of the machine's load falls on all alike; medians of the
// iterations, CPU seconds per second of audio. Mode 0 beside libsoxr LSR2Q
// and LQ converting the same file in process (decoding outside their timing;
// counters `soxr_lsr2q_cpu_per_audio_s`, `soxr_lq_cpu_per_audio_s`); mode 1
// beside mode 2 (`direct_cpu_per_audio_s`), and the two from the return to
// the mixing rate on (`after_return_cpu_per_audio_s`,
// `direct_after_return_cpu_per_audio_s`: what a channel still pays once its
// rate is back); mode 2 alone.
void BM_OneChannelRate(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  state.SetLabel(mode == 0 ? "48000 Hz" : mode == 1 ? "48000 Hz, then 44100" : "44100 Hz");
  std::vector<char> bytes = ReadAll(TestFile(kFormats[0]));
  const std::vector<float> in = WavFrames();
  if (in.empty()) return state.SkipWithError("cannot read the file");
  std::vector<float> out(std::size_t{2048} * 2);
  if (!StartLibrary(state, 4)) return;
  // Turn 0 is this channel; the others are its peers.
  const int turns = mode == 0 ? 3 : mode == 1 ? 2 : 1;
  std::vector<std::vector<double>> cpu(static_cast<size_t>(turns));
  std::vector<std::vector<double>> after(static_cast<size_t>(turns));
  int first = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (int k = 0; k < turns; ++k) {
      const int turn = (first + k) % turns;
      const double start = ProcessCpuSeconds();
      bool ok = true;
      double afterReturn = 0;
      if (turn == 0) {
        ok = PlayOneChannel(bytes, mode, &afterReturn);
      } else if (mode == 0) {
        Convert(turn - 1, in, out);
      } else {
        ok = PlayOneChannel(bytes, 2, &afterReturn);
      }
      cpu[static_cast<size_t>(turn)].push_back(ProcessCpuSeconds() - start);
      after[static_cast<size_t>(turn)].push_back(afterReturn);
      if (!ok) return state.SkipWithError("open failed");
    }
    first = (first + 1) % turns;
  }
  const double played = kPlayMs / 1000.0;
  state.counters["cpu_per_audio_s"] = Median(cpu[0]) / played;
  if (mode == 0) {
    // The file played at 48000 Hz lasts this long.
    const std::size_t frames = in.size() / 2;
    const double converted = static_cast<double>(frames) / 48000.0;
    state.counters["soxr_lsr2q_cpu_per_audio_s"] = Median(cpu[1]) / converted;
    state.counters["soxr_lq_cpu_per_audio_s"] = Median(cpu[2]) / converted;
  } else if (mode == 1) {
    state.counters["direct_cpu_per_audio_s"] = Median(cpu[1]) / played;
    const double rest = (kPlayMs - kRateMs) / 1000.0;
    state.counters["after_return_cpu_per_audio_s"] = Median(after[0]) / rest;
    state.counters["direct_after_return_cpu_per_audio_s"] = Median(after[1]) / rest;
  }
  FSOUND_Close();
}
BENCHMARK(BM_OneChannelRate)->DenseRange(0, 2)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Each converter alone, for the figures beside the 64 resampled channels.
void BM_ConverterPeer(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(which == 0   ? "libsoxr LSR2Q"
                 : which == 1 ? "libsoxr LQ"
                              : "libsamplerate fastest");
  const std::vector<float> in = WavFrames();
  if (in.empty()) return state.SkipWithError("cannot read the file");
  std::vector<float> out(std::size_t{2048} * 2);
  double cpu = 0;
  for ([[maybe_unused]] auto _ : state) {
    double start = ProcessCpuSeconds();
    Convert(which, in, out);
    cpu += ProcessCpuSeconds() - start;
  }
  // The file played at 48000 Hz lasts this long.
  const std::size_t frames = in.size() / 2;
  ReportCpuPerAudioSecond(state, cpu, static_cast<double>(frames) / 48000.0);
}
BENCHMARK(BM_ConverterPeer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// 64 WAV streams playing at once, each on its own channel; with a non-zero
// argument every channel plays at 48000 Hz, through the resampler, and takes
// turns in each iteration with libsoxr LSR2Q and LQ converting the same file
// (once each, counted 64 times: 64 channels hold 64 converters of the same
// audio), so that a change of the machine's load falls on all alike. Counters:
// `cpu_per_audio_s` (the mean over iterations; with the resampler, the median)
// and, with the resampler, `soxr_lsr2q_x64_cpu_per_audio_s` and
// `soxr_lq_x64_cpu_per_audio_s`, per second of the mix.
void BM_Channels64Wav(benchmark::State& state) {
  constexpr int kChannels = 64;
  const bool resampled = state.range(0) != 0;
  state.SetLabel(resampled ? "wav, resampled" : "wav");
  const std::string& path = TestFile(kFormats[0]);
  std::vector<char> bytes = ReadAll(path);
  const std::vector<float> in = resampled ? WavFrames() : std::vector<float>();
  std::vector<float> out(std::size_t{2048} * 2);
  if (!StartLibrary(state, kChannels)) return;
  // Every stream lasts at least this long at either rate; at 48000 Hz it is
  // the whole file, as each converter converts.
  const double mixSeconds = kAudioSeconds * 44100.0 / 48000.0;
  double cpu = 0;
  std::vector<double> ours, lsr2q, lq;
  bool peersFirst = false;
  for ([[maybe_unused]] auto _ : state) {
    auto peers = [&] {
      for (int which = 0; which < 2; ++which) {
        const double start = ProcessCpuSeconds();
        Convert(which, in, out);
        (which == 0 ? lsr2q : lq).push_back(ProcessCpuSeconds() - start);
      }
    };
    if (resampled && peersFirst) peers();
    double start = ProcessCpuSeconds();
    std::vector<FSOUND_STREAM*> streams;
    for (int i = 0; i < kChannels; ++i) {
      FSOUND_STREAM* s =
          FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
      if (s == nullptr) return state.SkipWithError("open failed");
      int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
      FSOUND_SetVolume(ch, 4);
      if (resampled) FSOUND_SetFrequency(ch, 48000);
      streams.push_back(s);
    }
    FSOUND_Standin_AdvanceClock(static_cast<int>(mixSeconds * 1000));
    for (FSOUND_STREAM* s : streams) FSOUND_Stream_Close(s);
    const double used = ProcessCpuSeconds() - start;
    cpu += used;
    ours.push_back(used);
    if (resampled && !peersFirst) peers();
    peersFirst = !peersFirst;
  }
  ReportCpuPerAudioSecond(state, cpu, mixSeconds);
  if (resampled) {
    state.counters["cpu_per_audio_s"] = Median(ours) / mixSeconds;
    state.counters["soxr_lsr2q_x64_cpu_per_audio_s"] = kChannels * Median(lsr2q) / mixSeconds;
    state.counters["soxr_lq_x64_cpu_per_audio_s"] = kChannels * Median(lq) / mixSeconds;
  }
  FSOUND_Close();
}
BENCHMARK(BM_Channels64Wav)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Channels64Wav)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond);

// Hour-long files, made by scripts/bench.sh in FSOUND_BENCH_DIR as
// hour.EXTENSION (mono, 44.1 kHz; Opus at its 48 kHz).
const char* const kHourFormats[] = {"wav", "aiff", "flac", "ogg", "mp3", "opus"};
constexpr double kSeekFractions[] = {0.01, 0.50, 0.99, 0.01};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each iteration seeks a playing stream to 1 %, 50 % and 99 % of an hour and
// back to 1 %, timing every FSOUND_Stream_SetTime alone (the host thread's
// wait), with 20 ms played after each. Counters: the median and largest
// seek, the cost of decoding and mixing one second there, and the open
// (for MPEG, the scan that makes its length exact).
void BM_SeekInAnHour(benchmark::State& state) {
  const char* extension = kHourFormats[state.range(0)];
  state.SetLabel(extension);
  const std::string path = BenchDir() + "/hour." + extension;
  std::vector<char> bytes = ReadAll(path);
  if (bytes.empty()) return state.SkipWithError("no hour-long file (scripts/bench.sh makes them)");
  if (!StartLibrary(state, 4)) return;
  auto openStart = std::chrono::steady_clock::now();
  FSOUND_STREAM* s =
      FSOUND_Stream_Open(bytes.data(), kMemoryMode, 0, static_cast<int>(bytes.size()));
  const double openMs = MillisecondsSince(openStart);
  if (s == nullptr) {
    FSOUND_Close();
    return state.SkipWithError("open failed");
  }
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  std::vector<double> seeks;
  double decodeMs = 0;
  int decodes = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (double fraction : kSeekFractions) {
      const auto start = std::chrono::steady_clock::now();
      FSOUND_Stream_SetTime(s, static_cast<int>(lengthMs * fraction));
      seeks.push_back(MillisecondsSince(start));
      FSOUND_Standin_AdvanceClock(20);
    }
    const auto start = std::chrono::steady_clock::now();
    FSOUND_Standin_AdvanceClock(1000);
    decodeMs += MillisecondsSince(start);
    ++decodes;
  }
  std::sort(seeks.begin(), seeks.end());
  state.counters["length_s"] = lengthMs / 1000.0;
  state.counters["open_ms"] = openMs;
  state.counters["seek_median_ms"] = seeks[seeks.size() / 2];
  state.counters["seek_max_ms"] = seeks.back();
  state.counters["decode_1s_ms"] = decodeMs / decodes;
  FSOUND_Stream_Close(s);
  FSOUND_Close();
}
BENCHMARK(BM_SeekInAnHour)->DenseRange(0, 5)->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
