// The control centre's windows on the real client beside a running orvqm daemon: the file
// manager's "Format" (qmshex) opens the format dialog with the choices the format rules give the blank
// CD-RW, Start formats it through the daemon, the results show the volume's figures, and udfinfo
// and the kernel read the volume with its label. The driver's messages that a user answers or
// reads in a box: a write the drive refuses, and a press of the eject button while data waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "apps/qmctrl/MainForm.h"
#include "apps/qmctrl/QmctrlStart.h"
#include "driver/core/Driver.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmCommands.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/QmDrive.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"

using namespace std::chrono_literals;

namespace orv::driver::test {
namespace {

TEST(QmctrlFuseUiTest, TheFormatDialogFormatsABlankCdrwThroughTheDaemon) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = BlankDrive("cd-rw", 'M');
  drive.reset();  // the daemon reserves the drive
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  auto daemon = std::make_unique<Daemon>('M', mnt);
  ASSERT_TRUE(daemon->WaitFor("control socket")) << daemon->Log();

  auto& boxes = orv::dialogs::TDialogService::Instance();
  boxes.Reset();
  boxes.SetScripted(true);
  QStringList discTypes, formatTypes;
  QString sectors, available, title;
  bool resultsShown = false, dialogSeen = false;
  ::qm::TFormatResDlg::ExecHook() = [&](QDialog& d) {
    auto& r = static_cast<::qm::TFormatResDlg&>(d);
    resultsShown = true;
    sectors = r.lblSectorCount->text();
    available = r.lblBytesAvail->text();
    return static_cast<int>(QDialog::Accepted);
  };
  qmctrl::THooks hooks;
  hooks.Started = [&](qmctrl::TMainForm& f) {
    QTimer::singleShot(0, &f, [&] {
      // Acts on the format dialog once it shows (from inside its own event loop).
      auto* watch = new QTimer(&f);
      watch->setInterval(50);
      QObject::connect(watch, &QTimer::timeout, &f, [&, watch] {
        if (!f.FormatDialog() || !f.FormatDialog()->isVisible()) return;
        watch->stop();
        ::qm::TFormatDlg& dlg = *f.FormatDialog();
        dialogSeen = true;
        title = dlg.windowTitle();
        for (int i = 0; i < dlg.cbDisctype->count(); ++i) discTypes << dlg.cbDisctype->itemText(i);
        for (int i = 0; i < dlg.cbFormatType->count(); ++i) formatTypes << dlg.cbFormatType->itemText(i);
        dlg.edLabel->setText(QStringLiteral("HOLIDAY"));
        dlg.btnStart->click();
        if (!orv::test::RunEventsUntil([&] { return resultsShown || !dlg.isVisible(); }, 120s))
          ADD_FAILURE() << "the format did not end";
        if (dlg.isVisible()) {
          orv::test::RunEventsUntil([&] { return !dlg.Running(); }, 30s);
          dlg.btnCancel->click();
        }
      });
      watch->start();
      // The file manager's "Format" item: the extension hands the request to this qmctrl.
      QProcess shex;
      shex.start(QStringLiteral(ORV_QMSHEX), {QStringLiteral("format"), QString::fromStdString(mnt)});
      if (!orv::test::RunEventsUntil([&] { return shex.state() == QProcess::NotRunning; }, 30s))
        ADD_FAILURE() << "qmshex did not end";
      EXPECT_EQ(shex.exitCode(), 0) << shex.readAllStandardError().toStdString();
      orv::test::RunEventsUntil([&] { return dialogSeen && !f.FormatDialog(); }, 150s);
      f.Quit();
    });
  };
  EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);
  ::qm::TFormatResDlg::ExecHook() = nullptr;
  boxes.SetScripted(false);

