#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/error_text.h"
#include "control/ring_events.h"
#include "host/module.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Compared as a whole vector, so order and repeats count as much as the names.
const Names kStartCalls = {"FSOUND_SetOutput", "FSOUND_SetDriver", "FSOUND_Init",
                           "FSOUND_Stream_SetBufferSize"};
// After a failed FSOUND_Init the error is read before FSOUND_Close, and the buffer size is still
// set after the close.
const Names kFailedStartCalls = {"FSOUND_SetOutput", "FSOUND_SetDriver",
                                 "FSOUND_Init",      "FSOUND_GetError",
                                 "FSOUND_Close",     "FSOUND_Stream_SetBufferSize"};

class InstanceLifecycle : public PluginTest {};

// The full log is compared, so one extra or misplaced call fails the test. The lookup has to come
// before the attach, because the ring found by it is what the instance is attached to.
TEST_F(InstanceLifecycle, CreationStartsTheLibraryAndAttachesAnInitInstance) {
  // A recognisable start value shows whether Create wrote to the pointer; a null start could not
  // tell "left alone" from "set to null".
  const char* errorText = "untouched";
  HandlerInstance* instance = plugin_.Create(&errorText);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(errorText, "untouched") << "a successful creation leaves the out-parameter alone";
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  // sizeof "INIT" is 5 with the terminator, so the loop starts at byte 5. The string comparison
  // above has already covered bytes 0 to 4.
  for (std::size_t i = sizeof "INIT"; i < sizeof instance->description; ++i) {
    EXPECT_EQ(instance->description[i], '\0') << "byte " << i;
  }

  const std::vector<Call> expected = {
      {"FSOUND_SetOutput", {1}, ""},
      {"FSOUND_SetDriver", {0}, ""},
      {"FSOUND_Init", {44100, 64, 0}, ""},
      {"FSOUND_Stream_SetBufferSize", {1000}, ""},
      {"lookup", {0}, "LW Communication Ring"},
      {"attach",
       {AsArg(instance), AsArg(reinterpret_cast<const void*>(&OnRingEvent))},
       "QV_SndHub"},
  };
  EXPECT_EQ(CallLog(), expected);
  // An ASSERT, since the next line indexes element 0.
  ASSERT_EQ(fake_host::Attached().size(), 1u);
  EXPECT_EQ(fake_host::Attached()[0].clientData, instance);
}

// One sound library error code with the line that must be printed for it, given without its
// newline.
struct FailedStartCase {
  int errorCode;
  const char* reasonLine;
};

class FailedStart : public PluginTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStart, PrintsTheReasonClosesAndStillMakesTheInstance) {
  // An FSOUND_Init result of 0 means failure. The script must be set before Create, which makes
  // the call.
  fake_sound::Script().initResult = 0;
  fake_sound::Script().errorCode = GetParam().errorCode;
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  HandlerInstance* instance = plugin_.Create(&errorText);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Exactly two lines are expected: code 12 gives "Error!", a newline, "Not enough memory " with
  // its blank, and a newline.
  EXPECT_EQ(out, std::string("Error!\n") + GetParam().reasonLine + "\n");
  // The error text is set although an instance comes back, so a caller has to judge failure by the
  // returned pointer and not by the text.
  EXPECT_STREQ(errorText, "fserr");
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  EXPECT_EQ(NamesStartingWith("FSOUND_"), kFailedStartCalls);
  EXPECT_EQ(CountCalls("attach"), 1u);
}

// Both -1 and 99 lie outside the known codes and share the fallback text. Code 0 still prints a
// reason, because it is the failed start and not the code that triggers the output.
INSTANTIATE_TEST_SUITE_P(
    ErrorCodes, FailedStart,
    ::testing::Values(FailedStartCase{3, "Error initializing output device."},
                      FailedStartCase{12, "Not enough memory "},  // the blank stays
                      FailedStartCase{0, "No errors"},
                      FailedStartCase{1,
                                      "Cannot call this command after FSOUND_Init.  Call "
                                      "FSOUND_Close first."},
                      FailedStartCase{-1, "Unknown error"}, FailedStartCase{99, "Unknown error"}));

