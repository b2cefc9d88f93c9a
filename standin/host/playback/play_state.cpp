/*
 * Works out from events and position reports, in thousandths, what a stream is doing. Note records
 * what an event leads to expect and drops the baseline for comparison; Report then compares
 * successive values, with StillAfterMs setting how long an unchanged one must last to count as
 * paused or stopped.
 */
#include "standin/host/playback/play_state.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace layout_host {

const char* PlayStateWord(PlayState state) {
  switch (state) {
    case PlayState::kPlaying:
      return "playing";
    case PlayState::kPaused:
      return "paused";
    case PlayState::kStopped:
      return "stopped";
    case PlayState::kEnded:
      return "ended";
    case PlayState::kNoStream:
    case PlayState::kUnknown:
      break;
  }
  return "";
}

void PlayStateTracker::Note(PlayEvent event) {
  // Every event makes the next report a fresh start: a change across it
  // may be a jump, not playback.
  haveReport_ = false;
  moved_ = false;
  switch (event) {
    case PlayEvent::kNoStream:
      noStream_ = true;
      pausedByOrder_ = expectStill_ = rateUnmeasured_ = false;
      stepMs_ = 0;
      break;
    case PlayEvent::kStreamOpened:
      noStream_ = false;
      pausedByOrder_ = expectStill_ = rateUnmeasured_ = false;
      stepMs_ = 0;
      state_ = PlayState::kUnknown;
      break;
    case PlayEvent::kPauseToggled:
      pausedByOrder_ = !pausedByOrder_;
      expectStill_ = pausedByOrder_;
      break;
    case PlayEvent::kStopOrdered:
      pausedByOrder_ = false;
      expectStill_ = true;
      break;
    case PlayEvent::kRestarted:
      pausedByOrder_ = expectStill_ = false;
      break;
    case PlayEvent::kRateChanged:
      stepMs_ = 0;
      rateUnmeasured_ = true;
      break;
    case PlayEvent::kLibraryStarted:
      pausedByOrder_ = false;
      expectStill_ = true;
      break;
    case PlayEvent::kJumped:
      break;
  }
}

bool PlayStateTracker::MayBeHeard() const {
  if (noStream_ || state_ == PlayState::kEnded || state_ == PlayState::kStopped) return false;
  // An ordered pause still counts as possibly heard; a stop order or library start expects
  // stillness without that flag, so it does not.
  return pausedByOrder_ || !expectStill_;
}

long long PlayStateTracker::StillAfterMs(long long lengthMs) const {
  if (expectStill_) return kStillMs;
  if (rateUnmeasured_) return LLONG_MAX;  // slow, or still: the reports cannot tell yet
  // Without a measured step, a 600000 ms stream is taken to move every 600 ms, so stillness needs
  // 1800 ms, or kStillMs if that is longer.
  const long long step = stepMs_ > 0 ? stepMs_ : std::max(0LL, lengthMs / 1000);
  return std::max(kStillMs, 3 * step);
}

void PlayStateTracker::Report(int perMille, long long atMs, long long lengthMs) {
  if (noStream_ && perMille == 0) {
    state_ = PlayState::kNoStream;
    return;
  }
  if (perMille >= 1000) {
    state_ = PlayState::kEnded;
    haveReport_ = false;  // leaving the end is no playback either
    return;
  }
  if (state_ == PlayState::kEnded || state_ == PlayState::kNoStream) state_ = PlayState::kUnknown;
  // The first report after an event only sets the baseline and leaves the state alone.
  if (!haveReport_) {
    haveReport_ = true;
    lastValue_ = perMille;
    lastChangeMs_ = atMs;
    return;
  }
  if (perMille != lastValue_) {
    // A second change in a row measures how long a thousandth plays.
    if (moved_ && atMs > lastChangeMs_) {
      // The first change may come partway through a step, so only later ones are timed: 200 to 202
      // in 1200 ms gives 600.
      stepMs_ = (atMs - lastChangeMs_) / std::abs(perMille - lastValue_);
      rateUnmeasured_ = false;
    }
    moved_ = true;
    lastValue_ = perMille;
    lastChangeMs_ = atMs;
    state_ = PlayState::kPlaying;
    return;
  }
  if (atMs - lastChangeMs_ >= StillAfterMs(lengthMs)) {
    state_ = pausedByOrder_ ? PlayState::kPaused : PlayState::kStopped;
  }
}

}  // namespace layout_host
