#include "tests/support/fake_host.h"

#include <cstring>

#include "tests/support/call_log.h"

namespace {

struct HostState {
  bool ringMissing = false;
  std::vector<fake_host::Attachment> attached;
  std::vector<ControlMessage> reports;
};

HostState& State() {
  static HostState state;
  return state;
}

char portDataSentinel;

void QV_HOSTCALL Attach(const char* topic, void* clientData, RingCallback* callback) {
  LogCall("attach", {AsArg(clientData), AsArg(reinterpret_cast<const void*>(callback))}, topic);
  State().attached.push_back(fake_host::Attachment{topic, clientData, callback});
}

void QV_HOSTCALL Detach(const char* topic, void* clientData) {
  LogCall("detach", {AsArg(clientData)}, topic);
  // Touch the client data: a detach after the free shows up under
  // AddressSanitizer.
  volatile char first = *static_cast<const char*>(clientData);
  (void)first;
  auto& attached = State().attached;
  for (auto it = attached.begin(); it != attached.end(); ++it) {
    if (it->topic == topic && it->clientData == clientData) {
      attached.erase(it);
      break;
    }
  }
}

void QV_HOSTCALL Message(const char* topic, int32_t eventCode, void* eventData) {
  LogCall("message", {eventCode, AsArg(eventData)}, topic);
  if (eventCode == CTL_TIME && eventData != nullptr) {
    ControlMessage copy;
    std::memcpy(&copy, eventData, sizeof copy);
    State().reports.push_back(copy);
  }
  // By index: the list is the one of the moment each callback is called.
  for (std::size_t i = 0; i < State().attached.size(); ++i) {
    const fake_host::Attachment target = State().attached[i];
    if (target.topic == topic) {
      target.callback(target.clientData, fake_host::kPortData, eventCode, eventData);
    }
  }
}

RingService ringService = {&Attach, &Detach, &Message};

void* QV_HOSTCALL LookupGlobal(const char* name, int useMode) {
  LogCall("lookup", {useMode}, name);
  if (State().ringMissing || std::strcmp(name, HOST_RING_SERVICE) != 0) return nullptr;
  return &ringService;
}

}  // namespace

namespace fake_host {

void* const kPortData = &portDataSentinel;

void Reset() { State() = HostState{}; }
GlobalLookup* Lookup() { return &LookupGlobal; }
void SetRingMissing(bool missing) { State().ringMissing = missing; }
RingService* Ring() { return &ringService; }
const std::vector<Attachment>& Attached() { return State().attached; }
const std::vector<ControlMessage>& Reports() { return State().reports; }
void Send(const char* topic, int eventCode, void* eventData) {
  Message(topic, eventCode, eventData);
}

MasterAccess Event(int32_t eventCode, void* eventData) {
  MasterAccess access = {};
  access.eventCode = eventCode;
  access.eventData = eventData;
  return access;
}

}  // namespace fake_host
