/*
 * A small master handler module that reports what the host does to it, for
 * the host's own tests. It prints one line on standard output for every
 * call it gets, and acts on a few ring codes so the tests can exercise the
 * ring's delivery rules from inside a callback:
 *
 *   101 (value V)  instance V detaches itself
 *   102 (value V)  instance 1 detaches instance V
 *   103            instance 1 attaches an extra listener, "late"
 *   104            instance 1 sends code 105 while 104 is being delivered
 *   106            instance 1 attaches itself once more
 *     2 (text P)   the instance's description becomes P
 *
 * Its command event answers "ItemColor 1" with a "Time" report whose value
 * is 10 x the instance's number, and "probe-lookup" with the results of a
 * few global lookups.
 *
 * Built once per PROBE_* variant below; each variant breaks one rule a
 * module must keep, so the tests can see how the host reacts. Two variants
 * keep every rule and serve the cases with several modules: TWO_SERVERS has
 * a second master handler, "ProbeTwo", in its table; OTHER is a module of
 * its own whose server is "Other" and whose lines begin with "other".
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host_api.h"

#define PROBE_TOPIC "QV_SndHub"
#if defined(PROBE_OTHER)
#define PROBE_WORD "other"
#define PROBE_SERVER "Other"
#else
#define PROBE_WORD "probe"
#define PROBE_SERVER "Probe"
#endif
#define PROBE_MAX 64

typedef struct ProbeMessage {
  char text[80];
  int32_t value;
} ProbeMessage;

typedef struct Probe {
  int id;
  int alive;
  char description[80];
} Probe;

static GlobalLookup* g_lookup;
static Probe* g_probes[PROBE_MAX];
static int g_made;
static int g_late; /* client data of the extra listener */
static int g_startupValue;

static void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

static RingService* Ring(void) {
  return g_lookup ? (RingService*)g_lookup(HOST_RING_SERVICE, 0) : NULL;
}

static void OnLate(void* client, void* port, int32_t code, void* data) {
  (void)client;
  (void)port;
  (void)data;
  Say(PROBE_WORD " late heard %d\n", (int)code);
}

static void OnRing(void* client, void* port, int32_t code, void* data) {
  Probe* probe = (Probe*)client;
  const ProbeMessage* message = (const ProbeMessage*)data;
  RingService* ring = Ring();
  (void)port;
  if (!probe->alive) {
    Say(PROBE_WORD " FAULT: the ring called destroyed instance %d\n", probe->id);
    return;
  }
  if (code == 255) return; /* reports, its own included */
  Say(PROBE_WORD " %d heard %d \"%.79s\" %d\n", probe->id, (int)code, message ? message->text : "",
      message ? (int)message->value : 0);
  if (message == NULL || ring == NULL) return;
  if (code == 2) {
    snprintf(probe->description, sizeof probe->description, "%.79s", message->text);
  } else if (code == 101 && probe->id == message->value) {
    ring->detach(PROBE_TOPIC, probe);
    Say(PROBE_WORD " %d detached itself\n", probe->id);
  } else if (code == 102 && probe->id == 1) {
    int target = message->value;
    if (target >= 1 && target <= g_made && g_probes[target - 1] != NULL) {
      ring->detach(PROBE_TOPIC, g_probes[target - 1]);
      Say(PROBE_WORD " 1 detached %d\n", target);
    }
  } else if (code == 103 && probe->id == 1) {
    ring->attach(PROBE_TOPIC, &g_late, OnLate);
    Say(PROBE_WORD " 1 attached late\n");
  } else if (code == 104 && probe->id == 1) {
    ProbeMessage nested;
    memset(&nested, 0, sizeof nested);
    strcpy(nested.text, "nested");
    ring->message(PROBE_TOPIC, 105, &nested);
  } else if (code == 106 && probe->id == 1) {
    ring->attach(PROBE_TOPIC, probe, OnRing);
    Say(PROBE_WORD " 1 attached itself again\n");
  }
}

static void* Create(void* priv, void* context, const char** error) {
  Probe* probe;
  RingService* ring = Ring();
  (void)priv;
  (void)context;
#if defined(PROBE_CREATE_NULL)
  *error = "Couldn't allocate instance data!";
  return NULL;
#endif
  if (g_made == PROBE_MAX) return NULL;
  probe = (Probe*)calloc(1, sizeof *probe);
  probe->id = ++g_made;
  probe->alive = 1;
  snprintf(probe->description, sizeof probe->description, PROBE_WORD " %d", probe->id);
  g_probes[probe->id - 1] = probe;
  if (ring) ring->attach(PROBE_TOPIC, probe, OnRing);
  Say(PROBE_WORD " %d created\n", probe->id);
#if defined(PROBE_CREATE_ERROR)
  *error = "probe-fserr";
#else
  (void)error;
#endif
  return probe;
}

static void Destroy(void* instance) {
  Probe* probe = (Probe*)instance;
  if (probe == NULL) return;
  Say(PROBE_WORD " %d destroyed\n", probe->id);
  probe->alive = 0;
#if defined(PROBE_FORGETS_DETACH)
  /* Kept allocated on purpose, so a call through the ring can be seen. */
#else
  if (Ring()) Ring()->detach(PROBE_TOPIC, probe);
  g_probes[probe->id - 1] = NULL;
  free(probe);
#endif
}

