// The project's windows: disc sizes, the size display, boot checks, the counting worker and the
// error log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "base/ui/ExtControls.h"
#include "platform/win/DialogService.h"
#include "project/ContentsThread.h"
#include "project/DataTrack.h"
#include "project/ErrorLogForm.h"
#include "project/PropFormVCD.h"
#include "project/VCD.h"
#include "project/VCDSizeFrame.h"
#include "tests/support/TestSupport.h"
#include "ui_ErrorLogForm.h"
#include "ui_PropFormVCD.h"
#include "ui_VCDSizeFrame.h"

using orv::dialogs::TDialogService;

// Drives the project's forms without a user: a test sets widgets or fields, then reads what the
// handlers left in the others. Questions go to TDialogService, one shared instance, so a test that
// needs answers switches it to scripted mode, queues an answer before the call that asks, and
// switches the mode back at the end. The counting test runs real worker threads and processes
// events by hand until they finish. CD sizes follow from 75 sectors a second: 74 minutes are 74 *
// 60 * 75 = 333000.
TEST(ProjectUi, SizeFrameUserDefinedAndDefaults) {
  TVCDSizeFrame frame;
  frame.SetSize(TVCDSizeInfo{(0xFFu << 8) | 0u, 500000, QString()});
  EXPECT_EQ(frame.ui()->cbDiscSize->currentText(), "User defined");
  EXPECT_EQ(frame.ui()->edSectors->text(), "500000");
  EXPECT_TRUE(frame.ui()->edSectors->isEnabled());
  TVCDSizeInfo info;
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 500000u);
  // Text that is no number raises nothing: GetSize falls back to the 74-minute size.
  frame.ui()->edSectors->setText("abc");
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 333000u);

  // Changing the disc type picks that type's default size and locks the sector field, which only a
  // user-defined size opens.
  frame.ui()->cbDiscType->setCurrentText("DVD");
  EXPECT_EQ(frame.ui()->cbDiscSize->currentText(), "4.7 GB");
  EXPECT_FALSE(frame.ui()->edSectors->isEnabled());
  frame.GetSize(info);
  EXPECT_EQ(info.Sectors, 2450000u);
  frame.ui()->cbDiscType->setCurrentIndex(0);
  EXPECT_EQ(frame.ui()->cbDiscSize->currentIndex(), 2);  // 74 minutes
}

TEST(ProjectUi, SizeDisplayShowsTooBig) {
  TPropFormVCD form;
  // Set before the size is chosen, because the checks below read what the size change displays. 80
  // minutes hold 360000 sectors, 40000 too few, so the bar shows a full 100 of 100.
  form.FUsedSectors = 400000;
  form.ui()->cbDiscSizes->setCurrentText("CD-R: 80 Minutes (703 MB Mode1)");
  EXPECT_EQ(form.ui()->lblError->text(), "The contents of the dazerir IR-ODE are too big.");
  EXPECT_EQ(form.ui()->pcUsage->Value(), 100);
  EXPECT_EQ(form.ui()->pcUsage->Maximum(), 100);
  // 85 minutes hold 382500 sectors, still too few; 99 minutes (445500) hold the project.
  form.ui()->cbDiscSizes->setCurrentText("CD-R: 99 Minutes (870 MB Mode1)");
  EXPECT_EQ(form.ui()->lblError->text(), "");
  // Once the project fits, the bar's range is the disc's own sectors, 99 * 60 * 75, instead of
  // 100.
  EXPECT_EQ(form.ui()->pcUsage->Maximum(), 445500);
  EXPECT_EQ(form.DiscSizeSectors(), 445500u);
}

