// A minimal host for the plugin's benchmarks and drivers: layout-host's
// global lookup and communication ring (standin/ring/ring.h), which allocates
// nothing while it delivers, and the plugin driven against them.
#ifndef QV_BENCH_PLUGIN_BENCH_HOST_H
#define QV_BENCH_PLUGIN_BENCH_HOST_H

#include "tests/support/plugin_driver.h"

namespace bench_host {

// The plugin, activated with interface version 4 on the first call.
PluginDriver& Plugin();

}  // namespace bench_host

#endif
