#include "standin/sound/state/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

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
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WavWriter::Open(const std::string& path, int rate) {
  Close();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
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
