// The album views of the main window offscreen: reading pictures safely (bad, huge and truncated
// files), the thumbnail cache, the tree built from a project, adding pictures and folders by
// drops and by the dialogue, removing pictures and albums, the Move rule and the moves (with the
// project file as another reader sees the order afterwards), and the list styles.
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/PictureEditor.h"
#include "authoring/ui/LayoutSwitches.h"

#include "authoring/core/VideoCD.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/tests/AlbumTestWindow.h"
#include "base/ui/VerifyLogForm.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QSplitter>
#include <QToolBar>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace orv::authoring::ui;
using orv::dialogs::TDialogService;

using orv::authoring::ui::test::AlbumTestEnvironment;

QString Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
  return path;
}

// A PNG whose header claims width x height pixels and whose data is missing.
QByteArray PngHeaderClaiming(quint32 width, quint32 height) {
  QImage tiny(1, 1, QImage::Format_RGB32);
  tiny.fill(Qt::red);
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "PNG");
  }
  // IHDR data starts at 16: width and height big-endian; the header CRC is not checked by the
  // size query, and the reader must refuse before it decodes.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = char((width >> (24 - 8 * i)) & 0xFF);
    png[20 + i] = char((height >> (24 - 8 * i)) & 0xFF);
  }
  // The chunk's CRC over its type and data (bytes 12 to 28), so the reader sees a sound header.
  quint32 crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= quint8(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
  return png;
}

// SANE's test scanner for every window of this program's tests. SANE reads its configuration
// once per process, when the first window that can scan starts it (the label page's editor does,
// as a main window is shown), so the configuration is put in place before any case runs.
void UseSaneTestScanner() {
  static const std::string conf = [] {
    const std::string dir = orv::test::PrivateDir() + "/sane";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/dll.conf") << "test\n";
    std::ofstream(dir + "/test.conf") << "number_of_devices 1\nresolution 254.0\ntest-picture \"Color pattern\"\n"
                                      << "tl_x 0.0\ntl_y 0.0\nbr_x 12.0\nbr_y 9.0\n";
    return dir;
  }();
  ::setenv("SANE_CONFIG_DIR", conf.c_str(), 1);
}
struct TSaneTestScanner : testing::Environment {
  void SetUp() override { UseSaneTestScanner(); }
};
testing::Environment* const kSaneTestScanner = testing::AddGlobalTestEnvironment(new TSaneTestScanner);

class AlbumViews : public testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::CaseDir());
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    Form = std::make_unique<TMainForm>(AlbumTestEnvironment());
    Form->resize(1000, 700);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 5000));
    ASSERT_TRUE(Form->FileActions().NewProject(wmPhotoAlbum));
    Views = &Form->AlbumViews();
    Views->AskAlbumName = [this](QString& name) {
      if (AlbumNames.isEmpty()) return false;
      name = AlbumNames.takeFirst();
      return true;
    };
  }
  void TearDown() override {
    Form->Project.reset();
    TDialogService::Instance().SetScripted(false);
  }

  QString Picture(const QString& name, QSize size = QSize(64, 48), QColor colour = Qt::blue) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(Dir).filePath(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
  }
  QTreeWidget* Tree() const { return Form->ui()->ProjectTree; }
  QTreeWidgetItem* Album(int i) const { return Tree()->topLevelItem(0)->child(i); }
  QStringList Children(QTreeWidgetItem* node) const {
    QStringList names;
    for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
    return names;
  }
  QStringList Items(int album) const {
    QStringList names;
    for (const auto& p : Form->Project->Albums[static_cast<std::size_t>(album)]->Items) names << p->FileName;
    return names;
  }
  bool Enabled(TMainAction a, TActionSet set) const { return Form->Action(a, set)->isEnabled(); }
  // Sends a drag over (or a drop onto) a view's viewport with these files; whether it was taken.
  bool Drag(QWidget* viewport, const QStringList& paths, QPoint at, bool drop) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    // Moves and drops reach the widget that took the drag's entry.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    if (!drop || !move.isAccepted()) return move.isAccepted();
    QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted();
  }
  QPoint CentreOf(QTreeWidgetItem* node) const { return Tree()->visualItemRect(node).center(); }

  QString Dir;
  std::unique_ptr<TMainForm> Form;
  TAlbumViews* Views = nullptr;
  QStringList AlbumNames;
};

