// The module-wide stream player.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 64-bit file offsets on 32-bit POSIX builds too
#endif

#include "audio/stream_player.h"

#include <cstdio>
#include <limits>

#include "audio/double_arithmetic.h"
#include "audio/heap.h"

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// The one player of this library; read and written only by the operations
// below (and read through CurrentStreamPlayer).
StreamPlayer player;

constexpr unsigned int kStreamOpenMode = FSOUND_LOADMEMORY | FSOUND_MPEGACCURATE | FSOUND_HW2D;
static_assert(kStreamOpenMode == 0xA8000, "memory block, accurate MPEG, 2D hardware sound");

// Opens `path` for reading bytes, but only when it names a regular file:
// a directory opens on POSIX and then fails to give a size, and a device or
// FIFO has no size at all. The POSIX open does not block, so a FIFO without a
// writer cannot hang the host.
std::FILE* OpenRegularFile(const char* path) {
#if defined(_WIN32)
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    return nullptr;
  }
  return file;
#else
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
#endif
}

// The file's size in bytes, taken by moving to its end and back to its
// start; -1 when it cannot be taken.
std::int64_t TakeFileSize(std::FILE* file) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t size = _ftelli64(file);
  if (_fseeki64(file, 0, SEEK_SET) != 0) return -1;
#else
  if (::fseeko(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t size = ::ftello(file);
  if (::fseeko(file, 0, SEEK_SET) != 0) return -1;
#endif
  return size;
}

// Reads the whole file into a new block of exactly `size` bytes; null when
// it cannot be allocated or the read yields fewer bytes.
char* CopyFile(std::FILE* file, std::size_t size) {
  auto* copy = static_cast<char*>(HeapAllocate(size));
  if (copy == nullptr) return nullptr;
  if (std::fread(copy, size, 1, file) != 1) {
    HeapRelease(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

const StreamPlayer& CurrentStreamPlayer() { return player; }

void ReleaseStream() {
  if (player.stream == nullptr) return;
  FSOUND_Stream_Close(player.stream);
  player.stream = nullptr;
  if (player.fileCopy != nullptr) {
    HeapRelease(player.fileCopy);  // only now: the stream read from it until closed
    player.fileCopy = nullptr;
  }
  player.channel = -1;
}

void LoadStreamFile(const char* path) {
  ReleaseStream();
  player.channel = -1;
  if (path == nullptr) return;

  std::FILE* file = OpenRegularFile(path);
  if (file == nullptr) return;
  const std::int64_t size = TakeFileSize(file);
  // The sound library takes the length as a signed 32-bit count, and an empty
  // block is no audio file: neither is handed over.
  char* copy = nullptr;
  if (size > 0 && size <= std::numeric_limits<int32_t>::max()) {
    copy = CopyFile(file, static_cast<std::size_t>(size));
  }
  std::fclose(file);
  if (copy == nullptr) return;

  FSOUND_STREAM* stream = FSOUND_Stream_Open(copy, kStreamOpenMode, 0, static_cast<int>(size));
  if (stream == nullptr) {
    HeapRelease(copy);  // nothing reads it: free it now rather than at the next load
    return;
  }
  player.stream = stream;
  player.fileCopy = copy;
  StartStream();
}

void StartStream() {
  if (player.stream == nullptr) return;
  player.channel = FSOUND_Stream_PlayEx(FSOUND_FREE, player.stream, nullptr, 1);
  FSOUND_SetPaused(player.channel, 0);
}

void TogglePause() {
  if (player.stream == nullptr) return;
  const signed char paused = FSOUND_GetPaused(player.channel);
  FSOUND_SetPaused(player.channel, paused == 1 ? 0 : 1);
}

void StopStream() {
  if (player.stream == nullptr) return;
  FSOUND_SetPaused(player.channel, 1);
  FSOUND_Stream_Stop(player.stream);
}

void RestartStream() {
  if (player.stream == nullptr) return;
  FSOUND_Stream_SetTime(player.stream, 0);
  StartStream();
}

void SeekFraction(double fraction) {
  if (player.stream == nullptr) return;
  const int32_t length = FSOUND_Stream_GetLengthMs(player.stream);
  FSOUND_Stream_SetTime(player.stream, TruncatedProduct(fraction, length));
}

void SetStreamFrequency(int32_t hertz) {
  if (player.stream == nullptr) return;
  FSOUND_SetFrequency(player.channel, hertz);
}

void SetStreamVolume(int32_t volume) {
  if (player.stream == nullptr) return;
  FSOUND_SetVolume(player.channel, volume);
}

int32_t PositionPerMille() {
  if (player.stream == nullptr) return 0;
  const int32_t time = FSOUND_Stream_GetTime(player.stream);
  const int32_t length = FSOUND_Stream_GetLengthMs(player.stream);
  return TruncatedPerMille(time, length);
}
