/*
 * The host's plugin interface, as far as the plugin and the stand-in host use
 * it: the module descriptor the host reads from a loaded library, the server
 * table, the activation call, the global lookup, the master handler records
 * (the event access record among them, with the host functions it carries
 * and the typed values they take) and the communication ring. Declarations
 * only; every function here uses the C calling convention. Records have the
 * natural C layout of their fields, so pointer fields are 4 bytes on 32-bit
 * Windows and 8 on 64-bit Linux.
 */
#ifndef QV_PLATFORM_HOST_API_H
#define QV_PLATFORM_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#include "platform/abi.h"

QV_EXTERN_C_BEGIN

/* Values a module descriptor must carry for the host to accept it. */
enum { HOST_MODULE_SYNC = 0x04121994, HOST_MODULE_SYSTEM_VERSION = 3, HOST_MODULE_MACHINE = 0x300 };

/* Activation results. */
enum { HOST_AFUNC_OK = 0, HOST_AFUNC_BADVERSION = 1 };

/* Interface version of the "MasterHandler" class that the plugin serves. */
enum { HOST_MASTER_VERSION = 4 };

/* The "MasterHandler" versions a host offers: the newest that the host's
 * releases of 2020 and later declare, down to the first. Such a host offers
 * the newest first and, while a server refuses with HOST_AFUNC_BADVERSION,
 * each lower one in turn. The records a server fills are the same in 4 and
 * 5. */
enum { HOST_MASTER_VERSION_NEWEST = 5, HOST_MASTER_VERSION_OLDEST = 1 };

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
  const char* className; /* host class of the server, e.g. "MasterHandler" */
  const char* name;      /* the server's name */
  ActivateFunction* activate;
  void* tagInfo; /* null: no tags */
} ServerRecord;

/* The one symbol a plugin library exports, as `_mod_descrip`. */
typedef struct ModuleDescriptor {
  uint32_t sysSync;                  /* HOST_MODULE_SYNC */
  uint32_t sysVersion;               /* HOST_MODULE_SYSTEM_VERSION */
  uint32_t sysMachine;               /* HOST_MODULE_MACHINE */
  void*(QV_HOSTCALL* startup)(void); /* non-null on success */
  void(QV_HOSTCALL* shutdown)(void* serverData);
  const ServerRecord* serverDefs; /* first row of the server table */
} ModuleDescriptor;

/* Instance callbacks that the plugin fills in at activation. The host owns
 * nothing an instance points to; the plugin frees an instance in destroy. */
typedef struct InstanceFunctions {
  void* priv; /* passed back to create; the plugin makes no use of it */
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

/* Kinds of HostValue, the typed value that host commands take as arguments
 * and give as results. */
enum {
  HOST_VALUE_NULL = 0,            /* no value */
  HOST_VALUE_STRING = 1,          /* string */
  HOST_VALUE_INTEGER = 2,         /* integer */
  HOST_VALUE_FLOAT = 3,           /* number */
  HOST_VALUE_DISTANCE = 4,        /* number, in metres */
  HOST_VALUE_INT_VECTOR = 5,      /* intVector */
  HOST_VALUE_FLOAT_VECTOR = 6,    /* vector */
  HOST_VALUE_DISTANCE_VECTOR = 7, /* vector, in metres */
  HOST_VALUE_BOOLEAN = 8          /* integer: 0 or 1 */
};

typedef struct HostStringValue {
  int32_t type;
  char* buffer;       /* zero-terminated; belongs to whoever filled it in */
  int32_t bufferSize; /* bytes at `buffer`, the terminator included */
} HostStringValue;

typedef struct HostIntegerValue {
  int32_t type;
  int32_t value;
  int32_t defaultValue;
} HostIntegerValue;

typedef struct HostFloatValue {
  int32_t type;
  double value;
  double defaultValue;
} HostFloatValue;

typedef struct HostIntVectorValue {
  int32_t type;
  int32_t value[3];
  int32_t defaultValue;
} HostIntVectorValue;

typedef struct HostFloatVectorValue {
  int32_t type;
  double value[3];
  double defaultValue;
} HostFloatVectorValue;

/* One typed value; `type` (a HOST_VALUE_ kind) says which member holds it.
 * 40 bytes on 32-bit Windows and on 64-bit Linux. */
typedef union HostValue {
  int32_t type;
  HostStringValue string;
  HostIntegerValue integer;
  HostFloatValue number;
  HostIntVectorValue intVector;
  HostFloatVectorValue vector;
} HostValue;

/* The host's master event access record: what the host hands to a master
 * handler's event function. The record belongs to the host and lives only
 * during the event call. Each of the three functions takes `data` as its
 * first argument. The plugin reads only the first two members. Six
 * pointer-sized slots: 24 bytes on 32-bit Windows, 48 on 64-bit Linux. */
typedef struct MasterAccess {
  int32_t eventCode;
  void* eventData; /* code 1: the command text, zero-terminated */
  void* data;      /* the host's own, passed back to the functions below */
  /* The code of the host command named `name` (matched exactly, case
   * included); 0, which no command has, when the host knows no such name. */
  int(QV_HOSTCALL* lookup)(void* data, const char* name);
  /* Runs the command `code` with `argCount` arguments at `args`, and stores
   * its result in *result unless `result` is null. 1 when it ran, 0 when
   * not. The arguments and the result belong to the caller. */
  int(QV_HOSTCALL* execute)(void* data, int code, int argCount, const HostValue* args,
                            HostValue* result);
  /* Runs the zero-terminated `command` as if it had been typed: its command
   * event reaches every master handler instance, the caller's included,
   * before this returns. 1 when it ran, 0 when not. The text belongs to the
   * caller and is not kept. */
  int(QV_HOSTCALL* evaluate)(void* data, const char* command);
} MasterAccess;

/* The master handler record that activation fills in. */
typedef struct MasterHandler {
  InstanceFunctions* inst;
  void* item;   /* item functions: left as the host set them */
  int32_t type; /* 1 */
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

/* Layout checks that C and C++ both accept: each names an array type whose
 * size is negative, which stops the build, unless its condition holds. */
/* NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the declared name, not an expression */
#define QV_HOST_LAYOUT_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

QV_HOST_LAYOUT_CHECK(MasterAccess_is_not_six_pointer_slots,
                     sizeof(MasterAccess) == 6 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(MasterAccess_eventData_is_not_the_second_slot,
                     offsetof(MasterAccess, eventData) == 1 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(MasterAccess_data_is_not_the_third_slot,
                     offsetof(MasterAccess, data) == 2 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(MasterAccess_lookup_is_not_the_fourth_slot,
                     offsetof(MasterAccess, lookup) == 3 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(MasterAccess_execute_is_not_the_fifth_slot,
                     offsetof(MasterAccess, execute) == 4 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(MasterAccess_evaluate_is_not_the_sixth_slot,
                     offsetof(MasterAccess, evaluate) == 5 * sizeof(void*));
QV_HOST_LAYOUT_CHECK(HostValue_is_not_40_bytes, sizeof(HostValue) == 40);
QV_HOST_LAYOUT_CHECK(HostValue_number_is_not_at_offset_8, offsetof(HostFloatValue, value) == 8);

#undef QV_HOST_LAYOUT_CHECK

QV_EXTERN_C_END

#endif
