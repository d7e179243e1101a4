/*
 * Serves the help commands: local help pages, the about box with the libraries in use, web links
 * and the tips entry. Help topics open as fragments of one index.html through QDesktopServices;
 * web addresses go through OpenWebPage, which checks the address and shows a warning the user must
 * accept before it opens. InstallHelpMenus connects the web and tips entries and ends by filling
 * the favourites menu, so it is to run once, on a window whose menus exist.
 */
#include "authoring/ui/HelpCommands.h"

#include "authoring/core/SettingsObject.h"
#include "authoring/ui/Favourites.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/TipsForm.h"
#include "base/ui/About.h"
#include "base/ui/AboutCredits.h"
#include "base/ui/WarningDialog.h"
#include "platform/win/Paths.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <link.h>

namespace orv::authoring::ui {

namespace {
const QString kAppTitle = QStringLiteral("Reelmark");
constexpr const char* kUserKey = "SOFTWARE\\ORV\\REELMARK";
}  // namespace

QString ReelmarkHelpFolder() {
  const QString folder =
      QDir(QString::fromStdString(orv::paths::ProgramDataDir())).filePath(QStringLiteral("reelmark-help"));
  return QFileInfo(QDir(folder).filePath(QStringLiteral("index.html"))).isFile() ? folder : QString();
}

bool ShowHelpTopic(TMainForm& main, int topic) {
  const QString folder = ReelmarkHelpFolder();
  // When the pages are missing, the expected folder is still passed on, so the message of
  // ShowHelpPage can name the full path that was looked for.
  return ShowHelpPage(main, folder.isEmpty()
                                ? QDir(QString::fromStdString(orv::paths::ProgramDataDir())).filePath(QStringLiteral("reelmark-help"))
                                : folder,
                      topic);
}

bool ShowHelpPage(TMainFormServices& main, const QString& folder, int topic) {
  const QString index = QDir(folder).filePath(QStringLiteral("index.html"));
  if (folder.isEmpty() || !QFileInfo(index).isFile()) {
    main.MessageBox(QStringLiteral("The help pages of Reelmark are not installed (%1 is missing).")
                        .arg(QDir::toNativeSeparators(index)),
                    kAppTitle, mbOK | mbIconWarning);
    return false;
  }
  QUrl url = QUrl::fromLocalFile(index);
  // Topic 12 opens index.html#topic12; 0 or less opens the page without a fragment.
  if (topic > 0) url.setFragment(QStringLiteral("topic%1").arg(topic));
  if (QDesktopServices::openUrl(url)) return true;
  main.MessageBox(QStringLiteral("The help page %1 could not be opened.").arg(url.toString()), kAppTitle,
                  mbOK | mbIconWarning);
  return false;
}

// Walks the shared objects the running process has loaded, so the paths are those in actual use
// and not those the program was built with.
QStringList LoadedFFmpegLibraries() {
  QStringList found;
  // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and gets the
  // list through data. Returning 0 continues the walk; another value would end it.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const QString path = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
        const QString name = QFileInfo(path).fileName();
        // Matched as a prefix because a version number can follow .so.
        for (const char* lib : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so", "libswresample.so",
                                "libavdevice.so", "libavfilter.so"})
          if (name.startsWith(QLatin1String(lib))) static_cast<QStringList*>(data)->append(path);
        return 0;
      },
      &found);
  found.sort();
  return found;
}

void AddReelmarkModules(TAboutDlg& about, const QString& burnerPath) {
  about.AddModuleInfo(QCoreApplication::applicationFilePath(), QStringLiteral("Reelmark"));
  if (!burnerPath.isEmpty()) about.AddModuleInfo(burnerPath, QStringLiteral("Platemark Wizard"));
  for (const QString& lib : LoadedFFmpegLibraries()) {
    const QString name = QFileInfo(lib).fileName();
    // A file name starting with libavcodec.so is cut to libavcodec, then to avcodec, and is listed
    // as FFmpeg avcodec. The .so is found each time, as LoadedFFmpegLibraries matched on it.
    about.AddModuleInfo(lib, QStringLiteral("FFmpeg ") + name.left(name.indexOf(QLatin1String(".so"))).mid(3));
  }
  const struct {
    const char* File;
    const char* Name;
  } encoders[] = {{"libavi2vcd.so", "Video CD encoder"},
                  {"libavi2svcd.so", "Super Video CD encoder"},
                  {"libbmp2vcd.so", "Still picture encoder"},
                  {"libavi2dvd.so", "DVD encoder"}};
  for (const auto& e : encoders) about.AddModuleInfo(QString::fromLatin1(e.File), QString::fromLatin1(e.Name));
}

