// What the progress line says the sound is doing, read from the position
// reports themselves: the position moving (playing), still (paused or
// stopped), at the end (ended), or no stream at all. Orders only say how to
// read what the reports show next (a seek jumps, a pause is expected to hold
// the position); they never set the state alone, so it stays right whatever
// the sound library does with an order.
#ifndef LAYOUT_HOST_PLAY_STATE_H
#define LAYOUT_HOST_PLAY_STATE_H

namespace layout_host {

enum class PlayState {
  kNoStream,  // the host knows no stream is open, and the reports say 0
  kUnknown,   // not enough reports yet to tell
  kPlaying,   // the position moves
  kPaused,    // the position holds, after a pause order
  kStopped,   // the position holds otherwise
  kEnded,     // the position is at the end
};

// The word for a state on the progress line; "" for kNoStream and kUnknown.
const char* PlayStateWord(PlayState state);

// What the host did or heard, apart from the reports.
enum class PlayEvent {
  kNoStream,       // nothing loaded, an unplayable load, the library closed
  kStreamOpened,   // a load of a file the host found playable
  kPauseToggled,   // a pause order that toggles the stream (an odd number of receivers)
  kStopOrdered,    // a stop order
  kRestarted,      // a restart order
  kJumped,         // a seek order: the position may jump
  kRateChanged,    // a frequency order: the position moves at another speed
  kLibraryStarted  // an instance started the sound library again, which stops the sound
};

class PlayStateTracker {
 public:
  void Note(PlayEvent event);
  // One position report: `perMille` thousandths of the length, taken at
  // `atMs` on the playback clock (which stands still while no playback time
  // passes). `lengthMs` is the file's length, or -1.
  void Report(int perMille, long long atMs, long long lengthMs);
  PlayState state() const { return state_; }
  // Whether the sound may be heard as far as the host knows: a stream is
  // open and was neither ordered to stop nor seen stopped or at its end
  // (a paused one counts: a pause order would resume it).
  bool MayBeHeard() const;

  // How long the position must hold before it counts as still: half a
  // second, or, while nothing asked it to hold, three times the time that
  // one thousandth took (or should take) to play, whichever is longer.
  // After a rate change that time is unknown (a slow rate may take seconds
  // for a thousandth) until the position has moved twice at the new rate:
  // until then only a pause or stop makes it count as still.
  static constexpr long long kStillMs = 500;

 private:
  long long StillAfterMs(long long lengthMs) const;

  PlayState state_ = PlayState::kNoStream;
  bool noStream_ = true;     // the host knows of no open stream
  bool haveReport_ = false;  // a report since the last jump
  bool moved_ = false;       // ...and the position changed since it
  int lastValue_ = 0;        // the value at the last change
  long long lastChangeMs_ = 0;
  long long stepMs_ = 0;         // measured time per thousandth; 0 when unknown
  bool rateUnmeasured_ = false;  // the rate changed and stepMs_ is not measured again yet
  bool pausedByOrder_ = false;
  bool expectStill_ = false;  // a pause or stop was ordered since the last start
};

}  // namespace layout_host

#endif
