#include "standin/host/playback/audio_check.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <cstdio>
#else
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

#if defined(LAYOUT_HOST_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#include "platform/fsound.h"
#include "standin/host/system/dynamic_library.h"
#include "standin/host/system/file_type.h"
#if defined(LAYOUT_HOST_HAVE_SNDFILE)
#include "standin/sound/decode/loaded_library.h"
#endif

namespace layout_host {

namespace {

// The plugin hands the sound library the file's length as a signed 32-bit
// number, so it loads no larger file.
constexpr long long kMaxAudioBytes = 0x7FFFFFFFLL;

// The stand-in sound library's own check: the code its stream open runs.
using StandinCheckFile = int (*)(const char* path, int* lengthMs, char* reason, int reasonSize);

StandinCheckFile FindStandinCheck() {
  static const char* const kSoundModules[] = {QV_FSOUND_DLL_NAME, nullptr};
  return reinterpret_cast<StandinCheckFile>(
      ProcessSymbol("FSOUND_Standin_CheckFile", kSoundModules));
}

#if defined(LAYOUT_HOST_HAVE_SNDFILE)
// libsndfile, loaded the first time a file is checked without the stand-in:
// with the stand-in in the process (every run of the shipped plugin) it is
// never needed, nor the codec libraries it brings.
#define QV_SNDFILE_FUNCTIONS(X) X(sf_open_fd) X(sf_strerror) X(sf_close)
QV_FUNCTION_TABLE(SndfileFunctions, "libsndfile.so.1", QV_SNDFILE_FUNCTIONS);
#endif

std::string SystemError(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

#if !defined(_WIN32)
// An open file descriptor, closed when its owner goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

std::string UserHome(const std::string& name) {
  passwd* entry = name.empty() ? getpwuid(getuid()) : getpwnam(name.c_str());
  if (entry == nullptr || entry->pw_dir == nullptr) return "";
  return entry->pw_dir;
}
#endif

// What the sound library in the process makes of the regular file at `path`
// when it is the stand-in, which can be asked (the real one cannot);
// otherwise what libsndfile, where the build has it and it can be loaded,
// opens is a fair guess of what plays. Its problem or its length goes into
// *check. `fd` is the file opened for reading, where the system has
// descriptors.
void CheckContents(const std::string& path, [[maybe_unused]] int fd, AudioFileCheck* check) {
  if (StandinCheckFile standinCheck = FindStandinCheck()) {
    char reason[512] = "";
    int lengthMs = -1;
    if (standinCheck(path.c_str(), &lengthMs, reason, sizeof reason) != 0) {
      check->problem = reason;
      return;
    }
    check->note = reason;
    check->lengthMs = lengthMs;
    return;
  }
#if defined(LAYOUT_HOST_HAVE_SNDFILE)
  // Without libsndfile the host cannot judge the file: it says nothing.
  const SndfileFunctions* sndfile = fsound::LoadedFunctions<SndfileFunctions>();
  if (sndfile == nullptr) return;
  SF_INFO audio = {};
  SNDFILE* sound = sndfile->sf_open_fd(fd, SFM_READ, &audio, SF_FALSE);
  if (sound == nullptr) {
    check->problem = std::string("is not audio the sound library can open (") +
                     sndfile->sf_strerror(nullptr) + ")";
    return;
  }
  sndfile->sf_close(sound);
  if (audio.samplerate > 0 && audio.frames >= 0) {
    // In two steps, so that a frame count near the largest there is (what
    // libsndfile gives for an unknown length) does not overflow.
    const long long frames = audio.frames, rate = audio.samplerate;
    check->lengthMs = frames / rate * 1000 + frames % rate * 1000 / rate;
  }
#endif
}

}  // namespace

std::string ExpandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  std::string home;
  if (name.empty()) {
    const char* variable = std::getenv("HOME");
#if defined(_WIN32)
    if (variable == nullptr) variable = std::getenv("USERPROFILE");
#endif
    if (variable != nullptr) {
      home = variable;
#if !defined(_WIN32)
    } else {
      home = UserHome("");
#endif
    }
    if (variable == nullptr && home.empty()) return path;
  } else {
#if defined(_WIN32)
    return path;
#else
    home = UserHome(name);
    if (home.empty()) return path;
#endif
  }
  // "~/" with a home of "/" is "/", not "//".
  if (!rest.empty() && !home.empty() && home.back() == '/') home.pop_back();
  return home + rest;
}

AudioFileCheck CheckAudioFile(const std::string& path) {
  AudioFileCheck check;
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path.c_str(), &info) != 0) {
    check.problem = errno == ENOENT ? "no such file" : "cannot be looked at: " + SystemError(errno);
    return check;
  }
  if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
    check.problem = "is a directory, not a file";
    return check;
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    check.problem = "is not a regular file";
    return check;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    check.problem = "cannot be read: " + SystemError(errno);
    return check;
  }
  std::fclose(file);
  const int descriptor = -1;  // the file is not held open
#else
  // The type first, from the directory entry (following links, as the
  // plugin's open does): opening a FIFO or a device could block.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    check.problem = errno == ENOENT ? "no such file" : "cannot be looked at: " + SystemError(errno);
    return check;
  }
  if (const char* problem = TypeProblem(info.st_mode)) {
    check.problem = problem;
    return check;
  }
  // Even so the open does not wait: should the path be swapped for a FIFO
  // after the look, O_NONBLOCK keeps it from blocking, and the type is
  // checked again on what was opened.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    check.problem = "cannot be read: " + SystemError(errno);
    return check;
  }
  if (::fstat(file.get(), &info) != 0 || TypeProblem(info.st_mode) != nullptr) {
    check.problem = "changed while it was looked at; it is not a regular file now";
    return check;
  }
  const int descriptor = file.get();
#endif
  const long long size = info.st_size;
  if (size == 0) {
    check.problem = "is empty, not audio";
    return check;
  }
  if (size > kMaxAudioBytes) {
    check.problem = "is 2 GiB or larger, more than the sound library takes";
    return check;
  }
  CheckContents(path, descriptor, &check);
  return check;
}

}  // namespace layout_host