TEST(PictureReading, RefusesWhatIsNoSafePicture) {
  const QString dir = QString::fromStdString(orv::test::CaseDir());
  QImage good(640, 480, QImage::Format_RGB32);
  good.fill(Qt::green);
  ASSERT_TRUE(good.save(dir + "/good.jpg"));
  QFile full(dir + "/good.jpg");
  ASSERT_TRUE(full.open(QIODevice::ReadOnly));
  const QByteArray jpeg = full.readAll();
  struct Case {
    const char* Name;
    QByteArray Bytes;
    bool Readable;
    const char* Reason;
  };
  const Case cases[] = {
      {"text.jpg", "just some text, no picture", false, "no picture"},
      {"empty.png", QByteArray(), false, "no picture"},
      {"huge.png", PngHeaderClaiming(100000, 100000), false, "too large"},
      {"wide.png", PngHeaderClaiming(900000, 300), false, "too large"},
      {"named-png.dat", jpeg, true, ""},  // the content decides, not the name
  };
  for (const Case& c : cases) {
    const QString path = Put(dir + "/" + c.Name, c.Bytes);
    QString reason;
    EXPECT_EQ(IsReadablePicture(path, &reason), c.Readable) << c.Name;
    if (!c.Readable) {
      EXPECT_TRUE(reason.contains(QLatin1String(c.Reason))) << c.Name << ": " << reason.toStdString();
      EXPECT_TRUE(ReadPicture(path).isNull()) << c.Name;
    }
  }
  EXPECT_FALSE(IsReadablePicture(dir + "/missing.png"));
  // A truncated picture never crashes the reader; what it gives back has at most its size.
  const QString cut = Put(dir + "/cut.jpg", jpeg.left(jpeg.size() / 3));
  const QImage partial = ReadPicture(cut);
  EXPECT_TRUE(partial.isNull() || partial.size() == QSize(640, 480));
  // Reading scaled keeps the aspect within the box.
  EXPECT_EQ(ReadPicture(dir + "/good.jpg", QSize(120, 90)).size(), QSize(120, 90));
  EXPECT_EQ(ReadPicture(dir + "/good.jpg", QSize(100, 100)).size(), QSize(100, 75));
}

TEST(PictureReading, ThumbnailCacheDecodesOnceUntilTheFileChanges) {
  const QString dir = QString::fromStdString(orv::test::CaseDir());
  QImage image(400, 100, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(dir + "/a.png"));
  TThumbnailCache cache(QSize(120, 90));
  EXPECT_EQ(cache.Thumbnail(dir + "/a.png").size(), QSize(120, 30));
  EXPECT_EQ(cache.Thumbnail(dir + "/a.png").size(), QSize(120, 30));
  EXPECT_EQ(cache.Decodes(), 1);
  QImage other(50, 100, QImage::Format_RGB32);
  other.fill(Qt::blue);
  ASSERT_TRUE(other.save(dir + "/a.png"));
  QFile(dir + "/a.png").setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
  EXPECT_EQ(cache.Thumbnail(dir + "/a.png").size(), QSize(45, 90));
  EXPECT_EQ(cache.Decodes(), 2);
  EXPECT_TRUE(cache.Thumbnail(dir + "/gone.png").isNull());
}

TEST(PictureReading, MoveRule) {
  struct Case {
    int Count, Index;
    bool Up, Down;
  };
  const Case cases[] = {{1, 0, false, false}, {2, 0, false, true}, {2, 1, true, false}, {3, 0, false, true},
                        {3, 1, true, true},   {3, 2, true, false}, {5, 2, true, true},  {0, 0, false, false},
                        {3, 3, false, false}};
  for (const Case& c : cases) {
    const TMoveRule rule = PictureMoveRule(c.Count, c.Index);
    EXPECT_EQ(rule.Up, c.Up) << c.Count << " " << c.Index;
    EXPECT_EQ(rule.Down, c.Down) << c.Count << " " << c.Index;
  }
}

