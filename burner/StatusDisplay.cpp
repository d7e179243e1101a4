/*
 * Shows device work in the main window's status bar as text, progress and an icon. A job calls
 * StartProgress with its maximum and then SetProgress with each new position; the timer of
 * SetAnimation uses the same two values for the busy indicator. TProgressPanel holds no progress
 * of its own and paints from the display's Position and Max. With PumpMessages set, a progress
 * report also processes events, so other handlers can run inside the call.
 */
#include "burner/StatusDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>

#include "base/ui/TaskWindows.h"
#include "burner/Explorer.h"

TExplorerStatusDisplay::TExplorerStatusDisplay(TVCDExplorer* window) : FWindow(window) {
  Timer = new QTimer();
  QObject::connect(Timer, &QTimer::timeout, [this] {
    // The busy indicator steps through 0..Max and starts over.
    SetProgress(Position >= Max ? 0 : Position + 1);
  });
  LastPump.start();
}

// The timer has no parent and its handler uses this object, so it must be deleted here.
TExplorerStatusDisplay::~TExplorerStatusDisplay() { delete Timer; }

void TExplorerStatusDisplay::SetStatusText(const QString& text) {
  if (FWindow->StatusPanel[0]) FWindow->StatusPanel[0]->setText(text);
}

void TExplorerStatusDisplay::StartProgress(std::int32_t max) {
  Max = max;
  LastDrawn = 0;
  SetProgress(0);
  LastPump.restart();
}

void TExplorerStatusDisplay::Repaint() {
  ++RepaintCount;
  if (FWindow->ProgressPanel) FWindow->ProgressPanel->update();
}

void TExplorerStatusDisplay::SetProgress(std::int32_t position) {
  Position = position;
  if (Max == 0) {
    LastDrawn = 0;
    Repaint();
  } else {
    const int width = FWindow->ProgressPanel ? FWindow->ProgressPanel->width() : 120;
    // Saves repaints until the bar has grown by 2 whole pixels. With a width of 120 and Max 1000,
    // position 16 gives 1 and is skipped, 17 gives 2 and is drawn.
    if (static_cast<std::int64_t>(width) * (position - LastDrawn) / Max >= 2) {
      LastDrawn = position;
      Repaint();
    }
  }
  if (!PumpMessages) return;
  // LastPump restarts only in this branch, so frequent short reports still add up to a release of
  // the tree lock.
  if (LastPump.elapsed() > 500) {
    if (OnTreeLock) OnTreeLock(false);
    QApplication::processEvents();
    if (OnTreeLock) OnTreeLock(true);
    LastPump.restart();
  } else {
    QApplication::processEvents();
  }
}

void TExplorerStatusDisplay::SetAnimation(std::int32_t intervalMs) {
  if (intervalMs <= 0) {
    Timer->stop();
    SetProgress(10);
    return;
  }
  Timer->setInterval(intervalMs);
  StartProgress(10);
  SetProgress(0);
  Timer->start();
}

void TExplorerStatusDisplay::SetBusy(bool busy) {
  if (Busy == busy) return;
  Busy = busy;
  if (busy) {
    FWindow->SetStatusLayout(2);
  } else {
    SetIcon(QString());
    FWindow->SetStatusLayout(0);
    FWindow->ShowObjectCount();
  }
}

void TExplorerStatusDisplay::SetIcon(const QString& name) {
  Icon = name.isEmpty() ? QIcon() : orv::ui::LoadProgramIcon(name);
  if (!FWindow->StatusIcon) return;
  // An icon that cannot be loaded removes the panel's icon.
  FWindow->StatusIcon->setPixmap(Icon.isNull() ? QPixmap() : Icon.pixmap(16, 16));
  FWindow->StatusIcon->setVisible(!Icon.isNull());
}

TProgressPanel::TProgressPanel(TExplorerStatusDisplay* display, QWidget* parent) : QWidget(parent), FDisplay(display) {}

void TProgressPanel::paintEvent(QPaintEvent*) {
  if (!FDisplay || FDisplay->Max < 1 || FDisplay->Position < 1) return;
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -2, -1);
  // The cap keeps a position beyond Max inside the panel.
  const double part = std::min(1.0, static_cast<double>(FDisplay->Position) / FDisplay->Max);
  painter.fillRect(QRect(inner.left(), inner.top(), static_cast<int>(inner.width() * part + 0.5), inner.height()),
                   palette().color(QPalette::Highlight));
}
