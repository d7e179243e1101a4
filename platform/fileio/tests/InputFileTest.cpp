// Opening outside files for reading: only regular files, refused at once otherwise.
#include "platform/fileio/InputFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "TestSupport.h"

namespace {

using orv::fileio::FileError;
using orv::fileio::InputFile;

// One kind of path that must be refused. The path is made by a function, not stored, because each
// case needs a fresh folder to build in.
struct NotAFile {
  const char* what;
  std::function<std::string(const std::string& dir)> make;  // returns the path to open
};

// A failure is only recorded here and the path still returned, so the test goes on and its later
// checks fail as well.
std::string MakeFifo(const std::string& dir) {
  const std::string p = dir + "/pipe";
  if (::mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
  return p;
}

// Opening a FIFO for reading in the ordinary blocking way waits for a writer, so a reader that did
// so would hang on the first two cases instead of failing. The link shows that the kind of the
// file it leads to counts, and /dev/zero is a file that would never end.
const NotAFile kNotFiles[] = {
    {"FIFO without a writer", MakeFifo},
    {"link to a FIFO",
     [](const std::string& dir) {
       const std::string link = dir + "/link";
       if (::symlink(MakeFifo(dir).c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink";
       return link;
     }},
    {"character device", [](const std::string&) { return std::string("/dev/zero"); }},
    {"folder", [](const std::string& dir) { return dir; }},
};

TEST(InputFile, RefusesWhatIsNotARegularFileNamingIt) {
  for (const auto& c : kNotFiles) {
    SCOPED_TRACE(c.what);
    const std::string path = c.make(orv::test::MakeTempDir("nf"));
    std::string error;
    EXPECT_EQ(orv::fileio::OpenRegularFile(path, O_RDONLY, &error), -1);
    EXPECT_EQ(error, path + " is not a regular file");
    EXPECT_EQ(orv::fileio::RegularFileSize(path), -1);
    try {
      InputFile f(path);
      ADD_FAILURE() << "opened";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), path + " is not a regular file");
    }
    EXPECT_THROW(orv::fileio::ReadWholeRegularFile(path, 100), FileError);
  }
}

// Opening a socket's path fails in the system call itself, as a missing file does, so both give
// the "cannot open" message and not the one about regular files. Only the start is compared, since
// the system's reason follows it.
TEST(InputFile, SocketAndMissingFileGiveTheReasonWithTheName) {
  const std::string dir = orv::test::MakeTempDir("sock");
  const std::string sock = dir + "/s";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays null-terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const std::string& path : {sock, dir + "/missing"}) {
    std::string error;
    EXPECT_EQ(orv::fileio::OpenRegularFile(path, O_RDONLY, &error), -1);
    EXPECT_EQ(error.rfind("cannot open " + path + ": ", 0), 0u) << error;
  }
  ::close(s);
}

TEST(InputFile, ReadsARegularFileInBlockingMode) {
  const std::string path = orv::test::MakeTempDir("reg") + "/f";
  orv::test::WriteFileBytes(path, "hello world");
  InputFile f(path);
  EXPECT_EQ(::fcntl(f.Fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(f.Size(), 11);
  char buf[32] = {};
  // From offset 6 of 11 bytes only 5 are left, though 32 are asked for; the zeroed buffer ends the
  // string for the next check.
  EXPECT_EQ(f.ReadAt(6, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(orv::fileio::ReadWholeRegularFile(path, 11), "hello world");
  // The limit is inclusive: 11 bytes pass a limit of 11 and are refused at 10.
  EXPECT_THROW(orv::fileio::ReadWholeRegularFile(path, 10), FileError);
}

TEST(InputFile, SizeOfAFileBeyondFourGiB) {
  const std::string path = orv::test::MakeTempDir("big") + "/sparse";
  // 3 GiB + 20 GiB = 23 GiB. Cut to 32 bits it would read as 3 GiB, or as a negative number if
  // signed, so either loss shows.
  constexpr std::int64_t kSize = (std::int64_t{3} << 30) + (std::int64_t{5} << 32);
  orv::test::MakeSparseFile(path, kSize);
  EXPECT_EQ(orv::fileio::RegularFileSize(path), kSize);
}

}  // namespace
