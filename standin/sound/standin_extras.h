/*
 * The stand-in's file check (FSOUND_Standin_CheckFile) with a step of its
 * own between opening the file and reading it, where the tests change the
 * file as an editor or encoder may while the host checks it.
 */
#ifndef QV_STANDIN_SOUND_STANDIN_EXTRAS_H
#define QV_STANDIN_SOUND_STANDIN_EXTRAS_H

#include <functional>

namespace fsound {

// FSOUND_Standin_CheckFile, calling `opened` (when set) once the file is
// open and its size taken, before any of it is read.
int CheckFile(const char* path, int* lengthMs, char* reason, int reasonSize,
              const std::function<void()>& opened);

}  // namespace fsound

#endif