TEST_F(AlbumViews, AddedPicturesReachTreeListAndThumbnailsAndBadFilesAreNamed) {
  const QString a = Picture("a.png"), b = Picture("b.jpg");
  const QString bad = Put(Dir + "/broken.png", "no picture at all");
  const QString video = Put(Dir + "/clip.mpg", QByteArray(100, 'x'));
  ASSERT_TRUE(Views->AddPictures({a, bad, video, Dir + "/missing.png", b}, Album(0)));
  EXPECT_EQ(Children(Album(0)), (QStringList{"a.png", "b.jpg"}));
  EXPECT_EQ(Items(0), (QStringList{"a.png", "b.jpg"}));
  EXPECT_EQ(Tree()->currentItem(), Album(0));
  EXPECT_EQ(Views->ListModel().rowCount(), 2);
  EXPECT_EQ(Views->ThumbModel().rowCount(), 2);
  EXPECT_EQ(Views->ListModel().data(Views->ListModel().index(0, 3), Qt::DisplayRole).toString(), "48  Pixel");
  EXPECT_TRUE(Form->Modified);
  EXPECT_EQ(Form->Project->TotalSize, 4 * 348600);  // top node, album, two pictures
  // One message names every file left out, with its reason.
  ASSERT_TRUE(orv::test::DialogSaid("were not added"));
  EXPECT_TRUE(orv::test::DialogSaid("broken.png: the file is no picture that can be read"));
  EXPECT_TRUE(orv::test::DialogSaid("clip.mpg: a video"));
  EXPECT_TRUE(orv::test::DialogSaid("missing.png: the file does not exist"));
  // A picture that became unreadable stays listed but shows no thumbnail.
  Put(b, "overwritten");
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  Tree()->setCurrentItem(Album(0));
  EXPECT_EQ(Views->ListModel().rowCount(), 2);
  EXPECT_EQ(Views->ThumbModel().rowCount(), 1);
}

// Closing the window lets the views go of the album's pictures before the project that holds
// them goes: the window's hiding lays the lists out again, which must not read a freed picture.
TEST_F(AlbumViews, ClosingTheWindowLetsThePicturesGoBeforeTheProject) {
  ASSERT_TRUE(Views->AddPictures({Picture("a.png"), Picture("b.jpg")}, Album(0)));
  ASSERT_EQ(Views->ListModel().rowCount(), 2);
  ASSERT_NE(Views->ListModel().Album(), nullptr);
  TDialogService::Instance().QueueAnswer(IDNO);  // "Do you want to save ...": no
  ASSERT_TRUE(Form->close());
  EXPECT_TRUE(Form->Project == nullptr);
  EXPECT_EQ(Views->ListModel().Album(), nullptr) << "the list still names the closed project's album";
  EXPECT_EQ(Views->ThumbModel().rowCount(), 0);
}

TEST_F(AlbumViews, DropsTakeFilesOnAlbumsAndFoldersOnTheTopNodeOnly) {
  const QString a = Picture("a.png");
  QDir(Dir).mkpath("Holiday");
  Picture("Holiday/beach.png");
  Picture("Holiday/sea.jpg");
  Put(Dir + "/Holiday/film.MPG", QByteArray(10, 'x'));
  Put(Dir + "/Holiday/notes.txt", "text");
  QDir(Dir).mkpath("Texts");
  Put(Dir + "/Texts/readme.txt", "text");
  QWidget* viewport = Tree()->viewport();
  QTreeWidgetItem* top = Tree()->topLevelItem(0);
  EXPECT_FALSE(Drag(viewport, {a}, CentreOf(top), false));  // a single picture on the top node
  EXPECT_TRUE(Drag(viewport, {a}, CentreOf(Album(0)), false));
  ASSERT_TRUE(Drag(viewport, {Dir + "/Holiday", Dir + "/Texts"}, CentreOf(top), true));
  ASSERT_EQ(top->childCount(), 2);
  EXPECT_EQ(Album(1)->text(0), "Holiday");
  EXPECT_EQ(Form->Project->Albums[1]->AlbumName, "Holiday");
  EXPECT_EQ(Children(Album(1)), (QStringList{"beach.png", "sea.jpg"}));
  EXPECT_TRUE(orv::test::DialogSaid("The folder " + QDir::toNativeSeparators(Dir + "/Texts") +
                                    " contains no images to add to this project."));
  // With two albums, files dropped on the second go to the second.
  ASSERT_TRUE(Drag(viewport, {a}, CentreOf(Album(1)), true));
  EXPECT_EQ(Items(1), (QStringList{"beach.png", "sea.jpg", "a.png"}));
  EXPECT_TRUE(Items(0).isEmpty());
  // A picture node takes no drop; the thumbnails take files for the selected album.
  EXPECT_FALSE(Drag(viewport, {a}, CentreOf(Album(1)->child(0)), false));
  Tree()->setCurrentItem(Album(0));
  Views->ShowThumbnails();
  ASSERT_TRUE(Drag(Form->ui()->ThumbView->viewport(), {a}, QPoint(10, 10), true));
  EXPECT_EQ(Items(0), (QStringList{"a.png"}));
  EXPECT_TRUE(Form->Action(TMainAction::Thumbnails, asMenu)->isChecked());
}

