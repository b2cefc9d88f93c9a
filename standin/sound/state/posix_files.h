/*
 * The POSIX file calls that the WAV writer and the file check make, on
 * every system the library builds for. On Linux they are the system's own.
 * On Windows the C runtime (msvcrt) has open, read, write, lseek, fstat and
 * ftruncate but none of the flags below, no pwrite and no fcntl: the flags
 * are 0 there (a FIFO, a terminal and close-on-exec are not met), pwrite
 * moves and writes (the file has one writer), and fcntl has nothing to set.
 * kOpenBinary is the flag that keeps the runtime from translating line ends
 * in a file's bytes: every open of a file's bytes ORs it in. ReadSome and
 * WriteSome are read(2) and write(2), whose count the Windows runtime takes
 * as an unsigned int.
 */
#ifndef QV_STANDIN_SOUND_STATE_POSIX_FILES_H
#define QV_STANDIN_SOUND_STATE_POSIX_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(_WIN32)

#include <io.h>

#include <cstddef>

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef F_GETFL
#define F_GETFL 3
#endif
#ifndef F_SETFL
#define F_SETFL 4
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) 0
#endif

namespace fsound {
constexpr int kOpenBinary = O_BINARY;
inline ssize_t WriteSome(int fd, const void* data, size_t size) {
  constexpr size_t kLargestWrite = size_t{1} << 30;
  return write(fd, data, static_cast<unsigned int>(size < kLargestWrite ? size : kLargestWrite));
}
inline ssize_t ReadSome(int fd, void* data, size_t size) {
  constexpr size_t kLargestRead = size_t{1} << 30;
  return read(fd, data, static_cast<unsigned int>(size < kLargestRead ? size : kLargestRead));
}
}  // namespace fsound

inline ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  if (lseek(fd, at, SEEK_SET) < 0) return -1;
  return write(fd, data, static_cast<unsigned int>(size));
}

inline int fcntl(int, int, ...) { return 0; }

#else

namespace fsound {
constexpr int kOpenBinary = 0;
inline ssize_t WriteSome(int fd, const void* data, size_t size) { return write(fd, data, size); }
inline ssize_t ReadSome(int fd, void* data, size_t size) { return read(fd, data, size); }
}  // namespace fsound

#endif

#endif
