// The video views of the main window offscreen: contents from a project, drops of uri-lists (the
// program's own explorer and a file manager's raw text), the cap, bad files, Delete and the
// numbering of items, the Move and Convert rules, playing through a stand-in player; and PNGs of
// the views and the size bar written into the case folder.
#include "authoring/ui/VideoViews.h"

#include "authoring/core/tests/MpegFixture.h"
#include "authoring/core/VideoCD.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace orv::authoring::ui;
using A = TAuthoringAction;
using V = TVideoViewAction;

class TStandInPlayer : public TVideoPlayer {
 public:
  explicit TStandInPlayer(QStringList& calls) : FCalls(calls) {}
  QWidget* VideoWindow() override { return &FWindow; }
  void PlayFile(const QString& path) override { FCalls << QStringLiteral("play ") + QFileInfo(path).fileName(); }
  void Play() override { FCalls << QStringLiteral("play"); }
  void Pause() override { FCalls << QStringLiteral("pause"); }
  void Stop() override { FCalls << QStringLiteral("stop"); }

 private:
  QStringList& FCalls;
  QWidget FWindow;
};

// The main window as the views see it: it forwards the project code's view calls to the views
// and records messages and action states.
class TTestMain : public TMainFormServices, public TVideoViewsHost {
 public:
  TVideoViews* Views = nullptr;
  QStringList Messages;
  std::map<A, bool> Actions;
  std::map<V, bool> ViewActions;
  TVideoContentPage Page = TVideoContentPage::VideoList;
  QString Caption;
  bool Shown = true;
  QStringList DialogAnswer;

  std::function<void()> ItemAdded;  // after each item joins the views
  void AddVideoView(const TVideoObject& item) override {
    Views->AddVideoView(item);
    if (ItemAdded) ItemAdded();
  }
  void RepaintSizeBar() override { Views->RepaintSizeBar(); }
  void EnableAction(A action, bool enabled) override { Actions[action] = enabled; }
  int MessageBox(const QString& text, const QString&, int) override {
    Messages << text;
    return idOK;
  }
  TMainFormServices& Services() override { return *this; }
  void EnableViewAction(V action, bool enabled, bool) override { ViewActions[action] = enabled; }
  void ShowContentPage(TVideoContentPage page) override { Page = page; }
  void SetTopCaption(const QString& caption, const QIcon&) override { Caption = caption; }
  bool WindowShown() const override { return Shown; }
  QStringList AskVideoFiles(const QString&) override { return DialogAnswer; }
  void ShowProjectProperties() override {}
  void ShowVideoProperties(TVideoObject&, bool) override {}
};

class VideoViews : public testing::Test {
 protected:
  void SetUp() override {
    FDir = QString::fromStdString(orv::test::CaseDir());
    Main.Views = &Views;
    Main.Project = std::make_unique<TVideoCD>();
    Main.Project->ProjectName = QStringLiteral("Holiday");
    Main.Project->WorkMode = wmVideoCD2;
    Views.ResetVideoViews(QStringLiteral("Holiday"));
    Window.resize(900, 420);
    auto* layout = new QHBoxLayout(&Window);
    auto* split = new QSplitter(&Window);
    split->addWidget(Views.ProjectTree());
    split->addWidget(Views.VideoListView());
    split->setSizes({220, 680});
    auto* column = new QVBoxLayout;
    column->addWidget(split);
    column->addWidget(Views.SizeBar());
    layout->addLayout(column);
    Views.VideoPage()->hide();  // the main window keeps it on its own page
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window, 5000));
  }

  QString Mpeg(const QString& name, int packs = 8) {
    const std::string bytes = orv::test::MakeMpeg({.Packs = packs});
    return Put(name, QByteArray(bytes.data(), qsizetype(bytes.size())));
  }
  QString Put(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(FDir).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // An item as a conversion leaves it waiting: an AVI source, not processed.
  void AddUnconverted(const QString& name, std::int64_t bytes) {
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = Put(name, QByteArray(64, 'a'));
    v->VideoFileName = name;
    v->VideoFileType = QStringLiteral("AVI FILE");
    v->VideoFileSize = bytes;
    v->ListIndex = static_cast<std::int32_t>(Main.Project->Videos.size());
    Main.Project->TotalSize += bytes;
    ++Main.Project->NumTracks;
    Main.Project->Videos.push_back(std::move(v));
  }
  // Two ready MPEG files through the adding road and one unconverted AVI.
  void Fill() {
    ASSERT_TRUE(Views.AddVideoFiles({Mpeg(QStringLiteral("Beach.mpg")), Mpeg(QStringLiteral("Harbour.mpg"), 12)}));
    AddUnconverted(QStringLiteral("Mountains.avi"), 734003200);
    Views.RefreshVideoList();
    Main.Modified = false;
    Main.Actions.clear();
  }
  QStringList Names() const {
    QStringList names;
    for (const auto& v : Main.Project->Videos) names << v->VideoFileName;
    return names;
  }
  QStringList TreeNames() const {
    QStringList names;
    QTreeWidgetItem* videos = Views.ProjectTree()->topLevelItem(0)->child(0);
    for (int i = 0; i < videos->childCount(); ++i) names << videos->child(i)->text(0);
    return names;
  }

  // Drops a mime payload on the view at the point, as a drag from outside would; answers whether
  // the drag was accepted on its way in.
  bool Drop(TVideoDropView* view, QMimeData* data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    return true;
  }
  QPoint At(QTreeWidgetItem* node) const { return Views.ProjectTree()->visualItemRect(node).center(); }

  QString FDir;
  QStringList PlayerCalls;
  TTestMain Main;
  QWidget Window;
  TVideoViews Views{Main, std::make_unique<TStandInPlayer>(PlayerCalls), &Window};
};

