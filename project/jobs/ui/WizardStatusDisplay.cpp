/*
 * Drives a progress window from whichever thread reports on a writing job. Status calls are turned
 * into text and go through SetText, which records warnings and log lines on the calling thread and
 * then hands the window change to ApplyText by way of OnMain. Positions take a separate path,
 * where SetProgress merges bursts from other threads into one pending UpdateProgress. Questions
 * and exceptions are first turned into text and then shown as boxes over the same window. A cancel
 * from the window ends up in the inherited Cancelled flag. Where no real positions exist,
 * TFakeProgress feeds SetProgress from a timer.
 */
#include "project/jobs/ui/WizardStatusDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "base/ui/MsgBoxes.h"
#include "base/tools/Tools.h"
#include "base/ui/WriteProgressForm.h"
#include "engine/EngineCodes.h"
#include "platform/vcl/QueuedCall.h"
#include "platform/win/DialogService.h"

namespace {

const QString kSeparator = QStringLiteral("\r\n---------------------------------------------------------\r\n");

// Without an application object there is no main thread to compare with, so the caller counts as
// being on it and work runs directly.
bool OnMainThread() {
  return !qApp || QThread::currentThread() == qApp->thread();
}

}  // namespace

TWizardStatusDisplay::TWizardStatusDisplay(bool clientOwned, QWidget* clientWindow) {
  FForm = clientOwned ? TWriteProgressForm::CreateParented(clientWindow) : new TWriteProgressForm(nullptr);
  // FForm is the connection's context object, so the handler that captures this display goes away
  // with the window.
  QObject::connect(FForm->btnCancel, &QPushButton::clicked, FForm, [this] { Cancelled = true; });
  FForm->show();
  // Records the starting state so that the first UpdateProgress sees a minimize or restore only if
  // one has happened since.
  FLastWindowState = static_cast<int>(FForm->windowState() & Qt::WindowMinimized);
}

TWizardStatusDisplay::~TWizardStatusDisplay() {
  // The timer's step calls back into this display and its window, so it is stopped before either
  // goes away.
  FFake.Stop();
  if (FForm) {
    FForm->hide();
    delete FForm;   // also drops the queued calls posted to it
    FForm = nullptr;
  }
}

// Work from the main thread runs at once and can therefore overtake calls that other threads
// queued earlier; only the queued calls keep their order among themselves.
void TWizardStatusDisplay::OnMain(std::function<void()> fn) {
  if (OnMainThread()) {
    fn();
    return;
  }
  orv::vcl::QueueCall(FForm, std::move(fn));
}

QStringList TWizardStatusDisplay::Log() const {
  std::lock_guard<std::mutex> l(FLogLock);
  return FLog;
}

QStringList TWizardStatusDisplay::Warnings() const {
  std::lock_guard<std::mutex> l(FLogLock);
  return FWarnings;
}

void TWizardStatusDisplay::AppendLog(const QStringList& lines) {
  std::lock_guard<std::mutex> l(FLogLock);
  FLog += lines;
}

QString TWizardStatusDisplay::TimeRemainingText(const TFormatArgs& args) {
  std::int64_t ms = 0;
  if (!args.empty()) {
    // The time may arrive as a 64-bit or a 32-bit integer; with no argument or another type it
    // stays 0 ms.
    if (auto p = std::get_if<std::int64_t>(&args[0])) ms = *p;
    else if (auto q = std::get_if<std::int32_t>(&args[0])) ms = *q;
  }
  return QStringLiteral("%1 remaining").arg(QString::fromStdString(MillisecondsToText(ms)));
}

int TWizardStatusDisplay::Percent(std::int32_t position, std::int32_t total) {
  // A position past its total (a track's run-out, a verification pass) still reads 100 %.
  if (total <= 0) return 0;
  // The division is done in double, so large sector counts cannot overflow. With the default
  // rounding mode 1 of 8 (12.5) gives 12 and 3 of 8 (37.5) gives 38; 350 of 300 is held at 100 and
  // a negative position at 0.
  return std::clamp(static_cast<int>(std::nearbyint(double(position) / total * 100.0)), 0, 100);
}

// --- bars and cancel -----------------------------------------------------------------------

void TWizardStatusDisplay::SetTotal(std::int32_t sectors) {
  TStatusDisplay::SetTotal(sectors);
  OnMain([this, sectors] { FForm->SetTotalMax(sectors); });
}

void TWizardStatusDisplay::SetTrackTotal(std::int32_t sectors) {
  TStatusDisplay::SetTrackTotal(sectors);
  OnMain([this, sectors] { FForm->SetTrackMax(sectors); });
}

