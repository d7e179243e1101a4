/*
 * Keeps a program to one running instance and offers small widget helpers. The start that acquires
 * the named mutex stores it in a global and listens on a channel of the same name. A start that
 * finds the mutex taken sends its message over that channel and reports whether it was accepted.
 * Accepted messages end with the first instance's main window coming to the front.
 */
#include "base/vclutil/VCLUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Paths.h"

namespace {

constexpr char kActivate[] = "ACTIVATE";
std::unique_ptr<TNamedMutex> gInstanceMutex;  // held until the program ends

// The first eligible QMainWindow wins at once; another kind of top-level window is only a
// fallback, and null means there is none.
QWidget* MainWindow() {
  QWidget* candidate = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
        w->windowType() == Qt::SplashScreen)
      continue;
    if (!w->isVisible() && !w->isMinimized()) continue;
    if (qobject_cast<QMainWindow*>(w)) return w;
    if (!candidate) candidate = w;
  }
  return candidate;
}

void BringToFront() { orv::BringWindowToFront(MainWindow()); }

}  // namespace

void orv::BringWindowToFront(QWidget* w) {
  if (!w) return;
  if (w->isMinimized())
    w->showNormal();
  else if (!w->isVisible())
    w->show();
  w->raise();
  w->activateWindow();
}

bool orv::TrySingleInstance(const QString& name) {
  return TakeSingleInstance(name, QByteArray(), nullptr) == TInstanceResult::First;
}

orv::TInstanceResult orv::TakeSingleInstance(const QString& name, const QByteArray& message,
                                             std::function<void(const QByteArray&)> onMessage) {
  auto mutex = std::make_unique<TNamedMutex>(name.toStdString());
  if (!mutex->Acquire()) {
    const QByteArray sent = message.isEmpty() ? QByteArray(kActivate) : message;
    return TInstanceChannel::Send(name, sent, 3000) == TInstanceChannel::TSendResult::Accepted
               ? TInstanceResult::HandedOver
               : TInstanceResult::NotHandedOver;
  }
  gInstanceMutex = std::move(mutex);
  auto* channel = new TInstanceChannel(name, qApp);
  // Read before onMessage is moved into the second lambda, since a moved-from function can no
  // longer be relied on to tell.
  const bool takesMessages = static_cast<bool>(onMessage);
  // Without a callback only ACTIVATE is accepted, so a later start that sends anything else gets
  // NotHandedOver instead of a success nobody acted on.
  channel->SetHandler([takesMessages](const QByteArray& m) { return m == kActivate || takesMessages; });
  QObject::connect(channel, &TInstanceChannel::messageReceived, qApp,
                   [onMessage = std::move(onMessage)](const QByteArray& m) {
                     if (m != kActivate && onMessage) onMessage(m);
                     BringToFront();
                   });
  // Listening starts last, so the handler and the connection are in place before requests are
  // served.
  channel->Listen();
  return TInstanceResult::First;
}

void CheckSingleInstance() {
  QString name = QFileInfo(QString::fromStdString(orv::paths::ProgramFile())).completeBaseName().toUpper();
  if (name.isEmpty()) return;
  if (!orv::TrySingleInstance(name)) std::exit(0);
}

void EnableControls(QWidget* control, bool enabled) {
  if (!control) return;
  control->setEnabled(enabled);
  if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
      qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control)) {
    QPalette p = control->palette();
    QPalette app = QApplication::palette(control);
    // Both colours come from the application's palette, not the control's own, whose Base an
    // earlier call may have overwritten. Setting a role without a group changes it in all groups,
    // so a disabled control shows it too.
    p.setColor(QPalette::Base, enabled ? app.color(QPalette::Active, QPalette::Base)
                                       : app.color(QPalette::Active, QPalette::Button));
    control->setPalette(p);
  }
  // Child windows, such as dialogs owned by the control, keep their own state.
  for (QObject* child : control->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) EnableControls(w, enabled);
}

void EnableControlList(std::initializer_list<QWidget*> controls, bool enabled) {
  for (QWidget* c : controls) EnableControls(c, enabled);
}

void ComboAddObject(QComboBox* combo, const QString& text, int value) { combo->addItem(text, value); }

void ComboSelectObject(QComboBox* combo, int value) { combo->setCurrentIndex(combo->findData(value)); }

// An item stored with the value -1 cannot be told from no selection.
int ComboSelectedObject(const QComboBox* combo) {
  if (combo->currentIndex() < 0) return -1;
  bool ok = false;
  int v = combo->currentData().toInt(&ok);
  return ok ? v : -1;
}
