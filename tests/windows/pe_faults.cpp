// Small DLLs that each get one thing about the plugin's outside wrong, built
// only so that the export/import table check can show that it notices. Built
// with QV_FAULT_CORRECT (which changes nothing) it is a DLL whose tables are
// right, and the check must pass it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fsound.h"
#include "platform/host_api.h"

#if defined(QV_FAULT_NEW_IMPORT)
// A KERNEL32 function of Windows Vista and later, which Windows XP lacks.
extern "C" __declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);
#endif

// Calls every FSOUND function the plugin imports, so that each one is in the
// import table; never run.
extern "C" int UseEverySoundFunction(const char* data) {
  int sum = FSOUND_SetOutput(1) + FSOUND_SetDriver(0) + FSOUND_Init(44100, 64, 0);
  sum += FSOUND_GetError() + FSOUND_Stream_SetBufferSize(1000);
  FSOUND_STREAM* stream = FSOUND_Stream_Open(data, 0xA8000, 0, 1);
  const int channel = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
  sum += FSOUND_Stream_GetLengthMs(stream) + FSOUND_Stream_GetTime(stream);
  sum += FSOUND_Stream_SetTime(stream, 0) + FSOUND_Stream_Stop(stream);
  sum += FSOUND_SetPaused(channel, 0) + FSOUND_GetPaused(channel);
  sum += FSOUND_SetFrequency(channel, 44100);
#if !defined(QV_FAULT_MISSING_IMPORT)
  sum += FSOUND_SetVolume(channel, 255);
#endif
  sum += FSOUND_Stream_Close(stream);
  FSOUND_Close();
#if defined(QV_FAULT_LONG_OFFSETS)
  if (std::FILE* file = std::fopen(data, "rb")) {
    std::fseek(file, 0, SEEK_END);
    sum += static_cast<int>(std::ftell(file));
    std::fclose(file);
  }
#endif
#if defined(QV_FAULT_NEW_IMPORT)
  sum += static_cast<int>(GetTickCount64());
#endif
#if defined(QV_FAULT_X87_CODE) && defined(_WIN64)
  // Arithmetic on a long double: on x86-64 Windows that is the x87 unit's
  // 80-bit format, and the only arithmetic the compiler does there.
  const long double scaled = static_cast<long double>(std::strlen(data)) * 1.5L;
  sum += static_cast<int>(scaled);
#elif defined(QV_FAULT_X87_CODE)
  // A double converted to a 64-bit integer: on 32-bit x86 (without SSE3)
  // the compiler does that on the x87 unit.
  const double scaled = static_cast<double>(std::strlen(data)) * 1.5;
  sum += static_cast<int>(static_cast<long long>(scaled));
#endif
#if defined(QV_FAULT_DYNAMIC_RUNTIME)
  sum += static_cast<int>(std::string(data).size());
#endif
  return sum;
}

#if defined(QV_FAULT_EXTRA_EXPORT)
extern "C" QV_EXPORT void* ModuleStartup(void) { return nullptr; }
#endif

#if defined(QV_FAULT_CODE_DESCRIPTOR)
// The descriptor's name on a function: the host would read code as the record.
extern "C" QV_EXPORT void _mod_descrip(void) {}
#else
static const ServerRecord servers[] = {{nullptr, nullptr, nullptr, nullptr}};
extern "C" QV_EXPORT const ModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC, HOST_MODULE_SYSTEM_VERSION, HOST_MODULE_MACHINE, nullptr, nullptr, servers};
#endif