TEST(ProjectUi, BootFileWithoutImageAnsweredNoKeepsTheDialog) {
  auto& service = TDialogService::Instance();
  service.SetScripted(true);
  TPropFormVCD form;
  form.ui()->rbBootable->setChecked(true);
  form.ui()->rbFile->setChecked(true);
  EXPECT_EQ(form.ui()->edBootImage->text(), "(Unknown)");
  // No makes the check fail and leaves the choice alone; Yes, below, passes it by switching to not
  // bootable.
  service.QueueAnswer(IDNO);
  EXPECT_FALSE(form.CheckBootOnOK());
  EXPECT_TRUE(form.ui()->rbBootable->isChecked());
  service.QueueAnswer(IDYES);
  EXPECT_TRUE(form.CheckBootOnOK());
  EXPECT_TRUE(form.ui()->rbNotBootable->isChecked());
  form.SetBootImage("/tmp/boot.img");
  // Chosen again because the Yes above moved the selection away. No answer is queued this time:
  // with an image set, the check should pass by itself.
  form.ui()->rbBootable->setChecked(true);
  EXPECT_TRUE(form.CheckBootOnOK());
  service.SetScripted(false);
}

TEST(ProjectUi, TextsFollowEachOther) {
  TPropFormVCD form;
  form.ui()->edCDTitle->setText("T");
  // QLineEdit does not emit this from setText, only when a user finishes editing, so the test
  // emits it to run the copying handler.
  emit form.ui()->edCDTitle->editingFinished();
  EXPECT_EQ(form.ui()->edTitle->text(), "T");
  form.ui()->edArtist->setText("A");
  emit form.ui()->edArtist->editingFinished();
  EXPECT_EQ(form.ui()->edCDPerformer->text(), "A");
}

TEST(ProjectUi, CountingReportsOnTheMainThread) {
  const std::string dir = orv::test::MakeTempDir("count");
  TTreeVCD project(dir + "/p.vcd", false);
  project.MarkLoaded();
  TTreeDataTrack* d = project.AddDataTrack();
  auto e = std::make_unique<TFolderFile>();
  e->FFileName = dir + "/x";
  // 5000 bytes need three 2048-byte sectors (two hold 4096), so the project count gives 6144
  // bytes, while the folder count further down gives the plain 5000.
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
  // No event loop runs inside a test, so events are processed here until OnDone sets the flag; the
  // 10-second limit turns a hang into a failed assertion.
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(done);
  EXPECT_EQ(last.Sectors, 3);
  EXPECT_EQ(last.Bytes, 3 * 2048);

  TGetContentsThread folders;
  folders.FFolder = d;
  // Left true from the first run, the flag would end the second wait before this thread has
  // reported.
  done = false;
  watch(folders);
  folders.Start();
  t.restart();
  while (!done && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(done);
  EXPECT_EQ(last.Files, 1);
  EXPECT_EQ(last.Bytes, 5000);
  // Guards the next check, which would also pass if no callback had run.
  EXPECT_GE(reports, 2);
  EXPECT_EQ(offMain, 0);
}

TEST(ProjectUi, ErrorLogListsTheLines) {
  TErrorLogForm form;
  EXPECT_EQ(form.windowTitle(), "Error");
  form.AddLines({"While reading Track 2 the error \"x\" occured.", "While reading Track 3 the error \"y\" occured."});
  EXPECT_EQ(form.Lines().size(), 2);
  EXPECT_TRUE(form.ui()->memLog->isReadOnly());
  EXPECT_EQ(form.ui()->lblErrors->text(), "The following errors occured:");
}

#include "project/DialogQuestions.h"

TEST(ProjectUi, DialogQuestionsGoThroughTheDialogService) {
  auto& service = TDialogService::Instance();
  service.SetScripted(true);
  // The instance is shared, so requests recorded by earlier tests would spoil the count of three.
  service.ClearRequests();
  TDialogProjectQuestions q;
  orv::project::TFileOverwriteQuestion fq;
  fq.Existing.Name = "a.txt";
  fq.New.Name = "a.txt";
  // Cancel on the overwrite question has to come back as Abort, not as a refusal of this one file.
  service.QueueAnswer(IDCANCEL);
  EXPECT_EQ(q.AskFileOverwrite(fq), orv::project::TOverwriteAnswer::Abort);
  service.QueueAnswer(IDYES);
  EXPECT_TRUE(q.AskYesNo("Use the file?", "Confirmation"));
  // An error message returns nothing to the caller but is still a box that needs an answer, and it
  // counts as the third request.
  service.QueueAnswer(IDOK);
  q.ShowError("Cannot create or replace x", "An error occured while copying the file.");
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  service.SetScripted(false);
}
