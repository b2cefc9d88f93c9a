// The per-instance record of the master handler. Instance creation (host/)
// allocates it and the ring callback (here) writes its description, so it
// is declared at the lower of the two levels.
#ifndef QV_CONTROL_HANDLER_INSTANCE_H
#define QV_CONTROL_HANDLER_INSTANCE_H

#include "control/control_message.h"

// One per instance, allocated zero-filled by CreateInstance and freed only by
// DestroyInstance; the host holds it in between, and the ring hands it back
// to OnRingEvent as client data.
struct HandlerInstance {
  // "INIT" from creation, then the path of the latest load order this
  // instance received; always zero-terminated within its 80 bytes.
  char description[CTL_TEXT_SIZE];
};

#endif
