/*
 * The sound library's error codes, as FSOUND_GetError gives them, with the
 * text that says what each means: one table that the error texts, the
 * stand-in sound library and its tests all read.
 */
#ifndef QV_PLATFORM_FSOUND_ERRORS_H
#define QV_PLATFORM_FSOUND_ERRORS_H

/* X(NAME, CODE, TEXT) for every code, in order from 0. The text of code 1
 * has two blanks after its first full stop and the text of code 12 ends
 * with a blank: they are the library's own wording. */
#define QV_FSOUND_ERROR_TABLE(X)                                                                 \
  X(NONE, 0, "No errors")                                                                        \
  X(AFTER_INIT, 1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.")      \
  X(NOT_INITIALISED, 2, "This command failed because FSOUND_Init was not called")                \
  X(INIT_OUTPUT, 3, "Error initializing output device.")                                         \
  X(OUTPUT_IN_USE, 4, "The output device is already in use and cannot be reused.")               \
  X(PLAY, 5, "Playing the sound failed.")                                                        \
  X(OUTPUT_FORMAT, 6,                                                                            \
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)") \
  X(COOPERATIVE_LEVEL, 7, "Error setting cooperative level for hardware.")                       \
  X(HARDWARE_BUFFER, 8, "Error creating hardware sound buffer.")                                 \
  X(FILE_NOT_FOUND, 9, "File not found")                                                         \
  X(UNKNOWN_FORMAT, 10, "Unknown file format")                                                   \
  X(LOADING, 11, "Error loading file")                                                           \
  X(MEMORY, 12, "Not enough memory ")                                                            \
  X(VERSION, 13, "The version number of this file format is not supported")                      \
  X(INVALID_PARAM, 14, "An invalid parameter was passed to this function")                       \
  X(NO_EAX, 15, "Tried to use an EAX command on a non EAX enabled channel or output.")           \
  X(CHANNEL_ALLOC, 16, "Failed to allocate a new channel")                                       \
  X(RECORDING, 17, "Recording not supported on this device")                                     \
  X(CODEC, 18, "Required Mediaplayer codec is not installed")

/* QV_FSERR_NONE = 0, QV_FSERR_AFTER_INIT = 1, ... */
#define QV_FSOUND_ERROR_ENUM_ROW(NAME, CODE, TEXT) QV_FSERR_##NAME = (CODE),
enum QvFsoundError { QV_FSOUND_ERROR_TABLE(QV_FSOUND_ERROR_ENUM_ROW) QV_FSERR_COUNT };
#undef QV_FSOUND_ERROR_ENUM_ROW

#endif
