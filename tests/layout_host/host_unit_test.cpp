// Unit tests of the stand-in host's own parts: the host functions of the
// master event access record (driven from inside event calls of tests/layout_host's
// nesting module), the console's argument readers, the progress line, the
// readers of a PE file's imports and machine and the lines that name a DLL
// of the other bitness, and the lookup of a symbol anywhere in the process. (The ring's delivery
// rules are tested with the unit tests, tests/unit/ring_delivery_test.cpp.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "standin/host/console.h"
#include "standin/host/playback/play_state.h"
#include "standin/host/playback/progress.h"
#include "standin/host/session/host_session.h"
#include "standin/host/system/dynamic_library.h"
#include "standin/host/system/file_type.h"
#include "standin/host/system/output.h"
#include "standin/host/system/pe_imports.h"
#include "standin/host/system/pe_machine.h"
#include "tests/layout_host/nesting_module.h"

namespace layout_host {
namespace {

// The master event access record, seen from inside the event calls of the
// nesting module's instances; each event is logged as "N:command" and each
// destruction as "N destroyed".
class AccessRecordTest : public ::testing::Test {
 protected:
  using EventHandler =
      std::function<void(int instance, const std::string& command, const MasterAccess& access)>;

  // StartSession's ASSERT lines return from that helper alone, but a fatal failure recorded during
  // SetUp also keeps googletest from running the test body. TearDown still runs then, so
  // EndSession has to cope with a session that was set up halfway.
  void SetUp() override { StartSession(); }
  void TearDown() override { EndSession(); }

  // A session with the nesting module loaded and no instance.
  void StartSession() {
    // Lets a test call StartSession again in its own body, as the removal test does for each of
    // its cases. On the first call the hooks and the session are null and the log is empty, so
    // this changes nothing.
    EndSession();
    const char* module = std::getenv("HOST_NESTING_MODULE");
    ASSERT_NE(module, nullptr) << "HOST_NESTING_MODULE names tests/layout_host's nesting module";
    session_ = std::make_unique<HostSession>(output_);
    std::vector<std::string> problems;
    ASSERT_TRUE(session_->LoadPlugin(module, &problems))
        << (problems.empty() ? "" : problems.front());
    // The hooks are a data symbol of the nesting module, found by name in the running process. The
    // lookup must therefore come after LoadPlugin has brought the module in, and the pointer is
    // good just as long as the module stays loaded.
    hooks_ = static_cast<NestingHooks*>(ProcessSymbol("nesting_hooks", nullptr));
    ASSERT_NE(hooks_, nullptr);
    // The callbacks are plain functions, so the fixture travels as the context pointer and is cast
    // back in Heard and Destroyed. No instance has been added yet at this point, so the fields can
    // be filled in any order.
    hooks_->context = this;
    hooks_->event = &AccessRecordTest::Heard;
    hooks_->destroyed = &AccessRecordTest::Destroyed;
    hooks_->faults = 0;
  }

  // The order matters. The fault count is read while the module that holds it is still loaded. The
  // event handler goes before the session, since its lambda refers to locals of a test body that
  // may have returned. The log is cleared last, so that destructions logged while the session is
  // torn down do not show up in the next one.
  void EndSession() {
    if (hooks_ != nullptr) {
      EXPECT_EQ(hooks_->faults, 0) << "the host called an instance that did not exist";
    }
    hooks_ = nullptr;  // the module goes with the session
    onEvent_ = nullptr;
    session_.reset();
    log_.clear();
  }

  // Instances are numbered from 1 in the order they are added, which is the number the log shows.
  // A failed ASSERT ends this helper but not the test that called it.
  void AddInstances(int count) {
    for (int i = 0; i < count; ++i) {
      std::string error;
      ASSERT_TRUE(session_->AddInstance(NESTING_SERVER, &error)) << error;
    }
  }

  // The event is logged before the handler runs, so a command the handler runs from inside the
  // call appears after the one that caused it. The handler can be entered again while it is still
  // running, which is why the tests' handlers check the command's name or rely on the host's
  // nesting limit.
  static void Heard(void* context, int instance, const MasterAccess* access) {
    auto* self = static_cast<AccessRecordTest*>(context);
    const std::string command = static_cast<const char*>(access->eventData);
    self->log_.push_back(std::to_string(instance) + ":" + command);
    if (self->onEvent_) self->onEvent_(instance, command, *access);
  }

  static void Destroyed(void* context, int instance) {
    static_cast<AccessRecordTest*>(context)->log_.push_back(std::to_string(instance) +
                                                            " destroyed");
  }

