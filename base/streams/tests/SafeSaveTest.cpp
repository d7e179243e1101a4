// Saving through a temporary file: a regular file (or none) is replaced by a rename, a link keeps
// pointing at the file it names, a device or pipe is written into and stays what it is, a folder
// is refused with a message naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/streams/SafeSave.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::streams::SaveFileSafely;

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
    orv::streams::TSafeFile file(dir + "/keep.txt");
    file.Write("partial", 7);
    EXPECT_FALSE(file.Direct());
  }  // no Commit
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/keep.txt"), "old");
  EXPECT_TRUE(Leftovers(dir).empty());
}

}  // namespace
