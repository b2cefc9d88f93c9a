// The benchmarks' large file: made once with a byte pattern, read once so
// that it sits in the page cache, and reused by every case.
#ifndef QV_BENCH_PLUGIN_BENCH_FILE_H
#define QV_BENCH_PLUGIN_BENCH_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_file {

constexpr std::int64_t kLoadBytes = 256LL * 1024 * 1024;

// The directory for the benchmarks' files: $QV_BENCH_DIR, else /tmp.
inline std::string Directory() {
  const char* dir = std::getenv("QV_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A file of exactly `bytes` bytes at `path` (kept when it already has that
// size), then read through once.
inline bool Prepare(const std::string& path, std::int64_t bytes) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || info.st_size != bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t left = bytes; left > 0;) {
      const std::size_t n = left < static_cast<std::int64_t>(chunk.size())
                                ? static_cast<std::size_t>(left)
                                : chunk.size();
      if (std::fwrite(chunk.data(), n, 1, file) != 1) {
        std::fclose(file);
        return false;
      }
      left -= static_cast<std::int64_t>(n);
    }
    std::fclose(file);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> chunk(1 << 20);
  while (std::fread(chunk.data(), 1, chunk.size(), file) > 0) {
  }
  std::fclose(file);
  return true;
}

inline std::string LoadFilePath() { return Directory() + "/qv_plugin_bench_256MiB.bin"; }

// The baseline of a load: open, seek to the end, tell, seek back, allocate,
// one read of the whole file, close. Returns the block (the caller frees it)
// or null.
inline char* BareRead(const char* path, std::int64_t* size) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  ::fseeko(file, 0, SEEK_END);
  *size = ::ftello(file);
  ::fseeko(file, 0, SEEK_SET);
  auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(*size)));
  if (block != nullptr && std::fread(block, static_cast<std::size_t>(*size), 1, file) != 1) {
    std::free(block);
    block = nullptr;
  }
  std::fclose(file);
  return block;
}

}  // namespace bench_file

#endif
