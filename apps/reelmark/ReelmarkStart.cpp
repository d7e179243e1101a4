#include "apps/reelmark/ReelmarkStart.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "authoring/convert/ui/uDSConvForm.h"
#include "base/ui/BoxService.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/ProjectWizard.h"
#include "base/ui/DialogWindows.h"
#include "base/ui/EndOnSignal.h"
#include "base/tools/StartFlags.h"
#include "base/vclutil/VCLUtil.h"
#include "platform/registry/Registry.h"
#include "project/jobs/ui/AutoShutDown.h"
#include "platform/video/EncoderCheck.h"
#include "platform/win/DialogService.h"
#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"

namespace {

const QString kInstanceName = QStringLiteral("REELMARK");
const QString kGateCaption = QStringLiteral("Error while initializing FFmpeg");
const QString kBuiltInSplash = QStringLiteral(":/reelmark/reelmark.png");
const QByteArray kToFront = QByteArrayLiteral("\x01front");

struct TInbox {
  TMainForm* Form = nullptr;
  QStringList Pending;
  std::function<void(TMainForm&, const QString&)> Open;
};

}  // namespace

// The program's pictures live in this library's resources, which a static library must register.
static void InitReelmarkResources() { Q_INIT_RESOURCE(reelmark); }

const std::vector<std::string>& RequiredEncoders() {
  static const std::vector<std::string> kEncoders = {"mpeg1video", "mpeg2video", "mp2"};
  return kEncoders;
}

TStartGate DecideStartGate(const std::function<std::vector<std::string>()>& probe) {
  TStartGate gate;
  gate.Caption = kGateCaption;
  std::vector<std::string> missing;
  try {
    missing = probe();
  } catch (const std::exception& e) {
    gate.Text = QStringLiteral("The FFmpeg libraries could not be asked for their encoders (%1). "
                               "Reelmark will not work without them and will be shut down.")
                    .arg(QString::fromUtf8(e.what()));
    return gate;
  }
  if (!missing.empty()) {
    QStringList names;
    for (const std::string& m : missing) names << QString::fromStdString(m);
    gate.Text = QStringLiteral("The FFmpeg libraries lack the encoders %1. "
                               "Reelmark will not work without them and will be shut down.")
                    .arg(names.join(QStringLiteral(", ")));
    return gate;
  }
  gate.Start = true;
  return gate;
}

