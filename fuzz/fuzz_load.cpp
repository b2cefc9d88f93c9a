// Fuzz harness: the fuzzer's bytes as an audio file, loaded through the
// plugin's load order into the stand-in sound library (manual clock, no
// output), then played, sought, re-pitched, paused, restarted, stopped and
// reported for a while. The input's last bytes also choose the playback
// actions, so that one input decides both the file and what happens to it.
// Built twice: fuzz_load opens what the real library opens, fuzz_formats
// (QV_FUZZ_ALL_FORMATS) every format the stand-in decodes
// (FSOUND_FORMATS=all: Opus, FLAC, 24-bit and float WAV, AU, ...).
//
// Checked: every report lies between 0 and 1000 thousandths; the player's
// stream and copy agree; a stream that opens holds a copy of exactly the
// file; after destruction nothing is held.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "fuzz/fuzz_script.h"
#include "fuzz/harness_support.h"
#include "host/instance.h"
#include "standin/sound/fsound_standin.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_heap.h"

using harness::Check;

namespace {

std::string audioPath;

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(audioPath.c_str(), "wb");
  Check(file != nullptr, "the harness can write its audio file");
  if (size > 0) Check(std::fwrite(data, size, 1, file) == 1, "the audio file is written whole");
  std::fclose(file);
}

void CheckedReport(PluginDriver& plugin, HandlerInstance* instance) {
  const ControlMessage* report = plugin.Report(instance);
  Check(report != nullptr, "one report per trigger");
  Check(report->value >= 0 && report->value <= 1000, "a position lies within the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("FSOUND_CLOCK", "manual", 1);
  ::setenv("FSOUND_OUTPUT", "none", 1);
#if defined(QV_FUZZ_ALL_FORMATS)
  ::setenv("FSOUND_FORMATS", "all", 1);
#else
  ::unsetenv("FSOUND_FORMATS");
#endif
  harness::EnterScratchDirectory();
  char cwd[4096];
  Check(::getcwd(cwd, sizeof cwd) != nullptr, "a working directory");
  audioPath = std::string(cwd) + "/input.audio";
  test_heap::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput(data, size);
  fake_host::Reset();
  ClearCallLog();
  test_heap::ForgetRequests();
  PluginDriver& plugin = harness::ActivatedPlugin();
  const char* errorText = nullptr;
  HandlerInstance* instance = plugin.Create(&errorText);
  Check(instance != nullptr && errorText == nullptr, "the stand-in starts with no output");

  plugin.SendRecord(CTL_LOAD, audioPath);
  const StreamPlayer& player = CurrentStreamPlayer();
  Check((player.stream == nullptr) == (player.fileCopy == nullptr), "stream and copy agree");
  if (player.fileCopy != nullptr) {
    Check(std::memcmp(player.fileCopy, data, size) == 0, "the copy is the file");
    Check(test_heap::Current().live == 2, "the instance and one copy are held");
  } else {
    Check(test_heap::Current().live == 1, "a file that does not play leaves only the instance");
  }

  const std::size_t actions = size < fuzz_script::kLoadActions ? size : fuzz_script::kLoadActions;
  for (std::size_t i = 0; i < actions; ++i) {
    const std::uint8_t action = data[size - 1 - i];
    switch (action % 8) {
      case 0:
        FSOUND_Standin_AdvanceClock(1 + action);
        break;
      case 1: {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%.3f", (action >> 3) / 16.0 - 0.25);
        plugin.SendRecord(CTL_SEEK, fraction);
        break;
      }
      case 2: {
        char hertz[16];
        std::snprintf(hertz, sizeof hertz, "%d", (action >> 3) * 6000 - 1000);
        plugin.SendRecord(CTL_FREQUENCY, hertz);
        break;
      }
      case 3:
        plugin.SendValue(CTL_PAUSE_TOGGLE, 0);
        break;
      case 4:
        plugin.SendValue(CTL_RESTART, 0);
        break;
      case 5:
        plugin.SendValue(CTL_STOP, 0);
        break;
      case 6:
        plugin.SendValue(CTL_VOLUME, (action >> 3) * 20 - 60);
        break;
      default:
        CheckedReport(plugin, instance);
        break;
    }
    FSOUND_Standin_AdvanceClock(20);
    CheckedReport(plugin, instance);
  }

  plugin.Destroy(instance);
  Check(CurrentStreamPlayer().stream == nullptr, "the stream ends with the instance");
  Check(test_heap::Current().live == 0, "nothing held after destruction");
  Check(test_heap::Current().releasedUnknown == 0, "the plugin released a block it was not given");
  return 0;
}
