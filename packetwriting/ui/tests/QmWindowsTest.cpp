/*
 * Drives the format dialog, the format and defragment wizards, the yes/no question, the progress
 * window and the about box without a real drive, and checks the command-line and size helpers. A
 * window test fills in a TFakeDrive, hands its address to the window, steps through it with the
 * window's own methods, then compares the widgets with what the fake recorded. Formatting and
 * defragmenting finish some time after the call that starts them, so those tests pump events until
 * a state is reached. The dialog service and the exec hooks outlive a single test, and the fixture
 * resets them around each window test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <chrono>
#include <cstring>

#include "DialogScript.h"
#include "TestSupport.h"
#include "base/ui/About.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmAbout.h"
#include "packetwriting/ui/QmCommands.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/Wizards.h"
#include "packetwriting/ui/tests/FakeQmDrive.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"

using namespace std::chrono_literals;
using orv::dialogs::TDialogService;

namespace qm {
namespace {

// Keeps process-wide state from leaking between window tests. Message boxes go to the scripted
// dialog service, where a test can ask what was said, and modal windows can be answered by a hook.
class QmWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::vcl::InstallQtSynchronizer();
    TDialogService::Instance().Reset();
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
  }
  void TearDown() override {
    TDialogService::Instance().SetScripted(false);
    // A hook may capture locals of the test that set it by reference, as the format dialog's test
    // does with its flag, so it must not survive that test.
    TFormatResDlg::ExecHook() = nullptr;
    TYesNoDlg::ExecHook() = nullptr;
  }
};

// Each row gives a line and the tokens expected from it. Quotes group text without ending a token,
// so a"b c"d is the one token "ab cd".
TEST(QmCommands, NextTokenSplitsAsTheCommandLineIsWritten) {
  struct Case {
    QString line;
    QStringList tokens;
  } cases[] = {
      {QStringLiteral("qmctrl /format"), {QStringLiteral("qmctrl"), QStringLiteral("/format")}},
      {QStringLiteral("  \"/usr/local/my programs/qmctrl\"   /FORMAT  x"),
       {QStringLiteral("/usr/local/my programs/qmctrl"), QStringLiteral("/FORMAT"), QStringLiteral("x")}},
      {QStringLiteral("\"\" qmctrl"), {QStringLiteral("qmctrl")}},
      {QStringLiteral("a\"b c\"d"), {QStringLiteral("ab cd")}},
      {QStringLiteral("qmctrl"), {QStringLiteral("qmctrl")}},
      {QString(), {}},
  };
  for (const Case& c : cases) {
    QString rest = c.line;
    QStringList got;
    // NextToken takes each token off the front of rest, and an empty result ends the loop. An
    // empty quoted argument therefore has to be skipped rather than returned, or the row starting
    // with "" would yield no tokens at all.
    for (QString t = NextToken(rest); !t.isEmpty(); t = NextToken(rest)) got << t;
    EXPECT_EQ(got, c.tokens) << qPrintable(c.line);
  }
  // A single token is cut at 4096 characters: 5000 go in, 4096 come out.
  QString longLine(5000, QLatin1Char('x'));
  EXPECT_EQ(NextToken(longLine).size(), 4096);
  // A joined command line comes apart into the same arguments.
  const QStringList args{QStringLiteral("/opt/q m/qmctrl"), QStringLiteral("/format")};
  // The first argument contains a space, so it comes back whole just when the joined line protects
  // it in a way NextToken understands.
  QString joined = JoinCommandLine(args);
  EXPECT_EQ(NextToken(joined), args[0]);
  EXPECT_EQ(NextToken(joined), args[1]);
}

TEST(QmCommands, MessagesAndCommandsAreRecognised) {
  TInstanceMessage m = ParseInstanceMessage(UdfMessage(4098, 10));
  EXPECT_EQ(m.Kind, TInstanceMessage::TKind::Udf);
  EXPECT_EQ(m.WParam, 4098);
  EXPECT_EQ(m.DriveIndex, 10);
  m = ParseInstanceMessage(CommandLineMessage(QStringLiteral("qmctrl /defrag")));
  EXPECT_EQ(m.Kind, TInstanceMessage::TKind::CommandLine);
  EXPECT_EQ(m.CommandLine, QStringLiteral("qmctrl /defrag"));
  // In turn: a number missing, an index of 26 where 10 was accepted above, a parameter that is no
  // number, an unknown word and an empty message. Each has to end as Invalid instead of as a
  // message with made-up values.
  for (const char* bad : {"UDFMessage 1", "UDFMessage 1 26", "UDFMessage x 2", "hello", ""})
    EXPECT_EQ(ParseInstanceMessage(QByteArray(bad)).Kind, TInstanceMessage::TKind::Invalid) << bad;
  EXPECT_EQ(CommandOf(QStringLiteral("/FORMAT")), TCommand::Format);
  EXPECT_EQ(CommandOf(QStringLiteral("/Defrag")), TCommand::Defrag);
  EXPECT_EQ(CommandOf(QStringLiteral("/scan")), TCommand::Scan);
  EXPECT_EQ(CommandOf(QStringLiteral("/exit")), TCommand::Exit);
  // Case is ignored and text before the slash does not matter, but the word after it must match in
  // full: "/formatx" is not taken for "/format".
  EXPECT_EQ(CommandOf(QStringLiteral("-x/AutoStart")), TCommand::Autostart);
  EXPECT_EQ(CommandOf(QStringLiteral("/formatx")), TCommand::Unknown);
}

TEST_F(QmWindows, TheQuestionRemembersDoNotAskAgain) {
  const QString key = QStringLiteral("Software\\orv\\quillmark");
  {
    // An answer stored by an earlier run would make the first ShouldShow false. The block ends the
    // registry object's life before the dialogs use the same key.
    TRegistry reg(HKEY_CURRENT_USER);
    reg.DeleteKey(key.toStdString());
  }
  TYesNoDlg first;
  first.SetRegistryKey(key);
  EXPECT_TRUE(first.ShouldShow());   // no key: asked
  // The dialog has not been shown, so isVisible is false whatever the box's own state. The second
  // half is what decides: the box was not hidden explicitly, unlike in the dialog without a key
  // below.
  EXPECT_TRUE(first.cbNotAgain->isVisible() || !first.cbNotAgain->isHidden());
  // Stands in for the modal run: ticks the box and answers No. A refusal has to be remembered just
  // like a consent.
  TYesNoDlg::ExecHook() = [](TYesNoDlg& d) {
    d.cbNotAgain->setChecked(true);
    return static_cast<int>(QDialog::Rejected);   // "No"
  };
  EXPECT_EQ(first.Ask(), QDialog::Rejected);
  // A fresh object with the same key, so the ticked box cannot come from the first dialog's
  // widgets.
  TYesNoDlg second;
  second.SetRegistryKey(key);
  EXPECT_FALSE(second.ShouldShow());
  EXPECT_TRUE(second.cbNotAgain->isChecked());
  TYesNoDlg plain;
  EXPECT_TRUE(plain.ShouldShow());   // without a key always asked
  EXPECT_TRUE(plain.cbNotAgain->isHidden());
}

TEST_F(QmWindows, TheProgressWindowStopsBelowNinetyUntilCompleted) {
  TProgressForm form;
  form.Start();
  // Ticks are called directly instead of waiting for the timer. 300 are far more than the bar has
  // room for, which shows that it holds at 89 and leaves the last stretch to Complete.
  for (int i = 0; i < 300; ++i) form.Tick();
  EXPECT_EQ(form.pbFinish->value(), 89);
  form.Complete();
  EXPECT_EQ(form.pbFinish->value(), 100);
  EXPECT_FALSE(form.Timer1->isActive());
  form.show();
  form.close();
  EXPECT_TRUE(form.isVisible()) << "the progress window cannot be closed by the user";
}

TEST_F(QmWindows, TheFormatDialogOffersTheDrivesChoicesAndRefusesAWriteProtectedMedium) {
  test::TFakeDrive d;
  d.Media = 32;
  // A single disc type leaves nothing to choose, so its list shows the one entry but is disabled.
  d.Discs = {1};
  d.Formats = {1, 2};
  d.Systems = {0, 1, 2, 3};
  // Default system 2 has to show up twice: as the text "UDF 2.00" and as the revision 0x0200.
  d.DefaultSystem = 2;
  d.WriteProtected = true;
  TFormatDlg dlg;
  dlg.Drive = &d;
  dlg.Prepare();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Format DVD-RAM - (K:)"));
  EXPECT_EQ(dlg.cbDisctype->count(), 1);
  EXPECT_FALSE(dlg.cbDisctype->isEnabled());
  EXPECT_EQ(dlg.cbFormatType->currentText(), QStringLiteral("Quick format"));
  EXPECT_EQ(dlg.cbFileSystem->currentText(), QStringLiteral("UDF 2.00"));
  EXPECT_EQ(dlg.UdfRevision, 0x0200);
  // The refusal comes before the drive gets an order: the message is shown, the count of formats
  // stays 0 and Start stays enabled for another attempt.
  dlg.Start();
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("The inserted medium is write-protected.")));
  EXPECT_EQ(d.Formats_Started, 0);
  EXPECT_TRUE(dlg.btnStart->isEnabled());
}

TEST_F(QmWindows, TheFormatDialogWithNothingToOfferShowsEmptyLists) {
  test::TFakeDrive d;
  d.Media = 1;
  // Just the disc types are emptied. Format types and file systems stay as the fake has them, yet
  // their lists must be empty too, since they depend on a chosen disc type.
  d.Discs = {};
  TFormatDlg dlg;
  dlg.Drive = &d;
  dlg.Prepare();
  EXPECT_EQ(dlg.cbDisctype->count(), 0);
  EXPECT_EQ(dlg.cbFormatType->count(), 0);
  EXPECT_EQ(dlg.cbFileSystem->count(), 0);
  EXPECT_FALSE(dlg.btnStart->isEnabled());
}

TEST_F(QmWindows, AFormatFromTheDialogShowsItsResultsOrClosesOnFailure) {
  for (const bool succeeds : {true, false}) {
    test::TFakeDrive d;
    d.FormatResult = succeeds ? kFormatDone : kFormatFileSystemFailed;
    TFormatResDlg results;
    bool shown = false;
    // Replaces the modal results window, which would otherwise wait for a user. The flag records
    // that it was opened.
    TFormatResDlg::ExecHook() = [&](QDialog&) {
      shown = true;
      return static_cast<int>(QDialog::Accepted);
    };
    TFormatDlg dlg;
    dlg.Drive = &d;
    dlg.Results = &results;
    QTest::keyClicks(dlg.edLabel, QStringLiteral("MY.DISC"));   // the "." is refused by the field
    dlg.show();
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return dlg.isVisible(); }, 5s));
    // Forgets earlier messages, so the error text looked for below must come from this format.
    TDialogService::Instance().ClearRequests();
    dlg.Start();
    EXPECT_FALSE(dlg.btnCancel->isEnabled()) << "closing is refused while the format runs";
    // The two outcomes end differently: success opens the results while the dialog stays visible,
    // failure closes the dialog.
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return succeeds ? shown : !dlg.isVisible(); }, 10s)) << succeeds;
    EXPECT_EQ(d.Formats_Started, 1);
    if (succeeds) {
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(results.lblSectorCount->text(), GroupedNumber(295000));
      EXPECT_EQ(results.lblSerial->text(), QStringLiteral("1a2b3c4d"));
      EXPECT_EQ(dlg.pbFormat->value(), 100);
    } else {
      EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("An error occured while formatting the medium.")));
    }
    EXPECT_EQ(d.LastOrder.Label, QStringLiteral("MYDISC"));
    // The results or the closing can be seen before the job has ended. The drive and the results
    // window are locals of this round, so the job must be over before they are destroyed.
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !dlg.Running(); }, 10s));
    dlg.hide();
  }
}

// A blank CD-R: one disc type, one format type, three file systems.
void BlankCdr(test::TFakeDrive& d) {
  d.Media = 1;
  d.Discs = {0};
  d.DefaultDisc = 0;
  d.Formats = {1};
  // System 0 is left out, which the wizard shows as a disabled button for version 1.02. The
  // default, 1, appears there as version 1.50.
  d.Systems = {1, 2, 3};
  d.DefaultSystem = 1;
}

TEST_F(QmWindows, TheFormatWizardSkipsPagesWithoutAChoiceAndComesBack) {
  test::TFakeDrive d;
  BlankCdr(d);
  // The wizard gets the drive's address, so changes the test makes to the fake later are seen by
  // the wizard as well.
  TFormatWizardForm w([&] { return std::vector<IQmDrive*>{&d}; });
  w.show();
  w.Next();
  ASSERT_EQ(w.StepPage(), 0);
  EXPECT_TRUE(w.btnNext->isEnabled());
  w.Next();
  EXPECT_EQ(w.StepPage(), 3) << "one disc type and one format type: straight to the UDF version";
  EXPECT_TRUE(w.rbVersion150->isChecked());
  EXPECT_FALSE(w.rbVersion102->isEnabled());
  w.rbVersion201->setChecked(true);
  w.Next();
  EXPECT_EQ(w.StepPage(), 4);
  EXPECT_EQ(w.Logic.UdfRevision, 0x0201);
  // Back retraces the pages that were shown, 4 to 3 to 0, and passes over 1 and 2 just as Next
  // did.
  w.Back();
  EXPECT_EQ(w.StepPage(), 3);
  w.Back();
  EXPECT_EQ(w.StepPage(), 0);

  // Appending to an incremental volume: one file system, no UDF page.
  d.Formats = {0};
  d.Systems = {1};
  // The fake changed while the wizard stood on page 0, so this Next has to work from the drive's
  // present answers. With one format type and one file system it goes from 0 straight to 4.
  w.Next();
  EXPECT_EQ(w.StepPage(), 4);
}

TEST_F(QmWindows, TheFormatWizardRunsAFormatToFinishOrToTheErrorPage) {
  for (const bool succeeds : {true, false}) {
    test::TFakeDrive d;
    d.FormatResult = succeeds ? kFormatDone : kFormatPhysicalFailed;
    TFormatWizardForm w([&] { return std::vector<IQmDrive*>{&d}; });
    w.show();
    w.Next();   // device
    w.Next();   // disc type (two offered)
    ASSERT_EQ(w.StepPage(), 1);
    w.Next();
    ASSERT_EQ(w.StepPage(), 2);
    w.Next();
    ASSERT_EQ(w.StepPage(), 3);
    w.Next();
    ASSERT_EQ(w.StepPage(), 4);
    w.edLabel->setText(QStringLiteral("PHOTOS"));
    w.Next();
    ASSERT_EQ(w.StepPage(), 5);
    // Leaving page 5 starts the format. Page 6 is shown while it runs, with Cancel disabled.
    w.Next();
    ASSERT_EQ(w.StepPage(), 6);
    EXPECT_FALSE(w.btnCancel->isEnabled());
    // Waits for either ending, so a wrong outcome is reported by the checks below and not as a
    // timeout.
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return w.OnFinish() || w.StepPage() == 7; }, 10s));
    EXPECT_EQ(d.Formats_Started, 1);
    EXPECT_EQ(d.LastOrder.Label, QStringLiteral("PHOTOS"));
    if (succeeds) {
      EXPECT_TRUE(w.OnFinish());
      EXPECT_EQ(w.btnCancel->text(), QStringLiteral("Close"));
      EXPECT_EQ(w.lblSectorCount->text(), GroupedNumber(295000));
    } else {
      EXPECT_EQ(w.StepPage(), 7);
      EXPECT_EQ(w.Logic.LastError, kFormatPhysicalFailed);
      w.Back();
      EXPECT_EQ(w.StepPage(), 0) << "after a failure Back returns to the drive";
    }
    // The finish or error page may appear before the job is done, and the job works on this
    // round's fake drive. A wizard without a job has nothing to wait for.
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !w.Logic.Job || w.Logic.Job->Finished(); }, 10s));
    w.hide();
  }
}

TEST_F(QmWindows, TheFormatWizardStopsWithoutAMedium) {
  test::TFakeDrive d;
  d.Medium = false;
  TFormatWizardForm w([&] { return std::vector<IQmDrive*>{&d}; });
  w.show();
  w.Next();
  EXPECT_FALSE(w.btnNext->isEnabled()) << "a drive without a medium cannot be chosen";
  EXPECT_EQ(w.lvUFSDevices->topLevelItem(0)->text(1), QStringLiteral("(no Medium)"));
  // The medium goes after the choices were made.
  d.Medium = true;
  w.btnRefresh->click();
  ASSERT_TRUE(w.btnNext->isEnabled());
  // With the fake's usual choices the way is 0, 1, 2, 3, 4, 5, which takes five steps. The limit
  // keeps a stuck wizard from looping forever.
  for (int i = 0; i < 5 && w.StepPage() != 5; ++i) w.Next();
  ASSERT_EQ(w.StepPage(), 5);
  d.Medium = false;
  // The medium is checked again at the moment of starting: the wizard goes to the error page 7 and
  // no format reaches the drive.
  w.Next();
  EXPECT_EQ(w.StepPage(), 7);
  EXPECT_EQ(w.lblError->text(), QStringLiteral("No disc inserted."));
  EXPECT_EQ(d.Formats_Started, 0);
}

TEST_F(QmWindows, TheDefragWizardOffersOnlyRewritableRandomMedia) {
  test::TFakeDrive cdrw;
  test::TFakeDrive ram;
  ram.Index = 11;
  ram.Media = 32;
  ram.WriteProtected = true;
  test::TFakeDrive plus;
  plus.Index = 12;
  plus.Media = 33;
  plus.DefragResult = 1;   // fails
  // The rows of the device list follow this order: row 1 is the write-protected drive, row 2 the
  // one whose defragment fails.
  TDefragWizardForm w([&] { return std::vector<IQmDrive*>{&cdrw, &ram, &plus}; });
  w.show();
  w.Next();
  ASSERT_EQ(w.StepPage(), 0);
  EXPECT_FALSE(w.btnNext->isEnabled());
  EXPECT_FALSE(w.lblDefragNotPossible->isHidden());
  // A write-protected DVD-RAM goes from the ready page to the error page.
  w.lvUFSDevices->setCurrentItem(w.lvUFSDevices->topLevelItem(1));
  EXPECT_TRUE(w.btnNext->isEnabled());
  w.Next();
  ASSERT_EQ(w.StepPage(), 1);
  w.Next();
  EXPECT_EQ(w.StepPage(), 3);
  EXPECT_EQ(w.Label15->text(), QStringLiteral("The inserted medium is write-protected."));
  w.Back();
  EXPECT_EQ(w.StepPage(), 0);
  // A failed defragment leads to the error page.
  w.lvUFSDevices->setCurrentItem(w.lvUFSDevices->topLevelItem(2));
  w.Next();
  w.Next();
  // The error page alone is not enough: the run must also have ended before Back and a second run
  // on the same drive.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return w.StepPage() == 3 && !w.Running; }, 10s)) << w.StepPage();
  // The scales differ: in the fake's DefragResult 0 is success and 1 a failure, while LastResult
  // is 0 after this failed run.
  EXPECT_EQ(w.Logic.LastResult, 0);
  w.Back();
  EXPECT_EQ(w.StepPage(), 0);
  // One that succeeds reaches "Finish".
  plus.DefragResult = 0;
  w.lvUFSDevices->setCurrentItem(w.lvUFSDevices->topLevelItem(2));
  w.Next();
  w.Next();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return w.OnFinish(); }, 10s));
}

TEST_F(QmWindows, TheDefragWizardShowsTheDriversProgress) {
  // No drive is needed, because the test builds the driver's messages by hand and calls the
  // handlers in the order of a run: start, file, progress.
  TDefragWizardForm w([] { return std::vector<IQmDrive*>{}; });
  orv::driver::NotifyMessage start;
  // Two 32-bit values: 3 files in all, and 200 as the end of the progress bar.
  const uint32_t s[] = {3, 200};
  std::memcpy(start.payload, s, 8);
  w.DefragStart(start);
  EXPECT_EQ(w.pbStatus->maximum(), 200);
  orv::driver::NotifyMessage file;
  std::strcpy(reinterpret_cast<char*>(file.payload), "/a/b.mpg");
  const uint32_t size = 1024, fragments = 7;
  // The name starts at byte 0 and ends with a zero; the size follows at byte 260 and the fragment
  // count at 264.
  std::memcpy(file.payload + 260, &size, 4);
  std::memcpy(file.payload + 264, &fragments, 4);
  w.DefragFile(file);
  // The 3 was kept from the start message, and the 1 is counted by this first file message.
  EXPECT_EQ(w.lblDefragFile->text(), QStringLiteral("Defragmenting '/a/b.mpg' (1/3)"));
  EXPECT_EQ(w.lblFileSize->text(), SizeText(1024));
  orv::driver::NotifyMessage progress;
  // 2 fragments done, shown against the 7 of the file message, and position 50 of the bar's 200.
  const uint32_t p[] = {2, 50};
  std::memcpy(progress.payload, p, 8);
  w.DefragProgress(progress);
  EXPECT_EQ(w.pbStatus->value(), 50);
  EXPECT_EQ(w.lblFragmentCount->text(), QStringLiteral("2/7"));
}

// MB begins at 900 KB (921,600 bytes), not at 1,048,576. The last case starts from a 64-bit 2,
// because 2 << 30 does not fit a 32-bit int.
TEST(QmSizes, SizeTextSwitchesUnitsWhereItShould) {
  EXPECT_EQ(SizeText(1023), QStringLiteral("1023 Bytes"));
  EXPECT_TRUE(SizeText(1024).endsWith(QStringLiteral(" KB")));
  EXPECT_TRUE(SizeText(899 * 1024).endsWith(QStringLiteral(" KB")));
  EXPECT_TRUE(SizeText(900 * 1024).endsWith(QStringLiteral(" MB")));
  EXPECT_TRUE(SizeText(uint64_t{2} << 30).endsWith(QStringLiteral(" GB")));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The about box lists the daemon beside the program, and the control centre while the session
// starts it.
TEST(QmAbout, ModuleRowsFollowWhatIsInstalled) {
  // Builds a new dialog on each call, so the names reflect what is installed at that moment.
  auto rows = [] {
    TAboutDlg dlg;
    FillQuillmarkAbout(dlg);
    QStringList names;
    for (int i = 0; i < dlg.lvModules->topLevelItemCount(); ++i) names << dlg.lvModules->topLevelItem(i)->text(0);
    EXPECT_EQ(dlg.lblAppTitle->text(), ProductName());
    return names;
  };
  const QString entry = QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))).filePath(QStringLiteral("autostart/qmctrl-autostart.desktop"));
  // Removes an entry left by a run that stopped early. If one is still found afterwards, it comes
  // from another place, and the check that "QM Main" is absent could not hold.
  QFile::remove(entry);
  if (!ControlCentreAutostartEntry().isEmpty()) GTEST_SKIP() << "an autostart entry is installed on this machine";
  QStringList names = rows();
  EXPECT_TRUE(names.contains(QStringLiteral("File System Driver"))) << qPrintable(names.join(QLatin1Char(0x2c)));
  EXPECT_FALSE(names.contains(QStringLiteral("QM Main")));
  QDir().mkpath(QFileInfo(entry).path());
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Desktop Entry]\nType=Application\nExec=" ORV_QMCTRL_FOR_ABOUT "\n");
  // QFile buffers what is written, so the entry must be closed before the about box looks for it.
  f.close();
  names = rows();
  EXPECT_TRUE(names.contains(QStringLiteral("QM Main"))) << qPrintable(names.join(QLatin1Char(0x2c)));
  QFile::remove(entry);
}

}  // namespace
}  // namespace qm
