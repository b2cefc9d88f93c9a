/*
 * Sets up what a fuzz run works on: a temporary working directory of test files and one plugin
 * driver. EnterScratchDirectory records the path in scratchDir, which the exit handler later uses
 * to delete the directory.
 */
#include "fuzz/harness_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fake_host.h"

namespace harness {
namespace {

void WriteFile(const char* name, std::size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return;
  for (std::size_t i = 0; i < size; ++i) std::fputc(static_cast<int>('A' + i % 26), file);
  std::fclose(file);
}

char scratchDir[64];

// The working directory goes when the fuzzer ends normally.
void RemoveScratchDirectory() {
  // rmdir removes only empty directories, so a file missing from this list would keep the
  // directory alive.
  for (const char* name : {"a", "b", "empty", "fifo", "sparse", "input.audio"}) {
    ::unlink((std::string(scratchDir) + "/" + name).c_str());
  }
  ::rmdir((std::string(scratchDir) + "/dir").c_str());
  ::rmdir(scratchDir);
}

}  // namespace

void CheckFailed(const char* what) {
  std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  std::abort();
}

void EnterScratchDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // A 39-character TMPDIR needs 55 bytes with suffix and terminator; truncation would cut the X's
  // that mkdtemp replaces.
  std::snprintf(scratchDir, sizeof scratchDir, "%s/qv_fuzz_XXXXXX",
                tmp != nullptr && std::strlen(tmp) < 40 ? tmp : "/tmp");
  if (::mkdtemp(scratchDir) == nullptr || ::chdir(scratchDir) != 0) {
    std::perror("scratch directory");
    std::abort();
  }
  std::atexit(&RemoveScratchDirectory);
  WriteFile("a", 1);
  WriteFile("b", 100);
  WriteFile("empty", 0);
  ::mkdir("dir", 0755);
  ::mkfifo("fifo", 0600);
  const int fd = ::open("sparse", O_CREAT | O_WRONLY, 0600);
  if (fd >= 0) {
    // Extends the file without writing data; LL keeps the product, 3221225472, from overflowing
    // int.
    if (::ftruncate(fd, 3LL * 1024 * 1024 * 1024) != 0) std::perror("ftruncate");
    ::close(fd);
  }
}

PluginDriver& ActivatedPlugin() {
  // Built on the first call and reused, while Activate runs on every call.
  static PluginDriver plugin(fake_host::Host());
  Check(plugin.Activate() == HOST_AFUNC_OK, "activation with version 4");
  return plugin;
}

}  // namespace harness
