// The position report: the command CTL_REPORT_COMMAND ("ItemColor 1") sends
// one CTL_TIME message with the play position in thousandths of the length.
#include <cstddef>
#include <utility>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "control/host_link.h"
#include "control/ring_events.h"

namespace {

constexpr char kTriggerCommand[] = CTL_REPORT_COMMAND;

constexpr bool HasZeroBeforeItsEnd(const char* text, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (text[i] == '\0') return true;
  }
  return false;
}
static_assert(!HasZeroBeforeItsEnd(kTriggerCommand, sizeof kTriggerCommand),
              "the byte-by-byte match below takes the trigger's only zero to be its last byte");

// Exact, case-sensitive match up to and with the terminator; reads no byte
// of `command` past the first one that differs. The trigger holds no zero
// before its terminator, so comparing all of its bytes in order, stopping at
// the first that differs, is that match; spelled out byte by byte, each
// comparison is one instruction against a constant.
template <std::size_t... Index>
bool MatchesTrigger(const char* command, std::index_sequence<Index...> /*bytes*/) {
  return ((command[Index] == kTriggerCommand[Index]) && ...);
}

bool IsTriggerCommand(const char* command) {
  return MatchesTrigger(command, std::make_index_sequence<sizeof kTriggerCommand>{});
}

}  // namespace

double QV_HOSTCALL OnMasterEvent(void* /*instance*/, const MasterAccess* access) {
  if (access == nullptr || access->eventCode != HOST_MASTER_EVENT_COMMAND) return 0.0;
  const auto* command = static_cast<const char*>(access->eventData);
  if (command == nullptr || !IsTriggerCommand(command)) return 0.0;

  // Every byte is defined: the text is "Time" and zeros to its end. Built by
  // initialisation rather than a memset, which the compiler makes a string
  // instruction that costs more than the rest of the report.
  ControlMessage report = {{'T', 'i', 'm', 'e'}, PositionPerMille()};

  if (RingService* ring = LookUpRing()) ring->message(CTL_TOPIC, CTL_TIME, &report);
  return 0.0;
}
