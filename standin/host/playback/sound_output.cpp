/*
 * Answers two questions about FSOUND_OUTPUT: why the output it names cannot start, and what a
 * finished WAV recording holds. OutputProblem sorts the variable into device, none, a WAV path or
 * nothing known, and outside Windows has the path examined through file metadata and permissions
 * alone, so asking creates and truncates nothing. FinishFallbackRecording lets ReadWavContents
 * walk the chunks of the file, then deletes a silent recording or describes one with sound.
 * Results meant for the user are whole sentences, and an empty string means there is nothing to
 * say.
 */
#include "standin/host/playback/sound_output.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "standin/host/system/dynamic_library.h"
#include "standin/host/system/file_type.h"

namespace layout_host {

namespace {

constexpr const char* kHowToChoose =
    "set FSOUND_OUTPUT=wav:PATH to play into a WAV file, or FSOUND_OUTPUT=none for no output";

std::string SystemError(int error) {
  std::string text = std::strerror(error);
  // The text follows a colon in the messages, hence the small first letter. The cast matters
  // because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// -1 when the library in the process is not the stand-in (it has no probe).
int StandinDeviceAvailable() {
  using DeviceAvailable = int (*)();
  auto available =
      reinterpret_cast<DeviceAvailable>(ProcessSymbol("FSOUND_Standin_DeviceAvailable", nullptr));
  return available == nullptr ? -1 : available();
}

#if !defined(_WIN32)
// Whether `info` is the device that `path` names.
bool IsDevice(const struct stat& info, const char* path) {
  struct stat device;
  // Comparing device numbers instead of names also matches a link to the device or a second node
  // for it.
  return ::stat(path, &device) == 0 && S_ISCHR(device.st_mode) && device.st_rdev == info.st_rdev;
}

// Why a WAV file cannot be made at `path`, or "". Besides regular files the
// stand-in writes its WAV output to /dev/null and /dev/full only, which keep
// nothing (standin/sound/state/wav_writer.h).
std::string WavPathProblem(const std::string& path) {
  const std::string where = "FSOUND_OUTPUT=wav:" + path + ": ";
  // back() needs a path that is not empty; OutputProblem calls this only after checking that.
  if (path.back() == '/') return where + "a path that ends in / names a folder, not a file";
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return where + path + " is a folder; name a file in it, such as wav:" + path + "/out.wav";
    }
    const bool keepsNothing =
        S_ISCHR(info.st_mode) && (IsDevice(info, "/dev/null") || IsDevice(info, "/dev/full"));
    const std::string notRegular = keepsNothing ? std::string() : NotARegularFile(path);
    if (!notRegular.empty()) {
      return where + path + " " + notRegular + "; name a file to write the WAV into, or " +
             "set FSOUND_OUTPUT=none for no output";
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return where + path + " cannot be written: " + SystemError(errno);
    }
    return "";
  }
  // Missing, or under something that is not a folder: the folder tells.
  if (errno != ENOENT && errno != ENOTDIR) {
    return where + path + " cannot be looked at: " + SystemError(errno);
  }
  const size_t slash = path.find_last_of('/');
  // The folder part of the path: "out.wav" gives ".", "/out.wav" gives "/", and "rec/out.wav"
  // gives "rec".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0) {
    return where + "its folder " + folder +
           (errno == ENOENT ? " does not exist" : " cannot be looked at: " + SystemError(errno));
  }
  if (!S_ISDIR(info.st_mode)) return where + folder + " is not a folder";
  // Making a file takes both write and search permission on its folder, so either one alone is not
  // enough.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return where + "no file can be made in " + folder + ": " + SystemError(errno);
  }
  return "";
}
#endif

