// Renders reelmark's windows to PNG files, to look at their layout:   reelmark_gallery <folder>
// The splash window, the main window without a project (its start page "STARTUP") and with a
// saved video project opened, every content page of the project notebook (the label editor in
// page 10), the settings dialog, the tips window, the about box and the favourites organiser.
#include <QApplication>
#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdio>

#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/Favourites.h"
#include "authoring/ui/HelpCommands.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/SettingsForm.h"
#include "authoring/ui/TipsForm.h"
#include "base/ui/About.h"
#include "base/ui/ShellLink.h"
#include "base/ui/DialogWindows.h"
#include "tests/support/Gallery.h"
#include "ui_MainForm.h"

int main(int argc, char** argv) {
  QTemporaryDir privateDir;
  if (const int rc = orv::gallery::StartGallery(argc, argv, "reelmark's splash and main window", privateDir); rc >= 0) return rc;
  QApplication app(argc, argv);
  orv::dialogs::InstallDialogWindows();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bool ok = true;
  auto save = [&](QWidget* w, const QString& name) { ok = orv::gallery::SaveWidget(w, out, name) && ok; };

  {
    TSplashForm splash{QString()};
    save(&splash, QStringLiteral("splash"));
  }

  TMainFormEnvironment env = TMainFormEnvironment::System({});
  TMainForm form(env);
  form.resize(MainWindowNormalSize(QSize(1280, 1024)));
  save(&form, QStringLiteral("main-no-project"));

  // A saved project, opened as the program opens one.
  TVideoCD project;
  NewVideoProject(project, form.Settings);
  project.ProjectName = QStringLiteral("Holiday");
  const QString path = privateDir.filePath(QStringLiteral("Holiday.vcp"));
  TConsoleMainForm console;
  if (!SaveVideoProject(console, project, path, true) || !form.FileActions().OpenFile(path)) {
    std::fprintf(stderr, "FAILED to open the gallery's project %s\n", qPrintable(path));
    return 1;
  }
  save(&form, QStringLiteral("main-video-project"));
  QStackedWidget* pages = form.ui()->ProjectNoteBook;
  for (int i = 0; i < pages->count(); ++i) {
    form.ShowContentPage(i);
    save(&form, QStringLiteral("main-page-%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(pages->widget(i)->objectName()));
  }

  // The main window's small windows.
  {
    orv::authoring::ui::TSettingsForm settings(form.Settings, &form);
    save(&settings, QStringLiteral("settings"));
    orv::authoring::ui::TWelcomeForm tips(form.Settings, &form, QStringLiteral("EN"));
    save(&tips, QStringLiteral("tips"));
    TAboutDlg about(&form);
    about.lblAppTitle->setText(QStringLiteral("Reelmark"));
    orv::authoring::ui::AddReelmarkModules(about, QString());
    save(&about, QStringLiteral("about"));
    QString link;
    CreateShellLink(privateDir.path(), QString(), QStringLiteral("Holiday videos"), link);
    orv::authoring::ui::TOrgFavForm favourites(&form);
    save(&favourites, QStringLiteral("organize-favorites"));
  }
  form.Project.reset();
  return ok ? 0 : 1;
}
