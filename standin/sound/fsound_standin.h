/*
 * Functions that the stand-in sound library offers beyond the FSOUND
 * interface, for the stand-in host, the demo and the tests. Exported with C
 * linkage from libfsound.so.
 */
#ifndef QV_STANDIN_FSOUND_STANDIN_H
#define QV_STANDIN_FSOUND_STANDIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* With FSOUND_CLOCK=manual: mixes exactly `ms` milliseconds of output (to
 * the output chosen at FSOUND_Init, or silence to the WAV file while the
 * library is closed) and returns 1. The frame count is kept cumulatively, so
 * many small advances do not drift: frames written so far are
 * floor(total ms * mixing rate / 1000). In real-time mode: does nothing and
 * returns 0. A negative `ms` does nothing and returns 0. */
int FSOUND_Standin_AdvanceClock(int ms);

/* 1 when time passes only through FSOUND_Standin_AdvanceClock
 * (FSOUND_CLOCK=manual), 0 when it passes in real time. While the library is
 * initialised this is the mode it was started with. */
int FSOUND_Standin_ManualClock(void);

/* 1 when the system's default audio device can be opened; callable at any
 * time, also before FSOUND_Init. */
int FSOUND_Standin_DeviceAvailable(void);

/* Whether a stream opened on the whole file at `path` would open, found by
 * the code that FSOUND_Stream_Open runs on its bytes; callable at any time,
 * also before FSOUND_Init. Returns 0 when it opens, with its length in
 * milliseconds in *lengthMs (when not null), and `reason` (when not null)
 * empty, or saying what the real library does otherwise with a file that
 * plays right here ("plays right here, but the real sound library plays the
 * frames of this 6-channel WAV as if they had 2 channels: ..."). Otherwise
 * returns the error
 * code the open would set, and `reason` (when not null) holds why, as the
 * rest of a sentence that begins with the file's name ("is not audio the
 * sound library can open (Unknown file format)"), cut to fit `reasonSize`
 * bytes with its terminator. The file is only read. */
int FSOUND_Standin_CheckFile(const char* path, int* lengthMs, char* reason, int reasonSize);

#ifdef __cplusplus
}
#endif

#endif
