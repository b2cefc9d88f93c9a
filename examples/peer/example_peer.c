/*
 * example_peer: a small peer plugin that drives QV_SndHub over the host's
 * communication ring, written the way a plugin of its own would be.
 *
 * It is a master handler, "PeerDemo". When the host executes a command that
 * begins with "PeerDemo ", the peer turns the rest into one order on the
 * topic CTL_TOPIC and says so on standard output:
 *
 *   PeerDemo load PATH     CTL_LOAD with PATH          (load it and play it)
 *   PeerDemo freq HZ       CTL_FREQUENCY with HZ       (playback frequency)
 *   PeerDemo seek FRACTION CTL_SEEK with FRACTION      (0.5 = the middle)
 *   PeerDemo pause         CTL_PAUSE_TOGGLE            (pause or resume)
 *   PeerDemo stop          CTL_STOP
 *   PeerDemo restart       CTL_RESTART                 (play from the start)
 *   PeerDemo volume N      CTL_VOLUME with value N     (0-255)
 *
 * Each instance listens on the topic too and prints every position report
 * it hears ("PeerDemo heard Time N": N is the position in thousandths of the
 * file's length); the plugin sends one whenever the host executes
 * "ItemColor 1" (CTL_REPORT_COMMAND). The peer can ask for that itself:
 *
 *   PeerDemo where         has the host run "ItemColor 1" (evaluate)
 *
 * The host's event record carries, after the event code and data, the
 * host's own data and three functions: look up a command's code by name,
 * execute a command by code, and evaluate a command text as if it had been
 * typed. "where" calls evaluate with "ItemColor 1"; the host hands that
 * command to every instance before evaluate returns, so the reports have
 * been heard and printed by then. A report of 0 that stays 0 while time
 * passes means the plugin has no stream: the last load failed (or nothing
 * was loaded).
 *
 * Every instance of the peer gets every command, so each of them sends the
 * order: one instance is what a scene needs.
 *
 * It needs one header of the plugin, control/control_message.h (the record,
 * codes and topic), and declares the part of the host's plugin interface it
 * uses itself, below. It is plain C89 and builds with any C compiler for the
 * host's platform, e.g. in a POSIX shell:
 *
 *   Linux:   cc -std=c89 -shared -fPIC -fvisibility=hidden -I INCLUDE \
 *               -o example_peer.so example_peer.c
 *   Windows: i686-w64-mingw32-gcc -std=c89 -shared -I INCLUDE \
 *               -static-libgcc -o example_peer.p example_peer.c
 *   64-bit Windows: the same with x86_64-w64-mingw32-gcc
 *
 * where INCLUDE is the folder that holds control/. A host loads only
 * modules of its own bitness, so a 64-bit host needs the 64-bit build.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "control/control_message.h"

/* ---- The host's plugin interface, as far as this peer uses it ---------- */

/* Host callbacks use the C calling convention; the host finds the module
 * through its one exported symbol, _mod_descrip. */
#if defined(_WIN32)
#define PEER_CALL __cdecl
#define PEER_EXPORT __declspec(dllexport)
#else
#define PEER_CALL
#define PEER_EXPORT __attribute__((visibility("default")))
#endif

/* The host's global lookup: a service record by name, or null. */
typedef void*(PEER_CALL PeerGlobalFunc)(const char* name, int useMode);

/* Called by the ring for each message on a topic the client attached to;
 * the event data belongs to the sender and lives only during the call. */
typedef void(PEER_CALL PeerRingCallback)(void* clientData, void* portData, CtlInt32 eventCode,
                                         void* eventData);

/* The service "LW Communication Ring". */
typedef struct PeerRingService {
  void(PEER_CALL* attach)(const char* topic, void* clientData, PeerRingCallback* callback);
  void(PEER_CALL* detach)(const char* topic, void* clientData);
  void(PEER_CALL* message)(const char* topic, CtlInt32 eventCode, void* eventData);
} PeerRingService;

/* The instance functions that activation fills in. */
typedef struct PeerInstanceFunctions {
  void* priv;
  void*(PEER_CALL* create)(void* priv, void* context, const char** errorText);
  void(PEER_CALL* destroy)(void* instance);
  const char*(PEER_CALL* copy)(void* instance, void* source);
  const char*(PEER_CALL* load)(void* instance, const void* loadState);
  const char*(PEER_CALL* save)(void* instance, const void* saveState);
  const char*(PEER_CALL* describe)(void* instance);
} PeerInstanceFunctions;

/* What the host hands to the event function; code 1 is a command event,
 * whose data is the executed command's text. The record lives only during
 * the call. Each host function takes `data` as its first argument and
 * returns 1 when it did what was asked, 0 when not. */
