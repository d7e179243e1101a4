// The main window's Check project, Properties, Preview project and Capture video actions as a
// user starts them on an opened project: the check's window names a file deleted after opening,
// the properties dialog opens, the preview plays the project's video and unlocks the window, and
// capture says when there is no device.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QTreeWidget>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "authoring/core/tests/MpegFixture.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/tests/QuietPlayer.h"
#include "authoring/ui/PreviewProject.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/PropertyDialogs.h"
#include "base/ui/VerifyLogForm.h"
#include "platform/win/DialogService.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

using orv::dialogs::TDialogService;
using namespace std::chrono_literals;

namespace {

using TStandIn = orv::authoring::ui::test::TQuietPlayer;

class MainFormActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("mainactions"));
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.ClearRequests();
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  // The system's environment with a player that plays nothing, recording what it was given.
  TMainFormEnvironment Environment() {
    TMainFormEnvironment env = TMainFormEnvironment::System({});
    env.MakePlayer = [this] { return std::make_unique<TStandIn>(Played); };
    return env;
  }
  QString Dir;
  QStringList Played;
};

// A converted video whose converted file was cleaned away with the cache, opened in the window:
// the log window says it needs converting again, the video stays in the project as its source,
// and Check project names it as a file to convert.
TEST_F(MainFormActions, AVideoWhoseConvertedFileWasCleanedAwayIsToldAsNeedingConversion) {
  TMainForm form(Environment());
  form.Settings.TempFolder = Dir;
  form.show();
  const QString source = QDir(Dir).filePath(QStringLiteral("beach.avi"));
  orv::test::WriteFileBytes(source.toStdString(), "the source");
  QDir().mkpath(Dir + QStringLiteral("/cache"));
  const QString converted = QDir(Dir).filePath(QStringLiteral("cache/beach.MPG"));
  orv::test::WriteFileBytes(converted.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
  TConsoleMainForm console;
  console.Project = std::make_unique<TVideoCD>();
  NewVideoProject(*console.Project, console.Settings);
  console.Project->ProjectName = QStringLiteral("Trip");
  ASSERT_TRUE(AddVideoFile(console, *console.Project, converted));
  console.Project->Videos[0]->VideoRealFileName = source;
  console.Project->Videos[0]->VideoFileName = QStringLiteral("beach.avi");
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, *console.Project, vcp, true));
  ASSERT_TRUE(QFile::remove(converted));

  QString logText;
  orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
    logText = f->memLogText->toPlainText();
    f->btnClose->click();
  });
  ASSERT_TRUE(form.FileActions().OpenFile(vcp));
  EXPECT_TRUE(logText.contains(NeedsConvertingAgainText(source, converted))) << logText.toStdString();
  ASSERT_TRUE(form.Project != nullptr);
  ASSERT_EQ(form.Project->Videos.size(), 1u);
  EXPECT_FALSE(form.Project->Videos[0]->VideoFileProcessed);
  EXPECT_EQ(form.Project->Videos[0]->DiscFile(), source);

  QString text;
  orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
    text = f->memLogText->toPlainText();
    f->accept();
  });
  form.Action(TMainAction::CheckProject, asMenu)->trigger();
  EXPECT_TRUE(text.contains(QStringLiteral("The following file has to be converted : beach.avi"))) << text.toStdString();
  form.Project.reset();
}

