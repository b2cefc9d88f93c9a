/*
 * The DLL's entry point. When the process ends without FSOUND_Close,
 * Windows has already ended the library's other threads (the decode worker,
 * the pacing thread) wherever they were, so a lock one of them held is never
 * let go, and the close at unload (run/lifecycle.cpp) would wait for it for
 * ever. So at the end of the process the library is only let go of: the WAV
 * file is complete as it is (its header is brought up to date after every
 * append), and the system frees the rest. Unloaded by FreeLibrary, the
 * library is closed as on Linux.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "standin/sound/state/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A non-null `reserved` at DLL_PROCESS_DETACH: the process is ending.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) fsound::ForgetLib();
  return TRUE;
}
