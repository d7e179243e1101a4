/*
 * Drives the write, status, operation, image and close-session windows through their setters and
 * reads the result back from their widgets. Positions are scaled down to what a progress bar
 * takes, and a cancel is a flag that the running job polls. Calls from a worker reach the widgets
 * only when the main thread runs events, so the tests pump events before they look at such a
 * result. The status window is a single one for the program, and the scripted mode of the dialog
 * service is shared too, so a test that turns either on turns it off again before it ends.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QComboBox>
#include <QCheckBox>

#include <thread>

#include "base/ui/CloseSessionDlg.h"
#include "base/ui/DWRStat.h"
#include "base/ui/ISOProgressForm.h"
#include "base/ui/OperationStatusForm.h"
#include "base/ui/WriteProgressForm.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

// Events keep running during the wait, because calls posted by a worker are delivered only by the
// main thread's event loop; a plain sleep would never see them arrive. The default of 60000 ms is
// just a bound for a condition that never comes true, and the result is then false.
template <class P>
bool PumpUntil(P pred, int ms = 60000) {
  return orv::test::RunEventsUntil(pred, std::chrono::milliseconds(ms));
}

// Qt holds back deferred deletions when processEvents is called outside the event loop, so they
// are sent by their type first, for all objects (the null receiver). The second call handles what
// the destructors posted.
void FlushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

// The maximum is halved until it fits: 131070 becomes 65535 with a scale of 0.5, and 50001 * 0.5 =
// 25000.5 is cut to 25000.
TEST(WriteProgressForm, TotalScalingMovesByHalvesAndTruncates) {
  TWriteProgressForm form;
  form.SetTotalMax(131070);
  EXPECT_DOUBLE_EQ(form.TotalScale(), 0.5);
  EXPECT_EQ(form.pbTotal->maximum(), 65535);
  form.SetTotalPosition(50001);
  EXPECT_EQ(form.pbTotal->value(), 25000);
  form.SetTotalPosition(131070);
  EXPECT_EQ(form.pbTotal->value(), 65535);

  // 65535 itself still fits, so nothing is halved and the scale goes back to 1.0 instead of
  // staying at the earlier 0.5.
  form.SetTotalMax(65535);
  EXPECT_DOUBLE_EQ(form.TotalScale(), 1.0);
  EXPECT_EQ(form.pbTotal->maximum(), 65535);
  EXPECT_TRUE(form.TotalVisible());

  // The usable maximum at the start of each round shows the controls again, so that 0 and -1 are
  // both seen to hide them. The form itself is not shown here, so isHidden is the call to ask;
  // isVisible would be false in either case.
  for (int hidden : {0, -1}) {
    form.SetTotalMax(65535);
    form.SetTotalMax(hidden);
    EXPECT_FALSE(form.TotalVisible()) << hidden;
    EXPECT_TRUE(form.pbTotal->isHidden());
    EXPECT_TRUE(form.Label4->isHidden());
    EXPECT_TRUE(form.lblTotalProgress->isHidden());
  }
}

// The track bar is not scaled by halves but by 65535 / maximum: for 200000 that is 0.327675, so
// 100000 and 100001 both come out at 32767 after truncation.
TEST(WriteProgressForm, SameTrackPositionTouchesTheBarOnce) {
  TWriteProgressForm form;
  form.SetTrackMax(200000);
  // Connected after the maximum is set, so that setting up the bar does not count. The one change
  // expected is the step to 32767.
  QSignalSpy spy(form.pbTrack, &QProgressBar::valueChanged);
  form.SetTrackPosition(3);  // scaled 0.98 -> 0
  form.show();               // showing resets the last positions to -1
  form.SetTrackPosition(100000);
  form.SetTrackPosition(100001);  // same scaled position
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(form.pbTrack->value(), 32767);
  form.hide();
}

// Qt draws a moving busy bar when minimum and maximum are both 0, so a job of unknown size must
// still leave the bar a maximum above 0, and its positions must come out as 0.
TEST(WriteProgressForm, ZeroTrackMaximumShowsAnEmptyBar) {
  TWriteProgressForm form;
  form.SetTrackMax(0);
  form.SetTrackPosition(1234);
  EXPECT_EQ(form.pbTrack->value(), 0);
  EXPECT_GT(form.pbTrack->maximum(), 0);  // not Qt's busy bar
}

TEST(WriteProgressForm, CancelIsPolledAndTheUserCannotClose) {
  // Compared with the count found here instead of 0, so that forms alive elsewhere do not matter.
  // The inner block ends the form's life before the count is read again.
  const int before = WriteProgressFormCount();
  {
    TWriteProgressForm form;
    EXPECT_EQ(WriteProgressFormCount(), before + 1);
    form.show();
    EXPECT_FALSE(form.Cancelled());
    form.btnCancel->click();
    EXPECT_TRUE(form.Cancelled());
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    form.hide();
    form.show();  // showing again clears the cancel
    EXPECT_FALSE(form.Cancelled());
    EXPECT_TRUE(form.lblStatus->text().isEmpty());
  }
  EXPECT_EQ(WriteProgressFormCount(), before);
}

// After the join the posted call is still waiting in the queue, as the main thread has run no
// events, so reading 0 does not depend on timing. A maximum of 1000 needs no scaling, so 500
// arrives as 500.
TEST(WriteProgressForm, WorkerSettersArePostedToTheMainThread) {
  TWriteProgressForm form;
  form.SetTotalMax(1000);
  std::thread worker([&] { form.SetTotalPosition(500); });
  worker.join();
  EXPECT_EQ(form.pbTotal->value(), 0);  // not touched by the worker
  EXPECT_TRUE(PumpUntil([&] { return form.pbTotal->value() == 500; }));
}

TEST(StatusWindow, ExistsOnceAndDisablesOtherWindows) {
  QWidget main;
  main.show();
  EXPECT_EQ(StatusWindow(), nullptr);
  ShowStatusWindow("Reading disc...", "Please wait", "-1");
  ASSERT_NE(StatusWindow(), nullptr);
  TStatusForm* first = StatusWindow();
  EXPECT_FALSE(main.isEnabled());
  EXPECT_TRUE(StatusWindow()->StatusImage->isHidden());
  // A second call reuses the window: the text is replaced, the null caption leaves the title as it
  // was, and "1000" shows the image that "-1" had hidden.
  ShowStatusWindow("Still reading...", QString(), "1000");
  EXPECT_EQ(StatusWindow(), first);
  EXPECT_EQ(first->StatusTextLabel->text(), "Still reading...");
  EXPECT_EQ(first->windowTitle(), "Please wait");
  EXPECT_FALSE(first->StatusImage->isHidden());
  HideStatusWindow();
  EXPECT_EQ(StatusWindow(), nullptr);
  EXPECT_TRUE(main.isEnabled());
  HideStatusWindow();  // nothing shown: nothing happens
  EXPECT_TRUE(main.isEnabled());
}

TEST(OperationStatusForm, PercentMinimizedCaptionAndZeroMaximum) {
  // Deleted by hand at the end, since Execute, after which a form frees itself, is not called
  // here.
  auto* form = new TOperationStatusForm(nullptr);
  form->SetOptions(TOperationStatusForm::opProgress | TOperationStatusForm::opPercent);
  form->SetPosition(0);
  EXPECT_EQ(form->lblPercent->text(), "0%");
  form->SetPosition(7);  // maximum 0: no division, 0 %
  EXPECT_EQ(form->lblPercent->text(), "0%");
  form->SetMax(1000);
  form->SetPosition(125);  // 12.5 -> 12 (halves to even)
  EXPECT_EQ(form->lblPercent->text(), "12%");
  // The bar holds the rounded percentage, not the position: 135 of 1000 puts 14 in it.
  form->SetPosition(135);  // 13.5 -> 14
  EXPECT_EQ(form->pbProgress->value(), 14);
  form->setWindowTitle("Closing session");
  form->show();
  form->setWindowState(Qt::WindowMinimized);
  // While minimized the title carries the percentage, 420 of 1000 giving "42% " before the
  // caption. The caption is kept apart from it, so the first position set after restoring puts it
  // back unchanged.
  form->SetPosition(420);
  EXPECT_EQ(form->windowTitle(), "42% Closing session");
  form->setWindowState(Qt::WindowNoState);
  form->SetPosition(500);
  EXPECT_EQ(form->windowTitle(), "Closing session");
  delete form;
}

TEST(OperationStatusForm, OptionsShowTheirControls) {
  TOperationStatusForm form(nullptr);
  EXPECT_EQ(form.Options(), 3);
  EXPECT_FALSE(form.btnCancel->isHidden());
  EXPECT_TRUE(form.pbProgress->isHidden());
  // Going from 3 to 6 clears bit 1 and sets bit 4: the Cancel button goes and the bar comes. The
  // percent label stays hidden, so it is switched separately from the bar.
  form.SetOptions(6);
  EXPECT_TRUE(form.btnCancel->isHidden());
  EXPECT_FALSE(form.pbProgress->isHidden());
  EXPECT_TRUE(form.lblPercent->isHidden());
}

TEST(OperationStatusForm, ExecuteRunsTheOperationOnAWorkerAndFreesItself) {
  TDialogService::Instance().SetScripted(true);
  std::thread::id mainId = std::this_thread::get_id(), opId, beforeId, afterId;
  auto* form = new TOperationStatusForm([&](TOperationStatusForm* f) {
    opId = std::this_thread::get_id();
    f->SetMax(10);
    f->SetStatusText("Erasing...");
    f->SetPosition(5);
    // The worker waits for the main thread (a box) while the main thread waits for the worker.
    TDialogService::Instance().MessageBox(nullptr, "Insert disc", "Erase", MB_OKCANCEL);
    throw Exception("Erase failed");
  });
  // A QPointer becomes null when the form is destroyed; the raw pointer would be left dangling and
  // could not be asked.
  QPointer<TOperationStatusForm> guard(form);
  form->setWindowTitle("Erase");
  form->OnBeforeOperation = [&](QObject*) { beforeId = std::this_thread::get_id(); };
  form->OnAfterOperation = [&](QObject*) { afterId = std::this_thread::get_id(); };
  // With true the call comes back only once the operation has ended, so the locals captured by
  // reference outlive the worker. The deletion is still pending then and needs the flush below.
  form->Execute(true);
  FlushDeletes();
  EXPECT_TRUE(guard.isNull());  // freed itself
  EXPECT_EQ(beforeId, mainId);
  EXPECT_EQ(afterId, mainId);
  EXPECT_NE(opId, mainId);
  const auto requests = TDialogService::Instance().Requests();
  // The first request is the box the operation asked for, the second the exception that left it,
  // caught on the worker and shown under the form's title.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Text, "Erase failed.");
  EXPECT_EQ(requests[1].Caption, "Erase");
  TDialogService::Instance().SetScripted(false);
}

TEST(OperationStatusForm, CloseAsksTheOperationToStop) {
  std::atomic<bool> sawCancel{false};
  auto* form = new TOperationStatusForm([&](TOperationStatusForm* f) {
    // Polled on the worker for at most 60 seconds; a cancel that never arrives leaves sawCancel
    // false instead of hanging.
    sawCancel = orv::test::RunEventsUntil([&] { return f->Cancelled(); }, std::chrono::seconds(60));
  });
  QPointer<TOperationStatusForm> guard(form);
  form->Execute(false);
  EXPECT_FALSE(form->close());  // refused while running, but asks to stop
  // Pumping events may free the form, so the guard is tested before it is used. CanClose may also
  // turn true before the deletion has been carried out, hence the flush that follows.
  EXPECT_TRUE(PumpUntil([&] { return guard.isNull() || guard->CanClose(); }));
  FlushDeletes();
  EXPECT_TRUE(sawCancel.load());
  EXPECT_TRUE(guard.isNull());
}

TEST(ISOProgressForm, ScalingCancelAndWindows) {
  QWidget main;
  main.show();
  TISOProgressForm form;
  EXPECT_EQ(form.windowTitle(), "Create image");
  form.SetMax(131070);
  EXPECT_EQ(form.Gauge951->maximum(), 65535);
  form.SetPosition(50001);
  EXPECT_EQ(form.Gauge951->value(), 25000);
  // A step counts in units of the bar and is not scaled: 25000 + 3 = 25003, whereas position 50004
  // would give 25002.
  form.StepBy(3);
  EXPECT_EQ(form.Gauge951->value(), 25003);
  form.ShowProgress();
  EXPECT_FALSE(main.isEnabled());
  form.AbortLabel->setText("Press Cancel to abort.");
  EXPECT_FALSE(form.close());  // closing presses Cancel
  EXPECT_TRUE(form.Cancelled());
  EXPECT_TRUE(form.AbortLabel->text().isEmpty());
  form.HideProgress();
  EXPECT_TRUE(main.isEnabled());
  form.ShowProgress();
  EXPECT_FALSE(form.Cancelled());
  // With Cancel disabled, closing the window has no button to press and must not set the flag.
  // Showing the form just before had cleared the earlier cancel.
  form.SetCancelEnabled(false);
  form.close();
  EXPECT_FALSE(form.Cancelled());
  form.HideProgress();
}

TEST(CloseSessionDlg, SessionTypes) {
  TCloseSessionDlg dlg;
  EXPECT_EQ(dlg.GetSessionType(), 8);
  EXPECT_EQ(dlg.SessionTypeComboBox->currentText(), "CDDA");
  dlg.SetSessionType(16);
  EXPECT_EQ(dlg.SessionTypeComboBox->currentText(), "CD-I");
  // Session types are the values 8, 16 and 32, not positions in the combo box. A value without an
  // entry is ignored, so 16 stays selected.
  dlg.SetSessionType(99);
  EXPECT_EQ(dlg.GetSessionType(), 16);
  dlg.SetSessionType(32);
  EXPECT_EQ(dlg.SessionTypeComboBox->currentText(), "CD-ROM XA (Mode 2)");
  EXPECT_FALSE(dlg.GetCloseDisc());
  dlg.CloseDiscCheckBox->setChecked(true);
  EXPECT_TRUE(dlg.GetCloseDisc());
}

}  // namespace