TEST_F(MainFormActions, CheckPropertiesPreviewAndCaptureFromTheWindow) {
  TMainForm form(Environment());
  form.Settings.TempFolder = Dir;
  form.show();

  // A saved project with one MPEG video, opened as the program opens one.
  const QString mpeg = QDir(Dir).filePath(QStringLiteral("beach.mpg"));
  orv::test::WriteFileBytes(mpeg.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
  TConsoleMainForm console;
  console.Project = std::make_unique<TVideoCD>();
  NewVideoProject(*console.Project, console.Settings);
  console.Project->ProjectName = QStringLiteral("Trip");
  ASSERT_TRUE(AddVideoFile(console, *console.Project, mpeg));
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, *console.Project, vcp, true));
  ASSERT_TRUE(form.FileActions().OpenFile(vcp));
  ASSERT_EQ(form.Project->Videos.size(), 1u);

  // Preview: the one video plays, the window is unlocked afterwards.
  QAction* preview = form.Action(TMainAction::PreviewProject, asToolBar);
  ASSERT_TRUE(preview->isEnabled());
  Played.clear();
  preview->trigger();
  EXPECT_EQ(Played, QStringList{QStringLiteral("beach.mpg")});
  EXPECT_TRUE(form.isEnabled());
  EXPECT_TRUE(form.Action(TMainAction::CheckProject, asMenu)->isEnabled());

  // Properties of the project.
  bool propertiesShown = false;
  orv::test::OnDialog<orv::authoring::ui::TProjectProp>([&](orv::authoring::ui::TProjectProp* d) {
    propertiesShown = d->windowTitle() == QStringLiteral("Properties of Trip");
    d->reject();
  });
  form.Action(TMainAction::Properties, asMenu)->trigger();
  EXPECT_TRUE(propertiesShown);

  // The video deleted after opening: the check names it.
  ASSERT_TRUE(QFile::remove(mpeg));
  QString text;
  orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
    text = f->memLogText->toPlainText();
    f->accept();
  });
  form.Action(TMainAction::CheckProject, asMenu)->trigger();
  EXPECT_TRUE(text.contains(QStringLiteral("The following file is not existing : beach.mpg"))) << text.toStdString();

  // The project opened again without its video: the item is left out and the verification log
  // window says why; "Ignore" closes it with the log-ignore flag set, "Close" with it clear.
  for (const bool ignore : {true, false}) {
    TMainForm again(Environment());
    again.show();
    QString title, logText;
    bool ignoreShown = false;
    orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
      title = f->windowTitle();
      logText = f->memLogText->toPlainText();
      ignoreShown = f->btnIgnore->isVisible();
      (ignore ? f->btnIgnore : f->btnClose)->click();
    });
    VerifyLog().Ignore = !ignore;
    ASSERT_TRUE(again.FileActions().OpenFile(vcp));
    EXPECT_EQ(title, QStringLiteral("Error while loading project"));
    EXPECT_TRUE(logText.contains(QStringLiteral("Loading project : Trip"))) << logText.toStdString();
    EXPECT_TRUE(logText.contains(QStringLiteral("Could not find file ") + mpeg)) << logText.toStdString();
    EXPECT_TRUE(ignoreShown);
    EXPECT_EQ(VerifyLog().Ignore, ignore);
    EXPECT_TRUE(VerifyLog().IsEmpty());
    ASSERT_TRUE(again.Project != nullptr);
    EXPECT_TRUE(again.Project->Videos.empty());
    again.Project.reset();
  }

  // Capture without a device (this machine has none unless a camera or a test source is there).
  if (QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty() &&
      qEnvironmentVariableIsEmpty("ORV_CAPTURE_TEST_SOURCE")) {
    QAction* capture = form.Action(TMainAction::CaptureVideo, asMenu);
    ASSERT_TRUE(capture->isEnabled());
    capture->trigger();
    EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("There is no capture device installed")));
  }
  form.Project.reset();
}

