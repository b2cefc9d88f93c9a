// Loads of paths that are not plain audio files, each a row: what the path
// is, and what the player must show afterwards. Every row first plays a
// stream, so each also proves that the previous stream is closed and its
// copy freed; every row runs under a watchdog, so a load that blocks fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "plugin_fixture.h"

namespace {

// A directory of its own per row, removed with everything in it.
class Scratch {
 public:
  Scratch() : dir_(UniqueTempPath("faults")) { ::mkdir(dir_.c_str(), 0755); }
  ~Scratch() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
    }
    ::rmdir(dir_.c_str());
    for (int fd : fds_) ::close(fd);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Path(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    made_.push_back(path);
    return path;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return path;
    if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
    std::fclose(file);
    return path;
  }
  std::string Sparse(const std::string& name, long long size) {
    const std::string path = File(name, "");
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Only the length is set: no block of the disk is used.
    if (fd >= 0) {
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0) ADD_FAILURE() << "ftruncate " << size;
      ::close(fd);
    }
    return path;
  }
  void Keep(int fd) { fds_.push_back(fd); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> made_;
  std::vector<int> fds_;
};

constexpr long long kGiB = 1024LL * 1024 * 1024;
const std::string kPlaying = "RIFF-the-stream-that-plays-before";

struct LoadRow {
  const char* name;
  std::function<std::string(Scratch&)> make;  // gives the path to load
  long long streamLength;                     // -1: no stream afterwards
  const std::string* bytes;                   // what the stream was given, when one plays
  std::size_t copies;                         // heap requests the load makes
  std::function<void(Scratch&, const std::string&)> atCopy;  // between size and read
};

std::string Grow(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fputs("-and-more-bytes-after-the-size-was-taken", file);
  std::fclose(file);
  return path;
}

void TruncateTo(const std::string& path, off_t size) {
  if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
}

