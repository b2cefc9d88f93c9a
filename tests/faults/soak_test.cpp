// Long runs under LeakSanitizer with the stand-in sound library: ten thousand
// create/destroy cycles and ten thousand loads, each with zero leaks and a
// resident size that stays flat once the first thousand have warmed up the
// allocators.
#include <sanitizer/lsan_interface.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/stream_player.h"
#include "audio_fixtures.h"
#include "call_log.h"
#include "control/control_message.h"
#include "fault_support.h"
#include "fsound_standin.h"
#include "standin_session.h"

namespace {

constexpr int kCycles = 10000;
constexpr int kWarmUp = 1000;
// Room for allocator bookkeeping; a leak of even one 80-byte instance per
// cycle would be 720 KB over the measured 9000 cycles, one file copy per
// load several megabytes.
constexpr long kFlatSlack = 512 * 1024;

struct Soak {
  const char* name;
  void (*run)(faults::StandinSession& session, int i, const std::string& path);
};

void CreateDestroy(faults::StandinSession& session, int i, const std::string& path) {
  HandlerInstance* instance = session.Create();
  if (instance == nullptr) {
    ADD_FAILURE() << "creation " << i << " failed";
    return;
  }
  if (i % 10 == 0) session.SendText(CTL_LOAD, path);  // sometimes with a stream to end
  session.Destroy(instance);
  ClearCallLog();
}

void LoadPlayReport(faults::StandinSession& session, int i, const std::string& path) {
  if (session.instances().empty()) session.Create();
  session.SendText(CTL_LOAD, i % 50 == 49 ? path + ".missing" : path);
  FSOUND_Standin_AdvanceClock(5);
  if (i % 7 == 0) session.SendText(CTL_SEEK, "0.5");
  if (i % 11 == 0) session.Report();
  ClearCallLog();
}

class SoakTest : public ::testing::TestWithParam<Soak> {};

TEST_P(SoakTest, NoLeakAndAFlatResidentSize) {
  const std::string path =
      faults::WriteTempFile("soak", fixtures::Encode(fixtures::Tone(440.0, 0.05, 0.5),
                                                     fixtures::kWav));
  long warm = 0;
  {
    faults::StandinSession session;
    for (int i = 0; i < kCycles; ++i) {
      GetParam().run(session, i, path);
      if (i + 1 == kWarmUp) warm = faults::ResidentBytes();
    }
    const long end = faults::ResidentBytes();
    std::printf("%s: resident %ld KiB after %d, %ld KiB after %d (+%ld KiB)\n", GetParam().name,
                warm / 1024, kWarmUp, end / 1024, kCycles, (end - warm) / 1024);
    EXPECT_GT(warm, 0);
    EXPECT_LE(end - warm, kFlatSlack) << "resident size grew over " << kCycles - kWarmUp;
  }
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
  faults::RemoveFile(path);
}

INSTANTIATE_TEST_SUITE_P(TenThousand, SoakTest,
                         ::testing::Values(Soak{"CreateDestroy", &CreateDestroy},
                                           Soak{"Loads", &LoadPlayReport}),
                         [](const ::testing::TestParamInfo<Soak>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
