/*
 * The host's plugin interface, as far as the plugin uses it: the module
 * descriptor the host reads from a loaded library, the server table, the
 * activation call, the global lookup, the master handler records and the
 * communication ring. Declarations only; every function here uses the C
 * calling convention. Records have the natural C layout of their fields, so
 * pointer fields are 4 bytes on 32-bit Windows and 8 on 64-bit Linux.
 */
#ifndef QV_PLATFORM_HOST_API_H
#define QV_PLATFORM_HOST_API_H

#include <stdint.h>

#include "abi.h"

QV_EXTERN_C_BEGIN

/* Values a module descriptor must carry for the host to accept it. */
enum {
  HOST_MODULE_SYNC = 0x04121994,
  HOST_MODULE_SYSTEM_VERSION = 3,
  HOST_MODULE_MACHINE = 0x300
};

/* Activation results. */
enum { HOST_AFUNC_OK = 0, HOST_AFUNC_BADVERSION = 1 };

/* Interface version of the "MasterHandler" class that the plugin serves. */
enum { HOST_MASTER_VERSION = 4 };

/* Master handler event codes; code 1 carries the executed command's text. */
enum { HOST_MASTER_EVENT_COMMAND = 1 };

/* Global lookup: the service record registered under `name`, or null.
 * The record belongs to the host. */
typedef void*(QV_HOSTCALL GlobalLookup)(const char* name, int useMode);

/* Activation of one server: 0 when `local` has been filled, 1 when the
 * interface version is refused. `serverData` is not read. */
typedef int(QV_HOSTCALL ActivateFunction)(int version, GlobalLookup* global, void* local,
                                          void* serverData);

/* One row of a module's server table; a row of four nulls ends the table. */
typedef struct ServerRecord {
  const char* className;     /* host class of the server, e.g. "MasterHandler" */
  const char* name;          /* the server's name */
  ActivateFunction* activate;
  void* tagInfo;             /* null: no tags */
} ServerRecord;

/* The one symbol a plugin library exports, as `_mod_descrip`. */
typedef struct ModuleDescriptor {
  uint32_t sysSync;            /* HOST_MODULE_SYNC */
  uint32_t sysVersion;         /* HOST_MODULE_SYSTEM_VERSION */
  uint32_t sysMachine;         /* HOST_MODULE_MACHINE */
  void*(QV_HOSTCALL* startup)(void);     /* non-null on success */
  void(QV_HOSTCALL* shutdown)(void* serverData);
  const ServerRecord* serverDefs;        /* first row of the server table */
} ModuleDescriptor;

/* Instance callbacks that the plugin fills in at activation. The host owns
 * nothing an instance points to; the plugin frees an instance in destroy. */
typedef struct InstanceFunctions {
  void* priv;  /* passed back to create; the plugin makes no use of it */
  /* Makes an instance; may store a constant error text in *errorText and
   * still return an instance. Null when none could be made. */
  void*(QV_HOSTCALL* create)(void* priv, void* context, const char** errorText);
  /* Frees an instance; the host never uses it afterwards. */
  void(QV_HOSTCALL* destroy)(void* instance);
  /* Copy, load and save return an error text, null for success. */
  const char*(QV_HOSTCALL* copy)(void* instance, void* source);
  const char*(QV_HOSTCALL* load)(void* instance, const void* loadState);
  const char*(QV_HOSTCALL* save)(void* instance, const void* saveState);
  /* One line describing the instance; owned by the instance, valid until
   * it is destroyed. */
  const char*(QV_HOSTCALL* descln)(void* instance);
} InstanceFunctions;

/* What the host hands to a master handler's event function. Further members
 * follow in the host's own record; the plugin reads only these two. */
typedef struct MasterAccess {
  int32_t eventCode;
  void* eventData;  /* code 1: the command text, zero-terminated */
} MasterAccess;

/* The master handler record that activation fills in. */
typedef struct MasterHandler {
  InstanceFunctions* inst;
  void* item;    /* item functions: left as the host set them */
  int32_t type;  /* 1 */
  /* Called with every master event; returns 0.0. */
  double(QV_HOSTCALL* event)(void* instance, const MasterAccess* access);
  /* Flags word of the handler: 0, none. */
  uint32_t(QV_HOSTCALL* flags)(void* instance);
} MasterHandler;

/* Name under which the global lookup gives the communication ring. */
#define HOST_RING_SERVICE "LW Communication Ring"

/* Called by the ring for each message on a topic the client attached to.
 * `eventData` belongs to the sender and lives only during the call. */
typedef void(QV_HOSTCALL RingCallback)(void* clientData, void* portData, int32_t eventCode,
                                       void* eventData);

/* The communication ring service record. No result is used. */
typedef struct RingService {
  /* Starts delivering messages on `topic` to `callback` with `clientData`. */
  void(QV_HOSTCALL* attach)(const char* topic, void* clientData, RingCallback* callback);
  /* Stops delivering to `clientData`; it may be freed as soon as this returns. */
  void(QV_HOSTCALL* detach)(const char* topic, void* clientData);
  /* Hands the event to every callback attached to `topic`, senders included. */
  void(QV_HOSTCALL* message)(const char* topic, int32_t eventCode, void* eventData);
} RingService;

QV_EXTERN_C_END

#endif