uint32_t Little32(const unsigned char* bytes) {
  // The lowest byte comes first: 10 27 00 00 in hex gives 0x2710, which is 10000. Each byte is
  // widened before its shift so that the top one cannot overflow a signed int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Skips `bytes` of `file`; false when the seek fails or is too far for it.
// A chunk's size with its pad byte needs 33 bits.
bool Skip(std::FILE* file, uint64_t bytes) {
  // Where long has 32 bits, a large chunk size would turn negative in the cast below. A seek past
  // the end of the file may still succeed; the next read then comes up short and ends the walk.
  if (bytes > static_cast<uint64_t>(LONG_MAX)) return false;
  return std::fseek(file, static_cast<long>(bytes), SEEK_CUR) == 0;
}

std::string Megabytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

std::string WavOutputPath() {
  const char* output = std::getenv("FSOUND_OUTPUT");
  if (output == nullptr || std::strncmp(output, "wav:", 4) != 0) return "";
  return output + 4;
}

std::string OutputProblem() {
  const char* variable = std::getenv("FSOUND_OUTPUT");
  const std::string output = variable != nullptr ? variable : "";
  if (output.empty() || output == "device") {
    // Only a plain 0 from the probe means that no device exists; -1, for a library without the
    // probe, raises no complaint.
    if (StandinDeviceAvailable() != 0) return "";
    return std::string("there is no sound device here, and FSOUND_OUTPUT=") +
           (output.empty() ? " (unset)" : "device") + " asks for one; " + kHowToChoose;
  }
  if (output == "none") return "";
  const std::string wav = WavOutputPath();
  if (!wav.empty()) {
#if defined(_WIN32)
    return "";
#else
    return WavPathProblem(wav);
#endif
  }
  // A bare "wav:" ends up here too, since its path is empty.
  return "FSOUND_OUTPUT=" + output + " names no output: give device, none or wav:PATH";
}

WavContents ReadWavContents(const std::string& path) {
  WavContents contents;
  // Tested before fopen, because opening a pipe can block until something writes to it.
  if (!NotARegularFile(path).empty()) return contents;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return contents;
  unsigned char header[12];
  if (std::fread(header, 1, sizeof header, file) != sizeof header ||
      std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    std::fclose(file);
    return contents;
  }
  uint32_t bytesPerSecond = 0;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) break;
    const uint32_t size = Little32(chunk + 4);
    // A format chunk shorter than 16 bytes falls through to the last branch and is skipped like an
    // unknown one.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char format[16];
      if (std::fread(format, 1, sizeof format, file) != sizeof format) break;
      bytesPerSecond = Little32(format + 8);
      // Sixteen bytes are already read, and chunks are padded to an even length: a size of 18
      // skips 2 more, a size of 17 skips 1 and the pad byte.
      if (!Skip(file, uint64_t{size} - 16 + (size & 1))) break;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Read through: a file of silence has only zero bytes in its data.
      std::vector<unsigned char> block(1 << 16);
      uint64_t left = size;
      while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        const size_t got = std::fread(block.data(), 1, want, file);
        // The scan stops at the first nonzero byte, but the reading goes on, because the duration
        // is counted from the bytes really present.
        for (size_t i = 0; i < got && !contents.sound; ++i) contents.sound = block[i] != 0;
        left -= got;
        if (got < want) break;
      }
      // Without a byte rate from an earlier format chunk no duration can be given, so the file
      // counts as unreadable.
      contents.readable = bytesPerSecond > 0;
      // A file cut short counts only what was read: with 352800 bytes announced at 176400 per
      // second, 176400 bytes found give 1.0 s, not 2.0 s.
      contents.seconds = bytesPerSecond > 0 ? static_cast<double>(size - left) / bytesPerSecond : 0;
      break;
    } else if (!Skip(file, uint64_t{size} + (size & 1))) {
      break;
    }
  }
  std::fclose(file);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) contents.bytes = static_cast<long long>(info.st_size);
  return contents;
}

std::string FinishFallbackRecording(const std::string& path) {
  if (path.empty()) return "";
  const WavContents contents = ReadWavContents(path);
  // A file that cannot be parsed is left in place; only one read as silent is deleted.
  if (!contents.readable) return "";
  if (!contents.sound) {
    if (std::remove(path.c_str()) != 0) {
      return path + " holds no sound (" + Seconds(contents.seconds) +
             " of silence), but cannot be removed: " + SystemError(errno);
    }
    return "nothing was heard, so the recording " + path + " (" + Seconds(contents.seconds) +
           " of silence) was removed";
  }
  return "the recording of this run is in " + path + ": " + Seconds(contents.seconds) +
         " of WAV, " + Megabytes(contents.bytes) + " (silences included)";
}

}  // namespace layout_host
