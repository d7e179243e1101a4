/*
 * Keeps one waiting box in module state, with a lock on the program's other windows. The first
 * show takes the lock and creates the box; each show then has Setup lay it out and paint it.
 * Hiding removes the box first and releases the lock last. Both run through RunOnMainThread.
 */
#include "base/ui/DWRStat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>

#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"

namespace {

// Module state: the single box, its shown flag, the windows it disabled and the active window.
TStatusForm* gStatusForm = nullptr;
int gStatusShown = 0;
orv::ui::TTaskWindowsLock& StatusLock() {
  static orv::ui::TTaskWindowsLock lock;
  return lock;
}

constexpr int kWidth = 307;
constexpr int kHeight = 56;
constexpr int kIcon = 32;

}  // namespace

TStatusForm::TStatusForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("StatusForm"));
  // A caption without a close item.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  StatusImage = new QLabel(this);
  StatusImage->setObjectName(QStringLiteral("StatusImage"));
  StatusImage->setGeometry(8, (kHeight - kIcon) / 2, kIcon, kIcon);
  StatusTextLabel = new QLabel(this);
  StatusTextLabel->setObjectName(QStringLiteral("StatusTextLabel"));
  setFixedSize(kWidth, kHeight);
  orv::ui::CenterOnScreen(this);
}

void TStatusForm::Setup(const QString& text, const QString& caption, const QString& iconName) {
  if (!caption.isEmpty()) setWindowTitle(caption);
  StatusTextLabel->setText(text);
  StatusTextLabel->adjustSize();
  const bool icon = iconName != QLatin1String("-1");
  StatusImage->setVisible(icon);
  if (icon) StatusImage->setPixmap(orv::ui::LoadProgramIcon(iconName).pixmap(kIcon, kIcon));
  // A text wider than the box widens it rather than being cut.
  const int needed = StatusTextLabel->width() + (icon ? 2 * (kIcon + 16) : 16);
  // With an icon, a text 240 wide needs 336, so the box grows from 307 and the text starts at 80.
  // A later, shorter text does not narrow it again.
  if (needed > width()) setFixedWidth(needed);
  int left = (width() - StatusTextLabel->width()) / 2;
  if (icon) left += kIcon;
  if (icon && left < 8 + kIcon + 8) left = 8 + kIcon + 8;
  StatusTextLabel->move(left, (height() - StatusTextLabel->height()) / 2);
  show();
  // Paints at once, without waiting for an event loop that a busy caller may not return to soon.
  repaint();
}

// HideStatusWindow still works, as it hides and deletes the box instead of closing it.
void TStatusForm::closeEvent(QCloseEvent* event) { event->ignore(); }

TStatusForm* StatusWindow() { return gStatusShown ? gStatusForm : nullptr; }

void ShowStatusWindow(const QString& text, const QString& caption, const QString& iconName) {
  orv::dialogs::RunOnMainThread([=] {
    if (!gStatusShown) {
      // Taken before the box exists, so the box is not among the disabled windows.
      StatusLock().Acquire(nullptr);
      gStatusForm = new TStatusForm();
      gStatusShown = 1;
    }
    gStatusForm->Setup(text, caption, iconName);
  });
}

void HideStatusWindow() {
  orv::dialogs::RunOnMainThread([] {
    if (!gStatusShown) return;
    // Cleared before the delete, so StatusWindow does not hand out a box being destroyed.
    gStatusShown = 0;
    TStatusForm* form = gStatusForm;
    gStatusForm = nullptr;
    form->hide();
    delete form;
    StatusLock().Release();
  });
}
