// Recording double of the host: a global lookup that logs each request
// ("lookup") and answers "LW Communication Ring" with a ring service, unless
// told the ring is missing; a ring service that logs "attach", "detach" and
// "message", keeps a copy of every position report, and delivers through
// layout-host's ring (standin/ring/ring.h), by the rules layout-host gives.
#ifndef QV_TESTS_SUPPORT_FAKE_HOST_H
#define QV_TESTS_SUPPORT_FAKE_HOST_H

#include <vector>

#include "control/control_message.h"
#include "platform/host_api.h"
#include "standin/ring/ring.h"
#include "tests/support/plugin_driver.h"

namespace fake_host {

using Attachment = layout_host::CommunicationRing::Attachment;

// Port data for a test that calls an attached callback itself; the plugin
// must not read it.
extern void* const kPortData;

void Reset();
// The lookup function to activate the plugin with.
GlobalLookup* Lookup();
// When set, the lookup answers null for the ring.
void SetRingMissing(bool missing);
RingService* Ring();
// The ring's attachments of the moment, in attach order.
std::vector<Attachment> Attached();
// Copies of the records sent with code CTL_TIME, in order.
const std::vector<ControlMessage>& Reports();
// The double as a host for the plugin driver: its lookup, ring and reports.
PluginHost Host();
// A peer's message on the ring.
void Send(const char* topic, int eventCode, void* eventData);
// A master event access record with this event code and data, and no host
// data or host functions (the plugin reads only the first two members).
MasterAccess Event(int32_t eventCode, void* eventData);

}  // namespace fake_host

#endif
