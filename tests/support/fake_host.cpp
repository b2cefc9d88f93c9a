/*
 * Plays the host's side of the ring: LookupGlobal hands out ringService, whose functions log each
 * call and pass it on to the ring held in State. Reset replaces that state but leaves the call log
 * alone, so it has to be cleared separately.
 */
#include "tests/support/fake_host.h"

#include <cstring>

#include "tests/support/call_log.h"

namespace {

struct HostState {
  bool ringMissing = false;
  layout_host::CommunicationRing ring;
  std::vector<ControlMessage> reports;
};

HostState& State() {
  static HostState state;
  return state;
}

char portDataSentinel;

void QV_HOSTCALL Attach(const char* topic, void* clientData, RingCallback* callback) {
  LogCall("attach", {AsArg(clientData), AsArg(reinterpret_cast<const void*>(callback))}, topic);
  State().ring.Attach(topic, clientData, callback);
}

void QV_HOSTCALL Detach(const char* topic, void* clientData) {
  LogCall("detach", {AsArg(clientData)}, topic);
  // Touch the client data: a detach after the free shows up under
  // AddressSanitizer.
  volatile char first = *static_cast<const char*>(clientData);
  (void)first;
  State().ring.Detach(topic, clientData);
}

void QV_HOSTCALL Message(const char* topic, int32_t eventCode, void* eventData) {
  LogCall("message", {eventCode, AsArg(eventData)}, topic);
  if (eventCode == CTL_TIME && eventData != nullptr) {
    ControlMessage copy;
    // Copied before delivery, so the report keeps the values as sent even if a receiver changes
    // the record or the sender reuses it.
    std::memcpy(&copy, eventData, sizeof copy);
    State().reports.push_back(copy);
  }
  State().ring.Message(topic, eventCode, eventData);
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

// Assigns into the same object, so the pointer to the reports that Host gave out stays valid and
// then sees an empty list.
void Reset() { State() = HostState{}; }
GlobalLookup* Lookup() { return &LookupGlobal; }
void SetRingMissing(bool missing) { State().ringMissing = missing; }
RingService* Ring() { return &ringService; }
std::vector<Attachment> Attached() { return State().ring.Attachments(); }
const std::vector<ControlMessage>& Reports() { return State().reports; }
PluginHost Host() { return PluginHost{&LookupGlobal, &ringService, &State().reports}; }
void Send(const char* topic, int eventCode, void* eventData) {
  // Takes the same path as the plugin's own messages, so it is logged, and a CTL_TIME record sent
  // here also lands in Reports.
  Message(topic, eventCode, eventData);
}

MasterAccess Event(int32_t eventCode, void* eventData) {
  MasterAccess access = {};
  access.eventCode = eventCode;
  access.eventData = eventData;
  return access;
}

}  // namespace fake_host
