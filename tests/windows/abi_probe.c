/*
 * Reads and drives qv_sndhub.p through raw bytes at the offsets a 32-bit
 * host uses, declaring nothing from the project's own headers: the plugin
 * and layout-host share those, so a layout mistake there would pass every
 * test that goes through them. Here each record is a byte block with a
 * sentinel pattern, and the check is that the plugin reads and writes
 * exactly the fields it must at 4-byte pointer offsets, and nothing beyond.
 *
 *   abi_probe.exe [PLUGIN]   (default: qv_sndhub.p in the current folder)
 *
 * The sound library beside it is the recording test fmod.dll; the test that
 * runs this checks its record as well (the seek order, sent under a locale
 * with a decimal comma, must still set half the length). Prints one line per failed check and
 * a summary; exit status 0 only when every check passed.
 */
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef void*(__cdecl* StartupFn)(void);
typedef void(__cdecl* ShutdownFn)(void*);
typedef void*(__cdecl* LookupFn)(const char*, int);
typedef int(__cdecl* ActivateFn)(int, LookupFn, void*, void*);
typedef void*(__cdecl* CreateFn)(void*, void*, const char**);
typedef void(__cdecl* DestroyFn)(void*);
typedef const char*(__cdecl* StateFn)(void*, const void*);
typedef const char*(__cdecl* DescribeFn)(void*);
typedef double(__cdecl* EventFn)(void*, const void*);
typedef uint32_t(__cdecl* FlagsFn)(void*);
typedef void(__cdecl* RingCallbackFn)(void*, void*, int32_t, void*);
typedef void(__cdecl* AttachFn)(const char*, void*, RingCallbackFn);
typedef void(__cdecl* DetachFn)(const char*, void*);
typedef void(__cdecl* MessageFn)(const char*, int32_t, void*);

static int failures;
static int checks;

#define CHECK(condition, ...)             \
  do {                                    \
    ++checks;                             \
    if (!(condition)) {                   \
      ++failures;                         \
      printf("FAIL line %d: ", __LINE__); \
      printf(__VA_ARGS__);                \
      printf("\n");                       \
    }                                     \
  } while (0)

static uint32_t U32(const void* block, int offset) {
  uint32_t value;
  memcpy(&value, (const unsigned char*)block + offset, 4);
  return value;
}
static void* Ptr(const void* block, int offset) {
  void* value;
  memcpy(&value, (const unsigned char*)block + offset, 4);
  return value;
}
static void PutPtr(void* block, int offset, const void* value) {
  memcpy((unsigned char*)block + offset, &value, 4);
}
static void PutU32(void* block, int offset, uint32_t value) {
  memcpy((unsigned char*)block + offset, &value, 4);
}
/* 1 when bytes [from, to) of block still hold the fill byte. */
static int Untouched(const void* block, int from, int to, unsigned char fill) {
  for (int i = from; i < to; ++i) {
    if (((const unsigned char*)block)[i] != fill) return 0;
  }
  return 1;
}

/* The host side: one ring with a few attached clients, and the messages the
 * plugin sends. */
#define RING_NAME "LW Communication Ring"
static unsigned char ringRecord[12 + 16];
static int lookups;
static struct {
  char topic[32];
  void* client;
  RingCallbackFn callback;
} attached[4];
static int attachedCount;
static int detachCount;
static void* lastDetached;
static int messageCount;
static unsigned char lastMessage[84];
static int32_t lastMessageCode;
static char lastMessageTopic[32];

static void __cdecl Attach(const char* topic, void* client, RingCallbackFn callback) {
  if (attachedCount < 4) {
    snprintf(attached[attachedCount].topic, sizeof attached[0].topic, "%s", topic);
    attached[attachedCount].client = client;
    attached[attachedCount].callback = callback;
    ++attachedCount;
  }
}
static void __cdecl Detach(const char* topic, void* client) {
  (void)topic;
  ++detachCount;
  lastDetached = client;
  for (int i = 0; i < attachedCount && i < 4; ++i) {
    if (attached[i].client == client) attached[i] = attached[--attachedCount];
  }
}
static void __cdecl Message(const char* topic, int32_t code, void* data) {
  ++messageCount;
  lastMessageCode = code;
  snprintf(lastMessageTopic, sizeof lastMessageTopic, "%s", topic);
  memcpy(lastMessage, data, sizeof lastMessage);
  for (int i = 0; i < attachedCount && i < 4; ++i) {
    if (strcmp(attached[i].topic, topic) == 0) {
      attached[i].callback(attached[i].client, NULL, code, data);
    }
  }
}
static void* __cdecl Lookup(const char* name, int useMode) {
  ++lookups;
  return strcmp(name, RING_NAME) == 0 && useMode == 0 ? ringRecord : NULL;
}
static void* __cdecl OtherLookup(const char* name, int useMode) {
  (void)name;
  (void)useMode;
  return NULL;
}

