// Temporary files beside a target: hidden, exclusive, and with the permissions the target will
// have.
#include "platform/fileio/TempSibling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

mode_t ModeOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

TEST(TempSibling, NewAndReplacedFilesGetTheirPermissions) {
  const std::string dir = orv::test::MakeTempDir("tempsibling");
  const mode_t mask = ::umask(022);
  std::string temp;
  const int fresh = orv::fileio::CreateTempSibling(dir + "/new.wav", temp);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(temp.rfind(dir + "/.new.wav.", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 5), ".part");
  EXPECT_EQ(ModeOf(fresh), 0644u);
  ::close(fresh);

  const std::string kept = dir + "/kept.wav";
  ::close(::open(kept.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  std::string temp2;
  const int replacing = orv::fileio::CreateTempSibling(kept, temp2);
  ASSERT_GE(replacing, 0);
  EXPECT_NE(temp2, temp);
  EXPECT_EQ(ModeOf(replacing), 0600u);
  ::close(replacing);
  ::umask(mask);

  // A folder that cannot take the file: -1 with errno, no name.
  std::string none = "x";
  errno = 0;
  EXPECT_EQ(orv::fileio::CreateTempSibling(dir + "/no/such/folder/file", none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(none.empty());
}