  ASSERT_TRUE(dialogSeen);
  EXPECT_EQ(title, QStringLiteral("Format CDRW - (M:)"));
  EXPECT_EQ(discTypes, (QStringList{QStringLiteral("Incremental"), QStringLiteral("Random")}));
  EXPECT_TRUE(formatTypes.contains(QStringLiteral("Quick format"))) << qPrintable(formatTypes.join(QLatin1Char(0x2c)));
  ASSERT_TRUE(resultsShown) << daemon->Log();
  EXPECT_FALSE(sectors.isEmpty());
  // The figure shown is what the mount reports as free. qmctrl touches the mount's root after the
  // format (file managers then read it again), and while that change waits for its commit the
  // volume keeps room for it: the figure is the mount's with the change pending or committed.
  const auto freeFigure = [&] {
    struct statvfs s {};
    EXPECT_EQ(::statvfs(mnt.c_str(), &s), 0);
    return ::qm::GroupedNumber(static_cast<qint64>(s.f_bavail) * static_cast<qint64>(s.f_frsize));
  };
  const QString pending = freeFigure();
  if (const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); root >= 0) {
    EXPECT_EQ(::fsync(root), 0) << strerror(errno);
    ::close(root);
  }
  const QString committed = freeFigure();
  EXPECT_TRUE(available == pending || available == committed)
      << qPrintable(available) << " shown; the mount: " << qPrintable(pending) << " then " << qPrintable(committed);

  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(daemon->WaitExit(), 0) << daemon->Log();
  drive = vdrive::DriveSet::Open()->FindDrive("M");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/m.udf";
  ExportMedium(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["label"], "HOLIDAY");
  } else if (orv::test::UnderCI()) {
    ADD_FAILURE() << "udfinfo is missing";
  }
  ExpectKernelReads(img, {});
}


// A message box of the started qmctrl as its user meets it.
struct TShownBox {
  QString text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool noIsDefault = false;
};

// Answers every message box the program shows, once it is the modal window, with `answer`, and
// keeps what each one said. The boxes show as a user meets them (neither scripted nor skipped).
class TBoxAnswerer {
 public:
  explicit TBoxAnswerer(QMessageBox::StandardButton answer) : FAnswer(answer) {
    auto& boxes = orv::dialogs::TDialogService::Instance();
    boxes.Reset();
    boxes.SetScripted(false);
    boxes.SetUnattended(false);
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      TShownBox b;
      b.text = box->text();
      b.caption = box->windowTitle();
      b.icon = box->icon();
      b.noIsDefault = box->button(QMessageBox::No) && box->defaultButton() == box->button(QMessageBox::No);
      Shown.push_back(b);
      if (QAbstractButton* button = box->button(FAnswer)) button->click();
      else box->reject();
    });
  }
  void Start() { FTimer.start(); }
  std::vector<TShownBox> Shown;

 private:
  QTimer FTimer;
  QMessageBox::StandardButton FAnswer;
};

// What qmctrl's driver client received, in order, seen from inside the started program (its
// handlers still run behind).
struct TMessagesSeen {
  int writeErrors = 0;
  bool driveIconOff = false;
  // `qmcmd eject L` while the program runs: true when the eject's drive icon message came, which
  // is posted after every message before it. The command's end is awaited too (it is bounded).
  bool EjectThroughQmcmd(const std::string& letter) {
    auto eject = std::async(std::launch::async, [letter] {
      return orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "eject", letter}, 60);
    });
    const bool told = orv::test::RunEventsUntil([&] { return driveIconOff; }, 90s);
    orv::test::RunEventsUntil([&] { return eject.wait_for(0s) == std::future_status::ready; }, 90s);
    return told;
  }
  void Watch() {
    TFileSysDriver& driver = TFileSysDriver::Instance();
    auto prior = driver.OnMessage;
    driver.OnMessage = [this, prior](const orv::driver::NotifyMessage& m) {
      uint32_t value = 0;
      std::memcpy(&value, m.payload, 4);
      if (m.type == orv::driver::WriteError) ++writeErrors;
      if (m.type == orv::driver::DriveIcon && value == 0) driveIconOff = true;
      if (prior) prior(m);
    };
  }
};

// The errno of the first of write, fsync (unless `fsync` is false) and close of `bytes` into a new
// file that fails (0: none failed), and which call it was.
struct TWriteResult {
  std::string call;
  int error = 0;
};
TWriteResult WriteThroughTheMount(const std::string& path, const std::string& bytes,
                                  const std::function<void(int fd)>& beforeWrite = {},
                                  const std::function<void(int fd)>& beforeFsync = {}, bool fsync = true) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return {"open", errno};
  TWriteResult r;
  if (beforeWrite) beforeWrite(fd);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) r = {"write", errno ? errno : EIO};
  if (beforeFsync) beforeFsync(fd);
  if (fsync && r.error == 0 && ::fsync(fd) != 0) r = {"fsync", errno};
  if (::close(fd) != 0 && r.error == 0) r = {"close", errno};
  return r;
}

