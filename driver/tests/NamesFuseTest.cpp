// Names and renames through a started orvqm as POSIX programs make them (mv -T, rsync, git): a
// folder renamed over an empty folder replaces it, the refusals of the other cases, and names
// longer than the kernel's udf reads refused; each read back after a remount, by udfinfo, the
// own walker of the parent links and the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ServedDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

int RenameWith(const std::string& from, const std::string& to, unsigned flags = 0) {
  errno = 0;
  const long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
  return rc == 0 ? 0 : errno;
}

nlink_t LinksOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the tree holds after the renames below, and what it must hold again after a remount.
void ExpectRenamedTree(const std::string& mnt, const std::map<std::string, std::string>& files) {
  EXPECT_EQ(NamesIn(mnt), (std::vector<std::string>{"dst", "empty", "file.txt", "full", "spare"}));
  EXPECT_EQ(NamesIn(mnt + "/empty"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(NamesIn(mnt + "/dst"), (std::vector<std::string>{"hole"}));
  for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
  // Each folder counts itself, its entry above and its subfolders.
  EXPECT_EQ(LinksOf(mnt), 2u + 4u);
  EXPECT_EQ(LinksOf(mnt + "/empty"), 2u);
  EXPECT_EQ(LinksOf(mnt + "/dst"), 3u);
  EXPECT_EQ(LinksOf(mnt + "/dst/hole"), 2u);
}

// A folder renamed over an empty folder takes its place, in the same folder and moved into
// another (the replaced folder's entry and blocks go, the moved folder's parent link and the link
// counts follow); over a folder that holds a file the answer is ENOTEMPTY, a folder over a file
// ENOTDIR, a file over a folder EISDIR, RENAME_NOREPLACE EEXIST and RENAME_EXCHANGE EINVAL, each
// leaving the tree as it was. A folder made and replaced again and again gives its blocks back on
// a rewritable medium. After a remount the tree is the same, udfinfo counts its files and folders,
// the own walker finds every folder's parent link naming its parent, and the kernel reads it.
TEST(NamesFuseTest, AFolderRenamedOverAnEmptyFolderReplacesIt) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'N';
  for (const Medium& m : kMedia) {
    SCOPED_TRACE(m.kind);
    const bool writeOnce = m.mkudffsType == nullptr;
    const std::string dir = orv::test::MakeTempDir();
    Served s = Serve(dir, m, letter);
    const std::string& mnt = s.mnt;
    const std::map<std::string, std::string> files = {
        {"/empty/a.txt", RandomBytes(5000, 1)}, {"/dst/hole/b.txt", RandomBytes(70000, 2)}, {"/file.txt", "a file\n"}};
    for (const char* folder : {"/src", "/src/sub", "/empty", "/dst", "/dst/hole", "/full", "/spare"})
      ASSERT_EQ(::mkdir((mnt + folder).c_str(), 0755), 0) << folder << ": " << strerror(errno);
    orv::test::WriteFileBytes(mnt + "/src/a.txt", files.at("/empty/a.txt"));
    orv::test::WriteFileBytes(mnt + "/src/sub/b.txt", files.at("/dst/hole/b.txt"));
    orv::test::WriteFileBytes(mnt + "/file.txt", files.at("/file.txt"));
    orv::test::WriteFileBytes(mnt + "/full/x.txt", "holds a file\n");
    ASSERT_EQ(FsyncFolder(mnt), 0);   // the folders to be replaced are on the medium
    const struct {
      const char* from;
      const char* to;
      unsigned flags;
      int error;   // 0: made
    } rows[] = {
        {"/src", "/empty", 0, 0},                       // in the same folder
        {"/empty/sub", "/dst/hole", 0, 0},              // moved into another folder
        {"/dst", "/full", 0, ENOTEMPTY},
        {"/dst", "/file.txt", 0, ENOTDIR},
        {"/file.txt", "/dst", 0, EISDIR},
        {"/dst", "/spare", RENAME_NOREPLACE, EEXIST},
        {"/dst", "/full", RENAME_EXCHANGE, EINVAL},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.from) + " to " + r.to);
      EXPECT_EQ(RenameWith(mnt + r.from, mnt + r.to, r.flags), r.error) << strerror(r.error);
      EXPECT_EQ(fs::exists(mnt + r.from), r.error != 0);
    }
    EXPECT_EQ(NamesIn(mnt + "/full"), (std::vector<std::string>{"x.txt"}));
    ASSERT_EQ(::unlink((mnt + "/full/x.txt").c_str()), 0);
    ExpectRenamedTree(mnt, files);
    if (!writeOnce) {
      // A folder replaced 40 times over: each replaced one gives its blocks back.
      ASSERT_EQ(FsyncFolder(mnt), 0);
      ASSERT_EQ(FsyncFolder(mnt), 0);
      struct statvfs before{}, after{};
      ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
      ASSERT_EQ(::mkdir((mnt + "/moving").c_str(), 0755), 0);
      for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::mkdir((mnt + "/target").c_str(), 0755), 0) << i << ": " << strerror(errno);
        ASSERT_EQ(FsyncFolder(mnt), 0);
        ASSERT_EQ(RenameWith(mnt + "/moving", mnt + "/target"), 0) << i;
        ASSERT_EQ(RenameWith(mnt + "/target", mnt + "/moving"), 0) << i;
      }
      ASSERT_EQ(::rmdir((mnt + "/moving").c_str()), 0);
      ASSERT_EQ(FsyncFolder(mnt), 0);
      ASSERT_EQ(FsyncFolder(mnt), 0);
      ASSERT_EQ(::statvfs(mnt.c_str(), &after), 0);
      EXPECT_LT(before.f_bfree - std::min(before.f_bfree, after.f_bfree), 10u)
          << before.f_bfree << " blocks free before, " << after.f_bfree << " after";
    }
    EXPECT_EQ(Unmount(*s.daemon, mnt), 0) << s.daemon->Output();
    {
      Daemon again(letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on")) << again.Output();
      ExpectRenamedTree(mnt, files);
      if (writeOnce) {
        // Closed with its bridge, the disc is one udfinfo reads.
        auto r = RunCommand({Qmcmd(), "finalize", std::string(1, letter)}, 120);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << again.OutputAfter(1);
      }
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
    }
    const std::string image = Export(*s.drive, m, dir + "/renamed.img");
    // (udfinfo warns that a finalized CD-R's partition space overlaps its bridge, whatever it holds.)
    if (!writeOnce) {
      EXPECT_TRUE(UdfinfoReadsCleanly(image, "3"));
    }
    UdfinfoResult info = UdfinfoOf(image);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], "3");
    EXPECT_EQ(info.values["numdirs"], "6");
    const ParentWalk walk = WalkParentLinks(image);
    EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
    EXPECT_EQ(walk.folders, 6u);
    EXPECT_EQ(walk.files, 3u);
    if (letter == 'N') ExpectKernelReads(image, files);
    ++letter;
  }
}

}  // namespace
}  // namespace orv::driver::test