// The Convert action as a user finds it: enabled for a selected video that is no MPEG file and
// in the video pop-up menus; for a video converted already it asks first (Cancel opens no
// window), then the conversion window opens for the chosen video.
TEST_F(MainFormActions, ConvertFromTheWindowAsksAboutAConvertedVideo) {
  TMainForm form(Environment());
  form.Settings.TempFolder = Dir;
  form.show();
  form.FileActions().NewProject(wmVideoCD2);
  ASSERT_TRUE(form.Project != nullptr);
  const QString mpeg = QDir(Dir).filePath(QStringLiteral("beach.mpg"));
  orv::test::WriteFileBytes(mpeg.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
  ASSERT_TRUE(form.Views().AddVideoFiles({mpeg}));
  // A video converted earlier from an AVI file.
  const QString avi = QDir(Dir).filePath(QStringLiteral("clip.avi"));
  orv::test::WriteFileBytes(avi.toStdString(), "source");
  auto clip = std::make_unique<TVideoObject>();
  clip->VideoRealFileName = avi;
  clip->VideoFileName = QStringLiteral("clip.avi");
  clip->VideoFileProcessed = true;
  clip->ProcessedRealFileName = mpeg;
  clip->ListIndex = 1;
  TVideoObject* clipItem = clip.get();
  form.Project->Videos.push_back(std::move(clip));
  form.RefreshVideoList();

  QTreeWidget* tree = form.Views().ProjectTree();
  QTreeWidgetItem* videos = tree->topLevelItem(0)->child(0);
  ASSERT_EQ(videos->childCount(), 2);
  QAction* menu = form.Action(TMainAction::Convert, asMenu);
  QAction* tool = form.Action(TMainAction::Convert, asToolBar);
  ASSERT_TRUE(menu && tool);
  EXPECT_EQ(menu->objectName(), QStringLiteral("acConvertVideo"));
  EXPECT_EQ(tool->objectName(), QStringLiteral("Action34"));
  EXPECT_EQ(menu->text(), QStringLiteral("Convert"));
  tree->setCurrentItem(videos->child(0));
  EXPECT_FALSE(menu->isEnabled());
  EXPECT_FALSE(tool->isEnabled());
  tree->setCurrentItem(videos->child(1));
  EXPECT_TRUE(menu->isEnabled());
  EXPECT_TRUE(tool->isEnabled());
  auto popup = form.Views().TreeMenuFor(videos->child(1));
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->actions().contains(menu));

  auto& dialogs = TDialogService::Instance();
  auto conversionWindowShowing = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TDirectShowConvertForm*>(w) && w->isVisible()) return true;
    return false;
  };
  dialogs.QueueAnswer(IDCANCEL);
  menu->trigger();
  EXPECT_TRUE(orv::test::DialogSaid(
      QStringLiteral("The file clip.avi is already converted. Do you want to convert anyway ?")));
  EXPECT_FALSE(conversionWindowShowing());
  EXPECT_FALSE(clipItem->ConversionMark);
  EXPECT_TRUE(form.isEnabled());

  dialogs.ClearRequests();
  dialogs.QueueAnswer(IDOK);
  QString title;
  orv::test::OnDialog<TDirectShowConvertForm>([&](TDirectShowConvertForm* f) {
    title = f->windowTitle();
    f->close();
  });
  tool->trigger();
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("already converted")));
  EXPECT_EQ(title, QStringLiteral("Conversion wizard"));
  EXPECT_TRUE(clipItem->ConversionMark);
  EXPECT_FALSE(conversionWindowShowing());
  form.Project.reset();
}

