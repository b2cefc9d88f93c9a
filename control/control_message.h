/*
 * The message record, event codes and topic of the QV_SndHub remote control.
 * A peer plugin includes this header on its own, from C or C++: it needs
 * nothing else of the plugin. It is written for every compiler peers of this
 * host build with: C89 and later, C++98 and later, pedantic, and Windows
 * compilers without <stdint.h> or static_assert.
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

#include <limits.h>
#include <stddef.h>

/* The ring topic; also the name of the plugin's server. */
#define CTL_TOPIC "QV_SndHub"

/* The host command that makes the plugin send one CTL_TIME report. */
#define CTL_REPORT_COMMAND "ItemColor 1"

/* Size of `text`, its terminator included. */
#define CTL_TEXT_SIZE 80

/* Event codes of ring messages on CTL_TOPIC. */
enum {
  CTL_LOAD = 2,         /* text: file path; load it and play it */
  CTL_FREQUENCY = 3,    /* text: decimal integer; playback frequency in Hz */
  CTL_SEEK = 4,         /* text: decimal fraction of the length */
  CTL_PAUSE_TOGGLE = 5, /* pause when playing, resume when paused */
  CTL_STOP = 6,         /* stop */
  CTL_RESTART = 7,      /* play again from the start */
  CTL_VOLUME = 8,       /* value: volume */
  CTL_TIME = 255        /* the plugin's position report; ignored on receipt */
};

/* A signed 32-bit integer, found through <limits.h>: int on every 32- and
 * 64-bit target of this host, long where int is narrower. */
#if INT_MAX == 2147483647 && INT_MIN == (-2147483647 - 1)
typedef int CtlInt32;
#elif LONG_MAX == 2147483647L && LONG_MIN == (-2147483647L - 1L)
typedef long CtlInt32;
#else
#error "control_message.h: this compiler has no 32-bit int or long for ControlMessage.value"
#endif

/* 84 bytes: an 80-byte zero-terminated 8-bit text, then a signed 32-bit
 * little-endian value. A receiver reads only the field its code names. */
typedef struct ControlMessage {
  char text[CTL_TEXT_SIZE];
  CtlInt32 value;
} ControlMessage;

/* Layout checks that every C and C++ dialect accepts: each names an array
 * type whose size is negative, which stops the build, unless its condition
 * holds. The name says what failed. */
/* NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the declared name, not an expression */
#define QV_CTL_LAYOUT_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

QV_CTL_LAYOUT_CHECK(ControlMessage_is_not_84_bytes, sizeof(ControlMessage) == 84);
QV_CTL_LAYOUT_CHECK(ControlMessage_text_does_not_start_the_record,
                    offsetof(ControlMessage, text) == 0);
QV_CTL_LAYOUT_CHECK(ControlMessage_value_is_not_at_offset_80,
                    offsetof(ControlMessage, value) == 80);
QV_CTL_LAYOUT_CHECK(ControlMessage_value_is_not_4_bytes, sizeof(CtlInt32) == 4);

#undef QV_CTL_LAYOUT_CHECK

#endif
