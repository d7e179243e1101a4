/*
 * Shows the engine's progress and texts in an embeddable frame. Calls on the display first record
 * their numbers or log lines on the calling thread, then pass the widget change to OnMain, which
 * picks the route to the main thread. The frame scales sector counts to bar steps, so a maximum
 * has to be set before the positions measured against it. Cancelling travels the other way: the
 * host sets a flag on the frame, and the display picks it up when asked or when progress is drawn.
 */
#include "project/statusframe/StatusDisplayFrame.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "base/ui/MsgBoxes.h"
#include "base/ui/WriteProgressForm.h"
#include "engine/EngineCodes.h"
#include "platform/vcl/Thread.h"
#include "platform/win/DialogService.h"
#include "project/jobs/ui/WizardStatusDisplay.h"

namespace {

// The log is split at line feeds, so the carriage returns stay: an error "x" becomes the entries
// "\r", dashes with "\r", "x\r", dashes with "\r", and an empty one.
const QString kSeparator = QStringLiteral("\r\n----------------------------------------------------\r\n");

// The object name lets findChild reach the label; the parent owns it.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

// --- the frame ------------------------------------------------------------------------------

TStatusDisplayFrame::TStatusDisplayFrame(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TStatusDisplayFrame"));
  resize(420, 131);
  auto* grid = new QGridLayout(this);
  lblTrack = NewLabel(this, "lblTrack", QStringLiteral("Track:"));
  lblTotal = NewLabel(this, "lblTotal", QStringLiteral("Total:"));
  lblProgressCaption = NewLabel(this, "lblProgressCaption", QStringLiteral("Progress:"));
  lblStatusCaption = NewLabel(this, "lblStatusCaption", QStringLiteral("Status:"));
  lblTrackProgress = NewLabel(this, "lblTrackProgress", QStringLiteral("0%"));
  lblTotalProgress = NewLabel(this, "lblTotalProgress", QStringLiteral("0%"));
  for (QLabel* l : {lblTrackProgress, lblTotalProgress}) {
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest text, so the bars keep their width while the percentage grows from 0% to
    // 100%.
    l->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 4);
  }
  lblProgress = NewLabel(this, "lblProgress", QString());
  lblStatus = NewLabel(this, "lblStatus", QString());
  lblStatus2 = NewLabel(this, "lblStatus2", QString());
  lblTimeRemaining = NewLabel(this, "lblTimeRemaining", QString());
  pbTrack = new QProgressBar(this);
  pbTrack->setObjectName(QStringLiteral("pbTrack"));
  pbTotal = new QProgressBar(this);
  pbTotal->setObjectName(QStringLiteral("pbTotal"));
  for (QProgressBar* bar : {pbTrack, pbTotal}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }
  grid->addWidget(lblProgressCaption, 0, 0);
  grid->addWidget(lblProgress, 0, 1, 1, 2);
  grid->addWidget(lblTrack, 1, 0);
  grid->addWidget(pbTrack, 1, 1);
  grid->addWidget(lblTrackProgress, 1, 2);
  grid->addWidget(lblTotal, 2, 0);
  grid->addWidget(pbTotal, 2, 1);
  grid->addWidget(lblTotalProgress, 2, 2);
  grid->addWidget(lblStatusCaption, 3, 0);
  grid->addWidget(lblStatus, 3, 1, 1, 2);
  grid->addWidget(lblStatus2, 4, 1, 1, 2);
  grid->addWidget(lblTimeRemaining, 5, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  StatusDisplay = std::make_unique<TFrameStatusDisplay>(this);
}

TStatusDisplayFrame::~TStatusDisplayFrame() {
  // The display's timer and queued updates belong to the frame: both end with it.
  StatusDisplay.reset();
}

void TStatusDisplayFrame::SetTotalMax(std::int32_t max) {
  const bool visible = max != -1 && max != 0;
  if (visible) {
    TotalScale = orv::ui::ProgressScale(max);
    // Large totals are scaled down: 70,000 sectors get a scale of 65,535/70,000, about 0.936, so
    // sector 35,000 lands near step 32,767. When the row is hidden, the former scale and maximum
    // stay.
    pbTotal->setMaximum(static_cast<int>(std::trunc(double(max) * TotalScale)));
  }
  if (visible == TotalVisible) return;
  TotalVisible = visible;
  for (QWidget* w : {static_cast<QWidget*>(pbTotal), static_cast<QWidget*>(lblTotal),
                     static_cast<QWidget*>(lblTotalProgress)})
    w->setVisible(visible);
  update();
}

void TStatusDisplayFrame::SetTrackMax(std::int32_t max) {
  if (max <= 0) {
    // An empty bar: a bar with maximum 0 would show a busy animation instead.
    TrackScale = 0.0;
    pbTrack->setMaximum(1);
    return;
  }
  TrackScale = orv::ui::ProgressScale(max);
  pbTrack->setMaximum(static_cast<int>(std::trunc(double(max) * TrackScale)));
}

// Takes sectors, not bar steps; the scale comes from the latest SetTotalMax that showed the row.
void TStatusDisplayFrame::SetTotalPosition(std::int32_t position) {
  pbTotal->setValue(orv::ui::ScaledPosition(position, TotalScale, pbTotal->maximum()));
}

void TStatusDisplayFrame::SetTrackPosition(std::int32_t position) {
  pbTrack->setValue(orv::ui::ScaledPosition(position, TrackScale, pbTrack->maximum()));
}

// --- the display ----------------------------------------------------------------------------

TFrameStatusDisplay::TFrameStatusDisplay(TStatusDisplayFrame* frame) : Frame(frame) {}

// The timer's callback captures the display, so it must not fire after this.
TFrameStatusDisplay::~TFrameStatusDisplay() { FakeTimer.Stop(); }

// The main thread is tested first, so a call from it runs at once even with SyncThread set. Queued
// updates run after the caller has returned, so callers must capture their arguments by value.
// With SyncThread, the main thread has to keep serving synchronised calls, or the worker waits on.
void TFrameStatusDisplay::OnMain(std::function<void()> update) {
  if (orv::dialogs::IsMainThread()) {
    update();
  } else if (SyncThread) {
    TThread::Synchronize(SyncThread, update);
  } else {
    // Queued on the frame: an update still queued when the frame goes is dropped with it.
    QMetaObject::invokeMethod(Frame, std::move(update), Qt::QueuedConnection);
  }
}

void TFrameStatusDisplay::AppendLog(const QStringList& lines) {
  std::lock_guard<std::mutex> l(FLogLock);
  FLog += lines;
}

QStringList TFrameStatusDisplay::Log() const {
  std::lock_guard<std::mutex> l(FLogLock);
  return FLog;
}

void TFrameStatusDisplay::SetTotal(std::int32_t sectors) {
  // Recorded before the screen update, so the engine reads the new total even while the update is
  // still queued.
  TStatusDisplay::SetTotal(sectors);
  OnMain([this, sectors] { Frame->SetTotalMax(sectors); });
}

void TFrameStatusDisplay::SetTrackTotal(std::int32_t sectors) {
  TStatusDisplay::SetTrackTotal(sectors);
  OnMain([this, sectors] { Frame->SetTrackMax(sectors); });
}

std::uintptr_t TFrameStatusDisplay::GetOwnerWindow() {
  // The frame's window; read here only, never used to touch it from a worker.
  return reinterpret_cast<std::uintptr_t>(Frame->window());
}

bool TFrameStatusDisplay::IsCancelled() {
  // The cancel latches: clearing CancelRequested later does not reset Cancelled.
  if (Frame->CancelRequested.load()) Cancelled = true;
  return Cancelled.load();
}

// --- texts ----------------------------------------------------------------------------------

void TFrameStatusDisplay::ShowStatusEx(int kind, int flags, int, std::int32_t code) {
  SetText(kind, flags, GetStatusText(code));
}

void TFrameStatusDisplay::ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args,
                                           std::int32_t code) {
  // Errors read as they do in the progress window.
  SetText(kind, flags, TWizardStatusDisplay::StatusArgsText(code, args));
}