  // Declared before the session that is constructed with it: members are destroyed in reverse
  // order, so the output outlives the session even if EndSession was not reached.
  Output output_{false};
  std::unique_ptr<HostSession> session_;
  NestingHooks* hooks_ = nullptr;
  std::vector<std::string> log_;
  EventHandler onEvent_;
};

// Sets the whole object, including bytes that no field of the chosen kind uses. The tests rely on
// this in two ways: zero bytes give the builders below a known start, and the 0x5A pattern lets a
// later memcmp or type check tell whether the host wrote to a result.
HostValue Filled(unsigned char byte) {
  HostValue value;
  std::memset(&value, byte, sizeof value);
  return value;
}

// Booleans are passed in the same fields as integers, so the caller names the kind; the argument
// tests build both with this function.
HostValue Integer(int32_t kind, int32_t number) {
  HostValue value = Filled(0);
  value.integer.type = kind;
  value.integer.value = number;
  return value;
}

// Serves floats and distances, which share their fields and differ in the kind alone.
HostValue Number(int32_t kind, double number) {
  HostValue value = Filled(0);
  value.number.type = kind;
  value.number.value = number;
  return value;
}

HostValue IntVector(int32_t x, int32_t y, int32_t z) {
  HostValue value = Filled(0);
  value.intVector.type = HOST_VALUE_INT_VECTOR;
  value.intVector.value[0] = x;
  value.intVector.value[1] = y;
  value.intVector.value[2] = z;
  return value;
}

HostValue Vector(int32_t kind, double x, double y, double z) {
  HostValue value = Filled(0);
  value.vector.type = kind;
  value.vector.value[0] = x;
  value.vector.value[1] = y;
  value.vector.value[2] = z;
  return value;
}

// The value keeps the pointer, not a copy, so the text must outlive every call that gets the
// value. The const_cast is there because the field is a plain char pointer. A bufferSize of 0
// states no size, and such strings are accepted; with a size, the terminator must lie within it:
// "1" in 2 bytes passes, "abc" in 3 is refused.
HostValue String(const char* text, int32_t bufferSize = 0) {
  HostValue value = Filled(0);
  value.string.type = HOST_VALUE_STRING;
  value.string.buffer = const_cast<char*>(text);
  value.string.bufferSize = bufferSize;
  return value;
}

// Sets a kind and leaves the rest zero, for kinds whose payload does not matter because the host
// must refuse them by the kind itself.
HostValue Kind(int32_t kind) {
  HostValue value = Filled(0);
  value.type = kind;
  return value;
}

TEST_F(AccessRecordTest, EveryEventCarriesTheSessionAndTheThreeHostFunctions) {
  AddInstances(2);
  std::vector<MasterAccess> seen;
  // The records are copied, since the checks run after Execute has returned and the event calls
  // are over.
  onEvent_ = [&](int, const std::string&, const MasterAccess& access) { seen.push_back(access); };
  session_->Execute("first");
  session_->Execute("ItemColor 1");
  EXPECT_EQ(log_,
            (std::vector<std::string>{"1:first", "2:first", "1:ItemColor 1", "2:ItemColor 1"}));
  // Two commands to two instances make four events. This is an ASSERT because the loop below reads
  // the first record for comparison.
  ASSERT_EQ(seen.size(), 4u);
  for (const MasterAccess& access : seen) {
    EXPECT_EQ(access.eventCode, HOST_MASTER_EVENT_COMMAND);
    EXPECT_NE(access.data, nullptr);
    // All events carry the same host data pointer, which is what a plugin hands back to the three
    // host functions to say which session it means.
    EXPECT_EQ(access.data, seen[0].data);
    EXPECT_NE(access.lookup, nullptr);
    EXPECT_NE(access.execute, nullptr);
    EXPECT_NE(access.evaluate, nullptr);
  }
}

TEST_F(AccessRecordTest, LookUpGivesACodeOnlyForTheExactNameOfAHostCommand) {
  AddInstances(1);
  struct Case {
    const char* name;
    bool known;
  };
  // The near misses differ from the known name by letter case, a blank before or after it, an
  // argument, or missing letters. A plugin must pass the bare name, with the arguments left to
  // execute.
  const Case cases[] = {
      {"ItemColor", true},   {"itemcolor", false},   {"ITEMCOLOR", false}, {"ItemColor ", false},
      {" ItemColor", false}, {"ItemColor 1", false}, {"Item", false},      {"", false},
      {"PeerDemo", false},   {nullptr, false},
  };
  std::vector<int> codes;
  std::vector<int> withOtherData;
  onEvent_ = [&](int, const std::string&, const MasterAccess& access) {
    for (const Case& c : cases) codes.push_back(access.lookup(access.data, c.name));
    // The address of a local is a valid pointer that no session owns, so the host has to compare
    // it with what it knows before using it. The null pointer on the next lines is the other case
    // that must be answered with 0.
    int notTheSession = 0;
    withOtherData.push_back(access.lookup(&notTheSession, "ItemColor"));
    withOtherData.push_back(access.lookup(nullptr, "ItemColor"));
  };
  session_->Execute("look");
  // Looking a name up raises no event, so the handler ran once and gave one code for each case.
  // Without this check a wrong count would make the loop below read past the end or skip cases.
  ASSERT_EQ(codes.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < codes.size(); ++i) {
    const char* name = cases[i].name != nullptr ? cases[i].name : "(null)";
    if (cases[i].known) {
      EXPECT_GT(codes[i], 0) << name;
      // The code a plugin gets is the one the static CommandCode gives, so a test can also take it
      // outside an event, as the test of refused arguments does.
      EXPECT_EQ(codes[i], HostSession::CommandCode(cases[i].name)) << name;
    } else {
      EXPECT_EQ(codes[i], 0) << name;
    }
  }
  EXPECT_EQ(withOtherData, (std::vector<int>{0, 0}));
}

TEST_F(AccessRecordTest, EvaluateRunsTheCommandAtOnceForEveryInstanceTheCallerIncluded) {
  AddInstances(3);
  std::vector<int> results;
  onEvent_ = [&](int instance, const std::string& command, const MasterAccess& access) {
    // Checking for "outer" stops the nested "inner" from running itself again when it reaches
    // instance 2. The log then shows the nesting: "outer" gets to 1 and 2, "inner" goes to 1, 2
    // and 3 in full, and just then does "outer" go on to 3.
    if (instance == 2 && command == "outer")
      results.push_back(access.evaluate(access.data, "inner"));
  };
  EXPECT_TRUE(session_->Execute("outer"));
  EXPECT_EQ(results, (std::vector<int>{1}));
  EXPECT_EQ(log_, (std::vector<std::string>{"1:outer", "2:outer", "1:inner", "2:inner", "3:inner",
                                            "3:outer"}));
}

TEST_F(AccessRecordTest, EvaluateRefusesWhatIsNoCommandAndHostDataNotTheSessions) {
  AddInstances(1);
  // The host reads at most 4096 bytes of a plugin's text.
  const std::string longest = "ItemColor " + std::string(4086, '1');
  // "ItemColor " is 10 bytes, and 10 + 4086 gives exactly 4096, the longest text accepted. One
  // more digit makes 4097 and must be refused rather than cut.
  const std::string tooLong = longest + "1";
  enum Data { kSession, kOther, kNull };
  struct Case {
    const char* label;
    Data data;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {"null text", kSession, nullptr, 0},
      {"empty text", kSession, "", 0},
      {"blanks only", kSession, " \t ", 0},
      {"past 4096 bytes", kSession, tooLong.c_str(), 0},
      {"4096 bytes", kSession, longest.c_str(), 1},
      {"other host data", kOther, "ItemColor 1", 0},
      {"null host data", kNull, "ItemColor 1", 0},
  };
  std::vector<int> results;
  onEvent_ = [&](int, const std::string& command, const MasterAccess& access) {
    // The one accepted text raises an event of its own in the middle of the loop. Without this
    // return that nested event would run all the cases again and add further results.
    if (command != "check") return;
    int notTheSession = 0;
    for (const Case& c : cases) {
      void* data = c.data == kSession ? access.data : c.data == kOther ? &notTheSession : nullptr;
      results.push_back(access.evaluate(data, c.text));
    }
  };
  session_->Execute("check");
  ASSERT_EQ(results.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], cases[i].result) << cases[i].label;
  // Only the one accepted text reached the instance.
  EXPECT_EQ(log_, (std::vector<std::string>{"1:check", "1:" + longest}));
}

// Covers how execute turns typed values back into one command line: the command's name, then the
// arguments, parted by single blanks. A text is quoted when it is empty or holds blanks or quotes;
// inside quotes, both quotes and backslashes get a backslash before them. Outside quotes a
// backslash stays as it is, so C:\Audio\take1.wav is written unchanged.
TEST_F(AccessRecordTest, ExecuteWritesItsArgumentsAfterTheCommandsName) {
  AddInstances(2);
  struct Case {
    std::vector<HostValue> args;
    std::string command;
  };
  const Case cases[] = {
      {{}, "ItemColor"},
      {{Integer(HOST_VALUE_INTEGER, 1)}, "ItemColor 1"},
      {{Integer(HOST_VALUE_INTEGER, -7), Integer(HOST_VALUE_INTEGER, INT32_MAX)},
       "ItemColor -7 2147483647"},
      {{Integer(HOST_VALUE_BOOLEAN, 1)}, "ItemColor 1"},
      {{Number(HOST_VALUE_FLOAT, 0.1)}, "ItemColor 0.1"},
      {{Number(HOST_VALUE_DISTANCE, -2.5)}, "ItemColor -2.5"},
      {{Number(HOST_VALUE_FLOAT, 1e20)}, "ItemColor 1e+20"},
      {{IntVector(1, -2, 3)}, "ItemColor 1 -2 3"},
      {{Vector(HOST_VALUE_FLOAT_VECTOR, 0.5, -1, 0.25)}, "ItemColor 0.5 -1 0.25"},
      {{Vector(HOST_VALUE_DISTANCE_VECTOR, 1, 2, 3)}, "ItemColor 1 2 3"},
      {{String("word")}, "ItemColor word"},
      {{String("C:\\Audio\\take1.wav")}, "ItemColor C:\\Audio\\take1.wav"},
      {{String("a b")}, "ItemColor \"a b\""},
      {{String("")}, "ItemColor \"\""},
      {{String("say \"hi\" \\o/")}, "ItemColor \"say \\\"hi\\\" \\\\o/\""},
      {{String("1", 2)}, "ItemColor 1"},
      {{Integer(HOST_VALUE_INTEGER, 1), String("x")}, "ItemColor 1 x"},
  };
  std::vector<int> results;
  std::vector<int32_t> resultKinds;
  onEvent_ = [&](int instance, const std::string& command, const MasterAccess& access) {
    // Only instance 1 runs the cases, and only at "check". The commands it executes reach both
    // instances, this handler included, and must not start the cases over.
    if (instance != 1 || command != "check") return;
    const int code = access.lookup(access.data, "ItemColor");
    for (const Case& c : cases) {
      // The pattern makes sure that the HOST_VALUE_NULL checked at the end was stored by execute
      // and is not just what the result held before.
      HostValue result = Filled(0x5A);
      results.push_back(access.execute(access.data, code, static_cast<int>(c.args.size()),
                                       c.args.empty() ? nullptr : c.args.data(), &result));
      resultKinds.push_back(result.type);
    }
  };
  session_->Execute("check");
  // Instance 1 runs all the cases from inside its "check", so the commands reach both instances, 1
  // before 2, while "check" itself is still waiting to go on to instance 2. That is why "2:check"
  // comes last.
  std::vector<std::string> expected = {"1:check"};
  for (const Case& c : cases) {
    expected.push_back("1:" + c.command);
    expected.push_back("2:" + c.command);
  }
  expected.push_back("2:check");
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(results, std::vector<int>(sizeof cases / sizeof cases[0], 1));
  // layout-host's commands give no value.
  EXPECT_EQ(resultKinds, std::vector<int32_t>(sizeof cases / sizeof cases[0], HOST_VALUE_NULL));
}

TEST_F(AccessRecordTest, ExecuteRefusesUnknownCodesAndArgumentsItCannotWrite) {
  AddInstances(1);
  const int code = HostSession::CommandCode("ItemColor");
  ASSERT_GT(code, 0);
  const double inf = std::numeric_limits<double>::infinity();
  // 10 bytes of "ItemColor " and 4090 of text make 4100. The string alone would still fit in 4096,
  // so it is the length of the whole command that has to be checked.
  const std::string longText(4090, 'x');  // the command would pass the 4096 bytes read
  enum Data { kSession, kOther, kNull };
  struct Case {
    const char* label;
    Data data;
    int code;
    int argCount;  // -2: the size of args
    std::vector<HostValue> args;
  };
  const Case cases[] = {
      {"code 0", kSession, 0, -2, {}},
      {"a code past the known ones", kSession, code + 100, -2, {}},
      {"a negative code", kSession, -1, -2, {}},
      {"a negative argument count", kSession, code, -1, {}},
      {"arguments at null", kSession, code, 1, {}},
      {"no value", kSession, code, -2, {Kind(HOST_VALUE_NULL)}},
      {"a kind it does not take", kSession, code, -2, {Kind(9)}},
      {"a kind that does not exist", kSession, code, -2, {Kind(-1)}},
      {"a string at null", kSession, code, -2, {String(nullptr)}},
      {"a string without its terminator", kSession, code, -2, {String("abc", 3)}},
      {"not a number", kSession, code, -2, {Number(HOST_VALUE_FLOAT, std::nan(""))}},
      {"an infinite distance", kSession, code, -2, {Number(HOST_VALUE_DISTANCE, -inf)}},
      {"an infinite vector", kSession, code, -2, {Vector(HOST_VALUE_FLOAT_VECTOR, 1, inf, 1)}},
      {"a bad argument after a good one",
       kSession,
       code,
       -2,
       {Integer(HOST_VALUE_INTEGER, 1), Kind(HOST_VALUE_NULL)}},
      {"a command past 4096 bytes", kSession, code, -2, {String(longText.c_str())}},
      {"other host data", kOther, code, -2, {Integer(HOST_VALUE_INTEGER, 1)}},
      {"null host data", kNull, code, -2, {Integer(HOST_VALUE_INTEGER, 1)}},
  };
  std::vector<int> results;
  std::vector<bool> resultsUntouched;
  onEvent_ = [&](int, const std::string& command, const MasterAccess& access) {
    if (command != "check") return;
    int notTheSession = 0;
    for (const Case& c : cases) {
      void* data = c.data == kSession ? access.data : c.data == kOther ? &notTheSession : nullptr;
      // Most cases pass the true number of arguments. The explicit counts are those that
      // contradict the list: -1, and 1 together with a null argument pointer.
      const int count = c.argCount == -2 ? static_cast<int>(c.args.size()) : c.argCount;
      HostValue result = Filled(0x5A);
      const HostValue untouched = Filled(0x5A);
      results.push_back(
          access.execute(data, c.code, count, c.args.empty() ? nullptr : c.args.data(), &result));
      // A refused call must leave the caller's result alone, all its bytes included. Comparing
      // whole objects is sound because Filled sets the padding and unused fields of both to the
      // same value.
      resultsUntouched.push_back(std::memcmp(&result, &untouched, sizeof result) == 0);
    }
  };
  session_->Execute("check");
  ASSERT_EQ(results.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], 0) << cases[i].label;
    EXPECT_TRUE(resultsUntouched[i]) << cases[i].label;
  }
  // No refused call sent anything to the instance, not even the case whose first argument was
  // good: the command is run after all its arguments have been accepted, not piece by piece.
  EXPECT_EQ(log_, (std::vector<std::string>{"1:check"}));
}

