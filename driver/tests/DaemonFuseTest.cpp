// The daemon's serving of several drives through a started orvqm on virtual drives: drives it
// cannot mount beside one it can (an empty recorder, a refused volume), one drive unmounted of
// two, and the control requests that must leave every mount alive. Volumes written are read back
// after a remount and by udfinfo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/control/ControlSocket.h"
#include "driver/front/Front.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

std::string Qmcmd() { return std::string(ORV_BINARY_DIR) + "/bin/qmcmd"; }
std::string Vdrive() { return std::string(ORV_BINARY_DIR) + "/bin/vdrive"; }

orv::test::CommandResult Qm(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Qmcmd()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, 60);
}

// Running, not ended (a child that ended stays a zombie until it is waited for).
bool Alive(const Daemon& d) {
  if (d.Pid() <= 0) return false;
  const std::string stat = orv::test::ReadFileBytes("/proc/" + std::to_string(d.Pid()) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

int Unmount(Daemon& d, const std::string& mnt) {
  auto r = RunCommand({FindTool("fusermount3"), "-u", mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return d.WaitExit(60);
}

void WriteFiles(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    fs::create_directories(fs::path(root + path).parent_path());
    orv::test::WriteFileBytes(root + path, bytes);
  }
}

// A DVD-RAM volume of mkudffs in drive `letter` and the folder to mount it on, dir/<letter>.
std::string DvdRamVolumeToMount(const std::string& dir, char letter) {
  DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", letter);
  const std::string mnt = dir + "/" + std::string(1, static_cast<char>(std::tolower(letter)));
  fs::create_directories(mnt);
  return mnt;
}

// A daemon in the background is not the test's child: its mount goes at the end of the case
// whatever happened (and the daemon with its mount).
struct UnmountedAtEnd {
  std::string mnt;
  ~UnmountedAtEnd() { RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 10); }
};

// A DVD-RAM volume of mkudffs labelled `label` in drive `letter`, and the daemon serving it on
// dir/<letter>, its control socket open.
struct OneDrive {
  std::string mnt;
  std::unique_ptr<Daemon> daemon;
};
OneDrive ServeOne(const std::string& dir, char letter, const std::string& label) {
  DriveWithImage(Mkudffs(dir, "dvdram", 20000, label), "dvd-ram", letter);
  OneDrive one{dir + "/" + std::string(1, letter), nullptr};
  fs::create_directories(one.mnt);
  one.daemon = std::make_unique<Daemon>(letter, one.mnt);
  EXPECT_TRUE(one.daemon->WaitFor("control socket")) << one.daemon->Output();
  return one;
}

// Every file read back through a fresh daemon of the drive alone, and the volume read by udfinfo.
void ExpectKeptAfterRemount(char letter, const std::string& mnt, const std::map<std::string, std::string>& files,
                            const std::string& image) {
  {
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
  }
  auto drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, letter));
  ASSERT_TRUE(drive);
  ExportMedium(*drive, image);
  UdfinfoResult info = UdfinfoOf(image);
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.warnings, "");
  EXPECT_EQ(info.values["numfiles"], std::to_string(files.size()));
}

