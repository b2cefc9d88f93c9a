// What the host can tell about the output the stand-in sound library opens
// (the FSOUND_OUTPUT variable): why the library could not start it, and what
// the WAV file that the host chose itself holds when it leaves.
#ifndef LAYOUT_HOST_SOUND_OUTPUT_H
#define LAYOUT_HOST_SOUND_OUTPUT_H

#include <string>

namespace layout_host {

// Why the sound library cannot start the output FSOUND_OUTPUT names, in a
// sentence with what to do about it, as far as the host can tell without
// touching the output: no sound device, a WAV path that names a folder or
// lies in a folder that is missing or cannot be written, a value that names
// no output. "" when it sees nothing wrong.
std::string OutputProblem();

// The WAV path of FSOUND_OUTPUT=wav:PATH, or "" for any other output.
std::string WavOutputPath();

// What a 16-bit PCM WAV file holds.
struct WavContents {
  bool readable = false;  // a WAV file that could be read through
  double seconds = 0.0;
  long long bytes = 0;  // the whole file
  bool sound = false;   // any sample that is not zero
};
WavContents ReadWavContents(const std::string& path);

// When the host leaves after playing into `path`, a WAV file it
// chose: the line that says where the recording is and how long it is, or,
// when it holds no sound, removes it and says so. "" when there is no such
// file.
std::string FinishFallbackRecording(const std::string& path);

}  // namespace layout_host

#endif
