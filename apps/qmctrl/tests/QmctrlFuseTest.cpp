// qmctrl against a running orvqm daemon on a virtual drive: a file written on a blank CD-RW
// with auto-format on is held while qmctrl, told by the driver's message, formats the medium;
// then the file exists, udfinfo and the kernel read the volume, and a second start's "/exit"
// ends qmctrl.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "ChildProcess.h"
#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/core/Driver.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"

using namespace std::chrono_literals;

namespace orv::driver::test {
namespace {

std::string Bin(const char* name) { return std::string(ORV_BINARY_DIR) + "/bin/" + name; }

TEST(QmctrlFuseTest, ABlankCdrwIsFormattedThroughTheDriversMessageAndTheFileIsWritten) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = BlankDrive("cd-rw", 'K');
  drive.reset();  // the daemon reserves the drive
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('K', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  auto r = orv::test::RunCommand({Bin("qmcmd"), "settings", "K", "--autoformat", "on"}, 30);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  TChild qmctrl({Bin("qmctrl")});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive K:", 30s)) << qmctrl.Said();

  const std::string text = "written after the format\n";
  const auto start = std::chrono::steady_clock::now();
  auto written = std::async(std::launch::async, [&] {
    const int fd = ::open((mnt + "/first.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return std::string("open: ") + strerror(errno);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return std::string(::close(fd) == 0 && ok ? "" : "write or close failed");
  });
  const auto asked = qmctrl.WaitFor("a blank medium is written; preparing it", 30s);
  ASSERT_TRUE(asked) << qmctrl.Said();
  EXPECT_LT(*asked - start, 1s) << "the format started "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*asked - start).count()
                                << " ms after the file was opened";
  ASSERT_EQ(written.wait_for(120s), std::future_status::ready) << qmctrl.Said() << d.Log();
  EXPECT_EQ(written.get(), "");
  EXPECT_TRUE(qmctrl.WaitFor("preparing the blank medium done", 10s)) << qmctrl.Said();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/first.txt"), text);

  // A second start hands "/exit" to the running qmctrl, which ends.
  const auto t0 = std::chrono::steady_clock::now();
  auto second = orv::test::RunCommand({Bin("qmctrl"), "/exit"}, 30);
  std::string listing;
  for (const auto& e : std::filesystem::directory_iterator(std::string(getenv("XDG_RUNTIME_DIR")) + "/orv")) listing += e.path().string() + " ";
  EXPECT_EQ(second.exitCode, 0) << second.err << listing << " after "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();

  r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  drive = vdrive::DriveSet::Open()->FindDrive("K");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/k.udf";
  ExportMedium(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["udfrev"], "1.50");
    EXPECT_EQ(info.values["numfiles"], "1");
  } else if (orv::test::UnderCI()) {
    ADD_FAILURE() << "udfinfo is missing";
  }
  ExpectKernelReads(img, {{"/first.txt", text}});
}

// The control centre started beside a daemon that serves a good drive, an empty recorder (served,
// no medium) and was refused a malformed volume: it lists the two drives served, its questions
// about every drive end no mount, and `qmcmd drives` beside it lists all three. What was written on
// the good drive is there after a remount, and udfinfo reads it.
TEST(QmctrlFuseTest, EmptyAndRefusedDrivesBesideAGoodOneLeaveEveryMountAlive) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  ASSERT_TRUE(GoodRefusedAndEmptyDrives(dir));
  orv::test::CommandResult r;
  const std::string mntE = dir + "/e", mntH = dir + "/h", mntX = dir + "/x";
  for (const auto& m : {mntE, mntH, mntX}) std::filesystem::create_directories(m);
  const std::string text = "on the good drive\n", more = std::string(100000, 'm');
  {
    Daemon d({{'E', mntE}, {'H', mntH}, {'X', mntX}});
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    orv::test::WriteFileBytes(mntE + "/first.txt", text);
    TChild qmctrl({Bin("qmctrl")});
    ASSERT_TRUE(qmctrl.WaitFor("serves drive E:, H:\n", 30s)) << qmctrl.Said() << d.Log();
    for (int i = 0; i < 3; ++i) {
      r = orv::test::RunCommand({Bin("qmcmd"), "drives"}, 30);
      EXPECT_EQ(r.exitCode, 0) << r.err << d.Log();
      EXPECT_NE(r.out.find("E: ORV Virtual DVD-RW 1.00, DVD-RAM\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("H: ORV Virtual DVD-RW 1.00, no medium\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("X: refused: the medium is not mounted"), std::string::npos) << r.out;
    }
    orv::test::WriteFileBytes(mntE + "/more.bin", more);
    EXPECT_EQ(orv::test::ReadFileBytes(mntE + "/first.txt"), text);
    auto second = orv::test::RunCommand({Bin("qmctrl"), "/exit"}, 30);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
    for (const auto& m : {mntE, mntH}) {
      r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", m});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  {
    Daemon again('E', mntE);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    EXPECT_EQ(orv::test::ReadFileBytes(mntE + "/first.txt"), text);
    EXPECT_EQ(orv::test::ReadFileBytes(mntE + "/more.bin"), more);
    r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mntE});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(again.WaitExit(), 0) << again.Log();
  }
  auto drive = vdrive::DriveSet::Open()->FindDrive("E");
  ASSERT_TRUE(drive);
  ExportMedium(*drive, dir + "/e.udf");
  UdfinfoResult info = UdfinfoOf(dir + "/e.udf");
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["numfiles"], "2");
}

