/*
 * Reads and drives qv_sndhub.p through raw bytes at the offsets the host
 * uses, declaring nothing from the project's own headers: the plugin and
 * layout-host share those, so a layout mistake there would pass every test
 * that goes through them. Here each record is a byte block with a sentinel
 * pattern, and the check is that the plugin reads and writes exactly the
 * fields it must at the host's offsets, and nothing beyond. The offsets are
 * written out below for both Windows builds: 4-byte pointers on 32-bit, and
 * on 64-bit 8-byte pointers at their natural alignment (an int followed by
 * a pointer leaves 4 bytes of padding), `long` and `int` 4 bytes on both.
 *
 *   abi_probe.exe [PLUGIN]   (default: qv_sndhub.p in the current folder)
 *
 * The sound library beside it is the recording test fmod.dll (fmod64.dll on
 * 64-bit); the test that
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

/* The host's records, byte by byte: size first, then each member's offset. */
#if defined(_WIN64)
enum {
  kPointer = 8,
  kDescriptorStartup = 16,
  kDescriptorShutdown = 24,
  kDescriptorServers = 32,
  kServerRow = 32,
  kServerName = 8,
  kServerActivate = 16,
  kServerTags = 24,
  kHandlerSize = 40,
  kHandlerItem = 8,
  kHandlerType = 16,
  kHandlerEvent = 24,
  kHandlerFlags = 32,
  kTableSize = 56,
  kRingSize = 24,
  kRingDetach = 8,
  kRingMessage = 16,
  kAccessData = 8
};
#else
enum {
  kPointer = 4,
  kDescriptorStartup = 12,
  kDescriptorShutdown = 16,
  kDescriptorServers = 20,
  kServerRow = 16,
  kServerName = 4,
  kServerActivate = 8,
  kServerTags = 12,
  kHandlerSize = 20,
  kHandlerItem = 4,
  kHandlerType = 8,
  kHandlerEvent = 12,
  kHandlerFlags = 16,
  kTableSize = 28,
  kRingSize = 12,
  kRingDetach = 4,
  kRingMessage = 8,
  kAccessData = 4
};
#endif
/* The instance table is seven pointers: priv, create, destroy, copy, load,
 * save, describe. The order (84 bytes) is the same on both. */