// An AVI file converted through the window's Convert action as a user runs it: the main window
// is disabled while the conversion window shows; afterwards the video is still named after its
// source in the tree and the list, goes onto the disc as the converted file, and a second
// Convert asks before converting it again. Saved and reopened, it keeps its source and its
// converted file, also once the source has been deleted.
TEST_F(MainFormActions, AVideoConvertedInTheWindowKeepsItsSourceAndAsksBeforeConvertingAgain) {
  ORV_REQUIRE_TOOL("ffmpeg");
  const QString avi = QDir(Dir).filePath(QStringLiteral("clip.avi"));
  const auto made = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                           "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "mpeg4", "-c:a",
                                           "pcm_s16le", avi.toStdString()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  TMainForm form(Environment());
  form.Settings.TempFolder = Dir;
  form.show();
  form.FileActions().NewProject(wmVideoCD2);
  ASSERT_TRUE(form.Project != nullptr);
  ASSERT_TRUE(form.Views().AddVideoFiles({avi}));
  ASSERT_EQ(form.Project->Videos.size(), 1u);
  TVideoObject& clip = *form.Project->Videos[0];
  ASSERT_FALSE(clip.VideoFileProcessed);
  QTreeWidget* tree = form.Views().ProjectTree();
  const auto node = [&] { return tree->topLevelItem(0)->child(0)->child(0); };
  tree->setCurrentItem(node());
  QAction* convert = form.Action(TMainAction::Convert, asMenu);
  ASSERT_TRUE(convert->isEnabled());

  bool mainEnabled = true, windowEnabled = false, converted = false;
  orv::test::OnDialog<TDirectShowConvertForm>([&](TDirectShowConvertForm* f) {
    mainEnabled = form.isEnabled();
    windowEnabled = f->isEnabled();
    auto* next = f->findChild<QPushButton*>(QStringLiteral("btnStepsNextConvSingleFile"));
    ASSERT_TRUE(next);
    QTest::mouseClick(next, Qt::LeftButton);  // the run, to its end
    converted = clip.VideoFileProcessed;
    f->close();
  });
  convert->trigger();
  EXPECT_FALSE(mainEnabled) << "the main window took input while the conversion window showed";
  EXPECT_TRUE(windowEnabled);
  ASSERT_TRUE(converted) << "the conversion did not record the converted file";
  EXPECT_TRUE(form.isEnabled());
  ASSERT_EQ(form.Project->Videos.size(), 1u);
  EXPECT_EQ(clip.VideoRealFileName, avi);
  EXPECT_EQ(node()->text(0), QStringLiteral("clip.avi"));
  EXPECT_EQ(form.Views().VideoListView()->topLevelItem(0)->text(0), QStringLiteral("clip.avi"));
  const QString disc = clip.DiscFile();
  EXPECT_TRUE(disc.endsWith(QLatin1String(".mpg"), Qt::CaseInsensitive)) << disc.toStdString();
  EXPECT_TRUE(QFileInfo(disc).isFile());

  // Convert again: the question comes first, and Cancel opens no window.
  auto& dialogs = TDialogService::Instance();
  dialogs.ClearRequests();
  dialogs.QueueAnswer(IDCANCEL);
  tree->setCurrentItem(node());
  ASSERT_TRUE(convert->isEnabled());
  convert->trigger();
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("The file clip.avi is already converted. Do you want to convert anyway ?")));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<TDirectShowConvertForm*>(w) && w->isVisible());
  }
  EXPECT_FALSE(clip.ConversionMark);

  // Saved and opened again; then without the source.
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Clip.vcp"));
  ASSERT_TRUE(SaveVideoProject(form, *form.Project, vcp, true));
  for (bool sourceThere : {true, false}) {
    SCOPED_TRACE(sourceThere ? "with the source" : "source deleted");
    if (!sourceThere) {
      ASSERT_TRUE(QFile::remove(avi));
    }
    dialogs.ClearRequests();
    ASSERT_TRUE(form.FileActions().OpenFile(vcp));
    ASSERT_EQ(form.Project->Videos.size(), 1u);
    EXPECT_TRUE(form.Project->Videos[0]->VideoFileProcessed);
    EXPECT_EQ(form.Project->Videos[0]->VideoRealFileName, avi);
    EXPECT_EQ(form.Project->Videos[0]->DiscFile(), disc);
    EXPECT_EQ(node()->text(0), QStringLiteral("clip.avi"));
  }
  form.Project.reset();
}

