// Incoming orders on the ring: each message runs once per attached instance,
// every time on the one module-wide stream player.
#include <cstring>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "control/decimal_number.h"
#include "control/handler_instance.h"
#include "control/ring_events.h"

namespace {

// Length of a text that may lack its terminator within `size` bytes: reads
// byte by byte and stops at the first zero, so a shorter bare text is never
// read past its end.
std::size_t BoundedLength(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return length;
}

// Code 2. The path is copied first, whatever the load then does. A text
// with no terminator within its 80 bytes is no path at all: the description
// shows its first 79 bytes, and the order acts as a load of a file that
// cannot be opened (the stream is released) rather than loading a file under
// a cut-short name.
void LoadOrder(HandlerInstance* instance, const char* text) {
  const std::size_t length = BoundedLength(text, CTL_TEXT_SIZE);
  const bool terminated = length < CTL_TEXT_SIZE;
  if (instance != nullptr) {
    const std::size_t shown = terminated ? length : CTL_TEXT_SIZE - 1;
    std::memcpy(instance->description, text, shown);
    instance->description[shown] = '\0';
  }
  if (terminated) {
    LoadStreamFile(text);
  } else {
    ReleaseStream();
  }
}

}  // namespace

void QV_HOSTCALL OnRingEvent(void* clientData, void* /*portData*/, int32_t eventCode,
                             void* eventData) {
  // The plugin's own report comes back here too; it must touch nothing.
  if (eventCode == CTL_TIME) return;
  auto* instance = static_cast<HandlerInstance*>(clientData);
  const auto* message = static_cast<const ControlMessage*>(eventData);

  switch (eventCode) {
    case CTL_LOAD:
      if (message != nullptr) LoadOrder(instance, message->text);
      return;
    case CTL_FREQUENCY:
      if (message != nullptr) SetStreamFrequency(ParseDecimalInteger(message->text, CTL_TEXT_SIZE));
      return;
    case CTL_SEEK:
      if (message != nullptr) SeekFraction(ParseDecimalNumber(message->text, CTL_TEXT_SIZE));
      return;
    case CTL_PAUSE_TOGGLE:
      TogglePause();
      return;
    case CTL_STOP:
      StopStream();
      return;
    case CTL_RESTART:
      RestartStream();
      return;
    case CTL_VOLUME:
      if (message != nullptr) SetStreamVolume(message->value);
      return;
    default:
      return;
  }
}
