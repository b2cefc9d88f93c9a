/*
 * The stand-in's functions beyond the FSOUND interface (FSOUND_Standin_*),
 * for the stand-in host, the demo and the tests: the manual clock and the
 * device probe.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fsound_errors.h"
#include "standin/sound/fsound_standin.h"
#include "standin/sound/output/outputs.h"
#include "standin/sound/run/manual_clock.h"
#include "standin/sound/state/library.h"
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

// The file at `path`, mapped read-only for as long as the object lives.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* bytes =
          ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (bytes != MAP_FAILED) {
        data_ = static_cast<const char*>(bytes);
        size_ = info.st_size;
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), static_cast<size_t>(size_));
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* data() const { return data_; }
  int64_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  int64_t size_ = 0;
};

int Checked(int error, const std::string& why, char* reason, int reasonSize) {
  if (reason != nullptr && reasonSize > 0) {
    const size_t n = std::min(why.size(), static_cast<size_t>(reasonSize) - 1);
    std::memcpy(reason, why.data(), n);
    reason[n] = '\0';
  }
  return error;
}

}  // namespace

int FSOUND_Standin_CheckFile(const char* path, int* lengthMs, char* reason, int reasonSize) {
  if (path == nullptr) return Checked(QV_FSERR_INVALID_PARAM, "names no file", reason, reasonSize);
  MappedFile file(path);
  if (file.data() == nullptr)
    return Checked(QV_FSERR_FILE_NOT_FOUND, "cannot be read as a whole", reason, reasonSize);
  int error = QV_FSERR_NONE;
  std::string refused;
  int length = 0;
  if (!fsound::Stream::Probe(file.data(), file.size(), &length, &error, &refused)) {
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
  return Checked(QV_FSERR_NONE, "", reason, reasonSize);
}
