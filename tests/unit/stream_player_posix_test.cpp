// Loads of paths that only POSIX systems offer: a directory that opens, a
// device, a FIFO without a writer, a sparse file beyond 32 bits (rows of the
// hostile-path table in tests/support/hostile_paths.cpp), a file that reads
// short, an unreadable file.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/hostile_paths.h"
#include "tests/support/plugin_fixture.h"

namespace {

class PosixLoad : public PluginTest {
 protected:
  void ExpectNoStreamFrom(const std::string& path, std::size_t allocations) {
    test_heap::Install();
    TempFile playing("playing");
    LoadAndClear(playing);
    test_heap::Current().requests.clear();
    LoadStreamFile(path.c_str());
    EXPECT_EQ(CallNames(), std::vector<std::string>{"FSOUND_Stream_Close"}) << path;
    EXPECT_EQ(test_heap::Current().requests.size(), allocations) << path;
    EXPECT_EQ(test_heap::Current().live, 0);
    EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
    EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
    EXPECT_EQ(CurrentStreamPlayer().channel, -1);
  }
  // The same for the path that the hostile-path row `name` makes; the row
  // must be one that gives no stream.
  void ExpectNoStreamFromRow(const char* name) {
    const HostilePath& row = HostilePathNamed(name);
    ASSERT_LT(row.streamLength, 0) << name;
    Scratch scratch;
    ExpectNoStreamFrom(row.make(scratch), row.copies);
  }
};

TEST_F(PosixLoad, DirectoryGivesNoStream) {
  // fopen of a directory succeeds on Linux; its size cannot be taken.
  ExpectNoStreamFromRow("directory");
  ExpectNoStreamFromRow("root directory");
}

TEST_F(PosixLoad, DeviceGivesNoStream) {
  ExpectNoStreamFromRow("/dev/zero");
  ExpectNoStreamFromRow("/dev/null");
}

TEST_F(PosixLoad, FifoWithoutAWriterNeitherBlocksNorLoads) {
  ExpectNoStreamFromRow("FIFO without a writer");
}

TEST_F(PosixLoad, FileBeyondASigned32BitLengthIsNotCopied) {
  ExpectNoStreamFromRow("sparse file of exactly 2 GiB");
  ExpectNoStreamFromRow("sparse file of 4 GiB + 10 bytes (10 in 32 bits)");
}

TEST_F(PosixLoad, ShortReadGivesNoStream) {
  // sysfs files claim a size of a page and read fewer bytes.
  const char* path = "/sys/devices/system/cpu/online";
  struct stat info;
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 64) {
    GTEST_SKIP() << "no sysfs file with a size larger than its content";
  }
  ExpectNoStreamFrom(path, 1);
}

TEST_F(PosixLoad, UnreadableFileGivesNoStream) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFile file("secret");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ExpectNoStreamFrom(file.path(), 0);
}

// The lowest free descriptor before the load; a file the load still held
// open at the moment of the stream open would take it.
int lowestFreeDescriptor = -1;
int descriptorAtOpen = -1;

int LowestFreeDescriptor() {
  const int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

void RecordDescriptorAtOpen() { descriptorAtOpen = LowestFreeDescriptor(); }

TEST_F(PosixLoad, FileIsClosedBeforeTheStreamOpens) {
  TempFile file("audio");
  lowestFreeDescriptor = LowestFreeDescriptor();
  ASSERT_GE(lowestFreeDescriptor, 0);
  fake_sound::Script().onOpen = &RecordDescriptorAtOpen;
  LoadStreamFile(file.c_str());
  ASSERT_NE(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(descriptorAtOpen, lowestFreeDescriptor) << "the file was still open";
  EXPECT_EQ(LowestFreeDescriptor(), lowestFreeDescriptor) << "the file was left open";
}

}  // namespace

#endif
