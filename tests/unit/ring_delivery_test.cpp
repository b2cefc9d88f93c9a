// The host's communication ring (standin/ring), which layout-host serves and
// the recording host double delivers through: a table of delivery cases, each
// run through layout-host's service record and through the double's, so that
// a test written against the double expects what layout-host does; then the
// ring's own bookkeeping and layout-host's global lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host_api.h"
#include "standin/ring/ring.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"

namespace {

using layout_host::CommunicationRing;

// The topic used by most rows. Clients on other topics show that messages do not cross over.
constexpr const char* kTopic = "topic";
constexpr int32_t kNested = 99;  // the code of a message sent from inside a callback

// What a client does each time it hears a message.
enum class Reaction {
  kNone,
  kAttachOther,  // attaches `other` to kTopic
  kDetachOther,  // detaches `other` from kTopic
  kDetachSelf,   // detaches itself from its topic
  kSendNested,   // sends kNested on its topic (not again on hearing kNested)
};

// One client of a case. Names must be unique within the case, because `other` is resolved by name;
// 0 stands for no other client.
struct ClientRow {
  char name;
  const char* topic;  // attached to before the first message; null: not attached
  Reaction reaction;
  char other;  // the client that kAttachOther and kDetachOther act on
};

// One message from outside the ring. It carries no event data, only a code that shows up in the
// heard list.
struct Sent {
  const char* topic;
  int32_t code;
};

// The heard list is compared as a whole, so a missing, extra or misplaced call fails the case.
struct DeliveryCase {
  const char* name;
  std::vector<ClientRow> clients;  // attached in this order
  std::vector<Sent> messages;      // sent in this order by a peer
  std::vector<std::string> heard;  // "a:1": client a heard code 1; in the order heard
};

// A short name that keeps the rows of the table readable.
const Reaction kNone = Reaction::kNone;

// The rules in short: a client attached during a delivery waits for the next message, and one
// detached during it is skipped at once, also by outer deliveries. In the last case message 1
// reaches a, which sends 99; b hears 99 and attaches l, but l hears neither 99 nor 1. With message
// 2, l is attached from the start and hears both the nested 99 and 2.
const DeliveryCase kDeliveryCases[] = {
    {"EveryClientOfTheTopicInAttachOrder",
     {{'b', kTopic, kNone, 0},
      {'o', "elsewhere", kNone, 0},
      {'a', kTopic, kNone, 0},
      {'c', kTopic, kNone, 0}},
     {{kTopic, 5}},
     {"b:5", "a:5", "c:5"}},
    {"TwoTopicsEachHeardOnlyByItsClients",
     {{'a', kTopic, kNone, 0},
      {'b', "other", kNone, 0},
      {'c', kTopic, kNone, 0},
      {'d', "other", kNone, 0}},
     {{"other", 1}, {kTopic, 2}},
     {"b:1", "d:1", "a:2", "c:2"}},
    {"TopicsMatchExactly",
     {{'a', kTopic, kNone, 0}},
     {{"Topic", 1}, {"topic ", 2}, {"topi", 3}, {"", 4}},
     {}},
    {"AttachDuringDeliveryHearsOnlyLaterMessages",
     {{'a', kTopic, Reaction::kAttachOther, 'l'},
      {'b', kTopic, kNone, 0},
      {'l', nullptr, kNone, 0}},
     {{kTopic, 1}, {kTopic, 2}},
     {"a:1", "b:1", "a:2", "b:2", "l:2"}},
    {"DetachOfSelfDuringDeliveryLeavesTheOthersCalled",
     {{'a', kTopic, Reaction::kDetachSelf, 0}, {'b', kTopic, kNone, 0}, {'c', kTopic, kNone, 0}},
     {{kTopic, 1}, {kTopic, 2}},
     {"a:1", "b:1", "c:1", "b:2", "c:2"}},
    {"DetachOfALaterClientDuringDeliverySkipsIt",
     {{'a', kTopic, Reaction::kDetachOther, 'b'}, {'b', kTopic, kNone, 0}, {'c', kTopic, kNone, 0}},
     {{kTopic, 1}, {kTopic, 2}},
     {"a:1", "c:1", "a:2", "c:2"}},
    {"DetachOfAnEarlierClientDuringDeliveryLeavesTheOthersCalled",
     {{'a', kTopic, kNone, 0}, {'b', kTopic, Reaction::kDetachOther, 'a'}, {'c', kTopic, kNone, 0}},
     {{kTopic, 1}, {kTopic, 2}},
     {"a:1", "b:1", "c:1", "b:2", "c:2"}},
    {"NestedMessageIsDeliveredInsideTheCurrentOne",
     {{'a', kTopic, Reaction::kSendNested, 0}, {'b', kTopic, kNone, 0}},
     {{kTopic, 1}},
     {"a:1", "a:99", "b:99", "b:1"}},
    {"DetachDuringANestedDeliveryHoldsForTheOuterOne",
     {{'a', kTopic, Reaction::kSendNested, 0},
      {'b', kTopic, Reaction::kDetachOther, 'c'},
      {'c', kTopic, kNone, 0}},
     {{kTopic, 1}},
     {"a:1", "a:99", "b:99", "b:1"}},
    {"AttachDuringANestedDeliveryWaitsForTheNextMessage",
     {{'a', kTopic, Reaction::kSendNested, 0},
      {'b', kTopic, Reaction::kAttachOther, 'l'},
      {'l', nullptr, kNone, 0}},
     {{kTopic, 1}, {kTopic, 2}},
     {"a:1", "a:99", "b:99", "b:1", "a:2", "a:99", "b:99", "l:99", "b:2", "l:2"}},
};

// The service record a case goes through.
enum class Door { kLayoutHost, kHostDouble };

// Becomes part of the test names, so the texts must hold no blanks.
const char* DoorName(Door door) { return door == Door::kLayoutHost ? "LayoutHost" : "HostDouble"; }

// For the failure messages.
void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }
// GoogleTest finds both PrintTo functions through the namespace of their argument types, so they
// must stay in the same namespace as those types.
void PrintTo(Door door, std::ostream* out) { *out << DoorName(door); }

