// Renders reelmark's windows to PNG files, to look at their layout:   reelmark_gallery <folder>
// The splash window, the main window without a project (its start page "STARTUP") and with a
// saved video project opened, its video list (one video not converted) with the size bar under
// and over the disc's capacity, every content page of the project notebook (the label editor in
// page 10), the settings dialog, the tips window, the about box and its credits, the favourites
// organiser, the "Adding files ..." window, and a photo album project with its views, previews
// and dialogs.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QPushButton>
#include <QCheckBox>

#include <cstdio>

#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/core/ProjectCheck.h"
#include "authoring/core/VideoCD.h"
#include "base/ui/AboutCredits.h"
#include "authoring/ui/AddFilesProgress.h"
#include "authoring/ui/CaptureForm.h"
#include "authoring/ui/PreviewProject.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/PropertyDialogs.h"
#include "platform/capture/AvCapture.h"
#include "base/ui/VerifyLogForm.h"
#include "authoring/ui/Favourites.h"
#include "authoring/ui/HelpCommands.h"
#include "authoring/ui/AlbumDialogs.h"
#include "authoring/ui/AlbumPreviews.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/SettingsForm.h"
#include "authoring/ui/TipsForm.h"
#include "base/ui/About.h"
#include "base/ui/ShellLink.h"
#include "base/ui/DialogWindows.h"
#include "tests/support/Gallery.h"
#include "ui_MainForm.h"

