// Faults around the plugin's lifecycle and its messages: a heap request that
// fails at each of the plugin's allocation sites, the ring service missing,
// the sound library failing to start, messages after an instance is gone,
// and payloads that must not be read.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/ring_events.h"
#include "host/module.h"
#include "tests/support/fault_support.h"
#include "tests/support/plugin_fixture.h"

namespace {

// Drives the plugin against a fake host, a fake sound library and a heap that can be told to fail,
// and checks what a host could observe: returned instances, error text, attachments, reports and
// the one stream player that instances share. The allocation tests first record a clean run's heap
// requests, then replay the same steps with one request failing at a time. The remaining tests
// break the ring or the library start, deliver orders after destruction, or pass payloads in
// poisoned or exactly sized blocks. A load runs once per attached instance and each run replaces
// the player's stream, so many expected counts depend on how many instances are attached at that
// moment.
const char kAllocationText[] = "Couldn't allocate instance data!";

// ---------------------------------------------------------------------------
// Allocation failure at every allocation site.
//
// One scenario touches every way the plugin asks for memory. A clean run
// names each request by its site; then the scenario runs once per request
// with exactly that request failing, and each step checks the result a host
// or peer can see.

enum class Site { kInstance, kFileCopy, kUnknown };

const char* SiteName(Site site) {
  switch (site) {
    case Site::kInstance:
      return "instance";
    case Site::kFileCopy:
      return "file copy";
    default:
      return "unknown";
  }
}

// Holds the scenario both for the clean run and for the runs with a fault. The steps must stay
// deterministic: request k of a faulty run is the same request as in the clean run because
// everything before the fault is identical.
class AllocationFailure : public PluginTest {
 protected:
  void TearDown() override {
    // Covers tests that end with the failing heap still installed, either by design or because an
    // ASSERT left early. After a full RunScenario this is a second removal, so removing twice has
    // to stay harmless.
    test_heap::Remove();
    PluginTest::TearDown();
  }

