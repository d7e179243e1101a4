// The project's windows: disc sizes, the size display, boot checks, the counting worker and the
// error log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <filesystem>
#include <vector>

#include "base/ui/ExtControls.h"
#include "platform/win/DialogService.h"
#include "project/ui/ContentsThread.h"
#include "project/DataTrack.h"
#include "project/ui/ErrorLogForm.h"
#include "project/ui/DialogQuestions.h"
#include "project/ui/OverwriteDlgs.h"
#include "base/tools/PathUtil.h"
#include "project/ui/PropFormVCD.h"
#include "project/VCD.h"
#include "project/ui/VCDSizeFrame.h"
#include "tests/support/TestSupport.h"
#include "ui_ErrorLogForm.h"
#include "ui_OverwriteFilesDlg.h"
#include "ui_PropFormVCD.h"
#include "ui_VCDSizeFrame.h"

using orv::dialogs::TDialogService;

// Takes the frame through both directions: a size set from outside and read back, then classes
// chosen in the box as a user would, which must bring their default rows.
TEST(ProjectUi, SizeFrameUserDefinedAndDefaults) {
  TVCDSizeFrame frame;
  // The Id is 0xFF00: class 0 in the low byte and position 255 above it, which selects "User
  // defined". Only then do the 500000 sectors given here count.
  frame.SetSize(TVCDSizeInfo{(0xFFu << 8) | 0u, 500000, QString()});
  EXPECT_EQ(frame.ui()->cbDiscSize->currentText(), "User defined");
  EXPECT_EQ(frame.ui()->edSectors->text(), "500000");
  EXPECT_TRUE(frame.ui()->edSectors->isEnabled());
  TVCDSizeInfo info;
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 500000u);
  // Text that is no number makes GetSize fall back to 333000 instead of keeping the 500000 read
  // before.
  frame.ui()->edSectors->setText("abc");
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 333000u);

  // The class change alone must refill the size box, choose row 1 and lock the sector field again;
  // the sectors then come from the table, not from the "abc" typed above.
  frame.ui()->cbDiscType->setCurrentText("DVD");
  EXPECT_EQ(frame.ui()->cbDiscSize->currentText(), "4.7 GB");
  EXPECT_FALSE(frame.ui()->edSectors->isEnabled());
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 2295104u);
  frame.ui()->cbDiscType->setCurrentIndex(0);
  EXPECT_EQ(frame.ui()->cbDiscSize->currentIndex(), 2);  // 74 minutes
}

// Moves one project between a disc that is too small and one that holds it; changing the selection
// is enough to update the display.
TEST(ProjectUi, SizeDisplayShowsTooBig) {
  TPropFormVCD form;
  // At 75 sectors a second, 80 minutes are 80 * 60 * 75 = 360000 sectors, so 400000 do not fit.
  form.FUsedSectors = 400000;
  form.ui()->cbDiscSizes->setCurrentText("CD-R: 80 Minutes (703 MB Mode1)");
  EXPECT_EQ(form.ui()->lblError->text(), "The contents of the dazerir IR-ODE are too big.");
  // A project that is too big shows a full bar of 100 out of 100; one that fits has the disc's
  // sectors as the bar's maximum.
  EXPECT_EQ(form.ui()->pcUsage->Value(), 100);
  EXPECT_EQ(form.ui()->pcUsage->Maximum(), 100);
  // 85 minutes hold 382500 sectors, still too few; 99 minutes (445500) hold the project.
  form.ui()->cbDiscSizes->setCurrentText("CD-R: 99 Minutes (870 MB Mode1)");
  EXPECT_EQ(form.ui()->lblError->text(), "");
  EXPECT_EQ(form.ui()->pcUsage->Maximum(), 445500);
  EXPECT_EQ(form.DiscSizeSectors(), 445500u);
}

// Bootable from a file, but with no file chosen, brings up a question. No returns to the dialog
// with the choice untouched, while Yes lets it close and switches the project to not bootable.
TEST(ProjectUi, BootFileWithoutImageAnsweredNoKeepsTheDialog) {
  auto& service = TDialogService::Instance();
  // Scripted mode takes message box answers from the queue, so no real window waits for a click.
  // The service is one shared instance, so the mode is switched off again at the end for the tests
  // that follow.
  service.SetScripted(true);
  TPropFormVCD form;
  form.ui()->rbBootable->setChecked(true);
  form.ui()->rbFile->setChecked(true);
  EXPECT_EQ(form.ui()->edBootImage->text(), "(Unknown)");
  service.QueueAnswer(IDNO);
  EXPECT_FALSE(form.CheckBootOnOK());
  EXPECT_TRUE(form.ui()->rbBootable->isChecked());
  service.QueueAnswer(IDYES);
  EXPECT_TRUE(form.CheckBootOnOK());
  EXPECT_TRUE(form.ui()->rbNotBootable->isChecked());
  // With an image name set the check passes without a question, so no answer is queued for it.
  form.SetBootImage("/tmp/boot.img");
  form.ui()->rbBootable->setChecked(true);
  EXPECT_TRUE(form.CheckBootOnOK());
  service.SetScripted(false);
}