typedef struct PeerMasterAccess {
  CtlInt32 eventCode;
  void* eventData;
  void* data;
  /* The code of the command named `name`; 0 when the host knows none. */
  int(PEER_CALL* lookup)(void* data, const char* name);
  /* Runs the command `code` with typed arguments; unused here. */
  int(PEER_CALL* execute)(void* data, int code, int argCount, const void* args, void* result);
  /* Runs a command text as if it had been typed, before it returns. */
  int(PEER_CALL* evaluate)(void* data, const char* command);
} PeerMasterAccess;

/* The master handler record that activation fills in. */
typedef struct PeerMasterHandler {
  PeerInstanceFunctions* inst;
  void* item;
  CtlInt32 type;
  double(PEER_CALL* event)(void* instance, const PeerMasterAccess* access);
  unsigned int(PEER_CALL* flags)(void* instance);
} PeerMasterHandler;

typedef int(PEER_CALL PeerActivateFunc)(int version, PeerGlobalFunc* global, void* local,
                                        void* serverData);

typedef struct PeerServerRecord {
  const char* className;
  const char* name;
  PeerActivateFunc* activate;
  void* tagInfo;
} PeerServerRecord;

typedef struct PeerModuleDescriptor {
  unsigned int sysSync;
  unsigned int sysVersion;
  unsigned int sysMachine;
  void*(PEER_CALL* startup)(void);
  void(PEER_CALL* shutdown)(void* serverData);
  const PeerServerRecord* serverDefs;
} PeerModuleDescriptor;

#define PEER_MASTER_VERSION 4
#define PEER_COMMAND_EVENT 1

/* ---- The peer ----------------------------------------------------------- */

#define PEER_NAME "PeerDemo"

typedef struct PeerInstance {
  int ordersSent;
  int reportsHeard;
  CtlInt32 lastReport;
  char description[CTL_TEXT_SIZE];
} PeerInstance;

/* The host's lookup, saved at activation; every call into the host goes
 * through it. The ring is looked up anew each time it is used. */
static PeerGlobalFunc* g_global = NULL;

static PeerRingService* Ring(void) {
  return g_global != NULL ? (PeerRingService*)g_global("LW Communication Ring", 0) : NULL;
}

static void Say(const char* text, const char* detail) {
  printf("%s %s%s\n", PEER_NAME, text, detail);
  fflush(stdout);
}

static void Describe(PeerInstance* peer) {
  if (peer->reportsHeard == 0) {
    sprintf(peer->description, "%d orders sent, no report heard", peer->ordersSent);
  } else {
    sprintf(peer->description, "%d orders sent, last report Time %ld", peer->ordersSent,
            (long)peer->lastReport);
  }
}

/* Hears everything on the topic: the orders (its own and others') and the
 * plugin's reports. Only the reports are for it. */
static void PEER_CALL HearRing(void* clientData, void* portData, CtlInt32 eventCode,
                               void* eventData) {
  PeerInstance* peer = (PeerInstance*)clientData;
  ControlMessage report;
  char line[CTL_TEXT_SIZE + 16];
  (void)portData;
  if (eventCode != CTL_TIME || eventData == NULL) return;
  memcpy(&report, eventData, sizeof report); /* the sender's record lives only now */
  report.text[CTL_TEXT_SIZE - 1] = '\0';
  peer->reportsHeard += 1;
  peer->lastReport = report.value;
  Describe(peer);
  sprintf(line, "%s %ld", report.text, (long)report.value);
  Say("heard ", line);
}

/* The orders, one row each: the word after "PeerDemo", the code, and what
 * the record carries. */
enum { CARRIES_NOTHING, CARRIES_TEXT, CARRIES_VALUE };

typedef struct PeerOrder {
  const char* word;
  CtlInt32 code;
  int carries;
} PeerOrder;

static const PeerOrder kOrders[] = {
    {"load", CTL_LOAD, CARRIES_TEXT},      {"freq", CTL_FREQUENCY, CARRIES_TEXT},
    {"seek", CTL_SEEK, CARRIES_TEXT},      {"pause", CTL_PAUSE_TOGGLE, CARRIES_NOTHING},
    {"stop", CTL_STOP, CARRIES_NOTHING},   {"restart", CTL_RESTART, CARRIES_NOTHING},
    {"volume", CTL_VOLUME, CARRIES_VALUE},
};