  // Runs the scenario; `failAt` is the request that fails (-1: none).
  // Returns the sites of the requests, in order.
  std::vector<Site> RunScenario(int failAt) {
    TempFile first(std::string(3000, 'x'));
    TempFile second(std::string(5000, 'y'));
    test_heap::Install(failAt);
    std::vector<HandlerInstance*> made;

    // Tells whether the failing request fell inside the current step, that is in the range from
    // `before` up to the requests recorded by now. With failAt 1, the second create starts at
    // before = 1 and ends with 2 requests, so it is the step that failed; the first create, which
    // starts at 0 and ends with 1, is not.
    auto failedInStep = [&](std::size_t before) {
      return failAt >= 0 && static_cast<std::size_t>(failAt) >= before &&
             static_cast<std::size_t>(failAt) < test_heap::Current().requests.size();
    };
    // Both counts are taken before the call, so the checks concern this creation alone. A failed
    // creation must add no attachment, and its instance stays out of `made`, which lowers the
    // number of loads expected later.
    auto create = [&] {
      const std::size_t before = test_heap::Current().requests.size();
      const std::size_t attached = fake_host::Attached().size();
      const char* errorText = nullptr;
      HandlerInstance* instance = plugin_.Create(&errorText);
      if (failedInStep(before)) {
        EXPECT_EQ(instance, nullptr);
        EXPECT_STREQ(errorText, kAllocationText);
        EXPECT_EQ(fake_host::Attached().size(), attached) << "nothing attached";
      } else {
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(errorText, nullptr);
        if (instance != nullptr) made.push_back(instance);
      }
    };
    // Works for any number of live instances, since the expected outcome is derived from the
    // request count rather than fixed per step.
    auto load = [&](const TempFile& file, std::size_t size) {
      const std::size_t before = test_heap::Current().requests.size();
      plugin_.SendText(CTL_LOAD, file.path());
      for (HandlerInstance* instance : made) {
        EXPECT_STREQ(instance->description, file.c_str()) << "the path shows either way";
      }
      // Just the last request of the step decides the final state, because a later instance's load
      // replaces whatever an earlier one left. With two instances and requests 2 and 3 in this
      // load, failAt 2 still ends with a stream (2 + 1 is not 4), while failAt 3 ends with none (3
      // + 1 is 4).
      const bool lastFailed = failedInStep(before) && static_cast<std::size_t>(failAt) + 1 ==
                                                          test_heap::Current().requests.size();
      const StreamPlayer& player = CurrentStreamPlayer();
      // With no instance attached no load runs, so there is no new stream to check and the newest
      // opened one would belong to an earlier step.
      if (made.empty()) return;
      if (lastFailed) {
        EXPECT_EQ(player.stream, nullptr) << "a copy that cannot be made gives no stream";
        EXPECT_EQ(player.fileCopy, nullptr);
        EXPECT_EQ(player.channel, -1);
      } else {
        // A fatal assertion returns from the lambda alone, so the scenario goes on to its cleanup
        // and leak checks. It also requires the lambda to return void, which RunScenario itself
        // does not.
        ASSERT_NE(player.stream, nullptr);
        EXPECT_EQ(fake_sound::Opened().back().length, static_cast<int>(size));
      }
    };
    // Neither these orders nor the reports may ask for heap memory: the clean run's expected total
    // has room for instances and file copies alone.
    auto orders = [&] {
      for (int code = CTL_FREQUENCY; code <= CTL_VOLUME; ++code) plugin_.SendRecord(code, "1", 1);
    };
    auto report = [&] {
      MasterAccess access =
          fake_host::Event(HOST_MASTER_EVENT_COMMAND, const_cast<char*>("ItemColor 1"));
      EXPECT_EQ(plugin_.handler.event(made.empty() ? nullptr : made[0], &access), 0.0);
    };

    // Without a fault the requests come as 0 and 1 for the instances, 2 and 3 for the first load,
    // 4 and 5 for the second, 6 for the third instance and 7 to 9 for the last load that is heard.
    // Changing the steps changes the total that the test expects.
    create();
    create();
    load(first, 3000);
    orders();
    report();
    load(second, 5000);
    create();
    load(first, 3000);
    report();
    for (HandlerInstance* instance : made) plugin_.Destroy(instance);
    made.clear();
    load(second, 5000);  // no instance: nothing hears it

    // Checked after every instance is destroyed, so a block still counted here was lost on some
    // path, including the path taken after the injected failure.
    EXPECT_EQ(test_heap::Current().live, 0) << "failing request " << failAt << " leaked a block";
    EXPECT_EQ(test_heap::Current().releasedUnknown, 0);
    EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);

    std::vector<Site> sites;
    for (std::size_t i = 0; i < test_heap::Current().requests.size(); ++i) {
      const std::size_t size = test_heap::Current().requests[i];
      const bool zeroed = test_heap::Current().zeroed[i];
      // A request is recognised by its shape: instances are asked for zeroed at exactly the
      // struct's size, copies unzeroed at exactly the file's size. The two sizes must match the
      // temporary files made at the top of the scenario, or their copies turn into unknown sites.
      if (zeroed && size == sizeof(HandlerInstance)) {
        sites.push_back(Site::kInstance);
      } else if (!zeroed && (size == 3000 || size == 5000)) {
        sites.push_back(Site::kFileCopy);
      } else {
        sites.push_back(Site::kUnknown);
      }
    }
    test_heap::Remove();
    return sites;
  }
};

TEST_F(AllocationFailure, EachRequestFailingAloneLeavesAClearResultAndNoLeak) {
  const std::vector<Site> sites = RunScenario(-1);
  // A scenario that already fails without a fault would make each later failure misleading, so the
  // test stops here.
  ASSERT_FALSE(HasFailure()) << "the scenario fails without any fault";
  // 3 instances, and each load runs once per attached instance: 2 + 2 + 3.
  ASSERT_EQ(sites.size(), 3u + 7u);
  bool sawInstance = false;
  bool sawCopy = false;
  for (const Site site : sites) {
    ASSERT_NE(site, Site::kUnknown) << "a heap request from a site no row covers";
    sawInstance |= site == Site::kInstance;
    sawCopy |= site == Site::kFileCopy;
  }
  ASSERT_TRUE(sawInstance && sawCopy);

  for (std::size_t k = 0; k < sites.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k) + " (" + SiteName(sites[k]) + ") fails");
    // Ends the fixture's current plugin and starts a fresh one by hand, so that no state passes
    // from one failing request to the next. The calls stay paired: the framework's own SetUp is
    // matched by the first TearDown here, and its final TearDown by the last SetUp.
    TearDown();
    SetUp();
    RunScenario(static_cast<int>(k));
  }
}