// The floppy of boot drive A: (a device file here) copied to an image on OK: the answers decide
// whether the disc stays bootable from the copied image.
TEST(ProjectUi, BootFloppyIsCopiedToAnImageOnOK) {
  const std::string dir = orv::test::MakeTempDir("floppy");
  // 1474560 bytes are 2880 sectors of 512, the size of a 1.44 MB floppy.
  std::string floppy(1474560, '\0');
  // The sector number is added to the pattern so that neighbouring sectors differ: sector 0 starts
  // with 0 and sector 1 with (3584 + 1) & 0xFF = 1. A copy that swaps or repeats neighbouring
  // sectors fails the comparison.
  for (std::size_t i = 0; i < floppy.size(); ++i) floppy[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
  orv::test::WriteFileBytes(dir + "/fd0", floppy);
  struct Case {
    const char* name;
    bool present;                 // the drive's device exists when OK is pressed
    std::vector<int> answers;     // message boxes in order
    bool chooseFile;              // the save dialog's answer
    // In order: what CheckBootOnOK returns, whether "bootable" is still chosen afterwards, and
    // whether the image file exists.
    bool closes, bootable, copied;
  } const cases[] = {
      {"copied", true, {IDYES}, true, true, true, true},
      {"cancel keeps the dialog", true, {IDCANCEL}, true, false, true, false},
      {"no makes it non-bootable", true, {IDNO}, true, true, false, false},
      {"no file chosen", true, {IDYES}, false, true, false, false},
      {"medium missing, cancelled", false, {IDYES, IDCANCEL}, true, true, false, false},
  };
  auto& service = TDialogService::Instance();
  service.SetScripted(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array gives each case its own image name, so an image copied by an
    // earlier case cannot pass for this one's.
    const std::string image = dir + "/boot-" + std::to_string(&c - cases) + ".img";
    ::setenv("ORV_BOOT_DRIVE_0", (dir + "/fd0").c_str(), 1);
    ::setenv("ORV_BOOT_DRIVE_1", (dir + "/none").c_str(), 1);
    // The form must be made after the variables are set, since its drive list is already checked
    // on the next line. Drive 1 points to a path that does not exist and must be left out.
    TPropFormVCD form;
    ASSERT_EQ(form.ui()->cbPartition->count(), 1) << "only drives that exist are offered";
    form.ui()->rbBootable->setChecked(true);
    form.ui()->rbDrive->setChecked(true);
    form.SelectDrive(0);
    // The drive goes away only after it was listed and selected, as when a medium is taken out
    // while the dialog is open.
    if (!c.present) ::setenv("ORV_BOOT_DRIVE_0", (dir + "/gone").c_str(), 1);
    // Drops the requests of earlier cases; the check of requests[1] below counts from the start of
    // this case.
    service.ClearRequests();
    for (int a : c.answers) service.QueueAnswer(a);
    // The save dialog comes only after Yes with the medium there.
    if (c.present && c.answers.front() == IDYES)
      service.QueueFileAnswer(c.chooseFile ? QStringList{QString::fromStdString(image)} : QStringList{});
    EXPECT_EQ(form.CheckBootOnOK(), c.closes);
    EXPECT_EQ(form.ui()->rbBootable->isChecked(), c.bootable);
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(image)), c.copied);
    if (c.copied) {
      EXPECT_TRUE(orv::test::ReadFileBytes(image) == floppy) << "the image is the floppy byte for byte";
      // After a copy the form has moved from the drive to the new file, so the project would boot
      // from the image.
      EXPECT_EQ(form.FBootImage.toStdString(), image);
      EXPECT_TRUE(form.ui()->rbFile->isChecked());
    }
    if (!c.present) {
      const auto requests = service.Requests();
      ASSERT_GE(requests.size(), 2u);
      // Request 0 is the question whether to copy, answered Yes; request 1 is the message about
      // the missing device, answered Cancel.
      EXPECT_EQ(requests[1].Text.toStdString(), "The device \"A: (" + dir + "/gone)\" is not ready.");
    }
    // Nothing but the image is left in the folder (no temporary file).
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << entry.path();
  }
  ::unsetenv("ORV_BOOT_DRIVE_0");
  ::unsetenv("ORV_BOOT_DRIVE_1");
  service.SetScripted(false);
}

