// The control centre's windows on the real client beside a running orvqm daemon: the file
// manager's "Format" (qmshex) opens the format dialog with the choices the format rules give the blank
// CD-RW, Start formats it through the daemon, the results show the volume's figures, and udfinfo
// and the kernel read the volume with its label.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "apps/qmctrl/MainForm.h"
#include "apps/qmctrl/QmctrlStart.h"
#include "driver/Driver.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmCommands.h"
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
  ASSERT_TRUE(daemon->WaitFor("control socket")) << daemon->Output();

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
  ASSERT_TRUE(resultsShown) << daemon->Output();
  EXPECT_FALSE(sectors.isEmpty());
  // The figure shown is what the mount reports as free.
  struct statvfs s {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &s), 0);
  EXPECT_EQ(available, ::qm::GroupedNumber(static_cast<qint64>(s.f_bavail) * static_cast<qint64>(s.f_frsize)));

  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(daemon->WaitExit(), 0) << daemon->Output();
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

}  // namespace
}  // namespace orv::driver::test
