// A descriptor held while its name is removed or given to another file or folder reaches the file
// or folder it was opened on, never the name's new holder: each case is run on the mount and on a
// folder of the local file system, and the outcomes must be the same.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;

enum class Event { RemoveAndMake, RenameOver };
enum class Op { Fchmod, Fchown, Futimens, Ftruncate, Reopen, Openat };

struct Case {
  const char* name;
  bool folder;
  Event event;
};
constexpr Case kCases[] = {
    {"file-unlinked-and-made-again", false, Event::RemoveAndMake},
    {"file-renamed-over", false, Event::RenameOver},
    {"folder-removed-and-made-again", true, Event::RemoveAndMake},
    {"folder-renamed-over", true, Event::RenameOver},
};
constexpr std::pair<Op, const char*> kOps[] = {{Op::Fchmod, "fchmod"},     {Op::Fchown, "fchown"},
                                               {Op::Futimens, "futimens"}, {Op::Ftruncate, "ftruncate"},
                                               {Op::Reopen, "reopen"},     {Op::Openat, "openat"}};
constexpr time_t kStamp = 1000000000;

std::string Err(int r) { return r < 0 ? std::string(strerrorname_np(errno)) : "ok"; }

// Kind, the owner's write bit, the links, the stamp of futimens, and a file's size and bytes. The
// attributes are asked of the file system itself (the kernel's cache of a FUSE mount is passed
// by).
std::string Describe(int dirfd, const char* name, int fd = -1) {
  struct statx sx{};
  const int r = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx)
                        : statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx);
  if (r != 0) return Err(r);
  const bool folder = S_ISDIR(sx.stx_mode);
  std::string out = folder ? "folder" : "file";
  out += (sx.stx_mode & S_IWUSR) ? " writable" : " read-only";
  out += ", " + std::to_string(sx.stx_nlink) + " links";
  if (sx.stx_mtime.tv_sec == kStamp) out += " stamped";
  if (folder) return out;
  out += " " + std::to_string(sx.stx_size) + " bytes";
  const int rd = fd >= 0 ? ::dup(fd) : ::openat(dirfd, name, O_RDONLY);
  if (rd < 0) return out + " unreadable " + Err(rd);
  std::string bytes(static_cast<size_t>(sx.stx_size) + 16, '\0');
  const ssize_t n = ::pread(rd, bytes.data(), bytes.size(), 0);
  ::close(rd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out + " '" + bytes + "'";
}

std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  if (ec) return "unlistable";
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (const auto& n : names) out += (out.size() > 1 ? " " : "") + n;
  return out + "]";
}

// Writes a new file; "" when made, else what failed (a row goes on and shows it).
std::string Write(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return " (making " + fs::path(path).filename().string() + ": " + Err(fd) + ")";
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const std::string wrote = n == static_cast<ssize_t>(bytes.size()) ? "" : " (writing: " + Err(static_cast<int>(n)) + ")";
  return ::close(fd) == 0 ? wrote : wrote + " (closing: " + Err(-1) + ")";
}