TEST_F(AllocationFailure, EveryRequestFailingStillLeavesNothingBehind) {
  test_heap::Install(0);
  // Fail from the first request on, by failing each in turn as it comes.
  test_heap::Current().onRequest = [](std::size_t) {
    // Moves the failing index onto the request being made. This relies on the request being
    // recorded before the hook runs and failAt being compared after it: on the first request the
    // list has 1 entry and failAt becomes 0, on the second it has 2 and failAt becomes 1.
    test_heap::Current().failAt = static_cast<int>(test_heap::Current().requests.size()) - 1;
  };
  TempFile file("audio");
  for (int i = 0; i < 3; ++i) {
    const char* errorText = nullptr;
    EXPECT_EQ(plugin_.Create(&errorText), nullptr);
    EXPECT_STREQ(errorText, kAllocationText);
  }
  EXPECT_TRUE(fake_host::Attached().empty());
  // Called directly because no instance exists to receive a load order.
  LoadStreamFile(file.c_str());
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(test_heap::Current().live, 0);
  // Refused requests are recorded too: three for the creations and one for the file copy.
  EXPECT_EQ(test_heap::Current().requests.size(), 4u);
}

// ---------------------------------------------------------------------------
// The ring service missing.

struct MissingRingRow {
  const char* name;
  bool activatedWithoutLookup;  // true: HostGlobal is null; false: the lookup answers null
};

class MissingRing : public PluginTest, public ::testing::WithParamInterface<MissingRingRow> {
 protected:
  void TearDown() override {
    test_heap::Remove();
    PluginTest::TearDown();
  }
};

TEST_P(MissingRing, InstancesLiveAndDieAndReportsGoNowhere) {
  if (GetParam().activatedWithoutLookup) {
    // Activates the plugin again, this time with no lookup function, in place of the activation
    // the fixture made. The next assertion confirms that the row really tests a null HostGlobal.
    ASSERT_EQ(ActivateServer(HOST_MASTER_VERSION, nullptr, &plugin_.handler, nullptr),
              HOST_AFUNC_OK);
    ASSERT_EQ(HostGlobal, nullptr);
  } else {
    fake_host::SetRingMissing(true);
  }
  test_heap::Install();
  const char* errorText = nullptr;
  HandlerInstance* instance = plugin_.Create(&errorText);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(errorText, nullptr) << "a missing ring is not a creation failure";
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  EXPECT_EQ(CountCalls("attach"), 0u);

  // Orders that reach the callback by other means still work.
  TempFile file("audio-bytes");
  std::unique_ptr<char[]> path = ExactText(file.path());
  // The instance is not attached, so a message sent through the fake ring would not reach it; the
  // callback is called by hand instead.
  OnRingEvent(instance, nullptr, CTL_LOAD, path.get());
  EXPECT_STREQ(instance->description, file.c_str());
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);

  MasterAccess access =
      fake_host::Event(HOST_MASTER_EVENT_COMMAND, const_cast<char*>("ItemColor 1"));
  EXPECT_EQ(plugin_.handler.event(instance, &access), 0.0);
  EXPECT_EQ(CountCalls("message"), 0u);
  EXPECT_TRUE(fake_host::Reports().empty());

  plugin_.Destroy(instance);
  EXPECT_EQ(CountCalls("detach"), 0u);
  // The load above made a file copy, so a count of zero shows that destroying the last instance
  // frees the copy as well as the instance.
  EXPECT_EQ(test_heap::Current().live, 0) << "the instance and the copy are freed";
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ring, MissingRing,
                         ::testing::Values(MissingRingRow{"LookupGivesNoRing", false},
                                           MissingRingRow{"NullLookupFunction", true}),
                         [](const ::testing::TestParamInfo<MissingRingRow>& row) {
                           return row.param.name;
                         });