// One client of a running case; every reaction goes through the case's door.
struct Listener {
  // Points into the case table, which is only read.
  const ClientRow* row;
  // The service record under test. Reactions go through it too, so changes made during a delivery
  // take the same path as those made outside.
  RingService* ring;
  // Null when the row names no other client.
  Listener* other;
  // Shared by all listeners of a case, which is what records the order between clients.
  std::vector<std::string>* heard;
};

// The one callback of all listeners; the client data tells them apart.
void QV_HOSTCALL Hear(void* clientData, void* /*portData*/, int32_t code, void* /*eventData*/) {
  auto* self = static_cast<Listener*>(clientData);
  // Recorded before the reaction, so a client's own entry stands ahead of whatever its nested
  // message causes: "a:1" comes before "a:99".
  self->heard->push_back(std::string(1, self->row->name) + ":" + std::to_string(code));
  switch (self->row->reaction) {
    case Reaction::kNone:
      break;
    case Reaction::kAttachOther:
      // Runs on every message heard, so the same client may be attached again while already
      // attached. It must still be called only once per message, as the single "l:2" shows.
      self->ring->attach(kTopic, self->other, &Hear);
      break;
    case Reaction::kDetachOther:
      // Also runs on every message, so later calls may find nothing left to detach.
      self->ring->detach(kTopic, self->other);
      break;
    case Reaction::kDetachSelf:
      self->ring->detach(self->row->topic, self);
      break;
    case Reaction::kSendNested:
      // The sender is attached to the same topic and hears its own nested message. Without this
      // check it would send without end.
      if (code != kNested) self->ring->message(self->row->topic, kNested, nullptr);
      break;
  }
}

// Each case is paired with a door, so layout-host and the double are held to the same expected
// list.
class RingDelivery : public ::testing::TestWithParam<std::tuple<DeliveryCase, Door>> {
 protected:
  void SetUp() override {
    // The double's state and the log are shared by the whole test program, so earlier tests must
    // not leak in.
    fake_host::Reset();
    ClearCallLog();
  }
  void TearDown() override {
    // Unbinds the global service from ring_, which is destroyed with this fixture.
    layout_host::RingServiceFor(nullptr);
    fake_host::Reset();  // no attachment outlives the case's listeners
    ClearCallLog();
  }

