#include "base/ui/BoxService.h"

#include <QCoreApplication>
#include <QVariant>

#include "platform/vcl/Exception.h"

int MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                       unsigned flags) {
  return orv::dialogs::TDialogService::Instance().MessageBoxCentered(owner, text, caption, flags);
}

QString ApplicationTitle() {
  // The display name is a property of the window application object (none without one).
  QString name;
  if (QCoreApplication* app = QCoreApplication::instance())
    name = app->property("applicationDisplayName").toString();
  return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

// EUserBreak derives from EAbort, so the class library's test covers both.
bool IsUserAbort(const std::exception& e) { return IsSilentException(e); }