// A write the drive refuses, on a DVD-RAM served by orvqm, while the control centre runs: the
// writer's fsync or close answers EIO, and qmctrl shows its damaged-sectors box once, not for every
// block nor for the next write the damaged volume refuses. The box comes before the drive icon
// message of a later eject, so no later WriteError is on its way either. The drive refuses
// either every write (the data's, at the writer's fsync or at the cache's write-back if that comes
// first), or only one of the volume's own descriptors (its space bitmap, its integrity
// descriptor), which the daemon writes when it commits the volume in the background, while the
// writer still holds its file: the writer's next fsync (or its close) fails, since its file is
// not committed. Those refused blocks are kept, and the eject, once the drive takes writes again,
// writes them and commits: the file is whole on the disc and the volume is closed.
TEST(QmctrlFuseUiTest, AWriteTheDriveRefusesFailsTheWriterAndShowsTheWriteErrorBoxOnce) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  enum class Refused { Everything, SpaceBitmap, Integrity };
  const struct {
    const char* name;
    char letter;
    Refused refused;
    const char* told;   // the writer's call that fails
  } cases[] = {{"refused at the fsync", 'N', Refused::Everything, "fsync"},
               {"the space bitmap refused in the background commit, told at the fsync", 'O', Refused::SpaceBitmap, "fsync"},
               {"the integrity descriptor refused in the background commit, told at the close", 'P', Refused::Integrity,
                "close"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool background = c.refused != Refused::Everything;
    const std::string dir = orv::test::MakeTempDir();
    const std::string letter(1, c.letter);
    const std::string image = Mkudffs(dir, "dvdram", 30000);
    // The refused descriptor's block, where the format put it.
    vdrive::Fault fault{vdrive::FaultKind::WriteError, std::nullopt, {}, 1};
    if (background) {
      ImageBytes formatted{orv::test::ReadFileBytes(image)};
      const int64_t at = c.refused == Refused::SpaceBitmap ? formatted.Find(264, 0, true) : formatted.Find(9);
      ASSERT_GT(at, 0);
      fault.sector = static_cast<int32_t>(at);
    }
    auto drive = DriveWithImage(image, "dvd-ram", c.letter);
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    // Declared before the daemon: a writer still waiting on the mount ends when the daemon is killed.
    std::future<TWriteResult> first, second;
    Daemon daemon(c.letter, mnt);
    ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();

    TBoxAnswerer answerer(QMessageBox::Ok);
    TMessagesSeen seen;
    TWriteResult failed, refused;
    bool damagedBeforeTold = false, ejected = false;
    qmctrl::THooks hooks;
    hooks.Started = [&](qmctrl::TMainForm& f) {
      seen.Watch();
      QTimer::singleShot(0, &f, [&] {
        answerer.Start();
        const std::string bytes = RandomBytes(200000, 5);
        // The drive refuses from after the create (the file's entry is made and the volume's
        // integrity written open by then) and before the data is written: the cache's lazy writer
        // writes dirty data back once a second, so a refusal that came after write() could find
        // the data already on the medium. A refused descriptor is met only by the commit, which
        // the daemon makes once the volume is quiet; the writer waits for it with its file open.
        const auto refuse = [&](int) { drive->AddFault(fault); };
        first = std::async(std::launch::async, [&, bytes] {
          if (!background) return WriteThroughTheMount(mnt + "/lost.bin", bytes, refuse);
          return WriteThroughTheMount(mnt + "/lost.bin", bytes, refuse, [&](int) {
            damagedBeforeTold = daemon.WaitFor("the volume is marked damaged", 60);
          }, c.told == std::string("fsync"));
        });
        if (!orv::test::RunEventsUntil([&] { return first.wait_for(0s) == std::future_status::ready; }, 120s))
          ADD_FAILURE() << "the writer did not end";
        else
          failed = first.get();
        if (!orv::test::RunEventsUntil([&] { return !answerer.Shown.empty(); }, 60s))
          ADD_FAILURE() << "no box came; WriteError messages received: " << seen.writeErrors;
        // The damaged volume refuses the next write; it is no new damage to tell.
        second = std::async(std::launch::async, [&, bytes] { return WriteThroughTheMount(mnt + "/later.bin", bytes); });
        if (orv::test::RunEventsUntil([&] { return second.wait_for(0s) == std::future_status::ready; }, 120s))
          refused = second.get();
        else
          ADD_FAILURE() << "the second writer did not end";
        // The drive takes writes again; the eject writes back what it can and takes the disc out,
        // which the drive icon message tells after every message posted before it.
        drive->ClearFaults();
        ejected = seen.EjectThroughQmcmd(letter);
        f.Quit();
      });
    };
    EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);

    if (background) {
      EXPECT_TRUE(damagedBeforeTold) << daemon.Log();
    }
    EXPECT_EQ(failed.call, c.told) << strerror(failed.error) << daemon.Log();
    EXPECT_EQ(failed.error, EIO) << strerror(failed.error);
    EXPECT_NE(refused.error, 0) << "the damaged volume took a write";
    EXPECT_TRUE(ejected) << "the eject's drive icon message never reached qmctrl" << daemon.Log();
    ASSERT_EQ(answerer.Shown.size(), 1u) << "boxes shown; WriteError messages received: " << seen.writeErrors;
    EXPECT_EQ(seen.writeErrors, 1);
    const TShownBox& box = answerer.Shown.front();
    EXPECT_EQ(box.text, ::qm::ProductName() + QStringLiteral(" has detected some damaged sectors on the disc.\n\r") +
                            QStringLiteral("It is suggested that you backup all data from the disc and try to reformat "
                                           "(full format) the disc."));
    EXPECT_EQ(box.caption, ::qm::ProductName());
    EXPECT_EQ(box.icon, QMessageBox::Critical);

    auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (!background) {
      EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
      continue;
    }
    // The refused descriptor was kept, not dropped: the eject, once the drive took writes again,
    // wrote it and committed, so the file is whole on the disc, nothing is lost and the volume's
    // integrity is closed (udfinfo warns of an open one).
    EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
    // The data went to the medium; the commit's write of the descriptor was what failed.
    const std::string& log = daemon.OutputAfter(1);
    EXPECT_NE(log.find("a metadata write failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("a data write failed"), std::string::npos) << log;
    drive = vdrive::DriveSet::Open()->FindDrive(letter);
    ASSERT_TRUE(drive);
    drive->LoadTray();
    const std::string img = dir + "/disc.udf";
    ExportMedium(*drive, img);
    if (!orv::test::FindTool("udfinfo").empty())
      EXPECT_TRUE(UdfinfoReadsCleanly(img, "1"));
    else if (orv::test::UnderCI())
      ADD_FAILURE() << "udfinfo is missing";
    ExpectKernelReads(img, {{"/lost.bin", RandomBytes(200000, 5)}});
  }
}

// A volume the daemon cannot write back when its mount ends (the drive refuses every write): the
// control centre tells its user in a box what was lost, the daemon's log says it too, and the
// daemon ends with status 2. What was committed before is still on the disc.
TEST(QmctrlFuseUiTest, AVolumeThatCannotBeWrittenBackIsToldInABox) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram", 'T');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon daemon('T', mnt);
  ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();
  orv::test::WriteFileBytes(mnt + "/kept.txt", "committed before\n");
  const int folder = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(::fsync(folder), 0);
  ::close(folder);

  TBoxAnswerer answerer(QMessageBox::Ok);
  int unmounted = -1;
  qmctrl::THooks hooks;
  hooks.Started = [&](qmctrl::TMainForm& f) {
    QTimer::singleShot(0, &f, [&] {
      answerer.Start();
      // The file's entry is pending when the drive starts refusing: the unmount's commit fails.
      orv::test::WriteFileBytes(mnt + "/pending.txt", "never committed\n");
      drive->AddFault(vdrive::Fault{vdrive::FaultKind::WriteError, std::nullopt, {}, 1});
      auto unmount = std::async(std::launch::async, [&] {
        return orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt}, 60).exitCode;
      });
      // The loss is told once the daemon's dismount failed, which may be after the unmount
      // returned: the box is waited for, not the unmount alone.
      const auto lossTold = [&] {
        for (const TShownBox& b : answerer.Shown)
          if (b.text.contains(QStringLiteral("is lost"))) return true;
        return false;
      };
      if (!orv::test::RunEventsUntil(lossTold, 90s)) ADD_FAILURE() << "no box told the loss";
      orv::test::RunEventsUntil([&] { return unmount.wait_for(0s) == std::future_status::ready; }, 60s);
      unmounted = unmount.get();
      f.Quit();
    });
  };
  EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);
  EXPECT_EQ(unmounted, 0);
  EXPECT_EQ(daemon.WaitExit(60), 2) << daemon.Log();
  EXPECT_TRUE(daemon.WaitFor("drive T: the volume could not be written back")) << daemon.Log();
  // The refused write's damaged-sectors box comes too; the loss has a box of its own, once.
  std::vector<TShownBox> losses;
  for (const TShownBox& b : answerer.Shown)
    if (b.text.contains(QStringLiteral("is lost"))) losses.push_back(b);
  ASSERT_EQ(losses.size(), 1u) << daemon.Log();
  const TShownBox& box = losses.front();
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("The data written to the disc in drive T since it was last saved could "
                                                 "not be written to the disc and is lost.\n\rDrive T: the volume could "
                                                 "not be written back at the dismount (")))
      << qPrintable(box.text);
  EXPECT_EQ(box.caption, ::qm::ProductName());
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  drive->ClearFaults();
  Daemon again('T', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), "committed before\n");
  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(again.WaitExit(), 0) << again.Log();
}

