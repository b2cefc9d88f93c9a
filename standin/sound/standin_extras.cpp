/*
 * The stand-in's functions beyond the FSOUND interface (FSOUND_Standin_*),
 * for the stand-in host, the demo and the tests: the manual clock, the
 * device probe and the check of a file by name.
 */
#include "standin/sound/standin_extras.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/fsound_errors.h"
#include "standin/sound/decode/decoder.h"
#include "standin/sound/fsound_standin.h"
#include "standin/sound/output/outputs.h"
#include "standin/sound/run/manual_clock.h"
#include "standin/sound/state/library.h"
#include "standin/sound/state/posix_files.h"
#include "standin/sound/state/stream.h"

using fsound::Lib;
using fsound::Library;

int FSOUND_Standin_AdvanceClock(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!fsound::ManualClock(lib) || ms < 0) return 0;
  fsound::AdvanceManualClock(lib, ms);
  return 1;
}

int FSOUND_Standin_ManualClock(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  return fsound::ManualClock(lib) ? 1 : 0;
}

int FSOUND_Standin_DeviceAvailable(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised && lib.device != 0) return 1;
  return fsound::ProbeDevice() ? 1 : 0;
}

namespace {

#define QV_FSOUND_ERROR_TEXT_ROW(NAME, CODE, TEXT) TEXT,
const char* const kErrorTexts[] = {QV_FSOUND_ERROR_TABLE(QV_FSOUND_ERROR_TEXT_ROW)};
#undef QV_FSOUND_ERROR_TEXT_ROW

// Files up to the size the plugin hands the library (a signed 32-bit count)
// are checked; a larger one would not play.
constexpr int64_t kLargestFile = 0x7FFFFFFF;

// How reading a file whole went.
enum class FileRead { kRead, kUnreadable, kTooLarge, kCutShort };

// The regular file at `path`, read whole into `bytes`: as many bytes as it
// held when opened. The file is read rather than mapped, so that a file cut
// short meanwhile (by an editor or encoder writing it) gives kCutShort
// instead of a fault on a mapped page beyond its new end. `opened` (when
// set) runs between the open and the read.
FileRead ReadWholeFile(const char* path, std::vector<char>* bytes,
                       const std::function<void()>& opened) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | fsound::kOpenBinary);
  if (fd < 0) return FileRead::kUnreadable;
  FileRead result = FileRead::kUnreadable;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (info.st_size > kLargestFile) {
      result = FileRead::kTooLarge;
    } else {
      if (opened) opened();
      result = FileRead::kRead;
      try {
        bytes->resize(static_cast<size_t>(info.st_size));
      } catch (const std::bad_alloc&) {
        result = FileRead::kUnreadable;
      }
      for (size_t done = 0; result == FileRead::kRead && done < bytes->size();) {
        const ssize_t got = fsound::ReadSome(fd, bytes->data() + done, bytes->size() - done);
        if (got > 0) {
          done += static_cast<size_t>(got);
        } else if (got == 0) {
          result = FileRead::kCutShort;
        } else if (errno != EINTR) {
          result = FileRead::kUnreadable;
        }
      }
    }
  }
  ::close(fd);
  return result;
}

int Checked(int error, const std::string& why, char* reason, int reasonSize) {
  if (reason != nullptr && reasonSize > 0) {
    const size_t n = std::min(why.size(), static_cast<size_t>(reasonSize) - 1);
    std::memcpy(reason, why.data(), n);
    reason[n] = '\0';
  }
  return error;
}

}  // namespace

int fsound::CheckFile(const char* path, int* lengthMs, char* reason, int reasonSize,
                      const std::function<void()>& opened) {
  if (path == nullptr) return Checked(QV_FSERR_INVALID_PARAM, "names no file", reason, reasonSize);
  std::vector<char> file;
  switch (ReadWholeFile(path, &file, opened)) {
    case FileRead::kRead:
      break;
    case FileRead::kUnreadable:
      return Checked(QV_FSERR_FILE_NOT_FOUND, "cannot be read as a whole", reason, reasonSize);
    case FileRead::kTooLarge:
      return Checked(QV_FSERR_FILE_NOT_FOUND,
                     "is larger than the 2 GiB the sound library takes from the plugin", reason,
                     reasonSize);
    case FileRead::kCutShort:
      return Checked(QV_FSERR_FILE_NOT_FOUND, "changed while it was read: it was cut short", reason,
                     reasonSize);
  }
  int error = QV_FSERR_NONE;
  std::string refused;
  int length = 0;
  std::string realTarget;
  if (!fsound::Stream::Probe(file.data(), static_cast<int64_t>(file.size()), &length, &realTarget,
                             &error, &refused)) {
    const std::string missing =
        error == QV_FSERR_UNKNOWN_FORMAT && refused.empty()
            ? fsound::MissingLibraryOf(file.data(), static_cast<int64_t>(file.size()))
            : "";
    if (!missing.empty())
      return Checked(error,
                     "needs " + missing +
                         ", which cannot be loaded (it or a library it needs is not installed)",
                     reason, reasonSize);
    if (!refused.empty())
      return Checked(error,
                     "the real sound library cannot open " + refused +
                         "; set FSOUND_FORMATS=all to play it here",
                     reason, reasonSize);
    return Checked(
        error, std::string("is not audio the sound library can open (") + kErrorTexts[error] + ")",
        reason, reasonSize);
  }
  if (lengthMs != nullptr) *lengthMs = length;
  if (realTarget.empty()) return Checked(QV_FSERR_NONE, "", reason, reasonSize);
  return Checked(QV_FSERR_NONE, "plays right here, but the real sound library " + realTarget,
                 reason, reasonSize);
}

int FSOUND_Standin_CheckFile(const char* path, int* lengthMs, char* reason, int reasonSize) {
  return fsound::CheckFile(path, lengthMs, reason, reasonSize, nullptr);
}
