// The part of the message boxes (MsgBoxes.h) that needs no window library: a centred box asked
// through the dialog service, the program's title for captions and the texts of error boxes.
// Code on Qt Core (the writing jobs' core) includes this; windows include MsgBoxes.h, which
// includes it.
#pragma once

#include <QString>

#include <exception>

#include "platform/win/DialogService.h"

class QWidget;

// A message box for Owner (may be null). While the box is open, an owner window that sits on
// another screen than the active window is moved to the top left of the active window's screen,
// and every other top-level window of the program is disabled; afterwards the owner goes back,
// the windows are enabled and the window active before is activated again (the dialog service's
// windows do that; without them the box is answered as the service answers it). Any thread.
// Returns the pressed button (IDOK, IDYES, ...).
int MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                       unsigned flags);

// The program's title (its name when it has none): the caption of its own boxes and the about
// box's heading. Kept beside the application object, not as Qt's display name: the window system
// plugins append a display name to every window's caption ("Reelmark - Holiday — Reelmark"),
// while the captions the windows set already read as they should.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The text an error box shows for a message: "." appended when the last character is above ".".
QString ErrorBoxText(const QString& message);

// Whether an exception is a user abort (EAbort or EUserBreak), which is never shown.
bool IsUserAbort(const std::exception& e);
