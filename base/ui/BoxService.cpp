#include "base/ui/BoxService.h"

#include <QCoreApplication>
#include <QVariant>

#include "platform/vcl/Exception.h"

int MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                       unsigned flags) {
  return orv::dialogs::TDialogService::Instance().MessageBoxCentered(owner, text, caption, flags);
}

namespace {
const char kTitleProperty[] = "orvApplicationTitle";
}  // namespace

QString ApplicationTitle() {
  // The title set by the program, else a display name set on the window application object (none
  // without one; it falls back to the name itself).
  QString name;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    name = app->property(kTitleProperty).toString();
    if (name.isEmpty()) name = app->property("applicationDisplayName").toString();
  }
  return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

void SetApplicationTitle(const QString& title) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->setProperty(kTitleProperty, title);
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

// EUserBreak derives from EAbort, so the class library's test covers both.
bool IsUserAbort(const std::exception& e) { return IsSilentException(e); }