TEST_F(AccessRecordTest, CommandsRunFromEventFunctionsNestAtMostTheLimitDeep) {
  AddInstances(1);
  // Both ways of running a command are held to the same limit. The second pass uses the same
  // session, so it also shows that the depth went back to zero after the first.
  for (const bool byCode : {false, true}) {
    SCOPED_TRACE(byCode ? "execute" : "evaluate");
    log_.clear();
    std::vector<int> results;
    // Every event runs its own command again: unbounded, this would never end.
    onEvent_ = [&](int, const std::string&, const MasterAccess& access) {
      const HostValue one = Integer(HOST_VALUE_INTEGER, 1);
      // The result is stored after the nested call returns, so the innermost event stores first.
      // With a limit of L there are L + 1 events and L + 1 results: first the 0 of the refused
      // call, then L times 1 as the levels unwind. The null result pointer shows that execute can
      // do without one.
      results.push_back(byCode
                            ? access.execute(access.data, access.lookup(access.data, "ItemColor"),
                                             1, &one, nullptr)
                            : access.evaluate(access.data, "ItemColor 1"));
    };
    // Standard error is captured around the outermost command alone, so the single line counted
    // below comes from this pass and not from the other one.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(session_->Execute("ItemColor 1"));
    const std::string errors = testing::internal::GetCapturedStderr();
    const size_t limit = HostSession::kMaxNestedCommands;
    // The outermost command and `limit` nested ones ran; the next one was
    // refused, and every level then returned in turn, innermost first.
    EXPECT_EQ(log_.size(), 1 + limit);
    ASSERT_EQ(results.size(), 1 + limit);
    EXPECT_EQ(results.front(), 0);
    EXPECT_EQ(static_cast<size_t>(std::count(results.begin(), results.end(), 1)), limit);
    // One line says so, whatever a plugin does next.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("nest at most " + std::to_string(limit) + " deep"), std::string::npos)
        << errors;
  }
}

TEST_F(AccessRecordTest, AnInstanceMadeDuringACommandGetsOnlyTheCommandsThatStartAfterIt) {
  AddInstances(2);
  // A command goes to the instances that were there when it started. Instance 3 is added during
  // "outer", so it misses that one, but "inner" starts after the addition and reaches it. The log
  // shows "3:inner" and no "3:outer".
  onEvent_ = [&](int instance, const std::string& command, const MasterAccess& access) {
    if (instance != 1 || command != "outer") return;
    std::string error;
    EXPECT_TRUE(session_->AddInstance(NESTING_SERVER, &error)) << error;
    EXPECT_EQ(access.evaluate(access.data, "inner"), 1);
  };
  session_->Execute("outer");
  EXPECT_EQ(log_,
            (std::vector<std::string>{"1:outer", "1:inner", "2:inner", "3:inner", "2:outer"}));
  EXPECT_EQ(session_->InstanceCount(), 3u);
}

// Instance 1 runs "inner" from inside its "outer"; at the event `when` of
// instance `remover`, the instance listed as `removed` is removed.
TEST_F(AccessRecordTest, AnInstanceRemovedDuringACommandIsNeverCalledOnceDestroyed) {
  // `removed` is the position in the session's list, counted from 1. It equals the instance number
  // here because each case starts with a new session and removes a single instance.
  struct Case {
    const char* label;
    int remover;
    const char* when;
    size_t removed;
    std::vector<std::string> log;
  };
  // An instance whose call is not under way is destroyed at once, as "2 destroyed" before
  // "1:inner" shows. One that is being called is destroyed when its outermost call has returned:
  // in the third case, "1 destroyed" comes after "inner" has gone to 2 and 3. From the removal on,
  // no command that starts later reaches it.
  const Case cases[] = {
      {"another instance, before its turn",
       1,
       "outer",
       2,
       {"1:outer", "2 destroyed", "1:inner", "3:inner", "3:outer"}},
      {"another instance, before its turn in the outer command",
       2,
       "inner",
       3,
       {"1:outer", "1:inner", "2:inner", "3 destroyed", "2:outer"}},
      {"itself, in its own call",
       1,
       "outer",
       1,
       {"1:outer", "2:inner", "3:inner", "1 destroyed", "2:outer", "3:outer"}},
      {"itself, in a call nested in its own",
       1,
       "inner",
       1,
       {"1:outer", "1:inner", "2:inner", "3:inner", "1 destroyed", "2:outer", "3:outer"}},
      {"one whose call is under way further out",
       3,
       "inner",
       1,
       {"1:outer", "1:inner", "2:inner", "3:inner", "1 destroyed", "2:outer", "3:outer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's SetUp has already opened a session, and the case before has closed its own. A
    // fresh one gives each case three instances with the numbers its log expects.
    StartSession();  // numbering from 1 again
    AddInstances(3);
    onEvent_ = [&](int instance, const std::string& command, const MasterAccess& access) {
      // The removal comes before the nested command below, so in the cases that remove at "outer"
      // the command "inner" already runs without that instance.
      if (instance == c.remover && command == c.when) {
        std::string error;
        EXPECT_TRUE(session_->RemoveInstance(c.removed, &error)) << error;
      }
      if (instance == 1 && command == "outer") {
        EXPECT_EQ(access.evaluate(access.data, "inner"), 1);
      }
    };
    session_->Execute("outer");
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(session_->InstanceCount(), 2u);
    EndSession();
  }
}

TEST_F(AccessRecordTest, KeptHostFunctionsWorkOutsideEventsUntilTheSessionEnds) {
  AddInstances(2);
  // A plugin may copy the record and call the functions later. The copy is made in the event, and
  // what it points to is checked first with the session alive and then with it gone.
  MasterAccess kept = {};
  onEvent_ = [&](int, const std::string& command, const MasterAccess& access) {
    if (command == "keep") kept = access;
  };
  session_->Execute("keep");
  log_.clear();
  ASSERT_NE(kept.evaluate, nullptr);
  EXPECT_EQ(kept.evaluate(kept.data, "later"), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"1:later", "2:later"}));

  // From here on the kept data pointer belongs to a session that no longer exists. The host
  // functions have to recognise that and answer 0, without reading through the pointer, so a
  // plugin that calls late gets a refusal.
  EndSession();
  const HostValue one = Integer(HOST_VALUE_INTEGER, 1);
  EXPECT_EQ(kept.evaluate(kept.data, "later"), 0);
  EXPECT_EQ(kept.lookup(kept.data, "ItemColor"), 0);
  EXPECT_EQ(kept.execute(kept.data, 1, 1, &one, nullptr), 0);
}

// With escape sequences the line is cleared and written again. Without them, blanks cover the rest
// of the line before, whose width is the second argument: "ab" with its indent of two takes 4
// columns, so a width of 9 needs 5 blanks. A new line that is as long as the old one or longer
// gets none.
TEST(ProgressRedrawTest, ErasesWithAnEscapeOrBlanksOverTheLineBefore) {
  EXPECT_EQ(ProgressRedraw("abc", 10, true), "\r\033[K  abc");
  // Without escape sequences: blanks over what the line before leaves.
  EXPECT_EQ(ProgressRedraw("ab", 9, false), "\r  ab     ");
  // Eight columns with the indent already cover the 4 of the line before, so the number of blanks
  // must stop at 0 and not go below.
  EXPECT_EQ(ProgressRedraw("abcdef", 4, false), "\r  abcdef");
  EXPECT_EQ(ProgressRedraw("abc", 0, false), "\r  abc");
}

TEST(NearestCommandTest, SuggestsTheCommandAFewEditsAway) {
  // (word typed, command suggested or "")
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lod", "load"},
      {"laod", "load"},
      {"loads", "load"},
      {"LOAD", "load"},
      {"stpo", "stop"},
      {"qit", "quit"},
      {"ad", "add"},
      {"remov", "remove"},
      {"restrat", "restart"},
      {"volumme", "volume"},
      {"hlep", "help"},
      {"tiem", "time"},
      {"x", ""},
      {"a", ""},
      {"bogus", ""},
      {"lo", ""},
      {"loadfile", ""},
      {"", ""},
      {"waiting", ""},
  };
  // Letter case is ignored, and swapped neighbours such as "stpo" are found. How far a word may be
  // off depends on its length: "ad" lacks one letter of "add" and is suggested, while "lo", two
  // letters short of "load", gets nothing. That keeps short slips from naming an unrelated
  // command.
  for (const auto& [word, suggested] : cases) {
    EXPECT_EQ(Console::NearestCommand(word), suggested) << word;
  }
}

