// Saving through a temporary file: a regular file (or none) is replaced by a rename, a link keeps
// pointing at the file it names, a device or pipe is written into and stays what it is, a folder
// is refused with a message naming it; a pipe that nobody reads (or that stops being read) ends
// the save with a message after the wait's bound, or at once when the wait is cancelled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/fileio/SafeFile.h"
#include "platform/vcl/Exception.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::fileio::SaveFileSafely;
using orv::fileio::TSafeFile;
using orv::fileio::TSafeFileWait;

namespace {

std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".part") != std::string::npos) out.push_back(e.path().string());
  return out;
}

TEST(SafeSave, RegularFilesLinksDevicesPipesAndFolders) {
  const std::string dir = orv::test::MakeTempDir("safe");
  const std::string text = "new contents\n";

  // A new file, then an existing one whose permissions stay.
  SaveFileSafely(dir + "/new.txt", text.data(), text.size());
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/new.txt"), text);
  orv::test::WriteFileBytes(dir + "/old.txt", "old");
  fs::permissions(dir + "/old.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  SaveFileSafely(dir + "/old.txt", text.data(), text.size());
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/old.txt"), text);
  EXPECT_EQ(fs::status(dir + "/old.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link: the file it names gets the contents, the link stays a link.
  orv::test::WriteFileBytes(dir + "/target.txt", "target");
  fs::create_symlink("target.txt", dir + "/link.txt");
  SaveFileSafely(dir + "/link.txt", text.data(), text.size());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir + "/link.txt")));
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/target.txt"), text);

  // A device: written into, never replaced.
  SaveFileSafely("/dev/null", text.data(), text.size());
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));

  // A pipe: its reader gets the bytes; it stays a pipe.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  SaveFileSafely(fifo, text.data(), text.size());
  reader.join();
  EXPECT_EQ(received, text);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A folder: refused, naming it; nothing changes.
  fs::create_directories(dir + "/folder");
  try {
    SaveFileSafely(dir + "/folder", text.data(), text.size());
    ADD_FAILURE() << "a folder was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir + "/folder: it is a folder"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(SafeSave, AnUnfinishedSaveLeavesTheOldFile) {
  const std::string dir = orv::test::MakeTempDir("safe");
  orv::test::WriteFileBytes(dir + "/keep.txt", "old");
  {
    TSafeFile file(dir + "/keep.txt");
    file.Write("partial", 7);
    EXPECT_FALSE(file.Direct());
  }  // no Commit
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/keep.txt"), "old");
  EXPECT_TRUE(Leftovers(dir).empty());
}

// A pipe nobody reads, and one whose reader stops reading or leaves: every case ends, with the
// message it should give, well within a few bounds' time, and the pipe stays a pipe.
TEST(SafeSave, APipeThatIsNotReadEndsTheSaveInsteadOfHangingIt) {
  const std::string dir = orv::test::MakeTempDir("fifo");
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<char> data(4 << 20, 'x');   // far more than a pipe buffers
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool reader;         // a reader opens the pipe and never reads
    bool closeReader;    // ... and leaves again before the write
    bool cancel;         // the wait is cancelled (on the hook's third look)
    const char* says;    // nullptr: EAbort
  } cases[] = {
      {"no reader", false, false, false, "no program reads the pipe (waited 1 s)"},
      {"no reader, cancelled", false, false, true, nullptr},
      {"reader takes nothing", true, false, false, "the reading program took no data for 1 s"},
      {"reader takes nothing, cancelled", true, false, true, nullptr},
      {"reader gone", true, true, false, "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int readFd = -1;
    if (c.reader) readFd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::atomic<int> looks{0};
    TSafeFileWait wait;
    wait.TimeoutMs = 1000;
    if (c.cancel) wait.Cancelled = [&] { return ++looks >= 3; };
    const auto start = Clock::now();
    try {
      TSafeFile file(fifo, wait);
      EXPECT_TRUE(file.Direct());
      EXPECT_FALSE(file.Seekable());
      if (c.closeReader) ::close(std::exchange(readFd, -1));
      file.Write(data.data(), data.size());
      file.Commit();
      ADD_FAILURE() << "the save completed";
    } catch (const EAbort&) {
      EXPECT_EQ(c.says, nullptr);
    } catch (const std::exception& e) {
      ASSERT_NE(c.says, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(fifo), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    if (readFd >= 0) ::close(readFd);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  }
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(SafeSave, HeaderWrittenLastIntoARegularFile) {
  const std::string dir = orv::test::MakeTempDir("safe");
  TSafeFile file(dir + "/w.bin");
  file.Write("....body", 8);
  file.WriteAt(0, "HEAD", 4);
  file.Write("!", 1);
  file.Commit();
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/w.bin"), "HEADbody!");
}

}  // namespace
