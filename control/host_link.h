// The plugin's one link to the host: the global-lookup function that
// activation saves, and the communication ring looked up through it. The
// ring callback, the position report and instance creation all reach the
// host this way.
#ifndef QV_CONTROL_HOST_LINK_H
#define QV_CONTROL_HOST_LINK_H

#include "platform/host_api.h"

// The host's global-lookup function. Null from the loading of the library
// until the first successful activation; written only by ActivateServer,
// read by instance creation and destruction and by the position report.
extern GlobalLookup* HostGlobal;

// The communication ring, looked up anew through HostGlobal; null when the
// module has not been activated or the host offers no ring.
RingService* LookUpRing();

#endif
