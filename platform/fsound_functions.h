/*
 * The sound library's functions that the plugin imports, one entry each:
 * QV_FSOUND_FUNCTION(result, name, (parameters)). fsound.h expands the list
 * into declarations; the build reads it for the Windows import library
 * (_NAME@BYTES, 4 bytes a parameter) and for the symbols the Linux module
 * must leave undefined. Keep each entry on one line, every parameter 32 bits
 * or narrower. No include guard: the list is meant to be included again.
 */
/* clang-format off */

/* Chooses the output type; only before FSOUND_Init (error 1 after it). */
QV_FSOUND_FUNCTION(signed char, FSOUND_SetOutput, (int outputType))
/* Chooses the output driver; 0 is the primary device. Only before FSOUND_Init. */
QV_FSOUND_FUNCTION(signed char, FSOUND_SetDriver, (int driver))
/* Starts the library: mixing rate in Hz, channel count, flags. 0 on failure.
 * Called again while it runs, it starts again: every channel falls silent. */
QV_FSOUND_FUNCTION(signed char, FSOUND_Init, (int mixRate, int maxChannels, unsigned int flags))
/* The code of the last failure (0: none). */
QV_FSOUND_FUNCTION(int, FSOUND_GetError, (void))
/* Ends every stream and channel and shuts the library down. */
QV_FSOUND_FUNCTION(void, FSOUND_Close, (void))

/* Milliseconds that a stream decodes ahead; set before opening streams. */
QV_FSOUND_FUNCTION(signed char, FSOUND_Stream_SetBufferSize, (int ms))
/* Opens a stream. With FSOUND_LOADMEMORY, data points at `length` bytes of a
 * file that the caller owns and keeps allocated until after
 * FSOUND_Stream_Close; the library never frees or writes it. Null on failure. */
QV_FSOUND_FUNCTION(FSOUND_STREAM*, FSOUND_Stream_Open, (const char* data, unsigned int mode, int offset, int length))
/* Plays a stream on `channel` (FSOUND_FREE: any free one), optionally paused.
 * Returns the channel's handle, new with every play (a stream that plays
 * already keeps its own), or -1. */
QV_FSOUND_FUNCTION(int, FSOUND_Stream_PlayEx, (int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp, signed char startPaused))
/* Length of the stream in milliseconds. */
QV_FSOUND_FUNCTION(int, FSOUND_Stream_GetLengthMs, (FSOUND_STREAM* stream))
/* Play position in milliseconds: what has been heard so far. */
QV_FSOUND_FUNCTION(int, FSOUND_Stream_GetTime, (FSOUND_STREAM* stream))
/* Seeks to `ms`; refused (0) for a time below 0 or at the length or beyond,
 * and playback goes on. After the stream has played to its end, the time
 * stays at the length until the next play. */
QV_FSOUND_FUNCTION(signed char, FSOUND_Stream_SetTime, (FSOUND_STREAM* stream, int ms))
/* Stops the stream's channel, whose handle then fails; the time stays where
 * it stopped, and the next play starts from 0. */
QV_FSOUND_FUNCTION(signed char, FSOUND_Stream_Stop, (FSOUND_STREAM* stream))
/* Stops and frees the stream; the caller's memory block may be freed after. */
QV_FSOUND_FUNCTION(signed char, FSOUND_Stream_Close, (FSOUND_STREAM* stream))

/* Pauses (1) or resumes (0) a channel. */
QV_FSOUND_FUNCTION(signed char, FSOUND_SetPaused, (int channel, signed char paused))
/* Exactly 1 when the channel is paused. */
QV_FSOUND_FUNCTION(signed char, FSOUND_GetPaused, (int channel))
/* Playback rate of a channel in Hz; the file's own rate is normal speed. */
QV_FSOUND_FUNCTION(signed char, FSOUND_SetFrequency, (int channel, int hertz))
/* Volume of a channel, 0 to 255 (linear; 255 is unity). */
QV_FSOUND_FUNCTION(signed char, FSOUND_SetVolume, (int channel, int volume))

/* clang-format on */
