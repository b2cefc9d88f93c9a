#include "audio/error_text.h"

namespace {

// Indexed by error code. Code 1 has two blanks after its first full stop and
// code 12 ends with a blank: they are printed as the library's own wording.
constexpr const char* kErrorTexts[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};
constexpr std::uint32_t kErrorTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
static_assert(kErrorTextCount == 19, "codes 0 to 18");

}  // namespace

const char* AudioErrorText(int32_t code) {
  const auto index = static_cast<std::uint32_t>(code);  // negative codes become large
  return index < kErrorTextCount ? kErrorTexts[index] : "Unknown error";
}