// One row: in a folder of its own under `root`, `held` is opened and kept, the event removes or
// replaces its name, the operation goes through the held descriptor; then what each side shows.
std::string RunRow(const std::string& root, const Case& c, Op op, const std::string& rowName) {
  const std::string base = root + "/" + rowName;
  if (::mkdir(base.c_str(), 0755) != 0) return "mkdir of the row's folder: " + Err(-1);
  const std::string held = base + "/held";
  std::string out;
  int fd;
  if (!c.folder) {
    out += Write(held, "version 1");
    fd = ::open(held.c_str(), O_RDWR);
  } else {
    ::mkdir(held.c_str(), 0755);
    fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0) return "open of held: " + Err(fd);
  if (c.event == Event::RemoveAndMake) {
    out += "remove " + Err(c.folder ? ::rmdir(held.c_str()) : ::unlink(held.c_str()));
    if (c.folder) {
      out += ", mkdir " + Err(::mkdir(held.c_str(), 0755));
      out += Write(held + "/inside", "version 2");
    } else {
      out += Write(held, "version 2");
    }
  } else {
    const std::string tmp = base + "/held.tmp";
    if (c.folder) {
      ::mkdir(tmp.c_str(), 0755);
      out += Write(tmp + "/inside", "version 2");
    } else {
      out += Write(tmp, "version 2");
    }
    out += "rename " + Err(::rename(tmp.c_str(), held.c_str()));
  }
  out += "; ";
  switch (op) {
    case Op::Fchmod:
      out += "fchmod " + Err(::fchmod(fd, c.folder ? 0500 : 0400));
      break;
    case Op::Fchown:
      out += "fchown " + Err(::fchown(fd, getuid(), getgid()));
      break;
    case Op::Futimens: {
      const timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
      out += "futimens " + Err(::futimens(fd, times));
      break;
    }
    case Op::Ftruncate:
      out += "ftruncate " + Err(::ftruncate(fd, 3));
      break;
    case Op::Reopen: {
      const std::string proc = "/proc/self/fd/" + std::to_string(fd);
      const int again = ::open(proc.c_str(), c.folder ? O_RDONLY | O_DIRECTORY : O_RDWR | O_TRUNC);
      out += "reopen " + Err(again);
      if (again >= 0) {
        if (!c.folder) out += ", write " + Err(static_cast<int>(::pwrite(again, "v3", 2, 0)));
        ::close(again);
      }
      break;
    }
    case Op::Openat: {
      const int made = ::openat(fd, "made", O_CREAT | O_RDWR, 0644);
      out += "openat " + Err(made);
      if (made >= 0) ::close(made);
      break;
    }
  }
  out += "; held: " + Describe(-1, nullptr, fd);
  out += "; name: " + Describe(AT_FDCWD, held.c_str());
  if (c.folder) out += " " + Listing(held);
  out += "; folder " + Listing(base);
  ::close(fd);
  out += "; after the close: " + Describe(AT_FDCWD, held.c_str()) + ", folder " + Listing(base);
  return out;
}

std::map<std::string, std::string> RunTable(const std::string& root) {
  std::map<std::string, std::string> rows;
  for (const Case& c : kCases)
    for (const auto& [op, opName] : kOps) {
      const std::string row = std::string(c.name) + "-" + opName;
      rows[row] = RunRow(root, c, op, row);
    }
  return rows;
}

// The table on a formatted DVD-RAM served by the daemon and on a local folder. Each row's
// outcome is the same on both; after a remount the mount still holds the new files whole.
TEST(HeldFuseTest, AHeldDescriptorReachesItsOwnFileAsOnALocalFileSystem) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string local = dir + "/local";
  fs::create_directories(local);
  const auto expected = RunTable(local);
  Served s = Serve(dir, kMedia[0], 'W');
  const auto got = RunTable(s.mnt);
  for (const auto& [row, outcome] : expected) {
    auto it = got.find(row);
    ASSERT_NE(it, got.end()) << row;
    EXPECT_EQ(it->second, outcome) << row;
  }
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  // What the table left reads back the same after a remount.
  s.daemon = StartDaemon(kMedia[0], 'W', s.mnt);
  for (const Case& c : kCases)
    for (const auto& [op, opName] : kOps) {
      const std::string row = std::string(c.name) + "-" + opName;
      EXPECT_EQ(Describe(AT_FDCWD, (s.mnt + "/" + row + "/held").c_str()),
                Describe(AT_FDCWD, (local + "/" + row + "/held").c_str()))
          << row;
      EXPECT_EQ(Listing(s.mnt + "/" + row), Listing(local + "/" + row)) << row;
    }
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

