/*
 * Carries the texts, positions and questions of copy jobs to the screen and keeps each job's log,
 * for the main window and for an automation run's own window. A common base turns status codes
 * into text and gives it to the display's SetText, which stores log entries under a lock and then
 * passes the visible part to the main thread. Positions sit in atomics, and at most one queued
 * repaint per display picks up the newest. Questions go to a box or, when Unattended is set, are
 * answered at once and logged. The status bar's device display changes its widgets directly, and
 * the device icons are painted here too.
 */
#include "copier/ui/CopyDisplays.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "base/settings/DWRSett.h"
#include "copier/ConsoleDisplay.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/WriteProgressForm.h"
#include "copier/CopyTexts.h"
#include "copier/ui/CDCopyForm.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "ui_CDCopyForm.h"

namespace orv::copier {

namespace {

// Runs f on the main thread without waiting (at once when called there).
template <class F>
void OnMain(QObject* context, F f) {
  // A null context drops the call. Because a call from another thread runs later, f must hold
  // copies of what it needs, not references to the caller's locals. Qt discards a queued call
  // whose context is destroyed before delivery.
  if (!context) return;
  if (QThread::currentThread() == context->thread()) f();
  else QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

// Computes in double, so large positions cannot overflow. With the default rounding mode, halves
// go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. A position
// beyond the total gives more than 100, so callers that need a limit apply it themselves.
int Percent(std::int64_t position, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(position) * 100.0 / static_cast<double>(total)));
}

const QString kSeparator = QString(52, QLatin1Char('-'));

}  // namespace

// =============================================================================================
// Both job displays

void TCopyDisplayBase::EnableCancel(bool enable) { OnCancelEnabled(enable); }

// The third parameter is ignored; the text depends on the code alone, while kind and flags decide
// in SetText where it appears and whether it is logged.
void TCopyDisplayBase::ShowStatusEx(int kind, int flags, int, std::int32_t code) {
  SetText(kind, flags, GetCopyStatusText(code));
}

void TCopyDisplayBase::ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) {
  SetText(kind, flags, CopyStatusArgsText(code, args));
}

// A user's abort is not an error and leaves neither entry nor box. Otherwise the entry is written
// first, so the log already holds it while the box waits. When Unattended is set, the box's own
// answer line follows as a second entry.
void TCopyDisplayBase::ShowException(const std::exception& e) {
  if (IsUserAbort(e)) return;
  const QString text = CopyExceptionText(e);
  SetText(skError, sfLog | sfLogOnly, text);
  MessageBox(text, ApplicationTitle(), MB_ICONERROR);
}

int TCopyDisplayBase::MessageBox(const QString& text, const QString& caption, unsigned flags) {
  if (Unattended) return AnswerNobodyThere(text, caption, flags);
  return orv::dialogs::TDialogService::Instance().MessageBoxCentered(Owner(), text, caption, flags | ExtraBoxFlags);
}

// Line breaks become spaces so that the question stays one line on stderr and in the log; a "\r\n"
// leaves two spaces. With caption "Copy" and text "Go on?" the line begins "Copy: Go on?
// [answered". sfLogOnly keeps it off the visible status label.
int TCopyDisplayBase::AnswerNobodyThere(const QString& text, const QString& caption, unsigned flags) {
  const int answer = orv::copier::AnswerUnattended(flags);
  QString shown = text;
  shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString line = (caption.isEmpty() ? QString() : caption + QStringLiteral(": ")) + shown +
                       QStringLiteral(" [answered %1]").arg(orv::dialogs::ResultName(answer));
  std::fprintf(stderr, "copyloom: %s\n", qPrintable(line));
  SetText(skStatus, sfLog | sfLogOnly, line);
  return answer;
}

