// Instance lifecycle of the master handler. The sound library and the stream
// player are module-wide and count no instances: every creation starts the
// library again, and every destruction ends the stream and closes the library
// for all instances.
#include "host/instance.h"

#include <cstdio>
#include <cstring>

#include "audio/error_text.h"
#include "audio/heap.h"
#include "audio/stream_player.h"
#include "control/host_link.h"
#include "control/ring_events.h"
#include "platform/fsound.h"

namespace {

const char kStartFailedText[] = "fserr";
const char kAllocationFailedText[] = "Couldn't allocate instance data!";

void StoreErrorText(const char** errorText, const char* text) {
  if (errorText != nullptr) *errorText = text;
}

}  // namespace

void StartAudioSystem(const char** errorText) {
  FSOUND_SetOutput(FSOUND_OUTPUT_WINMM);
  FSOUND_SetDriver(0);
  if (FSOUND_Init(44100, 64, 0) == 0) {
    // "Error!\n", then the error's text with "%s\n". Written without the
    // printf family: the C++ runtime of the Windows build would bring in its
    // own printf, whose number formatting uses (and sets) the x87 unit.
    std::fputs("Error!\n", stdout);
    std::fputs(AudioErrorText(FSOUND_GetError()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    FSOUND_Close();
    StoreErrorText(errorText, kStartFailedText);
  }
  FSOUND_Stream_SetBufferSize(1000);
}

void ShutDownAudioSystem() { FSOUND_Close(); }

void* QV_HOSTCALL CreateInstance(void* /*priv*/, void* /*context*/, const char** errorText) {
  StartAudioSystem(errorText);

  auto* instance = static_cast<HandlerInstance*>(HeapAllocateZeroed(sizeof(HandlerInstance)));
  if (instance == nullptr) {
    StoreErrorText(errorText, kAllocationFailedText);
    return nullptr;
  }

  // Without a ring the instance is still made; it just hears no orders.
  if (RingService* ring = LookUpRing()) ring->attach(CTL_TOPIC, instance, &OnRingEvent);

  std::memcpy(instance->description, "INIT", sizeof "INIT");
  return instance;
}

void QV_HOSTCALL DestroyInstance(void* instance) {
  if (instance != nullptr) {
    // Detach first, so the ring never calls OnRingEvent with a freed instance.
    if (RingService* ring = LookUpRing()) ring->detach(CTL_TOPIC, instance);
    HeapRelease(instance);
  }
  ReleaseStream();  // the stream reads the sound library's state: close it first
  ShutDownAudioSystem();
}

const char* QV_HOSTCALL DescribeInstance(void* instance) {
  if (instance == nullptr) return "";
  return static_cast<HandlerInstance*>(instance)->description;
}

const char* QV_HOSTCALL NullCallback(void* /*instance*/, void* /*source*/) { return nullptr; }

const char* QV_HOSTCALL NullCallback(void* /*instance*/, const void* /*loadOrSave*/) {
  return nullptr;
}

uint32_t QV_HOSTCALL NullCallback(void* /*instance*/) { return 0; }
