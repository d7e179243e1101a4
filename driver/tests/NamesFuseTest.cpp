// Names and renames through a started orvqm as POSIX programs make them (mv -T, rsync, git): a
// folder renamed over an empty folder replaces it, the refusals of the other cases, and names
// longer than the kernel's udf reads refused; each read back after a remount, by udfinfo, the
// own walker of the parent links and the kernel.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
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
// leaving the tree as it was; an empty folder a program lists is replaced as any other. A folder made and
// replaced again and again gives its blocks back on a rewritable medium. After a remount the tree
// is the same, udfinfo counts its files and folders, the own walker finds every folder's parent
// link naming its parent, and the kernel reads it.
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
    // An empty folder a program lists is replaced under it, as on a local file system: the
    // program's listing reads nothing more, the name leads to the folder moved there, and the
    // listing's close frees the replaced one.
    ASSERT_EQ(::mkdir((mnt + "/lone").c_str(), 0755), 0);
    DIR* listing = ::opendir((mnt + "/spare").c_str());
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(RenameWith(mnt + "/lone", mnt + "/spare"), 0);
    EXPECT_EQ(::readdir(listing), nullptr);
    ::closedir(listing);
    EXPECT_FALSE(fs::exists(mnt + "/lone"));
    EXPECT_TRUE(fs::is_directory(mnt + "/spare"));
    EXPECT_EQ(NamesIn(mnt + "/full"), (std::vector<std::string>{"x.txt"}));
    ASSERT_EQ(::unlink((mnt + "/full/x.txt").c_str()), 0);
    ExpectRenamedTree(mnt, files);
    if (!writeOnce) {
      // A folder replaced 40 times over, on the medium or made since the last commit: each
      // replaced one gives its blocks back.
      ASSERT_EQ(FsyncFolder(mnt), 0);
      ASSERT_EQ(FsyncFolder(mnt), 0);
      struct statvfs before{}, after{};
      ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
      ASSERT_EQ(::mkdir((mnt + "/moving").c_str(), 0755), 0);
      for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::mkdir((mnt + "/target").c_str(), 0755), 0) << i << ": " << strerror(errno);
        if (i % 2) {
          ASSERT_EQ(FsyncFolder(mnt), 0);
        }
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

std::string Repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

int ErrorOf(int rc) { return rc == 0 ? 0 : errno; }