int TCopyDisplayBase::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  QString text, caption;
  // A code without a text cannot be shown, so the job gets the answer that Escape would give for
  // these buttons, and the log records it.
  if (GetCopyQueryText(code, text, caption) == 0) {
    const int answer = orv::dialogs::EscapeResultOf(flags);
    SetText(skWarning, sfLog | sfLogOnly,
            QStringLiteral("Question %1 is unknown to the copier: answered \"%2\".")
                .arg(code)
                .arg(orv::dialogs::ResultName(answer)));
    return answer;
  }
  // Only this question has placeholders in its caption as well. The other texts are formatted only
  // when there are arguments, and otherwise are shown exactly as stored.
  if (code == 1001) {
    text = FormatText(text, args);
    caption = FormatText(caption, args);
  } else if (!args.empty()) {
    text = FormatText(text, args);
  }
  if (Unattended) return AnswerNobodyThere(text, caption, flags);
  return orv::dialogs::TDialogService::Instance().MessageBoxCentered(Owner(), text, caption, flags | ExtraBoxFlags);
}

// =============================================================================================
// The main window's display

TCopyStatusDisplay::TCopyStatusDisplay(TCDCopyForm* form) : FForm(form) {}

QWidget* TCopyStatusDisplay::Owner() const { return FForm.data(); }

// The main window has one button for both starting and cancelling, so allowing cancel means
// enabling btnStart. The captured form is tested again inside the call, since the window may have
// gone by the time it runs.
void TCopyStatusDisplay::OnCancelEnabled(bool enable) {
  OnMain(FForm.data(), [form = FForm, enable] {
    if (!form) return;
    form->ui()->btnStart->setEnabled(enable);
  });
}

void TCopyStatusDisplay::SetText(int kind, int flags, const QString& text) {
  if ((flags & sfLog) && (kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5)) {
    std::lock_guard<std::mutex> l(FLock);
    // The kind travels as the entry's first character, raised by one so that kind 0 does not
    // become a null character: kind 3 is stored as character 4. LogPageLines takes it off again,
    // so both places must change together.
    FLog << QString(QChar(kind + 1)) + text;
  }
  if ((flags & sfLog) && kind != skProgressNoLog && GlobalSettings().ODSLog()) {
    QString line = text;
    if (kind == 1 || kind == 3) line = QStringLiteral("  ") + line;
    if (kind == 4) line = QStringLiteral("\r\n%1\r\n%2\r\n%1\r\n").arg(kSeparator, line);
    std::cerr << "CL: " << line.toStdString() << std::endl;
  }
  if (flags & sfLogOnly) return;
  // Copied here, on the caller's thread, so that the queued call shows the method that applied
  // when the text was set.
  const QString method = MethodText;
  OnMain(FForm.data(), [form = FForm, kind, text, method] {
    if (!form) return;
    auto* ui = form->ui();
    switch (kind) {
      case skStatus: form->SetStatusTextLabel(text); break;
      case skProgress:
      case skProgressNoLog: ui->lblProgress->setText(text); break;
      case skStatus2: ui->lblCopies->setText(text + QStringLiteral(" (") + method + QStringLiteral(")")); break;
      case skTimeRemaining:
        // While a simulation runs the panel says so even without a time: an empty text shows
        // "Simulation", and "1:20" shows "Simulation: 1:20". The running flag is read when the
        // call executes, not when it was queued.
        form->StatusPanel0->setText(form->SimulationRunning()
                                        ? (text.isEmpty() ? QStringLiteral("Simulation")
                                                          : QStringLiteral("Simulation: ") + text)
                                        : text);
        break;
      default: break;
    }
  });
}

// The base stores the positions first, so they are kept even when nothing is drawn. Without both
// totals there is no percentage, and the call ends before it claims the pending flag.
void TCopyStatusDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  if (Total.load() <= 0 || TrackTotal.load() <= 0) return;
  // One update waits for the window at a time; it shows the latest positions when it runs, so a
  // fast job never floods the window's queue.
  if (FProgressPending.exchange(true)) return;
  OnMain(FForm.data(), [this, form = FForm] {
    // Cleared before the positions are read: one that arrives from now on queues a new update.
    // Clearing it after the reads could leave the last position undrawn.
    FProgressPending = false;
    if (!form) return;
    // The totals are loaded again because they may have changed since the call was queued.
    const std::int32_t total = Total.load(), trackTotal = TrackTotal.load();
    if (total <= 0 || trackTotal <= 0) return;
    const int track = Percent(TrackPosition.load(), trackTotal);
    const int all = Percent(TotalPosition.load(), total);
    auto* ui = form->ui();
    ui->pbTrack->setValue(std::min(track, 100));
    ui->lblTrackProgress->setText(QStringLiteral("%1%").arg(std::min(track, 100)));
    ui->pbTotal->setValue(std::min(all, 100));
    ui->lblTotalProgress->setText(QStringLiteral("%1%").arg(std::min(all, 100)));
  });
}

