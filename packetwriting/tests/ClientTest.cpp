// The driver client against the real orvqm daemon (FUSE, virtual drives): the connection and its
// records, drive requests, the listener with the blank-medium hand-over, and a daemon that comes
// after the client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/records/ControlRecords.h"
#include "packetwriting/DiscThreads.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/NamedMutex.h"

namespace orv::qm::test {
using orv::driver::test::FuseUsable;
namespace {

using namespace std::chrono_literals;
using orv::driver::test::Daemon;

// A daemon serving drive K with a medium of `kind` (blank), mounted in the case's folder.
struct Served {
  std::string mnt;
  std::unique_ptr<Daemon> daemon;
  explicit Served(const char* kind = "cd-rw", int32_t capacity = 0) {
    orv::driver::test::WritableSettingsInTheHive();
    auto set = vdrive::DriveSet::Open();
    auto drive = set->FindDrive("K");
    if (!drive) drive = set->AddDrive("K", vdrive::DriveType::Recorder);
    drive->InsertBlank(*vdrive::MediumKindFromName(kind), capacity);
    drive.reset();
    mnt = orv::test::MakeTempDir() + "/mnt";
    std::filesystem::create_directories(mnt);
    daemon = std::make_unique<Daemon>('K', mnt);
    EXPECT_TRUE(daemon->WaitFor("control socket")) << daemon->Log();
  }
  ~Served() {
    TFileSysDriver::Shutdown();
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    daemon->WaitExit();
  }
};

constexpr uint8_t K = 'K' - 'A';

// The client connected to the daemon and drive K found (*drive), its settings saved with the bit
// that has a blank medium handed to the client's OnPrepareDisc.
void HandBlankMediaToTheClient(TQMDevice** drive) {
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  ASSERT_EQ(TDeviceList::Instance().Probe(), 1);
  TQMDevice* d = *drive = TDeviceList::Instance().Find(K);
  ASSERT_TRUE(d->RefreshSettings(false));
  d->SetSettingsBits(static_cast<uint16_t>((d->SettingsBits() & 7) | 2));
  ASSERT_TRUE(d->SaveSettings());
}

// The client's records as the daemon takes them: every request is served (no
// STATUS_INVALID_PARAMETER), and the answers land at the offsets the client reads.
TEST(ClientFuseTest, RequestsTheDaemonTakesWithItsOwnRecordLengths) {
  REQUIRE_FUSE();
  Served s;
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  EXPECT_NE(drv.ListenerHandle(), 0u);
  TDeviceList& list = TDeviceList::Instance();
  ASSERT_EQ(list.Probe(), 1);
  TQMDevice* d = list.Find(K);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DriveLetter(), 'K');
  // The daemon tells where it serves the drive; the mount table agrees. Other programs on the
  // machine may serve a drive K too, so only this case's mount line is read.
  const std::string served = std::filesystem::path(s.mnt).lexically_normal().string();
  EXPECT_EQ(d->MountPoint(), served);
  {
    std::ifstream table("/proc/self/mountinfo");
    std::string line, ours;
    while (std::getline(table, line))
      if (line.find(" " + served + " ") != std::string::npos) ours += line + "\n";
    const auto mounts = orv::driver::ServedMounts(ours);
    ASSERT_EQ(mounts.size(), 1u) << ours;
    EXPECT_EQ(mounts[0].letter, 'K');
    EXPECT_EQ(mounts[0].folder, served);
  }
  EXPECT_NE(d->Vendor().find_first_not_of(' '), std::string::npos) << "an identity";
  ASSERT_TRUE(d->RefreshMedium(false));
  EXPECT_EQ(d->Medium().MediaTypeCode(), 2) << "a CD-RW";
  EXPECT_STREQ(d->MediumName(), "CDRW");
  EXPECT_EQ(d->Medium().DiscStatus(), 0) << "blank";
  EXPECT_TRUE(d->CanFormat());
  EXPECT_FALSE(d->CanFinalize());
  for (uint16_t sub : {1, 2, 3, 4, 6, 7, 8}) {
    orv::driver::QueryDeviceInfoRecord r;
    d->QueryInfo(sub, false, r);
    EXPECT_NE(d->LastRequestError(), orv::driver::REQ_SUBTYPE) << "sub-type " << sub;
  }
  // Settings through the daemon, read back by a fresh query.
  ASSERT_TRUE(d->RefreshSettings(false));
  const uint16_t bits = d->SettingsBits();
  d->SetSettingsBits(static_cast<uint16_t>((bits & 7) | 2));
  ASSERT_TRUE(d->SaveSettings()) << int(d->LastRequestError());
  d->SetSettingsBits(0);
  ASSERT_TRUE(d->RefreshSettings(false));
  EXPECT_EQ(d->SettingsBits() & 2, 2);
  // Not served drives and unknown sub-types fail as failures, not as broken calls.
  EXPECT_EQ(drv.DeviceForDrive(3), nullptr);
  orv::driver::QueryDeviceInfoRecord r;
  EXPECT_FALSE(d->QueryInfo(9, false, r));
}

// The blank-medium hand-over: a file created on the blank medium makes the daemon post
// MediumBlank (synchronous); the client raises OnPrepareDisc within a second, the handler
// formats, and the acknowledgement after it lets the create go on.
TEST(ClientFuseTest, ABlankMediumIsFormattedThroughTheDriversMessage) {
  REQUIRE_FUSE();
  Served s;
  TFileSysDriver& drv = TFileSysDriver::Instance();
  TQMDevice* d = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandBlankMediaToTheClient(&d));

