// What the host can tell on its own about a file that a load order names,
// before the order goes out: whether the plugin could play it at all, and
// its length for the progress line. Nothing here ever blocks: the file's
// type is taken from its directory entry before anything opens it, so a
// FIFO or a device is named, not opened.
#ifndef LAYOUT_HOST_AUDIO_CHECK_H
#define LAYOUT_HOST_AUDIO_CHECK_H

#include <string>

namespace layout_host {

struct AudioFileCheck {
  // Why the file cannot play ("no such file", "is a directory, not a
  // file", ...), or "" when the host found nothing wrong.
  std::string problem;
  // For a file that plays here, what the real target does otherwise with
  // it ("plays right here, but the real sound library plays ..."), or "".
  std::string note;
  // The length in milliseconds, or -1 when it is unknown (a file that
  // cannot play, or a build or system without libsndfile when the sound
  // library is not the stand-in).
  long long lengthMs = -1;
};

AudioFileCheck CheckAudioFile(const std::string& path);

// `path` with a leading `~` expanded as a shell expands it: "~" and "~/..."
// become the home directory ($HOME, or the user database when HOME is
// unset), "~name/..." that user's home directory; a name that is not a
// user, and every other path, come back unchanged.
std::string ExpandHome(const std::string& path);

}  // namespace layout_host

#endif