// Returns a copy taken under the lock, so the caller can go through it while the job's thread goes
// on adding entries.
QStringList TCopyStatusDisplay::Log() const {
  std::lock_guard<std::mutex> l(FLock);
  return FLog;
}

QStringList TCopyStatusDisplay::LogLines() const { return LogPageLines(Log()); }

// Turns stored entries into page lines, one per list element. The kind is read back from the first
// character. An entry of several lines is split only at the end, so the indent of kinds 1 and 3
// reaches its first line only.
QStringList TCopyStatusDisplay::LogPageLines(const QStringList& entries) {
  QStringList out;
  for (const QString& entry : entries) {
    if (entry.isEmpty()) continue;
    const int kind = entry.at(0).unicode() - 1;
    QString line = entry.mid(1);
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (kind == 1 || kind == 3) {
      // The indent goes behind a three-character mark, so the marks stay aligned at the left: "[1]
      // Reading" becomes "[1]   Reading", while a plain "Reading" becomes "  Reading".
      if (line.startsWith(QLatin1Char('['))) line.insert(3, QStringLiteral("  "));
      else line.prepend(QStringLiteral("  "));
    }
    if (kind == 4) line = kSeparator + QLatin1Char('\n') + line + QLatin1Char('\n') + kSeparator;
    out << line.split(QLatin1Char('\n'));
  }
  return out;
}

// =============================================================================================
// The automation run's display

TSimpleStatusDisplay::TSimpleStatusDisplay(bool stayOnTop) {
  FForm = new TWriteProgressForm(nullptr);
  // Closing the window must not delete it, because this display owns it and still uses it until
  // the destructor runs.
  FForm->setAttribute(Qt::WA_DeleteOnClose, false);
  // Set before show(), since Qt hides a visible window when its flags change.
  if (stayOnTop) FForm->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  FForm->show();
}

// Must run on the main thread, where StopFakeProgress acts at once; elsewhere it would only queue
// a call that uses this object after its end. Deleting the form also discards calls still queued
// to it, some of which use this display.
TSimpleStatusDisplay::~TSimpleStatusDisplay() {
  StopFakeProgress();
  if (FForm) {
    FForm->hide();
    delete FForm.data();
  }
}

QWidget* TSimpleStatusDisplay::Owner() const { return FForm.data(); }

std::uintptr_t TSimpleStatusDisplay::GetOwnerWindow() { return 0; }

bool TSimpleStatusDisplay::IsCancelled() {
  // The progress window's own Cancel (its close box included) counts as the client's cancel.
  if (FForm && FForm->Cancelled()) Cancelled = true;
  return Cancelled.load();
}

void TSimpleStatusDisplay::OnCancelEnabled(bool enable) {
  OnMain(FForm.data(), [form = FForm, enable] {
    if (!form) return;
    // Puts the focus on the form itself first, since Qt would move it from a disabled button to
    // some other widget.
    if (!enable) form->setFocus();
    form->btnCancel->setEnabled(enable);
  });
}

// The total is kept twice: the base's value serves the percentage labels, the form's maximum its
// bar.
void TSimpleStatusDisplay::SetTotal(std::int32_t sectors) {
  TStatusDisplay::SetTotal(sectors);
  OnMain(FForm.data(), [form = FForm, sectors] {
    if (form) form->SetTotalMax(sectors);
  });
}

void TSimpleStatusDisplay::SetTrackTotal(std::int32_t sectors) {
  TStatusDisplay::SetTrackTotal(sectors);
  OnMain(FForm.data(), [form = FForm, sectors] {
    if (form) form->SetTrackMax(sectors);
  });
}

