/*
 * The sound library's FSOUND functions that the plugin calls, declared from
 * their documented behaviour. Declarations only.
 *
 * Handles: a stream is an opaque pointer (null: no stream, or a failed open);
 * a channel is a signed 32-bit number (-1 asks for any free channel, and a
 * failed play returns -1). Times and lengths are signed 32-bit milliseconds.
 * Truth values are one byte: 0 is failure or false.
 *
 * On 32-bit Windows every function is __stdcall and the DLL exports it as
 * _NAME@BYTES, BYTES being 4 x the argument count (_FSOUND_Init@12).
 */
#ifndef QV_PLATFORM_FSOUND_H
#define QV_PLATFORM_FSOUND_H

#include "abi.h"

QV_EXTERN_C_BEGIN

typedef struct FSOUND_STREAM FSOUND_STREAM;
typedef struct FSOUND_DSPUNIT FSOUND_DSPUNIT;

/* Output types for FSOUND_SetOutput. */
enum { FSOUND_OUTPUT_WINMM = 1 };

/* Stream open mode bits. */
enum {
  FSOUND_LOADMEMORY = 0x8000,     /* first argument is the file's bytes, not a name */
  FSOUND_MPEGACCURATE = 0x20000,  /* exact length and seeking for MPEG data */
  FSOUND_HW2D = 0x80000           /* two-dimensional hardware sound */
};

/* Any free channel, for FSOUND_Stream_PlayEx. */
enum { FSOUND_FREE = -1 };

/* Chooses the output type; only before FSOUND_Init (error 1 after it). */
signed char QV_SOUNDCALL FSOUND_SetOutput(int outputType);
/* Chooses the output driver; 0 is the primary device. Only before FSOUND_Init. */
signed char QV_SOUNDCALL FSOUND_SetDriver(int driver);
/* Starts the library: mixing rate in Hz, channel count, flags. 0 on failure. */
signed char QV_SOUNDCALL FSOUND_Init(int mixRate, int maxChannels, unsigned int flags);
/* The code of the last failure (0: none). */
int QV_SOUNDCALL FSOUND_GetError(void);
/* Ends every stream and channel and shuts the library down. */
void QV_SOUNDCALL FSOUND_Close(void);

/* Milliseconds that a stream decodes ahead; set before opening streams. */
signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int ms);
/* Opens a stream. With FSOUND_LOADMEMORY, data points at `length` bytes of a
 * file that the caller owns and keeps allocated until after
 * FSOUND_Stream_Close; the library never frees or writes it. Null on failure. */
FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                               int length);
/* Plays a stream on `channel` (FSOUND_FREE: any free one), optionally paused.
 * Returns the channel, or -1. */
int QV_SOUNDCALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp,
                                      signed char startPaused);
/* Length of the stream in milliseconds. */
int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream);
/* Play position in milliseconds: what has been heard so far. */
int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM* stream);
/* Seeks to `ms`, clamped to the stream. */
signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int ms);
/* Stops the stream's channel and puts its time back to 0. */
signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM* stream);
/* Stops and frees the stream; the caller's memory block may be freed after. */
signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM* stream);

/* Pauses (1) or resumes (0) a channel. */
signed char QV_SOUNDCALL FSOUND_SetPaused(int channel, signed char paused);
/* Exactly 1 when the channel is paused. */
signed char QV_SOUNDCALL FSOUND_GetPaused(int channel);
/* Playback rate of a channel in Hz; the file's own rate is normal speed. */
signed char QV_SOUNDCALL FSOUND_SetFrequency(int channel, int hertz);
/* Volume of a channel, 0 to 255 (linear; 255 is unity). */
signed char QV_SOUNDCALL FSOUND_SetVolume(int channel, int volume);

QV_EXTERN_C_END

#endif
