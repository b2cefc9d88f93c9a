/*
 * Checks the position report the plugin sends over the ring when the host runs the command
 * "ItemColor 1". The event handler checks the event code, then the command text, asks the sound
 * library for time and length, and sends one message with the position in thousandths. Tests
 * script the two times, raise the event through the handler table, and compare the call log and
 * the recorded reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/ring_events.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Names = std::vector<std::string>;

// An address no ordinary process has mapped, so a handler that read through it would crash the
// test.
void* const kUnreadable = reinterpret_cast<void*>(static_cast<std::uintptr_t>(16));

// Execute passes a null instance unless told otherwise, because the report does not depend on one.
class PositionReport : public PluginTest {
 protected:
  // The host's command event, with the command text in a block of exactly
  // its size.
  double Execute(const std::string& command, void* instance = nullptr) {
    // The event holds only a pointer to the text, so the block must live until the handler
    // returns. Its exact size lets a memory checker catch a read past the terminator.
    std::unique_ptr<char[]> text = ExactText(command);
    const MasterAccess access = fake_host::Event(HOST_MASTER_EVENT_COMMAND, text.get());
    return plugin_.handler.event(instance, &access);
  }
};

// Compares raw bytes because a string comparison would stop at the first zero. "Time" fills bytes
// 0 to 3, and bytes 4 to 79 must be zero so that no leftover memory is sent.
void ExpectReport(const ControlMessage& report, int32_t value) {
  unsigned char bytes[sizeof report];
  std::memcpy(bytes, &report, sizeof report);
  EXPECT_EQ(std::memcmp(bytes, "Time", 4), 0);
  for (std::size_t i = 4; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(report.value, value);
}

// 90000 of 180000 ms is half, so the value is 500. Time and length are read before the ring is
// looked up.
TEST_F(PositionReport, ItemColorOneSendsOneTimeReport) {
  TempFile file("audio");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  fake_sound::Script().timeMs = 90000;
  fake_sound::Script().lengthMs = 180000;
  EXPECT_EQ(Execute("ItemColor 1"), 0.0);

  ASSERT_EQ(CallLog().size(), 4u);
  EXPECT_EQ(CallLog()[0], (Call{"FSOUND_Stream_GetTime", {AsArg(stream)}, ""}));
  EXPECT_EQ(CallLog()[1], (Call{"FSOUND_Stream_GetLengthMs", {AsArg(stream)}, ""}));
  EXPECT_EQ(CallLog()[2], (Call{"lookup", {0}, "LW Communication Ring"}));
  EXPECT_EQ(CallLog()[3].name, "message");
  EXPECT_EQ(CallLog()[3].text, "QV_SndHub");
  // 255 is the message code the report is sent with.
  EXPECT_EQ(CallLog()[3].args[0], 255);
  ASSERT_EQ(fake_host::Reports().size(), 1u);
  ExpectReport(fake_host::Reports()[0], 500);
}

// The report is still sent, but the sound library is not asked, since there is no stream to ask
// about.
TEST_F(PositionReport, WithoutAStreamTheReportCarriesZero) {
  EXPECT_EQ(Execute("ItemColor 1"), 0.0);
  EXPECT_EQ(CallNames(), (Names{"lookup", "message"}));
  ASSERT_EQ(fake_host::Reports().size(), 1u);
  ExpectReport(fake_host::Reports()[0], 0);
}

// Scripted time and length in milliseconds, and the value the report must carry.
struct ReportedPosition {
  int time;
  int length;
  int32_t value;
};

class ReportedPositions : public PositionReport,
                          public ::testing::WithParamInterface<ReportedPosition> {};

TEST_P(ReportedPositions, ValueIsThePositionPerMille) {
  TempFile file("audio");
  LoadAndClear(file);
  fake_sound::Script().timeMs = GetParam().time;
  fake_sound::Script().lengthMs = GetParam().length;
  Execute("ItemColor 1");
  ASSERT_EQ(fake_host::Reports().size(), 1u);
  ExpectReport(fake_host::Reports()[0], GetParam().value);
}

// The value is cut off, not rounded: 59999 * 1000 / 60000 is 999.98 and gives 999. Only the full
// length gives 1000, and a length of 0 gives 0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Positions, ReportedPositions,
                         ::testing::Values(ReportedPosition{59999, 60000, 999},
                                           ReportedPosition{0, 60000, 0},
                                           ReportedPosition{60000, 60000, 1000},
                                           ReportedPosition{1234, 0, 0}));

class OtherCommand : public PositionReport, public ::testing::WithParamInterface<const char*> {};

TEST_P(OtherCommand, SendsNothingAndLooksUpNothing) {
  EXPECT_EQ(Execute(GetParam()), 0.0);
  EXPECT_TRUE(CallLog().empty());
}

// The whole text must match. "ItemColor 12" would pass a prefix check, "itemcolor 1" a check that
// ignores case, and "ItemColor  1" one that skips blanks.
INSTANTIATE_TEST_SUITE_P(Texts, OtherCommand,
                         ::testing::Values("ItemColor 1 ", " ItemColor 1", "itemcolor 1",
                                           "ITEMCOLOR 1", "ItemColor 12", "ItemColor 1\n",
                                           "ItemColor", "ItemColor ", "Item", "", "ItemColor 2",
                                           "ItemColor  1"));

class OtherEventCode : public PositionReport, public ::testing::WithParamInterface<int> {};

// The right command under a wrong code must do nothing, and the unreadable pointer shows that the
// code is checked before the data is touched.
TEST_P(OtherEventCode, IsIgnoredWithoutReadingItsData) {
  const char command[] = "ItemColor 1";
  const MasterAccess withCommand = fake_host::Event(GetParam(), const_cast<char*>(command));
  const MasterAccess withUnreadable = fake_host::Event(GetParam(), kUnreadable);
  EXPECT_EQ(plugin_.handler.event(nullptr, &withCommand), 0.0);
  EXPECT_EQ(plugin_.handler.event(nullptr, &withUnreadable), 0.0);
  EXPECT_TRUE(CallLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, OtherEventCode, ::testing::Values(0, 2, 3, 255, -1, 1000));

// Covers a null text as well as a null event record.
TEST_F(PositionReport, CommandEventWithoutATextIsIgnored) {
  const MasterAccess access = fake_host::Event(HOST_MASTER_EVENT_COMMAND, nullptr);
  EXPECT_EQ(plugin_.handler.event(nullptr, &access), 0.0);
  EXPECT_EQ(plugin_.handler.event(nullptr, nullptr), 0.0);
  EXPECT_TRUE(CallLog().empty());
}

// Reports follow the calls and not the instances: with two instances, three calls give three
// reports.
TEST_F(PositionReport, EveryMatchingCallSendsOneReportWhicheverInstance) {
  HandlerInstance* a = plugin_.Create();
  HandlerInstance* b = plugin_.Create();
  ClearCallLog();
  Execute("ItemColor 1", a);
  Execute("ItemColor 1", b);
  Execute("ItemColor 1", nullptr);
  EXPECT_EQ(CountCalls("message"), 3u);
  EXPECT_EQ(CountCalls("lookup"), 3u) << "the ring is looked up anew for each report";
  ASSERT_EQ(fake_host::Reports().size(), 3u);
  for (const ControlMessage& report : fake_host::Reports()) ExpectReport(report, 0);
}

// The instances listen on the topic the report is sent to, so they hear it themselves. They must
// not answer it, or one report would set off more messages.
TEST_F(PositionReport, OwnInstancesHearTheReportAndChangeNothing) {
  HandlerInstance* a = plugin_.Create();
  HandlerInstance* b = plugin_.Create();
  TempFile file("audio");
  plugin_.SendText(CTL_LOAD, file.path());
  // A copy by value, so later changes to the shared player cannot alter the state compared below.
  const StreamPlayer before = CurrentStreamPlayer();
  ClearCallLog();
  fake_sound::Script().timeMs = 30000;
  fake_sound::Script().lengthMs = 60000;
  Execute("ItemColor 1", a);

  EXPECT_EQ(NamesStartingWith("FSOUND_"),
            (Names{"FSOUND_Stream_GetTime", "FSOUND_Stream_GetLengthMs"}));
  EXPECT_EQ(CountCalls("message"), 1u) << "no further message is set off";
  EXPECT_EQ(CurrentStreamPlayer().stream, before.stream);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, before.fileCopy);
  EXPECT_EQ(CurrentStreamPlayer().channel, before.channel);
  EXPECT_EQ(std::string(a->description), file.path());
  EXPECT_EQ(std::string(b->description), file.path());
  ExpectReport(fake_host::Reports().at(0), 500);
}

}  // namespace