void TSimpleStatusDisplay::SetText(int kind, int flags, const QString& text) {
  if ((flags & sfLog) && kind != skProgressNoLog) {
    // Errors are framed by separator lines, then split so that each log element is one line: an
    // error of two lines adds four elements. No kind is stored, so LogLines can return this log
    // unchanged.
    const QString framed = kind == skError ? kSeparator + QLatin1Char('\n') + text + QLatin1Char('\n') + kSeparator : text;
    std::lock_guard<std::mutex> l(FLock);
    FLog << framed.split(QLatin1Char('\n'));
  }
  if (flags & sfLogOnly) return;
  OnMain(FForm.data(), [form = FForm, kind, text] {
    if (!form) return;
    switch (kind) {
      case skStatus: form->lblStatus->setText(text); break;
      case skProgress:
      case skProgressNoLog: form->lblProgress->setText(text); break;
      case skCaption: form->setWindowTitle(text); break;
      case skStatus2: form->lblStatus2->setText(text); break;
      case skTimeRemaining: form->lblTimeRemaining->setText(text); break;
      default: break;
    }
  });
}

// Zero totals are let through here, unlike in the main window's display; ApplyProgress shows them
// as 0%.
void TSimpleStatusDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  if (FProgressPending.exchange(true)) return;
  OnMain(FForm.data(), [this, form = FForm] {
    FProgressPending = false;
    if (form) ApplyProgress();
  });
}

// Runs on the main thread with the form known to exist, as SetProgress checks. The total label
// stays at 0% until both totals are set.
void TSimpleStatusDisplay::ApplyProgress() {
  const std::int32_t track = TrackPosition.load(), all = TotalPosition.load();
  const std::int32_t trackTotal = TrackTotal.load(), total = Total.load();
  FForm->SetTotalPosition(all);
  FForm->SetTrackPosition(track);
  FForm->lblTrackProgress->setText(QStringLiteral("%1%").arg(trackTotal <= 0 ? 0 : Percent(track, trackTotal)));
  const QString totalText = QStringLiteral("%1%").arg(total <= 0 || trackTotal <= 0 ? 0 : Percent(all, total));
  FForm->lblTotalProgress->setText(totalText);
  const int state = FForm->isMinimized() ? 1 : 0;
  if (state != FLastWindowState) {
    // The caption is saved only at the change to minimized and put back at the change from it.
    // Saving it on each update would pile up the prefixes, as in "43% 42% Writing".
    if (state == 1) FSavedCaption = FForm->windowTitle();
    else FForm->setWindowTitle(FSavedCaption);
    FLastWindowState = state;
  }
  if (state == 1) FForm->setWindowTitle(totalText + QLatin1Char(' ') + FSavedCaption);
  if (FForm->Cancelled()) Cancelled = true;
}

// Moves the track bar by time where no real positions come in: the track total becomes 100 and
// each tick adds one. For 30000 ms the interval is 300 ms, so 100 ticks fill the bar. The overall
// position is left as it is. Stopping first keeps it to one timer, and the timer is created on the
// main thread because that thread's event loop drives it.
void TSimpleStatusDisplay::StartFakeProgress(std::int32_t milliseconds) {
  OnMain(FForm.data(), [this, form = FForm, milliseconds] {
    if (!form) return;
    StopFakeProgress();
    FFakeRemaining = milliseconds;
    SetTrackTotal(100);
    SetProgress(0, TotalPosition.load());
    auto* timer = new QTimer(form);
    const int interval = std::max(1, milliseconds / 100);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, form, [this, interval] {
      FFakeRemaining -= interval;
      // The tick that brings the remainder to exactly 0 still counts, which gives the hundredth
      // step. Later ticks change nothing, though the timer runs until StopFakeProgress.
      if (FFakeRemaining >= 0) SetProgress(TrackPosition.load() + 1, TotalPosition.load());
    });
    timer->start();
    FFakeTimer = timer;
  });
}

void TSimpleStatusDisplay::StopFakeProgress() {
  OnMain(FForm.data(), [this] {
    if (FFakeTimer) delete FFakeTimer.data();
    FFakeTimer = nullptr;
  });
}

QStringList TSimpleStatusDisplay::LogLines() const {
  std::lock_guard<std::mutex> l(FLock);
  return FLog;
}