  // Used only by the layout-host door; the double has its own ring.
  CommunicationRing ring_;
};

TEST_P(RingDelivery, EachClientHearsWhatTheRulesSay) {
  const DeliveryCase& c = std::get<0>(GetParam());
  // Both doors give a RingService pointer, so the rest of the test does not know which one it is
  // using.
  RingService* door = std::get<1>(GetParam()) == Door::kLayoutHost
                          ? layout_host::RingServiceFor(&ring_)
                          : fake_host::Ring();
  std::vector<std::string> heard;
  // Sized once and never grown, because the ring and the `other` links keep addresses of its
  // elements.
  std::vector<Listener> listeners(c.clients.size());
  for (size_t i = 0; i < c.clients.size(); ++i) {
    listeners[i] = Listener{&c.clients[i], door, nullptr, &heard};
    for (size_t j = 0; j < c.clients.size(); ++j) {
      // A row's 0 matches no client name, so `other` stays null. The address may be taken before
      // element j is filled, since filling it does not move it.
      if (c.clients[j].name == c.clients[i].other) listeners[i].other = &listeners[j];
    }
  }
  for (Listener& listener : listeners) {
    // Attaches in row order, which sets the delivery order. Rows without a topic join only through
    // another client's reaction.
    if (listener.row->topic != nullptr) door->attach(listener.row->topic, &listener, &Hear);
  }
  for (const Sent& message : c.messages) door->message(message.topic, message.code, nullptr);
  EXPECT_EQ(heard, c.heard);
}

// Builds names such as "TopicsMatchExactly_HostDouble". They must be unique, so each case needs
// its own name.
std::string CaseName(const ::testing::TestParamInfo<RingDelivery::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + DoorName(std::get<1>(info.param));
}

// Ten cases times two doors give 20 tests.
INSTANTIATE_TEST_SUITE_P(Cases, RingDelivery,
                         ::testing::Combine(::testing::ValuesIn(kDeliveryCases),
                                            ::testing::Values(Door::kLayoutHost,
                                                              Door::kHostDouble)),
                         CaseName);

// A client that logs its name and the code it hears, once or twice a call.
struct Named {
  std::string name;
  std::vector<std::string>* log;
};

// Writes entries such as "b:1", the same form as in the delivery cases.
void QV_HOSTCALL LogOnce(void* clientData, void*, int32_t code, void*) {
  auto* self = static_cast<Named*>(clientData);
  self->log->push_back(self->name + ":" + std::to_string(code));
}

// Differs from LogOnce in its output, so the log shows which callback the ring kept.
void QV_HOSTCALL LogTwice(void* clientData, void* port, int32_t code, void* data) {
  LogOnce(clientData, port, code, data);
  LogOnce(clientData, port, code, data);
}

// Works on a ring object directly, without a service record or the global lookup.
class RingTest : public ::testing::Test {
 protected:
  // The result points at the fixture's log. The ring is given its address, so it must be kept in a
  // local that lives as long as messages are sent.
  Named Make(const std::string& name) { return Named{name, &log}; }
  std::vector<std::string> log;
  CommunicationRing ring;
};

