// The plugin's two entry points for messages: the ring callback that every
// instance attaches under CTL_TOPIC, and the master handler's event function
// that answers "ItemColor 1" with a position report.
#ifndef QV_CONTROL_RING_EVENTS_H
#define QV_CONTROL_RING_EVENTS_H

#include <cstdint>

#include "platform/host_api.h"

// Ring callback: turns one order into one stream player operation. The
// client data is the receiving HandlerInstance; the port data is not read.
// Holds on to nothing of `eventData` after it returns.
void QV_HOSTCALL OnRingEvent(void* clientData, void* portData, int32_t eventCode, void* eventData);

// Master event function: on the command event "ItemColor 1" sends one
// CTL_TIME report on the ring. Returns 0.0 on every path.
double QV_HOSTCALL OnMasterEvent(void* instance, const MasterAccess* access);

#endif
