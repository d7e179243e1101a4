#include "burner/StartUp.h"
#include "base/ui/BoxService.h"
#include "burner/cddb/CDDBSettings.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/utsname.h>

#include <cstdio>

#include "base/appsettings/SettingsDlg.h"
#include "base/settings/DWRSett.h"
#include "project/views/ViewSupport.h"
#include "base/ui/DialogWindows.h"
#include "base/ui/EndOnSignal.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "base/tools/DWRUtil.h"
#include "base/vclutil/VCLUtil.h"
#include "burner/AppAutomation.h"
#include "burner/DdeServer.h"
#include "burner/Explorer.h"
#include "burner/PopupMenuModule.h"
#include "burner/ProgramServices.h"
#include "project/forms/ProjectWindows.h"
#include "device/periphery/AIWarn.h"
#include "label/forms/LabelSettings.h"
#include "burner/Shell.h"
#include "device/HardwareLibrary.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/Paths.h"
#include "project/jobs/DataTrackRegistration.h"
#include "project/jobs/CreateMediaTracks.h"

namespace {
constexpr char kHandOverTag[] = "DISCWRIGHT-ARGS";
const QString kAppTitle = QStringLiteral("Discwright");

// Said by a start for automation that found another instance running: whether that instance
// holds the automation bus name, which clients then reach.
int SayWhoServesAutomation() {
  const QString service = QStringLiteral("org.orv.Discwright");
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (bus != nullptr && bus->isServiceRegistered(service).value()) {
    std::printf("discwright: the running instance serves automation clients (%s on the session bus); "
                "this start ends.\n", qPrintable(service));
    return 0;
  }
  std::fprintf(stderr, "discwright: another instance runs, but %s is not served on the session bus; "
               "this start ends.\n", qPrintable(service));
  return 1;
}
}  // namespace

TStartOptions DecideStartMode(const QStringList& args) {
  TStartOptions o;
  const QString first = args.isEmpty() ? QString() : args.front();
  auto is = [&first](const char* word) { return first.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; };
  if (is("/Automation") || is("-Embedding") || is("/Embedding")) {
    o.Mode = TStartMode::smAutomation;
    o.Hidden = true;
    return o;  // the open switch stays off; nothing is opened
  }
  if (is("/DDE")) {
    o.Mode = TStartMode::smDDE;
    o.Hidden = true;
  }
  o.OpenSwitch = is("/OPEN");
  if (!o.Hidden && !o.OpenSwitch && args.size() == 1 && QFileInfo(first).isFile())
    o.ProjectFile = QFileInfo(first).absoluteFilePath();
  return o;
}

QByteArray EncodeHandOver(const QStringList& args, const QString& workingDir) {
  QByteArray out(kHandOverTag);
  for (const QString& a : args) {
    out.append('\0');
    // A file named relative to the second start's folder is made absolute: the first instance
    // runs in another folder. Switches ("/DDE") stay as they are.
    const QFileInfo fi(QDir(workingDir), a);
    out.append((!a.startsWith(QLatin1Char('/')) && fi.exists() ? fi.absoluteFilePath() : a).toUtf8());
  }
  return out;
}

bool DecodeHandOver(const QByteArray& message, QStringList& args) {
  args.clear();
  const QList<QByteArray> parts = message.split('\0');
  if (parts.isEmpty() || parts.front() != kHandOverTag) return false;
  for (qsizetype i = 1; i < parts.size(); ++i) args << QString::fromUtf8(parts[i]);
  return true;
}

// --- splash -----------------------------------------------------------------------------------

TSplashForm::TSplashForm(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("TSplashForm"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  setAutoFillBackground(true);
  setCursor(Qt::WaitCursor);
  QPixmap picture;
  {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright")) && reg.ValueExists(QStringLiteral("SPLASH"))) {
      const QString file = reg.ReadString(QStringLiteral("SPLASH"));
      if (QFileInfo::exists(file)) picture.load(file);
    }
  }
  if (picture.isNull()) {
    // The program's own picture: its icon and its title on white.
    picture = QPixmap(480, 240);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap icon = QPixmap(QStringLiteral(":/discwright/discwright.png"));
    if (!icon.isNull()) painter.drawPixmap(QRect(30, 72, 96, 96), icon);
    QFont f = painter.font();
    f.setPointSize(30);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(QColor(59, 59, 107));
    painter.drawText(QRect(140, 60, 330, 70), Qt::AlignLeft | Qt::AlignVCenter, kAppTitle);
    f.setPointSize(12);
    f.setBold(false);
    painter.setFont(f);
    painter.setPen(QColor(106, 90, 205));
    painter.drawText(QRect(142, 130, 330, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("disc-writing suite"));
  }
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(picture);
  Image1->setScaledContents(true);
  Image1->setGeometry(0, 0, picture.width(), picture.height());
  setFixedSize(picture.width() - 1, picture.height());
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(2500);
  connect(Timer1, &QTimer::timeout, this, [this] { TimerFired = true; });
  TimerFired = false;
}

void TSplashForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!Timer1->isActive()) Timer1->start();
}