// The title is copied from the CD field to the track field, and the artist the other way, from the
// track field to the CD field.
TEST(ProjectUi, TextsFollowEachOther) {
  TPropFormVCD form;
  form.ui()->edCDTitle->setText("T");
  // setText does not emit editingFinished, so the test emits it in place of the user leaving the
  // field.
  emit form.ui()->edCDTitle->editingFinished();
  EXPECT_EQ(form.ui()->edTitle->text(), "T");
  form.ui()->edArtist->setText("A");
  emit form.ui()->edArtist->editingFinished();
  EXPECT_EQ(form.ui()->edCDPerformer->text(), "A");
}

// Runs the counting worker twice, first over a whole project and then over one folder, and checks
// both the figures and the thread the callbacks arrive on.
TEST(ProjectUi, CountingReportsOnTheMainThread) {
  const std::string dir = orv::test::MakeTempDir("count");
  TTreeVCD project(dir + "/p.vcd", false);
  project.MarkLoaded();
  TTreeDataTrack* d = project.AddDataTrack();
  auto e = std::make_unique<TFolderFile>();
  e->FFileName = dir + "/x";
  // 5000 bytes need 3 blocks of 2048, since two hold only 4096. The size is set by hand; the test
  // writes no such file.
  e->FSize = 5000;
  d->AddFileEntry(std::move(e), 1);
  TGetContentsThread counter;
  counter.FProject = &project;
  TContentsCount last;
  bool done = false;
  // Every report comes on the main thread (the callbacks touch the windows).
  QThread* const mainThread = QCoreApplication::instance()->thread();
  int reports = 0, offMain = 0;
  auto onMain = [&] {
    ++reports;
    if (QThread::currentThread() != mainThread) ++offMain;
  };
  // Hooks both callbacks of a worker. Each report passes through onMain, which counts it and notes
  // any that came on another thread; last keeps the newest figures.
  auto watch = [&](TGetContentsThread& thread) {
    thread.OnProgress = [&](const TContentsCount& c) {
      onMain();
      last = c;
    };
    thread.OnDone = [&] {
      onMain();
      done = true;
    };
  };
  watch(counter);
  counter.Start();
  // The wait has to run the event loop, because reports meant for the main thread are delivered
  // there; simply sleeping would hold them up.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return done; }, std::chrono::seconds(60)));
  // The project's count is the track's size: its file's 3 blocks and the file systems' sectors.
  EXPECT_EQ(last.Sectors, 3 + d->SizeOverhead());
  EXPECT_EQ(last.Bytes, (3 + d->SizeOverhead()) * 2048);

  TGetContentsThread folders;
  // With FFolder set instead of FProject the count covers the folder's files, and Bytes is their
  // plain size of 5000 rather than whole sectors.
  folders.FFolder = d;
  // Without this reset the second wait would end at once on the first worker's result.
  done = false;
  watch(folders);
  folders.Start();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return done; }, std::chrono::seconds(60)));
  EXPECT_EQ(last.Files, 1);
  EXPECT_EQ(last.Bytes, 5000);
  // Each of the two runs reports at least its end, hence two as the lower limit.
  EXPECT_GE(reports, 2);
  EXPECT_EQ(offMain, 0);
}

// Fills the form directly without running it modally, so nothing has to close it. Lines() splits
// the log's text at line breaks, so each added message must come back as one line.
TEST(ProjectUi, ErrorLogListsTheLines) {
  TErrorLogForm form;
  EXPECT_EQ(form.windowTitle(), "Error");
  form.AddLines({"While reading Track 2 the error \"x\" occured.", "While reading Track 3 the error \"y\" occured."});
  EXPECT_EQ(form.Lines().size(), 2);
  EXPECT_TRUE(form.ui()->memLog->isReadOnly());
  EXPECT_EQ(form.ui()->lblErrors->text(), "The following errors occured:");
}

#include "project/ui/DialogQuestions.h"

