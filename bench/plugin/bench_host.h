// A minimal host for the plugin's benchmarks and drivers: the global lookup
// with the communication ring (attach, detach, and a message operation that
// hands every message to each attached callback, as the host's ring does),
// and the plugin activated against it.
#ifndef QV_BENCH_PLUGIN_BENCH_HOST_H
#define QV_BENCH_PLUGIN_BENCH_HOST_H

#include "host/instance.h"
#include "platform/host_api.h"

namespace bench_host {

// Activates the plugin with interface version 4 and returns its tables.
MasterHandler& Activate();
HandlerInstance* CreateInstance();
void DestroyInstance(HandlerInstance* instance);
// A peer's order on the ring.
void Send(int code, void* data);

}  // namespace bench_host

#endif
