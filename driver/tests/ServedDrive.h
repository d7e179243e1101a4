// A virtual drive with a writable volume served by a started orvqm, as the FUSE robustness tests
// use it: the medium kinds, the daemon started on the drive, the medium read back from block 0,
// a commit asked through the mount, and the unmount that ends the daemon.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {

inline std::string Qmcmd() { return std::string(ORV_BINARY_DIR) + "/bin/qmcmd"; }

// `qmcmd` with `args`, as a user types it, given `seconds` to end.
inline orv::test::CommandResult RunQmcmd(const std::vector<std::string>& args, int seconds = 120) {
  std::vector<std::string> argv = {Qmcmd()};
  argv.insert(argv.end(), args.begin(), args.end());
  return orv::test::RunCommand(argv, seconds);
}

struct Medium {
  const char* mkudffsType;   // nullptr: a blank write-once disc formatted through the daemon
  const char* kind;
};
inline constexpr Medium kMedia[] = {{"dvdram", "dvd-ram"}, {"cdrw", "cd-rw"}, {nullptr, "cd-r"}};

// A drive `letter` with a writable volume of the medium; the daemon that serves it on `mnt`.
inline std::shared_ptr<vdrive::Drive> ReadyDrive(const std::string& dir, const Medium& m, char letter,
                                                 uint32_t blocks = 30000) {
  if (m.mkudffsType) return DriveWithImage(Mkudffs(dir, m.mkudffsType, blocks), m.kind, letter);
  return BlankDrive(m.kind, letter, blocks == 30000 ? 0 : static_cast<int32_t>(blocks));
}

inline std::unique_ptr<Daemon> StartDaemon(const Medium& m, char letter, const std::string& mnt) {
  std::filesystem::create_directories(mnt);
  auto d = std::make_unique<Daemon>(letter, mnt);
  EXPECT_TRUE(d->WaitFor("control socket")) << d->Log();
  if (!m.mkudffsType) {
    auto r = RunQmcmd({"format", std::string(1, letter), "--class", "2", "--udf", "2.01"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  return d;
}

// A drive `letter` with a writable volume of the medium (its image in `dir`), and the daemon that
// serves it on dir/mnt.
struct Served {
  std::shared_ptr<vdrive::Drive> drive;
  std::string mnt;
  std::unique_ptr<Daemon> daemon;
};
inline Served Serve(const std::string& dir, const Medium& m, char letter, uint32_t blocks = 30000) {
  Served s{ReadyDrive(dir, m, letter, blocks), dir + "/mnt", nullptr};
  s.daemon = StartDaemon(m, letter, s.mnt);
  return s;
}

// The medium as its reader meets it, from block 0.
inline std::string Export(const vdrive::Drive& d, const Medium& m, const std::string& path) {
  if (m.mkudffsType) ExportMedium(d, path);
  else ExportWrittenDisc(d, path);
  return path;
}

// fsync of a folder commits the volume.
inline int FsyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

inline uint16_t Le16Of(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32Of(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Unmounts (fusermount3 -u) and waits for the daemon's exit status.
inline int Unmount(Daemon& d, const std::string& mnt) {
  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return d.WaitExit(60);
}

// A volume of mkudffs with files and folders written by the driver in this process, saved as a
// plain image for patching.
inline std::string WrittenImage(const std::string& dir, char letter, const std::vector<std::string>& folders,
                                const std::map<std::string, std::string>& files) {
  AllowWrites();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", letter);
  {
    Volume v(d, letter);
    EXPECT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    for (const std::string& f : folders) {
      const size_t slash = f.rfind('/');
      EXPECT_TRUE(AddFolder(v, slash == 0 ? "/" : f.substr(0, slash), f.substr(slash + 1))) << f;
    }
    for (const auto& [path, bytes] : files) {
      const size_t slash = path.rfind('/');
      EXPECT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1))) << path;
      EXPECT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS);
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  RestoreSettings();
  const std::string out = dir + "/written-" + std::string(1, letter) + ".udf";
  ExportMedium(*d, out);
  return out;
}

}  // namespace orv::driver::test