// A press of the drive's eject button while a file's data is not yet on the disc: the daemon
// holds the door for the control centre, which it asks, and qmctrl asks its user. Yes writes the data back
// and ejects the disc; No leaves it in the drive with the data. Either way the disc, loaded
// again, holds the whole file for udfinfo (and, after the eject, for the kernel).
TEST(QmctrlFuseUiTest, AnEjectPressWhileDataIsPendingIsAnsweredInTheControlCentre) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const struct {
    const char* name;
    char letter;
    QMessageBox::StandardButton answer;
  } cases[] = {{"ejected", 'Q', QMessageBox::Yes}, {"kept", 'R', QMessageBox::No}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = orv::test::MakeTempDir();
    auto drive = DriveWithImage(Mkudffs(dir, "cdrw", 30000), "cd-rw", c.letter);
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    const std::string data = RandomBytes(1000000, 59);
    orv::test::WriteFileBytes(dir + "/src.bin", data);
    const std::string letter(1, c.letter);
    std::future<orv::test::CommandResult> press;
    Daemon daemon(c.letter, mnt);
    ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();

    TBoxAnswerer answerer(c.answer);
    orv::test::CommandResult pressed;
    bool trayOpen = false;
    qmctrl::THooks hooks;
    hooks.Started = [&](qmctrl::TMainForm& f) {
      QTimer::singleShot(0, &f, [&] {
        answerer.Start();
        if (!daemon.WaitFor(std::string("drive ") + c.letter + ": the door is held for the control centre"))
          ADD_FAILURE() << "the door was not held for the control centre" << daemon.Log();
        press = std::async(std::launch::async, [&] {
          return orv::test::RunCommand({"/bin/sh", "-c", "cat '" + dir + "/src.bin' > '" + mnt + "/pending.bin' && '" +
                                                             ORV_BINARY_DIR + "/bin/vdrive' eject " + letter});
        });
        if (orv::test::RunEventsUntil([&] { return press.wait_for(0s) == std::future_status::ready; }, 120s))
          pressed = press.get();
        else
          ADD_FAILURE() << "the write and the press did not end";
        if (!orv::test::RunEventsUntil([&] { return !answerer.Shown.empty(); }, 60s))
          ADD_FAILURE() << "qmctrl asked nothing" << daemon.Log();
        if (c.answer == QMessageBox::Yes)
          trayOpen = orv::test::RunEventsUntil([&] { return drive->TrayOpen(); }, 60s);
        else
          trayOpen = drive->TrayOpen();
        f.Quit();
      });
    };
    EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);

    // The press itself is refused: the door is held.
    EXPECT_NE(pressed.exitCode, 0) << pressed.out << pressed.err;
    EXPECT_EQ(pressed.err, "vdrive: drive " + letter + " is held by the file system serving it, which passed the press "
                           "to its control centre, which ejects the disc or asks first (`qmcmd eject " +
                           letter + "` writes the volume back and ejects the disc without asking)\n");
    ASSERT_EQ(answerer.Shown.size(), 1u) << daemon.Log();
    const TShownBox& box = answerer.Shown.front();
    EXPECT_EQ(box.text, QStringLiteral("Data is written to the disc you want to eject.\n\rDo you really want to eject the disc now?"));
    EXPECT_EQ(box.caption, ::qm::ProductName());
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_TRUE(box.noIsDefault);
    EXPECT_EQ(trayOpen, c.answer == QMessageBox::Yes) << daemon.Log();
    if (c.answer == QMessageBox::No) {
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/pending.bin"), data);
    }
    // Unmounted at once, before the daemon's medium watch can notice the disc left: the volume
    // was written back before the eject, so the dismount loses nothing and the daemon ends with 0.

    auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(daemon.WaitExit(), 0) << daemon.OutputAfter(1);
    drive = vdrive::DriveSet::Open()->FindDrive(letter);
    ASSERT_TRUE(drive);
    drive->LoadTray();
    const std::string img = dir + "/disc.udf";
    ExportMedium(*drive, img);
    if (!orv::test::FindTool("udfinfo").empty()) {
      UdfinfoResult info = UdfinfoOf(img);
      EXPECT_EQ(info.exitCode, 0) << info.warnings;
      EXPECT_EQ(info.values["numfiles"], "1");
    } else if (orv::test::UnderCI()) {
      ADD_FAILURE() << "udfinfo is missing";
    }
    if (c.answer == QMessageBox::Yes) ExpectKernelReads(img, {{"/pending.bin", data}});
  }
}

