// What kind of file a path names, read from its directory entry alone: a
// FIFO or a device must never be opened by a program that only means to read
// a file, because the open itself may wait for a writer or for hardware.
#ifndef LAYOUT_HOST_FILE_TYPE_H
#define LAYOUT_HOST_FILE_TYPE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace layout_host {

#if !defined(_WIN32)
// Why a file of this type (st_mode) is not a regular file, or null for a
// regular file.
const char* TypeProblem(mode_t mode);
#endif

// Why the file at `path` (links followed) is not a regular file, as "is a
// named pipe (FIFO), not a regular file", "is a directory, not a file", ...;
// "" when it is a regular file or cannot be looked at (nothing is there, no
// permission): an open then says why itself, without any risk of blocking.
std::string NotARegularFile(const std::string& path);

// The regular file at `path`, opened for reading in binary mode; null, with
// why in `error` ("is a directory, not a file", "cannot be read"), when it
// is no regular file or cannot be opened. The caller closes it.
std::FILE* OpenRegularFileToRead(const std::string& path, std::string* error);

}  // namespace layout_host

#endif