TEST_F(AlbumViews, AddAlbumAsksForAFreeNameAndDeleteRenumbers) {
  AlbumNames = {"New Album", "Summer"};  // the first is taken: asked again
  Form->Action(TMainAction::AddAlbum, asMenu)->trigger();
  ASSERT_EQ(Form->Project->Albums.size(), 2u);
  EXPECT_EQ(Album(1)->text(0), "Summer");
  AlbumNames.clear();  // cancelled: the proposal stays
  Form->Action(TMainAction::AddAlbum, asToolBar)->trigger();
  EXPECT_EQ(Album(2)->text(0), "New Album (1)");
  ASSERT_TRUE(Views->AddPictures({Picture("s.png")}, Album(1)));
  ASSERT_TRUE(Views->AddPictures({Picture("t.png")}, Album(2)));
  // Deleting the first of three: albums 1 and 2 keep their pictures.
  Tree()->setCurrentItem(Album(0));
  QTest::keyClick(Tree(), Qt::Key_Delete);
  ASSERT_EQ(Tree()->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(TAlbumViews::AlbumNumberOf(Album(0)), 1);
  EXPECT_EQ(TAlbumViews::AlbumNumberOf(Album(1)), 2);
  EXPECT_EQ(Views->AlbumOf(Album(0))->AlbumName, "Summer");
  EXPECT_EQ(Items(0), QStringList{"s.png"});
  EXPECT_EQ(Items(1), QStringList{"t.png"});
  EXPECT_EQ(Form->Project->NumberOfAlbumsOnDisk, 2);
  // Delete on a picture node removes that picture only.
  Tree()->setCurrentItem(Album(1)->child(0));
  QTest::keyClick(Tree(), Qt::Key_Delete);
  EXPECT_TRUE(Items(1).isEmpty());
  EXPECT_EQ(Items(0), QStringList{"s.png"});
}

TEST_F(AlbumViews, MoveRuleFollowsTheSelectionAndMovesKeepNodeAndPictureTogether) {
  ASSERT_TRUE(Views->AddPictures({Picture("one.png"), Picture("two.png")}, Album(0)));
  Tree()->setFocus();
  Tree()->setCurrentItem(Album(0)->child(0));
  EXPECT_FALSE(Enabled(TMainAction::MoveUp, asMenu));
  EXPECT_TRUE(Enabled(TMainAction::MoveDown, asMenu));
  Tree()->setCurrentItem(Album(0)->child(1));
  EXPECT_TRUE(Enabled(TMainAction::MoveUp, asToolBar));
  EXPECT_FALSE(Enabled(TMainAction::MoveDown, asToolBar));
  ASSERT_TRUE(Views->AddPictures({Picture("three.png")}, Album(0)));
  // In the tree: the second picture moves up with its node's data.
  Tree()->setCurrentItem(Album(0)->child(1));
  Views->ActiveView = "PROJECTTREE";
  Form->Action(TMainAction::MoveUp, asMenu)->trigger();
  EXPECT_EQ(Items(0), (QStringList{"two.png", "one.png", "three.png"}));
  EXPECT_EQ(Children(Album(0)), Items(0));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(TAlbumViews::PictureOf(Album(0)->child(i)), Form->Project->Albums[0]->Items[size_t(i)].get());
  EXPECT_EQ(Tree()->currentItem()->text(0), "two.png");
  // At the top nothing moves.
  Form->Action(TMainAction::MoveUp, asMenu)->trigger();
  EXPECT_EQ(Items(0), (QStringList{"two.png", "one.png", "three.png"}));
  // In the thumbnails: the chosen one moves down and stays chosen.
  Tree()->setCurrentItem(Album(0));
  Views->ShowThumbnails();
  QListView* thumbs = Form->ui()->ThumbView;
  thumbs->setCurrentIndex(Views->ThumbModel().index(1));
  Views->ActiveView = "THUMBVIEW";
  Form->Action(TMainAction::MoveDown, asToolBar)->trigger();
  EXPECT_EQ(Items(0), (QStringList{"two.png", "three.png", "one.png"}));
  EXPECT_EQ(Children(Album(0)), Items(0));
  EXPECT_EQ(Views->ThumbModel().PictureAt(thumbs->currentIndex().row())->FileName, "one.png");
  // The project file keeps the new order for any reader.
  const QString path = Dir + "/moved.vcp";
  ASSERT_TRUE(SaveAlbumProject(*Form, *Form->Project, path, true));
  TConsoleMainForm reader;
  ASSERT_TRUE(LoadAlbumProject(reader, path));
  QStringList loaded;
  for (const auto& p : reader.Project->Albums[0]->Items) loaded << p->FileName;
  EXPECT_EQ(loaded, (QStringList{"two.png", "three.png", "one.png"}));
}

TEST_F(AlbumViews, MovingAnAlbumMovesItInTheProjectAndNothingAtTheEnds) {
  AlbumNames = {"Second"};
  Views->AddAlbum();
  ASSERT_TRUE(Views->AddPictures({Picture("x.png")}, Album(1)));
  Tree()->setCurrentItem(Album(1));
  Views->ActiveView = "PROJECTTREE";
  Views->Move(-1);
  EXPECT_EQ(Album(0)->text(0), "Second");
  EXPECT_EQ(Form->Project->Albums[0]->AlbumName, "Second");
  EXPECT_EQ(Views->AlbumOf(Album(0))->Items.size(), 1u);
  EXPECT_EQ(TAlbumViews::AlbumNumberOf(Album(0)), 1);
  EXPECT_EQ(Children(Album(0)), QStringList{"x.png"});
  Views->Move(-1);
  EXPECT_EQ(Form->Project->Albums[0]->AlbumName, "Second");
}

TEST_F(AlbumViews, SelectionSwitchesPagesAndStyles) {
  ASSERT_TRUE(Views->AddPictures({Picture("p.png")}, Album(0)));
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpMainMenuView);
  EXPECT_FALSE(Enabled(TMainAction::AlbumPreview, asMenu));
  Tree()->setCurrentItem(Album(0));
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpImages);  // pictures as a list at first
  EXPECT_TRUE(Enabled(TMainAction::AlbumPreview, asToolBar));
  Form->Action(TMainAction::Thumbnails, asMenu)->trigger();
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpThumbView);
  EXPECT_FALSE(Form->PicturesAsList);
  // Selecting an album while the label editor shows goes to the thumbnails.
  Form->ShowContentPage(TMainForm::cpLabelEdit);
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  Form->ShowContentPage(TMainForm::cpLabelEdit);
  Tree()->setCurrentItem(Album(0));
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpThumbView);
  // A picture opens on the picture page, in the picture editor there.
  Form->Action(TMainAction::EditPicture, asToolBar)->setChecked(true);
  Tree()->setCurrentItem(Album(0)->child(0));
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpDisplayImages);
  ASSERT_TRUE(Views->PictureEditor());
  ASSERT_NE(Views->PictureEditor()->View()->pixmap().isNull(), true);
  EXPECT_TRUE(Enabled(TMainAction::EditPicture, asMenu));
  // Details and the icon styles show the same rows.
  Tree()->setCurrentItem(Album(0));
  Views->SetListStyle(0);
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpImages);
  EXPECT_TRUE(Views->IconList()->isVisible());
  EXPECT_EQ(Views->IconList()->viewMode(), QListView::IconMode);
  EXPECT_TRUE(Form->Action(TMainAction::LargeIcons, asMenu)->isChecked());
  Views->SetListStyle(3);
  EXPECT_TRUE(Form->ui()->lvImages->isVisible());
  EXPECT_FALSE(Views->IconList()->isVisible());
  EXPECT_TRUE(Form->PicturesAsList);
}

