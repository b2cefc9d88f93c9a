// Peak resident size of one load, in a process of its own: prints the
// process's peak resident size (getrusage) just before and just after one
// LoadStreamFile of FILE (with a sound library that does nothing), or one
// bare read of it.
//
//   plugin_load_peak plugin|bare FILE
//   -> before_kib=N after_kib=M file_kib=S
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/stream_player.h"
#include "bench/plugin/bench_file.h"
#include "bench/plugin/bench_host.h"
#include "control/control_message.h"

namespace {
long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "plugin") != 0 && std::strcmp(argv[1], "bare") != 0)) {
    std::fprintf(stderr, "usage: %s plugin|bare FILE\n", argv[0]);
    return 2;
  }
  struct stat info;
  if (::stat(argv[2], &info) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  PluginDriver& plugin = bench_host::Plugin();
  HandlerInstance* instance = plugin.Create();
  ControlMessage load{};
  std::strncpy(load.text, argv[2], CTL_TEXT_SIZE - 1);

  const long before = PeakKiB();
  char* bare = nullptr;
  bool loaded;
  if (std::strcmp(argv[1], "plugin") == 0) {
    plugin.Send(CTL_LOAD, &load);
    loaded = CurrentStreamPlayer().fileCopy != nullptr;
  } else {
    std::int64_t size = 0;
    bare = bench_file::BareRead(argv[2], &size);  // kept, as the plugin keeps its copy
    loaded = bare != nullptr;
  }
  const long after = PeakKiB();
  std::printf("before_kib=%ld after_kib=%ld file_kib=%lld\n", before, after,
              static_cast<long long>(info.st_size / 1024));
  std::free(bare);
  plugin.Destroy(instance);
  return loaded ? 0 : 1;
}
