// The hostile paths a load must survive, as one table that the unit and
// fault suites both read: what each path is, how to make it in a scratch
// directory, and what the player must show after loading it.
#ifndef QV_TESTS_SUPPORT_HOSTILE_PATHS_H
#define QV_TESTS_SUPPORT_HOSTILE_PATHS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A directory of its own per row, removed with everything in it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A path in the directory, removed at the end.
  std::string Path(const std::string& name);
  // A file with `bytes`.
  std::string File(const std::string& name, const std::string& bytes);
  // A file of `size` bytes that uses no block of the disk.
  std::string Sparse(const std::string& name, long long size);
  // A descriptor to close at the end.
  void Keep(int fd);
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> made_;
  std::vector<int> fds_;
};

struct HostilePath {
  const char* name;
  std::function<std::string(Scratch&)> make;  // gives the path to load
  long long streamLength;                     // -1: no stream afterwards
  const std::string* bytes;                   // what the stream was given, when one plays
  std::size_t copies;                         // heap requests the load makes
  std::function<void(Scratch&, const std::string&)> atCopy;  // between size and read
};

// The bytes of the plain files the rows make (1000 of them).
extern const std::string kHostileAudio;

// Every row, in order.
const std::vector<HostilePath>& HostilePaths();
// The row called `name`; a test failure (and the first row) when there is none.
const HostilePath& HostilePathNamed(const std::string& name);

#endif
