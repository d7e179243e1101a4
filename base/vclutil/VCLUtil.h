// Widget helpers of the disc programs: the single-instance check, control enabling and combo
// boxes that carry an integer with each item.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <initializer_list>

class QComboBox;
class QWidget;

namespace orv {

// The single-instance check under an explicit name. The first instance takes the named mutex
// Name for the rest of the program, listens on the instance channel of that name and brings its
// main window to the front (restoring it when minimised) whenever a later start asks; it returns
// true. A later start asks the first instance (waiting at most 3 s) and returns false.
// Needs a QApplication; the first instance's requests are served by its event loop.
bool TrySingleInstance(const QString& name);

// The same check with a hand-over: a later start sends Message (empty: only "bring to front")
// and returns HandedOver when the first instance took it, NotHandedOver when it refused it or
// did not answer within 3 s. The first instance calls OnMessage with each message other than
// "bring to front" and then brings its main window to the front.
enum class TInstanceResult { First, HandedOver, NotHandedOver };
TInstanceResult TakeSingleInstance(const QString& name, const QByteArray& message,
                                   std::function<void(const QByteArray&)> onMessage);

// Brings a window to the user: shown when hidden, restored when minimised, raised and asked to
// become the active window.
void BringWindowToFront(QWidget* window);

}  // namespace orv

// The single-instance check of a program: the name is the program file's name without
// extension, upper-cased. A second start brings the first instance forward and ends at once
// (exit code 0).
void CheckSingleInstance();

// Enables or disables the control and all its children; edit and combo boxes also take the
// window colour when enabled and the button-face colour when disabled.
void EnableControls(QWidget* control, bool enabled);
void EnableControlList(std::initializer_list<QWidget*> controls, bool enabled);

void ComboAddObject(QComboBox* combo, const QString& text, int value);
// Selects the first item whose value is Value; with none, nothing is selected.
void ComboSelectObject(QComboBox* combo, int value);
// The selected item's value, -1 when nothing is selected.
int ComboSelectedObject(const QComboBox* combo);