// A packet the drive refuses on a CD-RW (a sparable volume) moves to a spare packet: nothing is
// lost, so the control centre shows no damaged-sectors box and hears no WriteError, while the
// daemon's log tells of the move. The eject's drive icon message comes after every message
// posted before it, so none is on its way. The file reads back whole through the mount and from
// the ejected disc.
TEST(QmctrlFuseUiTest, APacketMovedToASparePacketBringsUpNoDamagedSectorsBox) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto drive = DriveWithImage(Mkudffs(dir, "cdrw", 30000), "cd-rw", 'S');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  const std::string bytes = RandomBytes(4000000, 61);
  std::future<TWriteResult> writer;
  Daemon daemon('S', mnt);
  ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();

  TBoxAnswerer answerer(QMessageBox::Ok);
  TMessagesSeen seen;
  TWriteResult written{"", -1};
  std::string readBack;
  bool ejected = false;
  qmctrl::THooks hooks;
  hooks.Started = [&](qmctrl::TMainForm& f) {
    seen.Watch();
    QTimer::singleShot(0, &f, [&] {
      answerer.Start();
      // One packet where the file's data goes refuses every write.
      vdrive::Fault fault;
      fault.kind = vdrive::FaultKind::WriteError;
      fault.sector = 2016;
      fault.count = 32;
      drive->AddFault(fault);
      writer = std::async(std::launch::async, [&] { return WriteThroughTheMount(mnt + "/big.bin", bytes); });
      if (orv::test::RunEventsUntil([&] { return writer.wait_for(0s) == std::future_status::ready; }, 120s))
        written = writer.get();
      else
        ADD_FAILURE() << "the writer did not end";
      readBack = orv::test::ReadFileBytes(mnt + "/big.bin");
      ejected = seen.EjectThroughQmcmd("S");
      // A box on its way would show within the answerer's turn.
      orv::test::RunEventsUntil([&] { return !answerer.Shown.empty(); }, 1s);
      f.Quit();
    });
  };
  EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);

  EXPECT_EQ(written.error, 0) << written.call << ": " << strerror(written.error);
  EXPECT_TRUE(readBack == bytes);
  EXPECT_TRUE(ejected) << "the eject's drive icon message never reached qmctrl" << daemon.Log();
  EXPECT_EQ(seen.writeErrors, 0);
  EXPECT_TRUE(answerer.Shown.empty()) << answerer.Shown.front().text.toStdString();
  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string& log = daemon.OutputAfter(5);   // to its end: the daemon ends after the unmount
  EXPECT_EQ(daemon.WaitExit(), 0) << log;
  EXPECT_NE(log.find("the packet at sector 2016 was moved to the spare packet"), std::string::npos) << log;
  EXPECT_EQ(log.find("marked damaged"), std::string::npos) << log;
  drive = vdrive::DriveSet::Open()->FindDrive("S");
  ASSERT_TRUE(drive);
  drive->ClearFaults();
  drive->LoadTray();
  const std::string img = dir + "/disc.udf";
  ExportMedium(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty())
    EXPECT_TRUE(UdfinfoReadsCleanly(img, "1"));
  else if (orv::test::UnderCI())
    ADD_FAILURE() << "udfinfo is missing";
  ExpectKernelReads(img, {{"/big.bin", bytes}});
}

