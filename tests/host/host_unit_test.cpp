// Unit tests of the stand-in host's own parts: the communication ring's
// delivery rules, the console's argument readers, the progress line and the
// lookup of a symbol anywhere in the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "dynamic_library.h"
#include "output.h"
#include "pe_imports.h"
#include "play_state.h"
#include "progress.h"
#include "ring.h"

namespace layout_host {
namespace {

// A ring client that records what it hears into a shared log and can be
// told to act on the ring while a message is being delivered.
struct Listener {
  std::string name;
  std::vector<std::string>* log;
  CommunicationRing* ring;
  std::vector<Listener*> detachOnHearing;  // detached from "topic" when this hears a message
  Listener* attachOnHearing = nullptr;     // attached to "topic" when this hears a message
  bool sendNested = false;                 // sends code 99 when it hears any other code
};

void QV_HOSTCALL Hear(void* clientData, void*, int32_t code, void* data) {
  auto* self = static_cast<Listener*>(clientData);
  self->log->push_back(self->name + ":" + std::to_string(code) +
                       (data ? std::string(":") + static_cast<const char*>(data) : ""));
  for (Listener* other : self->detachOnHearing) self->ring->Detach("topic", other);
  if (self->attachOnHearing != nullptr) self->ring->Attach("topic", self->attachOnHearing, Hear);
  if (self->sendNested && code != 99) self->ring->Message("topic", 99, nullptr);
}

void QV_HOSTCALL HearTwice(void* clientData, void* port, int32_t code, void* data) {
  Hear(clientData, port, code, data);
  Hear(clientData, port, code, data);
}

class RingTest : public ::testing::Test {
 protected:
  Listener Make(const std::string& name) { return Listener{name, &log, &ring, {}}; }
  std::vector<std::string> log;
  CommunicationRing ring;
};

TEST_F(RingTest, DeliversToEveryClientOfTheTopicInAttachOrder) {
  Listener a = Make("a"), b = Make("b"), c = Make("c"), other = Make("other");
  ring.Attach("topic", &b, Hear);
  ring.Attach("elsewhere", &other, Hear);
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &c, Hear);
  char text[] = "x";
  ring.Message("topic", 5, text);
  EXPECT_EQ(log, (std::vector<std::string>{"b:5:x", "a:5:x", "c:5:x"}));
  EXPECT_EQ(ring.AttachedCount("topic"), 3u);
}

TEST_F(RingTest, TopicsMatchExactly) {
  Listener a = Make("a");
  ring.Attach("topic", &a, Hear);
  for (const char* topic : {"Topic", "topic ", "topi", ""}) ring.Message(topic, 1, nullptr);
  ring.Message(nullptr, 1, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(RingTest, DetachedClientIsNotCalledAgain) {
  Listener a = Make("a"), b = Make("b");
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Detach("topic", &a);
  ring.Message("topic", 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:1"}));
  EXPECT_FALSE(ring.IsAttached(&a));
}

TEST_F(RingTest, DetachFromAnotherTopicLeavesTheClientAttached) {
  Listener a = Make("a");
  ring.Attach("topic", &a, Hear);
  ring.Detach("elsewhere", &a);
  ring.Message("topic", 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

TEST_F(RingTest, ClientDetachedDuringDeliveryIsSkipped) {
  Listener a = Make("a"), b = Make("b"), c = Make("c");
  a.detachOnHearing = {&b};
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Attach("topic", &c, Hear);
  ring.Message("topic", 1, nullptr);
  ring.Message("topic", 2, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "c:1", "a:2", "c:2"}));
}

TEST_F(RingTest, ClientMayDetachItselfDuringDelivery) {
  Listener a = Make("a"), b = Make("b");
  a.detachOnHearing = {&a};
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Message("topic", 1, nullptr);
  ring.Message("topic", 2, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "b:2"}));
}

TEST_F(RingTest, ClientAttachedDuringDeliveryHearsOnlyLaterMessages) {
  Listener a = Make("a"), late = Make("late");
  a.attachOnHearing = &late;
  ring.Attach("topic", &a, Hear);
  ring.Message("topic", 1, nullptr);
  a.attachOnHearing = nullptr;
  ring.Message("topic", 2, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "late:2"}));
}