// The view-style marks follow the list that is shown: a new video project's list is in report
// style (Details checked, not Large Icons), a style chosen stays marked when the Videos node is
// chosen again, the explorer's file list has its own. Close through New leaves no mark and no
// caption of the closed project.
TEST_F(MainFormActions, StyleMarksFollowTheListAndCloseThroughNewClearsTheProjectsMarks) {
  TMainForm form(Environment());
  form.Settings.TempFolder = Dir;
  form.show();
  using A = TMainAction;
  const auto checked = [&](A a) {
    const bool menu = form.Action(a, asMenu)->isChecked();
    EXPECT_EQ(form.Action(a, asToolBar)->isChecked(), menu) << "the twins differ";
    return menu;
  };
  const auto marked = [&] {
    QStringList names;
    for (A a : {A::LargeIcons, A::SmallIcons, A::List, A::Details})
      if (checked(a)) names << form.Action(a, asMenu)->objectName();
    return names.join(QLatin1Char(','));
  };
  form.FileActions().NewProject(wmVideoCD2);
  ASSERT_TRUE(form.Project != nullptr);
  EXPECT_TRUE(form.Views().VideoListView()->isVisible());
  EXPECT_EQ(marked(), QStringLiteral("acDetails"));
  form.Action(A::LargeIcons, asMenu)->trigger();
  EXPECT_TRUE(form.VideoIconList()->isVisible());
  EXPECT_EQ(marked(), QStringLiteral("acLargeIcons"));
  QTreeWidget* tree = form.Views().ProjectTree();
  tree->setCurrentItem(tree->topLevelItem(0));
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  EXPECT_EQ(marked(), QStringLiteral("acLargeIcons"));
  form.Action(A::List, asToolBar)->trigger();
  EXPECT_EQ(marked(), QStringLiteral("acList"));
  // The explorer's file list has a style of its own; the marks follow the list focused.
  form.activateWindow();
  form.ui()->SourceList->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), form.ui()->SourceList);
  form.Action(A::SmallIcons, asMenu)->trigger();
  EXPECT_EQ(marked(), QStringLiteral("acSmallIcons"));
  EXPECT_TRUE(form.VideoIconList()->isVisible());
  tree->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(marked(), QStringLiteral("acList"));
  form.ui()->SourceList->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(marked(), QStringLiteral("acSmallIcons"));

  // A photo album with its preview switched on and its caption on top, closed through New.
  auto& dialogs = TDialogService::Instance();
  dialogs.QueueAnswer(IDNO);
  ASSERT_TRUE(form.FileActions().NewProject(wmPhotoAlbum));
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  ASSERT_TRUE(form.Action(A::AlbumPreview, asMenu)->isEnabled());
  form.Action(A::AlbumPreview, asMenu)->trigger();
  form.SetActionsChecked({A::AlbumPreview}, asBoth, true);
  ASSERT_TRUE(checked(A::AlbumPreview));
  ASSERT_FALSE(form.ui()->TopPanel->text().isEmpty());
  dialogs.QueueAnswer(IDNO);  // New's save question about the album
  orv::test::OnDialog<TProjectAndConvertWizardForm>([](TProjectAndConvertWizardForm* w) { w->reject(); });
  form.Action(A::NewProject, asMenu)->trigger();
  EXPECT_TRUE(form.Project == nullptr);
  EXPECT_TRUE(form.OnStartupPage());
  EXPECT_FALSE(checked(A::AlbumPreview)) << "Album preview stayed checked";
  EXPECT_FALSE(checked(A::Thumbnails));
  EXPECT_FALSE(form.Action(A::AlbumPreview, asMenu)->isEnabled());
  EXPECT_EQ(form.ui()->TopPanel->text(), QString()) << "the closed project's caption stayed";
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Reelmark"));
}

