// qmctrl's start-up and main form: a second start hands its command to the first (the real
// program as the second start), "/exit" and "/autostart", the file manager's requests and the
// answers to the driver's events, against drives of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <chrono>

#include "DialogScript.h"
#include "TestSupport.h"
#include "UtilityBoxes.h"
#include "apps/qmctrl/MainForm.h"
#include "apps/qmctrl/QmctrlStart.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/Wizards.h"
#include "packetwriting/ui/tests/FakeQmDrive.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"
#include "platform/win/NamedMutex.h"

using namespace std::chrono_literals;
using orv::dialogs::TDialogService;

namespace qmctrl {
namespace {

class TFakeBinding : public IDriverBinding {
 public:
  explicit TFakeBinding(std::vector<qm::IQmDrive*> drives) : FDrives(std::move(drives)) {}
  qm::TDriveSource Drives() override {
    return [this] { return FDrives; };
  }
  std::function<qm::IQmDrive*(int)> FindDrive() override {
    return [this](int i) -> qm::IQmDrive* {
      for (qm::IQmDrive* d : FDrives)
        if (d->DriveIndex() == i) return d;
      return nullptr;
    };
  }
  void Attach(TMainForm&) override {}

 private:
  std::vector<qm::IQmDrive*> FDrives;
};

class Qmctrl : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::vcl::InstallQtSynchronizer();
    TDialogService::Instance().Reset();
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
  }
  void TearDown() override {
    TDialogService::Instance().SetScripted(false);
    qm::TYesNoDlg::ExecHook() = nullptr;
  }
  // Runs qmctrl in this process with the test's drives; `during` runs once it is up and ends it
  // by calling the main form's Quit (or the program ends by itself).
  int Run(const QStringList& args, const std::function<void(TMainForm&)>& during) {
    THooks hooks;
    hooks.MakeBinding = [this] { return std::make_unique<TFakeBinding>(std::vector<qm::IQmDrive*>{&Drive}); };
    hooks.Started = [&](TMainForm& f) { QTimer::singleShot(0, &f, [&f, during] { during(f); }); };
    // A bound for the whole run: a test that hangs ends with a failure, not a time-out.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      ADD_FAILURE() << "qmctrl did not end within 60 s";
      QCoreApplication::exit(99);
    });
    bound.start(60000);
    return RunQmctrl(*qApp, args, hooks);
  }
  qm::test::TFakeDrive Drive;
};

QProcess* SecondStart(const QStringList& args) {
  auto* p = new QProcess;
  p->setProgram(QStringLiteral(ORV_QMCTRL));
  p->setArguments(args);
  p->start();
  return p;
}

// The utilities' error box and not-ready question are the started program's boxes.
TEST_F(Qmctrl, TheUtilitiesAskAndSayInBoxes) {
  const int rc = Run({}, [](TMainForm& f) {
    orv::test::ProbeUtilityBoxes();
    f.Quit();
  });
  EXPECT_EQ(rc, 0);
  orv::test::ExpectUtilityBoxes();
}

TEST_F(Qmctrl, ASecondStartHandsItsCommandToTheFirstAndEnds) {
  std::unique_ptr<QProcess> second;
  bool wizardShown = false, secondEnded = false;
  int secondCode = -1;
  const int rc = Run({}, [&](TMainForm& f) {
    second.reset(SecondStart({QStringLiteral("/FORMAT")}));
    wizardShown = orv::test::RunEventsUntil([&] { return f.FormatWizard->isVisible(); }, 20s);
    secondEnded = orv::test::RunEventsUntil([&] { return second->state() == QProcess::NotRunning; }, 20s);
    secondCode = second->exitCode();
    EXPECT_EQ(f.FormatWizard->nbAssistant->currentIndex(), qm::TWizardForm::kWelcome);
    f.FormatWizard->hide();
    // "/exit" from a further start ends the first.
    second.reset(SecondStart({QStringLiteral("/exit")}));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(wizardShown) << "the running qmctrl did not show its format wizard";
  EXPECT_TRUE(secondEnded);
  EXPECT_EQ(secondCode, 0);
  // The "/exit" start may have ended while the first ran its loop: waiting for it then would
  // report no end at all.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return second->state() == QProcess::NotRunning; }, 20s))
      << "the second start did not end";
  EXPECT_EQ(second->exitCode(), 0);
}

// "/exit" with no control centre running, in a terminal without a display: it opens no window, so
// it needs none; it says there was nothing to end.
TEST_F(Qmctrl, ExitWithoutARunningControlCentreNeedsNoDisplay) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ORV_QMCTRL), {QStringLiteral("/exit")});
  ASSERT_TRUE(p.waitForFinished(20000));
  const QByteArray err = p.readAllStandardError();
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("no control centre runs")) << err.toStdString();
}

