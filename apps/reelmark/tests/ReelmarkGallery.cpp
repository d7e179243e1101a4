// Renders reelmark's windows to PNG files, to look at their layout:   reelmark_gallery <folder>
// The splash window, the main window without a project (its start page "STARTUP") and with a
// saved video project opened, and every content page of the project notebook.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdio>

#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/AlbumDialogs.h"
#include "authoring/ui/AlbumPreviews.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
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
  // A photo album project of two albums with a few pictures: the tree with the picture list, the
  // thumbnails, the icon styles and the picture page.
  {
    const QString pictures = privateDir.filePath(QStringLiteral("Pictures"));
    QDir().mkpath(pictures);
    const QColor colours[] = {QColor(200, 60, 40), QColor(40, 120, 200), QColor(60, 170, 80), QColor(230, 190, 40),
                              QColor(140, 80, 180)};
    QStringList files;
    for (int i = 0; i < 5; ++i) {
      QImage image(i % 2 ? 480 : 640, i % 2 ? 640 : 480, QImage::Format_RGB32);
      image.fill(colours[i]);
      QPainter painter(&image);
      painter.setPen(Qt::white);
      painter.setFont(QFont(QStringLiteral("Sans"), 48));
      painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i + 1));
      painter.end();
      files << QDir(pictures).filePath(QStringLiteral("Picture %1.jpg").arg(i + 1));
      image.save(files.back());
    }
    form.Project.reset();  // no question about the video project
    form.FileActions().NewProject(wmPhotoAlbum);
    orv::authoring::ui::TAlbumViews& album = form.AlbumViews();
    QTreeWidget* tree = form.ui()->ProjectTree;
    album.AddPictures(files.mid(0, 3), tree->topLevelItem(0)->child(0));
    album.AskAlbumName = [](QString& name) {
      name = QStringLiteral("Garden");
      return true;
    };
    album.AddAlbum();
    album.AddPictures(files.mid(3), tree->topLevelItem(0)->child(1));
    tree->expandAll();
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    album.SetListStyle(3);
    save(&form, QStringLiteral("album-picture-list"));
    album.ShowThumbnails();
    save(&form, QStringLiteral("album-thumbnails"));
    album.SetListStyle(0);
    save(&form, QStringLiteral("album-large-icons"));
    form.Action(TMainAction::EditPicture, asToolBar)->setChecked(true);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(1));
    save(&form, QStringLiteral("album-picture-page"));
    // The main menu as the builder draws it, an album's menu page and the overlay editor.
    form.Project->BackgroundImageFileName.clear();
    form.Project->DiscTitle = QStringLiteral("Holiday 2026");
    tree->setCurrentItem(tree->topLevelItem(0));
    save(&form, QStringLiteral("album-main-menu-preview"));
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    form.Project->Albums[0]->BackgroundImageFileName.clear();
    album.Previews().AlbumPreview();
    save(&form, QStringLiteral("album-menu-page-preview"));
    form.Action(TMainAction::EditPicture, asToolBar)->setChecked(false);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
    save(&form, QStringLiteral("album-overlay-editor"));
    // The album dialogs, refilled from this project.
    form.Project->BackgroundImageFileName = files[1];
    {
      orv::authoring::ui::TAlbumProjPropForm dialog(form);
      dialog.Refill();
      for (int i = 0; i < dialog.Tabs->count(); ++i) {
        dialog.Refill();
        dialog.Tabs->setCurrentIndex(i);
        save(&dialog, QStringLiteral("album-project-properties-%1").arg(i + 1));
      }
    }
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    form.Project->Albums[1]->BackgroundImageFileName = files[0];
    form.Project->Albums[1]->BackGroundLayout = 2;
    {
      orv::authoring::ui::TAlbumPropForm dialog(form);
      dialog.Refill();
      save(&dialog, QStringLiteral("album-properties"));
    }
    {
      orv::authoring::ui::TAlbumCreationPorgForm progress(&form);
      progress.SetImages(2, 5);
      progress.SetTotal(7, 20);
      save(&progress, QStringLiteral("album-creation-progress"));
    }
    form.Modified = false;
  }
  form.Project.reset();
  return ok ? 0 : 1;
}