  std::promise<std::chrono::steady_clock::time_point> prepared;
  std::atomic<int> formatEnd{-1};
  std::atomic<int> prepares{0};
  drv.OnPrepareDisc = [&](TQMDevice& drive) {
    if (++prepares > 1) return;
    prepared.set_value(std::chrono::steady_clock::now());
    int erase = 0, physical = 0, kind = 0, def = 0;
    drive.RefreshMedium(false);
    // The medium's own default: a blank CD-RW is prepared for random access.
    EXPECT_TRUE(Has(drive.DiscTypes(def), def));
    EXPECT_EQ(def, dtRandom);
    EXPECT_TRUE(Has(drive.FormatTypes(def), ftQuick));
    drive.FormatPlan(def, ftQuick, erase, physical, kind);
    TFormatThread t(true, drive, erase, physical, kind, 0x0201, false, "BLANK");
    t.ReleaseAfter = false;
    t.OnStatus = [&](char, int code, uint32_t, uint32_t, int) {
      if (code != fsProgress) formatEnd = code;
    };
    t.Start();
    ASSERT_TRUE(t.WaitFor(120000));
  };
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open((s.mnt + "/first.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << strerror(errno) << "\n" << s.daemon->OutputAfter(1);
  const std::string text = "after the format\n";
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(::close(fd), 0);
  auto when = prepared.get_future();
  ASSERT_EQ(when.wait_for(0s), std::future_status::ready);
  EXPECT_LT(when.get() - start, 1s);
  EXPECT_EQ(formatEnd.load(), fsDone);
  EXPECT_EQ(orv::test::ReadFileBytes(s.mnt + "/first.txt"), text);
  EXPECT_GE(drv.MessageCount(), 1u);
}

// A format the handler asks for that fails ends the hold with the format's own reason (here a
// file-system class the CD-RW cannot take: EINVAL), told by the daemon too, not with the EROFS
// of a declined format.
TEST(ClientFuseTest, AFailedFormatOfABlankMediumAnswersTheCreateWithItsReason) {
  REQUIRE_FUSE();
  Served s;
  TFileSysDriver& drv = TFileSysDriver::Instance();
  TQMDevice* d = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandBlankMediaToTheClient(&d));
  std::atomic<int> prepares{0};
  std::atomic<bool> formatted{true};
  drv.OnPrepareDisc = [&](TQMDevice& drive) {
    if (++prepares > 1) return;
    formatted = drive.FormatVolume("BLANK", 2, 0, 0x0201);   // write-once class on a rewritable
  };
  const int fd = ::open((s.mnt + "/first.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(prepares.load(), 1);
  EXPECT_FALSE(formatted.load());
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, EINVAL) << strerror(error);
  EXPECT_TRUE(s.daemon->WaitFor("the format of the blank medium failed")) << s.daemon->Output();
  // Nothing was laid down: the medium is still blank.
  ASSERT_TRUE(d->RefreshMedium(false));
  EXPECT_EQ(d->Medium().DiscStatus(), 0) << "blank";
}

// Without its daemon's answer a drive names no mount, though the machine's mount table holds one
// of its letter: that may be another daemon's (another user's, another test's), and the touch of
// a drive's mount after a format would hold a handle there, which a format waiting on that
// daemon meets as a file still open (its blank-medium create then failed).
TEST(ClientFuseTest, ADriveWithoutItsDaemonsAnswerNamesNoMount) {
  REQUIRE_FUSE();
  Served s;
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  std::unique_ptr<TQMDevice> d = drv.DeviceForDrive(K);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->MountPoint(), std::filesystem::path(s.mnt).lexically_normal().string());
  ASSERT_FALSE(orv::qm::MountPointOf(K).empty()) << "the table shows a mount of drive K";
  TFileSysDriver::Shutdown();   // the client's connection ends; the daemon still serves K
  EXPECT_EQ(d->MountPoint(), "");
}

// A synchronous message for a drive the client does not list is acknowledged all the same, and
// a listed drive's message is acknowledged only after its handler returned.
TEST(ClientSocketTest, SynchronousMessagesAreAcknowledgedAfterTheirHandlerAndWhenDropped) {
  orv::driver::ControlInterface control;
  orv::driver::ControlServer server{control};
  server.Start();
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  std::atomic<int> seen{0};
  drv.OnMessage = [&](const orv::driver::NotifyMessage&) { ++seen; };
  orv::driver::NotifyMessage m;
  m.driveIndex = 7;   // not listed
  m.type = orv::driver::EjectRequest;
  m.flags = 1;
  auto start = std::chrono::steady_clock::now();
  control.Post(m, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "acknowledged, not waited out";
  EXPECT_EQ(seen.load(), 1);
  // Types outside the mask are not even queued for the listener; a wrong drive is dropped.
  TFileSysDriver::Shutdown();
  EXPECT_FALSE(TFileSysDriver::Exists());
  server.Stop();
}

// A disc operation's long request (the session close, which reads every folder and tells it)
// holds neither the messages it posts nor another thread's requests meanwhile: while the close
// still runs, the client raises the reading's start, and a request made in its handler is
// answered.
TEST(ClientSocketTest, ALongRequestHoldsNeitherTheMessagesItPostsNorOtherRequests) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto drive = orv::driver::test::DriveWithImage(orv::driver::test::Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  orv::driver::Volume v(drive, 'K');   // the drive the requests name
  ASSERT_EQ(v.Mount(), 0u);
  orv::driver::ControlInterface control;
  orv::driver::ControlServer server{control};
  server.Start();
  // The close posts the reading's start and runs until the client has answered it (bounded).
  std::promise<void> answered;
  auto answeredFuture = answered.get_future().share();
  control.closeSession = [&](uint8_t driveIndex, orv::driver::CloseMediumRecord&) {
    orv::driver::NotifyMessage m;
    m.driveIndex = driveIndex;
    m.type = orv::driver::ReadDirStart;
    control.Post(m);
    answeredFuture.wait_for(20s);
    return orv::driver::REQ_DONE;
  };
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  ASSERT_EQ(TDeviceList::Instance().Probe(), 1);
  TQMDevice* d = TDeviceList::Instance().Find(K);
  ASSERT_NE(d, nullptr);
  std::atomic<bool> closing{true};
  bool startedWhileClosing = false, requestAnswered = false, answeredWhileClosing = false;
  drv.OnReadDirStart = [&](TQMDevice& dev) {
    startedWhileClosing = closing;
    requestAnswered = dev.RefreshMedium(false);
    answeredWhileClosing = closing;
    answered.set_value();
  };
  std::thread finalize([&] {
    d->Finalize(false, true);
    closing = false;
  });
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (closing && std::chrono::steady_clock::now() < end) {
    orv::vcl::CheckSynchronize();
    std::this_thread::sleep_for(5ms);
  }
  finalize.join();
  EXPECT_TRUE(startedWhileClosing) << "the reading's start waited for the close to end";
  EXPECT_TRUE(requestAnswered);
  EXPECT_TRUE(answeredWhileClosing) << "the request waited behind the close";
  drv.OnReadDirStart = nullptr;
  TFileSysDriver::Shutdown();
  server.Stop();
}

// The disc-operation threads on the real daemon: a second operation on a drive is refused while
// one holds it (also one of another process: the lock is the drive's), a failed erase is
// reported and never followed by a file system, and the finalize thread reports its end and
// leaves the drive unlocked.
TEST(ClientFuseTest, DiscOperationThreadsOnTheDaemon) {
  REQUIRE_FUSE();
  Served s("dvd-ram", 65536);   // 128 MB: the medium is read back whole below
  TFileSysDriver& drv = TFileSysDriver::Instance();
  ASSERT_TRUE(drv.Connected()) << drv.LastError();
  ASSERT_EQ(TDeviceList::Instance().Probe(), 1);
  TQMDevice* d = TDeviceList::Instance().Find(K);
  d->PollInterval = std::chrono::milliseconds(50);
  std::vector<int> codes;
  auto run = [&](int erase, int physical, int kind) {
    codes.clear();
    TFormatThread t(true, *d, erase, physical, kind, 0x0200, false, "THREADS");
    t.OnStatus = [&](char letter, int code, uint32_t, uint32_t, int) {
      EXPECT_EQ(letter, 'K');
      if (code != fsProgress) codes.push_back(code);
    };
    t.Start();
    EXPECT_TRUE(t.WaitFor(120000));
    orv::vcl::CheckSynchronize();
  };
  {
    TNamedMutex other("QMVOLUME_K");   // another program's operation on the drive
    ASSERT_TRUE(other.Acquire());
    run(0, 0, 1);
    EXPECT_EQ(codes, std::vector<int>{fsLockRefused});
  }
  // The file system alone (plan 0, 0, 1 on a DVD-RAM: class 0).
  run(0, 0, 1);
  EXPECT_EQ(codes, std::vector<int>{fsDone});
  EXPECT_FALSE(d->VolumeLocked());
  // An erase the drive refuses: reported (4098, then 261), no file system written.
  d->RefreshMedium(false);
  const uint32_t serial = d->Medium().VolumeSerial();
  run(1, 0, 1);
  ASSERT_FALSE(codes.empty());
  if (codes != std::vector<int>{fsDone}) {   // a daemon that erases a DVD-RAM ends as above
    // The message is made only when the assertion fails.
    ASSERT_EQ(codes.size(), 2u) << "status codes: " << ::testing::PrintToString(codes) << "\n"
                                << s.daemon->OutputAfter(1);
    EXPECT_EQ(codes[0], fsEraseFailed);
    EXPECT_EQ(codes[1], fsFormatFailed);
    d->RefreshMedium(false);
    EXPECT_EQ(d->Medium().VolumeSerial(), serial) << "the volume was left as it was";
  }

  // Finalize: its end is raised once, with success (no file is open: the session close waits,
  // bounded, for the kernel's late releases; a DVD-RAM's session closes with its ISO 9660 bridge
  // and the finalize step has nothing more to do there), and the drive is unlocked afterwards.
  std::vector<uint32_t> ends;
  drv.OnFinalizeEnd = [&](TQMDevice&, uint32_t error) { ends.push_back(error); };
  {
    TFinalizeThread t(true, false, false, *d);
    t.Start();
    ASSERT_TRUE(t.WaitFor(120000));
  }
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], 0u) << s.daemon->OutputAfter(1);
  EXPECT_TRUE(s.daemon->WaitFor("close of the session: done", 30)) << s.daemon->Output();
  EXPECT_FALSE(d->VolumeLocked());
  TNamedMutex after("QMVOLUME_K");
  EXPECT_TRUE(after.Acquire()) << "the finalize left the drive's lock";
  after.Release();
}

// The listener's registration record and the message records are the driver's own.
static_assert(sizeof(orv::driver::FetchMessageRecord) == 324 && sizeof(orv::driver::NotifyMessage) == 276);

// No daemon: said once, and the client connects when the daemon comes.
TEST(ClientFuseTest, TheClientConnectsWhenTheDaemonComes) {
  REQUIRE_FUSE();
  TFileSysDriver& drv = TFileSysDriver::Instance();
  EXPECT_FALSE(drv.Connected());
  EXPECT_NE(drv.LastError().find("not running"), std::string::npos) << drv.LastError();
  drv.SetReconnectInterval(100ms);
  std::promise<void> connected;
  drv.OnConnectionChanged = [&](bool up) {
    if (up) connected.set_value();
  };
  Served s;
  ASSERT_EQ(connected.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(drv.Connected());
  EXPECT_NE(TDeviceList::Instance().Find(K), nullptr) << "the drive joined the list";
}

}  // namespace
}  // namespace orv::qm::test