const std::string kAudio(1000, 'a');
const std::string kOneByte = "R";
// Larger than any stdio buffer, so that the read after the size goes to the
// file itself and sees a change made in between.
const std::string kLarge = [] {
  std::string bytes(256 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
  return bytes;
}();

const LoadRow kRows[] = {
    {"missing file", [](Scratch& s) { return s.dir() + "/no-such-file.wav"; }, -1, nullptr, 0, nullptr},
    {"empty path", [](Scratch&) { return std::string(); }, -1, nullptr, 0, nullptr},
    {"directory", [](Scratch& s) { return s.dir(); }, -1, nullptr, 0, nullptr},
    {"root directory", [](Scratch&) { return std::string("/"); }, -1, nullptr, 0, nullptr},
    {"file named with a trailing slash",
     [](Scratch& s) { return s.File("plain", kAudio) + "/"; }, -1, nullptr, 0, nullptr},
    {"FIFO without a writer",
     [](Scratch& s) {
       const std::string path = s.Path("fifo");
       if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
       return path;
     },
     -1, nullptr, 0, nullptr},
    {"FIFO with a writer that sends nothing",
     [](Scratch& s) {
       const std::string path = s.Path("fifo-held");
       if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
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
    {"one-byte file", [](Scratch& s) { return s.File("one", kOneByte); }, 1, &kOneByte, 1, nullptr},
    {"symbolic link to a file",
     [](Scratch& s) {
       const std::string target = s.File("target", kAudio);
       const std::string link = s.Path("link");
       if (::symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink";
       return link;
     },
     1000, &kAudio, 1, nullptr},
    {"symbolic link loop",
     [](Scratch& s) {
       const std::string link = s.Path("loop");
       if (::symlink(link.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink";
       return link;
     },
     -1, nullptr, 0, nullptr},
    {"sparse file of exactly 2 GiB", [](Scratch& s) { return s.Sparse("2g", 2 * kGiB); }, -1, nullptr, 0,
     nullptr},
    {"sparse file of 3 GiB", [](Scratch& s) { return s.Sparse("3g", 3 * kGiB); }, -1, nullptr, 0, nullptr},
    {"sparse file of 4 GiB + 10 bytes (10 in 32 bits)",
     [](Scratch& s) { return s.Sparse("4g", 4 * kGiB + 10); }, -1, nullptr, 0, nullptr},
    {"file that grows after its size is taken",
     [](Scratch& s) { return s.File("grows", kLarge); }, 256 * 1024, &kLarge, 1,
     [](Scratch&, const std::string& path) { Grow(path); }},
    {"file that shrinks after its size is taken",
     [](Scratch& s) { return s.File("shrinks", kLarge); }, -1, nullptr, 1,
     [](Scratch&, const std::string& path) { TruncateTo(path, 100 * 1024); }},
    {"file emptied after its size is taken",
     [](Scratch& s) { return s.File("emptied", kLarge); }, -1, nullptr, 1,
     [](Scratch&, const std::string& path) { TruncateTo(path, 0); }},
    {"file replaced by a directory after it is opened",
     [](Scratch& s) { return s.File("replaced", kAudio); }, 1000, &kAudio, 1,
     [](Scratch&, const std::string& path) {
       // The open file stays the one that was opened: the copy is its bytes.
       ::unlink(path.c_str());
       ::mkdir(path.c_str(), 0755);
     }},
};

class LoadFault : public PluginTest, public ::testing::WithParamInterface<LoadRow> {
 protected:
  void TearDown() override {
    test_heap::Remove();
    PluginTest::TearDown();
  }
};

TEST_P(LoadFault, EndsWithTheExpectedStreamAndNothingHeld) {
  const LoadRow& row = GetParam();
  Scratch scratch;
  const std::string path = row.make(scratch);
  test_heap::Install();
  HandlerInstance* instance = NewInstance();
  ASSERT_NE(instance, nullptr);
  TempFile playing(kPlaying);
  LoadAndClear(playing);
  test_heap::Current().requests.clear();
  if (row.atCopy) {
    test_heap::Current().onRequest = [&](std::size_t) { row.atCopy(scratch, path); };
  }

  {
    faults::Watchdog watchdog(std::string("load of ") + row.name, 10);
    SendText(CTL_LOAD, path);
  }
  test_heap::Current().onRequest = nullptr;

  EXPECT_EQ(CountCalls("FSOUND_Stream_Close"), 1u) << "the previous stream is closed first";
  EXPECT_STREQ(instance->description, path.c_str()) << "the description shows the path";
  EXPECT_EQ(test_heap::Current().requests.size(), row.copies);
  const StreamPlayer& player = CurrentStreamPlayer();
  if (row.streamLength < 0) {
    EXPECT_EQ(player.stream, nullptr);
    EXPECT_EQ(player.fileCopy, nullptr);
    EXPECT_EQ(player.channel, -1);
    EXPECT_EQ(CountCalls("FSOUND_Stream_PlayEx"), 0u);
    EXPECT_EQ(test_heap::Current().live, 1) << "only the instance: a copy that does not play is not held";
  } else {
    ASSERT_NE(player.stream, nullptr);
    ASSERT_FALSE(fake_sound::Opened().empty());
    const OpenedStream& opened = fake_sound::Opened().back();
    EXPECT_EQ(opened.length, row.streamLength);
    EXPECT_EQ(opened.bytes, *row.bytes) << "the copy holds the bytes the size was taken of";
    EXPECT_EQ(test_heap::Current().live, 2) << "the instance and exactly the one copy are held";
  }
  DestroyTracked(instance);
  EXPECT_EQ(test_heap::Current().live, 0) << "everything given back after destruction";
  EXPECT_EQ(test_heap::Current().releasedUnknown, 0);
}

std::string RowName(const ::testing::TestParamInfo<LoadRow>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadFault, ::testing::ValuesIn(kRows), RowName);

// The one row that needs another user: a file without read permission.
// Root reads it anyway, so as root the load runs in a child process that has
// dropped to the unprivileged user "nobody"; the child first proves that it
// really cannot open the file, so the row cannot pass by accident.
class UnreadableFile : public PluginTest {};

TEST_F(UnreadableFile, GivesNoStreamAndHoldsNothing) {
  Scratch scratch;
  const std::string path = scratch.File("secret", kAudio);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod(scratch.dir().c_str(), 0755), 0);
  HandlerInstance* instance = NewInstance();
  ASSERT_NE(instance, nullptr);

  const unsigned uid = ::geteuid() == 0 ? 65534u : ::geteuid();
  const unsigned gid = ::geteuid() == 0 ? 65534u : ::getegid();
  std::string message;
  const faults::ChildResult result = faults::RunAsUser(
      uid, gid,
      [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
          std::fprintf(stderr, "the file is readable by uid %u: the row proves nothing\n", uid);
          ::close(fd);
          return false;
        }
        test_heap::Install();
        ClearCallLog();
        SendText(CTL_LOAD, path);
        const StreamPlayer& player = CurrentStreamPlayer();
        const bool held = player.stream != nullptr || player.fileCopy != nullptr;
        const bool ok = !held && player.channel == -1 && test_heap::Current().requests.empty() &&
                        CountCalls("FSOUND_Stream_Open") == 0 &&
                        std::strcmp(instance->description, path.c_str()) == 0;
        if (!ok) std::fprintf(stderr, "the unreadable file was taken\n");
        return ok;
      },
      10, &message);
  if (result == faults::ChildResult::kCannotDropPrivileges) {
    GTEST_SKIP() << "running as root and " << message << ": cannot test an unreadable file";
  }
  EXPECT_EQ(result, faults::ChildResult::kPassed) << message;
}

}  // namespace
