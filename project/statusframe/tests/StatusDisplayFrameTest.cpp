// The embeddable status display: bars and their scaling, texts by kind, the log, questions, the
// fake progress, cancelling, and screen updates from reader threads (with and without a thread
// to synchronise through), offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <thread>

#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/WritingError.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"
#include "project/statusframe/StatusDisplayFrame.h"
#include "tests/support/Gallery.h"

using orv::dialogs::TDialogService;

namespace {

class StatusFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    Frame = std::make_unique<TStatusDisplayFrame>();
    Frame->show();
    D = Frame->StatusDisplay.get();
  }
  void TearDown() override {
    Frame.reset();
    TDialogService::Instance().SetScripted(false);
  }
  std::unique_ptr<TStatusDisplayFrame> Frame;
  TFrameStatusDisplay* D = nullptr;
};

TEST_F(StatusFrame, TotalRowAndScalingOfBothBars) {
  struct Case {
    std::int32_t max;
    bool shown;
    double scale;
  } const cases[] = {
      {0, false, 1.0}, {1000, true, 1.0}, {-1, false, 1.0}, {65535, true, 1.0},
      {70000, true, 65535.0 / 70000.0}, {2'450'000, true, 65535.0 / 2'450'000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    D->SetTotal(c.max);
    EXPECT_EQ(Frame->TotalVisible, c.shown);
    EXPECT_EQ(Frame->pbTotal->isVisible(), c.shown);
    EXPECT_EQ(Frame->findChild<QLabel*>("lblTotal")->isVisible(), c.shown);
    EXPECT_EQ(Frame->lblTotalProgress->isVisible(), c.shown);
    if (!c.shown) continue;
    EXPECT_DOUBLE_EQ(Frame->TotalScale, c.scale);
    // The maximum and the last position go through the same truncated product: a finished
    // total fills the bar exactly.
    EXPECT_EQ(Frame->pbTotal->maximum(), static_cast<int>(std::trunc(c.max * c.scale)));
    D->SetTrackTotal(c.max);
    EXPECT_TRUE(Frame->pbTrack->isVisible());
    EXPECT_DOUBLE_EQ(Frame->TrackScale, c.scale);
    D->SetProgress(c.max, c.max);
    EXPECT_EQ(Frame->pbTotal->value(), Frame->pbTotal->maximum());
    EXPECT_EQ(Frame->pbTrack->value(), Frame->pbTrack->maximum());
    EXPECT_EQ(Frame->lblTotalProgress->text(), "100%");
    EXPECT_EQ(Frame->lblTrackProgress->text(), "100%");
  }
  // The track row is never hidden.
  D->SetTrackTotal(0);
  EXPECT_TRUE(Frame->pbTrack->isVisible());
}

TEST_F(StatusFrame, PercentagesOfTrackAndTotal) {
  struct Case {
    std::int32_t track, trackTotal, total, totalTotal;
    const char *trackText, *totalText;
  } const cases[] = {
      {50, 200, 30, 120, "25%", "25%"},
      {1, 3, 2, 3, "33%", "67%"},
      {10, 0, 10, 100, "0%", "0%"},  // no track size: both 0
      {10, 100, 10, 0, "10%", "0%"},
  };
  for (const Case& c : cases) {
    D->SetTotal(c.totalTotal);
    D->SetTrackTotal(c.trackTotal);
    D->SetProgress(c.track, c.total);
    EXPECT_EQ(Frame->lblTrackProgress->text(), c.trackText) << c.track << "/" << c.trackTotal;
    EXPECT_EQ(Frame->lblTotalProgress->text(), c.totalText) << c.total << "/" << c.totalTotal;
  }
}

TEST_F(StatusFrame, TextsGoToTheirLabelsAndTheLog) {
  struct Case {
    int kind, flags;
    const char* text;
    QLabel* TStatusDisplayFrame::*label;  // null: not displayed
    bool caption;
  } const cases[] = {
      {skStatus, 0, "status", &TStatusDisplayFrame::lblStatus, false},
      {skProgress, sfLog, "progress", &TStatusDisplayFrame::lblProgress, false},
      {skProgressNoLog, sfLog, "progress, never logged", &TStatusDisplayFrame::lblProgress, false},
      {skCaption, 0, "Reading tracks", nullptr, true},
      {skStatus2, 0, "second", &TStatusDisplayFrame::lblStatus2, false},
      {skTimeRemaining, 0, "a while", &TStatusDisplayFrame::lblTimeRemaining, false},
      {skWarning, sfLog, "warned", nullptr, false},
      {skStatus, sfLog | sfLogOnly, "only in the log", nullptr, false},
  };
  for (const Case& c : cases) {
    const QString before = Frame->lblStatus->text();
    D->SetText(c.kind, c.flags, c.text);
    if (c.label) {
      EXPECT_EQ((Frame.get()->*c.label)->text(), c.text);
    }
    if (c.caption) {
      EXPECT_EQ(Frame->windowTitle(), c.text);
    }
    if (c.flags & sfLogOnly) {
      EXPECT_EQ(Frame->lblStatus->text(), before);
    }
  }
  EXPECT_EQ(D->Log(), QStringList({"progress", "warned", "only in the log"}));
}

TEST_F(StatusFrame, AnErrorIsFramedBySeparatorsAndSplitAtLineFeeds) {
  const QString dashes(52, QLatin1Char('-'));
  D->AddText(skStatus, "not logged");
  D->SetText(skError, sfLog, "first line\nsecond line");
  D->SetText(skSettings, sfLog, "a\nb");
  EXPECT_EQ(D->Log(), QStringList({"\r", dashes + "\r", "first line", "second line\r", dashes + "\r", "", "a", "b"}));
}

TEST_F(StatusFrame, TimeRemainingAndStatusCodes) {
  D->ShowStatusArgsEx(skTimeRemaining, 0, 0, {std::int64_t(90000)}, DWR_STAT_TIMEREMAINING_MS);
  EXPECT_EQ(Frame->lblTimeRemaining->text().toStdString(), MillisecondsToText(90000) + " remaining");
  EXPECT_EQ(Frame->lblTimeRemaining->text(), "2 Minutes remaining");
  for (std::int32_t code : {1, 20, 101}) {
    D->ShowStatus(skStatus, code, 0);
    EXPECT_EQ(Frame->lblStatus->text(), GetStatusText(code)) << code;
  }
}

// An error reaches the frame as it reaches the progress window: an error code with the error
// table's text, a device error with its extended information.
TEST_F(StatusFrame, ErrorCodesShowTheirErrorTexts) {
  TWritingErrorInfo info;
  info.HasInfo = true;
  info.DeviceIndex = 1;
  info.HasText = true;
  std::strcpy(info.ErrorName, "WRITE ERROR");
  std::strcpy(info.ErrorText, "Medium error while writing");
  info.Sense.ResponseCode = 0x70;
  info.Sense.SenseKey = 3;
  const struct {
    std::int32_t code;
    TFormatArgs args;
    QString starts;
  } cases[] = {
      {DWR_ERR_TRACKINFO, {std::int32_t(4)}, "Track info for track 4 could not be retrieved."},
      {DWR_STAT_ERRORDETAILS, {&info},
       "Extended information:\nDevice: [2] \nWRITE ERROR\nMedium error while writing\n\n70 00 03 00"},
  };
  for (const auto& c : cases) {
    D->ShowStatusArgsEx(skError, sfLog, 0, c.args, c.code);
    EXPECT_TRUE(D->Log().join("\n").contains(c.starts)) << D->Log().join("\n").toStdString();
    D->ShowStatusArgsEx(skStatus, 0, 0, c.args, c.code);
    EXPECT_TRUE(Frame->lblStatus->text().startsWith(c.starts)) << Frame->lblStatus->text().toStdString();
  }
}

TEST_F(StatusFrame, QuestionsAskTheUserAndUnknownOnesTakeTheSafeAnswer) {
  // A known question: its text, formatted, in a box; the user's answer comes back.
  TDialogService::Instance().QueueAnswer(IDNO);
  EXPECT_EQ(D->Query(DWR_REQ_CONFIRMMEDIUMOVERWRITE, {QStringLiteral("E:")}, MB_YESNO), IDNO);
  ASSERT_EQ(TDialogService::Instance().Requests().size(), 1u);
  QString text, caption;
  GetQueryText(DWR_REQ_CONFIRMMEDIUMOVERWRITE, &text, &caption);
  EXPECT_EQ(TDialogService::Instance().Requests()[0].Text, FormatText(text, {QStringLiteral("E:")}));
  TDialogService::Instance().ClearRequests();

  // An unknown code: no box, the answer of a box closed without a button, a log line.
  struct Case {
    unsigned flags;
    int answer;
  } const cases[] = {
      {MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL},
      {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
  };
  for (const Case& c : cases) EXPECT_EQ(D->Query(1011, {}, c.flags), c.answer) << c.flags;
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
  EXPECT_EQ(D->Log().size(), 6);
  EXPECT_TRUE(D->Log()[0].contains("1011"));
}

TEST_F(StatusFrame, FakeProgressCountsTheTrackToItsEnd) {
  D->SetTotal(500);
  D->SetProgress(7, 250);
  D->StartFakeProgress(300);  // 100 steps of 3 ms, taken by hand here (no events run)
  EXPECT_TRUE(D->FakeTimer.Running());
  EXPECT_EQ(D->TrackTotal.load(), 100);
  EXPECT_EQ(D->TrackPosition.load(), 0);
  for (int i = 0; i < 150; ++i) D->FakeTimer.Tick();
  EXPECT_EQ(D->TrackPosition.load(), 100);  // the last step leaves nothing and still counts
  EXPECT_EQ(D->TotalPosition.load(), 250);
  EXPECT_EQ(Frame->lblTrackProgress->text(), "100%");
  EXPECT_FALSE(D->FakeTimer.Running()) << "stopped after its last step";
  D->StopFakeProgress();
  EXPECT_FALSE(D->FakeTimer.Running());
}

TEST_F(StatusFrame, TheHostsCancelReachesTheEngine) {
  EXPECT_FALSE(D->IsCancelled());
  Frame->CancelRequested = true;
  EXPECT_TRUE(D->IsCancelled());  // also before any progress report
  Frame->CancelRequested = false;
  D->Cancelled = false;
  Frame->CancelRequested = true;
  D->SetProgress(1, 1);
  EXPECT_TRUE(D->Cancelled.load());
}

// A reader thread without a thread to synchronise through: nothing is shown before the main
// thread runs the updates, and then all of them in order.
TEST_F(StatusFrame, UpdatesOfAReaderThreadRunOnTheMainThread) {
  D->SetTotal(1000);
  std::thread reader([this] {
    D->SetTrackTotal(100);
    for (int i = 1; i <= 100; ++i) {
      D->SetText(skProgress, sfLog, QStringLiteral("sector %1").arg(i));
      D->SetProgress(i, i * 10);
    }
    D->SetText(skStatus, 0, "done");
  });
  reader.join();
  EXPECT_EQ(Frame->lblStatus->text(), "");  // nothing touched by the reader itself
  EXPECT_EQ(Frame->pbTrack->value(), 0);
  EXPECT_EQ(D->Log().size(), 100);  // the log is kept at once, in order
  EXPECT_EQ(D->Log().last(), "sector 100");
  QCoreApplication::processEvents();
  EXPECT_EQ(Frame->lblStatus->text(), "done");
  EXPECT_EQ(Frame->lblProgress->text(), "sector 100");
  EXPECT_EQ(Frame->pbTrack->maximum(), 100);
  EXPECT_EQ(Frame->pbTrack->value(), 100);
  EXPECT_EQ(Frame->lblTotalProgress->text(), "100%");
}

// With SyncThread set, each update has run on the main thread when the call returns.
TEST_F(StatusFrame, UpdatesThroughTheSyncThreadHaveRunWhenTheCallReturns) {
  class TReader : public TThread {
   public:
    explicit TReader(TFrameStatusDisplay* d) : FDisplay(d) {}
    ~TReader() override {
      Terminate();
      WaitFor(60000);
    }
    QStringList Seen;
    QThread* Applied = nullptr;

   protected:
    void Execute() override {
      for (int i = 1; i <= 5; ++i) {
        FDisplay->SetText(skStatus, 0, QStringLiteral("step %1").arg(i));
        Synchronize([this] { Seen << FDisplay->Frame->lblStatus->text(); });
      }
    }

   private:
    TFrameStatusDisplay* FDisplay;
  };
  TReader reader(D);
  D->SyncThread = &reader;
  reader.Start();
  ASSERT_TRUE(reader.WaitFor(60000));
  EXPECT_EQ(reader.Seen, QStringList({"step 1", "step 2", "step 3", "step 4", "step 5"}));
  D->SyncThread = nullptr;
}

// Updates still queued when the frame goes are dropped with it: none of them runs afterwards.
TEST_F(StatusFrame, QueuedUpdatesDieWithTheFrame) {
  // Counts the queued calls the event loop delivers, to whatever object.
  class TDeliveredCalls : public QObject {
   public:
    int Count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::MetaCall) ++Count;
      return QObject::eventFilter(watched, event);
    }
  } delivered;
  QCoreApplication::processEvents();  // nothing of the set-up left waiting
  std::thread reader([this] {
    for (int i = 0; i < 50; ++i) D->SetText(skStatus, 0, "late");
    D->SetProgress(1, 1);
  });
  reader.join();
  EXPECT_EQ(Frame->lblStatus->text(), "");  // queued, not run
  qApp->installEventFilter(&delivered);
  Frame.reset();
  QCoreApplication::processEvents();  // would touch freed labels if anything were left
  qApp->removeEventFilter(&delivered);
  EXPECT_EQ(delivered.Count, 0);
}

}  // namespace

namespace {

TEST(StatusFrameGallery, RendersTheFrame) {
  const QString out = QStringLiteral(ORV_BINARY_DIR "/project/statusframe/tests/gallery");
  QDir().mkpath(out);
  TStatusDisplayFrame frame;
  TFrameStatusDisplay* d = frame.StatusDisplay.get();
  d->SetTotal(70000);
  d->SetTrackTotal(20000);
  d->SetText(skProgress, 0, "Reading track 3 of 12");
  d->SetText(skStatus, 0, "Reading audio data");
  d->SetText(skStatus2, 0, "Drive E: ORV Virtual CD-RW");
  d->ShowStatusArgsEx(skTimeRemaining, 0, 0, {std::int64_t(90000)}, DWR_STAT_TIMEREMAINING_MS);
  d->SetProgress(13000, 41000);
  EXPECT_TRUE(orv::gallery::SaveWidget(&frame, out, "StatusDisplayFrame"));
}

}  // namespace