// What a ReadDirProgress message carries, or what the reading window shows: the folder's name,
// the folders and the files read so far (as the window writes the counts).
struct TReading {
  QString folder, folders, files;
  bool operator==(const TReading&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TReading& r) {
  return o << '"' << r.folder.toStdString() << "\" " << r.folders.toStdString() << '/' << r.files.toStdString();
}

// The file manager's "Finalize" of a written CD-R through the started qmctrl: before the
// finalize the daemon reads every folder of the disc, and the reading window names each folder
// it reaches, depth first, with the folders and files read so far: after every message the
// window shows what that message said, and when it closes it shows the totals. udfinfo and
// isoinfo read the finalized disc.
TEST(QmctrlFuseUiTest, TheFinalizesReadingWindowShowsEveryFolderAndTheCounts) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  BlankDrive("cd-r", 'V');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon daemon('V', mnt);
  ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();
  auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "format", "V", "--class", "2", "--udf", "2.01"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A deep branch, a folder of several, a long name and one beyond ASCII; files at every level.
  const std::string longName = "a folder whose name is long enough to wrap in the reading window " + std::string(60, 'x');
  const std::vector<std::string> folders = {"/deep", "/deep/er", "/deep/er/est", "/many", "/many/m0", "/many/m1",
                                            "/many/m2", "/" + longName, "/Fotos Sommer \xC3\xBC"};
  std::map<std::string, std::string> files = {{"/top.txt", RandomBytes(100, 1)},
                                              {"/deep/er/est/bottom.bin", RandomBytes(5000, 2)},
                                              {"/many/m1/one.bin", RandomBytes(3000, 3)},
                                              {"/many/m1/two.bin", RandomBytes(3000, 4)},
                                              {"/" + longName + "/in-long.txt", RandomBytes(10, 5)},
                                              {"/Fotos Sommer \xC3\xBC/bild.jpg", RandomBytes(9000, 6)}};
  for (const std::string& f : folders) ASSERT_TRUE(std::filesystem::create_directory(mnt + f)) << f;
  for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(mnt + path, bytes);

