// The start of discwright: how it was started, the single instance with the hand-over of a
// second start's arguments, the hardware binding, the settings, the splash window, the report of
// other disc-writing programs' drivers, and the program-wide handler of exceptions that escape
// event handlers.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

#include "device/dialogs/ConflictingDrivers.h"

class QLabel;
class QTimer;

// How the program was started.
enum class TStartMode {
  smUser,        // by a user: splash, visible main window, a project argument is opened
  smAutomation,  // by the automation system for a client: hidden
  smDDE,         // with "/DDE" for a DDE client: hidden
};

struct TStartOptions {
  TStartMode Mode = TStartMode::smUser;
  bool Hidden = false;      // no visible window
  bool OpenSwitch = false;  // "/OPEN": the argument is not opened as a project
  // The project file to open at the start: the only argument, when it names an existing file
  // and neither Hidden nor OpenSwitch is set; empty otherwise.
  QString ProjectFile;
};

// The first argument alone decides (without regard to case): "/Automation" or "-Embedding"
// (what the automation system passes) starts for automation; "/DDE" hidden for a DDE client;
// "/OPEN" only keeps the argument from being opened. Args: without the program's name.
TStartOptions DecideStartMode(const QStringList& args);

// The message a second start sends to the running instance: its arguments, files made
// absolute against its working folder.
QByteArray EncodeHandOver(const QStringList& args, const QString& workingDir);
// The arguments of a hand-over message; false when the message is none.
bool DecodeHandOver(const QByteArray& message, QStringList& args);

// The splash window: the picture named by the machine value "Software\Orv\Discwright" "SPLASH"
// when that file exists, else the program's own; kept at least 2500 ms from its showing.
class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashForm(QWidget* parent = nullptr);
  QLabel* Image1 = nullptr;
  QTimer* Timer1 = nullptr;
  bool TimerFired = false;
  // Returns once the timer has fired, processing events meanwhile.
  void WaitForTimer();

 protected:
  void showEvent(QShowEvent* event) override;
};

// The application object: an exception that escapes an event handler is shown once through
// the dialog service (user aborts not at all) and the program goes on.
class TDiscwrightApplication : public QApplication {
  Q_OBJECT
 public:
  TDiscwrightApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // Tests replace what is done with a caught exception (default: ShowCurrentException).
  std::function<void()> OnException;
};

// The program: start-up, message loop, settings saved after a normal end. Returns the exit code.
// Every end after the hardware library was bound saves the settings and lets the library go.
// The second form takes the command line's arguments (without the program) as given.
int RunDiscwright(TDiscwrightApplication& app);
int RunDiscwright(TDiscwrightApplication& app, const QStringList& args);