TEST_F(VideoViews, TreeAndListShowTheProject) {
  Fill();
  QTreeWidget* tree = Views.ProjectTree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Holiday"));
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Videos"));
  EXPECT_EQ(TreeNames(), QStringList({"Beach.mpg", "Harbour.mpg", "Mountains.avi"}));
  QTreeWidget* list = Views.VideoListView();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  QTreeWidgetItem* ready = list->topLevelItem(0);
  QTreeWidgetItem* waiting = list->topLevelItem(2);
  EXPECT_EQ(ready->text(0), QStringLiteral("Beach.mpg"));
  EXPECT_EQ(ready->text(2), QStringLiteral("MPG FILE"));
  EXPECT_EQ(ready->text(5), QStringLiteral("Yes"));
  EXPECT_NE(ready->foreground(5).color(), QColor(Qt::red));
  EXPECT_FALSE(ready->text(3).isEmpty()) << "modified time of an existing file";
  EXPECT_EQ(waiting->text(1), QLocale().toString(716800) + QStringLiteral(" KB"));
  EXPECT_EQ(waiting->text(5), QStringLiteral("No"));
  EXPECT_EQ(waiting->foreground(5).color(), QColor(Qt::red));
  EXPECT_EQ(TVideoViews::ItemOf(waiting), Main.Project->Videos[2].get());
  EXPECT_EQ(TVideoViews::ItemOf(tree->topLevelItem(0)->child(0)->child(2)), Main.Project->Videos[2].get());
}

TEST_F(VideoViews, DroppedFilesJoinTheProject) {
  const QString film = Mpeg(QStringLiteral("My Film.mpg"));
  const QString clip = Mpeg(QStringLiteral("Clip.mpg"));
  struct Case {
    const char* name;
    bool onTree;
    bool rawFileManagerText;
  };
  for (const Case& c : {Case{"explorer to list", false, false}, Case{"file manager to list", false, true},
                        Case{"explorer to tree", true, false}, Case{"file manager to tree", true, true}}) {
    SCOPED_TRACE(c.name);
    Main.Project->Videos.clear();
    Views.ResetVideoViews(QStringLiteral("Holiday"));
    QMimeData data;
    if (c.rawFileManagerText) {
      // A file manager's list: percent-encoded, CR LF after each line.
      data.setData(QStringLiteral("text/uri-list"),
                   (QUrl::fromLocalFile(film).toEncoded() + "\r\n" + QUrl::fromLocalFile(clip).toEncoded() + "\r\n"));
    } else {
      data.setUrls({QUrl::fromLocalFile(film), QUrl::fromLocalFile(clip)});
    }
    TVideoDropView* view = c.onTree ? Views.ProjectTree() : Views.VideoListView();
    const QPoint at = c.onTree ? At(Views.ProjectTree()->topLevelItem(0)->child(0)) : QPoint(20, 20);
    ASSERT_TRUE(Drop(view, &data, at));
    EXPECT_EQ(Names(), QStringList({"My Film.mpg", "Clip.mpg"}));
    EXPECT_EQ(TreeNames(), QStringList({"My Film.mpg", "Clip.mpg"}));
    EXPECT_EQ(Views.VideoListView()->topLevelItemCount(), 2);
    EXPECT_EQ(Main.Project->Videos[1]->ListIndex, 1);
    EXPECT_TRUE(Main.Modified);
    EXPECT_TRUE(Main.Messages.isEmpty()) << Main.Messages.join('\n').toStdString();
  }
}