  TBoxAnswerer answerer(QMessageBox::Yes);   // the question; the box that tells the end is closed
  std::vector<TReading> told, shownAfter;    // each message, and the window when the next came
  std::optional<TReading> shownAtClose;
  qmctrl::TMainForm* form = nullptr;
  const auto windowNow = [&]() -> std::optional<TReading> {
    ::qm::TReadDirForm* w = form ? form->ReadDir() : nullptr;
    if (!w) return std::nullopt;
    return TReading{w->lblDirectory->text(), w->lblDirCount->text(), w->lblFileCount->text()};
  };
  // The window is hidden (and then freed) when the reading ends: what it shows then.
  struct THideWatch : QObject {
    std::function<void(QObject*)> hidden;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Hide) hidden(o);
      return false;
    }
  } hideWatch;
  hideWatch.hidden = [&](QObject* o) {
    if (form && o == form->ReadDir()) shownAtClose = windowNow();
  };
  qmctrl::THooks hooks;
  hooks.Started = [&](qmctrl::TMainForm& f) {
    form = &f;
    qApp->installEventFilter(&hideWatch);
    TFileSysDriver& driver = TFileSysDriver::Instance();
    auto prior = driver.OnMessage;
    driver.OnMessage = [&, prior](const orv::driver::NotifyMessage& m) {
      if (m.type == orv::driver::ReadDirProgress || m.type == orv::driver::ReadDirEnd) {
        if (!told.empty()) shownAfter.push_back(windowNow().value_or(TReading{QStringLiteral("(no window)"), {}, {}}));
        if (m.type == orv::driver::ReadDirProgress) {
          const char* name = reinterpret_cast<const char*>(m.payload);
          uint32_t n[2];
          std::memcpy(n, m.payload + 260, sizeof n);
          told.push_back({QString::fromUtf8(name, static_cast<qsizetype>(strnlen(name, 260))), QString::number(n[0]),
                          QString::number(n[1])});
        }
      }
      if (prior) prior(m);
    };
    QTimer::singleShot(0, &f, [&] {
      answerer.Start();
      QProcess shex;
      shex.start(QStringLiteral(ORV_QMSHEX), {QStringLiteral("finalize"), QString::fromStdString(mnt)});
      if (!orv::test::RunEventsUntil([&] { return shex.state() == QProcess::NotRunning; }, 30s))
        ADD_FAILURE() << "qmshex did not end";
      EXPECT_EQ(shex.exitCode(), 0) << shex.readAllStandardError().toStdString();
      if (!orv::test::RunEventsUntil([&] { return answerer.Shown.size() >= 2; }, 180s))
        ADD_FAILURE() << "the finalize was not told to end" << daemon.Log();
      f.Quit();
    });
  };
  EXPECT_EQ(qmctrl::RunQmctrl(*qApp, {}, hooks), 0);
  qApp->removeEventFilter(&hideWatch);

  ASSERT_EQ(answerer.Shown.size(), 2u);
  EXPECT_EQ(answerer.Shown.back().text, QStringLiteral("The medium has been finalized."));
  // The root first, then one message per folder, each folder once, and a last one with the totals.
  const QString total = QString::number(folders.size() + 1), totalFiles = QString::number(files.size());
  ASSERT_EQ(told.size(), folders.size() + 2) << daemon.Log();
  EXPECT_EQ(told.front(), (TReading{QStringLiteral("Root"), QStringLiteral("1"), QStringLiteral("0")}));
  EXPECT_EQ(told.back().folders, total);
  EXPECT_EQ(told.back().files, totalFiles);
  std::set<QString> named;
  for (size_t i = 1; i + 1 < told.size(); ++i) {
    named.insert(told[i].folder);
    EXPECT_EQ(told[i].folders, QString::number(i + 1)) << told[i];
  }
  std::set<QString> want;
  for (const std::string& f : folders) want.insert(QString::fromStdString(f.substr(f.rfind('/') + 1)));
  EXPECT_EQ(named, want);
  // Depth first: a folder's subfolders come right after it.
  const auto position = [&](const char* name) {
    for (size_t i = 0; i < told.size(); ++i)
      if (told[i].folder == QString::fromUtf8(name)) return i;
    return told.size();
  };
  EXPECT_EQ(position("er"), position("deep") + 1);
  EXPECT_EQ(position("est"), position("deep") + 2);
  EXPECT_EQ(position("m0") - position("many"), 1u);
  // The window showed every message until the next came, and the last when it closed.
  ASSERT_EQ(shownAfter.size(), told.size());
  for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(shownAfter[i], told[i]) << i;
  ASSERT_TRUE(shownAtClose.has_value());
  EXPECT_EQ(*shownAtClose, told.back());

  r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(daemon.WaitExit(), 0) << daemon.OutputAfter(1);
  auto drive = vdrive::DriveSet::Open()->FindDrive("V");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/v.iso";
  ExportWrittenDisc(*drive, img);
  auto list = orv::test::RunCommand({orv::test::FindTool("isoinfo"), "-l", "-J", "-i", img});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  for (const auto& [path, bytes] : files)
    EXPECT_NE(list.out.find(path.substr(path.rfind('/') + 1)), std::string::npos) << path << "\n" << list.out;
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult u = UdfinfoOf(img);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values["numfiles"], totalFiles.toStdString());
    EXPECT_EQ(u.values["numdirs"], total.toStdString());
  } else if (orv::test::UnderCI()) {
    ADD_FAILURE() << "udfinfo is missing";
  }
}

}  // namespace
}  // namespace orv::driver::test
