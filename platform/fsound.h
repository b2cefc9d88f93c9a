/*
 * The sound library's FSOUND functions that the plugin calls, declared from
 * their documented behaviour. Declarations only.
 *
 * Handles: a stream is an opaque pointer (null: no stream, or a failed open);
 * a channel is a signed 32-bit number (-1 asks for any free channel, and a
 * failed play returns -1). Times and lengths are signed 32-bit milliseconds.
 * Truth values are one byte: 0 is failure or false.
 *
 * On 32-bit Windows every function is __stdcall and the DLL, fmod.dll,
 * exports it as _NAME@BYTES, BYTES being 4 x the argument count
 * (_FSOUND_Init@12). On 64-bit Windows there is one calling convention and
 * the DLL, fmod64.dll, exports every function under its plain name.
 */
#ifndef QV_PLATFORM_FSOUND_H
#define QV_PLATFORM_FSOUND_H

#include "platform/abi.h"

/* The file name of the sound library's DLL for this build's bitness. */
#if defined(_WIN64)
#define QV_FSOUND_DLL_NAME "fmod64.dll"
#else
#define QV_FSOUND_DLL_NAME "fmod.dll"
#endif

QV_EXTERN_C_BEGIN

typedef struct FSOUND_STREAM FSOUND_STREAM;
typedef struct FSOUND_DSPUNIT FSOUND_DSPUNIT;

/* Output types for FSOUND_SetOutput. */
enum { FSOUND_OUTPUT_WINMM = 1 };

/* Stream open mode bits. */
enum {
  FSOUND_LOADMEMORY = 0x8000,    /* first argument is the file's bytes, not a name */
  FSOUND_MPEGACCURATE = 0x20000, /* exact length and seeking for MPEG data */
  FSOUND_HW2D = 0x80000          /* two-dimensional hardware sound */
};

/* Any free channel, for FSOUND_Stream_PlayEx. */
enum { FSOUND_FREE = -1 };

/* The functions themselves, declared from the one list in fsound_functions.h. */
#define QV_FSOUND_FUNCTION(result, name, parameters) result QV_SOUNDCALL name parameters;
#include "platform/fsound_functions.h"
#undef QV_FSOUND_FUNCTION

QV_EXTERN_C_END

#endif
