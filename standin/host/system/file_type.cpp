/*
 * Looks at what a path names with stat before fopen touches it, so anything stat shows to be a
 * directory, FIFO or device is turned away unopened. POSIX takes its wording from TypeProblem,
 * while Windows tells apart only directories and other non-files.
 */
#include "standin/host/system/file_type.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace layout_host {

#if !defined(_WIN32)
const char* TypeProblem(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a directory, not a file";
  if (S_ISFIFO(mode)) return "is a named pipe (FIFO), not a regular file";
  if (S_ISCHR(mode)) return "is a character device, not a regular file";
  if (S_ISBLK(mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}
#endif

std::string NotARegularFile(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path.c_str(), &info) != 0) return "";
  if ((info.st_mode & _S_IFMT) == _S_IFDIR) return "is a directory, not a file";
  if ((info.st_mode & _S_IFMT) != _S_IFREG) return "is not a regular file";
  return "";
#else
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return "";
  const char* problem = TypeProblem(info.st_mode);
  // TypeProblem's null for a regular file must become "", since a std::string cannot be built from
  // a null pointer.
  return problem == nullptr ? "" : problem;
#endif
}

std::FILE* OpenRegularFileToRead(const std::string& path, std::string* error) {
  const std::string notRegular = NotARegularFile(path);
  if (!notRegular.empty()) {
    *error = notRegular;
    return nullptr;
  }
  // A path that stat could not look at gets here too.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) *error = "cannot be read";
  return file;
}

}  // namespace layout_host
