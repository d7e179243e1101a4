// Message boxes placed on the right monitor, and the uniform presentation of exceptions. The
// centred box and the texts are in BoxService.h (no window library needed).
//
// Every box goes through the dialog service (platform/win/DialogService.h), so tests script the
// answers. The functions may be called from any thread: a call from a worker is carried out on
// the main thread while the worker waits.
//
// A user abort (EAbort, EUserBreak) is never shown. An error text gets a final "." when its last
// character sorts after "." (so "...!", "...)" and an empty text stay as they are).
#pragma once

#include <QString>

#include <exception>

#include "base/ui/BoxService.h"
#include "platform/win/DialogService.h"

class Exception;
class QWidget;

// The exception's message in the application's message box with the error icon.
void ShowErrorBox(const Exception& e, const QString& caption);
// The same text in a box owned by Owner, which is brought to the front first.
void ShowErrorBoxFor(const Exception& e, const QString& caption, QWidget* owner);

// Shows the exception being handled (call inside a catch block): releases a mouse grab; a user
// abort is not shown; an Exception goes to ShowErrorBox; anything else is shown as the program's
// default report of an unexpected exception.
void ShowCurrentException(const QString& caption);
// The same for a given exception, with an owner window: user aborts are not shown either.
void ShowExceptionFor(const std::exception_ptr& e, const QString& caption, QWidget* owner);
