// The record, codes and topic of the plugin's remote control, from the
// plugin's own peer header.
#ifndef LAYOUT_HOST_CONTROL_ORDER_H
#define LAYOUT_HOST_CONTROL_ORDER_H

#include "control/control_message.h"

#endif