// QSaveFile writes to a temporary file that replaces the target only in commit(), so a failure at
// any step returns false and leaves an existing file as it was. The text ends with one line break,
// even for an empty log.
bool TSimpleStatusDisplay::SaveLog(const QString& fileName) const {
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = LogLines().join(QLatin1Char('\n')).toUtf8() + '\n';
  if (f.write(text) != text.size()) return false;
  return f.commit();
}

// =============================================================================================
// The status bar's device display

TCopyDeviceStatusDisplay::TCopyDeviceStatusDisplay(TCDCopyForm* form) : FForm(form), FTimer(new QTimer(form)) {
  // Each tick moves one step and wraps to 0 after Maximum, so a maximum of 10 shows the eleven
  // positions 0 to 10 in turn.
  QObject::connect(FTimer, &QTimer::timeout, form, [this] { SetProgress(Position + 1 > Maximum ? 0 : Position + 1); });
}

// The timer is also a child of the form. The form holds this display as a member, which goes
// before Qt deletes the children, so the timer is freed once.
TCopyDeviceStatusDisplay::~TCopyDeviceStatusDisplay() { delete FTimer; }

void TCopyDeviceStatusDisplay::SetStatusText(const QString& text) { FForm->StatusPanel0->setText(text); }

void TCopyDeviceStatusDisplay::StartProgress(std::int32_t maximum) {
  Maximum = maximum;
  Paint();
}

void TCopyDeviceStatusDisplay::SetProgress(std::int32_t position) {
  Position = position;
  Paint();
}

void TCopyDeviceStatusDisplay::Paint() {
  QProgressBar* bar = FForm->StatusPanel1;
  // A maximum of 0 would switch QProgressBar to its endless busy look, so the bar gets at least 1
  // and, with no maximum set, the value 0.
  bar->setMaximum(std::max(Maximum, 1));
  bar->setValue(Maximum > 0 && Position > 0 ? std::min(Position, Maximum) : 0);
}

// An interval of 0 or less ends the animation and leaves the bar full at 10 of 10. Otherwise the
// bar restarts from 0; at 200 ms it reaches the end after 2 seconds and starts over one tick
// later.
void TCopyDeviceStatusDisplay::SetAnimation(std::int32_t intervalMs) {
  if (intervalMs <= 0) {
    FTimer->stop();
    Maximum = 10;
    SetProgress(10);
    return;
  }
  FTimer->setInterval(intervalMs);
  StartProgress(10);
  SetProgress(0);
  FTimer->start();
}

void TCopyDeviceStatusDisplay::SetBusy(bool busy) {
  // Stored before the two calls, so that they already find the new state.
  FForm->DeviceBusy = busy;
  FForm->UpdateControls();
  FForm->LoadRecorderInfo();
}

void TCopyDeviceStatusDisplay::SetIcon(int resource) {
  FIcon = resource;
  QLabel* icon = FForm->findChild<QLabel*>(QStringLiteral("StatusIcon"));
  // Without the label only the number is kept. Resource 0, or one without an icon, clears the
  // picture.
  if (!icon) return;
  const QIcon i = resource ? DeviceIconOf(resource) : QIcon();
  icon->setPixmap(i.isNull() ? QPixmap() : i.pixmap(16, 16));
}

void TCopyDeviceStatusDisplay::SelectionChanged() { FForm->UpdateControls(); }

// =============================================================================================
// Icons

namespace {

QPixmap Canvas() {
  QPixmap p(16, 16);
  // A new pixmap's contents are undefined until it is filled.
  p.fill(Qt::transparent);
  return p;
}

void DrawDisc(QPainter& g, QRectF r) {
  g.setPen(QPen(QColor(90, 90, 110), 1));
  g.setBrush(QColor(200, 210, 235));
  g.drawEllipse(r);
  g.setBrush(Qt::white);
  const QPointF c = r.center();
  // The two values are radii, so the hole is a third of the disc's width.
  g.drawEllipse(c, r.width() / 6, r.height() / 6);
}

void DrawDrive(QPainter& g, QColor face) {
  g.setPen(QColor(60, 60, 60));
  g.setBrush(face);
  // With a one-pixel pen the outline reaches one pixel beyond the given width, so this one ends at
  // column 15, the last of the canvas.
  g.drawRect(1, 5, 14, 7);
  g.setBrush(QColor(30, 30, 30));
  g.drawRect(3, 7, 8, 1);
  g.setBrush(QColor(40, 200, 40));
  g.drawRect(12, 10, 1, 1);
}

}  // namespace