TEST_F(InstanceLifecycle, SuccessfulStartPrintsNothing) {
  ::testing::internal::CaptureStdout();
  plugin_.Create();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The FSOUND_Init result to script and the sound calls that must follow from it, even though the
// allocation fails later.
struct AllocationFailureCase {
  signed char initResult;
  Names soundCalls;
};

class AllocationFailure : public PluginTest,
                          public ::testing::WithParamInterface<AllocationFailureCase> {};

// The sound library is started before memory is requested, so its calls appear in the log even
// when no instance can be made.
TEST_P(AllocationFailure, ReturnsNullWithItsTextAndAttachesNothing) {
  fake_sound::Script().initResult = GetParam().initResult;
  test_heap::Install();
  // Refuses requests from the first one on, so the instance allocation itself fails.
  test_heap::Current().failFrom = 0;
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  // The output is captured only to keep it off the console: the row with initResult 0 prints its
  // reason here too.
  HandlerInstance* instance = plugin_.Create(&errorText);
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(instance, nullptr);
  // This holds for the failed start as well, so the allocation text replaces the "fserr" set
  // earlier in the same call.
  EXPECT_STREQ(errorText, "Couldn't allocate instance data!");
  // The refused request is recorded too. A single entry of this size shows that creation asks for
  // one block and does not retry.
  EXPECT_EQ(test_heap::Current().requests, std::vector<std::size_t>{sizeof(HandlerInstance)});
  EXPECT_EQ(CountCalls("lookup"), 0u);
  EXPECT_EQ(CountCalls("attach"), 0u);
  // Nothing of the start is undone.
  EXPECT_EQ(NamesStartingWith("FSOUND_"), GetParam().soundCalls);
}

// Result 1 leads to the four start calls, result 0 to the six of a failed start.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutAStartedLibrary, AllocationFailure,
                         ::testing::Values(AllocationFailureCase{1, kStartCalls},
                                           AllocationFailureCase{0, kFailedStartCalls}));

// There is no run-once guard: three creations give three full starts and three attachments.
TEST_F(InstanceLifecycle, EveryCreationStartsTheLibraryAgain) {
  plugin_.Create();
  plugin_.Create();
  plugin_.Create();
  EXPECT_EQ(CountCalls("FSOUND_SetOutput"), 3u);
  EXPECT_EQ(CountCalls("FSOUND_SetDriver"), 3u);
  EXPECT_EQ(CountCalls("FSOUND_Init"), 3u);
  EXPECT_EQ(CountCalls("FSOUND_Stream_SetBufferSize"), 3u);
  EXPECT_EQ(fake_host::Attached().size(), 3u);
}

TEST_F(InstanceLifecycle, CreationIgnoresPrivateDataAndContext) {
  int priv = 0;
  int context = 0;
  const char* errorText = nullptr;
  // Goes through the table directly in order to pass its own private data and context pointers.
  void* instance = plugin_.table.create(&priv, &context, &errorText);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  EXPECT_EQ(priv, 0);
  EXPECT_EQ(context, 0);
  plugin_.table.destroy(instance);
}

// The expected order is detach, stream close, library close. The stream has to be closed while the
// library is still open.
TEST_F(InstanceLifecycle, DestroyDetachesFreesThenReleasesTheStreamAndClosesTheLibrary) {
  HandlerInstance* instance = plugin_.Create();
  TempFile file("RIFF-some-audio");
  LoadAndClear(file);
  // Saved now because destruction sets the player's field to null, and the log check needs the old
  // pointer.
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;

  test_heap::Install();
  // With a count of 2, the two frees must bring it to 0; a block left behind would leave 1.
  test_heap::Current().live = 2;  // the instance and the copy were made before the probe
  plugin_.Destroy(instance);

  const std::vector<Call> expected = {
      {"lookup", {0}, "LW Communication Ring"},
      {"detach", {AsArg(instance)}, "QV_SndHub"},
      {"FSOUND_Stream_Close", {AsArg(stream)}, ""},
      {"FSOUND_Close", {}, ""},
  };
  EXPECT_EQ(CallLog(), expected);
  EXPECT_EQ(test_heap::Current().live, 0) << "the instance and the copy are both freed";
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
  // -1 is the player's value for no channel.
  EXPECT_EQ(CurrentStreamPlayer().channel, -1);
  EXPECT_TRUE(fake_host::Attached().empty());
  ASSERT_EQ(fake_sound::Opened().size(), 1u);
  // The audio data must still be unchanged when the stream is closed, so the copy may be freed
  // only after that.
  EXPECT_TRUE(fake_sound::Opened()[0].intactAtClose);
}

// Without an instance there is nothing to detach, so not even the ring lookup takes place, but the
// shared stream and the library are still closed.
TEST_F(InstanceLifecycle, DestroyNullStillReleasesTheStreamAndClosesTheLibrary) {
  TempFile file("data");
  LoadAndClear(file);
  FSOUND_STREAM* stream = CurrentStreamPlayer().stream;
  plugin_.table.destroy(nullptr);
  const std::vector<Call> expected = {
      {"FSOUND_Stream_Close", {AsArg(stream)}, ""},
      {"FSOUND_Close", {}, ""},
  };
  EXPECT_EQ(CallLog(), expected);
}

// With no stream loaded, FSOUND_Stream_Close is skipped and a single call remains.
TEST_F(InstanceLifecycle, DestroyNullWithoutAStreamOnlyClosesTheLibrary) {
  plugin_.table.destroy(nullptr);
  EXPECT_EQ(CallNames(), Names{"FSOUND_Close"});
}

