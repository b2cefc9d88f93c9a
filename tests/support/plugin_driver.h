// The plugin driven as a host drives it, with no test framework: activated
// with a host's global lookup, its instances made and destroyed through the
// table that activation filled in, peers' orders sent on the host's ring,
// commands executed through the master handler, and the position reports
// read from the host's record of them. The unit fixture, the fault session
// with the stand-in sound library, the fuzz harnesses and the benchmarks
// wrap it. Send and Execute allocate nothing.
#ifndef QV_TESTS_SUPPORT_PLUGIN_DRIVER_H
#define QV_TESTS_SUPPORT_PLUGIN_DRIVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/control_message.h"
#include "control/handler_instance.h"
#include "platform/host_api.h"

// What the driver uses of a host.
struct PluginHost {
  GlobalLookup* lookup;  // handed to the plugin at activation
  RingService* ring;     // where the peers' orders go out
  // The CTL_TIME records the host has seen on the ring, in order; null for
  // a host that keeps none.
  const std::vector<ControlMessage>* reports;
};

class PluginDriver {
 public:
  explicit PluginDriver(const PluginHost& host) : host_(host) {}
  PluginDriver(const PluginDriver&) = delete;
  PluginDriver& operator=(const PluginDriver&) = delete;

  // Clears both records and activates the plugin into them with interface
  // `version`; returns what the activation returned (0 when it served).
  int Activate(int version = HOST_MASTER_VERSION);
  // An instance made through the table and tracked, or null when the plugin
  // made none; the plugin's error text goes to *errorText when given.
  HandlerInstance* Create(const char** errorText = nullptr);
  // Destroys `instance` (null too: the host may pass it) and stops tracking it.
  void Destroy(HandlerInstance* instance);
  // Destroys every tracked instance, the oldest first. (Nothing is destroyed
  // on the driver's own destruction: a static driver outlives the plugin's
  // sound library double.)
  void DestroyAll();
  const std::vector<HandlerInstance*>& instances() const { return instances_; }

  // A peer's order on the ring under CTL_TOPIC; `data` is passed as it is.
  void Send(int code, void* data);
  // The order with a bare text in a block of exactly its size (ExactText).
  void SendText(int code, const std::string& text);
  // The order with a whole record, zeroed, in a block of exactly its size:
  // `text` (cut to 79 bytes) and `value`.
  void SendRecord(int code, const std::string& text, int32_t value = 0);
  void SendValue(int code, int32_t value) { SendRecord(code, std::string(), value); }
  // Executes `command` as the host does: a command event to the master
  // handler for `instance`. Returns the event function's result.
  double Execute(HandlerInstance* instance, const char* command);
  // Executes the report command for `instance` and returns the report it
  // sent, or null unless the host recorded exactly one. Valid until the
  // host records another.
  const ControlMessage* Report(HandlerInstance* instance);

  // The records activation fills in, as the host holds them.
  InstanceFunctions table{};
  MasterHandler handler{};

 private:
  PluginHost host_;
  std::vector<HandlerInstance*> instances_;
};

// A bare zero-terminated text in a heap block of exactly its size, so that a
// read past its terminator is caught by AddressSanitizer.
std::unique_ptr<char[]> ExactText(const std::string& text);

#endif