#define TABLE_SLOT(n) ((n)*kPointer)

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
  memcpy(&value, (const unsigned char*)block + offset, kPointer);
  return value;
}
static void PutPtr(void* block, int offset, const void* value) {
  memcpy((unsigned char*)block + offset, &value, kPointer);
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
static unsigned char ringRecord[kRingSize + 16];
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
  PutPtr(ringRecord, kRingDetach, (void*)Detach);
  PutPtr(ringRecord, kRingMessage, (void*)Message);
  memset(ringRecord + kRingSize, 0xEE, 16);

  /* The descriptor: three 32-bit values, then three pointers. */
  const unsigned char* descriptor = (const unsigned char*)GetProcAddress(module, "_mod_descrip");
  CHECK(descriptor != NULL, "no export named _mod_descrip");
  if (descriptor == NULL) return 1;
  CHECK(U32(descriptor, 0) == 0x04121994u, "sync value %08x", U32(descriptor, 0));
  CHECK(U32(descriptor, 4) == 3u, "system version %u", U32(descriptor, 4));
  CHECK(U32(descriptor, 8) == 0x300u, "machine %#x", U32(descriptor, 8));
  StartupFn startup = (StartupFn)Ptr(descriptor, kDescriptorStartup);
  ShutdownFn shutdown = (ShutdownFn)Ptr(descriptor, kDescriptorShutdown);
  const unsigned char* servers = (const unsigned char*)Ptr(descriptor, kDescriptorServers);
  CHECK(startup != NULL && shutdown != NULL && servers != NULL, "null in the descriptor");
  if (startup == NULL || shutdown == NULL || servers == NULL) return 1;
  CHECK((uintptr_t)startup() == 4u && (uintptr_t)startup() == 4u, "startup does not return 4");
  shutdown((void*)0x1234);

  /* The server table: rows of four pointers, the second all null. */
  const char* className = (const char*)Ptr(servers, 0);
  const char* serverName = (const char*)Ptr(servers, kServerName);
  ActivateFn activate = (ActivateFn)Ptr(servers, kServerActivate);
  CHECK(className != NULL && strcmp(className, "MasterHandler") == 0, "class name");
  CHECK(serverName != NULL && strcmp(serverName, "QV_SndHub") == 0, "server name");
  CHECK(activate != NULL, "no activation function");
  CHECK(Ptr(servers, kServerTags) == NULL, "tag information is not null");
  CHECK(Ptr(servers, kServerRow) == NULL && Ptr(servers, kServerRow + kServerName) == NULL &&
            Ptr(servers, kServerRow + kServerActivate) == NULL &&
            Ptr(servers, kServerRow + kServerTags) == NULL,
        "the second row is not all null");
  if (activate == NULL) return 1;

  /* Activation: the master handler record is {table, item, type, event,
   * flags} (20 bytes, 40 on 64-bit), the table {priv, create, destroy, copy,
   * load, save, describe} (28 bytes, 56 on 64-bit). Both are padded with
   * sentinels that must survive. */
  unsigned char handler[64];
  unsigned char table[64];
  void* const item = (void*)0x5A5A5A5A;
  memset(handler, 0xAB, sizeof handler);
  memset(table, 0xCD, sizeof table);
  PutPtr(handler, 0, table);
  PutPtr(handler, kHandlerItem, item);
  CHECK(activate(3, OtherLookup, handler, NULL) == 1, "version 3 is not refused");
  CHECK(activate(5, OtherLookup, handler, NULL) == 1, "version 5 is not refused");
  CHECK(Ptr(handler, 0) == table && Ptr(handler, kHandlerItem) == item &&
            Untouched(handler, kHandlerItem + kPointer, sizeof handler, 0xAB) &&
            Untouched(table, 0, sizeof table, 0xCD),
        "a refused activation wrote into the records");
  CHECK(activate(4, Lookup, handler, (void*)0x77) == 0, "version 4 is not accepted");
  CHECK(Ptr(handler, 0) == table, "the table pointer was replaced");
  CHECK(Ptr(handler, kHandlerItem) == item, "the item functions pointer was changed");
  CHECK(U32(handler, kHandlerType) == 1u, "type %u, not 1", U32(handler, kHandlerType));
  EventFn event = (EventFn)Ptr(handler, kHandlerEvent);
  FlagsFn flags = (FlagsFn)Ptr(handler, kHandlerFlags);
  CHECK(event != NULL && flags != NULL, "event or flags function missing");
  CHECK(Untouched(handler, kHandlerSize, sizeof handler, 0xAB),
        "wrote beyond the %d-byte handler record", (int)kHandlerSize);
  CreateFn create = (CreateFn)Ptr(table, TABLE_SLOT(1));
  DestroyFn destroy = (DestroyFn)Ptr(table, TABLE_SLOT(2));
  StateFn copy = (StateFn)Ptr(table, TABLE_SLOT(3));
  StateFn load = (StateFn)Ptr(table, TABLE_SLOT(4));
  StateFn save = (StateFn)Ptr(table, TABLE_SLOT(5));
  DescribeFn describe = (DescribeFn)Ptr(table, TABLE_SLOT(6));
  CHECK(create && destroy && copy && load && save && describe, "an instance slot is null");
  CHECK(Untouched(table, kTableSize, sizeof table, 0xCD), "wrote beyond the %d-byte instance table",
        (int)kTableSize);
  if (!(create && destroy && copy && load && save && describe && event && flags)) return 1;

  /* An instance: no error text on success, attached under its own address. */
  const char* const untouchedText = "untouched";
  const char* errorText = untouchedText;
  void* first = create(Ptr(table, TABLE_SLOT(0)), (void*)0x99, &errorText);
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
  unsigned char access[64];
  memset(access, 0xEF, sizeof access);
  PutU32(access, 0, 1);
  PutPtr(access, kAccessData, "ItemColor 1");
  messageCount = 0;
  double result = event(first, access);
  CHECK(result == 0.0, "the event function returned %g", result);
  CHECK(messageCount == 1 && lastMessageCode == 255 && strcmp(lastMessageTopic, "QV_SndHub") == 0,
        "%d messages, code %d", messageCount, lastMessageCode);
  CHECK(memcmp(lastMessage, "Time", 5) == 0 && Untouched(lastMessage, 5, 80, 0),
        "the report text is not \"Time\" followed by zeros");
  CHECK(U32(lastMessage, 80) == 500u, "reported position %d, expected 500",
        (int)U32(lastMessage, 80));
  PutPtr(access, kAccessData, "ItemColor 1 ");
  CHECK(event(first, access) == 0.0 && messageCount == 1, "a different command was answered");
  PutU32(access, 0, 2);
  PutPtr(access, kAccessData, "ItemColor 1");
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
  CHECK(Untouched(ringRecord, kRingSize, kRingSize + 16, 0xEE),
        "the plugin wrote into the ring record");

  printf("%d of %d checks passed\n", checks - failures, checks);
  FreeLibrary(module);
  return failures == 0 ? 0 : 1;
}