TEST(ParseInt32Test, AcceptsWholeNumbersWithin32Bits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // The whole text must be the number. Leading blanks, trailing letters and hexadecimal are
  // refused, though the C library's strtol could take some of them. The limits are tested on both
  // sides: 2147483647 passes and 2147483648 does not, and a number beyond 64 bits is refused too
  // instead of being clamped.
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
    // The value is compared just for accepted texts; what a refused one leaves in the output is
    // not part of the rule tested here.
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
  // Some of these texts are ones strtod would accept but a console argument must not be:
  // hexadecimal, "inf" and "nan". "1e999" is well formed but overflows to infinity, so it is
  // refused for its value and not its form. The comma in "1,5" checks that the decimal sign is a
  // point.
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

// The note after a seek follows the plugin: the fraction times the length,
// truncated to whole milliseconds toward zero, is what the sound library is
// asked for, and it refuses only a time below 0 or at the length or beyond.
TEST(SeekNoteTest, FollowsThePluginsTruncationToWholeMilliseconds) {
  const std::string kHow =
      " (the fraction of its length in whole milliseconds, truncated toward "
      "zero)";
  // Builds the expected note from the typed text, the time in milliseconds and the length, so each
  // case spells out its own numbers. The text is repeated as typed, not as a number printed again.
  const auto refused = [&](const std::string& text, int ms, int length, const char* why) {
    return text + " is sent as typed; the plugin seeks to " + std::to_string(ms) + " ms of the " +
           std::to_string(length) + " ms stream" + kHow + ", and the sound library refuses a " +
           "seek " + why + ": the position stays where it was";
  };
  // The note for a fraction outside the range that still lands on a valid time. For example,
  // -0.0001 of 5000 ms is -0.5 ms, which truncates to 0, while the same fraction of 10000 ms is -1
  // ms and is refused.
  const auto taken = [&](const std::string& text, int ms, int length) {
    return text + " is sent as typed; the plugin seeks to " + std::to_string(ms) + " ms of the " +
           std::to_string(length) + " ms stream" + kHow + ", a time the sound library takes";
  };
  constexpr const char* kBelow = "below 0";
  constexpr const char* kEnd = "to the end or beyond";
  struct Case {
    const char* text;
    long long lengthMs;
    std::string note;
  };
  // An empty note means the seek is an ordinary one. The largest overflow case works out like
  // this: 4.5e15 times 1000 is 4.5e18, whose low 32 bits are 1900150784, past the end of a 1000 ms
  // stream. For 1e300 the product does not fit in 64 bits and becomes 0, a time that is taken.
  const Case cases[] = {
      // -0.1 ms and -0.5 ms truncate to the start; -1 ms and -36 ms are below it.
      {"-0.00001", 10000, taken("-0.00001", 0, 10000)},
      {"-0.0001", 5000, taken("-0.0001", 0, 5000)},
      {"-0.0001", 10000, refused("-0.0001", -1, 10000, kBelow)},
      {"-0.00001", 3600000, refused("-0.00001", -36, 3600000, kBelow)},
      {"-1e-300", 10000, taken("-1e-300", 0, 10000)},
      {"-0.5", 10000, refused("-0.5", -5000, 10000, kBelow)},
      // Inside the stream: no note, up to the last millisecond.
      {"0", 10000, ""},
      {"0.5", 10000, ""},
      {"0.9999", 10000, ""},
      {"0.99999", 10000, ""},
      {"0.99999", 100000, ""},
      {"0.999999", 100000, ""},
      // The length itself and beyond.
      {"1.0", 10000, refused("1.0", 10000, 10000, kEnd)},
      {"1", 1, refused("1", 1, 1, kEnd)},
      {"1.00001", 10000, refused("1.00001", 10000, 10000, kEnd)},
      {"1.0002", 5000, refused("1.0002", 5001, 5000, kEnd)},
      {"0.5", 0, refused("0.5", 0, 0, kEnd)},
      // Beyond 32 bits the low 32 bits of the truncated product count, and
      // beyond 64 bits the product gives 0, as the plugin computes them.
      {"4.5e15", 1000, refused("4.5e15", 1900150784, 1000, kEnd)},
      {"1e300", 1000, taken("1e300", 0, 1000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeekNote(c.text, c.lengthMs), c.note) << c.text << " of " << c.lengthMs << " ms";
  }
}

// A length of -1 stands for an unknown one. No time in milliseconds can be worked out then, so the
// note goes by the fraction alone: 1 or more is at the end or past it, less than 0 is before the
// start, and anything between gets no note.
TEST(SeekNoteTest, WithoutALengthSaysTheRuleForFractions) {
  const std::string kSent = " is sent as typed; the sound library refuses a seek ";
  const std::string kStays = " and the position stays where it was";
  EXPECT_EQ(SeekNote("1", -1), "1" + kSent + "to the end or beyond (1 or more)" + kStays);
  EXPECT_EQ(SeekNote("-0.5", -1), "-0.5" + kSent + "below 0" + kStays);
  EXPECT_EQ(SeekNote("0.5", -1), "");
}

TEST(SplitArgumentsTest, SplitsAtBlanksAndKeepsQuotedTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  // Quotes keep blanks together and can give an empty argument, and a backslash inside them
  // protects a quote or another backslash. This matches the quoting that execute writes, as tested
  // above, so such a command splits back into the arguments it was made from.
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
  // The three ways a quoted text goes wrong here: the closing quote is missing, in the first
  // argument or in a later one, or text follows the closing quote with no blank between.
  for (const char* bad : {"\"open", "a \"b", "\"x\"y"}) {
    std::vector<std::string> args;
    std::string error;
    EXPECT_FALSE(SplitArguments(bad, &args, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Milliseconds are cut, not rounded, so 999 is still 00:00. 187000 ms is 187 s, or 3 minutes and 7
// seconds. Minutes go on past 59 instead of turning into hours, and a negative time shows as zero.
TEST(ProgressTest, MinutesAndSeconds) {
  EXPECT_EQ(FormatMinutesSeconds(0), "00:00");
  EXPECT_EQ(FormatMinutesSeconds(999), "00:00");
  EXPECT_EQ(FormatMinutesSeconds(1000), "00:01");
  EXPECT_EQ(FormatMinutesSeconds(187000), "03:07");
  EXPECT_EQ(FormatMinutesSeconds(3661000), "61:01");
  EXPECT_EQ(FormatMinutesSeconds(-5), "00:00");
}

// The first argument is in thousandths. Filled cells are rounded down: 999 of 1000 on 10 cells
// gives 9, so a full bar means that the end has been reached. Values outside 0 to 1000 are
// clamped.
TEST(ProgressTest, BarFillsInProportionAndClamps) {
  EXPECT_EQ(ProgressBar(0, 10), "[----------]");
  EXPECT_EQ(ProgressBar(500, 10), "[#####-----]");
  EXPECT_EQ(ProgressBar(999, 10), "[#########-]");
  EXPECT_EQ(ProgressBar(1000, 10), "[##########]");
  EXPECT_EQ(ProgressBar(2000, 10), "[##########]");
  EXPECT_EQ(ProgressBar(-3, 10), "[----------]");
}

TEST(ProgressTest, FittedLineTakesTheLongestFormThatFits) {
  struct Case {
    int perMille;
    long long lengthMs;
    const char* state;
    int width;
    const char* line;
  };
  // The widths follow from the parts. The times take 13 columns, a bar of n cells n + 2, the
  // percentage 6 beside a bar, "playing" 7, and three blanks part them: with 30 cells that is 61.
  // For "paused" it is 30 + n, so 41 leaves 11 cells, 40 leaves 10 and 39 drops the bar. Without
  // the bar the percentage loses its padding, and the line needs 26 columns.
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
      // The time shown is the middle of the thousandth reported: 62
      // thousandths of 16 s are 992 to 1008 ms, one second.
      {62, 16000, "", 26, "00:01 / 00:16 6.2%"},
      {0, 16000, "", 26, "00:00 / 00:16 0.0%"},
      {1000, 180000, "", 26, "03:00 / 03:00 100.0%"},
      // Out-of-range reports are clamped, as on the bar.
      {-5, 16000, "playing", 26, "00:00 / 00:16 0.0% playing"},
  };
  for (const Case& c : cases) {
    std::string line = FitProgressLine(c.perMille, c.lengthMs, c.state, c.width);
    EXPECT_EQ(line, c.line) << c.width;
    // The line is made of plain ASCII, so its size in bytes is also its width in columns. A line
    // one column too wide would wrap on a terminal, and a redraw could no longer erase it with a
    // carriage return.
    EXPECT_LE(static_cast<int>(line.size()), c.width) << c.width;
  }
}

// Sweeps widths, states and lengths to catch a form that the table above does not list. From 20
// columns on something must be shown: with 999 thousandths, "99.9% stopped" takes 13, so the
// percentage and any of these words fit.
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
  // The indent goes on the rows after the first and counts toward the width. "one two three" is 13
  // columns long, so it stays whole at 13 and breaks at 12. Runs of blanks shrink to one, and an
  // empty text still gives one empty row.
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
  // The pieces are kept whole even where they hold blanks, so an option is not parted from its
  // value. The first two take 16 of 20 columns; the third would need 12 more and moves to a new
  // row, where the indent of 9 and its 11 characters fill the 20 exactly.
  EXPECT_EQ(WrapPieces({"usage: x", "[--a B]", "[--c | --d]"}, 20, 9),
            (std::vector<std::string>{"usage: x [--a B]", "         [--c | --d]"}));
}

TEST(WrapTest, TwoColumnsFallBackToRowsUnderEachOther) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"seek FRACTION", "go to that fraction of the length, 0.5 = the middle (order 4)"},
      {"stop", "stop (order 6)"}};
  // The first column is 16 wide, so 59 leaves 43 for the text. The first text row ends after "0.5
  // =", because the next word would bring it to 60 columns.
  EXPECT_EQ(TwoColumns(rows, 16, 59),
            (std::vector<std::string>{"seek FRACTION   go to that fraction of the length, 0.5 =",
                                      "                the middle (order 4)",
                                      "stop            stop (order 6)"}));
  // At 40 the second column would have just 24 left, so the texts go under their terms with an
  // indent of 4 and get 36 columns. The whole table changes form at once: "stop" would have fitted
  // beside its text but is stacked as well.
  EXPECT_EQ(
      TwoColumns(rows, 16, 40),
      (std::vector<std::string>{"seek FRACTION", "    go to that fraction of the length,",
                                "    0.5 = the middle (order 4)", "stop", "    stop (order 6)"}));
}

TEST(WrapTest, HelpFitsEveryWidthAndKeepsEveryWord) {
  // Splits the rows into words at blanks and skips empty stretches, so indents, column gaps and
  // the places where rows break make no difference when two layouts are compared.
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
  // The help laid out with no width limit serves as the reference. Comparing word by word, in
  // order, shows that a narrow layout neither loses, repeats nor cuts a word.
  const std::vector<std::string> whole = wordsOf(Console::HelpLines(kUnlimitedWidth));
  for (int width = 20; width <= 120; ++width) {
    const std::vector<std::string> rows = Console::HelpLines(width);
    for (const std::string& row : rows) {
      // Only a single word longer than the width may overrun it.
      if (static_cast<int>(row.size()) > width) {
        // A word cannot be broken without changing it, so a row that is too wide is accepted just
        // when it holds one word and nothing could be moved to the next row.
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
  // A report step. The event in it is a filler that the loop does not read, because `report` is
  // true.
  auto at = [](int perMille, long long atMs, S after) {
    return Step{true, E::kNoStream, perMille, atMs, after};
  };
  // An event step, with no position or time: the tracker is told what the host did, and the state
  // expected right afterwards is most often the old one, since the next reports have to show the
  // effect.
  auto on = [](E event, S after) { return Step{false, event, 0, 0, after}; };
  constexpr long long kTenSeconds = 10000;  // one thousandth plays for 10 ms
  struct Case {
    const char* name;
    long long lengthMs;
    std::vector<Step> steps;
  };
  // The tracker judges by how long the position has held since it last moved. In the pause case it
  // moves to 40 at 400 ms; at 800 it has held for 400 ms and still counts as playing, at 900 for
  // 500 ms and is paused. In the hour-long file a thousandth takes 3600 ms, so the wait is 3 times
  // that: the move at 7200 makes 17000 still playing and 18000 stopped.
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
      // Far slower (freq 50 plays at about 100 Hz): a thousandth takes
      // seconds, so a position that holds is no stop until one is ordered.
      {"a slow rate is no stop",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(100, 1000, S::kPlaying),
        at(200, 2000, S::kPlaying), on(E::kRateChanged, S::kPlaying), at(200, 2000, S::kPlaying),
        at(200, 3000, S::kPlaying), at(200, 60000, S::kPlaying), on(E::kStopOrdered, S::kPlaying),
        at(200, 60100, S::kPlaying), at(200, 60600, S::kStopped)}},
      {"a slow rate, then a pause",
       kTenSeconds,
       {on(E::kStreamOpened, S::kUnknown), at(0, 0, S::kUnknown), at(100, 1000, S::kPlaying),
        on(E::kRateChanged, S::kPlaying), at(100, 1000, S::kPlaying), at(100, 5000, S::kPlaying),
        on(E::kPauseToggled, S::kPlaying), at(100, 5100, S::kPlaying), at(100, 5600, S::kPaused)}},
  };
  for (const Case& c : cases) {
    // A new tracker for each case, since the state, the last position and the measured speed carry
    // over from step to step. The steps of one case depend on those before them and cannot be
    // reordered.
    PlayStateTracker tracker;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.report) {
        tracker.Report(step.perMille, step.atMs, c.lengthMs);
      } else {
        tracker.Note(step.event);
      }
      // The states are compared as integers so that a failure prints numbers googletest can show.
      // Steps are counted from 1 in the message.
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
  // These two states have no word. The progress line then leaves the state out, which is the empty
  // state among the cases of FitProgressLine above.
  EXPECT_STREQ(PlayStateWord(PlayState::kUnknown), "");
  EXPECT_STREQ(PlayStateWord(PlayState::kNoStream), "");
}

// Writes `value` into `bytes` at `at`, little-endian, in `size` bytes,
// growing `bytes` when it is too short.
void PutLittle(std::string* bytes, size_t at, uint64_t value, size_t size) {
  // Grows with zero bytes and does not shorten, so the builders below can patch fields they
  // reserved earlier without disturbing what follows.
  if (bytes->size() < at + size) bytes->resize(at + size);
  // The lowest byte goes first: 0x14C in 2 bytes is stored as 4C 01. Bytes of the value beyond
  // `size` are dropped, so the caller must choose a size that holds it.
  for (size_t i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// A PE image with one section (file offset 0x200, address 0x1000) that
// holds `body`, whose start the import directory names.
std::string WrapPe(const std::string& body, bool wide) {
  // The headers are written into 0x200 zero bytes and the body is appended after them. Fields that
  // are not set stay zero, so the image carries what the parsers under test read and is not a DLL
  // that could be loaded.
  std::string image(0x200, '\0');
  auto put = [&image](size_t at, uint64_t value, int size) {
    PutLittle(&image, at, value, static_cast<size_t>(size));
  };
  image.replace(0, 2, "MZ");
  // The four bytes at 0x3C hold the file offset of the PE header, here 0x40, right behind the MZ
  // header. Tests below damage this field to send a parser outside the file.
  put(0x3C, 0x40, 4);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  // The optional header ends with 16 directory entries of 8 bytes, 128 in all, after 96 bytes of
  // other fields in the 32-bit form and 112 in the 64-bit form: 224 or 240. The section header
  // follows directly, so this size also decides where it starts.
  const size_t optionalSize = wide ? 240 : 224;
  put(0x40 + 4, wide ? 0x8664 : 0x14C, 2);
  put(0x40 + 6, 1, 2);  // one section
  put(0x40 + 20, optionalSize, 2);
  const size_t optional = 0x40 + 24;
  put(optional, wide ? 0x20B : 0x10B, 2);
  put(optional + (wide ? 108 : 92), 16, 4);
  const size_t section = optional + optionalSize;
  put(optional + (wide ? 112 : 96) + 8, 0x1000, 4);  // the import directory
  put(optional + (wide ? 112 : 96) + 12, body.size(), 4);
  image.replace(section, 8, ".idata\0\0");
  // The section header maps address 0x1000 to file offset 0x200, with the same size in memory and
  // in the file. An offset x within the body is thus address 0x1000 + x, which is how the
  // functions that build bodies write their pointers.
  put(section + 8, body.size(), 4);
  put(section + 12, 0x1000, 4);
  put(section + 16, body.size(), 4);
  put(section + 20, 0x200, 4);
  // The literal written as the section's name ends at its first zero, so six characters took the
  // place of eight and the image became two bytes shorter. This brings it back to 0x200, so that
  // the body begins at the offset the section header gives.
  image.resize(0x200);
  return image + body;
}

// A PE image whose import table names `dlls`; "#N" imports ordinal N.
std::string MakePe(const std::vector<PeImport>& dlls, bool wide) {
  const size_t thunk = wide ? 8 : 4;
  // The section: descriptors, then each DLL's thunks, then the names.
  std::string body((dlls.size() + 1) * 20, '\0');
  // Offsets are kept, not pointers, because the body grows while names are appended. The
  // descriptors take 20 bytes each with one more left zero to end the table, and each list gets
  // one zero entry beyond its functions to end it.
  std::vector<size_t> thunkAt;
  for (const PeImport& dll : dlls) {
    thunkAt.push_back(body.size());
    body.append((dll.functions.size() + 1) * thunk, '\0');
  }
  auto putBody = [&body](size_t at, uint64_t value, size_t size) {
    PutLittle(&body, at, value, size);
  };
  for (size_t d = 0; d < dlls.size(); ++d) {
    putBody(20 * d, 0x1000 + thunkAt[d], 4);        // the lookup list
    // The size of the body is where the next append will start, so this address must be taken
    // before the DLL's name is added two lines below.
    putBody(20 * d + 12, 0x1000 + body.size(), 4);  // the name
    putBody(20 * d + 16, 0x1000 + thunkAt[d], 4);   // the address list
    body += dlls[d].dll + '\0';
    for (size_t f = 0; f < dlls[d].functions.size(); ++f) {
      const std::string& name = dlls[d].functions[f];
      // The top bit of an entry marks an import by number: "#7" becomes 0x80000007 in the 32-bit
      // form. Otherwise the entry is the address of two hint bytes and the name, which are
      // appended after the entry is written, so it must be worked out from the size the body has
      // now.
      const uint64_t entry = name[0] == '#'
                                 ? (uint64_t{1} << (wide ? 63 : 31)) | std::stoul(name.substr(1))
                                 : 0x1000 + body.size();
      putBody(thunkAt[d] + f * thunk, entry, thunk);
      if (name[0] != '#') body += std::string(2, '\0') + name + '\0';
    }
  }
  return WrapPe(body, wide);
}

TEST(PeImportsTest, ReadsTheDllsAndTheirFunctions) {
  const std::vector<PeImport> dlls = {
      {"KERNEL32.dll", {"GetLastError", "LoadLibraryA"}},
      {"fmod.dll", {"_FSOUND_Init@12", "_FSOUND_Stream_Open@16", "#7"}},
      {"empty.dll", {}}};
  // Both widths go through the same list of DLLs. It mixes names, an ordinal and a DLL with no
  // functions, whose list is nothing but its ending zero entry.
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
  // An image that imports nothing still has a directory, with just the zero descriptor in it. That
  // is a readable file with an empty result, not an error.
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
  // Together with the next line this makes the header offset 0x7F7F, which is 32639 and far beyond
  // the end of this small image.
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
  // The two cuts in the list hit different places: 10 bytes into the section lies within the first
  // 20-byte descriptor, while dropping the last 4 bytes takes the end of the function's name and
  // its terminator, after the tables themselves have been read.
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

// Whether every count of `spent` is within `budget`.
::testing::AssertionResult WithinBudget(const PeImportWork& spent, const PeImportWork& budget) {
  const std::vector<std::tuple<const char*, uint64_t, uint64_t>> counts = {
      {"files", spent.files, budget.files},
      {"file bytes", spent.fileBytes, budget.fileBytes},
      {"entries", spent.entries, budget.entries},
      {"name bytes", spent.nameBytes, budget.nameBytes},
      {"names", spent.names, budget.names}};
  // Stops at the first count over its limit and puts its name and numbers in the failure. A count
  // equal to the limit is within the budget, which the walk tests rely on when they expect a
  // budget to be used up exactly.
  for (const auto& [what, used, most] : counts) {
    if (used > most) {
      return ::testing::AssertionFailure() << what << ": " << used << " of at most " << most;
    }
  }
  return ::testing::AssertionSuccess();
}

// The bodies of import tables whose lists point into each other or at one
// name, so that a few kilobytes name millions of functions (all 32-bit).
// `count` descriptors, each with `count` functions: every descriptor names
// the one list, and every entry the one name.
std::string SharedListBody(size_t count) {
  // With 2000 descriptors and 2000 entries this body is 40020 + 8004 + 6 + 4 = 48034 bytes, yet it
  // names 2000 times 2000, or 4 million, functions. A reader that bounds its work by the file's
  // bytes but counts a shared list once would miss that.
  std::string body((count + 1) * 20, '\0');
  const size_t list = body.size();
  body.append((count + 1) * 4, '\0');
  const size_t dll = body.size();
  body += std::string("x.dll") + '\0';
  const size_t name = body.size();
  body += std::string(2, '\0') + "f" + '\0';
  for (size_t d = 0; d < count; ++d) {
    // The last descriptor and the last list entry were reserved as zeros and are left so, since
    // they end the table and the list.
    PutLittle(&body, 20 * d, 0x1000 + list, 4);
    PutLittle(&body, 20 * d + 12, 0x1000 + dll, 4);
  }
  for (size_t f = 0; f < count; ++f) PutLittle(&body, list + 4 * f, 0x1000 + name, 4);
  return body;
}

// One descriptor whose `count` functions all name one name of 4000 bytes.
std::string LongNameBody(size_t count) {
  // Here the list is honest and the text is what multiplies: 3000 entries at 4000 bytes each come
  // to 12 million bytes of names from a body of about 16 KB. It calls for a limit on name bytes
  // beside the one on entries.
  std::string body(2 * 20, '\0');
  const size_t list = body.size();
  body.append((count + 1) * 4, '\0');
  const size_t dll = body.size();
  body += std::string("x.dll") + '\0';
  const size_t name = body.size();
  body += std::string(2, '\0') + std::string(4000, 'n') + '\0';
  PutLittle(&body, 0, 0x1000 + list, 4);
  PutLittle(&body, 12, 0x1000 + dll, 4);
  for (size_t f = 0; f < count; ++f) PutLittle(&body, list + 4 * f, 0x1000 + name, 4);
  return body;
}

// `count` descriptors whose lists point back at the descriptors
// themselves: every field of every descriptor is an entry of each list,
// naming a function whose hint is the table's first bytes.
std::string BackPointingBody(size_t count) {
  std::string body((count + 1) * 20, '\0');
  const size_t dll = body.size();
  body += std::string("x.dll") + '\0';
  for (size_t d = 0; d < count; ++d) {
    // None of a descriptor's five fields may be zero, as a zero would end the lists early. Read as
    // a list, 1000 descriptors give 5000 entries before the zero one, and each of the 1000 lists
    // is that long: 5 million entries from about 20 KB.
    for (size_t field : {0, 4, 8, 16}) PutLittle(&body, 20 * d + field, 0x1000, 4);
    PutLittle(&body, 20 * d + 12, 0x1000 + dll, 4);
  }
  return body;
}

TEST(PeImportsTest, TablesThatMultiplyTheirListsAreRefusedWithinTheBudget) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"many descriptors naming one list of many names", WrapPe(SharedListBody(2000), false)},
      {"many names at one long string", WrapPe(LongNameBody(3000), false)},
      {"lists that point back at the descriptors", WrapPe(BackPointingBody(1000), false)},
  };
  for (const Case& c : cases) {
    std::vector<PeImport> read;
    std::string error;
    PeImportWork spent;
    EXPECT_FALSE(ParsePeImports(c.bytes, &read, &error, &spent)) << c.what;
    EXPECT_EQ(error, "has an import table too large to read") << c.what;
    // A refused file gives nothing at all, not the part that was read before the budget ran out,
    // so a caller cannot take half a table for a whole one.
    EXPECT_TRUE(read.empty()) << c.what;
    // The work is checked even though the call failed: the reader has to stop before it passes a
    // limit, not notice afterwards that it did.
    EXPECT_TRUE(WithinBudget(spent, PeImportFileBudget(c.bytes.size()))) << c.what;
    EXPECT_EQ(spent.files, 1u) << c.what;
    EXPECT_EQ(spent.fileBytes, c.bytes.size()) << c.what;
  }
  // The budget follows the file's size, up to fixed caps.
  const PeImportWork small = PeImportFileBudget(1000);
  // One entry for every 4 bytes, the size of a 32-bit list entry, and one name byte for each byte
  // of the file: 1000 gives 250 and 1000. For a file of 2^30 bytes both would be far larger, and
  // the caps of 2^18 entries and 8 MiB of names apply.
  EXPECT_EQ(small.entries, 250u);
  EXPECT_EQ(small.nameBytes, 1000u);
  const PeImportWork huge = PeImportFileBudget(uint64_t{1} << 30);
  EXPECT_EQ(huge.entries, uint64_t{1} << 18);
  EXPECT_EQ(huge.nameBytes, uint64_t{8} << 20);
}

TEST(PeImportsTest, ALargeTableAsLinkersWriteItIsReadWhole) {
  std::vector<PeImport> dlls;
  // Eight DLLs with 3000 functions each, every tenth by ordinal. Nothing is shared between the
  // lists, so the file grows with its table and the budget must leave room for it; a tighter
  // budget that refused such a file would fail here.
  for (int d = 0; d < 8; ++d) {
    PeImport dll{"library" + std::to_string(d) + ".dll", {}};
    for (int f = 0; f < 3000; ++f) {
      dll.functions.push_back(f % 10 == 0
                                  ? "#" + std::to_string(f)
                                  : "Function_" + std::to_string(d) + "_" + std::to_string(f));
    }
    dlls.push_back(dll);
  }
  for (bool wide : {false, true}) {
    const std::string bytes = MakePe(dlls, wide);
    std::vector<PeImport> read;
    std::string error;
    PeImportWork spent;
    ASSERT_TRUE(ParsePeImports(bytes, &read, &error, &spent)) << error;
    ASSERT_EQ(read.size(), dlls.size());
    for (size_t i = 0; i < dlls.size(); ++i) EXPECT_EQ(read[i].functions, dlls[i].functions);
    EXPECT_TRUE(WithinBudget(spent, PeImportFileBudget(bytes.size())));
    // The count takes in the 8 DLL names as well as the functions, and an import by ordinal counts
    // as a name too: 8 + 24000 = 24008.
    EXPECT_EQ(spent.names, 8u + 8u * 3000u);
  }
}

// A folder of DLL files for the walk down a module's imports, and the
// finder that finds a DLL there when its file is there.
class DllWalkTest : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's final name over the X's in `folder_`, which is why that member is
  // a writable array and not a string constant.
  void SetUp() override { ASSERT_NE(mkdtemp(folder_), nullptr); }
  // The files go first, because rmdir takes an empty folder and nothing else. A path that was put
  // twice is listed twice; the second remove finds nothing, which does no harm.
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(folder_);
  }
  // Uses EXPECT, not ASSERT, because an ASSERT cannot be used in a function that returns a value.
  // The path is noted for TearDown once the file has been written, and an existing file of that
  // name is overwritten.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(folder_) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    files_.push_back(path);
    return path;
  }
  // Stands in for the system's own search for a DLL. An empty path means that it was not found,
  // and each name asked for is recorded so that a test can count the searches. The finder holds
  // the fixture's pointer and must not outlive it.
  DllFinder Finder() {
    return [this](const std::string& dll) {
      const std::string path = std::string(folder_) + "/" + dll;
      asked_.push_back(dll);
      return access(path.c_str(), F_OK) == 0 ? path : "";
    };
  }
  // The list of DLLs already seen starts empty for each walk, so one walk does not hide files from
  // the next. The work counts belong to the caller, who reads them afterwards.
  DllFault Walk(const std::string& module, PeImportWork* walk, int programBits = 32) {
    std::vector<std::string> seen;
    return FindDllFault(module, 3, Finder(), programBits, &seen, walk);
  }

  char folder_[32] = "/tmp/pe_walk_XXXXXX";
  std::vector<std::string> files_;
  std::vector<std::string> asked_;
};