static const char* NoError(void* instance, const void* state) {
  (void)instance;
  (void)state;
  return NULL;
}

static const char* NoCopy(void* instance, void* source) {
  (void)instance;
  (void)source;
  return NULL;
}

static const char* Describe(void* instance) { return ((Probe*)instance)->description; }

static void LookUp(const char* name, const char* shown) {
  void* found = g_lookup ? g_lookup(name, 0) : NULL;
  Say(PROBE_WORD " lookup %s -> %s\n", shown, found ? "found" : "null");
}

static double Event(void* instance, const MasterAccess* access) {
  Probe* probe = (Probe*)instance;
  const char* command;
  if (access->eventCode != HOST_MASTER_EVENT_COMMAND) return 0.0;
  command = (const char*)access->eventData;
  Say(PROBE_WORD " %d command \"%s\"\n", probe->id, command);
  if (strcmp(command, "ItemColor 1") == 0) {
    ProbeMessage report;
    memset(&report, 0, sizeof report);
    strcpy(report.text, "Time");
    report.value = 10 * probe->id;
    if (Ring()) Ring()->message(PROBE_TOPIC, 255, &report);
  } else if (strcmp(command, "probe-lookup") == 0) {
    LookUp(HOST_RING_SERVICE, "\"LW Communication Ring\"");
    LookUp("lw communication ring", "\"lw communication ring\"");
    LookUp("Bogus Service", "\"Bogus Service\"");
    LookUp("", "\"\"");
    LookUp(NULL, "null");
  }
  return 0.0;
}

static uint32_t Flags(void* instance) {
  (void)instance;
  return 0;
}

static int Activate(int version, GlobalLookup* global, void* local, void* serverData) {
  MasterHandler* handler = (MasterHandler*)local;
  (void)serverData;
#if defined(PROBE_REFUSES)
  (void)global;
  (void)handler;
  Say(PROBE_WORD " activation refused with version %d\n", version);
  return 1;
#else
  if (version != 4) return 1;
  g_lookup = global;
#if !defined(PROBE_NULL_CREATE)
  handler->inst->create = Create;
#endif
  handler->inst->destroy = Destroy;
  handler->inst->copy = NoCopy;
  handler->inst->load = NoError;
  handler->inst->save = NoError;
  handler->type = 1;
  handler->flags = Flags;
#if !defined(PROBE_NULL_FIELDS)
  handler->inst->descln = Describe;
  handler->event = Event;
#endif
  Say(PROBE_WORD " activated with version %d\n", version);
  return 0;
#endif
}

static void* Startup(void) {
#if defined(PROBE_UNRESOLVED)
  extern void probe_function_nobody_defines(void);
  probe_function_nobody_defines();
#endif
#if defined(PROBE_NULL_STARTUP_RESULT)
  return NULL;
#else
  return &g_startupValue;
#endif
}

static void Shutdown(void* serverData) {
  int i;
  /* Instances that were destroyed but kept allocated go now. */
  for (i = 0; i < g_made; ++i) {
    if (g_probes[i] != NULL && !g_probes[i]->alive) {
      free(g_probes[i]);
      g_probes[i] = NULL;
    }
  }
  Say(PROBE_WORD " shutdown %s\n",
      serverData == &g_startupValue ? "with its startup value" : "with another value");
}

static const ServerRecord g_servers[] = {
#if defined(PROBE_NO_MASTER)
    {"ImageFilterHandler", "ProbeFilter", Activate, NULL},
#elif defined(PROBE_NULL_ACTIVATE)
    {"MasterHandler", "Probe", NULL, NULL},
#else
    {"ImageFilterHandler", "ProbeFilter", NULL, NULL},
    {"MasterHandler", PROBE_SERVER, Activate, NULL},
#if defined(PROBE_TWO_SERVERS)
    {"MasterHandler", "ProbeTwo", Activate, NULL},
#endif
#endif
    {NULL, NULL, NULL, NULL}};

#if defined(PROBE_BAD_SYNC)
#define PROBE_SYNC 0x12345678u
#else
#define PROBE_SYNC HOST_MODULE_SYNC
#endif
#if defined(PROBE_BAD_VERSION)
#define PROBE_SYSTEM_VERSION 2u
#else
#define PROBE_SYSTEM_VERSION HOST_MODULE_SYSTEM_VERSION
#endif
#if defined(PROBE_BAD_MACHINE)
#define PROBE_MACHINE 0x200u
#else
#define PROBE_MACHINE HOST_MODULE_MACHINE
#endif

#if defined(PROBE_NO_DESCRIPTOR)
#define PROBE_DESCRIPTOR_NAME probe_descriptor_under_another_name
#else
#define PROBE_DESCRIPTOR_NAME _mod_descrip
#endif

QV_EXPORT ModuleDescriptor PROBE_DESCRIPTOR_NAME = {
    PROBE_SYNC, PROBE_SYSTEM_VERSION, PROBE_MACHINE, Startup, Shutdown,
#if defined(PROBE_NO_SERVER_TABLE)
    NULL
#else
    g_servers
#endif
};