/* Turns "WORD [ARGUMENT]" into one order and sends it. */
static void SendOrder(PeerInstance* peer, const char* order) {
  PeerRingService* ring = Ring();
  ControlMessage message;
  const PeerOrder* row = NULL;
  const char* argument;
  size_t wordLength = strcspn(order, " ");
  size_t i;

  for (i = 0; i < sizeof kOrders / sizeof kOrders[0]; ++i) {
    if (strlen(kOrders[i].word) == wordLength && strncmp(order, kOrders[i].word, wordLength) == 0) {
      row = &kOrders[i];
    }
  }
  if (row == NULL) {
    Say("does not know the order: ", order);
    return;
  }
  argument = order + wordLength;
  while (*argument == ' ') ++argument;
  if ((row->carries == CARRIES_NOTHING) != (*argument == '\0')) {
    Say(row->carries == CARRIES_NOTHING ? "takes nothing after: " : "needs something after: ",
        row->word);
    return;
  }
  if (strlen(argument) >= CTL_TEXT_SIZE) {
    Say("cannot send a text of more than 79 characters: ", argument);
    return;
  }
  if (ring == NULL) {
    Say("finds no communication ring; not sent: ", order);
    return;
  }

  /* The whole record is zeroed before it is filled; it only has to live
   * while the message call runs. */
  memset(&message, 0, sizeof message);
  /* The length was checked above: the text and its terminator fit. */
  if (row->carries == CARRIES_TEXT) memcpy(message.text, argument, strlen(argument) + 1);
  if (row->carries == CARRIES_VALUE) message.value = (CtlInt32)strtol(argument, NULL, 10);
  peer->ordersSent += 1;
  Describe(peer);
  Say("sends ", order);
  ring->message(CTL_TOPIC, row->code, &message);
}

/* "where": has the host run the report command as if it had been typed.
 * The command event reaches every instance, this one included (whose event
 * function is running now; it ignores that command), and each instance of
 * the plugin reports before evaluate returns. */
static void AskForPosition(const PeerMasterAccess* access) {
  if (access->evaluate == NULL) {
    Say("finds no evaluate function in the host's record", "");
    return;
  }
  Say("asks for the position", "");
  if (access->evaluate(access->data, CTL_REPORT_COMMAND) == 0) {
    Say("could not have the host run: ", CTL_REPORT_COMMAND);
  }
}

static void* PEER_CALL Create(void* priv, void* context, const char** errorText) {
  PeerInstance* peer = (PeerInstance*)calloc(1, sizeof(PeerInstance));
  PeerRingService* ring = Ring();
  (void)priv;
  (void)context;
  if (peer == NULL) {
    *errorText = "PeerDemo: out of memory";
    return NULL;
  }
  Describe(peer);
  if (ring != NULL) ring->attach(CTL_TOPIC, peer, HearRing);
  return peer;
}

static void PEER_CALL Destroy(void* instance) {
  PeerRingService* ring = Ring();
  if (ring != NULL) ring->detach(CTL_TOPIC, instance);
  free(instance);
}

static const char* PEER_CALL NoCopy(void* instance, void* source) {
  (void)instance;
  (void)source;
  return NULL;
}

static const char* PEER_CALL NoState(void* instance, const void* state) {
  (void)instance;
  (void)state;
  return NULL;
}

static const char* PEER_CALL DescriptionLine(void* instance) {
  return ((PeerInstance*)instance)->description;
}

/* Commands that begin with "PeerDemo " are for this peer: "where", or an
 * order for the plugin. The host sends every command it executes to every
 * master handler. */
static double PEER_CALL Event(void* instance, const PeerMasterAccess* access) {
  const char* command;
  size_t prefix = strlen(PEER_NAME " ");
  if (access->eventCode != PEER_COMMAND_EVENT || access->eventData == NULL) return 0.0;
  command = (const char*)access->eventData;
  if (strncmp(command, PEER_NAME " ", prefix) != 0) return 0.0;
  command += prefix;
  if (strcmp(command, "where") == 0) {
    AskForPosition(access);
  } else if (strncmp(command, "where ", strlen("where ")) == 0) {
    Say("takes nothing after: ", "where");
  } else {
    SendOrder((PeerInstance*)instance, command);
  }
  return 0.0;
}

static unsigned int PEER_CALL NoFlags(void* instance) {
  (void)instance;
  return 0;
}

static int PEER_CALL Activate(int version, PeerGlobalFunc* global, void* local, void* serverData) {
  PeerMasterHandler* handler = (PeerMasterHandler*)local;
  (void)serverData;
  if (version != PEER_MASTER_VERSION) return 1;
  handler->inst->create = Create;
  handler->inst->destroy = Destroy;
  handler->inst->copy = NoCopy;
  handler->inst->load = NoState;
  handler->inst->save = NoState;
  handler->inst->describe = DescriptionLine;
  handler->type = 1;
  handler->event = Event;
  handler->flags = NoFlags;
  g_global = global;
  return 0;
}

static int g_started;

static void* PEER_CALL Startup(void) { return &g_started; }

static void PEER_CALL Shutdown(void* serverData) { (void)serverData; }

static const PeerServerRecord kServers[] = {
    {"MasterHandler", PEER_NAME, Activate, NULL},
    {NULL, NULL, NULL, NULL},
};

PEER_EXPORT const PeerModuleDescriptor _mod_descrip = {
    0x04121994u, 3u, 0x300u, Startup, Shutdown, kServers,
};