std::uintptr_t TWizardStatusDisplay::GetOwnerWindow() {
  QWidget* w = nullptr;
  if (qApp) {
    // If several windows match, the last one found wins; if none does, the result is 0.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isWindow() && top != FForm && top->objectName() == QLatin1String("MainWindow")) w = top;
  }
  return reinterpret_cast<std::uintptr_t>(w);
}

void TWizardStatusDisplay::EnableCancel(bool enable) {
  // The flag changes at once on the calling thread, while the button may follow later through the
  // queue.
  FCancelEnabled = enable;
  OnMain([this, enable] {
    // Focus is dropped before disabling, because Qt would otherwise move it from the disabled
    // button to another widget.
    if (!enable && FForm->focusWidget()) FForm->focusWidget()->clearFocus();
    FForm->btnCancel->setEnabled(enable);
  });
}

// --- texts ----------------------------------------------------------------------------------

void TWizardStatusDisplay::ShowStatusEx(int kind, int flags, int device, std::int32_t code) {
  FDeviceIndex = device;
  SetText(kind, flags, GetStatusText(code));
}

QString TWizardStatusDisplay::StatusArgsText(std::int32_t code, const TFormatArgs& args) {
  // The engine's text takes the error table for negative codes and gives the bare details for 26.
  if (code == DWR_STAT_ERRORDETAILS) return QStringLiteral("Extended information:\n") + FormatStatusText(code, args);
  if (code == DWR_STAT_TIMEREMAINING_MS) return TimeRemainingText(args);
  return FormatStatusText(code, args);
}

void TWizardStatusDisplay::ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                                            std::int32_t code) {
  FDeviceIndex = device;
  SetText(kind, flags, StatusArgsText(code, args));
}

void TWizardStatusDisplay::SetText(int kind, int flags, const QString& text) {
  // Warnings are collected whatever the flags say, so one that is neither logged nor shown still
  // appears in Warnings().
  if (kind == skWarning) {
    // The lock ends with this block, since AppendLog below takes the same non-recursive mutex and
    // would deadlock if it were still held.
    std::lock_guard<std::mutex> l(FLogLock);
    if (!FWarnings.contains(text)) FWarnings << text;
  }
  // skProgressNoLog stays out of the log even when sfLog is set.
  if ((flags & sfLog) && kind != skProgressNoLog) {
    const QString logged = kind == skError ? kSeparator + text + kSeparator : text;
    AppendLog(SplitLogText(logged));
  }
  if (flags & sfLogOnly) return;
  OnMain([this, kind, flags, text] { ApplyText(kind, flags, text); });
}

// Errors and warnings have no case here and change nothing in the window; they reach the user
// through the log, the warning list or a box.
void TWizardStatusDisplay::ApplyText(int kind, int /*flags*/, const QString& text) {
  switch (kind) {
    case skStatus:
      FForm->lblStatus->setText(text);
      if (OnStatus) OnStatus(text);
      break;
    case skProgress:
    case skProgressNoLog: FForm->lblProgress->setText(text); break;
    case skCaption: FForm->setWindowTitle(text); break;
    case skStatus2: FForm->lblStatus2->setText(text); break;
    case skTimeRemaining: FForm->lblTimeRemaining->setText(text); break;
    default: break;
  }
}

// --- progress -------------------------------------------------------------------------------

void TWizardStatusDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  if (OnMainThread()) {
    UpdateProgress();
    return;
  }
  // One pending update at a time: it shows the latest positions when it runs.
  if (!FProgressPending.exchange(true))
    orv::vcl::QueueCall(FForm, [this] { UpdateProgress(); });
}

void TWizardStatusDisplay::UpdateProgress() {
  // Cleared before the positions are read, so a SetProgress arriving during this update queues
  // another one. Clearing it at the end could lose the last position.
  FProgressPending = false;
  const std::int32_t total = Total, totalPos = TotalPosition, trackTotal = TrackTotal,
                     trackPos = TrackPosition;
  FForm->SetTotalPosition(totalPos);
  FForm->SetTrackPosition(trackPos);
  const int trackPercent = Percent(trackPos, trackTotal);
  // The total reads 0% until a track total is set: position 500 of 1000 with a track total of 0
  // shows 0%, not 50%.
  const int totalPercent = trackTotal > 0 ? Percent(totalPos, total) : 0;
  const QString totalText = QStringLiteral("%1%").arg(totalPercent);
  FForm->lblTrackProgress->setText(QStringLiteral("%1%").arg(trackPercent));
  FForm->lblTotalProgress->setText(totalText);
  const int state = static_cast<int>(FForm->windowState() & Qt::WindowMinimized);
  if (state != FLastWindowState) {
    if (state) FNormalCaption = FForm->windowTitle();
    else FForm->setWindowTitle(FNormalCaption);
    FLastWindowState = state;
  }
  // Built from the saved caption rather than the current title, so percentages do not pile up with
  // each update.
  if (state) FForm->setWindowTitle(totalText + QLatin1Char(' ') + FNormalCaption);
  // The window's cancel counts once: a later clear of the display's flag (a new pass) stays.
  if (FForm->Cancelled() && !FFormCancelSeen) {
    FFormCancelSeen = true;
    Cancelled = true;
  }
}

