/*
 * The master handler module of nesting_module.h. Each instance is a small
 * heap block that records its number; the module keeps the list of live
 * ones and checks every call against it before it touches the instance, so
 * that a call for an instance the host destroyed already is counted as a
 * fault instead of reading freed memory.
 */
#include "tests/layout_host/nesting_module.h"

#include <stdlib.h>
#include <string.h>

#define NESTING_MAX 64

QV_EXPORT NestingHooks nesting_hooks;

typedef struct Nester {
  int number;
} Nester;

static Nester* g_live[NESTING_MAX];
static int g_made;

static int IsLive(const void* instance) {
  int i;
  for (i = 0; i < NESTING_MAX; ++i) {
    if (instance != NULL && g_live[i] == instance) return 1;
  }
  return 0;
}

static void* Create(void* priv, void* context, const char** error) {
  Nester* nester;
  (void)priv;
  (void)context;
  (void)error;
  if (g_made == NESTING_MAX) return NULL;
  nester = (Nester*)calloc(1, sizeof *nester);
  if (nester == NULL) return NULL;
  nester->number = ++g_made;
  g_live[nester->number - 1] = nester;
  return nester;
}

static void Destroy(void* instance) {
  Nester* nester = (Nester*)instance;
  if (!IsLive(instance)) {
    ++nesting_hooks.faults;
    return;
  }
  if (nesting_hooks.destroyed != NULL) {
    nesting_hooks.destroyed(nesting_hooks.context, nester->number);
  }
  g_live[nester->number - 1] = NULL;
  free(nester);
}

static const char* NoCopy(void* instance, void* source) {
  (void)instance;
  (void)source;
  return NULL;
}

static const char* NoState(void* instance, const void* state) {
  (void)instance;
  (void)state;
  return NULL;
}

static const char* Describe(void* instance) {
  (void)instance;
  return NESTING_SERVER;
}

static double Event(void* instance, const MasterAccess* access) {
  if (!IsLive(instance)) {
    ++nesting_hooks.faults;
    return 0.0;
  }
  if (nesting_hooks.event != NULL) {
    nesting_hooks.event(nesting_hooks.context, ((Nester*)instance)->number, access);
  }
  /* The hook may have had the host remove this instance: it must still be
   * here until this call returns. */
  if (!IsLive(instance)) ++nesting_hooks.faults;
  return 0.0;
}

static uint32_t Flags(void* instance) {
  (void)instance;
  return 0;
}

static int Activate(int version, GlobalLookup* global, void* local, void* serverData) {
  MasterHandler* handler = (MasterHandler*)local;
  (void)global;
  (void)serverData;
  if (version != HOST_MASTER_VERSION) return HOST_AFUNC_BADVERSION;
  handler->inst->create = Create;
  handler->inst->destroy = Destroy;
  handler->inst->copy = NoCopy;
  handler->inst->load = NoState;
  handler->inst->save = NoState;
  handler->inst->descln = Describe;
  handler->type = 1;
  handler->event = Event;
  handler->flags = Flags;
  return HOST_AFUNC_OK;
}

static int g_started;

/* Each load numbers its instances from 1 again. */
static void* Startup(void) {
  memset(g_live, 0, sizeof g_live);
  g_made = 0;
  return &g_started;
}

static void Shutdown(void* serverData) { (void)serverData; }

static const ServerRecord g_servers[] = {{"MasterHandler", NESTING_SERVER, Activate, NULL},
                                         {NULL, NULL, NULL, NULL}};

QV_EXPORT ModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC, HOST_MODULE_SYSTEM_VERSION, HOST_MODULE_MACHINE, Startup, Shutdown,
    g_servers};