// A drive the daemon cannot mount beside one it can: an empty recorder (served, "no medium") and
// a volume the driver refuses (not served, listed as refused). Every control request of the
// clients about that drive, sent again and again, leaves the daemon and the good drive's mount
// alive; what was written on the good drive is all there after a remount.
TEST(DaemonFuseTest, DrivesThatCannotBeMountedBesideAGoodOneEndNoMount) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string refused = RefusedVolumeImage(dir);
  ASSERT_FALSE(refused.empty());
  orv::test::CommandResult r;

  struct Case {
    const char* what;
    char letter;
    bool empty;             // an empty recorder, else the refused volume
    const char* listed;     // how `qmcmd drives` lists it
  };
  const Case cases[] = {
      {"an empty recorder", 'H', true, "H: ORV Virtual DVD-RW 1.00, no medium\n"},
      {"a refused volume", 'X', false, "X: refused: the medium is not mounted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string caseDir = dir + "/" + c.letter;
    fs::create_directories(caseDir);
    DriveWithImage(Mkudffs(caseDir, "dvdram", 20000), "dvd-ram", 'E');
    if (c.empty) {
      r = RunCommand({Vdrive(), "add", std::string(1, c.letter), "recorder"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    } else {
      DriveWithImage(refused, "dvd-rom", c.letter);
    }
    const std::string mntE = caseDir + "/e", mntO = caseDir + "/o";
    fs::create_directories(mntE);
    fs::create_directories(mntO);
    std::map<std::string, std::string> files = {{"/before/a.bin", RandomBytes(70000, 1)}, {"/b.txt", "written first\n"}};
    {
      Daemon d({{'E', mntE}, {c.letter, mntO}});
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      EXPECT_EQ(Mounted(mntO), c.empty);
      WriteFiles(mntE, files);
      const std::string L(1, c.letter);
      const std::vector<std::vector<std::string>> requests = {
          {"drives"}, {"info", L}, {"label", L}, {"settings", L}, {"settings", L, "--autoformat", "on"},
          {"repair", L}, {"defrag", L}, {"finalize", L}, {"close-session", L}, {"erase", L, "--quick"},
          {"format", L, "--class", "0", "--udf", "2.01"}, {"drives"}};
      for (int round = 0; round < 3; ++round) {
        for (const auto& q : requests) {
          SCOPED_TRACE(q[0] + (q.size() > 1 ? " " + q[1] : ""));
          r = Qm(q);
          ASSERT_TRUE(Alive(d)) << r.out << r.err << d.Log();
          if (q[0] == "drives") {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("E: ORV Virtual DVD-RW 1.00, DVD-RAM\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.listed), std::string::npos) << r.out;
          }
        }
      }
      ASSERT_TRUE(Mounted(mntE));
      if (c.empty) {
        struct stat st{};
        EXPECT_EQ(::stat(mntO.c_str(), &st), -1);
        EXPECT_EQ(errno, ENOMEDIUM);
      }
      files["/after/c.bin"] = RandomBytes(150000, 2);
      WriteFiles(mntE, files);
      for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mntE + path), bytes) << path;
      r = RunCommand({FindTool("fusermount3"), "-u", mntE}, 60);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (c.empty) {
        EXPECT_TRUE(d.WaitFor("drive E dismounted")) << d.Log();
        EXPECT_EQ(Unmount(d, mntO), 0) << d.Log();
      } else {
        EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
      }
    }
    ExpectKeptAfterRemount('E', mntE, files, caseDir + "/e.udf");
    r = RunCommand({Vdrive(), "remove", std::string(1, c.letter)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

// An empty recorder served beside a good drive: `qmcmd info` says there is no medium and tells
// nothing of one (no volume class, no write protection), and `qmcmd eject` says there is no
// medium in the drive, not that one stays there; the good drive's info is unchanged.
TEST(DaemonFuseTest, QmcmdOnAnEmptyDriveSaysThereIsNoMedium) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'E');
  auto r = RunCommand({Vdrive(), "add", "H", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string mntE = dir + "/e", mntH = dir + "/h";
  fs::create_directories(mntE);
  fs::create_directories(mntH);
  {
    Daemon d({{'E', mntE}, {'H', mntH}});
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    r = Qm({"info", "H"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "drive: H\nmedium: none\n");
    r = Qm({"eject", "H"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "qmcmd: eject: drive H: there is no medium in the drive\n");
    r = Qm({"info", "E"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("medium: DVD-RAM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("class: 0 DVD-RAM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write protected: no\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Alive(d)) << d.Log();
    r = RunCommand({FindTool("fusermount3"), "-u", mntE}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(d.WaitFor("drive E dismounted")) << d.Log();
    EXPECT_EQ(Unmount(d, mntH), 0) << d.Log();
  }
  r = RunCommand({Vdrive(), "remove", "H"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A daemon that does not answer (stopped with SIGSTOP) is told as one that does not answer, after
// qmcmd's bound, never as one that refused; once it goes on, qmcmd is answered and the volume
// keeps what was written.
TEST(DaemonFuseTest, QmcmdSaysADaemonThatDoesNotAnswerDidNotAnswer) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  OneDrive one = ServeOne(dir, 'S', "STOPPED");
  const std::map<std::string, std::string> files = {{"/kept.txt", RandomBytes(5000, 31)}};
  WriteFiles(one.mnt, files);
  ASSERT_EQ(::kill(one.daemon->Pid(), SIGSTOP), 0);
  auto r = Qm({"info", "S"});
  ::kill(one.daemon->Pid(), SIGCONT);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("the daemon did not answer in time"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
  r = Qm({"info", "S"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label: STOPPED\n"), std::string::npos) << r.out;
  EXPECT_EQ(Unmount(*one.daemon, one.mnt), 0) << one.daemon->Output();
  ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterRemount('S', one.mnt, files, dir + "/s.udf"));
}

// Control packets made at random about the drives beside the good one (an empty recorder, a
// refused volume, drives never named) through a started daemon: each is answered, the daemon and
// its mounts live on, and the good drive keeps what was written on it.
TEST(DaemonFuseTest, RandomControlPacketsAboutOtherDrivesEndNoMount) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  ASSERT_TRUE(GoodRefusedAndEmptyDrives(dir));
  orv::test::CommandResult r;
  const std::string mntE = dir + "/e", mntH = dir + "/h", mntX = dir + "/x";
  for (const auto& m : {mntE, mntH, mntX}) fs::create_directories(m);
  const std::map<std::string, std::string> files = {{"/kept/a.bin", RandomBytes(80000, 8)}, {"/b.txt", "b\n"}};
  {
    Daemon d({{'E', mntE}, {'H', mntH}, {'X', mntX}});
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    WriteFiles(mntE, files);
    ControlClient client;
    const uint32_t handle = client.Register(0xFFFFF);
    ASSERT_NE(handle, 0u);
    for (const char letter : {'H', 'X', 'Z'}) {
      SCOPED_TRACE(letter);
      SendRandomControlPackets(client, handle, 7000 + letter, 3000, static_cast<uint8_t>(letter - 'A'), 'E' - 'A');
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(Alive(d)) << d.Log();
    }
    r = Qm({"drives"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("E: ORV Virtual DVD-RW 1.00, DVD-RAM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("X: refused: "), std::string::npos) << r.out;
    for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mntE + path), bytes) << path;
    for (const auto& m : {mntE, mntH}) {
      r = RunCommand({FindTool("fusermount3"), "-u", m}, 60);
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
  }
  ExpectKeptAfterRemount('E', mntE, files, dir + "/e.udf");
}

// One drive of two unmounted: the other's mount and its control requests are served on (info,
// label, repair, a format of its medium), and the daemon ends with the last drive. Both volumes
// keep what was written on them.
TEST(DaemonFuseTest, OneDriveUnmountedOfTwoLeavesTheControlSocketToTheOther) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 20000, "MFIRST"), "dvd-ram", 'M');
  DriveWithImage(Mkudffs(dir, "dvdram", 20000, "NSECOND"), "dvd-ram", 'N');
  const std::string mntM = dir + "/m", mntN = dir + "/n";
  fs::create_directories(mntM);
  fs::create_directories(mntN);
  const std::map<std::string, std::string> onM = {{"/m.bin", RandomBytes(50000, 3)}};
  std::map<std::string, std::string> onN = {{"/n/first.bin", RandomBytes(60000, 4)}};
  {
    Daemon d({{'M', mntM}, {'N', mntN}});
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    WriteFiles(mntM, onM);
    WriteFiles(mntN, onN);
    auto r = RunCommand({FindTool("fusermount3"), "-u", mntM}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("drive M dismounted")) << d.Log();
    r = Qm({"drives"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("M:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("N: ORV Virtual DVD-RW 1.00, DVD-RAM"), std::string::npos) << r.out;
    r = Qm({"info", "M"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    r = Qm({"info", "N"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("label: NSECOND"), std::string::npos) << r.out;
    r = Qm({"repair", "N"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    onN["/n/second.bin"] = RandomBytes(90000, 5);
    WriteFiles(mntN, onN);
    EXPECT_EQ(Unmount(d, mntN), 0) << d.Log();
  }
  ExpectKeptAfterRemount('M', mntM, onM, dir + "/m.udf");
  ExpectKeptAfterRemount('N', mntN, onN, dir + "/n.udf");
}

// A drive added while the daemon runs (`vdrive add`, then `orvqm --mount` for it as a user types
// it, with a folder relative to the working one): the second orvqm hands the drive to the running
// daemon and ends, and the drive is served through the daemon's control socket: `qmcmd drives`
// lists it, and qmcmd formats and finalizes its CD-R, which udfinfo and the kernel read back.
// Hand-overs that cannot be served are refused with their reason and leave every mount alone; a
// handed drive unplugged (`vdrive remove`) ends its own mount only, and the daemon ends with the
// last drive.
TEST(DaemonFuseTest, ADriveAddedWhileTheDaemonRunsIsServedThroughItsControlSocket) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string orvqm = std::string(ORV_BINARY_DIR) + "/bin/orvqm";
  OneDrive first = ServeOne(dir, 'E', "FIRST");
  Daemon& d = *first.daemon;
  const std::map<std::string, std::string> onE = {{"/e.bin", RandomBytes(40000, 11)}};
  WriteFiles(first.mnt, onE);

  auto r = RunCommand({Vdrive(), "add", "G", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({Vdrive(), "insert", "G", "cd-r"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string mntG = dir + "/g";
  fs::create_directories(mntG);
  d.AlsoServes(mntG);
  r = RunCommand({FindTool("env"), "-C", dir, orvqm, "--mount", "G=g"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err << d.Log();
  EXPECT_NE(r.err.find("drive G is served on " + mntG + " by the daemon already running"), std::string::npos) << r.err;
  ASSERT_TRUE(d.WaitFor("drive G mounted on " + mntG)) << d.Log();
  EXPECT_TRUE(Mounted(mntG));
  r = Qm({"drives"});
  EXPECT_NE(r.out.find("E: ORV Virtual DVD-RW 1.00, DVD-RAM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("G: ORV Virtual DVD-RW 1.00, CDR\n"), std::string::npos) << r.out;
  r = Qm({"format", "G", "--class", "2", "--udf", "2.01", "--label", "ADDED"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  const std::map<std::string, std::string> onG = {{"/letters/a.txt", "added later\n"},
                                                  {"/b.bin", RandomBytes(120000, 12)}};
  WriteFiles(mntG, onG);

  // Hand-overs that cannot be served: each is refused with its reason, changing nothing.
  fs::create_directories(dir + "/other");
  struct Refused {
    const char* what;
    std::vector<std::string> command;
    std::string reason;
  };
  const Refused refused[] = {
      {"a drive served already", {orvqm, "--mount", "G=" + dir + "/other"}, "the drive is served already, on " + mntG},
      {"a drive that does not exist", {orvqm, "--mount", "Q=" + dir + "/other"}, "there is no such drive"},
      {"a folder that does not exist", {orvqm, "--mount", "F=" + dir + "/missing"}, dir + "/missing is not a folder"},
      {"a program of another drive folder",
       {FindTool("env"), "ORV_VDRIVE_DIR=" + dir + "/vdrives-elsewhere", orvqm, "--mount", "F=" + dir + "/other"},
       "the running daemon serves the drives of "},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    r = RunCommand(c.command, 60);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no drive is served"), std::string::npos) << r.err;
    ASSERT_TRUE(Alive(d)) << d.Log();
    EXPECT_TRUE(Mounted(first.mnt));
    EXPECT_TRUE(Mounted(mntG));
    EXPECT_FALSE(Mounted(dir + "/other"));
  }

  // Unmounted and handed over again at once, while its session still ends: served anew.
  r = RunCommand({FindTool("fusermount3"), "-u", mntG}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({orvqm, "--mount", "G=" + mntG}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err << d.Log();
  EXPECT_TRUE(Mounted(mntG));
  for (const auto& [path, bytes] : onG) EXPECT_EQ(orv::test::ReadFileBytes(mntG + path), bytes) << path;

  r = Qm({"finalize", "G"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_NE(r.out.find("finalize done"), std::string::npos) << r.out;
  for (const auto& [path, bytes] : onG) EXPECT_EQ(orv::test::ReadFileBytes(mntG + path), bytes) << path;

  // A handed drive unplugged: its mount ends, the others are served on.
  r = RunCommand({Vdrive(), "add", "H", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string mntH = dir + "/h";
  fs::create_directories(mntH);
  d.AlsoServes(mntH);
  r = RunCommand({orvqm, "--mount", "H=" + mntH}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err << d.Log();
  ASSERT_TRUE(d.WaitFor("drive H mounted on")) << d.Log();
  r = RunCommand({Vdrive(), "remove", "H"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("drive H dismounted")) << d.Log();
  EXPECT_FALSE(Mounted(mntH));
  r = Qm({"drives"});
  EXPECT_EQ(r.out.find("H:"), std::string::npos) << r.out;
  // G's disc is finalized by now: it is listed as written for good.
  EXPECT_NE(r.out.find("G: ORV Virtual DVD-RW 1.00, CDR, write protected\n"), std::string::npos) << r.out;
  ASSERT_TRUE(Alive(d)) << d.Log();

  const size_t said = d.Output().size();
  r = RunCommand({FindTool("fusermount3"), "-u", mntG}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("drive G dismounted", 30, said)) << d.Log();
  // The last drive unmounted and mounted again at once, as a user types it: the daemon that
  // ends takes no drive, so the new orvqm waits for it to end and serves the drive itself.
  r = RunCommand({FindTool("fusermount3"), "-u", first.mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({orvqm, "--mount", "E=" + first.mnt, "--daemon"}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err << d.Log();
  EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
  EXPECT_TRUE(Mounted(first.mnt)) << r.err;
  for (const auto& [path, bytes] : onE) EXPECT_EQ(orv::test::ReadFileBytes(first.mnt + path), bytes) << path;
  r = RunCommand({FindTool("fusermount3"), "-u", first.mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectKeptAfterRemount('E', first.mnt, onE, dir + "/e.udf");
  auto drive = vdrive::DriveSet::Open()->FindDrive("G");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/g.img";
  ExportWrittenDisc(*drive, img);
  UdfinfoResult info = UdfinfoOf(img);
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["label"], "ADDED");
  EXPECT_EQ(info.values["numfiles"], "2");
  ExpectKernelReads(img, onG);
}

// A daemon in the background (--daemon) that cannot write its volume back when the mount ends:
// the loss, told on its standard error in the foreground, is in its log file under
// $XDG_STATE_HOME/orv, with its start and its end, and a listener (`qmcmd listen`) is told too.
// `orvqm --help` says where the log is.
TEST(DaemonFuseTest, ADaemonInTheBackgroundKeepsItsLogInAFile) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'L');
  const std::string mnt = dir + "/l";
  fs::create_directories(mnt);
  const std::string log = std::string(std::getenv("XDG_STATE_HOME")) + "/orv/orvqm.log";
  auto help = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/orvqm", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("$XDG_STATE_HOME/orv/orvqm.log"), std::string::npos) << help.out;
  // The daemon detaches; whatever happens below, its mount goes with the case (and the daemon
  // with its mount).
  const UnmountedAtEnd unmountAtEnd{mnt};
  auto started = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/orvqm", "--mount", "L=" + mnt, "--daemon"}, 60);
  ASSERT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(started.err.find("its log: " + log), std::string::npos) << started.err;
  ASSERT_TRUE(Mounted(mnt));
  orv::test::WriteFileBytes(mnt + "/kept.txt", "committed first\n");
  const int folder = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(::fsync(folder), 0);
  ::close(folder);
  // A listener of the messages, as the control centre is.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t listener = ::fork();
  if (listener == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(Qmcmd().c_str(), "qmcmd", "listen", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string heard;
  const auto hear = [&](const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (heard.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      heard.append(buf, static_cast<size_t>(n));
    }
    return heard.find(text) != std::string::npos;
  };
  ASSERT_TRUE(hear("listening"));
  // A file whose entry is still pending when the drive starts refusing every write.
  orv::test::WriteFileBytes(mnt + "/pending.txt", "never committed\n");
  drive->AddFault(vdrive::Fault{vdrive::FaultKind::WriteError, std::nullopt, {}, 1});
  auto r = RunCommand({FindTool("fusermount3"), "-u", mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(hear("L: DataLost: Drive L: the volume could not be written back at the dismount")) << heard;
  ::kill(listener, SIGTERM);
  ::waitpid(listener, nullptr, 0);
  ::close(out[0]);
  std::string text;
  for (int i = 0; i < 600 && (text = orv::test::ReadFileBytes(log)).find(": ended") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(text.find(": started in the background (pid "), std::string::npos) << text;
  EXPECT_NE(text.find("orvqm: drive L: the volume could not be written back at the dismount"), std::string::npos) << text;
  EXPECT_NE(text.find(": ended with data lost (status 2)"), std::string::npos) << text;
  drive->ClearFaults();
  Daemon again('L', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), "committed first\n");
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// The daemon told to end (SIGTERM) while it drops what the kernel keeps of a mount of thousands of
// names (after BLKFLSBUF, as after a format or a finalize through the control socket): the drop
// stops at the unmount, so nothing is sent to the session's closed descriptor (the log would
// fill with a line for each name), and the daemon ends with 0 keeping every file.
TEST(DaemonFuseTest, ADaemonEndedWhileItDropsTheKernelsViewSendsNothingPastTheUnmount) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 40000), "dvd-ram", 'T');
  const std::string mnt = dir + "/t";
  fs::create_directories(mnt);
  Daemon d('T', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12000; ++i) files["/many/f" + std::to_string(i)] = std::to_string(i);
  ASSERT_NO_THROW(WriteFiles(mnt, files)) << strerror(errno) << d.OutputAfter(1);
  const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0) << strerror(errno);
  EXPECT_EQ(::ioctl(root, BLKFLSBUF, 0), 0) << strerror(errno);
  ::close(root);
  ::kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(120), 0) << d.Log().substr(0, 4000);
  EXPECT_EQ(d.Output().find("writing device"), std::string::npos) << d.Log().substr(0, 4000);
  ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterRemount('T', mnt, files, dir + "/t.udf"));
}

// A daemon in the background works as one in the foreground: its volume timer commits a quiet
// volume on its own (`qmcmd settings` stops saying "unwritten data" within seconds), so a file
// closed and left alone is on the disc when the daemon is killed. A start that serves no drive
// still ends with status 1 once the daemon has said so.
TEST(DaemonFuseTest, ADaemonInTheBackgroundCommitsAQuietVolumeOnItsOwn) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = DvdRamVolumeToMount(dir, 'M');
  const std::string orvqm = std::string(ORV_BINARY_DIR) + "/bin/orvqm";
  auto none = RunCommand({orvqm, "--mount", "Y=" + dir + "/y", "--daemon"}, 60);
  EXPECT_EQ(none.exitCode, 1) << none.err;
  EXPECT_NE(none.err.find("no drive is served"), std::string::npos) << none.err;
  const UnmountedAtEnd unmountAtEnd{mnt};
  auto started = RunCommand({orvqm, "--mount", "M=" + mnt, "--daemon"}, 60);
  ASSERT_EQ(started.exitCode, 0) << started.err;
  ASSERT_TRUE(Mounted(mnt));
  const std::string log = orv::test::ReadFileBytes(std::string(std::getenv("XDG_STATE_HOME")) + "/orv/orvqm.log");
  const std::string said = "started in the background (pid ";
  const size_t at = log.rfind(said);
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t pid = static_cast<pid_t>(std::stol(log.substr(at + said.size())));

  orv::test::WriteFileBytes(mnt + "/quiet.txt", "closed, then left alone\n");
  bool committed = false;
  std::string settings;
  for (int i = 0; i < 60 && !committed; ++i) {
    settings = Qm({"settings", "M"}).out;
    committed = settings.find("M: file system on") != std::string::npos && settings.find("unwritten data") == std::string::npos;
    if (!committed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(committed) << settings;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 10);
  Daemon again('M', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/quiet.txt"), "closed, then left alone\n");
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// The names of a folder of the mount, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A rename that changes only the case of a name changes it, for a file and for a folder (its
// files and subfolders going with it), also through a spelling of the folder above that differs
// in case. Every spelling still reaches the one file (one inode number: cp onto another spelling
// refuses, and so does mv, which asks no rename of the same file). After a remount the new names are there, udfinfo reads the volume and the kernel's
// own UDF driver (which tells case apart) finds every file under its new name.
TEST(DaemonFuseTest, ARenameOfOnlyTheCaseChangesTheCaseOfAFileAndAFolder) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  const std::string mnt = dir + "/k";
  fs::create_directories(mnt);
  const std::map<std::string, std::string> before = {
      {"/case.txt", "the file\n"}, {"/Docs/a.txt", "in the folder\n"}, {"/Docs/Sub/b.txt", RandomBytes(30000, 7)}};
  {
    Daemon d('K', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    WriteFiles(mnt, before);
    struct stat st{};
    ASSERT_EQ(::stat((mnt + "/CASE.TXT").c_str(), &st), 0);   // the alias is known before the rename
    EXPECT_EQ(::rename((mnt + "/case.txt").c_str(), (mnt + "/Case.TXT").c_str()), 0) << strerror(errno);
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"Case.TXT", "Docs"}));
    EXPECT_EQ(::rename((mnt + "/Docs").c_str(), (mnt + "/DOCS").c_str()), 0) << strerror(errno);
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"Case.TXT", "DOCS"}));
    // Through another spelling of the folder above.
    EXPECT_EQ(::rename((mnt + "/docs/Sub").c_str(), (mnt + "/docs/SUB").c_str()), 0) << strerror(errno);
    EXPECT_EQ(Names(mnt + "/DOCS"), (std::vector<std::string>{"SUB", "a.txt"}));
    EXPECT_EQ(::rename((mnt + "/Case.TXT").c_str(), (mnt + "/CASE.txt").c_str()), 0) << strerror(errno);
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"CASE.txt", "DOCS"}));
    // One file whatever the spelling: cp onto another spelling refuses, the content stays.
    struct stat a{}, b{};
    ASSERT_EQ(::stat((mnt + "/CASE.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((mnt + "/case.TXT").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    auto r = RunCommand({"cp", mnt + "/CASE.txt", mnt + "/case.TXT"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    // A name taken by another file is no case-only rename: that file is replaced.
    orv::test::WriteFileBytes(mnt + "/other.txt", "other\n");
    EXPECT_EQ(::rename((mnt + "/other.txt").c_str(), (mnt + "/Replaced.txt").c_str()), 0);
    orv::test::WriteFileBytes(mnt + "/replaced.txt", "replacing\n");
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"CASE.txt", "DOCS", "Replaced.txt"}));
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/Replaced.txt"), "replacing\n");
    EXPECT_EQ(::unlink((mnt + "/REPLACED.TXT").c_str()), 0);
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"CASE.txt", "DOCS"}));
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  const std::map<std::string, std::string> after = {
      {"/CASE.txt", before.at("/case.txt")}, {"/DOCS/a.txt", before.at("/Docs/a.txt")},
      {"/DOCS/SUB/b.txt", before.at("/Docs/Sub/b.txt")}};
  {
    Daemon again('K', mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    EXPECT_EQ(Names(mnt), (std::vector<std::string>{"CASE.txt", "DOCS"}));
    EXPECT_EQ(Names(mnt + "/DOCS"), (std::vector<std::string>{"SUB", "a.txt"}));
    for (const auto& [path, bytes] : after) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
  }
  ExportMedium(*drive, dir + "/k.udf");
  EXPECT_TRUE(UdfinfoReadsCleanly(dir + "/k.udf", "3"));
  ExpectKernelReads(dir + "/k.udf", after);
}

// A drive that is not ready for a moment (spinning up, busy) while the volume holds files it has
// not written back: the folder looked at meanwhile cannot be listed, but the medium is still the
// volume's, so the volume keeps the files and writes them back when the drive is ready again.
// A drive that says its medium is gone takes such files with it: the loss is told (and ends the
// daemon with the status of data lost), and the door the volume held for them does not stay held
// for the medium that comes next.
TEST(DaemonFuseTest, ADriveNotReadyForAMomentLosesNoFileNotYetWrittenBack) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Row {
    const char* medium;
    const char* kind;
    char letter;
  };
  for (const Row& row : {Row{"dvdram", "dvd-ram", 'N'}, Row{"cdrw", "cd-rw", 'P'}}) {
    SCOPED_TRACE(row.kind);
    const std::string dir = orv::test::MakeTempDir();
    auto drive = DriveWithImage(Mkudffs(dir, row.medium, 20000), row.kind, row.letter);
    const std::string mnt = dir + "/n";
    fs::create_directories(mnt);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 20; ++i) files["/pending/f" + std::to_string(i)] = RandomBytes(40000 + i, static_cast<unsigned>(i));
    {
      Daemon d(row.letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      WriteFiles(mnt, files);
      drive->AddFault(vdrive::Fault{vdrive::FaultKind::NotReady, std::nullopt, {}, 1});
      std::error_code ec;
      for (fs::directory_iterator it(mnt, ec), end; !ec && it != end; it.increment(ec)) {
      }
      drive->ClearFaults();
      for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
      EXPECT_EQ(d.Output().find("is lost"), std::string::npos) << d.Log();
    }
    // The medium as another reader meets it: every file written back.
    ExportMedium(*drive, dir + "/n.udf");
    ExpectKernelReads(dir + "/n.udf", files);
    Daemon again(row.letter, mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
    orv::test::WriteFileBytes(mnt + "/gone.txt", "never written back\n");
    drive->AddFault(vdrive::Fault{vdrive::FaultKind::Removed, std::nullopt, {}, 1});
    std::error_code ec;
    for (fs::directory_iterator it(mnt, ec), end; !ec && it != end; it.increment(ec)) {
    }
    drive->ClearFaults();
    EXPECT_TRUE(again.WaitFor("what was written to it since its last commit is lost")) << again.Log();
    const auto ejected = Qm({"eject", std::string(1, row.letter)});
    EXPECT_EQ(ejected.exitCode, 0) << ejected.out << ejected.err << again.Log();
    // Data the daemon had accepted is lost: its exit status says so, as for a failed write-back.
    EXPECT_EQ(Unmount(again, mnt), 2) << again.Log();
  }
}

// Times a program sets on a file it still holds open for writing (cp -p and tar set them before
// their close; a touch -d by another process does the same by name) are the file's times after the
// close and after a remount: the writer's close does not take them back to the time of the close.
TEST(DaemonFuseTest, TimesSetOnAFileOpenForWritingOutliveItsClose) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = DvdRamVolumeToMount(dir, 'K');
  const std::string src = dir + "/source.bin";
  orv::test::WriteFileBytes(src, RandomBytes(70000, 11));
  const timespec old[2] = {{981173106, 0}, {981173106, 0}};   // 2001-02-03 04:05:06
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), old, 0), 0);
  auto mtimeOf = [](const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
    return st.st_mtim.tv_sec;
  };
  {
    Daemon d('K', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    // By name while the writer still holds the file; then through the writer's own descriptor.
    for (const bool byName : {true, false}) {
      const std::string path = mnt + (byName ? "/by-name.bin" : "/by-descriptor.bin");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(::write(fd, "written\n", 8), 8);
      if (byName) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0) << strerror(errno);
      else ASSERT_EQ(::futimens(fd, old), 0) << strerror(errno);
      ASSERT_EQ(::close(fd), 0);
    }
    auto r = RunCommand({"cp", "-p", src, mnt + "/copied.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  Daemon again('K', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  for (const char* name : {"/by-name.bin", "/by-descriptor.bin", "/copied.bin"}) EXPECT_EQ(mtimeOf(mnt + name), 981173106) << name;
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/copied.bin"), orv::test::ReadFileBytes(src));
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// A modification time set past what the file system's 64-bit nanoseconds hold (after 2262-04-11
// or before 1677-09-21; `touch -d 3000-01-01`, a tar archive's far date) is kept at that bound,
// as the kernel keeps times past a file system's range, never stored as another date; a time
// within the range is kept to the second. The same after a remount.
TEST(DaemonFuseTest, TimesPastTheRangeAreKeptAtItsBound) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = DvdRamVolumeToMount(dir, 'K');
  constexpr int64_t kLast = 9223372035;   // 2262-04-11 23:47:15 UTC
  const struct {
    const char* name;
    int64_t set, kept;
  } rows[] = {
      {"/2242.txt", 8589934592, 8589934592},     {"/9999.txt", 253402300799, kLast},
      {"/36812.txt", 1099511627776, kLast},      {"/year-1.txt", -62135596800, -kLast},
      {"/long-before.txt", -1099511627776, -kLast}, {"/1938.txt", -1000000000, -1000000000},
  };
  auto mtimeOf = [](const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
    return static_cast<int64_t>(st.st_mtim.tv_sec);
  };
  {
    Daemon d('K', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    for (const auto& row : rows) {
      orv::test::WriteFileBytes(mnt + row.name, row.name);
      const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {static_cast<time_t>(row.set), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (mnt + row.name).c_str(), times, 0), 0) << row.name << ": " << strerror(errno);
      EXPECT_EQ(mtimeOf(mnt + row.name), row.kept) << row.name;
    }
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  Daemon again('K', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  for (const auto& row : rows) EXPECT_EQ(mtimeOf(mnt + row.name), row.kept) << row.name;
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// A label of accented letters reads back from qmcmd as it was set (the drive's record holds one
// byte a letter; qmcmd prints them as UTF-8), and a label of Chinese characters, cut to the
// length the volume reads back at a mount, is cut between two characters, never inside one.
TEST(DaemonFuseTest, ALabelReadsBackAsItWasSet) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = DvdRamVolumeToMount(dir, 'K');
  std::string chinese;
  for (int i = 0; i < 20; ++i) chinese += "\xE4\xB8\xAD";   // U+4E2D
  {
    Daemon d('K', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    auto r = Qm({"label", "K", "Caf\xC3\xA9"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Qm({"label", "K"}).out, "Caf\xC3\xA9\n");
    r = Qm({"info", "K"});
    EXPECT_NE(r.out.find("\nlabel: Caf\xC3\xA9\n"), std::string::npos) << r.out;
    r = Qm({"label", "K", chinese});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  Daemon again('K', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  char label[256] = {};
  const ssize_t n = ::getxattr(mnt.c_str(), "user.volume.label", label, sizeof label - 1);
  ASSERT_GT(n, 0) << strerror(errno);
  const std::string read(label, static_cast<size_t>(n));
  EXPECT_EQ(read.size() % 3, 0u) << read;
  EXPECT_EQ(chinese.substr(0, read.size()), read);
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

uint64_t FreeBlocks(const std::string& mnt) {
  struct statvfs v{};
  EXPECT_EQ(::statvfs(mnt.c_str(), &v), 0) << strerror(errno);
  return v.f_bfree;
}

// A truncate that would grow a file past the room left answers ENOSPC and leaves the file as it
// was: its size and bytes, then and after a remount, and the disc's room (not grown by the zeros
// that fitted). By path (truncate) and through a descriptor (ftruncate).
TEST(DaemonFuseTest, AGrowthThatFindsNoRoomLeavesTheFileAsItWas) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = DvdRamVolumeToMount(dir, 'K');
  const std::string bytes = RandomBytes(1000, 5);
  uint64_t freeBefore = 0;
  {
    Daemon d('K', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    for (const bool byPath : {true, false}) {
      const std::string path = mnt + (byPath ? "/by-path.bin" : "/by-descriptor.bin");
      orv::test::WriteFileBytes(path, bytes);
      const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(root, 0) << strerror(errno);
      EXPECT_EQ(::fsync(root), 0) << strerror(errno);   // committed: the free count is the disc's
      ::close(root);
      freeBefore = FreeBlocks(mnt);
      errno = 0;
      if (byPath) {
        EXPECT_NE(::truncate(path.c_str(), 500 << 20), 0);
      } else {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_NE(::ftruncate(fd, 500 << 20), 0);
        const int e = errno;
        EXPECT_EQ(::close(fd), 0) << strerror(errno);
        errno = e;
      }
      EXPECT_EQ(errno, ENOSPC) << strerror(errno);
      struct stat st{};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 1000) << path;
      EXPECT_TRUE(orv::test::ReadFileBytes(path) == bytes) << path;
    }
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  Daemon again('K', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  for (const char* name : {"/by-path.bin", "/by-descriptor.bin"}) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + name) == bytes) << name;
  EXPECT_GE(FreeBlocks(mnt) + 16, freeBefore);
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// A file another program holds open while its tree is removed (rm -rf, as when a player still
// plays it): its name leaves the folder at once, so the folders go and the name can be made
// again, while the open descriptor still reads and writes its data. Once it is closed the
// volume, remounted, names neither the file nor its folders, udfinfo reads it clean and the
// kernel reads what is left; on a rewritable medium the free space is what it was before the tree
// was written. On a DVD-RAM volume and on a CD-R (write-once: a table of virtual blocks, and data
// that is never rewritten).
TEST(DaemonFuseTest, AFileDeletedWhileOpenLeavesItsFolderAtOnce) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const bool writeOnce : {false, true}) {
    SCOPED_TRACE(writeOnce ? "cd-r" : "dvd-ram");
    const std::string dir = orv::test::MakeTempDir();
    const char letter = writeOnce ? 'V' : 'U';
    auto drive = writeOnce ? BlankDrive("cd-r", letter) : DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", letter);
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    const std::string kept = "stays\n", data = RandomBytes(300000, 11), more = "written after the delete";
    {
      Daemon d(letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      if (writeOnce) {
        const auto f = Qm({"format", std::string(1, letter), "--class", "2", "--udf", "2.01"});
        ASSERT_EQ(f.exitCode, 0) << f.out << f.err;
      }
      orv::test::WriteFileBytes(mnt + "/other.txt", kept);
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
    }
    uint64_t freeBefore = 0;
    {
      Daemon d(letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      freeBefore = FreeBlocks(mnt);
      WriteFiles(mnt, {{"/Tree/Sub/del.bin", data}, {"/Tree/Sub/b.txt", "b"}, {"/Tree/a.txt", "a"}});
      const int fd = ::open((mnt + "/Tree/Sub/del.bin").c_str(), O_RDWR);
      ASSERT_GE(fd, 0) << strerror(errno);
      auto r = RunCommand({"rm", "-rf", mnt + "/Tree"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(Names(mnt), (std::vector<std::string>{"other.txt"}));
      struct stat st{};
      EXPECT_NE(::stat((mnt + "/Tree/Sub/del.bin").c_str(), &st), 0);
      // The descriptor still reads the data, and takes more.
      std::string back(data.size(), '\0');
      EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size())) << strerror(errno);
      EXPECT_TRUE(back == data);
      EXPECT_EQ(::pwrite(fd, more.data(), more.size(), data.size()), static_cast<ssize_t>(more.size()))
          << strerror(errno);
      ASSERT_EQ(::fstat(fd, &st), 0) << strerror(errno);
      EXPECT_EQ(st.st_size, static_cast<off_t>(data.size() + more.size()));
      std::string tail(more.size(), '\0');
      EXPECT_EQ(::pread(fd, tail.data(), tail.size(), data.size()), static_cast<ssize_t>(tail.size()));
      EXPECT_EQ(tail, more);
      // The same names made again are new files; the open one keeps its own data. A commit
      // meanwhile names only the new ones.
      WriteFiles(mnt, {{"/Tree/Sub/del.bin", "new"}});
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/Tree/Sub/del.bin"), "new");
      EXPECT_EQ(::fsync(fd), 0) << strerror(errno);
      EXPECT_EQ(::pread(fd, back.data(), 16, 0), 16);
      EXPECT_EQ(back.substr(0, 16), data.substr(0, 16));
      ASSERT_EQ(::fstat(fd, &st), 0) << strerror(errno);
      EXPECT_EQ(st.st_size, static_cast<off_t>(data.size() + more.size()));
      r = RunCommand({"ls", "-la", mnt + "/Tree/Sub"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
      r = RunCommand({"ls", "-a", mnt + "/Tree/Sub"});
      EXPECT_EQ(r.out, ".\n..\ndel.bin\n") << r.err;
      EXPECT_EQ(::close(fd), 0);
      r = RunCommand({"rm", "-rf", mnt + "/Tree"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
    }
    {
      Daemon d(letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      EXPECT_EQ(Names(mnt), (std::vector<std::string>{"other.txt"}));
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/other.txt"), kept);
      if (!writeOnce) {
        EXPECT_EQ(FreeBlocks(mnt), freeBefore);
      }
      // The root lists its dot entries as every folder does.
      const auto r = RunCommand({"ls", "-a", mnt});
      EXPECT_EQ(r.out, ".\n..\nother.txt\n") << r.err;
      if (writeOnce) {
        // Finalized, for the outside readers.
        const auto f = Qm({"finalize", std::string(1, letter)});
        EXPECT_EQ(f.exitCode, 0) << f.out << f.err;
      }
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
    }
    const std::string image = dir + "/disc.img";
    if (writeOnce)
      ExportWrittenDisc(*drive, image);
    else
      ExportMedium(*drive, image);
    if (writeOnce) {
      // Every finalized CD-R of the driver draws udfinfo's warning of its partition space, with or
      // without files deleted while open; nothing else may be said.
      UdfinfoResult u = UdfinfoOf(image);
      EXPECT_EQ(u.exitCode, 0) << u.warnings;
      EXPECT_EQ(u.values["numfiles"], "1");
      const std::string known = "udfinfo: Warning: Partition Space overlaps with other blocks\n";
      EXPECT_TRUE(u.warnings.empty() || u.warnings == known) << u.warnings;
    } else {
      EXPECT_TRUE(UdfinfoReadsCleanly(image, "1"));
    }
    ExpectKernelReads(image, {{"/other.txt", kept}});
  }
}

// A rename over a file another program holds open, as an editor saves (write a new file, rename
// it over the old) or `mv -f` and rsync replace one: it succeeds, the name leads to the new file
// at once, while the open descriptor still reads the old data, which lives until its last close.
// After the close and a remount only the new file is there, udfinfo reads the volume clean, and
// the free space is what the new file leaves (the old one's blocks came back). On a DVD-RAM
// volume, in the root and in a folder (the replaced file leaving a folder that is then removed),
// and on a CD-RW.
TEST(DaemonFuseTest, ARenameOverAFileHeldOpenReplacesItWhileItsReaderKeepsTheOldData) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* medium;
    const char* kind;
    std::string folder;
    char letter;
  };
  for (const Case& c : {Case{"dvdram", "dvd-ram", "", 'B'}, Case{"dvdram", "dvd-ram", "/docs", 'C'},
                        Case{"cdrw", "cd-rw", "/docs", 'J'}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + (c.folder.empty() ? "root" : c.folder));
    const std::string dir = orv::test::MakeTempDir();
    auto drive = DriveWithImage(Mkudffs(dir, c.medium, 20000), c.kind, c.letter);
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    const std::string oldData = RandomBytes(400000, 21), newData = RandomBytes(250000, 22);
    const std::string target = c.folder + "/report.txt";
    uint64_t freeBefore = 0;
    {
      Daemon d(c.letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      freeBefore = FreeBlocks(mnt);
      WriteFiles(mnt, {{target, oldData}});
      const int reader = ::open((mnt + target).c_str(), O_RDONLY);
      ASSERT_GE(reader, 0) << strerror(errno);
      // The editor's save: a new file beside, renamed over the old one.
      WriteFiles(mnt, {{c.folder + "/.report.txt.swp", newData}});
      ASSERT_EQ(::rename((mnt + c.folder + "/.report.txt.swp").c_str(), (mnt + target).c_str()), 0) << strerror(errno);
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + target), newData);
      EXPECT_FALSE(fs::exists(mnt + c.folder + "/.report.txt.swp"));
      // The reader still reads the old data, before and after a commit.
      for (int round = 0; round < 2; ++round) {
        std::string back(oldData.size(), '\0');
        EXPECT_EQ(::pread(reader, back.data(), back.size(), 0), static_cast<ssize_t>(back.size())) << strerror(errno);
        EXPECT_TRUE(back == oldData);
        struct stat st {};
        ASSERT_EQ(::fstat(reader, &st), 0) << strerror(errno);
        EXPECT_EQ(st.st_size, static_cast<off_t>(oldData.size()));
        if (round == 0) {
          const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
          EXPECT_EQ(::fsync(root), 0) << strerror(errno);   // commits the volume
          ::close(root);
        }
      }
      // `mv -f` over the open file once more, from another folder.
      WriteFiles(mnt, {{"/incoming/report.txt", "third\n"}});
      auto r = RunCommand({"mv", "-f", mnt + "/incoming/report.txt", mnt + target});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + target), "third\n");
      ASSERT_EQ(::rmdir((mnt + "/incoming").c_str()), 0) << strerror(errno);
      char first[8] = {};
      EXPECT_EQ(::pread(reader, first, sizeof first, 0), static_cast<ssize_t>(sizeof first));
      EXPECT_EQ(std::string(first, sizeof first), oldData.substr(0, sizeof first));
      EXPECT_EQ(::close(reader), 0);
      r = RunCommand({"ls", "-a", mnt + (c.folder.empty() ? "/" : c.folder)});
      EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
    }
    const std::map<std::string, std::string> after = {{target, "third\n"}};
    {
      Daemon d(c.letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      EXPECT_EQ(Names(mnt + (c.folder.empty() ? "/" : c.folder)), (std::vector<std::string>{"report.txt"}));
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + target), "third\n");
      // What is left: the new file's block and entry (and the folder's).
      const uint64_t used = freeBefore - FreeBlocks(mnt);
      EXPECT_LE(used, c.folder.empty() ? 4u : 8u) << used;
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
    }
    const std::string image = dir + "/disc.img";
    ExportMedium(*drive, image);
    EXPECT_TRUE(UdfinfoReadsCleanly(image, "1"));
    if (c.letter == 'C') ExpectKernelReads(image, after);
  }
}

// The folder `depth` levels of "dd" below `root`, opened level by level (its path may be longer
// than a path the system takes whole); -1 when a level does not open.
int FolderAt(const std::string& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  return fd;
}

long ResidentKiB(pid_t pid) {
  const std::string status = orv::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A chain of nested folders made through the mount, one level after another (each made and
// entered relative to the one above, as a deep copy does): it ends with ENAMETOOLONG where its
// path would pass 4,095 bytes, the daemon's memory stays bounded, find walks it whole, and after
// a remount the chain and the file at its end are there for find and udfinfo. A disc whose chain
// goes deeper (made by the driver itself) is served down to that depth, and the name below it
// answers ENAMETOOLONG.
TEST(DaemonFuseTest, ADeepChainOfFoldersEndsAtThePathBoundInBoundedMemory) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram", 'D');
  const std::string mnt = dir + "/d";
  fs::create_directories(mnt);
  const int kLevels = 4095 / 3;   // "/dd" a level
  {
    Daemon d('D', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    const long before = ResidentKiB(d.Pid());
    int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int made = 0, refusal = 0;
    for (; made < 3000; ++made) {
      if (::mkdirat(fd, "dd", 0755) != 0) {
        refusal = errno;
        break;
      }
      const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0) << made << ": " << strerror(errno);
      ::close(fd);
      fd = next;
    }
    EXPECT_EQ(made, kLevels);
    EXPECT_EQ(refusal, ENAMETOOLONG) << strerror(refusal);
    const int file = ::openat(fd, "end.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(file, -1);   // "/end.txt" would pass the bound too
    EXPECT_EQ(errno, ENAMETOOLONG);
    ::close(fd);
    // The file at the end of a chain three levels shorter ("/end.txt" takes the room of three).
    const int end = FolderAt(mnt, kLevels - 3);
    ASSERT_GE(end, 0);
    const int f = ::openat(end, "end.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0) << strerror(errno);
    EXPECT_EQ(::write(f, "at the end\n", 11), 11);
    EXPECT_EQ(::close(f), 0);
    ::close(end);
    const long grown = ResidentKiB(d.Pid()) - before;
    EXPECT_LT(grown, 64 * 1024) << "KiB";
    auto r = RunCommand({"find", mnt, "-type", "d"}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 500);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kLevels + 1);
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  {
    Daemon again('D', mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    auto r = RunCommand({"find", mnt, "-name", "end.txt"}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 500);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out.substr(0, 200);
    const int end = FolderAt(mnt, kLevels - 3);
    ASSERT_GE(end, 0);
    const int f = ::openat(end, "end.txt", O_RDONLY);
    ASSERT_GE(f, 0) << strerror(errno);
    char text[32] = {};
    EXPECT_EQ(::read(f, text, sizeof text), 11);
    EXPECT_STREQ(text, "at the end\n");
    ::close(f);
    ::close(end);
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
  }
  ExportMedium(*drive, dir + "/d.udf");
  UdfinfoResult info = UdfinfoOf(dir + "/d.udf");
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["numdirs"], std::to_string(kLevels + 1));
  EXPECT_EQ(info.values["numfiles"], "1");

  // Deeper than the bound, made by the driver alone: served down to the bound.
  AllowWrites();
  auto deep = DriveWithImage(Mkudffs(dir, "dvdram", 30000, "DEEPER"), "dvd-ram", 'P');
  {
    Volume v(deep, 'P');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    std::string parent = "/";
    for (int i = 0; i < kLevels + 5; ++i) {
      ASSERT_TRUE(AddFolder(v, parent, "dd")) << i;
      parent = parent == "/" ? "/dd" : parent + "/dd";
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  RestoreSettings();
  deep.reset();
  const std::string mntP = dir + "/p";
  fs::create_directories(mntP);
  Daemon p('P', mntP);
  ASSERT_TRUE(p.WaitFor("mounted on")) << p.Log();
  auto r = RunCommand({"find", mntP, "-type", "d"}, 300);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err.substr(0, 500);
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), kLevels + 1);
  EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), kLevels + 2);
  EXPECT_EQ(Unmount(p, mntP), 0) << p.Log();
}

// A folder whose deepest name lies a few bytes inside the path bound (a chain of folders with a
// file at its end, made through the mount): a rename that would carry a name below it past 4,095
// bytes is refused with ENAMETOOLONG, as a create there would be, and the tree stays as it was; a
// rename to the bound itself, and back, is made. After a remount the file is there.
TEST(DaemonFuseTest, ARenameThatWouldCarryANameBelowPastThePathBoundIsRefused) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram", 'R');
  const std::string mnt = dir + "/r";
  fs::create_directories(mnt);
  const int kLevels = 1362;   // "/a" + "/dd" a level + "/end": 4,092 bytes
  const auto endOf = [&](const std::string& top) {
    int fd = FolderAt(mnt + top, kLevels);
    if (fd < 0) return std::string("no chain");
    const int f = ::openat(fd, "end", O_RDONLY);
    ::close(fd);
    if (f < 0) return std::string(strerror(errno));
    char text[32] = {};
    const ssize_t n = ::read(f, text, sizeof text);
    ::close(f);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  };
  {
    Daemon d('R', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    ASSERT_EQ(::mkdir((mnt + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((mnt + "/x").c_str(), 0755), 0);
    int fd = ::open((mnt + "/a").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
      ASSERT_EQ(::mkdirat(fd, "dd", 0755), 0) << i << ": " << strerror(errno);
      const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    const int f = ::openat(fd, "end", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(fd);
    ASSERT_GE(f, 0) << strerror(errno);
    ASSERT_EQ(::write(f, "deep\n", 5), 5);
    ASSERT_EQ(::close(f), 0);
    ASSERT_EQ(endOf("/a"), "deep\n");
    const struct {
      const char* from;
      const char* to;
      int error;   // 0: made
    } rows[] = {
        {"/a", "/abcde", ENAMETOOLONG},   // the end 4,096 bytes
        {"/a", "/x/abc", ENAMETOOLONG},   // moved one folder down
        {"/a", "/abcd", 0},               // the end at 4,095 bytes
        {"/abcd", "/a", 0},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.from) + " to " + r.to);
      errno = 0;
      const int rc = ::rename((mnt + r.from).c_str(), (mnt + r.to).c_str());
      EXPECT_EQ(rc == 0 ? 0 : errno, r.error) << strerror(errno);
      const std::string kept = r.error ? r.from : r.to, gone = r.error ? r.to : r.from;
      EXPECT_EQ(endOf(kept), "deep\n");
      EXPECT_FALSE(fs::exists(mnt + gone));
    }
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  }
  Daemon again('R', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  EXPECT_EQ(endOf("/a"), "deep\n");
  EXPECT_FALSE(fs::exists(mnt + "/x/abc"));
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// Control requests that would do nothing are refused, not answered "done": a format of a volume
// class there is none of, a close of the medium by a step there is none of. The volume is left as
// it was (its files, label and serial).
TEST(DaemonFuseTest, AFormatOfNoClassAndACloseOfNoStepAreRefused) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  auto [mnt, daemon] = ServeOne(orv::test::MakeTempDir(), 'R', "KEPT");
  Daemon& d = *daemon;
  const std::map<std::string, std::string> files = {{"/stays.bin", RandomBytes(40000, 6)}};
  WriteFiles(mnt, files);
  const auto before = Qm({"info", "R"});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  ControlClient client;
  const uint32_t handle = client.Register(0);
  ASSERT_NE(handle, 0u);
  for (const uint16_t volumeClass : {1, 4, 0xFFFF}) {
    SCOPED_TRACE("class " + std::to_string(volumeClass));
    FormatVolumeRecord r;
    r.head.listenerHandle = handle;
    r.head.driveIndex = 'R' - 'A';
    r.revision = 0x0201;
    r.volumeClass = volumeClass;
    ASSERT_EQ(client.Call(CTL_FORMAT_VOLUME, r), 0u);
    EXPECT_EQ(r.head.replyCode, 0x90);
    EXPECT_EQ(r.head.requestError, REQ_FAILED);
  }
  for (const uint8_t step : {2, 3, 255}) {
    SCOPED_TRACE("step " + std::to_string(step));
    CloseMediumRecord r;
    r.head.listenerHandle = handle;
    r.head.driveIndex = 'R' - 'A';
    r.step = step;
    ASSERT_EQ(client.Call(CTL_CLOSE_MEDIUM, r), 0u);
    EXPECT_EQ(r.head.replyCode, 0x92);
    EXPECT_EQ(r.head.requestError, REQ_FAILED);
  }
  EXPECT_TRUE(d.WaitFor("there is no volume class 4 to format")) << d.Log();
  EXPECT_TRUE(d.WaitFor("there is no step 2")) << d.Log();
  EXPECT_EQ(Qm({"info", "R"}).out, before.out);
  for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
}

// As many idle connections as the daemon serves at once, each a registered listener that never
// fetches: the user's own qmcmd still gets in (the longest idle connection makes room), and a
// listener closed so connects again.
// A format or close the daemon refuses is told with the daemon's reason, as qmcmd prints it: a
// volume class the medium does not take, a finalize while a file is open, and no request error
// number in place of a reason.
TEST(DaemonFuseTest, RefusedFormatsAndClosesSayTheDaemonsReason) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  auto [mnt, daemon] = ServeOne(orv::test::MakeTempDir(), 'Q', "KEPT");
  Daemon& d = *daemon;
  WriteFiles(mnt, {{"/open.bin", "held open"}});
  auto r = Qm({"format", "Q", "--class", "2", "--udf", "2.01"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qmcmd: format (drive Q): the medium cannot take that volume class\n");
  const int fd = ::open((mnt + "/open.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (const char* verb : {"finalize", "close-session"}) {
    r = Qm({verb, "Q"});
    EXPECT_EQ(r.exitCode, 1) << verb;
    EXPECT_EQ(r.err, "qmcmd: " + std::string(verb) + " (drive Q): files or folders of the drive are open; close them first\n");
  }
  ::close(fd);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/open.bin"), "held open");
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
}

TEST(DaemonFuseTest, IdleListenersDoNotLockTheUsersQmcmdOut) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  auto [mnt, daemon] = ServeOne(orv::test::MakeTempDir(), 'S', "BUSY");
  Daemon& d = *daemon;
  std::vector<std::unique_ptr<ControlClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<ControlClient>());
    ASSERT_NE(idle.back()->Register(0x7FFFF), 0u) << i;
  }
  for (int i = 0; i < 3; ++i) {
    auto r = Qm({"info", "S"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("label: BUSY"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(d.WaitFor("the longest idle one, a listener's,")) << d.Log();
  ControlClient again;
  EXPECT_NE(again.Register(0x7FFFF), 0u);
  idle.clear();
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
}

// A copy of `from`'s volume (its first `blocks` blocks) on a blank medium of `kind` in drive
// `letter`, recorded as a disc copier does: one data track written at once, the disc closed. The
// copy is not formatted for random writing, as its source was.
std::shared_ptr<vdrive::Drive> CopiedAtOnce(vdrive::Drive& from, uint32_t blocks, const std::string& kind,
                                            char letter) {
  if (auto old = vdrive::DriveSet::Open()->FindDrive(std::string(1, letter))) old->RemoveMedium();
  auto to = BlankDrive(kind, letter);
  vdrive::WriteParameters p;
  p.method = vdrive::WriteMethod::TrackAtOnce;
  to->BeginWrite(p);
  vdrive::CueSheet cue;
  vdrive::CueTrack t;
  t.number = 1;
  t.format = vdrive::SectorFormat::Mode1;
  t.control = vdrive::control::Data;
  t.start = to->GetDiscInformation().nextWritableAddress;
  t.length = static_cast<int32_t>(blocks);
  cue.tracks.push_back(t);
  to->SendCueSheet(cue);
  to->StartSession(t.start);
  to->WriteGeneratedPregap();
  to->BeginTrackData();
  std::vector<uint8_t> buf(64 * 2048);
  for (uint32_t at = 0; at < blocks; at += 64) {
    const uint32_t n = std::min<uint32_t>(64, blocks - at);
    from.ReadSectors(static_cast<int32_t>(at), n, vdrive::SectorFormat::Mode1, buf.data(), buf.size());
    to->WriteSectors(to->NextWritableAddress(), vdrive::SectorFormat::Mode1, buf.data(), n);
  }
  to->FinishTrack();
  to->CloseSession(true);
  to->EndWrite();
  return to;
}

// A packet-written volume copied onto a rewritable disc that was never formatted for random
// writing (the copy is recorded at once): the drive takes no writes at single blocks there, so the
// daemon serves the volume write protected and says why, its files read, a write is refused as on
// a read-only file system, and the unmount loses nothing. A format makes the disc writable.
TEST(DaemonFuseTest, AVolumeCopiedOntoADiscNotFormattedForPacketWritingIsServedWriteProtected) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Row {
    const char* mkudffsType;
    const char* kind;
    uint16_t volumeClass;
  };
  for (const Row row : {Row{"cdrw", "cd-rw", 3}, Row{"hd", "dvd+rw", 0}, Row{"dvdrw", "dvd-rw", 3}}) {
    SCOPED_TRACE(row.kind);
    const std::string dir = orv::test::MakeTempDir();
    const uint32_t blocks = 30000;
    const std::string file = RandomBytes(70000, 31);
    auto source = DriveWithImage(Mkudffs(dir, row.mkudffsType, blocks, "COPIED"), row.kind, 'K');
    AllowWrites();
    {
      Volume v(source, 'K');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      ASSERT_TRUE(AddFile(v, "/", "kept.bin"));
      ASSERT_EQ(WriteWhole(v, "/kept.bin", file, 65536, false), nt::STATUS_SUCCESS);
      ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    RestoreSettings();
    std::shared_ptr<vdrive::Drive> copy;
    ASSERT_NO_THROW(copy = CopiedAtOnce(*source, blocks, row.kind, 'G'));
    const std::string mnt = dir + "/g";
    fs::create_directories(mnt);
    {
      Daemon d('G', mnt);
      ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
      EXPECT_NE(d.Output().find("not formatted for packet writing"), std::string::npos) << d.Log();
      EXPECT_NE(d.Output().find("`qmcmd format G`"), std::string::npos) << d.Log();
      EXPECT_EQ(d.Output().find("qmcmd install"), std::string::npos) << d.Log();
      struct statvfs sv{};
      ASSERT_EQ(statvfs(mnt.c_str(), &sv), 0);
      EXPECT_TRUE(sv.f_flag & ST_RDONLY);
      auto r = Qm({"drives"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const size_t line = r.out.find("G: ");
      ASSERT_NE(line, std::string::npos) << r.out;
      const std::string listed = r.out.substr(line, r.out.find('\n', line) - line);
      EXPECT_NE(listed.find(", write protected"), std::string::npos) << r.out;
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.bin"), file);
      errno = 0;
      EXPECT_LT(::open((mnt + "/new.txt").c_str(), O_CREAT | O_WRONLY, 0644), 0);
      EXPECT_EQ(errno, EROFS);
      errno = 0;
      EXPECT_LT(::open((mnt + "/kept.bin").c_str(), O_WRONLY), 0);
      EXPECT_EQ(errno, EROFS);
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
      EXPECT_EQ(d.Output().find("lost"), std::string::npos) << d.Log();
    }
    // Formatted, the disc takes a volume that is written.
    AllowWrites();
    {
      Volume v(copy, 'G');
      ASSERT_EQ(FormatVolume(v, row.volumeClass, 0x0201, "FRESH"), nt::STATUS_SUCCESS);
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_TRUE(v.Writable());
      ASSERT_TRUE(AddFile(v, "/", "new.bin"));
      EXPECT_EQ(WriteWhole(v, "/new.bin", file, 65536, false), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_EQ(ReadAll(v, "/new.bin"), file);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    RestoreSettings();
  }
}

// Mounts that would meet: two drives on one folder, one drive's folder inside another's (also
// through a symbolic link), a drive named twice. Refused before anything is mounted (the daemon
// would wait for good on a mount of its own that it does not serve yet), and so is a drive handed
// to the running daemon onto the folder of a drive it serves or below it. SIGTERM ends the
// daemon in every state tried: while it waits at its start for a drive another program holds,
// and while it serves after refusing a hand-over.
TEST(DaemonFuseTest, MountsThatWouldMeetAreRefusedBeforeAnythingIsMounted) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string m = dir + "/m", n = dir + "/n", orvqm = std::string(ORV_BINARY_DIR) + "/bin/orvqm";
  fs::create_directories(m + "/sub");
  fs::create_directories(n);
  fs::create_directory_symlink(m, dir + "/link");
  DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'T');
  DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'U');
  struct Case {
    std::vector<std::pair<char, std::string>> mounts;
    const char* said;
  };
  for (const Case& c : {Case{{{'T', m}, {'U', m}}, "drives T and U are both to be mounted on " },
                        Case{{{'T', m}, {'U', m + "/sub"}}, "of drive U lies in the folder "},
                        Case{{{'T', m + "/sub"}, {'U', m}}, "of drive T lies in the folder "},
                        Case{{{'T', m}, {'U', dir + "/link/"}}, "drives T and U are both to be mounted on "},
                        Case{{{'T', m}, {'T', n}}, "drive T is named twice"}}) {
    SCOPED_TRACE(c.mounts[1].second);
    Daemon d(c.mounts);
    const int status = d.WaitExit(30);
    if (status < 0) ::kill(d.Pid(), SIGTERM);   // told to end in the state it hangs in
    EXPECT_EQ(status, 2) << d.Log() << (status < 0 ? std::to_string(d.WaitExit(10)) : "");
    EXPECT_NE(d.Output().find(c.said), std::string::npos) << d.Log();
    EXPECT_NE(d.Output().find("nothing is mounted"), std::string::npos) << d.Log();
    EXPECT_FALSE(Mounted(m));
    EXPECT_FALSE(Mounted(m + "/sub"));
    EXPECT_FALSE(Mounted(n));
  }

  {
    // SIGTERM while the daemon waits at its start for a drive this process holds.
    auto held = vdrive::DriveSet::Open()->FindDrive("U");
    ASSERT_TRUE(held);
    held->Reserve();
    Daemon d({{'T', m}, {'U', n}});
    ASSERT_TRUE(d.WaitFor("waiting up to")) << d.Log();
    ASSERT_EQ(::kill(d.Pid(), SIGTERM), 0);
    EXPECT_EQ(d.WaitExit(30), 0) << d.Log();
    held->Release();
    EXPECT_FALSE(Mounted(m));
    EXPECT_FALSE(Mounted(n));
  }

  // Drives handed to the running daemon onto its drive's folder, or a folder above it.
  Daemon d('T', m);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  d.AlsoServes(dir);
  for (const std::string& folder : {m, dir}) {
    SCOPED_TRACE(folder);
    const auto r = RunCommand({orvqm, "--mount", "U=" + folder}, 60);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("drive U is not served: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(folder == m ? "are both to be mounted on" : "lies in the folder"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Mounted(m));
  ASSERT_EQ(::kill(d.Pid(), SIGTERM), 0);
  EXPECT_EQ(d.WaitExit(30), 0) << d.Log();
  EXPECT_FALSE(Mounted(m));
}

}  // namespace
}  // namespace orv::driver::test