// The Send To entry of drive `letter` in the user's Nautilus scripts: its name, or "" when there
// is none; waits (bounded) until it is there (or gone, with `present` false).
std::string SendToEntry(char letter, bool present, std::chrono::milliseconds bound) {
  const std::string folder = std::string(getenv("XDG_DATA_HOME")) + "/nautilus/scripts";
  const std::string tail = std::string(" Drive (") + letter + ")";
  std::string found;
  orv::test::RunEventsUntil([&] {
    found.clear();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) found = name;
    }
    return found.empty() != present;
  }, bound);
  return found;
}

// Started before the daemon, qmctrl says once that it is not running and connects when it comes;
// the drive's Send To entry comes with its mount and goes with it.
TEST(QmctrlFuseTest, QmctrlStartedBeforeTheDaemonConnectsWhenItComes) {
  REQUIRE_FUSE();
  const std::string dir = orv::test::MakeTempDir();
  auto drive = BlankDrive("cd-rw", 'L');
  drive.reset();  // the daemon reserves the drive
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);

  TChild qmctrl({Bin("qmctrl")});
  ASSERT_TRUE(qmctrl.WaitFor("is not running", 30s)) << qmctrl.Said();
  {
    Daemon d('L', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    EXPECT_TRUE(qmctrl.WaitFor("serves drive L:", 30s)) << qmctrl.Said();
    const std::string said = qmctrl.Said();
    EXPECT_EQ(said.find("is not running"), said.rfind("is not running")) << "said once: " << said;
    const std::string entry = SendToEntry('L', true, 30s);
    EXPECT_EQ(entry.rfind("Quillmark ", 0), 0u) << entry << qmctrl.Said();
    EXPECT_NE(entry.find(" CDRW Drive (L)"), std::string::npos) << entry;
    auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
  EXPECT_TRUE(qmctrl.WaitFor("went away", 30s)) << qmctrl.Said();
  EXPECT_EQ(SendToEntry('L', false, 30s), "") << qmctrl.Said();
  auto second = orv::test::RunCommand({Bin("qmctrl"), "/exit"}, 30);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
}

// A drive added while the daemon and the control centre run, handed to the daemon by a further
// `orvqm --mount`: qmctrl lists it and gives it its Send To entry without a restart (a mount of
// the same letter by another daemon hides it not, nor is listed); with
// autoformat on, a folder made on its blank CD-R is held while qmctrl prepares the disc; `qmcmd
// finalize` closes it, and udfinfo and the kernel read it. Unmounted, and a second handed drive
// unplugged (`vdrive remove`), each leaves the list and its entry goes; the first drive is served
// on.
TEST(QmctrlFuseTest, ADriveAddedWhileTheDaemonRunsJoinsTheControlCentre) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  BlankDrive("cd-rw", 'C').reset();   // the daemon reserves the drive
  const std::string mntC = dir + "/c", mntI = dir + "/i", mntO = dir + "/o";
  for (const auto& m : {mntC, mntI, mntO}) std::filesystem::create_directories(m);
  Daemon d('C', mntC);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  TChild qmctrl({Bin("qmctrl")});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive C:\n", 30s)) << qmctrl.Said();

  auto run = [](const std::vector<std::string>& argv) {
    auto r = orv::test::RunCommand(argv, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.exitCode == 0;
  };
  // Another daemon (of another drive folder and socket) serves a drive of the same letter: its
  // mount in the table is no drive of this daemon, and hides none that comes.
  const std::string foreign = dir + "/foreign";
  for (const auto& f : {foreign + "/run", foreign + "/vdrives", foreign + "/i"}) std::filesystem::create_directories(f);
  const std::vector<std::string> foreignEnv = {orv::test::FindTool("env"), "XDG_RUNTIME_DIR=" + foreign + "/run",
                                               "ORV_VDRIVE_DIR=" + foreign + "/vdrives"};
  auto foreignRun = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), foreignEnv.begin(), foreignEnv.end());
    return argv;
  };
  ASSERT_TRUE(run(foreignRun({Bin("vdrive"), "add", "I", "recorder"})));
  d.AlsoServes(foreign + "/i");   // its daemon ends with its mount
  ASSERT_TRUE(run(foreignRun({Bin("orvqm"), "--mount", "I=" + foreign + "/i", "--daemon"})));
  ASSERT_TRUE(Mounted(foreign + "/i"));

  ASSERT_TRUE(run({Bin("vdrive"), "add", "I", "recorder"}));
  ASSERT_TRUE(run({Bin("vdrive"), "insert", "I", "cd-r"}));
  size_t said = qmctrl.Said().size();
  d.AlsoServes(mntI);
  ASSERT_TRUE(run({Bin("orvqm"), "--mount", "I=" + mntI})) << d.Log();
  ASSERT_TRUE(qmctrl.WaitFor("serves drive C:, I:\n", 30s, said)) << qmctrl.Said() << d.Log();
  const std::string entry = SendToEntry('I', true, 30s);
  EXPECT_NE(entry.find(" CDR Drive (I)"), std::string::npos) << entry << qmctrl.Said();

  // The blank disc is prepared by qmctrl while the folder's creation waits.
  ASSERT_TRUE(run({Bin("qmcmd"), "settings", "I", "--autoformat", "on"}));
  said = qmctrl.Said().size();
  ASSERT_EQ(::mkdir((mntI + "/photos").c_str(), 0755), 0) << strerror(errno) << qmctrl.Said() << d.Log();
  EXPECT_TRUE(qmctrl.WaitFor("preparing the blank medium done", 10s, said)) << qmctrl.Said();
  const std::map<std::string, std::string> files = {{"/photos/one.jpg", RandomBytes(90000, 51)},
                                                    {"/notes.txt", "handed over\n"}};
  for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(mntI + path, bytes);
  auto r = orv::test::RunCommand({Bin("qmcmd"), "finalize", "I"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  said = qmctrl.Said().size();
  ASSERT_TRUE(run({orv::test::FindTool("fusermount3"), "-u", mntI}));
  EXPECT_TRUE(qmctrl.WaitFor("serves drive C:\n", 30s, said)) << qmctrl.Said();
  EXPECT_EQ(SendToEntry('I', false, 30s), "") << qmctrl.Said();
  ASSERT_TRUE(d.WaitFor("drive I dismounted")) << d.Log();
  auto drive = vdrive::DriveSet::Open()->FindDrive("I");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/i.img";
  ExportWrittenDisc(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    // A finalized CD-R of the driver draws udfinfo's warning of its partition space; nothing else.
    EXPECT_TRUE(info.warnings.empty() || info.warnings == "udfinfo: Warning: Partition Space overlaps with other blocks\n")
        << info.warnings;
    EXPECT_EQ(info.values["udfrev"], "1.50");   // the revision the control centre prepares
  } else if (orv::test::UnderCI()) {
    ADD_FAILURE() << "udfinfo is missing";
  }
  ExpectKernelReads(img, files);

  // A handed drive unplugged leaves the list.
  ASSERT_TRUE(run({Bin("vdrive"), "add", "O", "recorder"}));
  ASSERT_TRUE(run({Bin("vdrive"), "insert", "O", "cd-rw"}));
  said = qmctrl.Said().size();
  d.AlsoServes(mntO);
  ASSERT_TRUE(run({Bin("orvqm"), "--mount", "O=" + mntO})) << d.Log();
  ASSERT_TRUE(qmctrl.WaitFor("serves drive C:, O:\n", 30s, said)) << qmctrl.Said() << d.Log();
  EXPECT_NE(SendToEntry('O', true, 30s), "") << qmctrl.Said();
  said = qmctrl.Said().size();
  ASSERT_TRUE(run({Bin("vdrive"), "remove", "O"}));
  EXPECT_TRUE(qmctrl.WaitFor("serves drive C:\n", 30s, said)) << qmctrl.Said() << d.Log();
  EXPECT_EQ(SendToEntry('O', false, 30s), "") << qmctrl.Said();
  EXPECT_TRUE(Mounted(mntC));
  EXPECT_EQ(qmctrl.Said().find("serves drive C:, I:\n", qmctrl.Said().find("serves drive C:, I:\n") + 1), std::string::npos)
      << "the other daemon's drive was listed\n" << qmctrl.Said();
  ASSERT_TRUE(run({orv::test::FindTool("fusermount3"), "-u", foreign + "/i"}));

  auto second = orv::test::RunCommand({Bin("qmctrl"), "/exit"}, 30);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
  ASSERT_TRUE(run({orv::test::FindTool("fusermount3"), "-u", mntC}));
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// A drive served first with a disc that takes no changes (a burned UDF image, a finalized CD-R,
// a pressed DVD-ROM: served for reading, its mount read-only) takes the discs that follow as what
// they are: a blank CD-RW, which qmctrl formats when a file is written on it (auto-format on), and
// a DVD-RAM formatted with qmcmd. The file written on each reads back after a remount.
TEST(QmctrlFuseTest, ADriveFirstServedWithADiscForReadingTakesWritableDiscsAfterIt) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(dir + "/tree");
  std::filesystem::create_directories(mnt);
  orv::test::WriteFileBytes(dir + "/tree/a.txt", "from the burn\n");
  auto r = orv::test::RunCommand({Bin("dwtool"), "new", dir + "/p.vcd", "--data", dir + "/tree", "--fs", "udf201"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = orv::test::RunCommand({Bin("dwtool"), "save-image", dir + "/p.vcd", dir + "/u.iso"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = orv::test::RunCommand({Bin("vdrive"), "add", "J", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto vdrive = [](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Bin("vdrive")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto v = orv::test::RunCommand(argv, 60);
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  };
  const auto readOnlyMount = [&] {
    struct statvfs v{};
    EXPECT_EQ(::statvfs(mnt.c_str(), &v), 0) << strerror(errno);
    return (v.f_flag & ST_RDONLY) != 0;
  };
  for (const char* first : {"dvd+rw", "cd-r", "dvd-rom"}) {
    for (const char* then : {"cd-rw", "dvd-ram"}) {
      SCOPED_TRACE(std::string(first) + ", then " + then);
      orv::test::RunCommand({Bin("vdrive"), "eject", "J"}, 60);   // the disc of the case before, if any
      vdrive({"load", "J", dir + "/u.iso", "--as", first});
      const std::string text = std::string("written on the ") + then + " after the " + first + "\n";
      {
        Daemon d('J', mnt);
        ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
        EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/a.txt"), "from the burn\n");
        EXPECT_TRUE(readOnlyMount());
        EXPECT_NE(::mkdir((mnt + "/refused").c_str(), 0755), 0);
        EXPECT_EQ(errno, EROFS);
        r = orv::test::RunCommand({Bin("qmcmd"), "settings", "J", "--autoformat", "on"}, 30);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::unique_ptr<TChild> qmctrl;
        const size_t said = d.Output().size();
        vdrive({"eject", "J"});
        vdrive({"insert", "J", then});
        if (std::string(then) == "dvd-ram") {
          r = orv::test::RunCommand({Bin("qmcmd"), "format", "J", "--class", "0", "--udf", "2.01"}, 120);
          ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
        } else {
          // The blank disc is noticed by the daemon's watch of the drive; qmctrl formats it at
          // the first file written.
          EXPECT_TRUE(d.WaitFor("remounted read-write", 30, said)) << d.Log();
          qmctrl = std::make_unique<TChild>(std::vector<std::string>{Bin("qmctrl")});
          ASSERT_TRUE(qmctrl->WaitFor("serves drive J:", 30s)) << qmctrl->Said();
        }
        EXPECT_FALSE(readOnlyMount());
        auto written = std::async(std::launch::async, [&] {
          const int fd = ::open((mnt + "/new.txt").c_str(), O_CREAT | O_WRONLY, 0644);
          if (fd < 0) return std::string("open: ") + strerror(errno);
          const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
          return std::string(::close(fd) == 0 && ok ? "" : "write or close failed");
        });
        ASSERT_EQ(written.wait_for(120s), std::future_status::ready) << d.Log();
        EXPECT_EQ(written.get(), "") << d.Log() << (qmctrl ? qmctrl->Said() : "");
        // The listing of the mount shows the new file (the kernel lists the folder afresh).
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(mnt)) names.push_back(e.path().filename().string());
        EXPECT_NE(std::find(names.begin(), names.end(), "new.txt"), names.end());
        if (qmctrl) {
          EXPECT_TRUE(qmctrl->WaitFor("preparing the blank medium done", 10s)) << qmctrl->Said();
          r = orv::test::RunCommand({Bin("qmctrl"), "/exit"}, 30);
          EXPECT_EQ(qmctrl->WaitExit(30s), 0) << qmctrl->Said();
        }
        r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(d.WaitExit(), 0) << d.Log();
      }
      Daemon again('J', mnt);
      ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
      EXPECT_TRUE(std::filesystem::exists(mnt + "/new.txt"));
      if (std::filesystem::exists(mnt + "/new.txt")) {
        EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/new.txt"), text);
      }
      EXPECT_FALSE(readOnlyMount());
      r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(again.WaitExit(), 0) << again.Log();
    }
  }
}

}  // namespace
}  // namespace orv::driver::test
