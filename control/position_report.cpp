// The position report: the command CTL_REPORT_COMMAND ("ItemColor 1") sends
// one CTL_TIME message with the play position in thousandths of the length.
#include <cstring>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "control/host_link.h"
#include "control/ring_events.h"

namespace {

const char kTriggerCommand[] = CTL_REPORT_COMMAND;

// Exact, case-sensitive match up to and with the terminator; reads no byte
// of `command` past the first one that differs.
bool IsTriggerCommand(const char* command) {
  for (std::size_t i = 0;; ++i) {
    if (command[i] != kTriggerCommand[i]) return false;
    if (command[i] == '\0') return true;
  }
}

}  // namespace

double QV_HOSTCALL OnMasterEvent(void* /*instance*/, const MasterAccess* access) {
  if (access == nullptr || access->eventCode != HOST_MASTER_EVENT_COMMAND) return 0.0;
  const auto* command = static_cast<const char*>(access->eventData);
  if (command == nullptr || !IsTriggerCommand(command)) return 0.0;

  ControlMessage report;
  std::memset(&report, 0, sizeof report);  // every byte a receiver reads is defined
  report.value = PositionPerMille();
  std::memcpy(report.text, "Time", sizeof "Time");

  if (RingService* ring = LookUpRing()) ring->message(CTL_TOPIC, CTL_TIME, &report);
  return 0.0;
}
