// The hostile-path table and the scratch directory its rows make their
// paths in.
#include "tests/support/hostile_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/plugin_fixture.h"

// UniqueTempPath gives each object a directory of its own, so different rows and parallel test
// processes can use the same short names without meeting.
Scratch::Scratch() : dir_(UniqueTempPath("faults")) { ::mkdir(dir_.c_str(), 0755); }

Scratch::~Scratch() {
  // Newest first: an entry made inside a directory that was made earlier has to go before it, as
  // rmdir takes only an empty directory.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    // unlink removes files, FIFOs and the links themselves, not their targets, but refuses a
    // directory. rmdir then covers a path whose file was swapped for a directory, as the last row
    // does. A path that was never created fails both calls without effect.
    if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
  }
  ::rmdir(dir_.c_str());
  for (int fd : fds_) ::close(fd);
}

// Creates nothing: it only composes the path and records it for removal. Because recording comes
// before the caller makes the file, FIFO or link, a row that fails halfway is still cleaned up.
std::string Scratch::Path(const std::string& name) {
  const std::string path = dir_ + "/" + name;
  made_.push_back(path);
  return path;
}

std::string Scratch::File(const std::string& name, const std::string& bytes) {
  const std::string path = Path(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return path;
  // Empty `bytes` leave a file of length 0, which Sparse then extends.
  if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
  std::fclose(file);
  return path;
}

std::string Scratch::Sparse(const std::string& name, long long size) {
  // File has already recorded the path for removal, so only the length is left to set.
  const std::string path = File(name, "");
  const int fd = ::open(path.c_str(), O_WRONLY);
  // Only the length is set: no block of the disk is used.
  if (fd < 0) {
    ADD_FAILURE() << "open " << path;
    return path;
  }
  // off_t has to be 64 bits wide here: 4 GiB + 10 is 4294967306, which 32 bits would cut to 10.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) ADD_FAILURE() << "ftruncate " << size;
  ::close(fd);
  return path;
}

void Scratch::Keep(int fd) { fds_.push_back(fd); }

const std::string kHostileAudio(1000, 'a');

namespace {

constexpr long long kGiB = 1024LL * 1024 * 1024;

// Append mode leaves the first 256 KiB untouched, so the row can still expect exactly kLarge from
// a load that reads only the size it took.
std::string Grow(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fputs("-and-more-bytes-after-the-size-was-taken", file);
  std::fclose(file);
  return path;
}

// Works on the file itself, not on a new one under the same name, so a descriptor that is already
// open sees the shorter length too.
void TruncateTo(const std::string& path, off_t size) {
  if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
}

const std::string kOneByte = "R";
// Larger than any stdio buffer, so that the read after the size goes to the
// file itself and sees a change made in between.
const std::string kLarge = [] {
  std::string bytes(256 * 1024, '\0');
  // The period of 23 shares no factor with power-of-two block sizes, so a block copied to the
  // wrong place shows. Byte 4096, for example, is 'C' (4096 % 23 = 2), not 'A' as at the start.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
  return bytes;
}();

}  // namespace

// Building the table touches no disk: the lambdas run only when a test calls `make` or `atCopy`.
// With a streamLength of -1, `copies` tells the refusals apart: 0 means refused before any heap
// request, 1 means refused after the block for the copy was requested, as when the file shrinks.
const std::vector<HostilePath>& HostilePaths() {
  static const std::vector<HostilePath> rows = {
      {"missing file", [](Scratch& s) { return s.dir() + "/no-such-file.wav"; }, -1, nullptr, 0,
       nullptr},
      {"empty path", [](Scratch&) { return std::string(); }, -1, nullptr, 0, nullptr},
      {"directory", [](Scratch& s) { return s.dir(); }, -1, nullptr, 0, nullptr},
      {"root directory", [](Scratch&) { return std::string("/"); }, -1, nullptr, 0, nullptr},
      {"file named with a trailing slash",
       [](Scratch& s) { return s.File("plain", kHostileAudio) + "/"; }, -1, nullptr, 0, nullptr},
      {"FIFO without a writer",
       [](Scratch& s) {
         // A plain blocking open of a FIFO for reading waits until a writer comes, so a load that
         // opened it that way would hang here instead of failing.
         const std::string path = s.Path("fifo");
         if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
         return path;
       },
       -1, nullptr, 0, nullptr},
      {"FIFO with a writer that sends nothing",
       [](Scratch& s) {
         const std::string path = s.Path("fifo-held");
         if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
         // On Linux O_RDWR opens a FIFO without waiting for a reader. The descriptor has to stay
         // open until Scratch goes, or a reader would get end of file instead of silence.
         s.Keep(::open(path.c_str(), O_RDWR | O_NONBLOCK));  // a writer that stays silent
         return path;
       },
       -1, nullptr, 0, nullptr},
      {"/dev/zero", [](Scratch&) { return std::string("/dev/zero"); }, -1, nullptr, 0, nullptr},
      {"/dev/null", [](Scratch&) { return std::string("/dev/null"); }, -1, nullptr, 0, nullptr},
      {"/proc file of size 0 with content",
       [](Scratch&) { return std::string("/proc/self/status"); }, -1, nullptr, 0, nullptr},
      {"/proc file that is large when read",
       [](Scratch&) { return std::string("/proc/self/maps"); }, -1, nullptr, 0, nullptr},
      {"empty file", [](Scratch& s) { return s.File("empty", ""); }, -1, nullptr, 0, nullptr},
      {"one-byte file", [](Scratch& s) { return s.File("one", kOneByte); }, 1, &kOneByte, 1,
       nullptr},
      {"symbolic link to a file",
       [](Scratch& s) {
         const std::string target = s.File("target", kHostileAudio);
         const std::string link = s.Path("link");
         if (::symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink";
         return link;
       },
       1000, &kHostileAudio, 1, nullptr},
      {"symbolic link loop",
       [](Scratch& s) {
         // The link names itself, so resolving it ends in ELOOP.
         const std::string link = s.Path("loop");
         if (::symlink(link.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink";
         return link;
       },
       -1, nullptr, 0, nullptr},
      {"sparse file of exactly 2 GiB", [](Scratch& s) { return s.Sparse("2g", 2 * kGiB); }, -1,
       nullptr, 0, nullptr},
      {"sparse file of 3 GiB", [](Scratch& s) { return s.Sparse("3g", 3 * kGiB); }, -1, nullptr, 0,
       nullptr},
      {"sparse file of 4 GiB + 10 bytes (10 in 32 bits)",
       [](Scratch& s) { return s.Sparse("4g", 4 * kGiB + 10); }, -1, nullptr, 0, nullptr},
      {"file that grows after its size is taken",
       [](Scratch& s) { return s.File("grows", kLarge); }, 256 * 1024, &kLarge, 1,
       [](Scratch&, const std::string& path) { Grow(path); }},
      {"file that shrinks after its size is taken",
       [](Scratch& s) { return s.File("shrinks", kLarge); }, -1, nullptr, 1,
       [](Scratch&, const std::string& path) { TruncateTo(path, 100 * 1024); }},
      {"file emptied after its size is taken", [](Scratch& s) { return s.File("emptied", kLarge); },
       -1, nullptr, 1, [](Scratch&, const std::string& path) { TruncateTo(path, 0); }},
      {"file replaced by a directory after it is opened",
       [](Scratch& s) { return s.File("replaced", kHostileAudio); }, 1000, &kHostileAudio, 1,
       [](Scratch&, const std::string& path) {
         // The open file stays the one that was opened: the copy is its bytes.
         ::unlink(path.c_str());
         ::mkdir(path.c_str(), 0755);
       }},
  };
  return rows;
}

const HostilePath& HostilePathNamed(const std::string& name) {
  for (const HostilePath& row : HostilePaths()) {
    if (name == row.name) return row;
  }
  ADD_FAILURE() << "no hostile path called " << name;
  // ADD_FAILURE lets the function run on, and a reference must refer to something, so the first
  // row stands in.
  return HostilePaths().front();
}