TEST_F(DllWalkTest, NamesTheDllThatIsMissingOrNoDllOrOfTheOtherBitness) {
  // This image is 588 bytes long: 512 of headers and 76 of section. The cut-short case below keeps
  // 588 / 2 + 256 = 550 of them, so its headers are whole and its section is not, and the fault
  // has to come from comparing the section with the file's size.
  const std::string good = MakePe({{"KERNEL32.dll", {"GetLastError"}}}, false);
  struct Case {
    const char* what;
    std::string fmod;  // the bytes of fmod.dll; none when empty and `absent`
    bool absent;
    std::vector<std::string> chain;
    PeFileFault broken;
    uint16_t machine;
  };
  const std::vector<Case> cases = {
      {"no fmod.dll", "", true, {"fmod.dll"}, PeFileFault::kNone, 0},
      {"an empty fmod.dll", "", false, {"fmod.dll"}, PeFileFault::kEmpty, 0},
      {"a text file named fmod.dll",
       "not a DLL\n",
       false,
       {"fmod.dll"},
       PeFileFault::kNoMzHeader,
       0},
      {"a cut-short fmod.dll",
       good.substr(0, good.size() / 2 + 0x100),
       false,
       {"fmod.dll"},
       PeFileFault::kCutShort,
       0},
      {"a 64-bit fmod.dll",
       MakePe({{"KERNEL32.dll", {"GetLastError"}}}, true),
       false,
       {"fmod.dll"},
       PeFileFault::kNone,
       kPeMachineX8664},
      {"an fmod.dll that needs a missing DLL",
       MakePe({{"helper.dll", {"Help"}}}, false),
       false,
       {"fmod.dll", "helper.dll"},
       PeFileFault::kNone,
       0},
  };
  const std::string module = Put("qv_sndhub.p", MakePe({{"fmod.dll", {"_FSOUND_Init@12"}}}, false));
  for (const Case& c : cases) {
    const std::string fmod = std::string(folder_) + "/fmod.dll";
    // Takes away what the case before put there, so that the case with no fmod.dll really has
    // none, whatever its place in the list.
    std::remove(fmod.c_str());
    if (!c.absent) Put("fmod.dll", c.fmod);
    PeImportWork walk;
    const DllFault fault = Walk(module, &walk);
    EXPECT_EQ(fault.chain, c.chain) << c.what;
    EXPECT_EQ(fault.broken, c.broken) << c.what;
    EXPECT_EQ(fault.machine, c.machine) << c.what;
    // The path names the file at fault. It is empty when the fault is a DLL that was not found:
    // fmod.dll itself, or the second DLL in the chain when fmod.dll is whole but needs one that is
    // missing.
    EXPECT_EQ(fault.found, c.absent || c.chain.size() > 1 ? "" : fmod) << c.what;
  }
  // A whole fmod.dll of this bitness whose own DLLs are there: nothing.
  Put("fmod.dll", MakePe({{"helper.dll", {"Help"}}}, false));
  Put("helper.dll", MakePe({}, false));
  PeImportWork walk;
  EXPECT_TRUE(Walk(module, &walk).chain.empty());
  // The module, fmod.dll and helper.dll: the module counts as a file of the walk too.
  EXPECT_EQ(walk.files, 3u);
}

