// The start of reelmark: one instance (a later start hands its project file over), the gate of
// the video encoders, the splash window, the main window sized and shown, the project named on
// the command line, the start page, and the message loop.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class TMainForm;

// The encoders reelmark converts with: MPEG-1 and MPEG-2 video and MPEG audio layer II.
const std::vector<std::string>& RequiredEncoders();

// The start gate's decision on what the encoder probe found.
struct TStartGate {
  bool Start = false;
  QString Caption;  // the refusal's box, when Start is false
  QString Text;
};
// Probe: the required encoders the linked libraries lack; raises when the libraries cannot be
// asked at all.
TStartGate DecideStartGate(const std::function<std::vector<std::string>()>& probe);

// The splash window: the picture named by the machine's "SPLASH" value when it names a readable
// picture, else the program's own; no border, centred, white.
class TSplashForm : public QWidget {
 public:
  explicit TSplashForm(const QString& picturePath);
  static QString ConfiguredPicture();  // "SPLASH" under the machine's reelmark key; empty when unset
};

// What a start does beside the windows (tests replace them).
struct TReelmarkHooks {
  // The probe of the start gate (default: the linked libavcodec).
  std::function<std::vector<std::string>()> EncoderProbe;
  // Opens a project file in the main window (default: the core's loader).
  std::function<void(TMainForm& form, const QString& path)> OpenProject;
  // Called once the main window is shown and the command-line project opened (tests end here).
  std::function<void(TMainForm& form)> Started;
};

// The message a later start sends the first: the project file's absolute path when the first
// argument names an existing file, else empty (only "to the front").
QByteArray HandOverMessage(const QStringList& args);

// The program; args without the program's name. Returns the exit code (0 when a later start
// handed its file to the running instance).
int RunReelmark(QApplication& app, const QStringList& args, const TReelmarkHooks& hooks);