TEST_F(RingTest, NestedMessageIsDeliveredInsideTheCurrentOne) {
  Listener a = Make("a"), b = Make("b");
  a.sendNested = true;
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Message("topic", 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:99", "b:99", "b:1"}));
}

TEST_F(RingTest, DetachDuringNestedDeliveryHoldsForTheOuterOne) {
  Listener a = Make("a"), b = Make("b"), c = Make("c");
  a.sendNested = true;
  b.detachOnHearing = {&c};
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Attach("topic", &c, Hear);
  ring.Message("topic", 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:99", "b:99", "b:1"}));
}

TEST_F(RingTest, AttachingAgainReplacesTheCallbackAndKeepsThePlace) {
  Listener a = Make("a"), b = Make("b");
  ring.Attach("topic", &a, Hear);
  ring.Attach("topic", &b, Hear);
  ring.Attach("topic", &a, HearTwice);
  ring.Message("topic", 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:1", "b:1"}));
  EXPECT_EQ(ring.AttachedCount("topic"), 2u);
}

TEST_F(RingTest, NullTopicOrCallbackIsIgnored) {
  Listener a = Make("a");
  ring.Attach(nullptr, &a, Hear);
  ring.Attach("topic", &a, nullptr);
  ring.Detach(nullptr, &a);
  ring.Message("topic", 1, nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(ring.AttachedCount("topic"), 0u);
}

TEST_F(RingTest, DetachEverywhereCountsAndRemovesEveryAttachment) {
  Listener a = Make("a");
  ring.Attach("topic", &a, Hear);
  ring.Attach("elsewhere", &a, Hear);
  EXPECT_EQ(ring.DetachEverywhere(&a), 2u);
  EXPECT_EQ(ring.DetachEverywhere(&a), 0u);
  ring.Message("topic", 1, nullptr);
  ring.Message("elsewhere", 1, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(GlobalLookupTest, OnlyTheRingServiceIsFound) {
  CommunicationRing ring;
  RingService* service = RingServiceFor(&ring);
  EXPECT_EQ(HostGlobalLookup("LW Communication Ring", 0), service);
  EXPECT_EQ(HostGlobalLookup("LW Communication Ring", 1), service);
  for (const char* name :
       {"lw communication ring", "LW Communication Ring ", "LW Communication", "", "Bogus"}) {
    EXPECT_EQ(HostGlobalLookup(name, 0), nullptr) << name;
  }
  EXPECT_EQ(HostGlobalLookup(nullptr, 0), nullptr);
}

TEST(GlobalLookupTest, ServiceRecordOperatesOnTheRing) {
  CommunicationRing ring;
  RingService* service = RingServiceFor(&ring);
  std::vector<std::string> log;
  Listener a{"a", &log, &ring, {}};
  service->attach("topic", &a, Hear);
  service->message("topic", 3, nullptr);
  service->detach("topic", &a);
  service->message("topic", 4, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:3"}));
}

TEST(ParseInt32Test, AcceptsWholeNumbersWithin32Bits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"22050", true, 22050},
      {"-3", true, -3},
      {"+7", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(ParseInt32(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParseFractionTest, AcceptsFiniteDecimalNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"0.5", true, 0.5},  {"1", true, 1.0},    {"-.25", true, -0.25}, {"3.", true, 3.0},
      {"1e-1", true, 0.1}, {"2E+0", true, 2.0}, {"", false, 0},        {".", false, 0},
      {"e5", false, 0},    {"1e", false, 0},    {"0x1p3", false, 0},   {"inf", false, 0},
      {"nan", false, 0},   {"1e999", false, 0}, {"0.5x", false, 0},    {"1,5", false, 0},
  };
  for (const Case& c : cases) {
    double value = 42.0;
    EXPECT_EQ(ParseFraction(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST(SplitArgumentsTest, SplitsAtBlanksAndKeepsQuotedTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"8 \"\" 128", {"8", "", "128"}},
      {"2 \"/tmp/a b.wav\"", {"2", "/tmp/a b.wav"}},
      {"\"say \\\"hi\\\"\" x", {"say \"hi\"", "x"}},
      {"\"back\\\\slash\"", {"back\\slash"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string error;
    EXPECT_TRUE(SplitArguments(c.text, &args, &error)) << c.text;
    EXPECT_EQ(args, c.args) << c.text;
  }
  for (const char* bad : {"\"open", "a \"b", "\"x\"y"}) {
    std::vector<std::string> args;
    std::string error;
    EXPECT_FALSE(SplitArguments(bad, &args, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(ProgressTest, MinutesAndSeconds) {
  EXPECT_EQ(FormatMinutesSeconds(0), "00:00");
  EXPECT_EQ(FormatMinutesSeconds(999), "00:00");
  EXPECT_EQ(FormatMinutesSeconds(1000), "00:01");
  EXPECT_EQ(FormatMinutesSeconds(187000), "03:07");
  EXPECT_EQ(FormatMinutesSeconds(3661000), "61:01");
  EXPECT_EQ(FormatMinutesSeconds(-5), "00:00");
}

TEST(ProgressTest, BarFillsInProportionAndClamps) {
  EXPECT_EQ(ProgressBar(0, 10), "[----------]");
  EXPECT_EQ(ProgressBar(500, 10), "[#####-----]");
  EXPECT_EQ(ProgressBar(999, 10), "[#########-]");
  EXPECT_EQ(ProgressBar(1000, 10), "[##########]");
  EXPECT_EQ(ProgressBar(2000, 10), "[##########]");
  EXPECT_EQ(ProgressBar(-3, 10), "[----------]");
}

TEST(ProgressTest, LineShowsPositionOfKnownLength) {
  EXPECT_EQ(ProgressLine(461, 180000, 10), "01:23 / 03:00 [####------]  46.1%");
  // 62 thousandths of 16 s: 992 to 1008 ms, shown as its middle, one second.
  EXPECT_EQ(ProgressLine(62, 16000, 4), "00:01 / 00:16 [----]   6.2%");
  EXPECT_EQ(ProgressLine(0, 16000, 4), "00:00 / 00:16 [----]   0.0%");
  EXPECT_EQ(ProgressLine(1000, 180000, 4), "03:00 / 03:00 [####] 100.0%");
  EXPECT_EQ(ProgressLine(250, -1, 4), "[#---]  25.0%");
}

TEST(ProgressTest, FittedLineTakesTheLongestFormThatFits) {
  struct Case {
    int perMille;
    long long lengthMs;
    const char* state;
    int width;
    const char* line;
  };
  const Case cases[] = {
      // Known length: a bar of up to 30 cells, shrinking with the width to 10.
      {461, 180000, "playing", 200,
       "01:23 / 03:00 [#############-----------------]  46.1% playing"},
      {461, 180000, "playing", 61, "01:23 / 03:00 [#############-----------------]  46.1% playing"},
      {461, 180000, "playing", 60, "01:23 / 03:00 [#############----------------]  46.1% playing"},
      {461, 180000, "paused", 41, "01:23 / 03:00 [#####------]  46.1% paused"},
      {461, 180000, "paused", 40, "01:23 / 03:00 [####------]  46.1% paused"},
      // Below a 10-cell bar: no bar, then short times, then no times, then
      // the percentage alone, which stays as long as it fits.
      {461, 180000, "paused", 39, "01:23 / 03:00 46.1% paused"},
      {461, 180000, "paused", 26, "01:23 / 03:00 46.1% paused"},
      {461, 180000, "paused", 25, "01:23/03:00 46.1% paused"},
      {461, 180000, "paused", 24, "01:23/03:00 46.1% paused"},
      {461, 180000, "paused", 23, "46.1% paused"},
      {461, 180000, "stopped", 19, "46.1% stopped"},
      {461, 180000, "stopped", 13, "46.1% stopped"},
      {461, 180000, "stopped", 12, "46.1%"},
      {461, 180000, "stopped", 5, "46.1%"},
      {461, 180000, "stopped", 4, "46%"},
      {461, 180000, "stopped", 2, ""},
      {1000, 180000, "ended", 12, "100.0% ended"},
      {1000, 180000, "ended", 11, "100.0%"},
      {1000, 180000, "ended", 6, "100.0%"},
      {1000, 180000, "ended", 5, "100%"},
      {1000, 180000, "ended", 3, ""},
      {461, 180000, "ended", 9, "46.1%"},
      // Without a known length: the bar, then no bar, then the percentage.
      {10, -1, "playing", 27, "[----------]   1.0% playing"},
      {10, -1, "playing", 26, "1.0% playing"},
      {10, -1, "playing", 11, "1.0%"},
      // No state word, as off a terminal when the host cannot tell.
      {10, -1, "", 200, "[------------------------------]   1.0%"},
      {10, -1, "", 19, "[----------]   1.0%"},
      {10, -1, "", 18, "1.0%"},
      {10, -1, "", 3, "1%"},
      {10, -1, "", 1, ""},
      // Out-of-range reports are clamped, as on the bar.
      {-5, 16000, "playing", 26, "00:00 / 00:16 0.0% playing"},
  };
  for (const Case& c : cases) {
    std::string line = FitProgressLine(c.perMille, c.lengthMs, c.state, c.width);
    EXPECT_EQ(line, c.line) << c.width;
    EXPECT_LE(static_cast<int>(line.size()), c.width) << c.width;
  }
}

TEST(ProgressTest, FittedLineNeverExceedsAnyWidth) {
  for (int width = 0; width <= 140; ++width) {
    for (const char* state : {"", "playing", "paused", "stopped", "ended"}) {
      for (long long length : {-1LL, 0LL, 59999LL, 3661000LL}) {
        std::string line = FitProgressLine(999, length, state, width);
        EXPECT_LE(static_cast<int>(line.size()), width) << width << " " << state;
        if (width >= 20) {
          EXPECT_FALSE(line.empty()) << width << " " << state;
        }
      }
    }
  }
}

TEST(WrapTest, BreaksAtBlanksWithinTheWidth) {
  struct Case {
    const char* text;
    int width;
    int indent;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"one two three", 80, 2, {"one two three"}},
      {"one two three", 13, 2, {"one two three"}},
      {"one two three", 12, 2, {"one two", "  three"}},
      {"one two three", 7, 0, {"one two", "three"}},
      {"one two three", 3, 0, {"one", "two", "three"}},
      // A word longer than a row keeps a row of its own, never cut.
      {"see /a/very/long/path now", 10, 2, {"see", "  /a/very/long/path", "  now"}},
      // One that fits only without the indent goes without it.
      {"see /a/long/path now", 14, 2, {"see", "  /a/long/path", "  now"}},
      {"see /a/long/path now", 13, 2, {"see", "/a/long/path", "  now"}},
      {"", 10, 2, {""}},
      {"double  blank", 80, 0, {"double blank"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapText(c.text, c.width, c.indent), c.rows) << c.text << " in " << c.width;
  }
  EXPECT_EQ(WrapPieces({"usage: x", "[--a B]", "[--c | --d]"}, 20, 9),
            (std::vector<std::string>{"usage: x [--a B]", "         [--c | --d]"}));
}

TEST(WrapTest, TwoColumnsFallBackToRowsUnderEachOther) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"seek FRACTION", "go to that fraction of the length, 0.5 = the middle (order 4)"},
      {"stop", "stop (order 6)"}};
  EXPECT_EQ(TwoColumns(rows, 16, 59),
            (std::vector<std::string>{"seek FRACTION   go to that fraction of the length, 0.5 =",
                                      "                the middle (order 4)",
                                      "stop            stop (order 6)"}));
  EXPECT_EQ(
      TwoColumns(rows, 16, 40),
      (std::vector<std::string>{"seek FRACTION", "    go to that fraction of the length,",
                                "    0.5 = the middle (order 4)", "stop", "    stop (order 6)"}));
}

TEST(WrapTest, HelpFitsEveryWidthAndKeepsEveryWord) {
  auto wordsOf = [](const std::vector<std::string>& rows) {
    std::vector<std::string> all;
    for (const std::string& row : rows) {
      size_t start = 0;
      while (start < row.size()) {
        size_t end = row.find(' ', start);
        if (end == std::string::npos) end = row.size();
        if (end > start) all.push_back(row.substr(start, end - start));
        start = end + 1;
      }
    }
    return all;
  };
  const std::vector<std::string> whole = wordsOf(Console::HelpLines(kUnlimitedWidth));
  for (int width = 20; width <= 120; ++width) {
    const std::vector<std::string> rows = Console::HelpLines(width);
    for (const std::string& row : rows) {
      // Only a single word longer than the width may overrun it.
      if (static_cast<int>(row.size()) > width) {
        EXPECT_EQ(wordsOf({row}).size(), 1u) << width << ": " << row;
      }
    }
    EXPECT_EQ(wordsOf(rows), whole) << width;
  }
}

// The play state comes from the reports: what moves plays, what holds is
// paused or stopped, 1000 is the end, and no stream shows as none. Each case
// is a run of steps: an event the host noted, or a report at a time.
TEST(PlayStateTest, ReadFromTheReports) {
  using S = PlayState;
  using E = PlayEvent;
  struct Step {
    bool report;  // a report, or else an event
    E event;
    int perMille;
    long long atMs;
    S after;
  };
  auto at = [](int perMille, long long atMs, S after) {
    return Step{true, E::kNoStream, perMille, atMs, after};
  };
  auto on = [](E event, S after) { return Step{false, event, 0, 0, after}; };
  constexpr long long kTenSeconds = 10000;  // one thousandth plays for 10 ms
  struct Case {
    const char* name;
    long long lengthMs;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"nothing loaded: the reports say 0",
       kTenSeconds,
       {at(0, 0, S::kNoStream), at(0, 1000, S::kNoStream)}},
      {"a load plays once the position moves",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        at(50, 500, S::kPlaying)}},
      {"a pause holds the position: paused after half a second",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kPauseToggled, S::kPlaying), at(40, 400, S::kPlaying), at(40, 800, S::kPlaying),
        at(40, 900, S::kPaused), on(E::kPauseToggled, S::kPaused), at(40, 1000, S::kPaused),
        at(65, 1250, S::kPlaying)}},
      {"a pause that does not hold (two receivers toggle back) shows playing",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kJumped, S::kPlaying), at(30, 300, S::kPlaying), at(55, 550, S::kPlaying)}},
      {"a stop: stopped where it holds, at 0 or where it stopped",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kStopOrdered, S::kPlaying), at(0, 300, S::kPlaying), at(0, 800, S::kStopped),
        on(E::kRestarted, S::kStopped), at(0, 900, S::kStopped), at(25, 1150, S::kPlaying),
        on(E::kStopOrdered, S::kPlaying), at(30, 1200, S::kPlaying), at(30, 1700, S::kStopped)}},
      {"the end is 1000, and a restart leaves it",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(990, 0, S::kUnknown), at(1000, 100, S::kEnded),
        at(1000, 5000, S::kEnded), on(E::kRestarted, S::kEnded), at(0, 5100, S::kUnknown),
        at(10, 5200, S::kPlaying)}},
      {"a seek is a jump, not playback",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kPauseToggled, S::kPlaying), at(30, 300, S::kPlaying), at(30, 800, S::kPaused),
        on(E::kJumped, S::kPaused), at(500, 900, S::kPaused), at(500, 1400, S::kPaused)}},
      {"the library started again: the reports say whether it plays on",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kLibraryStarted, S::kPlaying), at(26, 260, S::kPlaying), at(26, 760, S::kStopped)}},
      {"the library closed: no stream, the reports say 0",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(25, 250, S::kPlaying),
        on(E::kNoStream, S::kPlaying), at(0, 300, S::kNoStream), at(0, 5000, S::kNoStream)}},
      {"no stream, as the host thinks, but the reports show a position",
       kTenSeconds,
       {on(E::kNoStream, S::kNoStream), at(10, 0, S::kUnknown), at(10, 400, S::kUnknown),
        at(10, 500, S::kStopped)}},
      {"no time passes (a manual clock at the prompt): the state holds",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(100, 1000, S::kPlaying),
        at(100, 1000, S::kPlaying), at(100, 1000, S::kPlaying)}},
      // An hour: a thousandth plays for 3.6 s, so a position that holds for
      // a second still plays; it is still after three thousandths' time.
      {"a long file moves slowly",
       3600000,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(1, 3600, S::kPlaying),
        at(1, 7000, S::kPlaying), at(2, 7200, S::kPlaying), at(2, 17000, S::kPlaying),
        at(2, 18000, S::kStopped), on(E::kPauseToggled, S::kStopped), at(2, 18100, S::kStopped),
        at(2, 18600, S::kPaused)}},
      // A slower rate: the time a thousandth took is measured again.
      {"after a rate change the speed is measured anew",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(100, 1000, S::kPlaying),
        at(200, 2000, S::kPlaying), on(E::kRateChanged, S::kPlaying), at(200, 2000, S::kPlaying),
        at(201, 2400, S::kPlaying), at(202, 2800, S::kPlaying), at(202, 3900, S::kPlaying),
        at(202, 4000, S::kStopped)}},
  };
  for (const Case& c : cases) {
    PlayStateTracker tracker;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.report) {
        tracker.Report(step.perMille, step.atMs, c.lengthMs);
      } else {
        tracker.Note(step.event);
      }
      EXPECT_EQ(static_cast<int>(tracker.state()), static_cast<int>(step.after))
          << c.name << ", step " << i + 1;
    }
  }
}