// The window's lists as a user meets them after a video is added: every tool-bar button is
// enabled with its menu twin and Save greys both; the explorer lists an MP4 file beside the
// MPEG ones and a double click adds a file; the view styles switch the video list to icons and
// back, and the explorer's file list to details when it was the list worked in.
TEST_F(MainFormActions, TwinsBrowserAndViewStylesOfAVideoProject) {
  TMainFormEnvironment env = TMainFormEnvironment::System({});
  env.MakePlayer = [this] { return std::make_unique<TStandIn>(Played); };
  const QString videos = QDir(Dir).filePath(QStringLiteral("videos"));
  ASSERT_TRUE(QDir().mkpath(videos));
  const QString mpeg = QDir(videos).filePath(QStringLiteral("beach.mpg"));
  orv::test::WriteFileBytes(mpeg.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
  orv::test::WriteFileBytes(QDir(videos).filePath(QStringLiteral("phone.mp4")).toStdString(), "not read here");
  orv::test::WriteFileBytes(QDir(videos).filePath(QStringLiteral("notes.txt")).toStdString(), "notes");
  TMainForm form(env);
  form.Settings.TempFolder = Dir;
  form.Settings.VideoFolder = videos;
  form.show();
  form.FileActions().NewProject(wmVideoCD2);
  ASSERT_TRUE(form.Project != nullptr);

  // The explorer at the video folder: the MPEG and the MP4 file, not the text.
  auto* sourceList = form.findChild<QListView*>(QStringLiteral("SourceList"));
  ASSERT_TRUE(sourceList);
  QAbstractItemModel* files = sourceList->model();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return files->rowCount(sourceList->rootIndex()) == 2; }, 30s))
      << files->rowCount(sourceList->rootIndex());
  QModelIndex beach;
  QStringList listed;
  for (int r = 0; r < files->rowCount(sourceList->rootIndex()); ++r) {
    const QModelIndex i = files->index(r, 0, sourceList->rootIndex());
    listed << i.data().toString();
    if (i.data().toString() == QStringLiteral("beach.mpg")) beach = i;
  }
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QStringLiteral("beach.mpg"), QStringLiteral("phone.mp4")}));
  ASSERT_TRUE(beach.isValid());
  emit sourceList->doubleClicked(beach);
  ASSERT_EQ(form.Project->Videos.size(), 1u);

  for (TMainAction a : {TMainAction::Write, TMainAction::CreateProject, TMainAction::CheckProject,
                        TMainAction::Properties, TMainAction::SaveProject, TMainAction::SaveProjectAs}) {
    EXPECT_TRUE(form.Action(a, asMenu)->isEnabled()) << form.Action(a, asMenu)->objectName().toStdString();
    EXPECT_TRUE(form.Action(a, asToolBar)->isEnabled()) << form.Action(a, asToolBar)->objectName().toStdString();
  }
  auto& dialogs = TDialogService::Instance();
  dialogs.QueueFileAnswer({QDir(Dir).filePath(QStringLiteral("Beach.vcp"))});
  form.Action(TMainAction::SaveProject, asToolBar)->trigger();
  EXPECT_FALSE(form.Action(TMainAction::SaveProject, asMenu)->isEnabled());
  EXPECT_FALSE(form.Action(TMainAction::SaveProject, asToolBar)->isEnabled());

  // View styles on the video list.
  QTreeWidget* list = form.Views().VideoListView();
  QListView* icons = form.VideoIconList();
  ASSERT_TRUE(icons);
  form.ShowContentPage(TMainForm::cpVideos);
  list->setFocus();
  form.Action(TMainAction::LargeIcons, asToolBar)->trigger();
  EXPECT_TRUE(icons->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(icons->viewMode(), QListView::IconMode);
  EXPECT_EQ(icons->model()->rowCount(), 1);
  EXPECT_TRUE(form.Action(TMainAction::LargeIcons, asMenu)->isChecked());
  form.Action(TMainAction::Details, asMenu)->trigger();
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(icons->isVisible());
  EXPECT_TRUE(form.Action(TMainAction::Details, asToolBar)->isChecked());

  // View styles on the explorer's file list once it was focused.
  sourceList->setFocus();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return sourceList->hasFocus(); }, 10s));
  form.Action(TMainAction::Details, asMenu)->trigger();
  EXPECT_TRUE(form.SourceDetails()->isVisible());
  EXPECT_FALSE(sourceList->isVisible());
  EXPECT_TRUE(list->isVisible()) << "the video list kept its style";
  // The details took the focus: the styles still act on the file list.
  EXPECT_TRUE(form.SourceDetails()->hasFocus());
  EXPECT_TRUE(form.Action(TMainAction::SmallIcons, asMenu)->isEnabled());
  form.Action(TMainAction::SmallIcons, asMenu)->trigger();
  EXPECT_EQ(sourceList->flow(), QListView::LeftToRight);
  form.Action(TMainAction::LargeIcons, asMenu)->trigger();
  EXPECT_TRUE(sourceList->isVisible());
  EXPECT_FALSE(form.SourceDetails()->isVisible());
  EXPECT_EQ(sourceList->viewMode(), QListView::IconMode);
  form.Project.reset();
}

}  // namespace
