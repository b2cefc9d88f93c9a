// Module descriptor, server table and activation of the master handler
// QV_SndHub.
#include "host/module.h"

#include <cstdint>

#include "control/control_message.h"
#include "control/host_link.h"
#include "control/ring_events.h"
#include "host/instance.h"

namespace {

// One server, then the row of nulls that ends the table. The server name is
// the ring topic too: one text serves both.
const ServerRecord serverTable[2] = {
    {"MasterHandler", CTL_TOPIC, &ActivateServer, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

QV_EXTERN_C_BEGIN
const ModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC,    HOST_MODULE_SYSTEM_VERSION,
    HOST_MODULE_MACHINE, &ModuleStartup,
    &ModuleShutdown,     serverTable,
};
QV_EXTERN_C_END

void* QV_HOSTCALL ModuleStartup(void) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the startup value is the number 4, no address
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(4));
}

void QV_HOSTCALL ModuleShutdown(void* /*serverData*/) {}

int QV_HOSTCALL ActivateServer(int version, GlobalLookup* global, void* local,
                               void* /*serverData*/) {
  if (version != HOST_MASTER_VERSION) return HOST_AFUNC_BADVERSION;
  auto* handler = static_cast<MasterHandler*>(local);
  // A host that hands over no record (or no table) cannot use the server;
  // refusing keeps activation from writing through a null pointer.
  if (handler == nullptr || handler->inst == nullptr) return HOST_AFUNC_BADVERSION;

  InstanceFunctions* table = handler->inst;
  table->create = &CreateInstance;
  table->destroy = &DestroyInstance;
  // NullCallback has one overload per slot type, so each slot holds a
  // function of exactly its own type.
  table->copy = &NullCallback;
  table->load = &NullCallback;
  table->save = &NullCallback;
  table->descln = &DescribeInstance;

  handler->type = 1;
  handler->event = &OnMasterEvent;
  handler->flags = &NullCallback;

  HostGlobal = global;
  return HOST_AFUNC_OK;
}