TEST_F(DllWalkTest, AWalkOverManyDllsStopsAtItsBudget) {
  // The module imports 300 DLLs, all there (each name a link to one file).
  std::vector<PeImport> imports;
  for (int d = 0; d < 300; ++d) imports.push_back({"d" + std::to_string(d) + ".dll", {}});
  const std::string module = Put("qv_sndhub.p", MakePe(imports, false));
  // Any earlier link is removed first, because symlink fails when the name is taken and this runs
  // twice with different targets. The ASSERT is allowed here since the lambda returns nothing; it
  // ends the lambda, not the test.
  auto link = [this, &imports](const std::string& target) {
    for (const PeImport& dll : imports) {
      const std::string path = std::string(folder_) + "/" + dll.dll;
      std::remove(path.c_str());
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      files_.push_back(path);
    }
  };
  // Each imports nothing: the walk stops at its number of files.
  link(Put("none.dll", MakePe({}, false)));
  PeImportWork walk;
  // An empty chain says that no fault was found. A walk that runs out of budget ends in the same
  // way, so a module with very many imports is not reported as broken.
  EXPECT_TRUE(Walk(module, &walk).chain.empty());
  EXPECT_TRUE(WithinBudget(walk, kPeImportWalkBudget));
  EXPECT_EQ(walk.files, kPeImportWalkBudget.files);
  // A file past the budget is not even opened.
  std::vector<PeImport> read;
  std::string error;
  // The walk is passed on with its number of files used up, so this read must fail although the
  // same module was read before. The unchanged count below shows that the refusal came before the
  // file was counted.
  EXPECT_FALSE(ReadPeImports(module, &read, &error, &walk));
  EXPECT_EQ(walk.files, kPeImportWalkBudget.files);

  // Each imports 10000 functions (from a DLL looked at already): the walk
  // stops at its number of entries, before its number of files.
  PeImport many{"d0.dll", {}};
  // Imports by ordinal need no strings, so these files use up entries while they add little to the
  // name bytes. All of them import from d0.dll, which brings no new DLL into the walk.
  for (int f = 0; f < 10000; ++f) many.functions.push_back("#" + std::to_string(f + 1));
  link(Put("many.dll", MakePe({many}, false)));
  // Counts and recorded searches start again, as both would otherwise include the first walk.
  walk = PeImportWork();
  asked_.clear();
  EXPECT_TRUE(Walk(module, &walk).chain.empty());
  EXPECT_TRUE(WithinBudget(walk, kPeImportWalkBudget));
  EXPECT_EQ(walk.entries, kPeImportWalkBudget.entries);
  EXPECT_LT(walk.files, kPeImportWalkBudget.files);
  EXPECT_EQ(asked_.size(), 300u) << "each DLL is looked for once";
}

