// The length of an audio file, as far as the host can tell on its own. Used
// only to show positions in minutes and seconds; the plugin never sees it.
#ifndef LAYOUT_HOST_AUDIO_LENGTH_H
#define LAYOUT_HOST_AUDIO_LENGTH_H

#include <string>

namespace layout_host {

// Length of the file at `path` in milliseconds, or -1 when it is unknown
// (an unreadable file, or a build without libsndfile).
long long AudioFileLengthMs(const std::string& path);

}  // namespace layout_host

#endif
