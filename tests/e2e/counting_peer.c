/*
 * A peer that counts what it hears, for the host's tests of what reaches a
 * peer: a master handler "Counter" whose instances each attach to the
 * plugin's topic and count every ring message they hear (reports, code
 * 255, apart from the rest) and every command event they get. The command
 * "Counter count" prints, for each instance,
 *
 *   counter K: R reports, M other messages, C commands
 *
 * counting that command too. It sends nothing and answers no command.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host_api.h"

#define COUNTER_TOPIC "QV_SndHub"
#define COUNTER_REPORT 255

typedef struct Counter {
  int id;
  long reports;
  long others;
  long commands;
} Counter;

static GlobalLookup* g_lookup;
static int g_made;

static RingService* Ring(void) {
  return g_lookup ? (RingService*)g_lookup(HOST_RING_SERVICE, 0) : NULL;
}

static void OnRing(void* client, void* port, int32_t code, void* data) {
  Counter* counter = (Counter*)client;
  (void)port;
  (void)data;
  if (code == COUNTER_REPORT) {
    ++counter->reports;
  } else {
    ++counter->others;
  }
}

static void* Create(void* priv, void* context, const char** error) {
  Counter* counter = (Counter*)calloc(1, sizeof *counter);
  RingService* ring = Ring();
  (void)priv;
  (void)context;
  (void)error;
  if (counter == NULL) return NULL;
  counter->id = ++g_made;
  if (ring) ring->attach(COUNTER_TOPIC, counter, OnRing);
  return counter;
}

static void Destroy(void* instance) {
  if (instance == NULL) return;
  if (Ring()) Ring()->detach(COUNTER_TOPIC, instance);
  free(instance);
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

static const char* Describe(void* instance) {
  (void)instance;
  return "counts what it hears";
}

static double Event(void* instance, const MasterAccess* access) {
  Counter* counter = (Counter*)instance;
  if (access->eventCode != HOST_MASTER_EVENT_COMMAND) return 0.0;
  ++counter->commands;
  if (access->eventData != NULL && strcmp((const char*)access->eventData, "Counter count") == 0) {
    printf("counter %d: %ld reports, %ld other messages, %ld commands\n", counter->id,
           counter->reports, counter->others, counter->commands);
    fflush(stdout);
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
  if (version != 4) return 1;
  g_lookup = global;
  handler->inst->create = Create;
  handler->inst->destroy = Destroy;
  handler->inst->copy = NoCopy;
  handler->inst->load = NoError;
  handler->inst->save = NoError;
  handler->inst->descln = Describe;
  handler->type = 1;
  handler->flags = Flags;
  handler->event = Event;
  return 0;
}

static void* Startup(void) { return &g_made; }

static void Shutdown(void* serverData) { (void)serverData; }

static const ServerRecord g_servers[] = {{"MasterHandler", "Counter", Activate, NULL},
                                         {NULL, NULL, NULL, NULL}};

QV_EXPORT ModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC, HOST_MODULE_SYSTEM_VERSION, HOST_MODULE_MACHINE, Startup, Shutdown,
    g_servers};