TSplashForm::TSplashForm(const QString& picturePath) : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  InitReelmarkResources();
  setObjectName(QStringLiteral("TSplashForm"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setStyleSheet(QStringLiteral("background: white;"));
  setCursor(Qt::WaitCursor);
  QPixmap picture;
  if (!picturePath.isEmpty() && QFileInfo(picturePath).isFile()) picture.load(picturePath);
  if (picture.isNull()) picture.load(kBuiltInSplash);  // a missing or unreadable file: the built-in one
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* image = new QLabel(this);
  image->setObjectName(QStringLiteral("Image1"));
  image->setPixmap(picture);
  image->setScaledContents(true);
  layout->addWidget(image);
  if (!picture.isNull()) setFixedSize(std::max(1, picture.width() - 1), picture.height());
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

QString TSplashForm::ConfiguredPicture() {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(TSettingsObject::kMachineKey)) return QString();
  if (!reg.ValueExists("SPLASH")) return QString();
  try {
    return QString::fromStdString(reg.ReadString("SPLASH"));
  } catch (const std::exception&) {
    return QString();  // a value of another type: the built-in picture
  }
}

QByteArray HandOverMessage(const QStringList& args) {
  if (args.isEmpty()) return QByteArray();
  const QFileInfo file(args.front());
  return file.isFile() ? file.absoluteFilePath().toUtf8() : QByteArray();
}

int RunReelmark(QApplication& app, const QStringList& args, const TReelmarkHooks& hooks) {
  // Qt's and the multimedia backend's notes (the codec list, a missing sound server, the search
  // for a hardware decoder on every video played) are no news to a user.
  QuietPlatformChatter();
  app.setApplicationName(QStringLiteral("reelmark"));
  SetApplicationTitle(QStringLiteral("Reelmark"));
  InitReelmarkResources();
  app.setWindowIcon(QIcon(kBuiltInSplash));
  orv::dialogs::InstallDialogWindows();
  orv::dialogs::InstallUtilityBoxes();

  // The screen's size, for the main window's.
  QSize screen(1024, 768);
  if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->size();

  // SIGTERM (a session's end, `kill`) and SIGINT end the program as its own end does, also while
  // a dialog (the start page) or a box waits for an answer: the main window closes and saves the
  // settings; an open project is not written unasked (said on stderr).
  orv::ui::TEndOnSignal endOnSignal;

  // One instance: a later start hands its project file (or only the wish to see the window) to
  // the running one and ends. The mutex and the channel live as long as this run.
  TNamedMutex mutex(kInstanceName.toStdString());
  bool first = true;
  try {
    first = mutex.Acquire();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reelmark: no single-instance check (%s).\n", e.what());
  }
  if (!first) {
    QByteArray message = HandOverMessage(args);
    if (message.isEmpty()) message = kToFront;
    if (TInstanceChannel::Send(kInstanceName, message, 3000) == TInstanceChannel::TSendResult::Accepted) return 0;
    std::fprintf(stderr, "reelmark: another instance runs but did not take the request.\n");
    return 1;
  }
  // Files that arrive before the main window exists wait for it.
  auto inbox = std::make_shared<TInbox>();
  inbox->Open = [&hooks](TMainForm& f, const QString& path) {
    if (hooks.OpenProject)
      hooks.OpenProject(f, path);
    else
      f.FileActions().OpenFile(path);
  };
  TInstanceChannel channel(kInstanceName);
  if (mutex.Held()) {
    QObject::connect(&channel, &TInstanceChannel::messageReceived, &channel, [inbox](const QByteArray& message) {
      if (message != kToFront) {
        if (inbox->Form)
          inbox->Open(*inbox->Form, QString::fromUtf8(message));
        else
          inbox->Pending << QString::fromUtf8(message);
      }
      if (inbox->Form) orv::BringWindowToFront(inbox->Form);
    });
    if (!channel.Listen()) std::fprintf(stderr, "reelmark: later starts cannot hand their files over.\n");
  }

  // The encoders every conversion needs.
  const TStartGate gate = DecideStartGate(hooks.EncoderProbe ? hooks.EncoderProbe
                                                             : [] { return orv::video::MissingEncoders(RequiredEncoders()); });
  if (!gate.Start) {
    orv::dialogs::TDialogService::Instance().MessageBox(nullptr, gate.Text, gate.Caption, MB_OK | MB_ICONERROR);
    return 1;
  }

  auto splash = std::make_unique<TSplashForm>(TSplashForm::ConfiguredPicture());
  splash->show();
  splash->repaint();
  QCoreApplication::processEvents();

  // The main window (it loads the settings); the other windows are made on first use, each once.
  TMainForm main(TMainFormEnvironment::System(args));
  inbox->Form = &main;
  const QSize normal = MainWindowNormalSize(screen);
  main.resize(normal);
  main.move((screen.width() - normal.width()) / 2, (screen.height() - normal.height()) / 2);
  main.setWindowState(main.windowState() | Qt::WindowMaximized);

  splash.reset();
  main.show();

  // The project named on the command line (a name of a missing file is ignored).
  if (main.HasStartupProject) {
    main.HasStartupProject = false;
    if (QFileInfo(main.StartupProject).isFile()) {
      inbox->Open(main, main.StartupProject);
      if (!main.Shown()) main.SetActionsEnabled({TMainAction::PreviewProject}, asMenu, false);
      main.SetActionsEnabled({TMainAction::CaptureVideo}, asMenu, true);
      if (main.Project && main.Project->ProjectType == QLatin1String("VideoCD")) main.ProjectKind = QStringLiteral("VideoCD");
    }
  }
  for (const QString& path : std::exchange(inbox->Pending, {})) inbox->Open(main, path);

  // "Shut down computer after succesfull completion" of the conversion window: the countdown
  // window, whose end asks the login manager to power off and ends the program; its Cancel
  // stops it. The hook goes with the window it is owned by.
  TDirectShowConvertForm::ShutDownHook = [&main] {
    TAutoShutDownForm countdown(nullptr, &main);
    countdown.exec();
  };
  struct TUninstall {
    ~TUninstall() { TDirectShowConvertForm::ShutDownHook = nullptr; }
  } uninstall;

  // The start page, unless the user switched it off. A project named on the command line stays
  // open behind it (New would close it first).
  if (main.Settings.ShowWelcomeForm) {
    if (main.Project)
      RunNewProjectWizard(main, main.FileActions(), main.DiscActions(), &main, true);
    else
      main.Action(TMainAction::NewProject, asMenu)->trigger();
  }

  if (hooks.Started) hooks.Started(main);
  const int rc = app.exec();
  inbox->Form = nullptr;
  return rc;
}