/* Sends a ring message the way a peer does: to every attached callback. */
static void Send(int32_t code, const char* text, int32_t value) {
  unsigned char order[84];
  memset(order, 0, sizeof order);
  snprintf((char*)order, 80, "%s", text);
  PutU32(order, 80, (uint32_t)value);
  Message("QV_SndHub", code, order);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "qv_sndhub.p";
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    printf("FAIL: LoadLibrary(%s) failed with error %lu\n", path, GetLastError());
    return 1;
  }
  PutPtr(ringRecord, 0, (void*)Attach);
  PutPtr(ringRecord, 4, (void*)Detach);
  PutPtr(ringRecord, 8, (void*)Message);
  memset(ringRecord + 12, 0xEE, 16);

  /* The descriptor: three 32-bit values, then three 4-byte pointers. */
  const unsigned char* descriptor = (const unsigned char*)GetProcAddress(module, "_mod_descrip");
  CHECK(descriptor != NULL, "no export named _mod_descrip");
  if (descriptor == NULL) return 1;
  CHECK(U32(descriptor, 0) == 0x04121994u, "sync value %08x", U32(descriptor, 0));
  CHECK(U32(descriptor, 4) == 3u, "system version %u", U32(descriptor, 4));
  CHECK(U32(descriptor, 8) == 0x300u, "machine %#x", U32(descriptor, 8));
  StartupFn startup = (StartupFn)Ptr(descriptor, 12);
  ShutdownFn shutdown = (ShutdownFn)Ptr(descriptor, 16);
  const unsigned char* servers = (const unsigned char*)Ptr(descriptor, 20);
  CHECK(startup != NULL && shutdown != NULL && servers != NULL, "null in the descriptor");
  if (startup == NULL || shutdown == NULL || servers == NULL) return 1;
  CHECK((uintptr_t)startup() == 4u && (uintptr_t)startup() == 4u, "startup does not return 4");
  shutdown((void*)0x1234);

  /* The server table: rows of four 4-byte pointers, the second all null. */
  const char* className = (const char*)Ptr(servers, 0);
  const char* serverName = (const char*)Ptr(servers, 4);
  ActivateFn activate = (ActivateFn)Ptr(servers, 8);
  CHECK(className != NULL && strcmp(className, "MasterHandler") == 0, "class name");
  CHECK(serverName != NULL && strcmp(serverName, "QV_SndHub") == 0, "server name");
  CHECK(activate != NULL, "no activation function");
  CHECK(Ptr(servers, 12) == NULL, "tag information is not null");
  CHECK(Ptr(servers, 16) == NULL && Ptr(servers, 20) == NULL && Ptr(servers, 24) == NULL &&
            Ptr(servers, 28) == NULL,
        "the second row is not all null");
  if (activate == NULL) return 1;

  /* Activation: the master handler record is {table, item, type, event,
   * flags} (20 bytes), the table {priv, create, destroy, copy, load, save,
   * describe} (28 bytes). Both are padded with sentinels that must survive. */
  unsigned char handler[64];
  unsigned char table[64];
  void* const item = (void*)0x5A5A5A5A;
  memset(handler, 0xAB, sizeof handler);
  memset(table, 0xCD, sizeof table);
  PutPtr(handler, 0, table);
  PutPtr(handler, 4, item);
  CHECK(activate(3, OtherLookup, handler, NULL) == 1, "version 3 is not refused");
  CHECK(activate(5, OtherLookup, handler, NULL) == 1, "version 5 is not refused");
  CHECK(Ptr(handler, 0) == table && Ptr(handler, 4) == item &&
            Untouched(handler, 8, sizeof handler, 0xAB) && Untouched(table, 0, sizeof table, 0xCD),
        "a refused activation wrote into the records");
  CHECK(activate(4, Lookup, handler, (void*)0x77) == 0, "version 4 is not accepted");
  CHECK(Ptr(handler, 0) == table, "the table pointer was replaced");
  CHECK(Ptr(handler, 4) == item, "the item functions pointer was changed");
  CHECK(U32(handler, 8) == 1u, "type %u, not 1", U32(handler, 8));
  EventFn event = (EventFn)Ptr(handler, 12);
  FlagsFn flags = (FlagsFn)Ptr(handler, 16);
  CHECK(event != NULL && flags != NULL, "event or flags function missing");
  CHECK(Untouched(handler, 20, sizeof handler, 0xAB), "wrote beyond the 20-byte handler record");
  CreateFn create = (CreateFn)Ptr(table, 4);
  DestroyFn destroy = (DestroyFn)Ptr(table, 8);
  StateFn copy = (StateFn)Ptr(table, 12);
  StateFn load = (StateFn)Ptr(table, 16);
  StateFn save = (StateFn)Ptr(table, 20);
  DescribeFn describe = (DescribeFn)Ptr(table, 24);
  CHECK(create && destroy && copy && load && save && describe, "an instance slot is null");
  CHECK(Untouched(table, 28, sizeof table, 0xCD), "wrote beyond the 28-byte instance table");
  if (!(create && destroy && copy && load && save && describe && event && flags)) return 1;

  /* An instance: no error text on success, attached under its own address. */
  const char* const untouchedText = "untouched";
  const char* errorText = untouchedText;
  void* first = create(Ptr(table, 0), (void*)0x99, &errorText);
  CHECK(first != NULL, "create returned null");
  CHECK(errorText == untouchedText, "create set an error text: %s", errorText);
  CHECK(attachedCount == 1 && strcmp(attached[0].topic, "QV_SndHub") == 0 &&
            attached[0].client == first && attached[0].callback != NULL,
        "the instance is not attached to QV_SndHub as its own client data");
  CHECK(strcmp(describe(first), "INIT") == 0, "description %s", describe(first));
  CHECK(copy(first, first) == NULL && load(first, NULL) == NULL && save(first, NULL) == NULL,
        "copy, load or save did not return null");
  CHECK(flags(first) == 0u, "flags are not 0");

  /* Orders: the text at offset 0, the value at offset 80. */
  Send(2, "tone.bin", 0);
  CHECK(strcmp(describe(first), "tone.bin") == 0, "description after load: %s", describe(first));
  Send(8, "ignored", 77);
  Send(3, "22050", 0);
  /* A host may run under a locale whose decimal mark is a comma; the order's
   * text is still read with a point. The plugin shares this process's C
   * runtime (msvcrt.dll), so the locale set here is the one it sees. */
  const char* german = setlocale(LC_ALL, "German_Germany.1252");
  CHECK(german != NULL && strcmp(localeconv()->decimal_point, ",") == 0,
        "cannot set a locale with a decimal comma");
  Send(4, "0.5", 0);
  setlocale(LC_ALL, "C");

  /* The report: a cdecl double result, and an 84-byte record that is "Time",
   * zeros to byte 79, and the position at offset 80. */
  unsigned char access[32];
  memset(access, 0xEF, sizeof access);
  PutU32(access, 0, 1);
  PutPtr(access, 4, "ItemColor 1");
  messageCount = 0;
  double result = event(first, access);
  CHECK(result == 0.0, "the event function returned %g", result);
  CHECK(messageCount == 1 && lastMessageCode == 255 && strcmp(lastMessageTopic, "QV_SndHub") == 0,
        "%d messages, code %d", messageCount, lastMessageCode);
  CHECK(memcmp(lastMessage, "Time", 5) == 0 && Untouched(lastMessage, 5, 80, 0),
        "the report text is not \"Time\" followed by zeros");
  CHECK(U32(lastMessage, 80) == 500u, "reported position %d, expected 500",
        (int)U32(lastMessage, 80));
  PutPtr(access, 4, "ItemColor 1 ");
  CHECK(event(first, access) == 0.0 && messageCount == 1, "a different command was answered");
  PutU32(access, 0, 2);
  PutPtr(access, 4, "ItemColor 1");
  CHECK(event(first, access) == 0.0 && messageCount == 1, "another event code was answered");

  /* A second instance hears the same orders; destroying one detaches it. */
  void* second = create(NULL, NULL, &errorText);
  CHECK(second != NULL && second != first && attachedCount == 2, "a second instance");
  Send(2, "missing.bin", 0);
  CHECK(strcmp(describe(first), "missing.bin") == 0 && strcmp(describe(second), "missing.bin") == 0,
        "not every instance took the path");
  destroy(second);
  CHECK(detachCount == 1 && lastDetached == second && attachedCount == 1, "second not detached");
  destroy(first);
  CHECK(detachCount == 2 && lastDetached == first && attachedCount == 0, "first not detached");
  CHECK(Untouched(ringRecord, 12, 28, 0xEE), "the plugin wrote into the ring record");

  printf("%d of %d checks passed\n", checks - failures, checks);
  FreeLibrary(module);
  return failures == 0 ? 0 : 1;
}