// Clicks a button of the overwrite dialog when it shows; records what it showed.
struct TOverwriteClicker {
  QString button;  // object name of the button to press
  QStringList visibleButtons;
  QString text, caption;
  bool onlyNewer = false;
  QTimer timer;
  // The dialog's exec() blocks the test, but its event loop still serves timers. So this object
  // must exist before the question is asked, and it tries every 10 ms until the dialog is up.
  TOverwriteClicker(const QString& b, bool tickNewer) : button(b) {
    QObject::connect(&timer, &QTimer::timeout, [this, tickNewer] {
      auto* d = qobject_cast<TOverwriteFilesDlg*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      // Stopped before the click, so that a later tick cannot press a button again.
      timer.stop();
      // The order of this list is the order in which the test's expected button texts must be
      // written.
      for (QPushButton* p : {d->ui()->btnYes, d->ui()->btnAll, d->ui()->btnNo, d->ui()->btnCancel})
        if (p->isVisible()) visibleButtons << p->text();
      text = d->ui()->lblText->text();
      caption = d->windowTitle();
      // The tick has to come before the click, which ends the dialog.
      if (tickNewer) d->ui()->cbOnlyNewer->setChecked(true);
      d->findChild<QPushButton*>(button)->click();
    });
    timer.start(10);
  }
};

// Puts each question to the real dialogs, with the clicker playing the user, and checks the
// answer, the visible buttons and the wording.
TEST(ProjectUi, OverwriteQuestionsAnswerWithTheirDialogs) {
  using orv::project::TOverwriteAnswer;
  struct Case {
    const char* name;
    bool folder, single;
    const char* button;
    TOverwriteAnswer answer;
    QStringList buttons;
  } const cases[] = {
      {"file, yes", false, false, "btnYes", TOverwriteAnswer::Yes, {"&Yes", "Replace &all", "&No", "Cancel"}},
      {"file, replace all", false, false, "btnAll", TOverwriteAnswer::YesToAll, {"&Yes", "Replace &all", "&No", "Cancel"}},
      {"file, cancel", false, false, "btnCancel", TOverwriteAnswer::Abort, {"&Yes", "Replace &all", "&No", "Cancel"}},
      {"single file, no", false, true, "btnNo", TOverwriteAnswer::No, {"&Yes", "&No"}},
      {"folder, replace all", true, false, "btnAll", TOverwriteAnswer::YesToAll, {"&Yes", "Replace &all", "&No", "Cancel"}},
  };
  TDialogProjectQuestions q;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "only newer" box is ticked just for the question of several files; the other two forms
    // hide it.
    TOverwriteClicker clicker(QString::fromLatin1(c.button), !c.folder && !c.single);
    orv::project::TFileOverwriteQuestion fq;
    fq.SingleItem = c.single;
    fq.Existing.Name = "/disc/Docs/a.txt";
    fq.Existing.Size = 2048;
    fq.Existing.Date = 45000.5;
    fq.New.Name = "/home/user/a.txt";
    fq.New.Size = 4096;
    fq.New.Date = 45001.25;
    // Does not return until the clicker has pressed its button, so what it recorded is complete
    // from here on.
    const TOverwriteAnswer answer = c.folder ? q.AskFolderOverwrite("/disc/Docs") : q.AskFileOverwrite(fq);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(clicker.visibleButtons, c.buttons);
    if (c.folder) {
      EXPECT_EQ(clicker.caption, "Confirm Folder Overwrite");
      EXPECT_EQ(clicker.text, "This folder contains a folder named \"Docs\".");
    } else {
      EXPECT_EQ(clicker.caption, "Confirm File Overwrite");
      EXPECT_EQ(clicker.text, "This folder contains a file named \"a.txt\".");
      // Ticked for several files, so true is expected; for a single file the box stays unticked
      // and gives false.
      EXPECT_EQ(fq.OnlyNewer, !c.single) << "the box's state is handed back";
    }
  }
  const orv::project::TOverwriteSide side{"/home/user/a.txt", 4096, 45001.25, false};
  const QString text = TOverwriteFilesDlg::FileDescription(side);
  // Compares only up to "changed ", because the date and time after it depend on the locale.
  EXPECT_TRUE(text.startsWith("/home/user/a.txt\n" + QString::fromStdString(SizeToText(4096)) + "\nchanged "))
      << text.toStdString();
}

// Both kinds of message box must reach the dialog service, which records one request for each.
TEST(ProjectUi, DialogQuestionsGoThroughTheDialogService) {
  auto& service = TDialogService::Instance();
  service.SetScripted(true);
  service.ClearRequests();
  TDialogProjectQuestions q;
  service.QueueAnswer(IDYES);
  EXPECT_TRUE(q.AskYesNo("Use the file?", "Confirmation"));
  // The error box takes an answer from the queue as well, even though ShowError returns nothing.
  service.QueueAnswer(IDOK);
  q.ShowError("Cannot create or replace x", "An error occured while copying the file.");
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  service.SetScripted(false);
}