// ---------------------------------------------------------------------------
// The sound library failing to start.

struct StartFailureRow {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  bool succeededBefore;  // an instance was made with a working library first
  // What the fake library reports as its error once the start has failed.
  int errorCode;
  const char* reasonLine;
};

class StartFailure : public PluginTest, public ::testing::WithParamInterface<StartFailureRow> {};

TEST_P(StartFailure, PrintsTheReasonAndStillMakesAWorkingInstance) {
  const StartFailureRow& row = GetParam();
  HandlerInstance* earlier = nullptr;
  if (row.succeededBefore) {
    earlier = plugin_.Create();
    ASSERT_NE(earlier, nullptr);
  }
  fake_sound::Script().initResult = 0;
  fake_sound::Script().errorCode = row.errorCode;
  // Drops the calls made for the earlier instance, so the sequence checked below belongs to the
  // failing creation alone.
  ClearCallLog();
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  HandlerInstance* instance = plugin_.Create(&errorText);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // The whole output is compared, so extra lines fail the test and the blank at the end of "Not
  // enough memory " counts.
  EXPECT_EQ(out, std::string("Error!\n") + row.reasonLine + "\n");
  // An error text does not mean that creation failed: here it comes together with a usable
  // instance. Callers have to look at the returned pointer.
  EXPECT_STREQ(errorText, "fserr");
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(plugin_.table.descln(instance), "INIT");
  // The order matters as well as the names: the error is fetched before the library is closed, and
  // the buffer size is still set after the failed start.
  const std::vector<std::string> expected = {"FSOUND_SetOutput", "FSOUND_SetDriver",
                                             "FSOUND_Init",      "FSOUND_GetError",
                                             "FSOUND_Close",     "FSOUND_Stream_SetBufferSize"};
  EXPECT_EQ(NamesStartingWith("FSOUND_"), expected);
  EXPECT_EQ(fake_host::Attached().size(), row.succeededBefore ? 2u : 1u);

  // Both instances still hear orders.
  TempFile file("bytes");
  plugin_.SendText(CTL_LOAD, file.path());
  EXPECT_STREQ(instance->description, file.c_str());
  if (earlier != nullptr) {
    EXPECT_STREQ(earlier->description, file.c_str());
  }

  // A later start that works prints nothing and stores no text.
  fake_sound::Script().initResult = 1;
  const char* laterText = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_NE(plugin_.Create(&laterText), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(laterText, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Library, StartFailure,
    ::testing::Values(StartFailureRow{"FirstTime", false, 3, "Error initializing output device."},
                      StartFailureRow{"AfterASuccess", true, 4,
                                      "The output device is already in use and cannot be reused."},
                      StartFailureRow{"FirstTimeUnknownCode", false, -7, "Unknown error"},
                      StartFailureRow{"AfterASuccessOutOfMemory", true, 12, "Not enough memory "}),
    [](const ::testing::TestParamInfo<StartFailureRow>& row) { return row.param.name; });

// With both faults at once the caller gets null and the allocation text, not the "fserr" that a
// failed start gives alone. This is a TEST_F on a parameterized fixture, so it must not call
// GetParam().
TEST_F(StartFailure, AllocationFailureAfterAFailedStartReplacesTheText) {
  fake_sound::Script().initResult = 0;
  fake_sound::Script().errorCode = 3;
  test_heap::Install(0);
  const char* errorText = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(plugin_.Create(&errorText), nullptr);
  ::testing::internal::GetCapturedStdout();
  test_heap::Remove();
  EXPECT_STREQ(errorText, kAllocationText);
  EXPECT_EQ(CountCalls("attach"), 0u);
}

// ---------------------------------------------------------------------------
// Messages after an instance is gone. AddressSanitizer turns any touch of a
// freed instance into a failure, so each row only has to deliver.

class AfterDestruction : public PluginTest {};

TEST_F(AfterDestruction, OrdersToNoInstanceRunNothing) {
  HandlerInstance* only = plugin_.Create();
  ASSERT_NE(only, nullptr);
  TempFile file("bytes");
  plugin_.SendText(CTL_LOAD, file.path());
  plugin_.Destroy(only);
  // Forgets the calls of the load and the destruction, so any sound call seen below was caused by
  // the orders.
  ClearCallLog();
  for (const int code : {CTL_LOAD, CTL_FREQUENCY, CTL_SEEK, CTL_PAUSE_TOGGLE, CTL_STOP, CTL_RESTART,
                         CTL_VOLUME, CTL_TIME}) {
    plugin_.SendRecord(code, file.path(), 7);
  }
  EXPECT_TRUE(NamesStartingWith("FSOUND_").empty());
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
}

TEST_F(AfterDestruction, TheSurvivorHearsAndTheDestroyedIsNotTouched) {
  HandlerInstance* first = plugin_.Create();
  HandlerInstance* second = plugin_.Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  plugin_.Destroy(first);
  TempFile file("bytes");
  plugin_.SendText(CTL_LOAD, file.path());
  EXPECT_STREQ(second->description, file.c_str());
  EXPECT_EQ(fake_sound::Opened().size(), 1u) << "one load: only the survivor is attached";
}

TEST_F(AfterDestruction, AReportForADestroyedInstanceReadsNothingOfIt) {
  HandlerInstance* instance = plugin_.Create();
  ASSERT_NE(instance, nullptr);
  plugin_.Destroy(instance);  // `instance` now points at freed memory
  MasterAccess access =
      fake_host::Event(HOST_MASTER_EVENT_COMMAND, const_cast<char*>("ItemColor 1"));
  // The pointer is passed on although it is dangling. The report must still go out, with value 0,
  // without the handler looking through the pointer.
  EXPECT_EQ(plugin_.handler.event(instance, &access), 0.0);
  ASSERT_EQ(fake_host::Reports().size(), 1u);
  EXPECT_EQ(fake_host::Reports()[0].value, 0);
}

// Destroying `a` ends the stream even though `b` loaded last, because the player is shared. The
// restart then finds nothing to play, so the count stays at the 2 plays of the load. The second
// round shows that the player can be filled again after it was emptied.
TEST_F(AfterDestruction, DestroyingEveryInstanceTwiceOverLeavesThePlayerEmpty) {
  for (int round = 0; round < 2; ++round) {
    HandlerInstance* a = plugin_.Create();
    HandlerInstance* b = plugin_.Create();
    ClearCallLog();
    TempFile file("bytes");
    plugin_.SendText(CTL_LOAD, file.path());
    plugin_.Destroy(a);
    EXPECT_EQ(CurrentStreamPlayer().stream, nullptr) << "the first destruction ends the stream";
    plugin_.SendText(CTL_RESTART, "");
    EXPECT_EQ(CountCalls("FSOUND_Stream_PlayEx"), 2u) << "one play per attached instance's load";
    plugin_.Destroy(b);
    // The destroy entry has to accept null without effect.
    plugin_.table.destroy(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Payloads the plugin must not read, and payloads at the edge of what it
// reads. A poisoned block makes any read of it fail under AddressSanitizer.

struct PayloadRow {
  int code;
  // Chooses how the row is tested: a code that reads its data is sent null, any other is given
  // memory that must not be read.
  bool readsPayload;
};

class Payloads : public PluginTest, public ::testing::WithParamInterface<PayloadRow> {};

TEST_P(Payloads, CodesThatReadNothingNeverTouchTheirData) {
  HandlerInstance* instance = plugin_.Create();
  ASSERT_NE(instance, nullptr);
  TempFile file("bytes");
  plugin_.SendText(CTL_LOAD, file.path());
  ClearCallLog();
  const int code = GetParam().code;
  if (GetParam().readsPayload) {
    // Only null, which the plugin refuses rather than reads.
    fake_host::Send(CTL_TOPIC, code, nullptr);
  } else {
    // Straight to the attached callbacks: the host double itself copies
    // what is sent under code 255.
    alignas(8) static char poisoned[sizeof(ControlMessage)];
    // AddressSanitizer tracks memory in 8-byte granules, hence the array's alignment. The array is
    // static, so the poison is lifted again after the loop instead of lasting for the rest of the
    // process. In a build without the sanitizer these macros do nothing, and the row checks just
    // the description and the stream.
    ASAN_POISON_MEMORY_REGION(poisoned, sizeof poisoned);
    for (const fake_host::Attachment& to : fake_host::Attached()) {
      to.callback(to.clientData, fake_host::kPortData, code, poisoned);
      to.callback(to.clientData, fake_host::kPortData, code, nullptr);
    }
    ASAN_UNPOISON_MEMORY_REGION(poisoned, sizeof poisoned);
  }
  EXPECT_STREQ(instance->description, file.c_str()) << "no order but a load writes the description";
  // Holds for CTL_STOP too, which leaves the stream open, and for a load with null data, which
  // must not close the stream already there.
  EXPECT_NE(CurrentStreamPlayer().stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Payloads,
    ::testing::Values(PayloadRow{CTL_LOAD, true}, PayloadRow{CTL_FREQUENCY, true},
                      PayloadRow{CTL_SEEK, true}, PayloadRow{CTL_VOLUME, true},
                      PayloadRow{CTL_PAUSE_TOGGLE, false}, PayloadRow{CTL_STOP, false},
                      PayloadRow{CTL_RESTART, false}, PayloadRow{CTL_TIME, false},
                      PayloadRow{0, false}, PayloadRow{1, false}, PayloadRow{9, false},
                      PayloadRow{254, false}, PayloadRow{256, false}, PayloadRow{-1, false},
                      PayloadRow{INT32_MIN, false}, PayloadRow{INT32_MAX, false}),
    [](const ::testing::TestParamInfo<PayloadRow>& row) {
      const int code = row.param.code;
      // Test names cannot contain a minus sign, so -7 would become "minus7". The value is widened
      // before it is negated because -INT32_MIN does not fit in an int; that row is named
      // "minus2147483648".
      return (code < 0 ? "minus" + std::to_string(-static_cast<long long>(code))
                       : std::to_string(code));
    });

// Bare texts of every length from 1 to 80 bytes, with and without a
// terminator, each in a block of exactly its size: the text orders read no
// byte past the block.
TEST_F(Payloads, BareTextsOfEveryLengthAreReadWithinTheirBlock) {
  HandlerInstance* instance = plugin_.Create();
  ASSERT_NE(instance, nullptr);
  struct Shape {
    // Size of the whole block, counting the terminator when there is one.
    std::size_t length;
    bool terminated;
  };
  std::vector<Shape> shapes;
  for (std::size_t length = 1; length <= CTL_TEXT_SIZE; ++length) shapes.push_back({length, true});
  shapes.push_back({CTL_TEXT_SIZE, false});  // a whole text field with no terminator
  // The load comes first on purpose of the later checks: after its last shape the description
  // holds 79 characters, which the two number orders then leave in place.
  for (const int code : {CTL_LOAD, CTL_FREQUENCY, CTL_SEEK}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE("code " + std::to_string(code) + ", " + std::to_string(shape.length) +
                   " bytes, " + (shape.terminated ? "terminated" : "unterminated"));
      // Allocated at exactly the tested size, so that AddressSanitizer reports a read of even one
      // byte beyond the text.
      std::unique_ptr<char[]> block(new char[shape.length]);
      std::memset(block.get(), code == CTL_LOAD ? 'p' : '7', shape.length);
      // Overwrites the last byte instead of adding one, so length 1 is the empty text and length 5
      // a text of four characters.
      if (shape.terminated) block[shape.length - 1] = '\0';
      fake_host::Send(CTL_TOPIC, code, block.get());
      const std::size_t shown = std::strlen(instance->description);
      if (code == CTL_LOAD) {
        // The unterminated field is cut to leave room for a terminator: 80 bytes of 'p' show as 79
        // characters, the same as the terminated block of 80.
        EXPECT_EQ(shown, shape.terminated ? shape.length - 1 : CTL_TEXT_SIZE - 1);
        EXPECT_EQ(CurrentStreamPlayer().stream, nullptr) << "no such file";
      } else {
        EXPECT_LT(shown, static_cast<std::size_t>(CTL_TEXT_SIZE));
      }
    }
  }
}

}  // namespace