// Builds the program's windows one after another in a single process, saves each as a picture, and
// returns 0 only if nothing failed. Almost every step works on the same main form and its open
// project, so the order matters: the video project is saved and opened, given two videos, set
// aside while the wizard runs, and at last replaced by a photo album. Windows other than the main
// one live in blocks of their own, most of them filled with made-up values instead of being run. A
// failed picture is remembered and the run goes on, while a project that cannot be opened or a
// missing size bar ends it at once.
int main(int argc, char** argv) {
  // Declared before the application and the main form, so it is destroyed after both: the project
  // file and the pictures they refer to exist as long as they do.
  QTemporaryDir privateDir;
  // Runs before the QApplication is made. A result of zero or more is the exit code and ends the
  // program here; a negative one lets it go on to read argv[1].
  if (const int rc = orv::gallery::StartGallery(argc, argv, "reelmark's splash and main window", privateDir); rc >= 0) return rc;
  QApplication app(argc, argv);
  orv::dialogs::InstallDialogWindows();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bool ok = true;
  // The call stands on the left of && so that it still runs after an earlier failure. With the
  // operands swapped, the first failed picture would stop all the later ones from being written.
  // Once false, ok stays false.
  auto save = [&](QWidget* w, const QString& name) { ok = orv::gallery::SaveWidget(w, out, name) && ok; };

  {
    TSplashForm splash{QString()};
    save(&splash, QStringLiteral("splash"));
  }

  TMainFormEnvironment env = TMainFormEnvironment::System({});
  TMainForm form(env);
  // The size for a 1280 by 1024 screen. The start tests pin the rule to whole hundreds times 80
  // (1366 by 768 gives 1040 by 560), which makes 960 by 800 here.
  form.resize(MainWindowNormalSize(QSize(1280, 1024)));
  save(&form, QStringLiteral("main-no-project"));

  // A saved project, opened as the program opens one.
  TVideoCD project;
  NewVideoProject(project, form.Settings);
  project.ProjectName = QStringLiteral("Holiday");
  const QString path = privateDir.filePath(QStringLiteral("Holiday.vcp"));
  TConsoleMainForm console;
  // The console form only writes the file; the window then reads it back through its own file
  // actions. The open is tried only after a good save, and a failure of either returns, because
  // the steps below use form.Project without checking it.
  if (!SaveVideoProject(console, project, path, true) || !form.FileActions().OpenFile(path)) {
    std::fprintf(stderr, "FAILED to open the gallery's project %s\n", qPrintable(path));
    return 1;
  }
  save(&form, QStringLiteral("main-video-project"));
  QStackedWidget* pages = form.ui()->ProjectNoteBook;
  // The page number is padded to two digits, so page 3 is saved as "main-page-03-" and its object
  // name, and the files sort in page order. The loop leaves the notebook on its last page.
  for (int i = 0; i < pages->count(); ++i) {
    form.ShowContentPage(i);
    save(&form, QStringLiteral("main-page-%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(pages->widget(i)->objectName()));
  }

  // Check project and the property dialogs on the open project, given two videos (the second
  // one's converted file is gone) and 420 MB of data.
  for (int i = 0; i < 2; ++i) {
    auto v = std::make_unique<TVideoObject>();
    v->VideoFileName = i == 0 ? QStringLiteral("beach.mpg") : QStringLiteral("harbour.avi");
    // No file is ever written at this path, nor at the converted one below, so the windows have
    // only the fields set here to show and the project check meets missing files.
    v->VideoRealFileName = privateDir.filePath(v->VideoFileName);
    v->VideoFileType = i == 0 ? QStringLiteral("MovieClip") : QStringLiteral("VideoClip");
    v->VideoFileLocation = privateDir.path();
    // 150 MB and 270 MB, counted in units of 1048576 bytes, which add up to the 420 MB.
    v->VideoFileSize = i == 0 ? 157286400 : 283115520;
    v->VideoFilePlayTime = i == 0 ? QStringLiteral("00:12:31") : QString();
    v->VideoFileProcessed = i == 1;
    if (i == 1) {
      v->ProcessedFilename = QStringLiteral("harbour.mpg");
      v->ProcessedRealFileName = privateDir.filePath(v->ProcessedFilename);
      v->ProcessedFileLocation = privateDir.path();
      v->ProcessedFileSize = 283115520;
      v->ProcessedFilePlayTime = QStringLiteral("00:22:40");
      v->ProcessedFileVideoStandard = QStringLiteral("PAL");
    }
    // The total is kept by hand beside the list, so whoever adds a video here must add its size
    // too. It has to be read before the next line, which moves v away and leaves it null.
    form.Project->TotalSize += v->VideoFileSize;
    form.Project->Videos.push_back(std::move(v));
  }
  form.Project->NumTracks = 3;
  // The two videos in the list (the first one not converted, its "No" in red) and the size bar
  // under the disc's capacity; then a third video of 480 MB takes the project past it.
  form.RefreshVideoList();
  // Needed because the page loop above ended on another page.
  form.ShowContentPage(QStringLiteral("VIDEOS"));
  form.RepaintSizeBar();
  save(&form, QStringLiteral("main-video-items"));
  QWidget* sizeBar = form.findChild<QWidget*>(QStringLiteral("CDSizeBar"));
  if (sizeBar == nullptr) {
    std::fprintf(stderr, "FAILED to find the size bar\n");
    return 1;
  }
  sizeBar->resize(800, sizeBar->height());
  save(sizeBar, QStringLiteral("size-bar-under-capacity"));
  {
    // A copy of the second video, so it arrives already converted, with that video's play time and
    // video standard; only the name and the sizes change.
    auto big = std::make_unique<TVideoObject>(*form.Project->Videos[1]);
    big->VideoFileName = QStringLiteral("festival.mpg");
    // 480 MB for both the source and the converted file, so the total goes from 420 MB to 900 MB.
    big->ProcessedFileSize = big->VideoFileSize = 503316480;
    form.Project->TotalSize += big->VideoFileSize;
    form.Project->Videos.push_back(std::move(big));
    form.RefreshVideoList();
    form.RepaintSizeBar();
    save(&form, QStringLiteral("main-over-capacity"));
    save(sizeBar, QStringLiteral("size-bar-over-capacity"));
    // Undoes the addition in the opposite order: the size is read from the last video before that
    // video is removed. The total is 420 MB again and Videos[1] is still the harbour video, which
    // the property dialog below relies on.
    form.Project->TotalSize -= form.Project->Videos.back()->VideoFileSize;
    form.Project->Videos.pop_back();
    form.RefreshVideoList();
  }
  {
    TVerifyLogForm log(&form);
    log.setWindowTitle(QStringLiteral("Error while checking project"));
    // These lines come from a real check of the open project, unlike the loading log below, whose
    // lines are typed in.
    log.SetLines(orv::authoring::CheckVideoProject(*form.Project).Lines);
    save(&log, QStringLiteral("check-project"));
  }
  {
    // The verification log as the window shows it after loading, with "&Ignore".
    TVerifyLogForm log(&form);
    log.setWindowTitle(QStringLiteral("Error while loading project"));
    log.SetLines({QString(), QStringLiteral("Loading project : Holiday"), QString(),
                  QStringLiteral("Could not find file /home/user/Videos/beach.mpg")});
    // Shown by hand, since no project is being loaded here that could call for it.
    log.btnIgnore->show();
    save(&log, QStringLiteral("verify-log-loading"));
  }
  {
    // The wizard's file step at a video folder (the wizard replaces the open project, which
    // the pictures after this one need back).
    auto keep = std::move(form.Project);
    const QString videos = privateDir.filePath(QStringLiteral("Videos"));
    QDir().mkpath(videos);
    // The text file is there to be left out: the wizard's test expects such a file not to be
    // listed beside the videos.
    for (const char* name : {"beach.mpg", "harbour.avi", "phone.mp4", "notes.txt"}) {
      QFile f(QDir(videos).filePath(QString::fromLatin1(name)));
      // One byte each is enough, as the files are only listed here and never added or played.
      if (f.open(QIODevice::WriteOnly)) f.write("x");
    }
    const QString oldFolder = form.Settings.VideoFolder;
    // Set before the wizard is made, so that its file step opens at this folder; the old value is
    // put back below, because the settings dialog is drawn later from the same settings.
    form.Settings.VideoFolder = videos;
    TProjectAndConvertWizardForm wizard(form, form.FileActions(), &form);
    wizard.PrepareStartPage();
    wizard.cbUseWizard->setChecked(true);
    // With the wizard switch on, a type and two Next lead to step 2, the file step; the wizard
    // tests take the same path.
    wizard.ChooseType(1);
    wizard.Next();
    wizard.Next();
    wizard.show();
    QElapsedTimer waited;
    waited.start();
    // The folder model fills in while events run, so the picture has to wait for two things: at
    // least one file in the list, and the current folder's row lying wholly inside the visible
    // part of the tree. After 5 seconds the picture is taken as it is, without counting as a
    // failure.
    const auto ready = [&wizard] {
      const QModelIndex at = wizard.tvFolders->currentIndex();
      return wizard.lvFiles->model()->rowCount(wizard.lvFiles->rootIndex()) > 0 && at.isValid() &&
             wizard.tvFolders->visualRect(at).isValid() && wizard.tvFolders->viewport()->rect().contains(wizard.tvFolders->visualRect(at));
    };
    while (!ready() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    save(&wizard, QStringLiteral("wizard-file-step"));
    wizard.hide();
    form.Settings.VideoFolder = oldFolder;
    // Puts the video project back and frees whatever project the wizard left in its place. Without
    // this the property dialogs below would have no Videos[1] to read.
    form.Project = std::move(keep);
  }
  {
    orv::authoring::ui::TProjectProp prop(form, nullptr, &form);
    save(&prop, QStringLiteral("project-properties-general"));
    prop.Pages->setCurrentIndex(1);
    save(&prop, QStringLiteral("project-properties-extended"));
  }
  {
    orv::authoring::ui::TVideoProp prop(&form);
    // The second video is used because it alone has the converted file's fields filled in as well.
    prop.Fill(*form.Project->Videos[1], form.Project->Videos[1]->VideoFileName);
    save(&prop, QStringLiteral("video-properties"));
  }
  {
    TImageObject picture;
    picture.FileName = QStringLiteral("pier.jpg");
    picture.FilePath = privateDir.filePath(picture.FileName);
    picture.Folder = privateDir.path();
    picture.FileSize = 1843200;
    picture.PictureWidth = 1600;
    picture.PictureHeight = 1200;
    picture.ColorsText = QStringLiteral("16.7 Million");
    orv::authoring::ui::TImageProp prop(&form);
    prop.Fill(picture, picture.FileName);
    save(&prop, QStringLiteral("picture-properties"));
  }
  {
    orv::authoring::ui::TPreviewForm preview(std::make_unique<orv::authoring::ui::TMultimediaPlayer>());
    preview.setWindowTitle(QStringLiteral("Preview Holiday"));
    save(&preview, QStringLiteral("preview-project"));
  }
  {
    // The capture window over FFmpeg's test source, through libavdevice as a camera, with its
    // live picture; its settings and format dialogs.
    const orv::capture::TAvDeviceSpec source{QStringLiteral("FFmpeg test source (testsrc2)"), QStringLiteral("lavfi"),
                                             QStringLiteral("testsrc2"), QStringLiteral("lavfi"), QStringLiteral("sine=frequency=440")};
    // The device list is handed in with this one source, so the window needs no camera or
    // microphone on the machine.
    orv::authoring::ui::TCaptureForm capture(form, std::make_unique<orv::capture::TAvDeviceList>(std::vector{source}), &form);
    capture.show();
    // The live picture arrives through the event loop, so events are run until the first one is
    // there, for at most 10 seconds. A window still empty by then is saved all the same.
    QElapsedTimer waited;
    waited.start();
    while (capture.VideoView->pixmap().isNull() && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    save(&capture, QStringLiteral("capture-window"));
    capture.Settings->Fill(capture.FrameRate());
    save(capture.Settings, QStringLiteral("capture-settings"));
    capture.Settings->hide();
    // Has to be called before the action that opens the dialog: the dialog holds up the trigger
    // call in its own event loop, and the timer fires inside that loop. It finds the dialog by
    // object name, saves it and rejects it, which lets the trigger return. The two names are
    // captured by value because the strings passed in are gone when the timer fires. A dialog not
    // found counts as a failure.
    const auto grabDialog = [&](const QString& objectName, const QString& name) {
      QTimer::singleShot(300, &capture, [&, objectName, name] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == objectName) {
            save(d, name);
            d->reject();
            return;
          }
        ok = false;
        std::fprintf(stderr, "FAILED to find the dialog %s\n", qPrintable(objectName));
      });
    };
    grabDialog(QStringLiteral("VideoFormatDialog"), QStringLiteral("capture-video-format"));
    capture.acVideoFormat->trigger();
    grabDialog(QStringLiteral("AudioFormatDialog"), QStringLiteral("capture-audio-format"));
    capture.acAudioFormat->trigger();
    capture.close();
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
    // The credits, typed into the box, a second into their fading.
    orv::authoring::ui::AddAboutCredits(about);
    // The keys are sent straight to the box, so it needs no keyboard focus. Each event carries
    // both the key code and its text, as a typed letter would.
    for (const auto& [key, text] : {std::pair{Qt::Key_O, "O"}, std::pair{Qt::Key_R, "R"}, std::pair{Qt::Key_V, "V"}}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
      QApplication::sendEvent(&about, &press);
    }
    // The fading moves on only while events are processed, so the wait runs the event loop for 1.5
    // seconds instead of sleeping.
    QElapsedTimer fading;
    fading.start();
    while (fading.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    save(&about, QStringLiteral("about-credits"));
    about.hide();
    orv::authoring::ui::TAddFilesProgForm adding(&form);
    const QIcon cd = QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon);
    adding.Start(cd);
    adding.Step(QStringLiteral("Reelmark is adding the file beach.mpg to the project Holiday."),
                QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    save(&adding, QStringLiteral("adding-files"));
    adding.Finish();
    QString link;
    CreateShellLink(privateDir.path(), QString(), QStringLiteral("Holiday videos"), link);
    orv::authoring::ui::TOrgFavForm favourites(&form);
    save(&favourites, QStringLiteral("organize-favorites"));
  }
  // A photo album project of two albums with a few pictures: the tree with the picture list, the
  // thumbnails, the icon styles and the picture page.
  {
    const QString pictures = privateDir.filePath(QStringLiteral("Pictures"));
    QDir().mkpath(pictures);
    // One colour for each picture made below; the loop indexes this array up to 4, so more
    // pictures need more colours.
    const QColor colours[] = {QColor(200, 60, 40), QColor(40, 120, 200), QColor(60, 170, 80), QColor(230, 190, 40),
                              QColor(140, 80, 180)};
    QStringList files;
    for (int i = 0; i < 5; ++i) {
      // Even indexes give landscape and odd ones portrait pictures, so numbers 1, 3 and 5 are 640
      // by 480 and numbers 2 and 4 are 480 by 640, and the views show both shapes.
      QImage image(i % 2 ? 480 : 640, i % 2 ? 640 : 480, QImage::Format_RGB32);
      image.fill(colours[i]);
      QPainter painter(&image);
      painter.setPen(Qt::white);
      painter.setFont(QFont(QStringLiteral("Sans"), 48));
      painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i + 1));
      // Ends the drawing before the image is saved.
      painter.end();
      files << QDir(pictures).filePath(QStringLiteral("Picture %1.jpg").arg(i + 1));
      image.save(files.back());
    }
    form.Project.reset();  // no question about the video project
    // The new project already has one album, which is the tree's child(0) used below.
    form.FileActions().NewProject(wmPhotoAlbum);
    orv::authoring::ui::TAlbumViews& album = form.AlbumViews();
    QTreeWidget* tree = form.ui()->ProjectTree;
    // Pictures 1 to 3 go into the first album; 4 and 5 follow into the second once it exists.
    album.AddPictures(files.mid(0, 3), tree->topLevelItem(0)->child(0));
    // Answers the question for the album's name in place of the dialog, which would otherwise wait
    // for a user. It must be set before AddAlbum.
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
    // This switch decides what selecting a picture shows: checked, the picture page; cleared
    // further down, the overlay editor. It is therefore set before the selection changes.
    form.Action(TMainAction::EditPicture, asToolBar)->setChecked(true);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(1));
    save(&form, QStringLiteral("album-picture-page"));
    // The main menu as the builder draws it, an album's menu page and the overlay editor.
    form.Project->BackgroundImageFileName.clear();
    form.Project->DiscTitle = QStringLiteral("Holiday 2026");
    // Selecting the project's root node brings up the main menu preview, so the background and the
    // title are changed before it.
    tree->setCurrentItem(tree->topLevelItem(0));
    save(&form, QStringLiteral("album-main-menu-preview"));
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    form.Project->Albums[0]->BackgroundImageFileName.clear();
    // Asked for by hand, because the album's background was cleared only after its node was
    // selected.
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
        // Filled again before each tab, so every picture starts from the project's values.
        dialog.Refill();
        dialog.Tabs->setCurrentIndex(i);
        save(&dialog, QStringLiteral("album-project-properties-%1").arg(i + 1));
      }
    }
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    // The second album, Garden, the same one just selected in the tree.
    form.Project->Albums[1]->BackgroundImageFileName = files[0];
    form.Project->Albums[1]->BackGroundLayout = 2;
    {
      orv::authoring::ui::TAlbumPropForm dialog(form);
      dialog.Refill();
      save(&dialog, QStringLiteral("album-properties"));
    }
    {
      orv::authoring::ui::TAlbumCreationPorgForm progress(&form);
      // Made-up counts, as no album is being created: image 2 of 5 here, and 7 of 20 in total
      // below.
      progress.SetImages(2, 5);
      progress.SetTotal(7, 20);
      save(&progress, QStringLiteral("album-creation-progress"));
    }
    // The album was changed but is not to be kept; with the mark cleared and the project freed
    // below, the window can go without a question about saving.
    form.Modified = false;
  }
  form.Project.reset();
  return ok ? 0 : 1;
}