void TSplashForm::WaitForTimer() {
  if (TimerFired) return;
  if (!Timer1->isActive()) Timer1->start();  // never shown: the wait is still bounded
  // The wait sleeps in the event loop until the timer ends it; the splash still paints meanwhile.
  QEventLoop wait;
  connect(Timer1, &QTimer::timeout, &wait, &QEventLoop::quit);
  wait.exec();
}

// --- application ------------------------------------------------------------------------------

TDiscwrightApplication::TDiscwrightApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("discwright"));
  SetApplicationTitle(kAppTitle);
  setApplicationVersion(QStringLiteral(ORV_SUITE_VERSION));
  setWindowIcon(QIcon(QStringLiteral(":/discwright/discwright.png")));
  // File rows show the icons of their types from the desktop's icon themes.
  orv::views::UseDesktopIconThemes();
  // The dialog service's boxes are shown in windows from the first one on.
  orv::dialogs::InstallDialogWindows();
}

bool TDiscwrightApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Shown here once; the event counts as handled and the program goes on.
    if (OnException)
      OnException();
    else
      ShowCurrentException(kAppTitle);
    return true;
  }
}

// --- the program ------------------------------------------------------------------------------

int RunDiscwright(TDiscwrightApplication& app) { return RunDiscwright(app, app.arguments().mid(1)); }

