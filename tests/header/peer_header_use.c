/* A peer's use of the message header, compiled as C and as C++ in every
 * dialect the header promises: the record, the codes, the topic. */
#include <string.h>

#include "control/control_message.h"

int FillOrder(ControlMessage* message, int code, const char* text, int value);

/* Zeroes the record, copies up to CTL_TEXT_SIZE - 1 bytes of `text` and sets
 * `value`; returns the code to send, or -1 for a code the plugin has no
 * order for. */
int FillOrder(ControlMessage* message, int code, const char* text, int value) {
  static const int orders[] = {CTL_LOAD, CTL_FREQUENCY, CTL_SEEK,  CTL_PAUSE_TOGGLE,
                               CTL_STOP, CTL_RESTART,   CTL_VOLUME};
  size_t i;
  size_t length = strlen(text);
  const char* topic = CTL_TOPIC;
  memset(message, 0, sizeof *message);
  if (length >= CTL_TEXT_SIZE) length = CTL_TEXT_SIZE - 1;
  memcpy(message->text, text, length);
  message->value = (CtlInt32)value;
  for (i = 0; i < sizeof orders / sizeof orders[0]; ++i) {
    if (orders[i] == code) return code + (topic[0] == 'Q' ? 0 : CTL_TIME);
  }
  return -1;
}
