// Incoming orders on the ring: each message runs once per attached instance,
// every time on the one module-wide stream player.
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "audio/stream_player.h"
#include "control/control_message.h"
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

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

int32_t ParseDecimalInteger(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulates the magnitude up to 2^31, past which the result saturates.
  constexpr std::int64_t kCap = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < size && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  if (negative) return static_cast<int32_t>(-magnitude);  // -2^31 fits
  return magnitude >= kCap ? std::numeric_limits<int32_t>::max()
                           : static_cast<int32_t>(magnitude);
}

double ParseDecimalNumber(const char* text, std::size_t size) {
  const std::size_t end = BoundedLength(text, size);
  std::size_t i = 0;
  while (i < end && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Scan the number's extent by the decimal grammar, so that neither hex
  // floats nor "inf" and "nan" count as numbers.
  const std::size_t start = i;
  std::size_t digits = 0;
  // Decimal magnitude of the first significant digit, to tell an overflow
  // from an underflow when the value does not fit a double.
  long long magnitude = 0;
  bool significant = false;
  for (; i < end && IsDigit(text[i]); ++i, ++digits) {
    if (text[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < end && text[i] == '.') {
    for (++i; i < end && IsDigit(text[i]); ++i, ++digits) {
      if (significant) continue;
      if (text[i] != '0') significant = true;
      else --magnitude;
    }
  }
  if (digits == 0) return 0.0;
  long long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exponentNegative = false;
    if (j < end && (text[j] == '+' || text[j] == '-')) exponentNegative = text[j++] == '-';
    if (j < end && IsDigit(text[j])) {
      for (; j < end && IsDigit(text[j]); ++j) {
        if (exponent < 1000000) exponent = exponent * 10 + (text[j] - '0');
      }
      if (exponentNegative) exponent = -exponent;
      i = j;
    }
  }

  // std::from_chars reads the same grammar in the "C" locale, whatever
  // locale the host process has set.
  double value = 0.0;
  const auto result = std::from_chars(text + start, text + i, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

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