void TFrameStatusDisplay::SetText(int kind, int flags, const QString& text) {
  // Logging comes before the log-only exit and outside OnMain, which keeps entries in call order
  // even when screen updates lag behind. skProgressNoLog stays out of the log even with sfLog.
  if ((flags & sfLog) && kind != skProgressNoLog)
    AppendLog(TWizardStatusDisplay::SplitLogText(kind == skError ? kSeparator + text + kSeparator : text));
  if (flags & sfLogOnly) return;
  OnMain([this, kind, flags, text] { ApplyText(kind, flags, text); });
}

void TFrameStatusDisplay::ApplyText(int kind, int, const QString& text) {
  switch (kind) {
    case skStatus: Frame->lblStatus->setText(text); break;
    case skProgress:
    case skProgressNoLog: Frame->lblProgress->setText(text); break;
    // Sets the frame's own title, not that of the window it is embedded in.
    case skCaption: Frame->setWindowTitle(text); break;
    case skStatus2: Frame->lblStatus2->setText(text); break;
    case skTimeRemaining: Frame->lblTimeRemaining->setText(text); break;
    // Kinds without a label, such as skError and skWarning, change nothing on screen; they leave a
    // trace only through sfLog.
    default: break;
  }
}

// --- progress -------------------------------------------------------------------------------

void TFrameStatusDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  if (orv::dialogs::IsMainThread() || SyncThread) {
    OnMain([this] { ApplyProgress(); });
    return;
  }
  // One queued update at a time: it shows the latest positions when it runs.
  if (!FProgressPending.exchange(true)) OnMain([this] { ApplyProgress(); });
}

void TFrameStatusDisplay::ApplyProgress() {
  // Cleared before the positions are read: a report arriving after the reads then queues a new
  // update. Cleared afterwards, that report could be lost and the bars left behind.
  FProgressPending = false;
  const std::int32_t total = Total, totalPos = TotalPosition, trackTotal = TrackTotal,
                     trackPos = TrackPosition;
  Frame->SetTotalPosition(totalPos);
  Frame->SetTrackPosition(trackPos);
  Frame->lblTrackProgress->setText(QStringLiteral("%1%").arg(TWizardStatusDisplay::Percent(trackPos, trackTotal)));
  // Without a track size the total also reads 0%: position 10 of 100 shows "0%" while the track
  // total is 0, though the total bar still moves.
  Frame->lblTotalProgress->setText(
      QStringLiteral("%1%").arg(trackTotal > 0 ? TWizardStatusDisplay::Percent(totalPos, total) : 0));
  if (Frame->CancelRequested.load()) Cancelled = true;
}

// --- boxes ----------------------------------------------------------------------------------

void TFrameStatusDisplay::ShowException(const std::exception& e) {
  // An abort by the user is not reported as an error.
  if (IsUserAbort(e)) return;
  MessageBox(TWizardStatusDisplay::ExceptionText(e), ApplicationTitle(), MB_ICONERROR);
}

int TFrameStatusDisplay::MessageBox(const QString& text, const QString& caption, unsigned flags) {
  QPointer<QWidget> owner = Frame->window();
  return orv::dialogs::TDialogService::Instance().MessageBox(owner, text, caption, flags);
}

int TFrameStatusDisplay::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  QString text, caption;
  // For an unknown code no box opens; MB_YESNO, for instance, is answered with IDNO.
  if (!TWizardStatusDisplay::QueryTexts(code, args, text, caption)) {
    QString line;
    const int answer = TWizardStatusDisplay::UnknownQueryAnswer(code, flags, line);
    AppendLog({line});
    return answer;
  }
  return MessageBox(text, caption, flags);
}

// --- fake progress --------------------------------------------------------------------------

void TFrameStatusDisplay::StartFakeProgress(std::int32_t milliseconds) {
  // With 100 as the track total each timer step is one percent: 300 milliseconds give 100 steps of
  // 3. This replaces the real track total, so the next real track must set its own. The total
  // position is kept.
  SetTrackTotal(100);
  SetProgress(0, TotalPosition);
  OnMain([this, milliseconds] {
    // Ticks run on the main thread, so each SetProgress draws at once.
    FakeTimer.Start(Frame, milliseconds, [this] { SetProgress(TrackPosition + 1, TotalPosition); });
  });
}

void TFrameStatusDisplay::StopFakeProgress() {
  // From a worker without SyncThread the stop is queued, so a few more steps may still be counted
  // after this returns; a start queued earlier still runs before it.
  OnMain([this] { FakeTimer.Stop(); });
}
