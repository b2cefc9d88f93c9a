/*
 * The message record, event codes and topic of the QV_SndHub remote control.
 * A peer plugin includes this header on its own, from C or C++: it needs
 * nothing else of the plugin.
 *
 * A peer sends an order with the communication ring's message operation:
 * topic CTL_TOPIC, one of the CTL_ codes, and a pointer to a ControlMessage
 * (or, for the codes that read only `text`, a bare zero-terminated text of at
 * most 80 bytes). The record belongs to the sender and only has to live while
 * the message operation runs; receivers copy what they keep.
 *
 * The plugin answers the command "ItemColor 1" with a CTL_TIME message whose
 * `text` is "Time" and whose `value` is the play position in thousandths of
 * the file's length.
 */
#ifndef QV_CONTROL_CONTROL_MESSAGE_H
#define QV_CONTROL_CONTROL_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

/* The ring topic; also the name of the plugin's server. */
#define CTL_TOPIC "QV_SndHub"

/* The host command that makes the plugin send one CTL_TIME report. */
#define CTL_REPORT_COMMAND "ItemColor 1"

/* Size of `text`, its terminator included. */
#define CTL_TEXT_SIZE 80

/* Event codes of ring messages on CTL_TOPIC. */
enum {
  CTL_LOAD = 2,          /* text: file path; load it and play it */
  CTL_FREQUENCY = 3,     /* text: decimal integer; playback frequency in Hz */
  CTL_SEEK = 4,          /* text: decimal fraction of the length */
  CTL_PAUSE_TOGGLE = 5,  /* pause when playing, resume when paused */
  CTL_STOP = 6,          /* stop */
  CTL_RESTART = 7,       /* play again from the start */
  CTL_VOLUME = 8,        /* value: volume */
  CTL_TIME = 255         /* the plugin's position report; ignored on receipt */
};

/* 84 bytes: an 80-byte zero-terminated 8-bit text, then a signed 32-bit
 * little-endian value. A receiver reads only the field its code names. */
typedef struct ControlMessage {
  char text[CTL_TEXT_SIZE];
  int32_t value;
} ControlMessage;

#ifdef __cplusplus
#define QV_CTL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QV_CTL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QV_CTL_STATIC_ASSERT(sizeof(ControlMessage) == 84, "ControlMessage is 84 bytes");
QV_CTL_STATIC_ASSERT(offsetof(ControlMessage, text) == 0, "text starts the record");
QV_CTL_STATIC_ASSERT(offsetof(ControlMessage, value) == 80, "value follows the 80-byte text");
QV_CTL_STATIC_ASSERT(sizeof(ControlMessage) - offsetof(ControlMessage, value) == 4,
                     "value is the last 4 bytes");

#undef QV_CTL_STATIC_ASSERT

#endif