TEST_F(Qmctrl, ASecondStartThatCannotHandOverSaysSo) {
  // Another holder of the mutex that does not listen: the hand-over fails and is not counted.
  TNamedMutex held("QMCTRL");
  ASSERT_TRUE(held.Acquire());
  QProcess p;
  p.start(QStringLiteral(ORV_QMCTRL), {QStringLiteral("/format")});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("did not take")) << "the failure is said";
}

TEST_F(Qmctrl, AutostartSwitchesTheStartersValueOnlyWhenItExists) {
  {
    TRegistry reg(HKEY_CURRENT_USER);
    reg.DeleteKey("Software\\ORV\\starter");
  }
  QStringList said;
  Run({QStringLiteral("/Autostart")}, [&](TMainForm& f) {
    f.Log = [&](const QString& s) { said << s; };
    {
      TRegistry reg(HKEY_CURRENT_USER);
      EXPECT_TRUE(reg.KeyExists("Software\\ORV\\starter")) << "the key is made";
      ASSERT_TRUE(reg.OpenKey("Software\\ORV\\starter", false));
      EXPECT_FALSE(reg.ValueExists("AutoStart")) << "but nothing is written";
      reg.WriteBool("AutoStart", true);
    }
    f.HandleCommand(QStringLiteral("/autostart"));
    {
      TRegistry reg(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey("Software\\ORV\\starter", false));
      EXPECT_FALSE(reg.ReadBool("AutoStart"));
    }
    f.HandleCommand(QStringLiteral("/bogus"));
    f.Quit();
  });
  EXPECT_TRUE(said.join(QLatin1Char('\n')).contains(QStringLiteral("unknown command \"/bogus\" ignored")));
}

TEST_F(Qmctrl, FileManagerRequestsFormatOrFinalizeTheDrive) {
  QStringList said;
  Run({}, [&](TMainForm& f) {
    f.Log = [&](const QString& s) { said << s; };
    // A drive the client does not know: no dialog.
    EXPECT_TRUE(f.HandOver(qm::UdfMessage(qm::kUdfFormat, 3)));
    EXPECT_EQ(f.FormatDialog(), nullptr);
    // The format dialog for the drive, with its label.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(orv::test::RunEventsUntil([&] { return f.FormatDialog() && f.FormatDialog()->isVisible(); }, 10s));
      seen = true;
      EXPECT_EQ(f.FormatDialog()->edLabel->text(), QStringLiteral("BACKUP"));
      EXPECT_EQ(f.FormatDialog()->windowTitle(), QStringLiteral("Format CDRW - (K:)"));
      f.FormatDialog()->btnCancel->click();
    });
    EXPECT_TRUE(f.HandOver(qm::UdfMessage(qm::kUdfFormat, 10)));
    EXPECT_TRUE(seen);
    // Finalize after asking: "No" leaves the disc alone; 4098 finalizes without a question.
    TDialogService::Instance().QueueAnswer(IDNO);
    EXPECT_TRUE(f.HandOver(qm::UdfMessage(qm::kUdfFinalizeAsk, 10)));
    EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("Do you want to finalize the inserted disc?")));
    TDialogService::Instance().ClearRequests();
    EXPECT_TRUE(f.HandOver(qm::UdfMessage(qm::kUdfFinalizeNow, 10)));
    EXPECT_TRUE(TDialogService::Instance().Requests().empty());
    // A write-protected medium is refused in both cases.
    Drive.WriteProtected = true;
    EXPECT_TRUE(f.HandOver(qm::UdfMessage(qm::kUdfFinalizeNow, 10)));
    EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("The inserted medium is write-protected.")));
    EXPECT_FALSE(f.HandOver(qm::UdfMessage(77, 10))) << "an unknown request is not handled";
    EXPECT_FALSE(f.HandOver("nonsense"));
    f.Quit();
  });
  EXPECT_TRUE(said.join(QLatin1Char('\n')).contains(QStringLiteral("drive D: is not served")));
}

