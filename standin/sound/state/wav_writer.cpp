#include "standin/sound/state/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "standin/sound/state/posix_files.h"

namespace fsound {

namespace {

constexpr int kHeaderBytes = 44;
constexpr int kFrameBytes = 4;  // two 16-bit samples

void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A chunk's name or the format's: its characters, without a terminator.
template <size_t N>
void PutTag(unsigned char* p, const char (&tag)[N]) {
  std::copy_n(tag, N - 1, p);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = WriteSome(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether `info` is the device that `path` names.
bool IsDevice(const struct stat& info, const char* path) {
  struct stat device;
  return ::stat(path, &device) == 0 && S_ISCHR(device.st_mode) && device.st_rdev == info.st_rdev;
}

// Why a WAV output may not be written to what `info` describes, or null. A
// regular file takes it; so do /dev/null, to throw the mix away, and
// /dev/full, which fails every write as a full disk does: neither keeps
// anything, and both take the rewrites of the header. Anything else is
// refused: a FIFO or a socket would hold the mix until someone reads it, a
// terminal cannot take the rewrites, and a disk would be overwritten.
const char* RefusedKind(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return nullptr;
  if (S_ISCHR(info.st_mode) && (IsDevice(info, "/dev/null") || IsDevice(info, "/dev/full")))
    return nullptr;
  if (S_ISDIR(info.st_mode)) return "is a directory, not a file";
  if (S_ISFIFO(info.st_mode)) return "is a named pipe (FIFO), not a regular file";
  if (S_ISCHR(info.st_mode)) return "is a character device, not a regular file";
  if (S_ISBLK(info.st_mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(info.st_mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

}  // namespace

bool WavWriter::Open(const std::string& path, int rate, std::string* why) {
  Close();
  // Without blocking, so that a FIFO cannot hold the open until a reader
  // comes: with no reader the open fails (ENXIO), with one the type refuses
  // it. Truncated only once it is known to be a file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kOpenBinary,
                0644);
  if (fd < 0) {
    const int error = errno;
    struct stat info;
    const char* kind = ::stat(path.c_str(), &info) == 0 ? RefusedKind(info) : nullptr;
    *why = kind != nullptr ? path + " " + kind : std::strerror(error);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  if (const char* kind = RefusedKind(info)) {
    *why = path + " " + kind;
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if ((S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  rate_ = rate;
  frames_ = 0;
  framesWritten_ = 0;
  failed_ = false;
  WriteHeader();
  lseek(fd_, kHeaderBytes, SEEK_SET);
  return true;
}

void WavWriter::WriteHeader() {
  // Sizes beyond what the 32-bit fields hold are written as their maximum.
  uint64_t dataBytes = static_cast<uint64_t>(framesWritten_) * kFrameBytes;
  uint32_t data32 = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu - 36));
  unsigned char h[kHeaderBytes];
  PutTag(h, "RIFF");
  PutU32(h + 4, 36 + data32);
  PutTag(h + 8, "WAVEfmt ");
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);  // PCM
  PutU16(h + 22, 2);  // stereo
  PutU32(h + 24, static_cast<uint32_t>(rate_));
  PutU32(h + 28, static_cast<uint32_t>(rate_) * kFrameBytes);
  PutU16(h + 32, kFrameBytes);
  PutU16(h + 34, 16);
  PutTag(h + 36, "data");
  PutU32(h + 40, data32);
  ssize_t ignored = pwrite(fd_, h, sizeof h, 0);
  (void)ignored;
}

void WavWriter::Append(const int16_t* samples, int64_t frames) {
  if (fd_ < 0 || frames <= 0) return;
  frames_ += frames;
  if (failed_) return;
  // The samples are little-endian on every machine this builds for.
  if (!WriteAll(fd_, samples, static_cast<size_t>(frames) * kFrameBytes)) {
    Fail(errno);
    return;
  }
  framesWritten_ += frames;
  WriteHeader();
}

void WavWriter::Fail(int error) {
  failed_ = true;
  // A block written in part leaves no half frame after the data.
  if (ftruncate(fd_, kHeaderBytes + static_cast<off_t>(framesWritten_) * kFrameBytes) == 0) {
    lseek(fd_, 0, SEEK_END);
  }
  std::fprintf(stderr,
               "fsound: writing the WAV output %s failed after %.1f s (%s): the rest of the mix "
               "is discarded\n",
               path_.c_str(), static_cast<double>(framesWritten_) / rate_, std::strerror(error));
  std::fflush(stderr);
}

void WavWriter::AppendSilence(int64_t frames) {
  static const int16_t kZeros[2 * 1024] = {};
  if (failed_ && fd_ >= 0 && frames > 0) {
    frames_ += frames;
    return;
  }
  while (frames > 0) {
    int64_t n = std::min<int64_t>(frames, 1024);
    Append(kZeros, n);
    frames -= n;
  }
}

void WavWriter::Close() {
  if (fd_ < 0) return;
  WriteHeader();
  close(fd_);
  fd_ = -1;
}

}  // namespace fsound
