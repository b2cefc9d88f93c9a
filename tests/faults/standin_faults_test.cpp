// Faults that need the real sound library: corrupt and truncated audio of
// every format it decodes, and a library that fails to start, the first
// time and after it has worked. Each load row then plays, seeks, re-pitches
// and reports, and must end with nothing held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "standin/sound/fsound_standin.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_support.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_heap.h"

namespace {

using Bytes = std::vector<char>;

// A one-second tone in each format, made once.
const Bytes& Intact(const fixtures::Format& format) {
  static std::vector<std::pair<const fixtures::Format*, Bytes>> made;
  for (const auto& entry : made) {
    if (entry.first == &format) return entry.second;
  }
  // Opus streams run at 48 kHz only.
  const int rate = &format == &fixtures::kOpus ? 48000 : 44100;
  made.emplace_back(&format, fixtures::Encode(fixtures::Tone(440.0, 1.0, 0.5, rate), format));
  return made.back().second;
}

enum class Outcome { kPlays, kNoStream, kEither };

struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&)> apply;
  Outcome outcome;
};

Bytes Prefix(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
}

// Deterministic noise, so that a failure repeats.
Bytes Scramble(Bytes bytes, std::size_t from, std::size_t every, unsigned seed) {
  for (std::size_t i = from; i < bytes.size(); i += every) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

const Damage kDamages[] = {
    {"intact", [](const Bytes& b) { return b; }, Outcome::kPlays},
    {"first 4 bytes", [](const Bytes& b) { return Prefix(b, 4); }, Outcome::kNoStream},
    {"first 12 bytes", [](const Bytes& b) { return Prefix(b, 12); }, Outcome::kNoStream},
    {"first 64 bytes", [](const Bytes& b) { return Prefix(b, 64); }, Outcome::kEither},
    {"first tenth", [](const Bytes& b) { return Prefix(b, b.size() / 10); }, Outcome::kEither},
    {"first half", [](const Bytes& b) { return Prefix(b, b.size() / 2); }, Outcome::kEither},
    {"all but the last byte", [](const Bytes& b) { return Prefix(b, b.size() - 1); },
     Outcome::kEither},
    {"magic zeroed",
     [](Bytes b) {
       for (std::size_t i = 0; i < 4 && i < b.size(); ++i) b[i] = 0;
       return b;
     },
     Outcome::kEither},
    {"header scrambled", [](const Bytes& b) { return Scramble(b, 4, 1, 7); }, Outcome::kEither},
    {"body scrambled", [](const Bytes& b) { return Scramble(b, b.size() / 8, 3, 11); },
     Outcome::kEither},
    {"every 97th byte flipped", [](const Bytes& b) { return Scramble(b, 0, 97, 13); },
     Outcome::kEither},
    {"header of one format on nothing else",
     [](const Bytes& b) {
       Bytes header = Prefix(b, 64);
       header.resize(4096, '\0');
       return header;
     },
     Outcome::kEither},
};

class CorruptAudio : public ::testing::TestWithParam<std::tuple<const fixtures::Format*, int>> {
 protected:
  void TearDown() override { test_heap::Remove(); }
};

TEST_P(CorruptAudio, LoadsPlaysOrRefusesWithoutHarm) {
  const fixtures::Format& format = *std::get<0>(GetParam());
  const Damage& damage = kDamages[std::get<1>(GetParam())];
  const Bytes& intact = Intact(format);
  if (intact.empty()) GTEST_SKIP() << "libsndfile cannot write " << format.name << " here";
  const std::string path = faults::WriteTempFile(format.name, damage.apply(intact));

  test_heap::Install();
  {
    faults::StandinSession session;
    HandlerInstance* instance = session.Create();
    ASSERT_NE(instance, nullptr);
    faults::Watchdog watchdog(std::string(format.name) + ", " + damage.name, 30);
    session.SendText(CTL_LOAD, path);
    const bool plays = CurrentStreamPlayer().stream != nullptr;
    if (damage.outcome == Outcome::kPlays) {
      EXPECT_TRUE(plays) << "an intact file plays";
    } else if (damage.outcome == Outcome::kNoStream) {
      EXPECT_FALSE(plays) << "too short to be audio";
    }
    if (!plays) {
      EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
      EXPECT_EQ(test_heap::Current().live, 1) << "only the instance is held";
    }

    // Play, seek, re-pitch, pause and report whatever opened.
    for (int step = 0; step < 12; ++step) {
      FSOUND_Standin_AdvanceClock(50);
      const int32_t position = session.Report();
      EXPECT_GE(position, 0);
      EXPECT_LE(position, 1000);
      switch (step) {
        case 2:
          session.SendText(CTL_SEEK, "0.5");
          break;
        case 4:
          session.SendText(CTL_FREQUENCY, "88200");
          break;
        case 5:
          session.SendText(CTL_SEEK, "1.5");
          break;
        case 6:
          session.SendText(CTL_SEEK, "-2");
          break;
        case 7:
          session.SendText(CTL_FREQUENCY, "1");
          break;
        case 8:
          session.SendValue(CTL_PAUSE_TOGGLE, 0);
          break;
        case 9:
          session.SendValue(CTL_RESTART, 0);
          break;
        case 10:
          session.SendValue(CTL_VOLUME, -300);
          break;
        case 11:
          session.SendValue(CTL_STOP, 0);
          break;
        default:
          break;
      }
    }
    if (damage.outcome == Outcome::kPlays) {
      session.SendValue(CTL_RESTART, 0);
      session.SendText(CTL_FREQUENCY, "44100");
      FSOUND_Standin_AdvanceClock(500);
      const int32_t position = session.Report();
      EXPECT_GT(position, 300) << "half a second of a one-second file has played";
      EXPECT_LT(position, 700);
    }
  }
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(test_heap::Current().live, 0) << "nothing held after the last instance is destroyed";
  test_heap::Remove();
  faults::RemoveFile(path);
}

const fixtures::Format* const kFormats[] = {&fixtures::kWav, &fixtures::kAiff, &fixtures::kFlac,
                                            &fixtures::kOgg, &fixtures::kMp3,  &fixtures::kOpus};

INSTANTIATE_TEST_SUITE_P(
    Formats, CorruptAudio,
    ::testing::Combine(::testing::ValuesIn(kFormats),
                       ::testing::Range(0, static_cast<int>(std::size(kDamages)))),
    [](const ::testing::TestParamInfo<CorruptAudio::ParamType>& row) {
      std::string name = std::string(std::get<0>(row.param)->name) + "_";
      for (const char* c = kDamages[std::get<1>(row.param)].name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// ---------------------------------------------------------------------------
// The library failing to start. FSOUND_OUTPUT naming no output makes the
// stand-in's start fail with error 3.

struct StartRow {
  const char* name;
  bool workedBefore;  // an instance was made and destroyed with a working output first
};

class StandinStartFailure : public ::testing::TestWithParam<StartRow> {};

TEST_P(StandinStartFailure, ReportsFserrLoadsNothingAndRecovers) {
  const std::vector<char> wav = Intact(fixtures::kWav);
  const std::string path = faults::WriteTempFile("start", wav);
  faults::StandinSession session;
  if (GetParam().workedBefore) {
    HandlerInstance* first = session.Create();
    ASSERT_NE(first, nullptr);
    session.SendText(CTL_LOAD, path);
    ASSERT_NE(CurrentStreamPlayer().stream, nullptr);
    session.Destroy(first);  // closes the library
  }

  ::setenv("FSOUND_OUTPUT", "no-such-output", 1);
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  HandlerInstance* failed = session.Create(&errorText);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error!\nError initializing output device.\n");
  EXPECT_STREQ(errorText, "fserr");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(fake_host::Attached().size(), 1u) << "the instance is made and attached";

  test_heap::Install();
  session.SendText(CTL_LOAD, path);
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr) << "a closed library opens no stream";
  EXPECT_EQ(test_heap::Current().live, 0) << "the copy of a stream that did not open is freed";
  session.SendText(CTL_SEEK, "0.5");
  EXPECT_EQ(session.Report(), 0);
  test_heap::Remove();

  ::setenv("FSOUND_OUTPUT", "none", 1);
  const char* laterText = nullptr;
  ::testing::internal::CaptureStdout();
  HandlerInstance* later = session.Create(&laterText);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(laterText, nullptr);
  session.SendText(CTL_LOAD, path);
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr) << "the next good start plays again";
  faults::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(Library, StandinStartFailure,
                         ::testing::Values(StartRow{"FirstTime", false},
                                           StartRow{"AfterASuccess", true}),
                         [](const ::testing::TestParamInfo<StartRow>& row) {
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------
// A WAV output whose writes fail: /dev/full fails every write with ENOSPC,
// as a full disk does. Time passes as asked, the failure is said once, and
// the mix that could not be written is discarded.

TEST(StandinWavOutput, AWriteThatFailsKeepsManualTimeExactAndIsSaidOnce) {
  const std::string path = faults::WriteTempFile(
      "ten-seconds", fixtures::Encode(fixtures::Tone(440.0, 10.0, 0.5), fixtures::kWav));
  ::testing::internal::CaptureStderr();
  {
    faults::StandinSession session("wav:/dev/full");
    ASSERT_NE(session.Create(), nullptr);
    session.SendText(CTL_LOAD, path);
    ASSERT_NE(CurrentStreamPlayer().stream, nullptr);
    for (int32_t second = 1; second <= 5; ++second) {
      EXPECT_EQ(FSOUND_Standin_AdvanceClock(1000), 1);
      EXPECT_EQ(session.Report(), 100 * second) << "after " << second << " s of a 10 s file";
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "fsound: writing the WAV output /dev/full failed after 0.0 s (No space left on "
            "device): the rest of the mix is discarded\n");
  faults::RemoveFile(path);
}

// ---------------------------------------------------------------------------
// WAV outputs at paths that are no file. Each is refused at once, without
// blocking (a FIFO opened for writing waits for a reader), with error 3 and
// one line that says what the path is; /dev/null and /dev/full, which keep
// nothing, are taken.

struct OutputPathRow {
  const char* name;
  // Makes what the path names in the test's temporary folder ("" to use
  // `path` as it is) and holds what it needs open in *held.
  std::string (*make)(std::vector<int>* held);
  const char* path;
  const char* kind;  // what the refusal says the path is; null when taken
};

std::string TempPath(const char* stem) {
  return ::testing::TempDir() + "qv_faults_" + stem + "_" + std::to_string(::getpid());
}

std::string FifoWithoutReader(std::vector<int>*) {
  const std::string path = TempPath("fifo.wav");
  faults::RemoveFile(path);  // left by a run that was cut short
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string FifoWithReader(std::vector<int>* held) {
  const std::string path = FifoWithoutReader(held);
  held->push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_GE(held->back(), 0);
  return path;
}

std::string ListeningSocket(std::vector<int>* held) {
  const std::string path = TempPath("socket.wav");
  faults::RemoveFile(path);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  held->push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(held->back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(held->back(), 1), 0);
  return path;
}

const OutputPathRow kOutputPaths[] = {
    {"FifoWithoutReader", &FifoWithoutReader, "", "is a named pipe (FIFO), not a regular file"},
    {"FifoWithReader", &FifoWithReader, "", "is a named pipe (FIFO), not a regular file"},
    {"Socket", &ListeningSocket, "", "is a socket, not a regular file"},
    {"Directory", nullptr, "/", "is a directory, not a file"},
    {"DevNull", nullptr, "/dev/null", nullptr},
    {"DevFull", nullptr, "/dev/full", nullptr},
};

class StandinWavOutputPath : public ::testing::TestWithParam<OutputPathRow> {};

TEST_P(StandinWavOutputPath, IsRefusedAtOnceUnlessItKeepsNothing) {
  const OutputPathRow& row = GetParam();
  std::vector<int> held;
  const std::string path = row.make != nullptr ? row.make(&held) : row.path;
  faults::Watchdog watchdog(std::string("FSOUND_OUTPUT=wav:") + path, 30);
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    faults::StandinSession session(("wav:" + path).c_str());
    EXPECT_NE(session.Create(&errorText), nullptr);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (row.kind == nullptr) {
    EXPECT_EQ(errorText, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  } else {
    EXPECT_STREQ(errorText, "fserr");
    EXPECT_EQ(out, "Error!\nError initializing output device.\n") << "error 3";
    EXPECT_EQ(err,
              "fsound: cannot write a WAV file to " + path + ": " + path + " " + row.kind + "\n");
  }
  for (int fd : held) ::close(fd);
  if (row.make != nullptr) faults::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(Paths, StandinWavOutputPath, ::testing::ValuesIn(kOutputPaths),
                         [](const ::testing::TestParamInfo<OutputPathRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
