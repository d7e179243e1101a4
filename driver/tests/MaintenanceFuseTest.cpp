// qmcmd's defrag, repair and erase through a running daemon, as a user runs them: files written
// on the mount in turn are fragmented, `qmcmd defrag` leaves one extent each and `diff -r`
// against the source is clean; an erase waits for the last open file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/Paths.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

orv::test::CommandResult Qmcmd(const std::vector<std::string>& args) {
  std::vector<std::string> a = {std::string(ORV_BINARY_DIR) + "/bin/qmcmd"};
  a.insert(a.end(), args.begin(), args.end());
  return RunCommand(a, 300);
}

TEST(MaintenanceFuseTest, QmcmdDefragLeavesOneExtentPerFileAndTheTreeIntact) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "dvdram", 30000);
  auto drive = DriveWithImage(img, "dvd-ram", 'M');
  const std::string src = dir + "/src", mnt = dir + "/mnt";
  fs::create_directories(src + "/sub");
  fs::create_directories(mnt);
  std::map<std::string, std::string> files = {{"/a.bin", RandomBytes(400000, 1)},
                                              {"/b.bin", RandomBytes(300001, 2)},
                                              {"/sub/c.bin", RandomBytes(250000, 3)}};
  for (const auto& [path, bytes] : files) std::ofstream(src + path, std::ios::binary) << bytes;
  {
    Daemon d('M', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    ASSERT_EQ(::mkdir((mnt + "/sub").c_str(), 0755), 0) << strerror(errno);
    // The files grow in turn, each piece written out before the next file's: their runs alternate.
    std::map<std::string, int> fds;
    for (const auto& [path, bytes] : files) {
      fds[path] = ::open((mnt + path).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fds[path], 0) << path << ": " << strerror(errno);
    }
    for (size_t at = 0; at < 400000; at += 65536)
      for (const auto& [path, bytes] : files) {
        if (at >= bytes.size()) continue;
        const size_t n = std::min<size_t>(65536, bytes.size() - at);
        ASSERT_EQ(::pwrite(fds[path], bytes.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        ASSERT_EQ(::fsync(fds[path]), 0);
      }
    for (auto& [path, fd] : fds) ASSERT_EQ(::close(fd), 0);

    auto r = Qmcmd({"repair", "M"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("not marked damaged; nothing was checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("anchors: not checked"), std::string::npos) << r.out;

    r = Qmcmd({"defrag", "M"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 fragmented files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c.bin (250000 bytes"), std::string::npos) << r.out;
    r = RunCommand({FindTool("diff"), "-r", src, mnt});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Qmcmd({"defrag", "M"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("fragmented files"), std::string::npos) << r.out;

    // A DVD-RAM is not blanked: the erase is refused, says so and changes nothing.
    r = Qmcmd({"erase", "M"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was done (format it instead)"), std::string::npos) << r.err;
    r = RunCommand({FindTool("diff"), "-r", src, mnt});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  }
  drive = vdrive::DriveSet::Open()->FindDrive("M");
  ASSERT_TRUE(drive);
  const std::string out = dir + "/out.udf";
  ExportMedium(*drive, out);
  {
    // Our reader: one recorded extent per file.
    AllowWrites();
    Volume v(drive, 'M');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    for (const char* name : {"a.bin", "b.bin"})
      for (auto& c : vcb.root->children)
        if (ToUtf8(c->name) == name) {
          size_t data = 0;
          for (const Extent& e : c->extents) data += e.kind == 0;
          EXPECT_EQ(data, 1u) << name;
        }
    EXPECT_EQ(ReadAll(v, "/sub/c.bin"), files["/sub/c.bin"]);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    RestoreSettings();
  }
  if (!FindTool("udfinfo").empty()) {
    EXPECT_TRUE(UdfinfoReadsCleanly(out, "3"));
  }
  ExpectKernelReads(out, files);
}

// An erase of a CD-RW is refused while a file of the mount stays open, waits (bounded) for one
// closed while it is asked, and blanks the medium once none is open: the mount then shows
// nothing. The drive's physical format and a new volume follow.
TEST(MaintenanceFuseTest, QmcmdEraseWaitsForTheLastOpenFile) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "cdrw", 20000);
  auto drive = DriveWithImage(img, "cd-rw", 'N');
  drive.reset();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  Daemon d('N', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  std::ofstream(mnt + "/kept.txt") << "open while the erase is asked\n";
  // Not handed to the qmcmd processes started below: its close must be the last.
  const int fd = ::open((mnt + "/kept.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto r = Qmcmd({"erase", "N", "--quick"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("refused while files of the drive are open"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(mnt + "/kept.txt"));
  // The daemon's log names the file that kept the volume.
  std::string self = orv::test::ReadFileBytes("/proc/self/comm");
  self.erase(self.find('\n'));
  EXPECT_TRUE(d.WaitFor("drive N: the erase is refused: files of the drive are still open: /kept.txt (held by " + self +
                        " (pid " + std::to_string(::getpid()) + "))\n", 10)) << d.Log();
  // Asked again with the file open: the daemon waits for it, and the file's close (whose release
  // the kernel hands over later) lets the erase go through.
  const size_t said = d.OutputAfter(1).size();   // what the refused erase made the daemon say
  auto erased = std::async(std::launch::async, [] { return Qmcmd({"erase", "N", "--quick"}); });
  ASSERT_TRUE(d.WaitFor("the erase waits for files of the drive to be closed", 30, said)) << d.Log();
  ASSERT_EQ(::close(fd), 0);
  r = erased.get();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_NE(r.out.find("erase done"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(mnt + "/kept.txt"));
  auto info = Qmcmd({"info", "N"});
  EXPECT_NE(info.out.find("blank: yes"), std::string::npos) << info.out << info.err;
  // The drive formats the blank medium for packet writing, then a volume is laid on it and takes
  // a file through the mount.
  {
    ControlClient c;
    FormatMediumRecord f;
    f.head.listenerHandle = c.Register(0);
    f.head.driveIndex = 'N' - 'A';
    ASSERT_EQ(c.Call(CTL_FORMAT_MEDIUM, f), 0u);
    EXPECT_EQ(f.head.replyCode, 0x91);
    EXPECT_EQ(f.head.requestError, REQ_DONE);
  }
  r = Qmcmd({"format", "N", "--class", "3", "--udf", "2.01", "--label", "AGAIN"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The drive's label is the new volume's at once, before anything touched the mount.
  info = Qmcmd({"info", "N"});
  EXPECT_NE(info.out.find("label: AGAIN\n"), std::string::npos) << info.out << info.err;
  EXPECT_EQ(Qmcmd({"label", "N"}).out, "AGAIN\n");
  std::ofstream(mnt + "/new.txt") << "on the new volume\n";
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/new.txt"), "on the new volume\n");
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// `qmcmd label` and `qmcmd eject` through the mount: the new label and a file written a moment
// before are on the medium when the tray opens.
TEST(MaintenanceFuseTest, QmcmdLabelAndEjectWriteTheVolumeBackFirst) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'J');
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  const std::string text = "written just before the eject\n";
  {
    Daemon d('J', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    std::ofstream(mnt + "/last.txt") << text;
    // A label longer than the drive's record holds (11 characters) is told whole.
    const std::string longer = "Summer Holiday 2026 \xC3\x85lesund";
    auto r = Qmcmd({"label", "J", longer});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Qmcmd({"label", "J"});
    EXPECT_EQ(r.out, longer + "\n") << r.err;
    r = Qmcmd({"info", "J"});
    EXPECT_NE(r.out.find("label: " + longer + "\n"), std::string::npos) << r.out << r.err;
    // A new label goes through the mount; a wildcard in it is refused.
    r = Qmcmd({"label", "J", "HOLIDAY"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Qmcmd({"label", "J"});
    EXPECT_EQ(r.out, "HOLIDAY\n") << r.err;
    r = Qmcmd({"label", "J", "A*B"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    r = Qmcmd({"eject", "J"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("written back"), std::string::npos) << r.out;
    EXPECT_TRUE(drive->TrayOpen());
    // The medium was out of the daemon's hands: what it holds is the volume as written back.
    const std::string img = dir + "/ejected.udf";
    drive->LoadTray();
    ExportMedium(*drive, img);
    if (!FindTool("udfinfo").empty()) {
      UdfinfoResult info = UdfinfoOf(img);
      EXPECT_EQ(info.exitCode, 0) << info.warnings;
      EXPECT_EQ(info.values["integrity"], "closed");
      EXPECT_EQ(info.values["numfiles"], "1");
      EXPECT_EQ(info.values["label"], "HOLIDAY");
    }
    ExpectKernelReads(img, {{"/last.txt", text}});
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  // Without a daemon the drive ejects at once.
  auto r = Qmcmd({"eject", "J"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(drive->TrayOpen());
}

// Another drive set's daemon serves an empty drive of the same letter: the mount table names its
// mount, and no daemon of ours answers. `qmcmd eject` has nothing to write back there (no disc)
// and ejects our drive, as its button does.
TEST(MaintenanceFuseTest, QmcmdEjectGoesPastAnotherDriveSetsEmptyMountOfTheLetter) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'U');
  const std::string other = dir + "/other", mnt = dir + "/other-mnt";
  for (const std::string& d : {other + "/vdrives", other + "/runtime", mnt}) fs::create_directories(d);
  // The other drive set's drives and runtime folder (its daemon's socket), while it starts.
  std::map<std::string, std::string> saved;
  for (const char* name : {"ORV_VDRIVE_DIR", "XDG_RUNTIME_DIR"}) saved[name] = std::getenv(name) ? std::getenv(name) : "";
  ::setenv("ORV_VDRIVE_DIR", (other + "/vdrives").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (other + "/runtime").c_str(), 1);
  const auto added = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "add", "U", "recorder"});
  auto theirs = std::make_unique<Daemon>('U', mnt);
  const bool up = theirs->WaitFor("control socket");
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  ASSERT_EQ(added.exitCode, 0) << added.err;
  ASSERT_TRUE(up) << theirs->Log();
  const auto r = Qmcmd({"eject", "U"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(drive->TrayOpen());
  EXPECT_EQ(RunCommand({FindTool("fusermount3"), "-u", mnt}).exitCode, 0);
  EXPECT_EQ(theirs->WaitExit(), 0) << theirs->Log();
}

// The daemon serving the drive was killed and left its mount behind, dead (every access answers
// "Transport endpoint is not connected"). `qmcmd eject` says so and ejects the drive all the same:
// nothing behind that mount can be written back any more.
TEST(MaintenanceFuseTest, QmcmdEjectGoesPastTheDeadMountOfAKilledDaemon) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  Daemon d('K', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  ASSERT_EQ(::kill(d.Pid(), SIGKILL), 0);
  ASSERT_EQ(d.WaitExit(), 128 + SIGKILL) << d.Log();
  struct stat st{};
  ASSERT_NE(::stat(mnt.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN);
  const auto r = Qmcmd({"eject", "K"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("drive K: the mount " + mnt + " is left by a daemon that ended without unmounting it"),
            std::string::npos) << r.err;
  EXPECT_NE(r.out.find("drive K: ejected"), std::string::npos) << r.out;
  EXPECT_TRUE(drive->TrayOpen());
  EXPECT_EQ(RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}).exitCode, 0);
}

// One user's programs reach one daemon whatever drive set they work with, and a letter names a
// drive of one set only: a qmcmd of another set (its own ORV_VDRIVE_DIR, with a drive T of its
// own) reaches the daemon serving this set's T. Every request naming the drive is refused, naming
// both sets, and the served disc keeps its files and label.
TEST(MaintenanceFuseTest, QmcmdOfAnotherDriveSetIsRefusedAndTheServedDiscIsUntouched) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'T');
  const std::string mnt = dir + "/mnt", other = dir + "/other-drives";
  fs::create_directories(mnt);
  const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/";
  const auto inOther = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {FindTool("env"), "ORV_VDRIVE_DIR=" + other});
    return RunCommand(args, 300);
  };
  auto r = inOther({bin + "vdrive", "add", "T", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = inOther({bin + "vdrive", "insert", "T", "dvd-ram"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Daemon d('T', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  const std::string text = "on the served disc\n";
  std::ofstream(mnt + "/kept.txt") << text;
  r = Qmcmd({"label", "T", "SERVED"});   // written back with the file
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const std::string settings = Qmcmd({"settings", "T"}).out;
  const std::string refusal = "the running daemon serves the drives of " + paths::VDriveDir() + ", not those of " + other;
  const std::vector<std::vector<std::string>> commands = {
      {"format", "T", "--class", "0", "--udf", "2.01", "--label", "FROMB"},
      {"erase", "T"},
      {"erase", "T", "--quick"},
      {"finalize", "T"},
      {"close-session", "T"},
      {"repair", "T"},
      {"defrag", "T"},
      {"label", "T"},
      {"label", "T", "FROMB"},
      {"eject", "T"},
      {"info", "T"},
      {"settings", "T", "--autoformat", "on"},
  };
  for (const auto& c : commands) {
    std::vector<std::string> command = {bin + "qmcmd"};
    command.insert(command.end(), c.begin(), c.end());
    SCOPED_TRACE(c[0] + " " + (c.size() > 2 ? c[2] : ""));
    r = inOther(command);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_FALSE(drive->TrayOpen());
    ASSERT_TRUE(Mounted(mnt)) << d.Log();
  }
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), text);
  r = Qmcmd({"info", "T"});
  EXPECT_NE(r.out.find("label: SERVED\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("medium: DVD-RAM\n"), std::string::npos) << r.out;
  EXPECT_EQ(Qmcmd({"settings", "T"}).out, settings);
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  const std::string img = dir + "/served.udf";
  ExportMedium(*drive, img);
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.values["label"], "SERVED");
    EXPECT_EQ(info.values["numfiles"], "1");
  }
  ExpectKernelReads(img, {{"/kept.txt", text}});
}

// A DVD+R is told as such (the drive's record gives DVD-R's type code for both), and a disc whose
// session `qmcmd finalize` closed is listed finalized by `vdrive list`, though another session may
// still follow on it.
TEST(MaintenanceFuseTest, ADvdPlusRIsNamedSoAndListedFinalizedOnceFinalized) {
  REQUIRE_FUSE();
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  auto drive = BlankDrive("dvd+r", 'R');
  const auto listed = [] {
    const std::string all = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "list"}).out;
    const size_t at = all.find("R: ");
    return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
  };
  Daemon d('R', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  auto r = Qmcmd({"info", "R"});
  EXPECT_NE(r.out.find("medium: DVD+R\n"), std::string::npos) << r.out << r.err;
  r = Qmcmd({"drives"});
  EXPECT_NE(r.out.find("R: ORV Virtual DVD-RW 1.00, DVD+R\n"), std::string::npos) << r.out << r.err;
  r = Qmcmd({"format", "R", "--class", "2", "--udf", "2.01", "--label", "PLUS"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  orv::test::WriteFileBytes(mnt + "/a.txt", "on a DVD+R\n");
  const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  EXPECT_EQ(::fsync(root), 0);
  ::close(root);
  EXPECT_EQ(listed().find("finalized"), std::string::npos) << listed();
  r = Qmcmd({"finalize", "R"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_NE(listed().find("dvd+r, appendable, "), std::string::npos) << listed();
  EXPECT_NE(listed().find(", finalized"), std::string::npos) << listed();
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// Volumes formatted in two runs of the daemon are two volume sets: their serials differ, and so
// do the UUIDs that blkid (and udev's by-uuid links) take from the volume set identifier's first
// 16 characters, which begin with the serial.
TEST(MaintenanceFuseTest, VolumesFormattedInTwoDaemonRunsHaveSerialsAndUuidsOfTheirOwn) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("blkid");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  struct Row {
    const char* kind;
    const char* volumeClass;
  };
  char letter = 'P';
  for (const Row& c : {Row{"dvd-ram", "0"}, Row{"cd-rw", "3"}}) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> serials, uuids;
    for (int run = 0; run < 2; ++run, ++letter) {
      const std::string L(1, letter);
      auto drive = BlankDrive(c.kind, letter, 30000);
      Daemon d(letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      auto r = Qmcmd({"format", L, "--class", c.volumeClass, "--udf", "2.01", "--label", "RUN" + std::to_string(run)});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
      r = Qmcmd({"info", L});
      const size_t at = r.out.find("serial: ");
      ASSERT_NE(at, std::string::npos) << r.out << r.err;
      serials.push_back(r.out.substr(at + 8, 8));
      r = RunCommand({FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(d.WaitExit(), 0) << d.Log();
      const std::string img = dir + "/run" + std::to_string(run) + ".udf";
      ExportMedium(*drive, img);
      r = RunCommand({FindTool("blkid"), "-p", "-o", "value", "-s", "UUID", img});
      uuids.push_back(r.out.substr(0, r.out.find('\n')));
      ASSERT_EQ(uuids.back().size(), 16u) << r.out << r.err;
      // The serial qmcmd tells is the one on the disc.
      std::string serial = serials.back();
      for (char& ch : serial) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(uuids.back().substr(8, 8), serial);
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(uuids[0], uuids[1]);
  }
}

// A read fault (`vdrive fault`) under a file's entry on a CD-RW: the next commit cannot write the
// entry's packet (it is read first), the volume is marked damaged and refuses changes. `qmcmd
// repair` moves the entries out of that packet and keeps it out of use; the volume takes changes
// again, and once the drive reads again udfinfo and the kernel read every file.
TEST(MaintenanceFuseTest, QmcmdRepairAfterAReadFaultUnderAnEntry) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "cdrw", 20000);
  auto drive = DriveWithImage(img, "cd-rw", 'P');
  std::map<std::string, std::string> files = {{"/a.bin", RandomBytes(5000, 4)}, {"/b.bin", RandomBytes(90000, 5)}};
  uint32_t entry = 0;
  {
    AllowWrites();
    Volume v(drive, 'P');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    for (const auto& [path, bytes] : files) {
      ASSERT_TRUE(AddFile(v, "/", path.substr(1)));
      ASSERT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS);
    }
    ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    for (auto& c : vcb.root->children) {
      if (ToUtf8(c->name) == "a.bin") {
        ASSERT_EQ(PartitionToAbsolute(vcb, c->icbBlock, &entry), 0);
      }
    }
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    RestoreSettings();
  }
  drive.reset();
  WritableSettingsInTheHive();
  const std::string mnt = dir + "/mnt", vdriveTool = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  fs::create_directories(mnt);
  {
    Daemon d('P', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/a.bin"), files["/a.bin"]);
    auto r = RunCommand({vdriveTool, "fault", "P", "read-error", std::to_string(entry)});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // A change of the file's entry, then the volume's flush: the packet cannot be written.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (mnt + "/a.bin").c_str(), times, 0), 0) << strerror(errno);
    const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    EXPECT_NE(::fsync(root), 0);
    ::close(root);
    EXPECT_TRUE(d.WaitFor("marked damaged")) << d.Log();
    std::ofstream(mnt + "/refused.txt") << "x";
    EXPECT_FALSE(fs::exists(mnt + "/refused.txt") && fs::file_size(mnt + "/refused.txt") == 1);

    r = Qmcmd({"repair", "P"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("anchors: Okay"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("volume descriptor sequences: Okay"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file system: Repaired"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sectors lost: 0\n"), std::string::npos) << r.out;

    fs::remove(mnt + "/refused.txt");
    files["/after.txt"] = "written after the repair\n";
    std::ofstream(mnt + "/after.txt") << files["/after.txt"];
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/after.txt"), files["/after.txt"]);
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  }
  auto r = RunCommand({vdriveTool, "fault", "P", "clear"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  drive = vdrive::DriveSet::Open()->FindDrive("P");
  ASSERT_TRUE(drive);
  const std::string out = dir + "/out.udf";
  ExportMedium(*drive, out);
  if (!FindTool("udfinfo").empty()) {
    EXPECT_TRUE(UdfinfoReadsCleanly(out, "3"));
  }
  ExpectKernelReads(out, files);
}

// A CD-R whose last allocation table stops reading (`vdrive fault`): the daemon does not serve
// the volume; `qmcmd repair` finds the table before it, says what was lost, and the files written
// up to that table are served again.
TEST(MaintenanceFuseTest, QmcmdRepairOfAWriteOnceVolumeAfterAReadFaultOnItsLastTable) {
  REQUIRE_FUSE();
  const std::string dir = orv::test::MakeTempDir();
  auto set = vdrive::DriveSet::Open();
  auto drive = set->FindDrive("U");
  if (!drive) drive = set->AddDrive("U", vdrive::DriveType::Recorder);
  const std::map<std::string, std::string> files = {{"/kept.bin", RandomBytes(70000, 41)}};
  const uint32_t lastTable = WriteOnceVolumeOfTwoCommits(drive, 'U', files.at("/kept.bin"));
  ASSERT_NE(lastTable, 0u);
  drive.reset();
  WritableSettingsInTheHive();
  const std::string mnt = dir + "/mnt", vdriveTool = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  fs::create_directories(mnt);
  auto r = RunCommand({vdriveTool, "fault", "U", "read-error", std::to_string(lastTable)});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  {
    Daemon d('U', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    // Not served while damaged: the access fails.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(mnt + "/kept.bin", ec));
    EXPECT_TRUE(ec) << d.Log();
    r = Qmcmd({"repair", "U"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("anchors: Okay"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file system: Okay"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("session scan: Repaired"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sectors lost: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.bin"), files.at("/kept.bin")) << d.Log();
    EXPECT_FALSE(fs::exists(mnt + "/late.bin"));
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  }
  r = RunCommand({vdriveTool, "fault", "U", "clear"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A session closed through the daemon right after a user copied a file onto a freshly formatted
// DVD-RAM: the kernel hands the file's release over on its own time, yet the close takes the file
// in (or says why not), and isoinfo and the kernel's iso9660 driver read it from the bridge.
TEST(MaintenanceFuseTest, QmcmdCloseSessionRightAfterACopyHoldsTheFile) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("isoinfo");
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  auto drive = BlankDrive("dvd-ram", 'V');
  drive.reset();  // the daemon reserves the drive
  const std::string src = dir + "/src", mnt = dir + "/mnt";
  fs::create_directories(src);
  fs::create_directories(mnt);
  std::map<std::string, std::string> files;
  {
    Daemon d('V', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    auto r = Qmcmd({"format", "V", "--class", "0", "--udf", "2.01", "--label", "CLOSED"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    for (int round = 0; round < 3; ++round) {
      const std::string name = "/copy" + std::to_string(round) + ".bin";
      files[name] = RandomBytes(70000 + 1000 * round, 10 + round);
      std::ofstream(src + name, std::ios::binary) << files[name];
      r = RunCommand({FindTool("cp"), src + name, mnt + name});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      r = Qmcmd({"close-session", "V"});
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ": " << r.out << r.err << d.Log();
    }
    // A file really held open: the close is refused and says why, and the medium keeps the bridge
    // of the last close.
    const int fd = ::open((mnt + "/copy0.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    r = Qmcmd({"close-session", "V"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("files or folders of the drive are open; close them first"), std::string::npos) << r.err;
    ::close(fd);
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  }
  drive = vdrive::DriveSet::Open()->FindDrive("V");
  ASSERT_TRUE(drive);
  const std::string out = dir + "/closed.udf";
  ExportMedium(*drive, out);
  auto list = RunCommand({FindTool("isoinfo"), "-l", "-J", "-i", out});
  for (const auto& [path, bytes] : files) EXPECT_NE(list.out.find(path.substr(1)), std::string::npos) << path << "\n" << list.out;
  ExpectKernelReads(out, files, {}, "iso9660");
  ExpectKernelReads(out, files);
}

// A DVD+RW goes on formatting in the background after its physical format. The daemon's end
// (the system's shutdown) stops it, and so does an eject; the disc tells that it was stopped
// before its end, and the next mount has the drive take it up again, the files on it kept (udfinfo
// and the kernel read them). A DVD+RW whose format is done is left alone.
TEST(MaintenanceFuseTest, AStoppedBackgroundFormatOfADvdPlusRwIsRestartedAtMount) {
  REQUIRE_FUSE();
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  auto drive = BlankDrive("dvd+rw", 'W', 40000);
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  auto r = Qmcmd({"format", "W", "--class", "0", "--udf", "2.01", "--label", "PLUS"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto background = [&] { return static_cast<int>(drive->GetDiscInformation().backgroundFormat); };
  EXPECT_EQ(background(), 2) << "formatting in the background";
  const std::string text = "kept while the format is stopped and restarted\n";
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(background(), 2) << "a running format is left running";
    std::ofstream(mnt + "/kept.txt") << text;
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  EXPECT_EQ(background(), 1) << "stopped by the shutdown";
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(background(), 2) << "restarted by the mount";
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), text);
    // The control centre's eject stops it too. The same disc back in the drive is verified as
    // the volume still mounted, not mounted afresh: its format stays stopped until the next mount.
    // Unless the medium watch looked while the tray was open (a busy machine): then the volume
    // went with its medium, and the disc back in the drive is mounted afresh, its format restarted.
    const size_t beforeEject = d.Output().size();
    r = Qmcmd({"eject", "W"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(drive->TrayOpen());
    drive->LoadTray();
    EXPECT_EQ(background(), 1) << "stopped by the eject";
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), text);
    const bool seenEmpty = d.WaitFor("no medium in the drive", 1, beforeEject);
    EXPECT_EQ(background(), seenEmpty ? 2 : 1) << d.Log();
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(background(), 2) << "restarted by the mount after the eject";
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  const std::string img = dir + "/plus.udf";
  ExportMedium(*drive, img);
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], "1");
  }
  ExpectKernelReads(img, {{"/kept.txt", text}});

  // A DVD+RW whose background format is done: nothing is restarted.
  auto done = DriveWithImage(img, "dvd+rw", 'W');
  ASSERT_EQ(done->GetDiscInformation().backgroundFormat, 0);
  {
    Daemon d('W', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), text);
    EXPECT_EQ(done->GetDiscInformation().backgroundFormat, 0);
    kill(d.Pid(), SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
}

// The control centre's format with the packet check, on a CD-RW with a packet that does not read:
// the packet is kept out of the free space and named by the non-allocatable space file where UDF
// puts it (the root for 1.50, the file set's system stream folder for 2.01), as blocks allocated
// and not recorded. A file written afterwards over its place goes round it; udfinfo reads the
// volume with the packet and the file's entry counted as used, and the kernel reads the files.
TEST(MaintenanceFuseTest, AFormatsPacketCheckNamesAnUnreadablePacketInTheNonAllocatableSpace) {
  REQUIRE_FUSE();
  WritableSettingsInTheHive();
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  constexpr uint32_t kBad = 4992;              // a packet of 32 blocks
  constexpr uint32_t kPartitionStart = 1376;   // after the 1024-block spare area
  const std::string data = RandomBytes(8 << 20, 7);   // reaches past the packet's place
  const struct {
    uint16_t revision;
    const char* udf;
  } revisions[] = {{0x0150, "1.50"}, {0x0201, "2.01"}};
  for (const auto& rev : revisions) {
    SCOPED_TRACE(rev.udf);
    uint32_t freeBlocks[2] = {};
    for (const bool defect : {false, true}) {
      SCOPED_TRACE(defect ? "a packet that does not read" : "every packet reads");
      if (auto old = vdrive::DriveSet::Open()->FindDrive("U")) old->RemoveMedium();
      auto drive = BlankDrive("cd-rw", 'U', 30000);
      drive->ClearFaults();
      if (defect) drive->AddFault(vdrive::Fault{vdrive::FaultKind::ReadError, kBad, {}, 32});
      {
        Daemon d('U', mnt);
        ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
        ControlClient c;
        FormatVolumeRecord r;
        r.head.listenerHandle = c.Register(0);
        r.head.driveIndex = 'U' - 'A';
        r.volumeClass = 3;
        r.revision = rev.revision;
        r.options = 1;   // read every packet back
        ASSERT_EQ(c.Call(CTL_FORMAT_VOLUME, r, std::chrono::seconds(300)), 0u);
        ASSERT_EQ(r.head.requestError, REQ_DONE) << d.Log();
        orv::test::WriteFileBytes(mnt + "/data.bin", data);
        EXPECT_TRUE(orv::test::ReadFileBytes(mnt + "/data.bin") == data);
        auto u = RunCommand({FindTool("fusermount3"), "-u", mnt});
        EXPECT_EQ(u.exitCode, 0) << u.err;
        ASSERT_EQ(d.WaitExit(), 0) << d.Log();
      }
      drive->ClearFaults();
      const std::string img = dir + "/checked.udf";
      ExportMedium(*drive, img);
      const NonAllocatableSpace nas = FindNonAllocatableSpace(img);
      EXPECT_EQ(nas.found, defect);
      if (defect) {
        EXPECT_EQ(nas.inStreams, rev.revision >= 0x0200);
        EXPECT_EQ(nas.informationLength, 0u);
        EXPECT_EQ(nas.extents, (std::vector<NonAllocatableSpace::Run>{{1, kBad - kPartitionStart, 32}}));
        EXPECT_TRUE(nas.characteristics & discrec::kUdfFidHidden);
        EXPECT_TRUE(nas.icbFlags & 0x400) << "a system file";
      }
      std::map<std::string, std::string> files = {{"/data.bin", data}};
      if (!FindTool("udfinfo").empty()) {
        UdfinfoResult info = UdfinfoOf(img);
        EXPECT_EQ(info.exitCode, 0) << info.warnings;
        EXPECT_EQ(info.warnings, "");
        EXPECT_EQ(info.values["udfrev"], rev.udf);
        // The root's hidden file counts among the files; a stream does not.
        EXPECT_EQ(info.values["numfiles"], defect && rev.revision < 0x0200 ? "2" : "1");
        freeBlocks[defect] = static_cast<uint32_t>(std::stoul(info.values["freeblocks"]));
      }
      // The kernel lists hidden files here ("unhide"): the root's is empty and reads.
      if (defect && rev.revision < 0x0200) files["/Non-Allocatable Space"] = "";
      ExpectKernelReads(img, files);
    }
    if (!FindTool("udfinfo").empty()) {
      EXPECT_EQ(freeBlocks[0] - freeBlocks[1], 32u + (rev.revision >= 0x0200 ? 2u : 1u));
    }
  }
}

}  // namespace
}  // namespace orv::driver::test