// Folders renamed above files held open, in a tree of a thousand folders: each held descriptor
// keeps reaching its own file through every rename, and its new path leads to it; where a
// replacement is then renamed over it, the descriptor (fchmod, writes, a reopen through /proc)
// still reaches the replaced file, and the replacement stays as it was made.
TEST(HeldFuseTest, RenamesAboveManyHeldFilesInATreeOfAThousandFoldersKeepEachHandleOnItsFile) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[0], 'W', 60000);
  struct Held {
    int fd;
    std::string rel;   // below the top folder
    std::string bytes;
  };
  std::vector<Held> held;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c) {
        const std::string rel = "a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
        fs::create_directories(s.mnt + "/top/" + rel);
        if (c == 0) {
          const std::string bytes = "file of " + rel;
          ASSERT_EQ(Write(s.mnt + "/top/" + rel + "/f", bytes), "");
          const int fd = ::open((s.mnt + "/top/" + rel + "/f").c_str(), O_RDWR);
          ASSERT_GE(fd, 0) << rel << " " << strerror(errno);
          held.push_back({fd, rel + "/f", bytes});
        }
      }
  // The top folder and folders in the middle move; a file of the same name is made where each
  // held one stood.
  std::string top = "top";
  for (int round = 0; round < 4; ++round) {
    const std::string next = "top" + std::to_string(round);
    ASSERT_EQ(::rename((s.mnt + "/" + top).c_str(), (s.mnt + "/" + next).c_str()), 0) << strerror(errno);
    top = next;
    const std::string a = s.mnt + "/" + top + "/a" + std::to_string(round);
    ASSERT_EQ(::rename((a + "/b1").c_str(), (a + "/b1x").c_str()), 0) << strerror(errno);
    ASSERT_EQ(::rename((a + "/b1x").c_str(), (a + "/b1").c_str()), 0) << strerror(errno);
  }
  ASSERT_EQ(Write(s.mnt + "/top", "a new file where the tree stood"), "");
  // Every other held file is then replaced where it stands now (an editor's save): its
  // descriptor keeps reaching it, never the replacement.
  for (size_t i = 0; i < held.size(); ++i) {
    Held& h = held[i];
    const std::string path = s.mnt + "/" + top + "/" + h.rel;
    const bool replaced = i % 2 == 1;
    if (replaced) {
      ASSERT_EQ(Write(path + ".new", "replacement of " + h.rel), "") << h.rel;
      ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0) << h.rel << " " << strerror(errno);
    }
    h.bytes += " and more";
    ASSERT_EQ(::pwrite(h.fd, h.bytes.data(), h.bytes.size(), 0), static_cast<ssize_t>(h.bytes.size())) << h.rel;
    ASSERT_EQ(::fchmod(h.fd, 0400), 0) << h.rel << " " << strerror(errno);
    const std::string proc = "/proc/self/fd/" + std::to_string(h.fd);
    const int again = ::open(proc.c_str(), O_RDONLY);
    ASSERT_GE(again, 0) << h.rel << " " << strerror(errno);
    ::close(again);
    // A file replaced under its descriptor has lost its name: no links.
    const std::string own = std::string("file read-only, ") + (replaced ? "0" : "1") + " links " +
                            std::to_string(h.bytes.size()) + " bytes '" + h.bytes + "'";
    EXPECT_EQ(Describe(-1, nullptr, h.fd), own) << h.rel;
    ::close(h.fd);
    if (replaced) {
      const std::string other = "replacement of " + h.rel;
      EXPECT_EQ(Describe(AT_FDCWD, path.c_str()),
                "file writable, 1 links " + std::to_string(other.size()) + " bytes '" + other + "'")
          << h.rel;
    } else {
      EXPECT_EQ(Describe(AT_FDCWD, path.c_str()), own) << h.rel;
    }
  }
  EXPECT_EQ(orv::test::ReadFileBytes(s.mnt + "/top"), "a new file where the tree stood");
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

}  // namespace
}  // namespace orv::driver::test
