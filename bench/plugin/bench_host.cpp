/*
 * Builds the process's one plugin driver on first use, already activated.
 */
#include "bench/plugin/bench_host.h"

#include "standin/ring/ring.h"

namespace bench_host {

PluginDriver& Plugin() {
  // Built first, so it outlives the driver that uses its service.
  static layout_host::CommunicationRing ring;
  static PluginDriver plugin(
      PluginHost{&layout_host::HostGlobalLookup, layout_host::RingServiceFor(&ring), nullptr});
  static const int activation = plugin.Activate();  // once: version 4 is always served
  static_cast<void>(activation);
  return plugin;
}

}  // namespace bench_host
