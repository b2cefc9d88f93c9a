/*
 * Links the host to the plugin's topic on the ring: orders go out through SendOrder, and messages
 * heard come back through static callbacks that recover the peer from the client data. Heard
 * splits them into position reports, which are printed, and orders, which update the progress
 * model. During a quiet query Captured stores the reported value instead of printing it. The ring,
 * output and model are held by reference and must outlive the peer.
 */
#include "standin/host/session/built_in_peer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "control/control_message.h"
#include "standin/host/playback/audio_check.h"

namespace layout_host {

BuiltInPeer::BuiltInPeer(CommunicationRing& ring, Output& output, ProgressModel& model,
                         std::function<size_t()> receivers)
    : ring_(ring), output_(output), model_(model), receivers_(std::move(receivers)) {
  ring_.Attach(CTL_TOPIC, this, &BuiltInPeer::Heard);
}

BuiltInPeer::~BuiltInPeer() { ring_.Detach(CTL_TOPIC, this); }

std::string BuiltInPeer::SendOrder(int32_t code, const std::string& text, int32_t value) {
  ControlMessage message;
  std::memset(&message, 0, sizeof message);
  // Longer text is cut so that the last byte stays zero; the file check below reads this cut text,
  // the same path the receivers get.
  std::memcpy(message.text, text.data(), std::min(text.size(), sizeof message.text - 1));
  message.value = value;
  std::string problem;
  if (code == CTL_LOAD) {
    AudioFileCheck check = CheckAudioFile(message.text);
    problem = check.problem;
    loadNote_ = check.note;
    model_.FileLoaded(check.lengthMs);
  }
  // Both flags are set before the message goes out, so that HearOrder, called during the send,
  // reuses this check instead of examining the file again.
  sending_ = true;
  sentLoadPlayable_ = problem.empty();
  ring_.Message(CTL_TOPIC, code, &message);
  sending_ = false;
  return problem;
}

void BuiltInPeer::BeginQuietQuery() {
  // Cleared before capturing starts, so an answer to an earlier query cannot count for this one.
  answered_ = false;
  ring_.BeginCapture(CTL_TOPIC, CTL_TIME, this, &BuiltInPeer::Captured);
}

bool BuiltInPeer::EndQuietQuery(int* perMille) {
  // Capturing ends whether or not an answer came; without one, *perMille is left untouched.
  ring_.EndCapture();
  if (!answered_) return false;
  *perMille = answerPerMille_;
  return true;
}

void QV_HOSTCALL BuiltInPeer::Heard(void* clientData, void*, int32_t eventCode, void* eventData) {
  auto* peer = static_cast<BuiltInPeer*>(clientData);
  if (eventCode == CTL_TIME) {
    peer->HearReport(eventData);
  } else {
    peer->HearOrder(eventCode, eventData);
  }
}

void QV_HOSTCALL BuiltInPeer::Captured(void* clientData, void*, int32_t, void* eventData) {
  auto* peer = static_cast<BuiltInPeer*>(clientData);
  if (eventData == nullptr) return;  // no position in it
  ControlMessage report;
  std::memcpy(&report, eventData, sizeof report);
  peer->answered_ = true;
  // A later report overwrites an earlier one, so the query yields the last value.
  peer->answerPerMille_ = report.value;
}

void BuiltInPeer::HearReport(const void* eventData) {
  if (eventData == nullptr) {
    output_.Line("Time (a report without data)");
    return;
  }
  ControlMessage report;
  std::memcpy(&report, eventData, sizeof report);
  // Every report is shown as "Time N"; one under another name says so, so
  // that a wrong name cannot pass unnoticed.
  std::string name(report.text, strnlen(report.text, sizeof report.text));
  // A value of 250 under the name "Pos" prints as: Time 250 (a report named "Pos").
  std::string line = "Time " + std::to_string(report.value);
  if (name != "Time") line += " (a report named \"" + name + "\")";
  output_.Line(line);
}

void BuiltInPeer::HearOrder(int32_t eventCode, const void* eventData) {
  if (eventCode != CTL_LOAD) {
    model_.OrderHeard(eventCode, receivers_());
    return;
  }
  bool playable = sentLoadPlayable_;
  if (!sending_) {
    // Another peer's load: its file is looked at here, for the length.
    std::string path;
    if (eventData != nullptr) {
      const char* text = static_cast<const char*>(eventData);
      path.assign(text, strnlen(text, CTL_TEXT_SIZE));
    }
    // An order without data is checked as an empty path.
    AudioFileCheck check = CheckAudioFile(path);
    model_.FileLoaded(check.lengthMs);
    playable = check.problem.empty();
  }
  // Comes after FileLoaded on both paths, so the model has the file's length before it learns of
  // the load.
  model_.LoadHeard(playable);
}

}  // namespace layout_host
