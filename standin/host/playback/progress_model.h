// What the progress line shows, as the host reads it: whether a file was
// loaded and how long it is, whether the sound library is open, and the
// play state that the reports and orders give (play_state.h). The built-in
// peer tells it what it hears on the plugin's topic; the session tells it
// when an instance of the plugin starts the sound library or closes it.
#ifndef LAYOUT_HOST_PROGRESS_MODEL_H
#define LAYOUT_HOST_PROGRESS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/host/playback/play_state.h"

namespace layout_host {

class ProgressModel {
 public:
  // A load order was sent or heard; `lengthMs` is its file's length, or -1.
  void FileLoaded(long long lengthMs);
  // A load order reached the instances; `playable` when the host found its
  // file playable. The plugin opens no stream for a file the host found
  // unplayable, nor while the sound library is closed.
  void LoadHeard(bool playable);
  // Any other order reached the instances, `receivers` of them instances of
  // the plugin, each of which applies it once.
  void OrderHeard(int32_t code, size_t receivers);
  // An instance of the plugin was made, which starts the sound library
  // again; one that could not start it has closed it.
  void PluginInstanceMade(bool libraryStarted);
  // An instance of the plugin left: that ends its stream and closes the
  // sound library for all, until an instance is made again.
  void PluginInstanceRemoved();
  // Nothing loaded, no stream and the library not closed, as at the start.
  void Reset();

  // Whether a load order has been sent or heard since the start.
  bool loaded() const { return loaded_; }
  // The length of the file of the last load order, or -1 when unknown.
  long long lengthMs() const { return lengthMs_; }
  // Whether an instance of the plugin left since the last was made, which
  // closed the sound library for every instance.
  bool libraryClosed() const { return libraryClosed_; }
  // Whether the sound may be heard now (PlayStateTracker::MayBeHeard).
  bool SoundMayBeHeard() const { return !libraryClosed_ && playState_.MayBeHeard(); }
  // What a row of `list` adds to the description of an instance of the
  // plugin that names a file: that the file does not play, because the
  // library is closed (an instance left, or the last made could not start
  // it) or because its stream closed with an instance that left; "" when
  // nothing is known against it.
  std::string DescriptionMark() const;
  // The line for a position report of `perMille` taken at `atMs` on the
  // playback clock, in at most `width` columns (progress.h), or "" when no
  // stream is open (the host knows of none and the report says 0) or no
  // form of the line fits. The state after the times is read from this
  // report and the ones before it.
  std::string Line(int perMille, long long atMs, int width);

 private:
  PlayStateTracker playState_;
  bool loaded_ = false;                 // an order to load a file has been sent or heard
  long long lengthMs_ = -1;             // length of the last loaded file, if known
  bool libraryClosed_ = false;          // an instance of the plugin left since the last made
  bool streamClosedByRemoval_ = false;  // ...and no load opened a stream since
};

}  // namespace layout_host

#endif
