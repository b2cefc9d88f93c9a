/*
 * Turns what the host hears about loads, orders and plugin instances into events for one
 * play-state tracker, and turns each position report into the text of the progress line. Two flags
 * sit beside the tracker: a closed library overrules a playable load, and a stream lost with a
 * removed instance stays marked until a load opens another or the model is reset.
 */
#include "standin/host/playback/progress_model.h"

#include "control/control_message.h"
#include "standin/host/playback/progress.h"

namespace layout_host {

void ProgressModel::FileLoaded(long long lengthMs) {
  loaded_ = true;
  lengthMs_ = lengthMs;
}

void ProgressModel::LoadHeard(bool playable) {
  const bool opened = playable && !libraryClosed_;
  // A load heard while the library is closed leaves the mark set, so after the next add the
  // description still asks for the file to be loaded again.
  if (opened) streamClosedByRemoval_ = false;
  playState_.Note(opened ? PlayEvent::kStreamOpened : PlayEvent::kNoStream);
}

void ProgressModel::OrderHeard(int32_t code, size_t receivers) {
  // The orders tell the play state how to read the next reports; the
  // reports alone say what the sound does (see play_state.h).
  if (receivers == 0) return;
  switch (code) {
    case CTL_PAUSE_TOGGLE:
      // Every receiving instance toggles the one channel once.
      if (receivers % 2 == 1) playState_.Note(PlayEvent::kPauseToggled);
      return;
    case CTL_STOP:
      playState_.Note(PlayEvent::kStopOrdered);
      return;
    case CTL_RESTART:
      playState_.Note(PlayEvent::kRestarted);
      return;
    case CTL_SEEK:
      playState_.Note(PlayEvent::kJumped);
      return;
    case CTL_FREQUENCY:
      playState_.Note(PlayEvent::kRateChanged);
      return;
    default:
      return;
  }
}

void ProgressModel::PluginInstanceMade(bool libraryStarted) {
  // Only the library flag changes here: a new instance opens the library, not the lost stream, so
  // streamClosedByRemoval_ has to survive this call.
  libraryClosed_ = !libraryStarted;
  playState_.Note(libraryClosed_ ? PlayEvent::kNoStream : PlayEvent::kLibraryStarted);
}

void ProgressModel::PluginInstanceRemoved() {
  libraryClosed_ = true;
  streamClosedByRemoval_ = true;
  playState_.Note(PlayEvent::kNoStream);
}

std::string ProgressModel::DescriptionMark() const {
  // A removal sets both flags; the closed library is told first, because loading again would not
  // help until an instance is added.
  if (libraryClosed_) return " (does not play: the sound library is closed until the next add)";
  if (streamClosedByRemoval_) {
    return " (does not play: its stream closed when an instance was removed; load it again)";
  }
  return "";
}

void ProgressModel::Reset() {
  loaded_ = false;
  lengthMs_ = -1;
  playState_.Note(PlayEvent::kNoStream);
  libraryClosed_ = false;
  streamClosedByRemoval_ = false;
}

std::string ProgressModel::Line(int perMille, long long atMs, int width) {
  // The report goes in before the state is read, so the word on the line already takes this
  // position into account.
  playState_.Report(perMille, atMs, lengthMs_);
  if (playState_.state() == PlayState::kNoStream) return "";
  return FitProgressLine(perMille, lengthMs_, PlayStateWord(playState_.state()), width);
}

}  // namespace layout_host
