// Recording double of the host: a global lookup that logs each request
// ("lookup") and answers "LW Communication Ring" with a ring service, unless
// told the ring is missing; a ring that logs "attach", "detach" and
// "message" and delivers each message to every callback attached to the
// topic, in attach order, the sender's own included.
#ifndef QV_TESTS_SUPPORT_FAKE_HOST_H
#define QV_TESTS_SUPPORT_FAKE_HOST_H

#include <string>
#include <vector>

#include "control/control_message.h"
#include "platform/host_api.h"

namespace fake_host {

struct Attachment {
  std::string topic;
  void* clientData;
  RingCallback* callback;
};

// Port data the ring passes to every callback; the plugin must not read it.
extern void* const kPortData;

void Reset();
// The lookup function to activate the plugin with.
GlobalLookup* Lookup();
// When set, the lookup answers null for the ring.
void SetRingMissing(bool missing);
RingService* Ring();
const std::vector<Attachment>& Attached();
// Copies of the records sent with code CTL_TIME, in order.
const std::vector<ControlMessage>& Reports();
// A peer's message on the ring.
void Send(const char* topic, int eventCode, void* eventData);
// A master event access record with this event code and data, and no host
// data or host functions (the plugin reads only the first two members).
MasterAccess Event(int32_t eventCode, void* eventData);

}  // namespace fake_host

#endif