TEST(PeFileFaultTest, TellsWhatKeepsAFileFromBeingADll) {
  const std::string good = MakePe({{"fmod.dll", {"_FSOUND_Init@12"}}}, false);
  std::string noPe = good;
  noPe[0x40] = 'X';
  // (bytes, the fault)
  const std::vector<std::pair<std::string, PeFileFault>> cases = {
      {good, PeFileFault::kNone},
      {MakePe({}, true), PeFileFault::kNone},
      {"", PeFileFault::kEmpty},
      {"this is a text file\n", PeFileFault::kNoMzHeader},
      {"MZ", PeFileFault::kCutShort},
      {good.substr(0, 0x50), PeFileFault::kCutShort},
      {good.substr(0, 0x200), PeFileFault::kCutShort},
      {good.substr(0, good.size() - 1), PeFileFault::kCutShort},
      {noPe, PeFileFault::kNoPeHeader},
  };
  // The second argument is the size of the file on disk, here the same as the bytes given. An
  // empty file has a fault of its own, and "MZ" alone counts as cut short, whereas the readers of
  // the machine and imports report such a start as having no MZ header.
  for (const auto& [bytes, fault] : cases) {
    EXPECT_EQ(ParsePeFileFault(bytes, bytes.size()), fault) << bytes.size();
  }
  // Only the head of a large file is read; its size says whether the
  // sections are all there.
  EXPECT_EQ(ParsePeFileFault(good.substr(0, 0x200), good.size()), PeFileFault::kNone);
}

TEST(PeFileFaultTest, LinesSayWhatTheFileIsAndWhatToPutInItsPlace) {
  // (fault, the module's line, the sound DLL's line on 32 bits)
  const std::vector<std::tuple<PeFileFault, std::string, std::string>> cases = {
      {PeFileFault::kEmpty, "empty file", "it is empty"},
      {PeFileFault::kNoMzHeader, "no MZ header", "it has no MZ header"},
      {PeFileFault::kNoPeHeader, "no PE header", "it has no PE header"},
      {PeFileFault::kCutShort, "cut short", "it is cut short"},
  };
  for (const auto& [fault, ofModule, ofDll] : cases) {
    EXPECT_EQ(NotADllText("qv_sndhub.p", fault),
              "qv_sndhub.p is not a Windows DLL (" + ofModule + ")");
    // The advice depends on the last DLL in the chain: the sound library's two file names each
    // come with their range of versions, and any other DLL gets a plain request for a good copy.
    // The chain runs from the module's own import to the DLL at fault, and longer ones are told as
    // "which imports".
    EXPECT_EQ(BrokenImportText({"fmod.dll"}, "C:\\kit\\fmod.dll", fault, "layout-host.exe", 32),
              "it imports fmod.dll, and the fmod.dll that Windows finds (C:\\kit\\fmod.dll) is "
              "not a DLL: " +
                  ofDll + ": put a fmod.dll of FMOD 3.70 to 3.75 beside layout-host.exe");
  }
  EXPECT_EQ(BrokenImportText({"FMOD64.DLL"}, "C:\\kit\\FMOD64.DLL", PeFileFault::kCutShort,
                             "layout-host.exe", 64),
            "it imports FMOD64.DLL, and the FMOD64.DLL that Windows finds (C:\\kit\\FMOD64.DLL) "
            "is not a DLL: it is cut short: put a FMOD64.DLL of FMOD 3.72 to 3.75 beside "
            "layout-host.exe");
  EXPECT_EQ(BrokenImportText({"fmod.dll", "helper.dll"}, "C:\\kit\\helper.dll", PeFileFault::kEmpty,
                             "layout-host.exe", 32),
            "it imports fmod.dll, which imports helper.dll, and the helper.dll that Windows "
            "finds (C:\\kit\\helper.dll) is not a DLL: it is empty: put a good copy of "
            "helper.dll beside layout-host.exe");
  // No fault, or no chain to tell of, gives an empty text, so a caller can go by whether there is
  // a line to print.
  EXPECT_EQ(NotADllText("qv_sndhub.p", PeFileFault::kNone), "");
  EXPECT_EQ(BrokenImportText({"fmod.dll"}, "C:\\fmod.dll", PeFileFault::kNone, "x.exe", 32), "");
  EXPECT_EQ(BrokenImportText({}, "", PeFileFault::kEmpty, "x.exe", 32), "");
}

TEST(DynamicLibraryTest, APathWithNothingThereSaysSo) {
  std::string error;
  // A path with a folder and the bare file name further down go through different searches in the
  // system loader, but the user is told the same short reason for both.
  EXPECT_EQ(DynamicLibrary::Open("/tmp/no-such-folder-here/qv_sndhub.so", &error), nullptr);
  EXPECT_EQ(error, "there is no such file");
  EXPECT_EQ(DynamicLibrary::Open("no-such-plugin-here.so", &error), nullptr);
  EXPECT_EQ(error, "there is no such file");
}