TEST_F(VideoViews, BadDropsLeaveTheProjectAsItWas) {
  Fill();
  const QString good = Mpeg(QStringLiteral("Good.mpg"));
  const QString text = Put(QStringLiteral("notes.mpg"), "just some words, not a film");
  const QString missing = QDir(FDir).filePath(QStringLiteral("gone.mpg"));
  struct Case {
    const char* name;
    QStringList files;
    QString named;  // what the message must name
  };
  const Case cases[] = {
      {"no video", {good, text}, QStringLiteral("notes.mpg")},
      {"missing file", {missing, good}, QStringLiteral("gone.mpg")},
      {"a folder", {FDir}, QDir::toNativeSeparators(FDir)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Main.Messages.clear();
    Main.Modified = false;
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& f : c.files) urls << QUrl::fromLocalFile(f);
    data.setUrls(urls);
    ASSERT_TRUE(Drop(Views.VideoListView(), &data, QPoint(20, 20)));
    EXPECT_EQ(Names(), QStringList({"Beach.mpg", "Harbour.mpg", "Mountains.avi"}));
    EXPECT_EQ(Views.VideoListView()->topLevelItemCount(), 3);
    EXPECT_FALSE(Main.Modified);
    ASSERT_EQ(Main.Messages.size(), 1);
    EXPECT_TRUE(Main.Messages[0].contains(c.named)) << Main.Messages[0].toStdString();
  }
  // Drops that are refused on the way in: on a video's node, a web address, no project.
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(good)});
  EXPECT_FALSE(Drop(Views.ProjectTree(), &file, At(Views.ProjectTree()->topLevelItem(0)->child(0)->child(1))));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/film.mpg"))});
  EXPECT_FALSE(Drop(Views.VideoListView(), &web, QPoint(20, 20)));
  Main.Project.reset();
  EXPECT_FALSE(Drop(Views.VideoListView(), &file, QPoint(20, 20))) << "no project open";
}

TEST_F(VideoViews, OneCapOnEveryAddingRoad) {
  for (int i = 0; i < kMaxVideoItems - 1; ++i) AddUnconverted(QStringLiteral("v%1.avi").arg(i), 1000);
  Views.RefreshVideoList();
  const QString a = Mpeg(QStringLiteral("a.mpg")), b = Mpeg(QStringLiteral("b.mpg"));
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  // Two files on 97 videos pass the cap by the list, the tree and the Add dialogue alike.
  ASSERT_TRUE(Drop(Views.VideoListView(), &two, QPoint(20, 20)));
  ASSERT_TRUE(Drop(Views.ProjectTree(), &two, At(Views.ProjectTree()->topLevelItem(0))));
  Main.DialogAnswer = {a, b};
  Views.AddWithDialog();
  EXPECT_EQ(Main.Project->Videos.size(), std::size_t(kMaxVideoItems - 1));
  ASSERT_EQ(Main.Messages.size(), 3);
  for (const QString& m : Main.Messages) EXPECT_TRUE(m.contains(QStringLiteral("98"))) << m.toStdString();
  // One more fills the disc; then even one is refused with the message.
  Main.Messages.clear();
  Main.DialogAnswer = {a};
  Views.AddWithDialog();
  EXPECT_EQ(Main.Project->Videos.size(), std::size_t(kMaxVideoItems));
  EXPECT_TRUE(Main.Messages.isEmpty());
  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(b)});
  ASSERT_TRUE(Drop(Views.ProjectTree(), &one, At(Views.ProjectTree()->topLevelItem(0))));
  EXPECT_EQ(Main.Project->Videos.size(), std::size_t(kMaxVideoItems));
  EXPECT_EQ(Main.Messages.size(), 1);
}