orv::ui::TAboutCredits* AddAboutCredits(TAboutDlg& about) {
  auto* buttons = about.findChild<QDialogButtonBox*>();
  // The credits are built on the button box; without one there are none, and the caller gets null.
  if (!buttons) return nullptr;
  orv::ui::TCreditsOptions credits;
  credits.Word = QStringLiteral("ORV");
  credits.Lines = {QStringLiteral("Reelmark"),         QStringLiteral("Video CDs"),   QStringLiteral("Photo albums"),
                   QStringLiteral("Made by the ORV team"), QStringLiteral("With FFmpeg"), QStringLiteral("Thank you!")};
  return new orv::ui::TAboutCredits(about, *buttons, credits);
}

void ShowAboutBox(TMainForm& main) {
  TAboutDlg about(&main);
  about.lblAppTitle->setText(kAppTitle);
  AddReelmarkModules(about, main.Settings.BurnerPath);
  AddAboutCredits(about);
  about.exec();
}

// Returns an empty string for an address that passes, else the message to show. The scheme is
// compared in lower case; a bare host name has no scheme and is refused, as is http without a
// host.
QString WebAddressProblem(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return QStringLiteral("\"%1\" is no web address (http or https) and is not opened.").arg(address);
  return {};
}

bool OpenWebPage(TMainForm& main, const QString& address) {
  const QString problem = WebAddressProblem(address);
  if (!problem.isEmpty()) {
    main.MessageBox(problem, kAppTitle, mbOK | mbIconError);
    return false;
  }
  if (ShowWarningDialog(QStringLiteral("Please make sure that the connection to your internet provider is established, "
                                       "if the connection cannot be established automatically."),
                        QStringLiteral("Establish Internet Connection"), QString::fromLatin1(kUserKey),
                        QStringLiteral("SHOWINETWARNING")) != 1)
    return false;
  // Trimmed as in WebAddressProblem, so the text opened is the text checked.
  return TWebLink::OpenWebAddress(address.trimmed());
}

void InstallHelpMenus(TMainForm& main) {
  auto* web = main.findChild<QMenu*>(QStringLiteral("mnuWebResources"));
  if (!web) return;
  auto* help = qobject_cast<QMenu*>(web->parentWidget());
  // "ORV Websites": the maker's pages, the main web address of the settings.
  auto* home = new QAction(QStringLiteral("ORV Websites"), &main);
  home->setObjectName(QStringLiteral("acShowORVWebSite"));
  home->setStatusTip(main.Settings.WebHome);
  QObject::connect(home, &QAction::triggered, &main, [&main] { OpenWebPage(main, main.Settings.WebHome); });
  web->addAction(home);
  const QStringList& pairs = main.Settings.WebMenu;
  if (pairs.size() >= 2) web->addSeparator();
  // WebMenu alternates caption and address. With 5 strings, i takes 0 and 2, and the last caption,
  // having no address, is passed over.
  for (int i = 0; i + 1 < pairs.size(); i += 2) {
    auto* link = new QAction(pairs[i], web);
    link->setObjectName(QStringLiteral("acShowWebSite"));
    link->setStatusTip(pairs[i + 1]);
    link->setIcon(home->icon());
    // The entry keeps its own copy of the address, while the home entry reads WebHome anew at each
    // click.
    const QString address = pairs[i + 1];
    QObject::connect(link, &QAction::triggered, &main, [&main, address] { OpenWebPage(main, address); });
    web->addAction(link);
  }
  if (help) {
    auto* tips = new QAction(QStringLiteral("&Tips"), &main);
    tips->setObjectName(QStringLiteral("acShowTips"));
    QObject::connect(tips, &QAction::triggered, &main, [&main] { ShowTipsWindow(main); });
    // Puts Tips directly above the web submenu.
    help->insertAction(web->menuAction(), tips);
  }
  InstallFavouritesMenu(main);
}

}  // namespace orv::authoring::ui
