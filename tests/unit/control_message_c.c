/* The peer header compiled as C: it must stand on its own there too. */
#include <string.h>

#include "control/control_message.h"

size_t ControlMessageSizeFromC(void) { return sizeof(ControlMessage); }

size_t ControlMessageValueOffsetFromC(void) { return offsetof(ControlMessage, value); }

/* Fills a record the way a C peer would for a volume order. */
void FillVolumeOrderFromC(ControlMessage* message, CtlInt32 volume) {
  memset(message, 0, sizeof *message);
  message->value = volume;
}

const char* TopicFromC(void) { return CTL_TOPIC; }

int CodeFromC(int index) {
  static const int codes[] = {CTL_LOAD, CTL_FREQUENCY, CTL_SEEK,   CTL_PAUSE_TOGGLE,
                              CTL_STOP, CTL_RESTART,   CTL_VOLUME, CTL_TIME};
  return codes[index];
}