// The headers alone of a PE file for `machine`: an MZ header that points to
// a PE signature at 0x40, then the machine field.
std::string MakePeHeader(uint16_t machine) {
  // The result is 0x40 + 4 + 2 = 70 bytes and ends right after the machine field. That is the
  // shortest file ParsePeMachine can accept, so any cut must be refused.
  std::string bytes(0x40, '\0');
  bytes.replace(0, 2, "MZ");
  bytes[0x3C] = 0x40;
  // The length is given because the signature ends in two zero bytes, which a plain literal would
  // lose. Without them the machine field would start two bytes early.
  bytes += std::string("PE\0\0", 4);
  bytes += static_cast<char>(machine & 0xFF);
  bytes += static_cast<char>(machine >> 8);
  return bytes;
}

TEST(PeMachineTest, ReadsTheMachineOfEveryKind) {
  // Reading the field does not depend on knowing the machine: the last two values are read just
  // like the others. It is PeMachineBits that gives 0 for one it does not place as 32 or 64 bits.
  const std::vector<uint16_t> machines = {kPeMachineI386, kPeMachineX8664, 0xAA64, 0x01C4};
  for (uint16_t expected : machines) {
    uint16_t machine = 0;
    std::string error;
    EXPECT_TRUE(ParsePeMachine(MakePeHeader(expected), &machine, &error)) << error;
    EXPECT_EQ(machine, expected);
  }
  // Whole DLLs, with their import tables after the headers.
  for (bool wide : {false, true}) {
    uint16_t machine = 0;
    std::string error;
    EXPECT_TRUE(ParsePeMachine(MakePe({{"fmod.dll", {"_FSOUND_Init@12"}}}, wide), &machine, &error))
        << error;
    EXPECT_EQ(machine, wide ? kPeMachineX8664 : kPeMachineI386);
  }
  EXPECT_EQ(PeMachineBits(kPeMachineI386), 32);
  EXPECT_EQ(PeMachineBits(kPeMachineX8664), 64);
  EXPECT_EQ(PeMachineBits(0xAA64), 0);
  EXPECT_EQ(PeMachineBits(0), 0);
}

TEST(PeMachineTest, RefusesWhatIsNoPeFileAndNeverReadsPastItsEnd) {
  const std::string good = MakePeHeader(kPeMachineX8664);
  std::string noSignature = good;
  noSignature[0x41] = 'X';
  std::string farHeader = good;
  // The largest offset four bytes can hold. Adding the size of the header to it in 32 bits would
  // wrap round to a small number and pass a careless bounds check.
  farHeader.replace(0x3C, 4, "\xFF\xFF\xFF\xFF");
  std::string justOutside = good;
  justOutside[0x3C] = static_cast<char>(good.size() - 5);  // the machine's last byte is missing
  // (bytes, what the error says)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is no PE file (no MZ header)"},
      {"MZ", "is no PE file (no MZ header)"},
      {"\x7F"
       "ELF" +
           std::string(100, '\0'),
       "is no PE file (no MZ header)"},
      {noSignature, "is no PE file (no PE header)"},
      {farHeader, "is no PE file (no PE header)"},
      {justOutside, "is no PE file (no PE header)"},
      {good.substr(0, good.size() - 1), "is no PE file (no PE header)"},
  };
  for (const auto& [bytes, why] : cases) {
    uint16_t machine = 0x1234;
    std::string error;
    EXPECT_FALSE(ParsePeMachine(bytes, &machine, &error)) << why;
    EXPECT_EQ(error, why);
    EXPECT_EQ(machine, 0x1234) << "nothing is stored for a file that is refused";
  }
  // Every cut is read or refused within its bytes (the sanitizers watch),
  // in a block of exactly its size.
  for (size_t size = 0; size <= good.size(); ++size) {
    const std::string cut = good.substr(0, size);
    uint16_t machine = 0;
    std::string error;
    // Just the full 70 bytes are accepted; at 69 the machine's second byte is missing.
    EXPECT_EQ(ParsePeMachine(cut, &machine, &error), size == good.size()) << size;
  }
}

TEST(PeMachineTest, ReadsOnlyRegularFiles) {
  char folder[] = "/tmp/pe_machine_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dll = std::string(folder) + "/fmod64.dll";
  {
    std::FILE* file = std::fopen(dll.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string bytes = MakePe({{"KERNEL32.dll", {"GetLastError"}}}, true);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // The file must be closed before it is read below: until then its bytes may still sit in the
    // stream's buffer, and the reader would see an empty file.
    std::fclose(file);
  }
  uint16_t machine = 0;
  std::string error;
  EXPECT_TRUE(ReadPeMachine(dll, &machine, &error)) << error;
  EXPECT_EQ(machine, kPeMachineX8664);
  // A folder can be opened on some systems, so it is turned away by its kind, with a text of its
  // own. A name with nothing behind it gives the general "cannot be read".
  EXPECT_FALSE(ReadPeMachine(folder, &machine, &error));
  EXPECT_EQ(error, NotARegularFile(folder));
  EXPECT_FALSE(ReadPeMachine(std::string(folder) + "/nothing.dll", &machine, &error));
  EXPECT_EQ(error, "cannot be read");
  std::remove(dll.c_str());
  rmdir(folder);
}

TEST(PeMachineTest, WrongBitnessOfTheModuleSaysWhichProgramToUse) {
  struct Case {
    uint16_t machine;
    int programBits;
    const char* text;
  };
  const std::vector<Case> cases = {
      {kPeMachineI386, 64,
       "qv_sndhub.p is a 32-bit DLL; this layout-host.exe is 64-bit: use the 32-bit "
       "layout-host.exe (win32 folder)"},
      {kPeMachineX8664, 32,
       "qv_sndhub.p is a 64-bit DLL; this layout-host.exe is 32-bit: use the 64-bit "
       "layout-host.exe (win64 folder)"},
      {0xAA64, 64, "qv_sndhub.p is a DLL for machine 0xAA64; this layout-host.exe is 64-bit"},
      {kPeMachineI386, 32, ""},
      {kPeMachineX8664, 64, ""},
  };
  // A text is given when the bitness differs and is empty when it matches. For a machine of
  // unknown bitness the text names its number in hexadecimal and gives no advice, since neither
  // program could load the file.
  for (const Case& c : cases) {
    EXPECT_EQ(WrongBitnessText("qv_sndhub.p", c.machine, "layout-host.exe", c.programBits), c.text);
  }
}

TEST(PeMachineTest, WrongBitnessOfAnImportedDllNamesItAndWhereItWasFound) {
  // As with a broken import, the chain ends in the DLL at fault and its path says which copy was
  // found. The bitness asked for is the program's own, not that of the file.
  EXPECT_EQ(WrongBitnessImportText({"fmod.dll"}, "C:\\kit\\fmod.dll", kPeMachineX8664,
                                   "layout-host.exe", 32),
            "it imports fmod.dll, and the fmod.dll that Windows finds (C:\\kit\\fmod.dll) is a "
            "64-bit DLL; this layout-host.exe is 32-bit: put the 32-bit fmod.dll beside "
            "layout-host.exe instead");
  EXPECT_EQ(WrongBitnessImportText({"fmod64.dll", "helper.dll"}, "C:\\kit\\helper.dll",
                                   kPeMachineI386, "layout-host.exe", 64),
            "it imports fmod64.dll, which imports helper.dll, and the helper.dll that Windows "
            "finds (C:\\kit\\helper.dll) is a 32-bit DLL; this layout-host.exe is 64-bit: put "
            "the 64-bit helper.dll beside layout-host.exe instead");
  // A DLL of the program's own bitness is no fault, and neither is an empty chain, whatever the
  // machine given with it.
  EXPECT_EQ(WrongBitnessImportText({"fmod64.dll"}, "C:\\kit\\fmod64.dll", kPeMachineX8664,
                                   "layout-host.exe", 64),
            "");
  EXPECT_EQ(WrongBitnessImportText({}, "", kPeMachineI386, "layout-host.exe", 64), "");
}

// The manual clock lives in the sound library, which a plugin module loads
// as its own dependency, out of the global scope. The host must find it
// there, and must not find it once the library is gone.
TEST(ProcessSymbolTest, FindsASymbolOfALibraryLoadedWithLocalScope) {
  const char* module = std::getenv("HOST_TEST_MODULE");
  ASSERT_NE(module, nullptr) << "HOST_TEST_MODULE names a module that exports _mod_descrip";
  const std::string path = module;
  // The symbol must be unknown to the process at the start. If something else defined it, finding
  // it later would prove nothing about the library loaded here.
  ASSERT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* expected = dlsym(handle, "_mod_descrip");
  ASSERT_NE(expected, nullptr);
  // Shows that the ordinary search of the global scope does not see the symbol, so the success on
  // the next line must come from looking through the loaded libraries one by one.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_mod_descrip"), nullptr) << "the library is not global";
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), expected);
  EXPECT_EQ(ProcessSymbol("no_library_defines_this_symbol", nullptr), nullptr);

  // This gives up the handle that brought the library in, and with it the library goes.
  // ProcessSymbol must then answer null and not an address remembered from before, which would
  // point into unmapped memory.
  dlclose(handle);
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);
}

// A plugin module that the host opened is asked before the walk over every
// library; closed, it is asked no more.
TEST(ProcessSymbolTest, FindsASymbolOfAModuleTheHostOpened) {
  const char* module = std::getenv("HOST_TEST_MODULE");
  ASSERT_NE(module, nullptr) << "HOST_TEST_MODULE names a module that exports _mod_descrip";
  ASSERT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);
  std::string error;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Open(module, &error);
  ASSERT_NE(library, nullptr) << error;
  // Asked of the library itself, this gives the address that the search over the process has to
  // return as well.
  void* expected = library->Symbol("_mod_descrip");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), expected);
  EXPECT_EQ(ProcessSymbol("no_library_defines_this_symbol", nullptr), nullptr);
  // Destroying the object closes the module. The host must drop it from the modules it asks at
  // that same moment, or the next lookup would use a closed handle.
  library.reset();
  EXPECT_EQ(ProcessSymbol("_mod_descrip", nullptr), nullptr);
}

}  // namespace
}  // namespace layout_host