TEST(PlayStateTest, WordsOnTheLine) {
  EXPECT_STREQ(PlayStateWord(PlayState::kPlaying), "playing");
  EXPECT_STREQ(PlayStateWord(PlayState::kPaused), "paused");
  EXPECT_STREQ(PlayStateWord(PlayState::kStopped), "stopped");
  EXPECT_STREQ(PlayStateWord(PlayState::kEnded), "ended");
  EXPECT_STREQ(PlayStateWord(PlayState::kUnknown), "");
  EXPECT_STREQ(PlayStateWord(PlayState::kNoStream), "");
}

// A PE image with one section (file offset 0x200, address 0x1000) that
// holds an import table of `dlls`; "#N" imports ordinal N.
std::string MakePe(const std::vector<PeImport>& dlls, bool wide) {
  std::string image(0x200, '\0');
  auto put = [&image](size_t at, uint64_t value, int size) {
    if (image.size() < at + static_cast<size_t>(size)) image.resize(at + static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
      image[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  image.replace(0, 2, "MZ");
  put(0x3C, 0x40, 4);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t optionalSize = wide ? 240 : 224;
  put(0x40 + 4, wide ? 0x8664 : 0x14C, 2);
  put(0x40 + 6, 1, 2);  // one section
  put(0x40 + 20, optionalSize, 2);
  const size_t optional = 0x40 + 24;
  put(optional, wide ? 0x20B : 0x10B, 2);
  put(optional + (wide ? 108 : 92), 16, 4);
  const size_t section = optional + optionalSize;
  const size_t thunk = wide ? 8 : 4;
  // The section: descriptors, then each DLL's thunks, then the names.
  std::string body((dlls.size() + 1) * 20, '\0');
  std::vector<size_t> thunkAt;
  for (const PeImport& dll : dlls) {
    thunkAt.push_back(body.size());
    body.append((dll.functions.size() + 1) * thunk, '\0');
  }
  auto putBody = [&body](size_t at, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) body[at + i] = static_cast<char>(value >> (8 * i));
  };
  for (size_t d = 0; d < dlls.size(); ++d) {
    putBody(20 * d, 0x1000 + thunkAt[d], 4);        // the lookup list
    putBody(20 * d + 12, 0x1000 + body.size(), 4);  // the name
    putBody(20 * d + 16, 0x1000 + thunkAt[d], 4);   // the address list
    body += dlls[d].dll + '\0';
    for (size_t f = 0; f < dlls[d].functions.size(); ++f) {
      const std::string& name = dlls[d].functions[f];
      const uint64_t entry = name[0] == '#'
                                 ? (uint64_t{1} << (wide ? 63 : 31)) | std::stoul(name.substr(1))
                                 : 0x1000 + body.size();
      putBody(thunkAt[d] + f * thunk, entry, thunk);
      if (name[0] != '#') body += std::string(2, '\0') + name + '\0';
    }
  }
  put(optional + (wide ? 112 : 96) + 8, 0x1000, 4);  // the import directory
  put(optional + (wide ? 112 : 96) + 12, body.size(), 4);
  image.replace(section, 8, ".idata\0\0");
  put(section + 8, body.size(), 4);
  put(section + 12, 0x1000, 4);
  put(section + 16, body.size(), 4);
  put(section + 20, 0x200, 4);
  image.resize(0x200);
  return image + body;
}

TEST(PeImportsTest, ReadsTheDllsAndTheirFunctions) {
  const std::vector<PeImport> dlls = {
      {"KERNEL32.dll", {"GetLastError", "LoadLibraryA"}},
      {"fmod.dll", {"_FSOUND_Init@12", "_FSOUND_Stream_Open@16", "#7"}},
      {"empty.dll", {}}};
  for (bool wide : {false, true}) {
    std::vector<PeImport> read;
    std::string error;
    ASSERT_TRUE(ParsePeImports(MakePe(dlls, wide), &read, &error)) << error;
    ASSERT_EQ(read.size(), dlls.size()) << wide;
    for (size_t i = 0; i < dlls.size(); ++i) {
      EXPECT_EQ(read[i].dll, dlls[i].dll);
      EXPECT_EQ(read[i].functions, dlls[i].functions);
    }
  }
  std::vector<PeImport> none;
  std::string error;
  EXPECT_TRUE(ParsePeImports(MakePe({}, false), &none, &error)) << error;
  EXPECT_TRUE(none.empty());
}

TEST(PeImportsTest, RefusesWhatIsNoPeFileOrRunsOutOfIt) {
  const std::string good = MakePe({{"fmod.dll", {"_FSOUND_Init@12"}}}, false);
  std::string noPe = good;
  noPe[0x40] = 'X';
  std::string farHeader = good;
  farHeader[0x3C] = '\x7F';
  farHeader[0x3D] = '\x7F';
  // (bytes, what the error says)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is no PE file (no MZ header)"},
      {"#!/bin/sh\n" + std::string(100, ' '), "is no PE file (no MZ header)"},
      {noPe, "is no PE file (no PE header)"},
      {farHeader, "is no PE file (no PE header)"},
      {good.substr(0, 0x200 + 10), "has an import table outside the file"},
      {good.substr(0, good.size() - 4), "names a function outside the file"},
  };
  for (const auto& [bytes, why] : cases) {
    std::vector<PeImport> read;
    std::string error;
    EXPECT_FALSE(ParsePeImports(bytes, &read, &error)) << why;
    EXPECT_EQ(error, why);
  }
  // Every cut of a good file is read or refused, never read past its end
  // (the sanitizers watch).
  for (size_t size = 0; size < good.size(); ++size) {
    std::vector<PeImport> read;
    std::string error;
    ParsePeImports(good.substr(0, size), &read, &error);
  }
}

// The manual clock lives in the sound library, which a plugin module loads
// as its own dependency, out of the global scope. The host must find it
// there, and must not find it once the library is gone.
TEST(ProcessSymbolTest, FindsASymbolOfALibraryLoadedWithLocalScope) {
  const char* module = std::getenv("HOST_TEST_MODULE");
  ASSERT_NE(module, nullptr) << "HOST_TEST_MODULE names a module that exports _mod_descrip";
  const std::string path = module;
  ASSERT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* expected = dlsym(handle, "_mod_descrip");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_mod_descrip"), nullptr) << "the library is not global";
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), expected);
  EXPECT_EQ(ProcessSymbol("no_library_defines_this_symbol", nullptr), nullptr);

  dlclose(handle);
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);
}

}  // namespace
}  // namespace layout_host
