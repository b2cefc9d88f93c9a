// Unit tests of the stand-in host's playback layer apart from the play state
// and the progress line's forms: the progress model, which reads them from
// what the host did and heard, and the reading of a WAV recording.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "control/control_message.h"
#include "standin/host/playback/progress.h"
#include "standin/host/playback/progress_model.h"
#include "standin/host/playback/sound_output.h"

namespace layout_host {
namespace {

constexpr long long kLengthMs = 16000;
constexpr int kWidth = 200;

// A model that has seen one instance of the plugin start the library and a
// playable file of kLengthMs load.
ProgressModel Loaded() {
  ProgressModel model;
  model.PluginInstanceMade(true);
  model.FileLoaded(kLengthMs);
  model.LoadHeard(true);
  return model;
}

TEST(ProgressModelTest, ALoadOpensAStreamOnlyWhenTheFileIsPlayableAndTheLibraryOpen) {
  struct Case {
    const char* what;
    bool libraryStarted;  // the last instance made started the library
    bool removedSince;    // an instance of the plugin left after it
    bool playable;
    bool stream;
  };
  const Case cases[] = {
      {"playable file, library open", true, false, true, true},
      {"unplayable file", true, false, false, false},
      {"library closed by a removal", true, true, true, false},
      {"library that did not start", false, false, true, false},
  };
  for (const Case& c : cases) {
    ProgressModel model;
    model.PluginInstanceMade(c.libraryStarted);
    if (c.removedSince) model.PluginInstanceRemoved();
    model.FileLoaded(kLengthMs);
    model.LoadHeard(c.playable);
    EXPECT_TRUE(model.loaded()) << c.what;
    // A report of 0 without a stream is no progress at all.
    const std::string line = model.Line(0, 0, kWidth);
    EXPECT_EQ(line, c.stream ? FitProgressLine(0, kLengthMs, "", kWidth) : "") << c.what;
  }
}

TEST(ProgressModelTest, APauseCountsOnlyWhenAnOddNumberOfInstancesToggleIt) {
  for (size_t receivers : {0u, 1u, 2u, 3u}) {
    ProgressModel model = Loaded();
    EXPECT_EQ(model.Line(100, 0, kWidth), FitProgressLine(100, kLengthMs, "", kWidth));
    EXPECT_EQ(model.Line(110, 160, kWidth), FitProgressLine(110, kLengthMs, "playing", kWidth));
    model.OrderHeard(CTL_PAUSE_TOGGLE, receivers);
    // The position then holds for longer than PlayStateTracker::kStillMs.
    model.Line(110, 200, kWidth);
    const char* word = receivers % 2 == 1 ? "paused" : "stopped";
    EXPECT_EQ(model.Line(110, 200 + PlayStateTracker::kStillMs, kWidth),
              FitProgressLine(110, kLengthMs, word, kWidth))
        << receivers;
  }
}

TEST(ProgressModelTest, ResetForgetsTheFileAndTheStream) {
  ProgressModel model = Loaded();
  model.Reset();
  EXPECT_FALSE(model.loaded());
  EXPECT_EQ(model.Line(0, 0, kWidth), "");
}

TEST(ProgressModelTest, TheSoundMayBeHeardUntilItIsStoppedEndsOrTheLibraryStartsOrCloses) {
  // (what happened after a playable load, whether the sound may be heard)
  struct Case {
    const char* what;
    void (*happen)(ProgressModel& model);
    bool heard;
  };
  const Case cases[] = {
      {"nothing more", [](ProgressModel&) {}, true},
      {"moving reports",
       [](ProgressModel& model) {
         model.Line(100, 0, kWidth);
         model.Line(110, 160, kWidth);
       },
       true},
      {"a pause", [](ProgressModel& model) { model.OrderHeard(CTL_PAUSE_TOGGLE, 1); }, true},
      {"a stop", [](ProgressModel& model) { model.OrderHeard(CTL_STOP, 1); }, false},
      {"a stop, then a restart",
       [](ProgressModel& model) {
         model.OrderHeard(CTL_STOP, 1);
         model.OrderHeard(CTL_RESTART, 1);
       },
       true},
      {"the end reported", [](ProgressModel& model) { model.Line(1000, 0, kWidth); }, false},
      {"a further instance", [](ProgressModel& model) { model.PluginInstanceMade(true); }, false},
      {"an instance removed", [](ProgressModel& model) { model.PluginInstanceRemoved(); }, false},
  };
  for (const Case& c : cases) {
    ProgressModel model = Loaded();
    c.happen(model);
    EXPECT_EQ(model.SoundMayBeHeard(), c.heard) << c.what;
  }
  ProgressModel nothing;
  nothing.PluginInstanceMade(true);
  EXPECT_FALSE(nothing.SoundMayBeHeard());
}

TEST(ProgressModelTest, ADescriptionIsMarkedFromARemovalUntilALoadPlays) {
  const std::string closed = " (does not play: the sound library is closed until the next add)";
  const std::string gone =
      " (does not play: its stream closed when an instance was removed; load it again)";
  ProgressModel model = Loaded();
  EXPECT_EQ(model.DescriptionMark(), "");
  model.PluginInstanceRemoved();
  EXPECT_EQ(model.DescriptionMark(), closed);
  model.LoadHeard(true);  // the library is closed: no stream opens
  EXPECT_EQ(model.DescriptionMark(), closed);
  model.PluginInstanceMade(true);
  EXPECT_EQ(model.DescriptionMark(), gone);
  model.LoadHeard(false);
  EXPECT_EQ(model.DescriptionMark(), gone);
  model.LoadHeard(true);
  EXPECT_EQ(model.DescriptionMark(), "");
  model.PluginInstanceRemoved();
  model.Reset();
  EXPECT_EQ(model.DescriptionMark(), "");
}

// A RIFF WAVE file of `chunks` (each an id, a size as written and a body).
std::string Wav(const std::vector<std::string>& chunks) {
  std::string body = "WAVE";
  for (const std::string& chunk : chunks) body += chunk;
  return "RIFF" + std::string("\x00\x00\x00\x00", 4) + body;
}

std::string Little32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return bytes;
}

std::string Chunk(const char* id, uint32_t size, const std::string& body) {
  return std::string(id, 4) + Little32(size) + body;
}

// 16-bit stereo at 1000 Hz: 4000 bytes a second.
std::string Format() {
  return Chunk("fmt ", 16,
               std::string("\x01\x00\x02\x00", 4) + Little32(1000) + Little32(4000) +
                   std::string("\x04\x00\x10\x00", 4));
}

TEST(WavContentsTest, ReadsTheLengthAndWhetherAnySampleSounds) {
  struct Case {
    const char* what;
    std::string bytes;
    double seconds;
    bool readable;
    bool sound;
  };
  const Case cases[] = {
      {"sound", Wav({Format(), Chunk("data", 8, std::string(7, '\0') + "\x01")}), 0.002, true,
       true},
      {"silence", Wav({Format(), Chunk("data", 8, std::string(8, '\0'))}), 0.002, true, false},
      {"odd chunk padded before the data",
       Wav({Format(), Chunk("LIST", 3, std::string(4, 'x')), Chunk("data", 4, "\x01\x01\x01\x01")}),
       0.001, true, true},
      {"no format before the data", Wav({Chunk("data", 4, "\x01\x01\x01\x01")}), 0, false, true},
      // A chunk that says it runs on for 4 GiB holds what follows it:
      // with its pad byte its end is past what 32 bits count.
      {"chunk of the largest odd size",
       Wav({Format(), Chunk("LIST", 0xFFFFFFFF, ""), Chunk("data", 4, "\x01\x01\x01\x01")}), 0,
       false, false},
      {"no RIFF header", "RIFX", 0, false, false},
  };
  const std::string path = ::testing::TempDir() + "layout_host_wav_contents.wav";
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    std::fclose(file);
    const WavContents contents = ReadWavContents(path);
    EXPECT_EQ(contents.readable, c.readable) << c.what;
    EXPECT_DOUBLE_EQ(contents.seconds, c.seconds) << c.what;
    EXPECT_EQ(contents.sound, c.sound) << c.what;
    if (c.readable) {
      EXPECT_EQ(contents.bytes, static_cast<long long>(c.bytes.size())) << c.what;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace layout_host