// "Edit picture" edits the picture in the main window's picture page, with the editing bars and
// no window of its own: an edit enables Save, Save writes the picture's file and its views
// follow; going to another picture with a change unsaved asks first; a read-only picture that
// stays read-only is shown without the bars.
TEST_F(AlbumViews, EditPictureEditsInThePicturePage) {
  const QString a = Picture("a.png", QSize(64, 48), Qt::blue), b = Picture("b.png", QSize(32, 32), Qt::red);
  const QString locked = Picture("locked.png", QSize(16, 16), Qt::green);
  ASSERT_TRUE(Views->AddPictures({a, b, locked}, Album(0)));
  Tree()->setCurrentItem(Album(0)->child(0));
  Tree()->setFocus();
  Form->Action(TMainAction::EditPicture, asMenu)->trigger();
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpDisplayImages);
  EXPECT_TRUE(Form->Action(TMainAction::EditPicture, asToolBar)->isChecked());
  TPictureEditor* editor = Views->PictureEditor();
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->isWindow()) << "the editor is a window of its own";
  EXPECT_TRUE(Form->ContentPage(QStringLiteral("DISPLAYIMAGES"))->isAncestorOf(editor));
  EXPECT_TRUE(editor->isVisible());
  for (QToolBar* bar : editor->findChildren<QToolBar*>()) EXPECT_TRUE(bar->isVisible());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<TPictureEditor*>(w) && w->isVisible());
  QAction* save = editor->Action(QStringLiteral("acImageEnSaveFile"));
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->isEnabled());
  editor->Action(QStringLiteral("acImageEnNegative"))->trigger();
  EXPECT_TRUE(save->isEnabled());
  save->trigger();
  EXPECT_EQ(QImage(a).pixel(1, 1), qRgb(255, 255, 0)) << "the negative of blue was not written";
  EXPECT_FALSE(save->isEnabled());

  // A change left unsaved is asked about when another picture is chosen: No leaves the file.
  editor = Views->PictureEditor();
  ASSERT_TRUE(editor);
  editor->Action(QStringLiteral("acImageEnFlipHorizontal"))->trigger();
  editor->Action(QStringLiteral("acImageEnNegative"))->trigger();
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);
  Tree()->setCurrentItem(Album(0)->child(1));
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("has been changed. Do you want to save the changes ?")));
  EXPECT_EQ(QImage(a).pixel(1, 1), qRgb(255, 255, 0));
  ASSERT_TRUE(Views->PictureEditor());
  EXPECT_EQ(Views->PictureEditor()->Picture.Picture.size(), QSize(32, 32));

  // Read-only, kept so (Cancel): shown without the editor and its bars (a user who writes
  // read-only files, as root does, is never asked).
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner));
  if (!QFileInfo(locked).isWritable()) {
    TDialogService::Instance().QueueAnswer(IDCANCEL);
    Tree()->setCurrentItem(Album(0)->child(2));
    EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpDisplayImages);
    EXPECT_FALSE(Views->PictureEditor());
    EXPECT_TRUE(Form->ui()->ImageEnView->isVisible());
    EXPECT_FALSE(Form->ui()->ImageEnView->pixmap().isNull());
  }
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A picture that is gone is named and shown without the editor.
  ASSERT_TRUE(QFile::remove(locked));
  TDialogService::Instance().ClearRequests();
  Tree()->setCurrentItem(Album(0)->child(0));
  Tree()->setCurrentItem(Album(0)->child(2));
  EXPECT_TRUE(orv::test::DialogSaid(QDir::toNativeSeparators(locked)));
  EXPECT_FALSE(Views->PictureEditor());
  EXPECT_TRUE(Form->ui()->ImageEnView->isVisible());

  // A new project while a picture's change is unsaved: the picture is asked about (after the
  // project), and Yes writes it.
  Tree()->setCurrentItem(Album(0)->child(1));
  ASSERT_TRUE(Views->PictureEditor());
  Views->PictureEditor()->Action(QStringLiteral("acImageEnNegative"))->trigger();
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);   // the project itself is not saved
  TDialogService::Instance().QueueAnswer(IDYES);  // the picture is
  ASSERT_TRUE(Form->FileActions().NewProject(wmVideoCD2));
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("\"b.png\" has been changed")));
  EXPECT_EQ(QImage(b).pixel(1, 1), qRgb(0, 255, 255));
  EXPECT_FALSE(Views->PictureEditor());
}