// Several files are added under the progress window, which names each file; its Cancel stops
// after the file being added, and the message says how many joined.
TEST_F(VideoViews, SeveralFilesAreAddedUnderTheProgressWindow) {
  const QStringList files = {Mpeg(QStringLiteral("a.mpg")), Mpeg(QStringLiteral("b.mpg")), Mpeg(QStringLiteral("c.mpg"))};
  TAddFilesProgForm* progress = Views.AddFilesProgress();
  QStringList seen;
  Main.ItemAdded = [&] {
    EXPECT_TRUE(progress->isVisible());
    seen << progress->Label1->text();
  };
  ASSERT_TRUE(Views.AddVideoFiles(files));
  EXPECT_EQ(seen, QStringList({"Reelmark is adding the file a.mpg to the project Holiday.",
                               "Reelmark is adding the file b.mpg to the project Holiday.",
                               "Reelmark is adding the file c.mpg to the project Holiday."}));
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("Adding files ..."));
  EXPECT_TRUE(Main.Messages.isEmpty());

  Main.Project->Videos.clear();
  Views.ResetVideoViews(QStringLiteral("Holiday"));
  Main.ItemAdded = [&] {
    auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // A drop while the files are being added is refused.
    EXPECT_FALSE(Views.AddVideoFiles({files[0]}));
  };
  EXPECT_FALSE(Views.AddVideoFiles(files));
  EXPECT_EQ(Names(), QStringList({"a.mpg"}));
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(Main.Messages, QStringList({"Adding files was cancelled: 1 of the 3 files were added."}));
  // The next adding starts with the flag cleared.
  Main.ItemAdded = nullptr;
  Main.Messages.clear();
  EXPECT_TRUE(Views.AddVideoFiles({files[1], files[2]}));
  EXPECT_EQ(Names(), QStringList({"a.mpg", "b.mpg", "c.mpg"}));
}

TEST_F(VideoViews, RemovingRenumbersAndMarksTheProjectChanged) {
  Fill();
  const std::int64_t total = Main.Project->TotalSize;
  const std::int64_t middle = Main.Project->Videos[1]->ProcessedFileSize;
  QTreeWidget* list = Views.VideoListView();
  list->setFocus();
  list->setCurrentItem(list->topLevelItem(1));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Names(), QStringList({"Beach.mpg", "Mountains.avi"}));
  EXPECT_EQ(TreeNames(), QStringList({"Beach.mpg", "Mountains.avi"}));
  EXPECT_EQ(Main.Project->Videos[1]->ListIndex, 1) << "item numbers close the gap";
  EXPECT_EQ(Main.Project->TotalSize, total - middle);
  EXPECT_EQ(Main.Project->NumTracks, 3);
  EXPECT_TRUE(Main.Modified) << "the Delete key marks the project changed";
  EXPECT_TRUE(Main.Actions[A::acSaveProject]);

  // Several rows and the Delete key: nothing goes.
  list->selectAll();
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Main.Project->Videos.size(), 2u);

  // The tree's Delete on the first video; the remaining one becomes item 0.
  QTreeWidget* tree = Views.ProjectTree();
  tree->setFocus();
  tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
  QTest::keyClick(tree, Qt::Key_Delete);
  ASSERT_EQ(Names(), QStringList({"Mountains.avi"}));
  EXPECT_EQ(Main.Project->Videos[0]->ListIndex, 0);
  EXPECT_TRUE(PlayerCalls.contains(QStringLiteral("stop"))) << "the video that played is stopped";

  // The list menu's Remove takes the last one: the disc actions go off.
  list->selectAll();
  auto menu = Views.ListMenuAt(list->topLevelItem(0));
  ASSERT_TRUE(menu);
  menu->actions().front()->trigger();
  EXPECT_TRUE(Main.Project->Videos.empty());
  EXPECT_EQ(Main.Project->NumTracks, 1);
  for (A a : {A::acCreateVideoCD, A::acCreateVirtualCD, A::acPreviewProject, A::acCheckProject})
    EXPECT_FALSE(Main.Actions.at(a));
  EXPECT_EQ(Views.SizeBar()->CurrentSizeLabel()->text(), QStringLiteral("  Current Size:     5.00 MB"));
}