int RunDiscwright(TDiscwrightApplication& app, const QStringList& args) {
  const TStartOptions options = DecideStartMode(args);
  // Started hidden for a DDE client: nobody sees the program's windows, so no question may wait
  // for an answer there, from the hardware library's failure on. Each is answered as for
  // automation clients (a box as closed, an overwrite No, a wizard or write dialog Cancel),
  // written to stderr and told to the macro's caller.
  if (options.Mode == TStartMode::smDDE) orv::dialogs::TDialogService::Instance().SetUnattended(true);
  // The utilities' error boxes and not-ready questions (a failed track read, a drive that is not
  // ready) are shown like every other box of the program, while it runs.
  orv::dialogs::InstallUtilityBoxes();
  struct TUninstall {
    ~TUninstall() {
      SetErrorBox(nullptr);
      SetRetryCancelBox(nullptr);
    }
  } uninstallBoxes;
  {
    std::vector<QByteArray> utf8;
    std::vector<const char*> argv{"discwright"};
    for (const QString& a : args) utf8.push_back(a.toUtf8());
    for (const QByteArray& a : utf8) argv.push_back(a.constData());
    InitStartFlags(static_cast<int>(argv.size()), argv.data(), options.Mode == TStartMode::smAutomation);
  }

  // SIGTERM (a session's end, `kill`) and SIGINT end the program as its own end does, also
  // while a dialog or a box waits for an answer: the window closes (its place and the project
  // list saved), and the settings are saved below. Taken before the instance is announced, so
  // that a signal to a program others can see is never a kill.
  orv::ui::TEndOnSignal endOnSignal;

  // One instance: a later start hands its arguments to the first and ends before it binds any
  // drive (the drives belong to the running instance).
  QPointer<TVCDExplorer> mainWindow;
  QList<QStringList> handedOver;  // arguments that arrived before the main window existed
  auto takeArguments = [&mainWindow, &handedOver](const QByteArray& message) {
    QStringList given;
    if (!DecodeHandOver(message, given)) return;
    if (mainWindow)
      mainWindow->TakeArguments(given);
    else
      handedOver << given;
  };
  const QString instanceName =
      QFileInfo(QString::fromStdString(orv::paths::ProgramFile())).completeBaseName().toUpper();
  // An instance for automation clients has no window to take a later start's arguments to: it
  // refuses them, and that start says so instead of ending as if handed over.
  std::function<void(const QByteArray&)> onArguments;
  if (options.Mode != TStartMode::smAutomation) onArguments = takeArguments;
  const orv::TInstanceResult handed = orv::TakeSingleInstance(
      instanceName.isEmpty() ? QStringLiteral("DISCWRIGHT") : instanceName, EncodeHandOver(args, QDir::currentPath()),
      onArguments);
  switch (handed) {
    case orv::TInstanceResult::First:
      break;
    case orv::TInstanceResult::HandedOver:
    case orv::TInstanceResult::NotHandedOver:
      // A start for automation clients ends here: the running instance serves them.
      if (options.Mode == TStartMode::smAutomation) return SayWhoServesAutomation();
      if (handed == orv::TInstanceResult::HandedOver) return 0;
      std::fprintf(stderr, "discwright: another instance runs but did not take the arguments (an instance that "
                           "serves automation clients has no window; it ends after its clients).\n");
      return 1;
  }

  try {
    LoadHardwareLibrary(static_cast<std::uint32_t>(GlobalSettings().ASPIType()), 1);
  } catch (...) {
    ShowCurrentException(kAppTitle);
    return 1;
  }
  WizardSettings().Load();
  if (!WizardSettings().LoadError().isEmpty())
    std::fprintf(stderr, "discwright: settings not read (%s); the defaults are used.\n",
                 qPrintable(WizardSettings().LoadError()));
  // Title recognition's settings; its queue and site list load with the object.
  CDDBSettings().Load();

  // After every end from here on: the settings are saved and the hardware library let go.
  auto finish = [](int rc) {
    try {
      WizardSettings().Save();
      CDDBSettings().Save();
      CDDBSettings().SaveServers();
      CDDBSettings().SaveRequests(CDDBRequests());
      SaveLabelSettings();  // default label fonts chosen in the label properties
    } catch (...) {
      ShowCurrentException(kAppTitle);
    }
    UnloadHardwareLibrary();
    return rc;
  };
  // Started for an automation client: the bus is served without the main window. On a screen a
  // client's job shows its own windows (the write dialog a client asks for, the progress window,
  // the layout's questions) as a job of the window does; on the offscreen platform nobody could
  // answer them, and a job that needs one is refused.
  if (options.Mode == TStartMode::smAutomation) {
    const bool onScreen = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (onScreen) {
      InstallProjectWindows();
      // The server ends after its clients, never with a job's last window.
      QGuiApplication::setQuitOnLastWindowClosed(false);
    } else {
      orv::datatrack::RegisterDataTrackCreator();
      orv::jobs::RegisterMediaTrackCreators();
    }
    InstallProgramServices(nullptr);
    const int served = RunAutomationServer(app);
    if (onScreen) RemoveProjectWindows();
    return finish(served);
  }

  std::unique_ptr<TSplashForm> splash;
  if (!options.Hidden) {
    splash = std::make_unique<TSplashForm>();
    orv::ui::CenterOnScreen(splash.get());
    splash->show();
    splash->repaint();
    QApplication::processEvents();
  }
  CheckConflictingDrivers(false);

  int rc = 0;
  {
    // The shared module comes first: the window's trees take their images from it.
    TPopupMenuModule module;
    auto window = std::make_unique<TVCDExplorer>(options.Hidden);
    mainWindow = window.get();
    // Every service the units ask of the program, in one place.
    InstallProgramServices(window.get());
    auto* dde = new TDdeServer(window.get());
    if (!dde->Register()) {
      // A program started for a DDE client is of no use without the server; a user's start goes
      // on without it and says so. Either way the block is left as after a normal end, so that
      // the window and the module go before the library does.
      if (options.Mode == TStartMode::smDDE) {
        MessageBoxCentered(nullptr, QStringLiteral("The DDE server could not be started: %1").arg(dde->Error()),
                           kAppTitle, MB_OK | MB_ICONERROR | ExtraBoxFlags);
        rc = 1;
      } else {
        std::fprintf(stderr, "discwright: no DDE server: %s\n", qPrintable(dde->Error()));
      }
    }
    if (rc == 0) {
      // Automation clients reach the window's projects too; a program already serving the name
      // keeps it.
      TDiscwrightAutomation automation(window->ProjectsNode()->Projects());
      automation.ServeWindow(window->ProjectsNode());
      if (!automation.Start())
        std::fprintf(stderr, "discwright: no automation server: %s\n", qPrintable(automation.Error()));
      // The project named as the single argument; what is not opened is said.
      if (!options.Hidden) window->TakeArguments(args);
      for (const QStringList& given : handedOver) window->TakeArguments(given);
      handedOver.clear();
      if (splash) {
        splash->WaitForTimer();
        splash->hide();
        splash.reset();
      }
      if (!options.Hidden) window->show();
      rc = app.exec();
    }
  }
  return finish(rc);
}