QIcon DeviceImage(int image, bool withDisc) {
  QPixmap p = Canvas();
  {
    // The surrounding block ends the painter before the icon is made from the pixmap. An unknown
    // image leaves the canvas empty, apart from the disc if one is asked for.
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (image) {
      case diReader: DrawDrive(g, QColor(220, 220, 220)); break;
      case diRecorder:
        DrawDrive(g, QColor(220, 220, 220));
        g.setBrush(QColor(220, 30, 30));
        g.drawEllipse(QPointF(13, 4), 2, 2);
        break;
      case diChanger:
        g.setPen(QColor(60, 60, 60));
        g.setBrush(QColor(180, 180, 200));
        g.drawRect(1, 1, 14, 14);
        for (int y = 4; y < 14; y += 3) g.drawLine(3, y, 12, y);
        break;
      case diMagazine:
        g.setPen(QColor(90, 70, 30));
        g.setBrush(QColor(230, 200, 120));
        g.drawRect(2, 3, 12, 11);
        for (int y = 6; y < 14; y += 3) g.drawLine(4, y, 11, y);
        break;
      case diSlot:
        g.setPen(QColor(90, 90, 90));
        g.setBrush(QColor(240, 240, 240));
        g.drawRect(1, 6, 14, 4);
        break;
      case diPort:
        g.setPen(QColor(90, 90, 90));
        g.setBrush(QColor(200, 230, 200));
        g.drawRect(1, 5, 14, 6);
        g.drawLine(4, 8, 12, 8);
        g.drawLine(9, 6, 12, 8);
        g.drawLine(9, 10, 12, 8);
        break;
      case diChangerDrive: DrawDrive(g, QColor(200, 200, 225)); break;
      case diPrinter:
        g.setPen(QColor(60, 60, 60));
        g.setBrush(QColor(210, 210, 210));
        g.drawRect(1, 6, 14, 6);
        g.setBrush(Qt::white);
        g.drawRect(4, 2, 8, 4);
        break;
      case diHardDisk:
        g.setPen(QColor(60, 60, 60));
        g.setBrush(QColor(170, 170, 170));
        g.drawRoundedRect(QRectF(1, 4, 14, 8), 2, 2);
        g.setBrush(QColor(40, 200, 40));
        g.drawRect(11, 9, 2, 1);
        break;
      default: break;
    }
    if (withDisc) DrawDisc(g, QRectF(7, 7, 8.5, 8.5));
  }
  return QIcon(p);
}

QIcon DeviceIconOf(int resource) {
  switch (resource) {
    case 1000: return DeviceImage(diRecorder, true);   // the "Write" page
    case 1001: return DeviceImage(diReader, true);     // the "Read" page
    case 1011: return DeviceImage(diHardDisk, false);  // the "Hard Disk" page
    case 1003: return DeviceImage(diChanger, false);
    case 1004: return DeviceImage(diMagazine, false);
    case 5001: {  // simulation
      QPixmap p = Canvas();
      QPainter g(&p);
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(QColor(30, 90, 170));
      g.setBrush(QColor(120, 180, 240));
      g.drawEllipse(1, 1, 14, 14);
      g.setPen(QPen(Qt::white, 2));
      g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("S"));
      return QIcon(p);
    }
    case 5002: {  // a changer that could not be initialised
      QPixmap p = Canvas();
      QPainter g(&p);
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(Qt::NoPen);
      g.setBrush(QColor(210, 40, 40));
      g.drawEllipse(1, 1, 14, 14);
      g.setPen(QPen(Qt::white, 2));
      g.drawLine(5, 5, 11, 11);
      g.drawLine(11, 5, 5, 11);
      return QIcon(p);
    }
    default:
      // The remaining numbers map in order to the image values, so 1005 gives image 3. This ties
      // them to the order of those values. 1003 and 1004 never get here, as their own cases come
      // first.
      if (resource >= 1002 && resource <= 1009) return DeviceImage(resource - 1002, false);
      return QIcon();
  }
}

}  // namespace orv::copier