TEST_F(VideoViews, SelectionDrivesPagesMovesConvertAndThePlayer) {
  Fill();
  QTreeWidget* tree = Views.ProjectTree();
  QTreeWidgetItem* videos = tree->topLevelItem(0)->child(0);
  Views.ActiveViewName = QStringLiteral("PROJECTTREE");  // as a click in the tree leaves it
  struct Case {
    int index;
    bool up, down, convert;
  };
  for (const Case& c : {Case{0, false, true, false}, Case{1, true, true, false}, Case{2, true, false, true}}) {
    SCOPED_TRACE(c.index);
    PlayerCalls.clear();
    tree->setCurrentItem(videos->child(c.index));
    EXPECT_EQ(Main.Page, TVideoContentPage::VideoPage);
    EXPECT_EQ(Main.ViewActions[V::MoveUp], c.up);
    EXPECT_EQ(Main.ViewActions[V::MoveDown], c.down);
    EXPECT_EQ(Main.ViewActions[V::Convert], c.convert);
    EXPECT_TRUE(Main.ViewActions[V::Play]);
    EXPECT_EQ(PlayerCalls, QStringList({QStringLiteral("play ") + Names()[c.index]}));
    EXPECT_EQ(Main.Caption, QStringLiteral("  ") + Names()[c.index]);
  }
  tree->setCurrentItem(videos);
  EXPECT_EQ(Main.Page, TVideoContentPage::VideoList);
  EXPECT_FALSE(Main.ViewActions[V::MoveUp]);
  EXPECT_EQ(Main.Caption, QStringLiteral("  Videos"));
  // A window not shown yet plays nothing.
  Main.Shown = false;
  PlayerCalls.clear();
  tree->setCurrentItem(videos->child(0));
  EXPECT_TRUE(PlayerCalls.isEmpty());

  // The list's row rules (menu set only).
  QTreeWidget* list = Views.VideoListView();
  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_TRUE(Main.ViewActions[V::MoveUp]);
  EXPECT_FALSE(Main.ViewActions[V::MoveDown]);
  list->selectAll();
  EXPECT_FALSE(Main.ViewActions[V::MoveUp]);
  EXPECT_FALSE(Main.ViewActions[V::MoveDown]);
  // The tree's pop-up menus by node.
  EXPECT_EQ(Views.TreeMenuFor(tree->topLevelItem(0))->objectName(), QStringLiteral("VideoCDProjectPopUp"));
  EXPECT_EQ(Views.TreeMenuFor(videos)->objectName(), QStringLiteral("VideosPopUp"));
  EXPECT_EQ(Views.TreeMenuFor(videos->child(1))->objectName(), QStringLiteral("VideoFilePopUp"));
}

// The main window's own widgets (promoted in its .ui) are taken over rather than new ones made.
TEST(VideoViewsInAWindow, TakeOverTheWindowsWidgets) {
  QWidget window;
  auto* tree = new TVideoDropView(&window);
  auto* list = new TVideoDropView(&window);
  auto* page = new QWidget(&window);
  auto* panel = new QWidget(page);
  auto* size = new QLabel(&window);
  QStringList calls;
  TTestMain main;
  main.Project = std::make_unique<TVideoCD>();
  TVideoViews views(main, std::make_unique<TStandInPlayer>(calls), &window, {tree, list, panel, size});
  main.Views = &views;
  EXPECT_EQ(views.ProjectTree(), tree);
  EXPECT_EQ(views.VideoListView(), list);
  EXPECT_EQ(views.VideoPage(), page);
  EXPECT_EQ(views.Player().VideoWindow()->parentWidget(), panel);
  views.ResetVideoViews(QStringLiteral("Holiday"));
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Holiday"));
  EXPECT_EQ(list->columnCount(), 6);
  EXPECT_EQ(size->text(), QStringLiteral("  Current Size:     5.00 MB"));
}

// The real player on Qt Multimedia's FFmpeg back end: a file that is no video is reported with
// its path, and a playable one is not.
TEST(MultimediaPlayer, ReportsAFileItCannotPlay) {
  const QString dir = QString::fromStdString(orv::test::CaseDir());
  const QString bad = QDir(dir).filePath(QStringLiteral("broken.mpg"));
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'x'));
  f.close();
  TMultimediaPlayer player;
  EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
  QString reported;
  player.OnError = [&](const QString& path, const QString&) { reported = path; };
  player.PlayFile(bad);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 10000));
  EXPECT_EQ(reported, bad);
  player.Stop();
}

TEST(VideoWindowRect, KeepsTheFrameShapeAndGuardsEmptyPanels) {
  EXPECT_EQ(VideoWindowRect({800, 288}), QRect(224, 0, 352, 288));
  EXPECT_EQ(VideoWindowRect({800, 576}), QRect(48, 0, 704, 576));
  EXPECT_EQ(VideoWindowRect({0, 0}), QRect());
  EXPECT_EQ(VideoWindowRect({100, 0}), QRect());
}

// The views and the size bar under and over the disc's capacity, as PNG files to look at.
TEST_F(VideoViews, Gallery) {
  Fill();
  const QString out = QDir(FDir).filePath(QStringLiteral("gallery"));
  ASSERT_TRUE(QDir().mkpath(out));
  const auto save = [&](QWidget* w, const QString& name) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 1000);
  };
  Views.ProjectTree()->setCurrentItem(Views.ProjectTree()->topLevelItem(0)->child(0));
  save(&Window, QStringLiteral("video-views"));
  save(Views.SizeBar(), QStringLiteral("size-bar-under"));
  AddUnconverted(QStringLiteral("Long film.avi"), 900LL * 1048576);
  Views.RefreshVideoList();
  Views.RepaintSizeBar();
  save(&Window, QStringLiteral("video-views-over"));
  save(Views.SizeBar(), QStringLiteral("size-bar-over"));
  std::printf("gallery in %s\n", qPrintable(out));
}

}  // namespace
