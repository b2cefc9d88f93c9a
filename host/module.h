// The module's entry into the host: the descriptor `_mod_descrip` (exported),
// its startup and shutdown functions, the activation of the one server, and
// the host's global lookup that activation saves.
#ifndef QV_HOST_MODULE_H
#define QV_HOST_MODULE_H

#include "platform/host_api.h"

// The host's global-lookup function. Null from the loading of the library
// until the first successful activation; written only by ActivateServer,
// read by instance creation and destruction and by the position report.
extern GlobalLookup* HostGlobal;

QV_EXTERN_C_BEGIN
// The one exported symbol: the host reads it when it loads the library.
extern QV_EXPORT const ModuleDescriptor _mod_descrip;
QV_EXTERN_C_END

// Returns the pointer-sized value 4 on every call; does nothing else.
void* QV_HOSTCALL ModuleStartup(void);
// Does nothing.
void QV_HOSTCALL ModuleShutdown(void* serverData);
// Serves only "MasterHandler" version 4: fills the master handler record and
// its instance-functions table, stores `global` in HostGlobal, returns 0.
// Any other version returns 1 and changes nothing.
int QV_HOSTCALL ActivateServer(int version, GlobalLookup* global, void* local, void* serverData);

// The communication ring, looked up anew through HostGlobal; null when the
// module has not been activated or the host offers no ring.
RingService* LookUpRing();

#endif
