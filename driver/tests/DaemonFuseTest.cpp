// The daemon's serving of several drives through a started orvqm on virtual drives: drives it
// cannot mount beside one it can (an empty recorder, a refused volume), one drive unmounted of
// two, and the control requests that must leave every mount alive. Volumes written are read back
// after a remount and by udfinfo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/ControlSocket.h"
#include "driver/Driver.h"
#include "driver/UdfPrimitives.h"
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

// Every file read back through a fresh daemon of the drive alone, and the volume read by udfinfo.
void ExpectKeptAfterRemount(char letter, const std::string& mnt, const std::map<std::string, std::string>& files,
                            const std::string& image) {
  {
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Output();
    for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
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
  // A volume whose first partition map has a length of 0: refused by the driver.
  const std::string src = MakeSourceTree(dir, 32);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-o", dir + "/x.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ImageBytes bad{orv::test::ReadFileBytes(dir + "/x.iso")};
  const int64_t lvdAt = bad.Find(TAG_LVD);
  ASSERT_GE(lvdAt, 0);
  uint8_t* lvd = bad.Block(static_cast<uint32_t>(lvdAt));
  lvd[441] = 0;
  bad.Restamp(lvd);
  orv::test::WriteFileBytes(dir + "/x.iso", bad.data);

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
      DriveWithImage(dir + "/x.iso", "dvd-rom", c.letter);
    }
    const std::string mntE = caseDir + "/e", mntO = caseDir + "/o";
    fs::create_directories(mntE);
    fs::create_directories(mntO);
    std::map<std::string, std::string> files = {{"/before/a.bin", RandomBytes(70000, 1)}, {"/b.txt", "written first\n"}};
    {
      Daemon d({{'E', mntE}, {c.letter, mntO}});
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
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
          ASSERT_TRUE(Alive(d)) << r.out << r.err << d.Output();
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
        EXPECT_TRUE(d.WaitFor("drive E dismounted")) << d.Output();
        EXPECT_EQ(Unmount(d, mntO), 0) << d.Output();
      } else {
        EXPECT_EQ(d.WaitExit(60), 0) << d.Output();
      }
    }
    ExpectKeptAfterRemount('E', mntE, files, caseDir + "/e.udf");
    r = RunCommand({Vdrive(), "remove", std::string(1, c.letter)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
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
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
    WriteFiles(mntM, onM);
    WriteFiles(mntN, onN);
    auto r = RunCommand({FindTool("fusermount3"), "-u", mntM}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(d.WaitFor("drive M dismounted")) << d.Output();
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
    EXPECT_EQ(Unmount(d, mntN), 0) << d.Output();
  }
  ExpectKeptAfterRemount('M', mntM, onM, dir + "/m.udf");
  ExpectKeptAfterRemount('N', mntN, onN, dir + "/n.udf");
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
  struct Unmounted {
    std::string mnt;
    ~Unmounted() { RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 10); }
  } unmountAtEnd{mnt};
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
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Output();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), "committed first\n");
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
}

// Control requests that would do nothing are refused, not answered "done": a format of a volume
// class there is none of, a close of the medium by a step there is none of. The volume is left as
// it was (its files, label and serial).
TEST(DaemonFuseTest, AFormatOfNoClassAndACloseOfNoStepAreRefused) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 20000, "KEPT"), "dvd-ram", 'R');
  const std::string mnt = dir + "/r";
  fs::create_directories(mnt);
  const std::map<std::string, std::string> files = {{"/stays.bin", RandomBytes(40000, 6)}};
  Daemon d('R', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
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
  EXPECT_TRUE(d.WaitFor("there is no volume class 4 to format")) << d.Output();
  EXPECT_TRUE(d.WaitFor("there is no step 2")) << d.Output();
  EXPECT_EQ(Qm({"info", "R"}).out, before.out);
  for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
}

// As many idle connections as the daemon serves at once, each a registered listener that never
// fetches: the user's own qmcmd still gets in (the longest idle connection makes room), and a
// listener closed so connects again.
TEST(DaemonFuseTest, IdleListenersDoNotLockTheUsersQmcmdOut) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  DriveWithImage(Mkudffs(dir, "dvdram", 20000, "BUSY"), "dvd-ram", 'S');
  const std::string mnt = dir + "/s";
  fs::create_directories(mnt);
  Daemon d('S', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
  std::vector<std::unique_ptr<ControlClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<ControlClient>());
    ASSERT_NE(idle.back()->Register(0x7FFFF), 0u) << i;
  }
  for (int i = 0; i < 3; ++i) {
    auto r = Qm({"info", "S"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Output();
    EXPECT_NE(r.out.find("label: BUSY"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(d.WaitFor("the longest idle one, a listener's,")) << d.Output();
  ControlClient again;
  EXPECT_NE(again.Register(0x7FFFF), 0u);
  idle.clear();
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
}

}  // namespace
}  // namespace orv::driver::test