TEST_F(AlbumViews, RemoveChosenPicturesFromListAndThumbnails) {
  ASSERT_TRUE(Views->AddPictures({Picture("a.png"), Picture("b.png"), Picture("c.png"), Picture("d.png")}, Album(0)));
  Tree()->setCurrentItem(Album(0));
  QTreeView* list = Form->ui()->lvImages;
  list->selectionModel()->select(Views->ListModel().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->selectionModel()->select(Views->ListModel().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Items(0), (QStringList{"b.png", "d.png"}));
  EXPECT_EQ(Children(Album(0)), Items(0));
  Views->ShowThumbnails();
  Form->ui()->ThumbView->setCurrentIndex(Views->ThumbModel().index(0));
  QTest::keyClick(Form->ui()->ThumbView, Qt::Key_Delete);
  EXPECT_EQ(Items(0), QStringList{"d.png"});
  EXPECT_EQ(Form->ui()->ThumbView->currentIndex().row(), 0);
  EXPECT_EQ(Form->Project->TotalSize, 3 * 348600);
}

TEST_F(AlbumViews, AddImagesThroughTheDialogue) {
  TDialogService::Instance().QueueFileAnswer({Picture("d1.png"), Picture("d2.png")});
  Tree()->setCurrentItem(Album(0));
  auto menu = Views->TreeMenuFor(Album(0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->objectName(), "tvAlbumPopUpAlbumItems");
  for (QAction* a : menu->actions())
    if (a->text() == "Add &Image(s)") a->trigger();
  EXPECT_EQ(Items(0), (QStringList{"d1.png", "d2.png"}));
  EXPECT_EQ(Views->TreeMenuFor(Tree()->topLevelItem(0))->objectName(), "tvAlbumPopUpTopItem");
  EXPECT_EQ(Views->TreeMenuFor(Album(0)->child(0))->objectName(), "tvAlbumPopUpPictures");
}

}  // namespace

namespace {

TEST_F(AlbumViews, TheEditorFindsTheChosenPictureAfterMovesAndItsInformationIsReadAgain) {
  ASSERT_TRUE(Views->AddPictures({Picture("first.png", QSize(640, 480)), Picture("second.png", QSize(320, 200))}, Album(0)));
  Tree()->setFocus();
  Tree()->setCurrentItem(Album(0)->child(0));
  Views->ActiveView = "PROJECTTREE";
  Views->Move(+1);  // first.png is now the second picture
  int album = -1, picture = -1;
  ASSERT_TRUE(Form->SelectedPicture(album, picture));
  EXPECT_EQ(album, 0);
  EXPECT_EQ(picture, 1);
  TImageObject& moved = *Form->Project->Albums[0]->Items[size_t(picture)];
  EXPECT_EQ(moved.FileName, "first.png");
  // The editor rotates and saves the file; the views read it again.
  QImage rotated(480, 640, QImage::Format_RGB32);
  rotated.fill(Qt::yellow);
  ASSERT_TRUE(rotated.save(moved.FilePath));
  Form->AlbumPictureChanged(album, picture);
  EXPECT_EQ(moved.PictureWidth, 480);
  EXPECT_EQ(moved.PictureHeight, 640);
  EXPECT_EQ(Views->ListModel().data(Views->ListModel().index(1, 4), Qt::DisplayRole).toString(), "480  Pixel");
  // A picture chosen in the thumbnails answers too; the top node chooses none.
  Tree()->setCurrentItem(Album(0));
  Views->ShowThumbnails();
  Form->ui()->ThumbView->setCurrentIndex(Views->ThumbModel().index(0));
  Views->ActiveView = "THUMBVIEW";
  ASSERT_TRUE(Form->SelectedPicture(album, picture));
  EXPECT_EQ(picture, 0);
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  EXPECT_FALSE(Form->SelectedPicture(album, picture));
}

}  // namespace

namespace {

// SANE's test scanner (UseSaneTestScanner): a picture of 12 x 9 mm.
TEST_F(AlbumViews, AcquiredPictureJoinsTheSelectedAlbumAsBmp) {
  ORV_REQUIRE_TOOL("scanimage");
  Tree()->setCurrentItem(Album(0));
  Views->AcquireFromScanner();
  ASSERT_EQ(Items(0).size(), 1) << (TDialogService::Instance().Requests().empty()
                                        ? std::string()
                                        : TDialogService::Instance().Requests().back().Text.toStdString());
  const TImageObject& scanned = *Form->Project->Albums[0]->Items[0];
  EXPECT_TRUE(scanned.FileName.endsWith(".BMP"));
  EXPECT_TRUE(QFileInfo(scanned.FilePath).isFile());
  EXPECT_EQ(QImage(scanned.FilePath).size(), QSize(120, 90));  // 12 x 9 mm at 254 dpi
  EXPECT_TRUE(Form->Modified);
  QFile::remove(scanned.FilePath);
}

}  // namespace

namespace {

TEST_F(AlbumViews, ToolBarSwitchesAreKeptInTheSettingsAndTheSplitterKeepsThePages) {
  QToolBar* bar = Form->ui()->tbMainMenu;
  Form->Settings.ShowCaptions = false;
  Form->Settings.LargeIcons = false;
  orv::authoring::ui::ApplyToolBarLook(*Form);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  QMenu* menu = orv::authoring::ui::ToolBarMenu(*Form);
  ASSERT_EQ(menu->actions().size(), 2);
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  EXPECT_TRUE(Form->Settings.ShowCaptions);
  EXPECT_TRUE(Form->Settings.LargeIcons);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(bar->iconSize(), QSize(32, 32));
  delete menu;
  QSplitter* split = Form->ui()->ProjectSplitter;
  const int total = split->sizes()[0] + split->sizes()[1];
  split->setSizes({total - 50, 50});
  emit split->splitterMoved(total - 50, 1);
  EXPECT_GE(split->sizes()[1], 200);
}

}  // namespace

// An album project of more pictures than the tree holds (1980 items: the disc, its album and
// 1978 pictures) opened in the window: the tree takes what fits, and the verification log window
// names each picture left out.
TEST_F(AlbumViews, OpeningMorePicturesThanTheTreeHoldsNamesTheRestInTheLog) {
  const QString picture = Picture(QStringLiteral("p.png"));
  std::string text = "[General]\r\nProgramName=ORV Reelmark\r\nWorkMode=3\r\nProjectName=Big\r\nNumberOfAlbumsOnDisk=1\r\n"
                     "[Album1]\r\nAlbumName=Summer\r\nNumberOfItemsInAlbum=1981\r\n";
  for (int i = 0; i < 1981; ++i) text += "File" + std::to_string(i) + "=" + picture.toStdString() + "\r\n";
  const QString vcp = QDir(Dir).filePath(QStringLiteral("big.vcp"));
  orv::test::WriteFileBytes(vcp.toStdString(), text);
  TMainForm form(AlbumTestEnvironment());
  form.show();
  QString logText;
  QTimer look;
  look.setInterval(50);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TVerifyLogForm*>(w); f && f->isVisible()) {
        look.stop();
        logText = f->memLogText->toPlainText();
        f->btnClose->click();
        return;
      }
  });
  look.start();
  ASSERT_TRUE(form.FileActions().OpenFile(vcp));
  look.stop();
  QTreeWidget* tree = form.ui()->ProjectTree;
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->childCount(), 1978);
  EXPECT_TRUE(logText.contains(QStringLiteral("3 picture(s) of the album \"Summer\" were not loaded: the album project "
                                              "holds at most 1980 items:")))
      << logText.toStdString();
  EXPECT_EQ(logText.count(QDir::toNativeSeparators(picture)), 3) << logText.toStdString();
  form.Project.reset();
}