// Detaching affects one client only: b is still called and still listed.
TEST_F(RingTest, DetachedClientIsNotCalledAgain) {
  Named a = Make("a"), b = Make("b");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Attach(kTopic, &b, LogOnce);
  ring.Detach(kTopic, &a);
  ring.Message(kTopic, 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:1"}));
  EXPECT_FALSE(ring.IsAttached(&a));
  EXPECT_TRUE(ring.IsAttached(&b));
}

// An attachment is identified by topic and client together, so the same client under another topic
// is not a match.
TEST_F(RingTest, DetachFromAnotherTopicLeavesTheClientAttached) {
  Named a = Make("a");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Detach("elsewhere", &a);
  ring.Message(kTopic, 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

// The second attach of a changes its callback in place: a logs twice and still comes before b. The
// count stays 2, where a new entry would make it 3.
TEST_F(RingTest, AttachingAgainReplacesTheCallbackAndKeepsThePlace) {
  Named a = Make("a"), b = Make("b");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Attach(kTopic, &b, LogOnce);
  ring.Attach(kTopic, &a, LogTwice);
  ring.Message(kTopic, 1, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:1", "b:1"}));
  EXPECT_EQ(ring.AttachedCount(kTopic), 2u);
}

// An attach without a topic or callback stores nothing, so the later message has nobody to call
// and no null callback can be reached.
TEST_F(RingTest, NullTopicOrCallbackIsIgnored) {
  Named a = Make("a");
  ring.Attach(nullptr, &a, LogOnce);
  ring.Attach(kTopic, &a, nullptr);
  ring.Detach(nullptr, &a);
  ring.Message(kTopic, 1, nullptr);
  ring.Message(nullptr, 1, nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(ring.AttachedCount(kTopic), 0u);
  EXPECT_EQ(ring.AttachedCount(nullptr), 0u);
}

// Returns the number of attachments removed: 2 for the two topics, then 0 because none are left.
TEST_F(RingTest, DetachEverywhereCountsAndRemovesEveryAttachment) {
  Named a = Make("a");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Attach("elsewhere", &a, LogOnce);
  EXPECT_EQ(ring.DetachEverywhere(&a), 2u);
  EXPECT_EQ(ring.DetachEverywhere(&a), 0u);
  ring.Message(kTopic, 1, nullptr);
  ring.Message("elsewhere", 1, nullptr);
  EXPECT_TRUE(log.empty());
}

// The list covers all topics in one attach order. With a detached, b under "elsewhere" comes
// before c, and each entry carries the callback it was attached with.
TEST_F(RingTest, AttachmentsListsTheAttachedInAttachOrder) {
  Named a = Make("a"), b = Make("b"), c = Make("c");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Attach("elsewhere", &b, LogTwice);
  ring.Attach(kTopic, &c, LogOnce);
  ring.Detach(kTopic, &a);
  const std::vector<CommunicationRing::Attachment> attachments = ring.Attachments();
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].topic, "elsewhere");
  EXPECT_EQ(attachments[0].clientData, &b);
  EXPECT_EQ(attachments[0].callback, &LogTwice);
  EXPECT_EQ(attachments[1].topic, kTopic);
  EXPECT_EQ(attachments[1].clientData, &c);
  EXPECT_EQ(attachments[1].callback, &LogOnce);
}

// While the capture runs, a message that matches both topic and code goes to the capturing client
// alone, giving "host:255". The other code and the other topic still reach a, giving "a:2" and
// "a:255". The last "a:255" comes after the capture has ended.
TEST_F(RingTest, ACaptureTakesItsTopicAndCodeFromEveryClientUntilItEnds) {
  Named a = Make("a"), host = Make("host");
  ring.Attach(kTopic, &a, LogOnce);
  ring.Attach("elsewhere", &a, LogOnce);
  ring.BeginCapture(kTopic, 255, &host, LogOnce);
  ring.Message(kTopic, 255, nullptr);
  ring.Message(kTopic, 2, nullptr);         // another code
  ring.Message("elsewhere", 255, nullptr);  // another topic
  ring.EndCapture();
  ring.Message(kTopic, 255, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"host:255", "a:2", "a:255", "a:255"}));
}

// The name must match in full, including case and blanks, while the second argument makes no
// difference. A null name finds nothing.
TEST(GlobalLookupTest, OnlyTheRingServiceIsFound) {
  CommunicationRing ring;
  RingService* service = layout_host::RingServiceFor(&ring);
  EXPECT_EQ(layout_host::HostGlobalLookup("LW Communication Ring", 0), service);
  EXPECT_EQ(layout_host::HostGlobalLookup("LW Communication Ring", 1), service);
  for (const char* name :
       {"lw communication ring", "LW Communication Ring ", "LW Communication", "", "Bogus"}) {
    EXPECT_EQ(layout_host::HostGlobalLookup(name, 0), nullptr) << name;
  }
  EXPECT_EQ(layout_host::HostGlobalLookup(nullptr, 0), nullptr);
  // Takes the ring away, after which even the right name finds nothing. It also keeps the global
  // service from pointing at the local ring after the test.
  layout_host::RingServiceFor(nullptr);
  EXPECT_EQ(layout_host::HostGlobalLookup("LW Communication Ring", 0), nullptr)
      << "no ring once the ring is gone";
}

}  // namespace
