// The orvqm daemon mounted through FUSE (root only; the `fuse` label): what a user meets.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "base/tools/PathUtil.h"
#include "driver/core/Driver.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/PlainImage.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

TEST(FuseTest, GenisoimageVolumeDiffsCleanAndSigtermDismounts) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/g.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(dir + "/g.iso", "dvd-rom", 'G');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('G', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  // A file on the mount lies on a disc (a sound file dropped from it into a project is offered
  // for copying to the hard disk first); its source on the hard disk does not.
  EXPECT_TRUE(IsOnOpticalDisc(mnt + "/a2049.bin"));
  EXPECT_TRUE(IsOnOpticalDisc(mnt));
  EXPECT_FALSE(IsOnOpticalDisc(src + "/a2049.bin"));
  r = RunCommand({FindTool("diff"), "-r", src, mnt});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  struct stat a{}, b{};
  ASSERT_EQ(stat((src + "/a2049.bin").c_str(), &a), 0);
  ASSERT_EQ(stat((mnt + "/a2049.bin").c_str(), &b), 0);
  EXPECT_EQ(a.st_size, b.st_size);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(b.st_nlink, 1u);
  ASSERT_EQ(stat((mnt + "/sub").c_str(), &b), 0);
  EXPECT_EQ(b.st_nlink, 3u);
  // Names differing only in case reach the same file; a missing middle folder is ENOENT.
  ASSERT_EQ(stat((mnt + "/SUB/README.TXT").c_str(), &b), 0);
  EXPECT_EQ(b.st_size, 5000);
  EXPECT_NE(stat((mnt + "/nowhere/readme.txt").c_str(), &b), 0);
  EXPECT_EQ(errno, ENOENT);
  struct statvfs v{};
  ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
  EXPECT_EQ(v.f_frsize, 2048u);
  EXPECT_TRUE(v.f_flag & ST_RDONLY);
  // df shows udfinfo's counts of the image.
  if (!FindTool("udfinfo").empty()) {
    r = RunCommand({FindTool("udfinfo"), dir + "/g.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto value = [&](const std::string& key) {
      const size_t at = r.out.find("\n" + key + "=");
      return at == std::string::npos ? ~0ull : std::stoull(r.out.substr(at + key.size() + 2));
    };
    EXPECT_EQ(v.f_blocks, value("blocks"));
    EXPECT_EQ(v.f_bfree, value("freeblocks"));
    EXPECT_EQ(v.f_bavail, value("freeblocks"));
  }
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
}

// The names of a folder as getdents64 gives them with a buffer of one page, the kernel's smallest
// listing request (a folder of some hundred names takes many), read twice through one descriptor
// (the second time after a rewind); sorted, each pass its own list.
std::pair<std::vector<std::string>, std::vector<std::string>> NamesInPageSizedListings(const std::string& folder) {
  std::pair<std::vector<std::string>, std::vector<std::string>> passes;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return passes;
  for (auto* names : {&passes.first, &passes.second}) {
    lseek(fd, 0, SEEK_SET);
    alignas(8) char buf[4096];
    for (long n; (n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;) {
      for (long at = 0; at + 19 < n;) {
        uint16_t length = 0;
        std::memcpy(&length, buf + at + 16, sizeof length);   // d_reclen, after d_ino and d_off
        if (length == 0) break;
        names->emplace_back(buf + at + 19);
        at += length;
      }
    }
    std::sort(names->begin(), names->end());
  }
  close(fd);
  return passes;
}

// Walks of a volume served for reading on fresh mounts: one that reads only names and kinds (find,
// whose listings come from the medium without the files' nodes or inodes), then one that asks
// every entry's attributes after its listings (the daemon hands them from the next folders on),
// then the two mixed in one walk; all three see the source tree.
TEST(FuseTest, WalksOfNamesAndOfAttributesSeeTheSourceTree) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  ORV_REQUIRE_TOOL("find");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  // Folders of files beside folders, and one whose listing takes several requests of the kernel.
  for (int f = 0; f < 4; ++f) {
    const std::string folder = src + "/f" + std::to_string(f);
    std::filesystem::create_directories(folder + "/inner");
    for (int i = 0; i < (f == 3 ? 400 : 20); ++i)
      orv::test::WriteFileBytes(folder + (i % 5 ? "/" : "/inner/") + "file " + std::to_string(i) + ".dat",
                                std::string(static_cast<size_t>(i * 7 + f), 'a'));
  }
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-o", dir + "/g.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(dir + "/g.iso", "dvd-rom", 'G');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  auto findOf = [](const std::string& root, const std::string& what) {
    auto f = RunCommand({FindTool("find"), root, "-type", what});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    std::vector<std::string> lines;
    std::istringstream in(f.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(root.size()));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (int walk = 0; walk < 3; ++walk) {
    SCOPED_TRACE(walk);
    Daemon d('G', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    if (walk == 0) {
      // The folder of 320 files first listed in one-page requests: every name once, however the
      // listing is cut, and the same again after a rewind (from the kernel's copy of the listing).
      std::vector<std::string> names{".", ".."};
      for (const auto& e : std::filesystem::directory_iterator(src + "/f3")) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      const auto [first, second] = NamesInPageSizedListings(mnt + "/f3");
      EXPECT_EQ(first, names);
      EXPECT_EQ(second, names);
      // A folder of a mount served for reading, which the kernel opens without asking the
      // daemon, takes an fsync (answered with the volume's flush, as on every mount).
      const int fd = open((mnt + "/f3/inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(fsync(fd), 0) << strerror(errno);
      close(fd);
    }
    if (walk != 1) {
      EXPECT_EQ(findOf(mnt, "f"), findOf(src, "f"));
      EXPECT_EQ(findOf(mnt, "d"), findOf(src, "d"));
    }
    if (walk != 0) {
      EXPECT_EQ(ListDisk(mnt), ListDisk(src));
    }
    // Folders' link counts: two and one per subfolder, whether their listing was read or not.
    for (const std::string f : {"", "/sub", "/f3", "/f3/inner", "/Empty Folder"}) {
      struct stat a{}, b{};
      ASSERT_EQ(stat((src + f).c_str(), &a), 0);
      ASSERT_EQ(stat((mnt + f).c_str(), &b), 0);
      EXPECT_EQ(b.st_nlink, a.st_nlink) << f;
    }
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
}

TEST(FuseTest, TheDaemonHoldsItsDriveAndFusermountEndsIt) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/a.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto drive = DriveWithImage(dir + "/a.iso", "cd-rw", 'H');
  const std::string mnt = dir + "/mnt", mnt2 = dir + "/mnt2";
  std::filesystem::create_directories(mnt);
  std::filesystem::create_directories(mnt2);
  Daemon d('H', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  EXPECT_EQ(RunCommand({FindTool("diff"), "-r", src, mnt}).exitCode, 0);
  // One program per drive: a second orvqm for the same drive is refused by the daemon that serves
  // it (it names the mount), and writing by another program is refused by the drive.
  Daemon second('H', mnt2);
  EXPECT_TRUE(second.WaitFor("the drive is served already, on " + mnt)) << second.Log();
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_THROW(drive->Erase(true), vdrive::DriveInUse);
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
}


// A user ejects the disc while it is mounted and inserts another, as with the drive's own eject
// button: the daemon notices, the next access finds no medium, then verifies and serves the new
// medium's contents; a file open on the old medium fails rather than read the new one.
TEST(FuseTest, EjectAndAnotherMediumWhileMountedServeTheNewContents) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string srcA = MakeSourceTree(dir + "/a", 64);
  const std::string srcB = dir + "/b";
  std::filesystem::create_directories(srcB + "/sub");
  orv::test::WriteFileBytes(srcB + "/only-in-b.txt", "second medium\n");
  orv::test::WriteFileBytes(srcB + "/sub/readme.txt", std::string(3000, 'b'));
  for (const auto& [src, iso] : {std::pair{srcA, dir + "/a.iso"}, std::pair{srcB, dir + "/b.iso"}}) {
    auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", iso, src});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  auto drive = DriveWithImage(dir + "/a.iso", "dvd-rom", 'J');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('J', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  EXPECT_EQ(RunCommand({FindTool("diff"), "-r", srcA, mnt}).exitCode, 0);
  const int old = ::open((mnt + "/a2049.bin").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  char buf[64];
  ASSERT_EQ(::read(old, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";

  auto r = RunCommand({vdrive, "eject", "J"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("no medium in the drive")) << d.Log();
  struct stat st{};
  EXPECT_NE(stat((mnt + "/sub/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOMEDIUM);

  r = RunCommand({vdrive, "load", "J", dir + "/b.iso", "--as", "dvd+rw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("verified on the next access")) << d.Log();
  r = RunCommand({FindTool("diff"), "-r", srcB, mnt});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(stat((mnt + "/sub/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3000);
  EXPECT_NE(stat((mnt + "/a2049.bin").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  // The handle of the first medium does not read the second.
  EXPECT_LT(::pread(old, buf, sizeof buf, 0), 0);
  ::close(old);

  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
}

// The packet-writing settings of the machine hive as the install writes them (volumes not write
// protected), for the daemon started after; taken away again at the end.
struct WritableSettings {
  WritableSettings() { Put(true); }
  ~WritableSettings() { Put(false); }
  static void Put(bool on) {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
    if (on)
      reg.WriteInteger("QMSettings", static_cast<int32_t>(kDefaultQMSettings & ~0x10u));
    else
      reg.DeleteValue("QMSettings");
  }
};

int Sh(const std::string& command, std::string* out = nullptr, int timeoutSeconds = 60) {
  const auto r = RunCommand({"/bin/sh", "-c", command}, timeoutSeconds);
  if (out) *out = r.out + r.err;
  return r.exitCode;
}

// What a user does with the names of a mounted rewritable volume, with the shell's own tools.
TEST(FuseTest, NamesChangeOnAWritableVolumeAsAUserChangesThem) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettings settings;
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = dir + "/ram.udf";
  auto r = RunCommand({FindTool("mkudffs"), "--media-type=dvdram", "--label=Names", "--blocksize=2048", img, "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(img, "dvd-ram", 'K');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('K', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  std::string out;
  ASSERT_EQ(Sh("cd " + mnt + " && mkdir -p a/b c && touch a/one a/b/two && mv a/one c/uno && mv a/b c/", &out), 0) << out;
  EXPECT_EQ(Sh("cd " + mnt + " && find . | sort", &out), 0);
  EXPECT_EQ(out, ".\n./a\n./c\n./c/b\n./c/b/two\n./c/uno\n");
  // Bad names, as a user meets them.
  struct Bad {
    std::string name;
    int err;
  };
  const Bad bad[] = {{"star*", EINVAL},  {"what?", EINVAL},  {"less<", EINVAL}, {"quote\"", EINVAL},
                     {"back\\slash", EINVAL}, {"bad\xFFutf8", EINVAL}, {std::string(255, 'n'), ENAMETOOLONG}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const int fd = ::open((mnt + "/" + b.name).c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, b.err);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(::mkdir((mnt + "/" + b.name).c_str(), 0755), 0);
    EXPECT_EQ(errno, b.err);
  }
  // Read-only from the owner's write bit; a read-only file is neither replaced nor opened for writing.
  ASSERT_EQ(Sh("cd " + mnt + " && touch ro && chmod a-w ro", &out), 0) << out;
  struct stat st{};
  ASSERT_EQ(stat((mnt + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0555u & ~0111u);
  EXPECT_EQ(::rename((mnt + "/c/uno").c_str(), (mnt + "/ro").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(::renameat2(AT_FDCWD, (mnt + "/c/uno").c_str(), AT_FDCWD, (mnt + "/a").c_str(), RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::rename((mnt + "/c").c_str(), (mnt + "/c/b/inside").c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(Sh("chmod u+w " + mnt + "/ro", &out), 0) << out;
  ASSERT_EQ(stat((mnt + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0200u);
  EXPECT_NE(::chown((mnt + "/ro").c_str(), 4242, 4242), 0);
  EXPECT_EQ(errno, EPERM);
  // Times as touch sets them.
  ASSERT_EQ(Sh("touch -m -d '2011-02-03 04:05:06 UTC' " + mnt + "/ro", &out), 0) << out;
  ASSERT_EQ(stat((mnt + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1296705906);
  // Overwritten in place (O_TRUNC): only the new content stays.
  ASSERT_EQ(Sh("cd " + mnt + " && printf 'a longer first content' > over && printf 'short' > over && cat over", &out), 0) << out;
  EXPECT_EQ(out, "short");
  ASSERT_EQ(Sh("rm " + mnt + "/over", &out), 0) << out;
  // No links; room asked for with fallocate.
  EXPECT_NE(::link((mnt + "/ro").c_str(), (mnt + "/hard").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::symlink("ro", (mnt + "/soft").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(Sh("fallocate -l 10000 " + mnt + "/room && fallocate -n -l 50000 " + mnt + "/room", &out), 0) << out;
  ASSERT_EQ(stat((mnt + "/room").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10000);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/room"), std::string(10000, '\0'));
  ASSERT_EQ(Sh("rm " + mnt + "/room", &out), 0) << out;
  // Delete: a folder that is not empty stays; an open file is read to its last close.
  EXPECT_NE(Sh("rmdir " + mnt + "/c"), 0);
  ASSERT_EQ(Sh("chmod a-w " + mnt + "/ro && rm -r " + mnt + "/c && rm -f " + mnt + "/ro", &out), 0) << out;
  EXPECT_EQ(Sh("cd " + mnt + " && find . | sort", &out), 0);
  EXPECT_EQ(out, ".\n./a\n");
  // The label through the root's attribute.
  if (!FindTool("setfattr").empty()) {
    EXPECT_EQ(Sh("setfattr -n user.volume.label -v 'New Label' " + mnt, &out), 0) << out;
    EXPECT_EQ(Sh("getfattr --only-values -n user.volume.label " + mnt, &out), 0);
    EXPECT_EQ(out, "New Label");
  }
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
}

// What the kernel keeps of a mount (names, attributes, listings) never outlives a change of the
// volume, as other programs meet it: a volume served for reading is kept for long and a change
// of its medium drops it all; on a volume that takes changes, each change made by one program
// is seen at once by the next.
TEST(FuseTest, TheKernelsCachesOfAMountFollowEveryChangeOfTheVolume) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  std::string out;
  // Read-only: two media with the same names, other sizes and other listings.
  for (const auto& [name, size, extra] : {std::tuple{"a", 1000, "only-in-a.txt"}, std::tuple{"b", 3000, "only-in-b.txt"}}) {
    std::filesystem::create_directories(dir + "/" + name + "/sub");
    orv::test::WriteFileBytes(dir + "/" + name + "/sub/same.txt", std::string(size, name[0]));
    orv::test::WriteFileBytes(dir + "/" + name + "/sub/" + extra, "x");
    auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/" + name + ".iso", dir + "/" + name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  DriveWithImage(dir + "/a.iso", "dvd-rom", 'J');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  {
    Daemon d('J', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    // Listed and looked at twice: the second time from what the kernel keeps.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Sh("cd " + mnt + " && find . | sort && stat -c %s sub/same.txt", &out), 0);
      EXPECT_EQ(out, ".\n./sub\n./sub/only-in-a.txt\n./sub/same.txt\n1000\n");
    }
    const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
    auto r = RunCommand({vdrive, "eject", "J"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("no medium in the drive")) << d.Log();
    r = RunCommand({vdrive, "load", "J", dir + "/b.iso", "--as", "dvd-rom"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("verified on the next access")) << d.Log();
    EXPECT_EQ(Sh("cd " + mnt + " && find . | sort && stat -c %s sub/same.txt && cat sub/same.txt | wc -c", &out), 0);
    EXPECT_EQ(out, ".\n./sub\n./sub/only-in-b.txt\n./sub/same.txt\n3000\n3000\n");
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  // Writable: each step another program, each looking at once.
  WritableSettings settings;
  const std::string img = dir + "/ram.udf";
  auto r = RunCommand({FindTool("mkudffs"), "--media-type=dvdram", "--label=Caches", "--blocksize=2048", img, "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(img, "dvd-ram", 'K');
  Daemon d('K', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  ASSERT_EQ(Sh("mkdir " + mnt + "/sub && printf 12345 > " + mnt + "/sub/file", &out), 0) << out;
  EXPECT_EQ(Sh("cd " + mnt + " && find . | sort && stat -c %s sub/file", &out), 0);
  EXPECT_EQ(out, ".\n./sub\n./sub/file\n5\n");
  ASSERT_EQ(Sh("touch " + mnt + "/sub/new && printf 678 >> " + mnt + "/sub/file", &out), 0) << out;
  EXPECT_EQ(Sh("cd " + mnt + " && find . | sort && stat -c %s sub/file", &out), 0);
  EXPECT_EQ(out, ".\n./sub\n./sub/file\n./sub/new\n8\n");
  ASSERT_EQ(Sh("rm " + mnt + "/sub/file && mv " + mnt + "/sub/new " + mnt + "/sub/renamed", &out), 0) << out;
  EXPECT_EQ(Sh("cd " + mnt + " && find . | sort", &out), 0);
  EXPECT_EQ(out, ".\n./sub\n./sub/renamed\n");
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
}

// Large files are read from where their bytes lie in the drive's sector file (spliced to the
// kernel) where the medium stores them as they are read, and copied by the driver where not (a
// CD's raw sectors, the packet cache of a rewritable volume). Either way a read gives the file's
// bytes from any offset, a medium error within the bytes fails it (EIO) and is not met once gone,
// and after a change of medium the new medium's file of the same name is read. All of it alike
// for a reader that opens the file for direct I/O (O_DIRECT), whose reads the kernel sends as
// several requests at once and the daemon answers side by side past the page cache.
TEST(FuseTest, LargeFilesReadTheSameFromEveryKindOfMedium) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  // 3 MiB and 5 bytes each: whole requests, then a tail within a block.
  std::string contents[2];
  for (int i = 0; i < 2; ++i) {
    contents[i].resize((3u << 20) + 5);
    uint32_t x = 11u + static_cast<uint32_t>(i);
    for (char& c : contents[i]) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string tree = dir + "/t" + std::to_string(i);
    std::filesystem::create_directories(tree);
    orv::test::WriteFileBytes(tree + "/big.bin", contents[i]);
    auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-o", dir + "/t" + std::to_string(i) + ".iso", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const size_t at = orv::test::ReadFileBytes(dir + "/t0.iso").find(contents[0].substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(at % 2048, 0u);
  const int32_t first = static_cast<int32_t>(at / 2048);
  // Reads of `chunk` bytes from `offset` to the end of the file (or the first failure), the
  // file opened with `flags` besides O_RDONLY.
  int flags = 0;
  const auto readFrom = [&flags](const std::string& path, off_t offset, size_t chunk, int* error) {
    std::string out, buf(chunk, '\0');
    *error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return (*error = errno), out;
    for (ssize_t n; (n = ::pread(fd, buf.data(), buf.size(), offset)) != 0; offset += n) {
      if (n < 0) {
        *error = errno;
        break;
      }
      out.append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  };
  // Equal bytes, or where they first differ (not megabytes of both).
  const auto same = [](const std::string& got, const std::string& want) -> ::testing::AssertionResult {
    if (got == want) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(got.begin(), got.begin() + static_cast<ptrdiff_t>(std::min(got.size(), want.size())), want.begin());
    return ::testing::AssertionFailure() << got.size() << " bytes read of " << want.size() << ", first difference at "
                                         << (at.first - got.begin());
  };
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  char letter = 'L';
  for (const std::string kind : {"dvd-rom", "dvd-r", "cd-rom", "cd-rw"}) for (const int how : {0, O_DIRECT}) {
    SCOPED_TRACE(kind + (how ? " O_DIRECT" : ""));
    flags = how;
    auto drive = DriveWithImage(dir + "/t0.iso", kind, letter);
    const std::string mnt = dir + "/mnt-" + kind + (how ? "-direct" : ""), file = mnt + "/big.bin";
    std::filesystem::create_directories(mnt);
    Daemon d(letter, mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    int error = 0;
    // A medium error in the file's second MiB: the first reads, the read that meets it fails.
    drive->AddFault(vdrive::Fault{vdrive::FaultKind::ReadError, first + 600, {}, 1});
    EXPECT_TRUE(same(readFrom(file, 0, 1 << 20, &error), contents[0].substr(0, 1 << 20)));
    EXPECT_EQ(error, EIO);
    drive->ClearFaults();
    EXPECT_TRUE(same(readFrom(file, 0, 1 << 20, &error), contents[0]));
    EXPECT_EQ(error, 0);
    // From inside a block, in reads that end inside blocks; and from inside the last block.
    EXPECT_TRUE(same(readFrom(file, (1 << 20) - 777, 300000, &error), contents[0].substr((1 << 20) - 777)));
    EXPECT_TRUE(same(readFrom(file, (3 << 20) + 1, 1 << 20, &error), contents[0].substr((3 << 20) + 1)));
    EXPECT_EQ(error, 0);
    {
      // One descriptor read on in order, then back, ahead and on again: what was read ahead of
      // a reader answers only the range it was read for.
      const int fd = ::open(file.c_str(), O_RDONLY | how);
      ASSERT_GE(fd, 0) << strerror(errno);
      std::string buf(1 << 20, '\0');
      for (const off_t offset : {0, 1 << 20, (5 << 19) + 4096, 512 << 10, (3 << 19) + 4096, 3 << 20, 1 << 20, 2 << 20, 3 << 20}) {
        SCOPED_TRACE(offset);
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
        ASSERT_GE(n, 0) << strerror(errno);
        EXPECT_TRUE(same(buf.substr(0, static_cast<size_t>(n)), contents[0].substr(static_cast<size_t>(offset), 1 << 20)));
      }
      ::close(fd);
    }
    if (kind == "dvd-rom") {
      auto r = RunCommand({vdrive, "eject", std::string(1, letter)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_TRUE(d.WaitFor("no medium in the drive")) << d.Log();
      r = RunCommand({vdrive, "load", std::string(1, letter), dir + "/t1.iso", "--as", "dvd-rom"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_TRUE(d.WaitFor("verified on the next access")) << d.Log();
      EXPECT_TRUE(same(readFrom(file, 0, 1 << 20, &error), contents[1]));
      EXPECT_EQ(error, 0);
    }
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
    ++letter;
  }
}

// Direct reads (O_DIRECT) are read from the medium's file while the daemon serves other
// requests, several at once. Readers that keep reading while the medium is taken out and another
// put in get, in every request's part of a read, the old medium's bytes or the new one's or an
// error, never other bytes; and the daemon ended by SIGTERM in the middle of such reads answers
// or drops them and exits, the readers' calls returning.
TEST(FuseTest, DirectReadsInFlightMeetAMediumChangeAndTheDaemonsEnd) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  constexpr size_t kBytes = 8u << 20;
  std::string contents[2];
  for (int i = 0; i < 2; ++i) {
    contents[i].resize(kBytes);
    uint32_t x = 77u + static_cast<uint32_t>(i);
    for (char& c : contents[i]) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string tree = dir + "/t" + std::to_string(i);
    std::filesystem::create_directories(tree);
    orv::test::WriteFileBytes(tree + "/big.bin", contents[i]);
    auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-o", tree + ".iso", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const char letter = 'L';
  auto drive = DriveWithImage(dir + "/t0.iso", "dvd-rom", letter);
  const std::string mnt = dir + "/mnt", file = mnt + "/big.bin";
  std::filesystem::create_directories(mnt);
  Daemon d(letter, mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  // Each reader reads the file whole in reads of 1 MiB (two requests at once where requests are
  // 512 KiB), over and over, and checks every 512 KiB of what it got against both media.
  std::atomic<bool> stop{false};
  std::atomic<int> wholeReads{0}, wrongParts{0};
  std::mutex errorsMutex;
  std::set<int> errors;
  const auto reader = [&] {
    void* raw = nullptr;
    if (posix_memalign(&raw, 4096, 1u << 20) != 0) return;
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char*>(raw), &free);
    while (!stop) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT);
      if (fd < 0) {
        std::lock_guard<std::mutex> g(errorsMutex);
        errors.insert(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      bool whole = true;
      for (size_t at = 0; at < kBytes && !stop; at += 1u << 20) {
        const ssize_t n = ::pread(fd, buf.get(), 1u << 20, static_cast<off_t>(at));
        if (n < 0) {
          std::lock_guard<std::mutex> g(errorsMutex);
          errors.insert(errno);
          whole = false;
          break;
        }
        for (size_t part = 0; part < static_cast<size_t>(n); part += 512u << 10) {
          const size_t len = std::min<size_t>(512u << 10, static_cast<size_t>(n) - part);
          if (std::memcmp(buf.get() + part, contents[0].data() + at + part, len) != 0 &&
              std::memcmp(buf.get() + part, contents[1].data() + at + part, len) != 0)
            ++wrongParts;
        }
        if (n != 1 << 20) whole = false;
      }
      ::close(fd);
      if (whole) ++wholeReads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  const auto readsPass = [&](int more) {   // waits (bounded) for `more` whole reads of the file
    const int until = wholeReads + more;
    for (int i = 0; i < 600 && wholeReads < until; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return wholeReads >= until;
  };
  EXPECT_TRUE(readsPass(3));
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const size_t from = d.Output().size();
    auto r = RunCommand({vdrive, "eject", std::string(1, letter)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("no medium in the drive", 30, from)) << d.Log();
    r = RunCommand({vdrive, "load", std::string(1, letter), dir + "/t" + std::to_string(round % 2) + ".iso", "--as", "dvd-rom"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("verified on the next access", 30, from)) << d.Log();
    EXPECT_TRUE(readsPass(3)) << "no whole read of the new medium";
  }
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrongParts, 0);
  // Every read the daemon took on was answered before it went.
  EXPECT_EQ(d.OutputAfter(5).find("left unanswered"), std::string::npos) << d.Log();
  std::string met;
  for (const int e : errors) met += std::string(" ") + std::strerror(e) + ";";
  std::printf("errors met:%s whole reads %d\n", met.c_str(), wholeReads.load());
  // The errors the readers met: the medium gone (or not yet verified), the mount gone.
  for (const int e : errors)
    EXPECT_TRUE(e == EIO || e == ENOMEDIUM || e == ENOENT || e == ESTALE || e == ENOTCONN || e == ENODEV ||
                e == ECONNABORTED)
        << std::strerror(e);
}

std::string KernelCheck() { return orv::test::KernelMountCheck(); }

// "<md5>  <size>  ./path" lines of every file below `root`, sorted, as the kernel check prints them.
std::string Md5Lines(const std::string& root) {
  std::string out;
  Sh("cd '" + root + "' && find . -type f | sort | while read -r f; do echo \"$(md5sum \"$f\" | cut -d' ' -f1)  "
     "$(stat -c %s \"$f\")  $f\"; done",
     &out);
  return out;
}

// The whole road of a rewritable volume made by someone else: a tree copied in with cp, files
// renamed, deleted, truncated, re-dated and made read-only, the daemon ended by SIGTERM; then the
// image as udfinfo, the kernel's own UDF driver and a second mount through the daemon read it.
TEST(FuseTest, RewritableVolumesTakeATreeAndItsChangesAndOtherReadersAgree) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  WritableSettings settings;
  struct Case {
    const char* type;
    const char* kind;
    char letter;
  };
  const Case cases[] = {{"cdrw", "cd-rw", 'L'}, {"dvdram", "dvd-ram", 'M'}, {"hd", "dvd+rw", 'N'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = orv::test::MakeTempDir();
    const std::string img = dir + "/" + c.type + ".udf";
    auto r = RunCommand({FindTool("mkudffs"), std::string("--media-type=") + c.type, "--label=Road", "--blocksize=2048",
                         img, "30000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string src = MakeSourceTree(dir, 100);
    auto drive = DriveWithImage(img, c.kind, c.letter);
    const std::string mnt = dir + "/mnt", ref = dir + "/ref";
    std::filesystem::create_directories(mnt);
    std::string out;
    // The same changes on a copy on the disk: what the volume must hold afterwards.
    const std::string changes =
        " && mv a2047.bin sub/renamed.bin && mv 'Empty Folder' 'Moved Folder' && rm a2048.bin"
        " && truncate -s 1000 sub/deeper/big.bin && truncate -s 7000 a2049.bin"
        " && touch -m -d '2010-05-06 07:08:09 UTC' sub/readme.txt && chmod a-w sub/readme.txt"
        " && mkdir gone && rmdir gone && mkdir -p new/inner && cp sub/readme.txt new/inner/copy.txt";
    ASSERT_EQ(Sh("cp -r '" + src + "' '" + ref + "' && cd '" + ref + "'" + changes, &out), 0) << out;
    {
      Daemon d(c.letter, mnt);
      ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
      ASSERT_EQ(Sh("cp -r '" + src + "/.' '" + mnt + "/' && cd '" + mnt + "'" + changes, &out), 0) << out << d.Log();
      EXPECT_EQ(Sh("diff -r '" + ref + "' '" + mnt + "'", &out), 0) << out;
      // The label as a user sets it: the root's attribute (python's os.setxattr, as setfattr does).
      ASSERT_EQ(Sh("python3 -c \"import os; os.setxattr('" + mnt + "', 'user.volume.label', ('Road Trip ' + chr(0x20AC)).encode())\"", &out), 0) << out;
      EXPECT_EQ(Sh("python3 -c \"import os; print(os.getxattr('" + mnt + "', 'user.volume.label').decode())\"", &out), 0);
      EXPECT_EQ(out, "Road Trip \xE2\x82\xAC\n");
      kill(d.Pid(), SIGTERM);
      EXPECT_EQ(d.WaitExit(), 0) << d.Log();
      EXPECT_FALSE(Mounted(mnt));
    }
    const std::string saved = dir + "/saved.udf";
    SaveMedium(*drive, 30000, saved);
    r = RunCommand({FindTool("udfinfo"), saved});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");   // no warnings
    EXPECT_NE(r.out.find("\nintegrity=closed\n"), std::string::npos) << r.out;
    std::string files, folders;
    Sh("find '" + ref + "' -type f | wc -l", &files);
    Sh("find '" + ref + "' -type d | wc -l", &folders);
    EXPECT_NE(r.out.find("\nnumfiles=" + files), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nnumdirs=" + folders), std::string::npos) << r.out;
    // The label in every descriptor that names the volume.
    for (const char* key : {"label", "lvid", "vid"})
      EXPECT_NE(r.out.find(std::string("\n") + key + "=Road Trip \xE2\x82\xAC\n"), std::string::npos) << key << "\n" << r.out;
    // The kernel's own UDF driver lists every file with its content (hidden ones too).
    if (!KernelCheck().empty() && !FindTool("qemu-system-x86_64").empty() && !FindTool("busybox").empty()) {
      const auto k = orv::test::RunKernelMountCheck(saved, "udf", "unhide", 600);  // qemu: slow on a busy machine
      out = k.out;
      ASSERT_EQ(k.exitCode, 0) << k.out << k.err;
      // The check prints each file's line, then "KERNEL-OK".
      const size_t end = out.find("KERNEL-OK");
      ASSERT_NE(end, std::string::npos) << out;
      const std::string listed = out.substr(0, end);
      EXPECT_EQ(listed, Md5Lines(ref));
    }
    // Mounted again through the daemon from what the medium holds.
    {
      Daemon d(c.letter, mnt);
      ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
      EXPECT_EQ(Sh("diff -r '" + ref + "' '" + mnt + "'", &out), 0) << out;
      struct stat st{};
      ASSERT_EQ(stat((mnt + "/sub/readme.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1273129689);
      EXPECT_EQ(st.st_mode & 0222, 0u);
      EXPECT_EQ(Sh("python3 -c \"import os; print(os.getxattr('" + mnt + "', 'user.volume.label').decode())\"", &out), 0);
      EXPECT_EQ(out, "Road Trip \xE2\x82\xAC\n");
      kill(d.Pid(), SIGTERM);
      EXPECT_EQ(d.WaitExit(), 0) << d.Log();
    }
  }
}

// Delete-on-close through the mount: a file removed while open is read to its last close, then
// its blocks are free again.
TEST(FuseTest, AFileRemovedWhileOpenIsReadUntilItsLastClose) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettings settings;
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = dir + "/ram.udf";
  auto r = RunCommand({FindTool("mkudffs"), "--media-type=dvdram", "--blocksize=2048", img, "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(img, "dvd-ram", 'P');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('P', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  const std::string data(1 << 20, 'q');
  orv::test::WriteFileBytes(mnt + "/held.bin", data);
  struct statvfs before{}, during{}, after{};
  ASSERT_EQ(Sh("sync -f " + mnt), 0);
  ASSERT_EQ(statvfs(mnt.c_str(), &before), 0);
  const int fd = ::open((mnt + "/held.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink((mnt + "/held.bin").c_str()), 0);
  struct stat st{};
  EXPECT_NE(stat((mnt + "/held.bin").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  std::string back(data.size(), '\0');
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
  ASSERT_EQ(statvfs(mnt.c_str(), &during), 0);
  ::close(fd);
  // The blocks come back once the release has reached the daemon and a flush has committed.
  bool freed = false;
  for (int i = 0; i < 100 && !freed; ++i) {
    Sh("sync -f " + mnt);
    ASSERT_EQ(statvfs(mnt.c_str(), &after), 0);
    freed = after.f_bfree >= before.f_bfree + data.size() / 2048;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(freed) << before.f_bfree << " " << during.f_bfree << " " << after.f_bfree;
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// SIGTERM in the middle of a copy: what was written before it is on the medium, committed, when
// the daemon ends. SIGTERM is the system's shutdown: the drive is told too, after the volume was
// written back, once per daemon that served it.
TEST(FuseTest, SigtermInTheMiddleOfACopyFlushesTheVolume) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  WritableSettings settings;
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = dir + "/rw.udf";
  auto r = RunCommand({FindTool("mkudffs"), "--media-type=cdrw", "--blocksize=2048", img, "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto drive = DriveWithImage(img, "cd-rw", 'Q');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('Q', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  std::filesystem::create_directories(mnt + "/batch");
  for (int i = 0; i < 20; ++i)
    orv::test::WriteFileBytes(mnt + "/batch/f" + std::to_string(i) + ".txt", std::string(3000 + i, 'a' + i % 26));
  // A writer still busy when the signal comes: what it wrote before is flushed with the volume,
  // the session ends, and its later writes fail instead of being lost in silence.
  const int fd = ::open((mnt + "/unfinished.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "partial", 7), 7);
  EXPECT_EQ(drive->ShutdownRequests(), 0u);
  kill(d.Pid(), SIGTERM);
  EXPECT_TRUE(d.WaitFor("flushing every volume")) << d.Log();
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  // The drive heard of the shutdown once, after the volume was written back.
  EXPECT_EQ(drive->ShutdownRequests(), 1u);
  EXPECT_EQ(::write(fd, " and the rest", 13), -1);
  ::close(fd);
  const std::string saved = dir + "/saved.udf";
  SaveMedium(*drive, 30000, saved);
  r = RunCommand({FindTool("udfinfo"), saved});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nintegrity=closed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nnumfiles=21\n"), std::string::npos) << r.out;
  Daemon again('Q', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/batch/f" + std::to_string(i) + ".txt"), std::string(3000 + i, 'a' + i % 26));
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/unfinished.bin"), "partial");
  kill(again.Pid(), SIGTERM);
  EXPECT_EQ(again.WaitExit(), 0) << again.Log();
  EXPECT_EQ(drive->ShutdownRequests(), 2u);
}

// One daemon, two drives: a sound volume in V and a malformed one in X (its partition map has a
// length of 0). X is refused alone and V is served on; SIGTERM then ends the daemon with status
// 0 and no mount left behind, and a daemon whose every drive is refused ends with status 1
// without leaving a mount either.
TEST(FuseTest, AMalformedVolumeIsRefusedAloneAndTheOthersAreServed) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/v.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ImageBytes bad{orv::test::ReadFileBytes(dir + "/v.iso")};
  const int64_t lvdAt = bad.Find(TAG_LVD);
  ASSERT_GE(lvdAt, 0);
  uint8_t* lvd = bad.Block(static_cast<uint32_t>(lvdAt));
  lvd[441] = 0;   // the first partition map's length
  bad.Restamp(lvd);
  orv::test::WriteFileBytes(dir + "/x.iso", bad.data);
  DriveWithImage(dir + "/v.iso", "dvd-rom", 'V');
  DriveWithImage(dir + "/x.iso", "dvd-rom", 'X');
  const std::string mntV = dir + "/v", mntX = dir + "/x";
  std::filesystem::create_directories(mntV);
  std::filesystem::create_directories(mntX);
  {
    Daemon d({{'X', mntX}, {'V', mntV}});
    ASSERT_TRUE(d.WaitFor("drive V mounted on")) << d.Log();
    EXPECT_NE(d.Output().find("drive X is not served"), std::string::npos) << d.Log();
    EXPECT_FALSE(Mounted(mntX));
    EXPECT_TRUE(Mounted(mntV));
    r = RunCommand({FindTool("diff"), "-r", src, mntV}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The refused drive is given back: another program may take it.
    auto x = vdrive::DriveSet::Open()->FindDrive("X");
    ASSERT_TRUE(x);
    EXPECT_NO_THROW(x->Reserve(vdrive::Drive::Tray::LeftToUser));
    x->Release();
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
    EXPECT_FALSE(Mounted(mntV));
  }
  {
    Daemon d('X', mntX);
    EXPECT_TRUE(d.WaitFor("no drive is served")) << d.Log();
    EXPECT_EQ(d.WaitExit(), 1) << d.Log();
    EXPECT_FALSE(Mounted(mntX));
  }
}

// A drive pulled out while served (`vdrive remove`): the driver hears of the surprise removal and
// gives its volume up, that drive's mount ends (a program holding one of its files open does not
// keep it), and the daemon's other drive is served on; SIGTERM then ends the daemon cleanly.
TEST(FuseTest, ARemovedDriveEndsItsOwnMountAndTheOthersAreServed) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 16);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/v.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(dir + "/v.iso", "dvd-rom", 'V');
  DriveWithImage(dir + "/v.iso", "dvd-rom", 'Y');
  const std::string mntV = dir + "/v", mntY = dir + "/y";
  std::filesystem::create_directories(mntV);
  std::filesystem::create_directories(mntY);
  Daemon d({{'V', mntV}, {'Y', mntY}});
  ASSERT_TRUE(d.WaitFor("drive Y mounted on")) << d.Log();
  ASSERT_TRUE(d.WaitFor("drive V mounted on")) << d.Log();
  const int held = ::open(mntY.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(held, 0);
  r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "remove", "Y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(d.WaitFor("drive Y was removed")) << d.Log();
  for (int i = 0; i < 200 && Mounted(mntY); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Mounted(mntY));
  if (held >= 0) ::close(held);
  EXPECT_TRUE(Mounted(mntV));
  r = RunCommand({FindTool("diff"), "-r", src, mntV}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  EXPECT_FALSE(Mounted(mntV));
}

// From the build tree no settings value exists until `qmcmd install`: every volume is marked
// write protected, so a blank medium is served for reading (no format is asked for a volume that
// could not be written) and the daemon's log names the command that makes volumes writable.
// After `qmcmd install` the same blank medium is served writable.
TEST(FuseTest, WithoutTheInstallsSettingsTheLogSaysHowVolumesBecomeWritable) {
  REQUIRE_FUSE();
  const std::string dir = orv::test::MakeTempDir();
  BlankDrive("cd-rw", 'W');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_NE(d.Output().find("the blank medium is served for reading"), std::string::npos) << d.Log();
    EXPECT_NE(d.Output().find("run `qmcmd install` once"), std::string::npos) << d.Log();
    struct statvfs v{};
    ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
    EXPECT_TRUE(v.f_flag & ST_RDONLY);
    EXPECT_NE(::mkdir((mnt + "/new").c_str(), 0755), 0);
    EXPECT_EQ(errno, EROFS);
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  auto r = RunCommand({qmcmd, "install"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(d.Output().find("served for reading"), std::string::npos) << d.Log();
    struct statvfs v{};
    ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
    EXPECT_FALSE(v.f_flag & ST_RDONLY);
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  EXPECT_FALSE(Mounted(mnt));
}

// A UDF image dwtool made (a partition recorded read-only, without a space bitmap) in a CD-RW
// drive, after `qmcmd install`: served for reading with the real reason (no space bitmap, what
// a format would do) and its files; no hint to run the install that ran, no "(success)".
TEST(FuseTest, AReadOnlyUdfImageOnACdRwIsServedForReadingWithItsReason) {
  REQUIRE_FUSE();
  const std::string dir = orv::test::MakeTempDir();
  const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/";
  std::filesystem::create_directories(dir + "/tree");
  orv::test::WriteFileBytes(dir + "/tree/a.txt", "from the burn\n");
  auto r = RunCommand({bin + "dwtool", "new", dir + "/p.vcd", "--data", dir + "/tree", "--fs", "udf201"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = RunCommand({bin + "dwtool", "save-image", dir + "/p.vcd", dir + "/u.iso"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = RunCommand({bin + "qmcmd", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  DriveWithImage(dir + "/u.iso", "cd-rw", 'W');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('W', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
  EXPECT_NE(d.Output().find("drive W: the volume has no space bitmap (its partition is recorded read-only"),
            std::string::npos) << d.Log();
  EXPECT_NE(d.Output().find("`qmcmd format W` lays a volume for packet writing"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Output().find("(success"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Output().find("qmcmd install"), std::string::npos) << d.Log();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/a.txt"), "from the burn\n");
  struct statvfs v{};
  ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
  EXPECT_TRUE(v.f_flag & ST_RDONLY);
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

}  // namespace
}  // namespace orv::driver::test