// --- boxes ----------------------------------------------------------------------------------

QString TWizardStatusDisplay::ExceptionText(const std::exception& e) {
  if (IsUserAbort(e)) return QString();
  auto* we = dynamic_cast<const EWritingError*>(&e);
  QString text;
  // An exception of another type, or a writing error with code 0, has only its what() text to
  // show, read as UTF-8.
  if (!we || we->Code() == 0) {
    text = QString::fromUtf8(e.what());
  } else {
    text = we->Text();
    if (we->Info().HasInfo)
      text += QStringLiteral("\n\r") + QStringLiteral("Extended information:\n") +
              WritingErrorDetails(we->Info());
  }
  return ErrorBoxText(text);
}

void TWizardStatusDisplay::ShowException(const std::exception& e) {
  // ExceptionText is empty for a user abort, so returning here avoids an empty error box.
  if (IsUserAbort(e)) return;
  MessageBox(ExceptionText(e), ApplicationTitle(), MB_ICONERROR);
}

int TWizardStatusDisplay::MessageBox(const QString& text, const QString& caption, unsigned flags) {
  return MessageBoxCentered(FForm, text, caption, flags);
}

bool TWizardStatusDisplay::QueryTexts(std::int32_t code, const TFormatArgs& args, QString& text, QString& caption) {
  if (GetQueryText(code, &text, &caption) == 0) return false;
  // Only this question has its caption formatted, and it is formatted even without arguments.
  // Other questions without arguments keep the table's text unchanged.
  if (code == DWR_REQ_CONFIRMMEDIUMOVERWRITE) {
    text = FormatText(text, args);
    caption = FormatText(caption, args);
  } else if (!args.empty()) {
    text = FormatText(text, args);
  }
  return true;
}

int TWizardStatusDisplay::UnknownQueryAnswer(std::int32_t code, unsigned flags, QString& logLine) {
  const int answer = orv::dialogs::EscapeResultOf(flags);
  logLine = QStringLiteral("Unknown question %1 answered with %2 without asking.").arg(code).arg(answer);
  qWarning("%s", qPrintable(logLine));
  return answer;
}

int TWizardStatusDisplay::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  QString text, caption;
  if (!QueryTexts(code, args, text, caption)) {
    QString line;
    const int answer = UnknownQueryAnswer(code, flags, line);
    AppendLog({line});
    return answer;
  }
  return MessageBoxCentered(FForm, text, caption, flags);
}

// --- fake progress --------------------------------------------------------------------------

void TWizardStatusDisplay::StartFakeProgress(std::int32_t milliseconds) {
  // With a track total of 100, each timer step is one percent of the track bar; the total position
  // is left where it is.
  SetTrackTotal(100);
  SetProgress(0, TotalPosition);
  OnMain([this, milliseconds] {
    FFake.Start(FForm, milliseconds, [this] { SetProgress(TrackPosition + 1, TotalPosition); });
  });
}

void TWizardStatusDisplay::StopFakeProgress() {
  OnMain([this] { FFake.Stop(); });
}

// --- fake progress timer --------------------------------------------------------------------

void TFakeProgress::Start(QObject* owner, std::int32_t milliseconds, std::function<void()> step) {
  Stop();
  FRemaining = milliseconds;
  // 5000 ms gives a 50 ms interval and 100 steps. The division truncates, so 250 ms gives 2 ms and
  // 125 steps, with Percent holding the label at 100, while 50 ms gives 1 ms and only 50 steps.
  FInterval = std::max<std::int32_t>(milliseconds / 100, 1);
  FStep = std::move(step);
  FTimer = new QTimer(owner);
  FTimer->setInterval(FInterval);
  QObject::connect(FTimer, &QTimer::timeout, owner, [this] { Tick(); });
  FTimer->start();
}

void TFakeProgress::Stop() {
  // If the owner has already deleted the timer, the QPointer is null and the delete does nothing,
  // so Stop can be called repeatedly.
  delete FTimer.data();
  FTimer = nullptr;
}

void TFakeProgress::Tick() {
  FRemaining -= FInterval;
  // A remainder of exactly 0 still steps, which makes the hundredth step of a 5000 ms run happen;
  // the next tick goes negative and ends it.
  if (FRemaining >= 0) {
    if (FStep) FStep();
  } else if (FTimer) {
    // Stopped but not deleted, because Tick runs inside this timer's own timeout signal; the next
    // Start, Stop or the owner frees it.
    FTimer->stop();
  }
}
