#include "bench/plugin/bench_host.h"

#include <cstring>

#include "control/control_message.h"
#include "host/module.h"

namespace bench_host {
namespace {

struct Attachment {
  void* clientData;
  RingCallback* callback;
};
// A fixed table: the ring itself allocates nothing while it delivers.
Attachment attached[16];
int attachedCount = 0;

void QV_HOSTCALL Attach(const char*, void* clientData, RingCallback* callback) {
  if (attachedCount < 16) attached[attachedCount++] = {clientData, callback};
}

void QV_HOSTCALL Detach(const char*, void* clientData) {
  for (int i = 0; i < attachedCount; ++i) {
    if (attached[i].clientData == clientData) {
      attached[i] = attached[--attachedCount];
      return;
    }
  }
}

void QV_HOSTCALL Message(const char*, int32_t eventCode, void* eventData) {
  for (int i = 0; i < attachedCount; ++i) {
    attached[i].callback(attached[i].clientData, nullptr, eventCode, eventData);
  }
}

RingService ring = {&Attach, &Detach, &Message};

void* QV_HOSTCALL Lookup(const char* name, int) {
  return std::strcmp(name, HOST_RING_SERVICE) == 0 ? &ring : nullptr;
}

InstanceFunctions table;
MasterHandler handler;

}  // namespace

MasterHandler& Activate() {
  handler.inst = &table;
  ActivateServer(HOST_MASTER_VERSION, &Lookup, &handler, nullptr);
  return handler;
}

HandlerInstance* CreateInstance() {
  const char* errorText = nullptr;
  return static_cast<HandlerInstance*>(table.create(nullptr, nullptr, &errorText));
}

void DestroyInstance(HandlerInstance* instance) { table.destroy(instance); }

void Send(int code, void* data) { Message(CTL_TOPIC, code, data); }

}  // namespace bench_host