TEST_F(Qmctrl, ABlankMediumIsPreparedWithoutAQuestion) {
  for (const bool succeeds : {true, false}) {
    Drive.Class = succeeds ? 2 : 3;
    Drive.FormatResult = succeeds ? qm::kFormatDone : qm::kFormatFileSystemFailed;
    Drive.Formats_Started = 0;
    TDialogService::Instance().ClearRequests();
    Run({}, [&](TMainForm& f) {
      f.Log = [](const QString&) {};
      const auto start = std::chrono::steady_clock::now();
      bool progressSeen = false;
      QTimer::singleShot(0, [&] { progressSeen = f.Progress() && f.Progress()->isVisible(); });
      f.PrepareDisc(Drive);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      EXPECT_TRUE(progressSeen);
      EXPECT_EQ(f.Progress(), nullptr) << "the progress window goes at the end";
      f.Quit();
    });
    EXPECT_EQ(Drive.Formats_Started, 1);
    EXPECT_EQ(Drive.LastOrder.UdfRevision, 0x0150);
    EXPECT_EQ(Drive.LastOrder.Kind, succeeds ? 0 : 1) << "incremental on a write-once class, random on a rewritable one";
    EXPECT_EQ(Drive.LastOrder.Erase, 0);
    EXPECT_FALSE(Drive.LastOrder.ReleaseAfter);
    EXPECT_EQ(Drive.LastOrder.Label, QStringLiteral("BACKUP"));
    EXPECT_EQ(orv::test::DialogSaid(QStringLiteral("An error occured while formatting the medium.")), !succeeds);
  }
}

TEST_F(Qmctrl, TheEjectQuestionsFollowTheUsersAnswers) {
  {
    TRegistry reg(HKEY_CURRENT_USER);
    reg.DeleteKey("Software\\orv\\quillmark");
  }
  Run({}, [&](TMainForm& f) {
    bool eject = true;
    TDialogService::Instance().QueueAnswer(IDNO);
    f.EjectWhileWriting(Drive, eject);
    EXPECT_FALSE(eject);
    // Asked: "Yes" finalizes and keeps the disc in.
    qm::TYesNoDlg::ExecHook() = [](qm::TYesNoDlg&) { return static_cast<int>(QDialog::Accepted); };
    bool finalize = false;
    eject = true;
    f.FinalizeBeforeEject(Drive, finalize, eject);
    EXPECT_TRUE(finalize);
    EXPECT_FALSE(eject);
    // "Do not ask again": the next eject keeps the caller's defaults without a question.
    qm::TYesNoDlg::ExecHook() = [](qm::TYesNoDlg& d) {
      d.cbNotAgain->setChecked(true);
      return static_cast<int>(QDialog::Rejected);
    };
    f.FinalizeBeforeEject(Drive, finalize, eject);
    int asked = 0;
    qm::TYesNoDlg::ExecHook() = [&](qm::TYesNoDlg&) {
      ++asked;
      return static_cast<int>(QDialog::Accepted);
    };
    finalize = false;
    eject = true;
    f.FinalizeBeforeEject(Drive, finalize, eject);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(finalize);
    EXPECT_TRUE(eject);
    f.Quit();
  });
}

TEST_F(Qmctrl, RepairProgressAfterTheStatusWindowClosedIsIgnored) {
  Run({}, [&](TMainForm& f) {
    orv::driver::NotifyMessage m;
    f.RepairProgress(Drive, m);   // no window: nothing
    orv::driver::RepairVolumeRecord r;
    f.RepairResult(Drive, r);
    qm::TYesNoDlg::ExecHook() = [](qm::TYesNoDlg& d) {
      EXPECT_EQ(d.lblQuestion->text(), QStringLiteral("Do you want the medium in drive K to be repaired?"));
      return static_cast<int>(QDialog::Accepted);
    };
    bool accept = true;
    f.RepairOffer(Drive, accept);
    EXPECT_TRUE(accept);
    ASSERT_NE(f.RepairStatus(), nullptr);
    const uint16_t phase = 1, percent = 40;
    const uint32_t at = 7, of = 100;
    std::memcpy(m.payload, &phase, 2);
    std::memcpy(m.payload + 2, &percent, 2);
    std::memcpy(m.payload + 4, &at, 4);
    std::memcpy(m.payload + 8, &of, 4);
    f.RepairProgress(Drive, m);
    EXPECT_EQ(f.RepairStatus()->lblStatus->text(), QStringLiteral("Checking volume structure..."));
    EXPECT_EQ(f.RepairStatus()->lblProgress->text(), QStringLiteral("Checking sector 7 of 100"));
    qm::TFormatResDlg::ExecHook() = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
    f.RepairResult(Drive, r);
    qm::TFormatResDlg::ExecHook() = nullptr;
    EXPECT_EQ(f.RepairStatus(), nullptr);
    f.Quit();
  });
}

}  // namespace
}  // namespace qmctrl
