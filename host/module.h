// The module's entry into the host: the descriptor `_mod_descrip` (exported),
// its startup and shutdown functions, and the activation of the one server,
// which saves the host's global lookup in HostGlobal (control/host_link.h).
#ifndef QV_HOST_MODULE_H
#define QV_HOST_MODULE_H

#include "control/host_link.h"  // HostGlobal, which activation writes
#include "platform/host_api.h"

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

#endif