// Names as long as the disc and the kernel's udf both hold them: up to 254 bytes of UTF-8 in
// characters of one to four bytes (four-byte ones take two of the 127 16-bit places), made by a
// create, mkdir and rename, read back after a remount, by udfinfo and the kernel. One byte or
// one character more is refused with ENAMETOOLONG by each of create, mkdir and rename, by
// symlink and link too (refused otherwise with EPERM here), and a stat of it answers the same;
// nothing is made. So is a name longer than a file identifier takes at all (more than 255
// characters), however many bytes it has.
// statfs says 254. A disc made elsewhere whose names are longer (400 bytes of two-byte
// characters, 381 of three-byte ones) is still listed and read, and such a name renamed away.
// One medium is enough: the bound is the mount's, before any medium is asked.
TEST(NamesFuseTest, NamesLongerThanTheKernelReadsAreRefusedAndThoseOfOtherDiscsStillRead) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const Medium& m = kMedia[0];
  const struct {
    const char* what;
    std::string name;
    int error;   // 0: made
  } rows[] = {
      {"254 one-byte", std::string(254, 'a'), 0},
      {"255 one-byte", std::string(255, 'b'), ENAMETOOLONG},
      {"254 two-byte", Repeated("\u00e9", 127), 0},
      {"255 two-byte", Repeated("\u00e8", 127) + "a", ENAMETOOLONG},
      {"400 two-byte", Repeated("\u00ea", 200), ENAMETOOLONG},
      {"254 three-byte", Repeated("\u20ac", 84) + "ab", 0},
      {"255 three-byte", Repeated("\u4e2d", 85), ENAMETOOLONG},
      {"381 three-byte", Repeated("\u6587", 127), ENAMETOOLONG},
      {"253 four-byte", Repeated("\U0001F600", 63) + "a", 0},
      {"254 four-byte, 128 places", Repeated("\U0001F601", 63) + "ab", ENAMETOOLONG},
      {"127 places, one of 16 bits", std::string(126, 'c') + "\u0101", 0},
      {"128 places, one of 16 bits", std::string(127, 'd') + "\u0101", ENAMETOOLONG},
      {"256 one-byte", std::string(256, 'g'), ENAMETOOLONG},
      {"1000 one-byte", std::string(1000, 'h'), ENAMETOOLONG},
  };
  const size_t makeable = std::count_if(std::begin(rows), std::end(rows), [](const auto& r) { return r.error == 0; });
  std::map<std::string, std::string> made;
  Served s = Serve(dir, m, 'L');
  {
    struct statvfs st{};
    ASSERT_EQ(::statvfs(s.mnt.c_str(), &st), 0);
    EXPECT_EQ(st.f_namemax, 254u);
    for (const char* folder : {"/f", "/d", "/r", "/s"}) ASSERT_EQ(::mkdir((s.mnt + folder).c_str(), 0755), 0);
    orv::test::WriteFileBytes(s.mnt + "/s/target.txt", "linked to\n");
    int i = 0;
    for (const auto& r : rows) {
      SCOPED_TRACE(r.what);
      const std::string content = std::string(r.what) + "\n", from = s.mnt + "/r/short" + std::to_string(i++);
      orv::test::WriteFileBytes(from, content);
      const int fd = ::open((s.mnt + "/f/" + r.name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      EXPECT_EQ(fd >= 0 ? 0 : errno, r.error) << strerror(errno);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(::close(fd), 0);
        made["/f/" + r.name] = content;
      }
      struct stat st{};
      EXPECT_EQ(ErrorOf(::stat((s.mnt + "/f/" + r.name).c_str(), &st)), r.error);
      EXPECT_EQ(ErrorOf(::mkdir((s.mnt + "/d/" + r.name).c_str(), 0755)), r.error);
      EXPECT_EQ(ErrorOf(::rename(from.c_str(), (s.mnt + "/r/" + r.name).c_str())), r.error);
      if (!r.error) made["/r/" + r.name] = content;
      else made[from.substr(s.mnt.size())] = content;
      // Links are not made on this file system; a name too long is refused first.
      const int unsupported = r.error ? r.error : EPERM;
      EXPECT_EQ(ErrorOf(::symlink("target.txt", (s.mnt + "/s/" + r.name).c_str())), unsupported);
      EXPECT_EQ(ErrorOf(::link((s.mnt + "/s/target.txt").c_str(), (s.mnt + "/s/" + r.name).c_str())), unsupported);
    }
    EXPECT_EQ(NamesIn(s.mnt + "/f").size(), makeable);
    EXPECT_EQ(NamesIn(s.mnt + "/d").size(), makeable);
    EXPECT_EQ(NamesIn(s.mnt + "/s"), (std::vector<std::string>{"target.txt"}));
    EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  }
  made["/s/target.txt"] = "linked to\n";
  {
    Daemon again('L', s.mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Output();
    for (const auto& r : rows) {
      std::error_code ec;
      EXPECT_EQ(fs::is_directory(s.mnt + "/d/" + r.name, ec), r.error == 0) << r.what;
    }
    for (const auto& [path, bytes] : made) EXPECT_EQ(orv::test::ReadFileBytes(s.mnt + path), bytes) << path;
    EXPECT_EQ(Unmount(again, s.mnt), 0) << again.Output();
  }
  const std::string image = Export(*s.drive, m, dir + "/names.img");
  EXPECT_TRUE(UdfinfoReadsCleanly(image, std::to_string(made.size())));
  ExpectKernelReads(image, made);

  // A disc made elsewhere, with names the mount no longer makes.
  const std::string longFolder = "/" + Repeated("\u00ea", 200), longFile = "/" + Repeated("\u6587", 127);
  const std::map<std::string, std::string> other = {{longFile, RandomBytes(9000, 5)},
                                                    {longFolder + "/inner.txt", "inside\n"}};
  const std::string written = WrittenImage(dir, 'W', {longFolder}, other);
  DriveWithImage(written, "dvd-ram", 'X');
  const std::string mnt = dir + "/x";
  fs::create_directories(mnt);
  {
    Daemon d('X', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
    EXPECT_EQ(NamesIn(mnt), (std::vector<std::string>{longFolder.substr(1), longFile.substr(1)}));
    for (const auto& [path, bytes] : other) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
    EXPECT_EQ(ErrorOf(::rename((mnt + longFile).c_str(), (mnt + "/short.bin").c_str())), 0);
    EXPECT_EQ(ErrorOf(::rename((mnt + "/short.bin").c_str(), (mnt + longFile).c_str())), ENAMETOOLONG);
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
  }
  {
    Daemon again('X', mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Output();
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/short.bin"), other.at(longFile));
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + longFolder + "/inner.txt"), "inside\n");
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
  }
  auto drive = vdrive::DriveSet::Open()->FindDrive("X");
  ASSERT_TRUE(drive);
  ExportMedium(*drive, dir + "/other.img");
  EXPECT_TRUE(UdfinfoReadsCleanly(dir + "/other.img", "2"));
}

// The inode number a listing gives each name (d_ino), as readdir hands it to a program.
std::map<std::string, uint64_t> ListedNumbers(const std::string& folder) {
  std::map<std::string, uint64_t> numbers;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return numbers;
  while (const dirent* e = ::readdir(d)) numbers[e->d_name] = e->d_ino;
  ::closedir(d);
  return numbers;
}

// What stat shows of each listed name (st_ino), in the listing's form. ".." of the mount's root
// is the folder the mount stands in: left out on both sides.
std::map<std::string, uint64_t> StatNumbers(const std::string& folder, const std::map<std::string, uint64_t>& listed) {
  std::map<std::string, uint64_t> numbers;
  for (const auto& [name, number] : listed) {
    struct stat st{};
    numbers[name] = ::lstat((folder + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  return numbers;
}

// `find DIR -inum N` as typed: the paths it selects.
std::string FindByNumber(const std::string& dir, uint64_t number, bool remove = false) {
  std::vector<std::string> argv = {FindTool("find"), dir, "-inum", std::to_string(number)};
  if (remove) argv.push_back("-delete");
  auto r = RunCommand(argv, 60);
  return r.out + (r.exitCode ? " (exit " + std::to_string(r.exitCode) + ": " + r.err + ")" : "");
}

// A listing's inode numbers are the numbers stat shows for its names: on a fresh mount before any
// name was looked up, after every name was, after a rename (the moved file keeps its number, the
// name made again takes another), and in a folder below; `find -inum N` selects the one file
// that `ls -i` shows with N, and `-delete` removes that file and no other. A file unlinked while
// held and a folder removed while held or while it is the working folder show no links, as on a
// local file system.
TEST(NamesFuseTest, AListingGivesEachNameTheInodeNumberStatShows) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[0], 'N');
  fs::create_directories(s.mnt + "/sub/deeper");
  for (int i = 1; i <= 6; ++i) orv::test::WriteFileBytes(s.mnt + "/f" + std::to_string(i), "file " + std::to_string(i));
  for (const char* name : {"a", "b", "c"}) orv::test::WriteFileBytes(s.mnt + "/sub/" + name, name);
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  s.daemon = StartDaemon(kMedia[0], 'N', s.mnt);

  // Fresh: nothing below the root was looked up before its listing.
  auto listed = ListedNumbers(s.mnt);
  ASSERT_EQ(listed.size(), 2u + 7u) << s.daemon->Output();
  listed.erase("..");
  EXPECT_EQ(listed, StatNumbers(s.mnt, listed));
  std::set<uint64_t> distinct;
  for (const auto& [name, number] : listed) distinct.insert(number);
  EXPECT_EQ(distinct.size(), listed.size());
  // After the lookups (the next listings hand entries with attributes).
  auto again = ListedNumbers(s.mnt);
  again.erase("..");
  EXPECT_EQ(again, listed);
  auto below = ListedNumbers(s.mnt + "/sub");
  EXPECT_EQ(below.size(), 2u + 4u);
  EXPECT_EQ(below, StatNumbers(s.mnt + "/sub", below));
  EXPECT_EQ(below["."], listed["sub"]);
  EXPECT_EQ(below[".."], listed["."]);
  EXPECT_EQ(ListedNumbers(s.mnt + "/sub"), below);

  // A rename keeps the node's number; the name made again is another file with another number.
  ASSERT_EQ(::rename((s.mnt + "/f1").c_str(), (s.mnt + "/moved").c_str()), 0);
  orv::test::WriteFileBytes(s.mnt + "/f1", "made again");
  auto renamed = ListedNumbers(s.mnt);
  renamed.erase("..");
  EXPECT_EQ(renamed, StatNumbers(s.mnt, renamed));
  EXPECT_EQ(renamed["moved"], listed["f1"]);
  EXPECT_NE(renamed["f1"], listed["f1"]);

  // find selects by the listing's numbers: the file ls -i shows with the number, and -delete
  // removes that file alone.
  auto r = RunCommand({FindTool("ls"), "-i", s.mnt + "/f4"}, 30);
  EXPECT_EQ(r.out, std::to_string(renamed["f4"]) + " " + s.mnt + "/f4\n");
  EXPECT_EQ(FindByNumber(s.mnt, renamed["f4"]), s.mnt + "/f4\n");
  EXPECT_EQ(FindByNumber(s.mnt, renamed["f4"], true), "");
  EXPECT_EQ(NamesIn(s.mnt), (std::vector<std::string>{"f1", "f2", "f3", "f5", "f6", "moved", "sub"}));
  for (const char* name : {"f2", "f3", "f5", "f6"})
    EXPECT_EQ(orv::test::ReadFileBytes(s.mnt + "/" + name), std::string("file ") + (name + 1)) << name;

  // Links of what lost its name, on the mount and on a local folder alike: a file unlinked while
  // held, a folder removed while held, and the working folder of a shell that removes it.
  const std::string local = dir + "/local";
  fs::create_directories(local);
  for (const std::string& root : {local, s.mnt}) {
    SCOPED_TRACE(root);
    orv::test::WriteFileBytes(root + "/held", "held");
    ::mkdir((root + "/heldfolder").c_str(), 0755);
    ::mkdir((root + "/cwd").c_str(), 0755);
    const int file = ::open((root + "/held").c_str(), O_RDONLY);
    const int folder = ::open((root + "/heldfolder").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(::unlink((root + "/held").c_str()), 0);
    EXPECT_EQ(::rmdir((root + "/heldfolder").c_str()), 0);
    struct stat st{};
    EXPECT_EQ(::fstat(file, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(::fstat(folder, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::close(file);
    ::close(folder);
    // The shell waits past the kernel's keeping of the folder's attributes (a second on the
    // mount) before it asks them again.
    r = RunCommand({"sh", "-c", "cd \"$1\" && rmdir \"$1\" && sleep 1.2 && stat -c '%h %F' .", "sh", root + "/cwd"}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0 directory\n");
  }
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

}  // namespace
}  // namespace orv::driver::test