// The stream belongs to the shared player and not to an instance. After the first destroy the
// second instance is still attached, so a later load message reaches it and changes its
// description.
TEST_F(InstanceLifecycle, DestroyingOneOfTwoEndsTheSharedStreamButTheOtherStillListens) {
  HandlerInstance* first = plugin_.Create();
  HandlerInstance* second = plugin_.Create();
  TempFile file("shared");
  plugin_.SendText(CTL_LOAD, file.path());
  ASSERT_NE(CurrentStreamPlayer().stream, nullptr);
  ClearCallLog();

  plugin_.Destroy(first);
  EXPECT_EQ(CountCalls("FSOUND_Stream_Close"), 1u);
  EXPECT_EQ(CountCalls("FSOUND_Close"), 1u);
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);

  ASSERT_EQ(fake_host::Attached().size(), 1u);
  EXPECT_EQ(fake_host::Attached()[0].clientData, second);
  TempFile other("other");
  plugin_.SendText(CTL_LOAD, other.path());
  EXPECT_EQ(std::string(plugin_.table.descln(second)), other.path());
}

// A null result means no error. Both instances hear the load message, so both already show the
// path before copy, load and save run.
TEST_F(InstanceLifecycle, CopyLoadAndSaveSucceedAndChangeNoDescription) {
  HandlerInstance* a = plugin_.Create();
  HandlerInstance* b = plugin_.Create();
  TempFile file("x");
  plugin_.SendText(CTL_LOAD, file.path());
  ClearCallLog();
  int state = 0;
  EXPECT_EQ(plugin_.table.copy(b, a), nullptr);
  EXPECT_EQ(plugin_.table.load(b, &state), nullptr);
  EXPECT_EQ(plugin_.table.save(a, &state), nullptr);
  EXPECT_EQ(plugin_.handler.flags(a), 0u);
  EXPECT_EQ(plugin_.handler.flags(nullptr), 0u);
  EXPECT_EQ(std::string(plugin_.table.descln(a)), file.path());
  EXPECT_EQ(std::string(plugin_.table.descln(b)), file.path());
  EXPECT_TRUE(CallLog().empty()) << "copy, load, save and flags call nothing";

  // An instance made after the load starts with "INIT" and not with the path of the current file.
  HandlerInstance* fresh = plugin_.Create();
  EXPECT_EQ(plugin_.table.load(fresh, &state), nullptr);
  EXPECT_STREQ(plugin_.table.descln(fresh), "INIT");
}

// The host gets a pointer into the instance, so a pointer it kept shows the new text after a load.
// It is valid only as long as the instance.
TEST_F(InstanceLifecycle, DescriptionLineIsTheInstancesOwnText) {
  HandlerInstance* instance = plugin_.Create();
  const char* line = plugin_.table.descln(instance);
  EXPECT_EQ(line, instance->description);
  TempFile file("abc");
  plugin_.SendText(CTL_LOAD, file.path());
  EXPECT_EQ(plugin_.table.descln(instance), line) << "changed in place";
  EXPECT_EQ(std::string(line), file.path());
  // A null instance gives an empty string, not null, so the result can be printed without a check.
  EXPECT_STREQ(plugin_.table.descln(nullptr), "");
}

// The host may offer no ring, or never have activated the module: creation,
// destruction and the report must not call through null.
struct NoRingCase {
  // Used as the test name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  bool ringMissing;  // the lookup answers null
  bool noLookup;     // HostGlobal is null
};

class WithoutARing : public PluginTest, public ::testing::WithParamInterface<NoRingCase> {};

TEST_P(WithoutARing, CreateDestroyAndReportDoNotCrash) {
  if (GetParam().ringMissing) fake_host::SetRingMissing(true);
  if (GetParam().noLookup) {
    // A null lookup is accepted with version 4 and replaces the stored one, which puts the module
    // in the same state as one never activated.
    ASSERT_EQ(ActivateServer(4, nullptr, &plugin_.handler, nullptr), 0);
    ASSERT_EQ(HostGlobal, nullptr);
  }
  const char* errorText = nullptr;
  HandlerInstance* instance = plugin_.Create(&errorText);
  ASSERT_NE(instance, nullptr);
  // A missing ring is not an error for creation, so no text is set.
  EXPECT_EQ(errorText, nullptr);
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  EXPECT_TRUE(fake_host::Attached().empty());

  const char command[] = "ItemColor 1";
  const MasterAccess access = fake_host::Event(1, const_cast<char*>(command));
  EXPECT_EQ(plugin_.handler.event(instance, &access), 0.0);
  EXPECT_EQ(CountCalls("message"), 0u);

  plugin_.Destroy(instance);
  EXPECT_EQ(CountCalls("detach"), 0u);
  // Creation, report and destruction each look the ring up once, which makes 3. With HostGlobal
  // null there is no function to call, hence 0.
  EXPECT_EQ(CountCalls("lookup"), GetParam().noLookup ? 0u : 3u);
  EXPECT_EQ(NamesStartingWith("FSOUND_").back(), "FSOUND_Close");
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutARing,
                         ::testing::Values(NoRingCase{"RingMissing", true, false},
                                           NoRingCase{"NotActivated", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
