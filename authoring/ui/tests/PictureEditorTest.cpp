// The picture editor and its dialogs as a user meets them: the size dialog's aspect coupling, the
// rotation preview starting from its saved state, the merge share, the colour fields; editing an
// album picture and saving it to its own file, or beside it as a JPEG without replacing one
// unasked; the album Write and Create project refusals and failures.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QApplication>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "authoring/ui/AlbumDiscActions.h"
#include "authoring/ui/EffectsForm.h"
#include "authoring/ui/PictureDialogs.h"
#include "authoring/ui/PictureEditor.h"
#include "authoring/ui/VideoDiscActions.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using namespace orv::authoring::ui;
using orv::dialogs::TDialogService;
using orv::dialogs::TRequestKind;

namespace {

TEST(PictureDialogs, ResizeKeepsTheAspectRatioWhileTyping) {
  // The two fields are coupled through the stored size: typing 320 gives 320 * 480 / 640 = 240,
  // and typing a height of 96 gives 96 * 640 / 480 = 128. The keys arrive one at a time, so the
  // other field is worked out again for half-typed numbers too.
  TfResize d;
  d.SetStoredSize(640, 480);
  d.show();
  EXPECT_EQ(d.edWidth->text(), QStringLiteral("640"));
  EXPECT_EQ(d.cbFilter->currentText(), QStringLiteral("None"));
  // With all the text selected the first key replaces it; otherwise the digits would be added to
  // the old 640.
  d.edWidth->selectAll();
  QTest::keyClicks(d.edWidth, QStringLiteral("320"));
  EXPECT_EQ(d.edHeight->text(), QStringLiteral("240"));
  d.edHeight->selectAll();
  QTest::keyClicks(d.edHeight, QStringLiteral("96"));
  EXPECT_EQ(d.edWidth->text(), QStringLiteral("128"));
  d.edWidth->selectAll();
  // Text that is not a number counts as width 0, and the coupled height follows it to 0.
  QTest::keyClicks(d.edWidth, QStringLiteral("abc"));
  EXPECT_EQ(d.NewWidth(), 0);
  EXPECT_EQ(d.edHeight->text(), QStringLiteral("0"));
  // With the coupling off, the height keeps the 0 of the step before whatever is typed as width.
  d.cbAspect->setChecked(false);
  d.edWidth->selectAll();
  QTest::keyClicks(d.edWidth, QStringLiteral("50"));
  EXPECT_EQ(d.edHeight->text(), QStringLiteral("0"));
}

TEST(PictureDialogs, RotationPreviewStartsFromItsSavedStateEachTime) {
  TfRotate d;
  QImage p(200, 100, QImage::Format_RGB32);
  p.fill(Qt::red);
  d.SetPicture(p);
  d.show();
  // The preview is scaled to 240 on its longer side, so 200x100 becomes 240x120. The scale stays
  // fixed while the picture turns.
  const QSize flat = d.Preview().size();
  EXPECT_EQ(flat, QSize(240, 120));
  d.udAngle->setValue(90);
  EXPECT_EQ(d.Preview().size(), QSize(120, 240));
  // Each angle is applied to the saved unturned preview. If it were applied to the last result,
  // going back to 0 would leave the 120x240 picture standing.
  d.udAngle->setValue(0);
  EXPECT_EQ(d.Preview().size(), flat);
  d.cbAntialias->setChecked(true);
  d.udAngle->setValue(30);
  // At 30 degrees the bounds of 240x120 grow to about 240 * 0.866 + 120 * 0.5 = 268 wide; only
  // "more than 240" is asked, so rounding does not matter.
  EXPECT_GT(d.Preview().width(), 240);
  // Shown again: angle 0, no antialiasing.
  d.hide();
  d.show();
  EXPECT_EQ(d.Angle(), 0);
  EXPECT_FALSE(d.Antialias());
}

TEST(PictureDialogs, MergeShareIsTheTrackBarsComplement) {
  TMergeForm d;
  QImage p(40, 30, QImage::Format_RGB32);
  p.fill(Qt::black);
  d.SetPicture(p);
  d.show();
  EXPECT_EQ(d.lblMerge->text(), QStringLiteral("Merge 50%"));
  EXPECT_EQ(d.Percent(), 50);
  // The share is 100 less the bar's position, so the bar's lowest position gives the other picture
  // all of the weight.
  d.tbMerge->setValue(0);
  EXPECT_EQ(d.lblMerge->text(), QStringLiteral("Merge 100%"));
  EXPECT_EQ(d.Percent(), 100);
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("merge"));
  QImage white(10, 10, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(dir + QStringLiteral("/w.png")));
  ASSERT_TRUE(d.LoadOther(dir + QStringLiteral("/w.png")));
  // At a share of 100 nothing of the black picture is left. The pixel (5, 5) lies inside the 10x10
  // white picture as well as the 40x30 one.
  EXPECT_EQ(d.Merged().pixel(5, 5), qRgb(255, 255, 255));
}

TEST(PictureDialogs, ColourFieldsFollowEachOther) {
  TfColorSel d;
  d.SetColor(QColor(255, 0, 0));
  EXPECT_EQ(d.udH->value(), 0);
  // Full saturation and value read 99 in these fields, not 100. Even so, the hue change further
  // down must give a full 255 green, so the 99 may not darken the colour.
  EXPECT_EQ(d.udS->value(), 99);
  EXPECT_EQ(d.udV->value(), 99);
  // Each field changes the colour and then refreshes the others: red with blue at 255 is magenta,
  // whose hue is 300.
  d.udB->setValue(255);
  EXPECT_EQ(d.Color(), QColor(255, 0, 255));
  EXPECT_EQ(d.udH->value(), 300);
  d.udH->setValue(120);
  EXPECT_EQ(d.Color(), QColor(0, 255, 0));
  TfHistogram h;
  EXPECT_EQ(h.Kind(), 8);
  h.cbChannel->setCurrentIndex(3);
  // Kind is a code of its own and not the list's index: index 3 gives 4.
  EXPECT_EQ(h.Kind(), 4);
  TfConvBW bw;
  bw.rbOrdered->setChecked(true);
  EXPECT_FALSE(bw.gbParameters->isEnabled());
}

TEST(PictureDialogs, EffectPagesPreviewAndApplyTheirEffect) {
  TEffectsForm d;
  QImage p(64, 48, QImage::Format_RGB32);
  p.fill(qRgb(100, 100, 100));
  d.SetPicture(p);
  // ShowPage takes a page's code, not its position: 16 opens the page whose fields stand at
  // Fields[3]. A code it does not know returns false.
  ASSERT_TRUE(d.ShowPage(16));
  EXPECT_FALSE(d.ShowPage(8192));
  EXPECT_EQ(d.Preview().pixel(5, 5), qRgb(100, 100, 100));
  // The field's value is added to the channel: 100 + 50 = 150, with green and blue left alone.
  d.Fields[3][0]->setValue(50);  // RGB page, red
  EXPECT_EQ(d.Preview().pixel(5, 5), qRgb(150, 100, 100));
  EXPECT_EQ(d.Result().size(), QSize(64, 48));
  // Result has the picture's full size; its last pixel shows that the effect reaches the far
  // corner.
  EXPECT_EQ(d.Result().pixel(63, 47), qRgb(150, 100, 100));
}

// Gives each test a temporary folder, a project with one empty album, and message boxes answered
// by script. The editors find their picture by album index and item index, so the order of the Add
// calls decides what (W, 0, 1) opens.
class PictureEditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("edit"));
    // The dialog service is one instance shared by all tests. Answers or requests left by an
    // earlier test would answer this one's questions or be counted by Asked.
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.ClearRequests();
    W.Project = std::make_unique<TVideoCD>();
    W.Project->WorkMode = wmPhotoAlbum;
    W.Project->ProjectName = QStringLiteral("Edits");
    W.Project->TempFolder = Dir;
    W.Project->Albums.push_back(std::make_unique<TAlbumObject>());
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  // Writes a real picture file and appends an album item for it. Without a format Qt chooses one
  // from the file name's suffix; a format is needed where the suffix names none that Qt can write.
  // The returned reference stays valid when more items are added or swapped, because the album
  // holds pointers to them.
  TImageObject& Add(const QString& name, int w, int h, const char* format = nullptr) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString path = Dir + QLatin1Char('/') + name;
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_TRUE(img.save(path, format));
    auto item = std::make_unique<TImageObject>();
    item->FilePath = path;
    item->FileName = name;
    W.Project->Albums[0]->Items.push_back(std::move(item));
    return *W.Project->Albums[0]->Items.back();
  }
  // Counts the message boxes since SetUp, so a test that expects two questions in turn checks for
  // 1 and then 2.
  int Asked() const {
    int n = 0;
    for (const auto& r : TDialogService::Instance().Requests()) n += r.Kind == TRequestKind::MessageBox;
    return n;
  }
  TDialogMainForm W;
  QString Dir;
};

TEST_F(PictureEditorFixture, MoveThenEditThenSaveWritesThatPicturesOwnFile) {
  Add(QStringLiteral("first.png"), 640, 480);
  Add(QStringLiteral("second.png"), 320, 200);
  // The second picture moves to the front; the editor's key then names it.
  std::swap(W.Project->Albums[0]->Items[0], W.Project->Albums[0]->Items[1]);
  TPictureEditor e(W, 0, 0);
  ASSERT_TRUE(e.Load());
  EXPECT_EQ(e.Picture.Picture.size(), QSize(320, 200));
  EXPECT_FALSE(e.Action(QStringLiteral("acImageEnSaveFile"))->isEnabled());
  e.ApplyEdit([](const QImage& p) { return orv::picture::Rotate(p, 90, true); });
  e.PictureChanged = true;
  ASSERT_TRUE(e.Save());
  // The size is read from the file on disk, not from the editor: 320x200 turned by 90 degrees is
  // 200x320. An editor that went by the order before the swap would have written first.png
  // instead.
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/second.png")).size(), QSize(200, 320));
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/first.png")).size(), QSize(640, 480));
  // Saving also updates the item's stored size and marks the project as modified.
  EXPECT_EQ(W.Project->Albums[0]->Items[0]->PictureWidth, 200);
  EXPECT_TRUE(W.Modified);
}

TEST_F(PictureEditorFixture, RotatingAndSavingThroughTheActionsTurnsTheFile) {
  Add(QStringLiteral("turn.jpg"), 640, 480);
  TPictureEditor e(W, 0, 0);
  ASSERT_TRUE(e.Load());
  e.Action(QStringLiteral("acImageEnFlipVertical"))->trigger();
  EXPECT_TRUE(e.PictureChanged);
  EXPECT_TRUE(e.Action(QStringLiteral("acImageEnUndo"))->isEnabled());
  EXPECT_TRUE(e.Action(QStringLiteral("acImageEnSaveFile"))->isEnabled());
  // One edit makes one undo step, so a single undo leaves nothing more to take back.
  e.Action(QStringLiteral("acImageEnUndo"))->trigger();
  EXPECT_FALSE(e.Action(QStringLiteral("acImageEnUndo"))->isEnabled());
  e.ApplyEdit([](const QImage& p) { return orv::picture::Rotate(p, 90, false); });
  e.Action(QStringLiteral("acImageEnSaveFile"))->trigger();
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/turn.jpg")).size(), QSize(480, 640));
}

// "Hidden text" is offered for JPEG pictures only; its window shows the picture's space, hides
// the memo's text in the picture ("Write", the picture then counts as changed) and reads it back.
TEST_F(PictureEditorFixture, HiddenTextForJpegPicturesWritesAndReadsTheText) {
  Add(QStringLiteral("plain.png"), 64, 48);
  Add(QStringLiteral("photo.jpg"), 64, 48);
  {
    TPictureEditor png(W, 0, 0);
    ASSERT_TRUE(png.Load());
    EXPECT_FALSE(png.Action(QStringLiteral("acImageEnHiddenText"))->isEnabled());
  }
  TPictureEditor e(W, 0, 1);
  ASSERT_TRUE(e.Load());
  QAction* hidden = e.Action(QStringLiteral("acImageEnHiddenText"));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->text(), QStringLiteral("Hidden text"));
  EXPECT_TRUE(hidden->isEnabled());
  QString space, readBack;
  // The timer is set before the action is triggered because the hidden text window runs its own
  // event loop, and trigger() returns only when it closes. The callback runs inside that loop,
  // finds the visible window and must close it with reject(), or the test would hang.
  QTimer::singleShot(0, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<THiddenTextForm*>(w); d && d->isVisible()) {
        space = d->lblSpace->text();
        EXPECT_TRUE(d->memText->toPlainText().isEmpty());
        d->memText->setPlainText(QStringLiteral("Taken at the lake"));
        QTest::mouseClick(d->btnWrite, Qt::LeftButton);
        // The memo is emptied between writing and reading, so the text read back can only come
        // from the picture.
        d->memText->clear();
        QTest::mouseClick(d->btnRead, Qt::LeftButton);
        readBack = d->memText->toPlainText();
        d->reject();
      }
  });
  hidden->trigger();
  // 64 * 48 * 3 = 9216, divided by 8 is 1152, less 8 leaves 1144.
  EXPECT_EQ(space, QString::number(64 * 48 * 3 / 8 - 8));
  EXPECT_EQ(readBack, QStringLiteral("Taken at the lake"));
  // The text is in the editor's own picture although the window was left with reject(): "Write"
  // takes effect at once.
  EXPECT_EQ(orv::picture::ReadHiddenText(e.Picture.Picture), QByteArray("Taken at the lake"));
  EXPECT_TRUE(e.PictureChanged);
  EXPECT_TRUE(e.Action(QStringLiteral("acImageEnSaveFile"))->isEnabled());
}

TEST_F(PictureEditorFixture, AnUnwritableFormatIsSavedAsJpegBesideItAndNeverReplacesOneUnasked) {
  // A ".pcd" file (here a PNG under that name: it reads, it cannot be written as such).
  TImageObject& item = Add(QStringLiteral("photo.pcd"), 64, 48, "PNG");
  // The neighbour is 10x10 and the edited picture 64x48, so the size alone tells which of them
  // photo.JPG holds.
  QImage neighbour(10, 10, QImage::Format_RGB32);
  neighbour.fill(Qt::red);
  ASSERT_TRUE(neighbour.save(Dir + QStringLiteral("/photo.JPG")));
  TPictureEditor e(W, 0, 0);
  ASSERT_TRUE(e.Load());
  e.ApplyEdit(orv::picture::Negative);
  // The answer is queued before Save because the question is asked and answered within that call.
  // "No" makes Save return false and leaves the neighbour and the item's path as they were.
  TDialogService::Instance().QueueAnswer(idNo);
  EXPECT_FALSE(e.Save());
  EXPECT_EQ(Asked(), 1);
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/photo.JPG")).size(), QSize(10, 10));
  EXPECT_EQ(item.FilePath, Dir + QStringLiteral("/photo.pcd"));
  // The refused save keeps the edit, so the same editor can save again. After "Yes" the item
  // points to the JPEG, while the ".pcd" file stays on disk.
  TDialogService::Instance().QueueAnswer(idYes);
  EXPECT_TRUE(e.Save());
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/photo.JPG")).size(), QSize(64, 48));
  EXPECT_EQ(item.FilePath, Dir + QStringLiteral("/photo.JPG"));
  EXPECT_EQ(item.FileName, QStringLiteral("photo.JPG"));
  EXPECT_TRUE(QFile::exists(Dir + QStringLiteral("/photo.pcd")));
}

TEST_F(PictureEditorFixture, AnUnreadablePictureIsToldAndNotOpened) {
  TImageObject& item = Add(QStringLiteral("broken.png"), 300, 300);
  QFile f(item.FilePath);
  // The first 50 bytes still hold the PNG signature and header (8 + 25 bytes) but not the whole
  // pixel data: the file is known as a PNG and yet cannot be decoded.
  ASSERT_TRUE(f.resize(50));
  TPictureEditor e(W, 0, 0);
  EXPECT_FALSE(e.Load());
  EXPECT_EQ(Asked(), 1);
  // An item index past the album's end makes Load return false.
  TPictureEditor outside(W, 0, 5);
  EXPECT_FALSE(outside.Load());
}

TEST_F(PictureEditorFixture, AlbumDiscActionsRefuseAnEmptyAlbumAndShowBuildFailures) {
  TVideoDiscActions video(W);
  TAlbumDiscActions album(W, video, nullptr);
  EXPECT_FALSE(album.CreateProject());
  // ASSERT, because the next line takes the last request, which must not be done on an empty list.
  ASSERT_EQ(Asked(), 1);
  EXPECT_NE(TDialogService::Instance().Requests().back().Text.indexOf(QStringLiteral("holds no pictures")), -1);
  // A picture that cannot be read fails the build before anything reaches discwright.
  TImageObject& item = Add(QStringLiteral("gone.png"), 32, 32);
  // Only the file goes; the item stays in the album and still names it, and the message must show
  // that name.
  QFile::remove(item.FilePath);
  EXPECT_FALSE(album.CreateProject());
  ASSERT_EQ(Asked(), 2);
  EXPECT_NE(TDialogService::Instance().Requests().back().Text.indexOf(QStringLiteral("gone.png")), -1);
}

}  // namespace

// The mouse tools as a user drives them: events sent to the view, the shapes they select, edits
// kept to the selected pixels, and the zoomed view with its filter.
class PictureToolsFixture : public PictureEditorFixture {
 protected:
  // Adds a picture of known colours and opens the editor on it. At 80x60 the products stay below
  // 256 (79 * 3 = 237, 59 * 4 = 236), so each pixel has its own colour and one taken from the
  // wrong place is noticed.
  void Open(int w = 80, int h = 60) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 3 % 256, y * 4 % 256, 90));
    const QString path = Dir + QStringLiteral("/tools.png");
    ASSERT_TRUE(img.save(path));
    auto item = std::make_unique<TImageObject>();
    item->FilePath = path;
    W.Project->Albums[0]->Items.push_back(std::move(item));
    E = std::make_unique<TPictureEditor>(W, 0, 0);
    ASSERT_TRUE(E->Load());
    // QImage copies share their data until one is changed, so later edits in the editor leave this
    // copy as it was.
    Original = E->Picture.Picture;
  }
  // Follows Qt's rules for mouse events: a move names no button as its cause, and a left release
  // reports none as still held. sendEvent delivers straight to the view before it returns, so no
  // event loop or real pointer is needed.
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), QPointF(at + QPoint(1000, 1000)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  button == Qt::RightButton ? Qt::MouseButtons(Qt::RightButton) : held, Qt::NoModifier);
    QApplication::sendEvent(E->View(), &e);
  }
  // Presses at the first point, moves through the others and releases at the last. The list needs
  // at least one point.
  void Drag(std::initializer_list<QPoint> points) {
    auto it = points.begin();
    Mouse(QEvent::MouseButtonPress, *it);
    for (++it; it != points.end(); ++it) Mouse(QEvent::MouseMove, *it);
    Mouse(QEvent::MouseButtonRelease, *(points.end() - 1));
  }
  // The mask has one byte per pixel, and any value but 0 counts as selected. It must not be null
  // here, so the tests check that first.
  bool Selected(int x, int y) const { return E->SelectionMask.constScanLine(y)[x] != 0; }
  std::unique_ptr<TPictureEditor> E;
  QImage Original;
};

TEST_F(PictureToolsFixture, EllipseSelectionKeepsANegativeToItsPixels) {
  Open();
  E->Action(QStringLiteral("acImageEnEllipticalMarquee"))->trigger();
  Drag({QPoint(10, 10), QPoint(30, 25), QPoint(50, 40)});
  ASSERT_FALSE(E->SelectionMask.isNull());
  EXPECT_TRUE(QRect(QPoint(10, 10), QPoint(50, 40)).contains(E->Selection));
  // The dragged corners span 41 pixels, both ends included; the looser limit allows for rounding
  // at the ellipse's edge.
  EXPECT_GE(E->Selection.width(), 38);
  EXPECT_TRUE(Selected(30, 25));
  // The centre is (30, 25) and the radii are 20 and 15: (19/20)² + (14/15)² is about 1.77, well
  // over 1.
  EXPECT_FALSE(Selected(11, 11));  // inside the rectangle, outside the ellipse
  // The view shows the selection's outline (the picture itself stays as it was).
  auto shown = [this] { return E->View()->pixmap().toImage().convertToFormat(QImage::Format_RGB32); };
  EXPECT_NE(shown(), Original);
  EXPECT_EQ(E->Picture.Picture, Original);
  E->Action(QStringLiteral("acImageEnNegative"))->trigger();
  const QImage& p = E->Picture.Picture;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const QRgb o = Original.pixel(x, y);
      const QRgb expected = Selected(x, y) ? qRgb(255 - qRed(o), 255 - qGreen(o), 255 - qBlue(o)) : o;
      ASSERT_EQ(p.pixel(x, y), expected) << x << "," << y;
    }
  EXPECT_TRUE(E->PictureChanged);
  // No selection mode removes the selection; the next edit takes the whole picture.
  E->Action(QStringLiteral("acImageEnSelect"))->trigger();
  EXPECT_TRUE(E->SelectionMask.isNull());
  EXPECT_EQ(shown(), E->Picture.Picture.convertToFormat(QImage::Format_RGB32));
  E->Action(QStringLiteral("acImageEnNegative"))->trigger();
  // The corner lay outside the ellipse, so the first negative did not touch it: (0, 0, 90) now
  // becomes (255, 255, 165).
  EXPECT_EQ(E->Picture.Picture.pixel(0, 0), qRgb(255 - qRed(Original.pixel(0, 0)), 255 - qGreen(Original.pixel(0, 0)), 165));
}

TEST_F(PictureToolsFixture, FreeHandAndMagicWandSelectTheirShapeAndCropTakesIt) {
  Open();
  E->Action(QStringLiteral("acImageEnFreeMarquee"))->trigger();
  // The outline closes itself into the triangle (0, 0), (40, 0), (0, 40). A point is inside while
  // x + y is below 40, so (2, 2) is in and (25, 25) is out.
  Drag({QPoint(0, 0), QPoint(20, 0), QPoint(40, 0), QPoint(0, 40)});
  ASSERT_FALSE(E->SelectionMask.isNull());
  EXPECT_TRUE(Selected(2, 2));
  EXPECT_FALSE(Selected(30, 30));
  EXPECT_FALSE(Selected(25, 25));
  // Crop keeps the bounds; what lies outside the outline takes the background.
  E->Background = Qt::magenta;
  E->Action(QStringLiteral("acImageEnCrop"))->trigger();
  const QImage& c = E->Picture.Picture;
  EXPECT_LE(std::abs(c.width() - 40), 1);
  EXPECT_EQ(c.pixel(2, 2), Original.pixel(2, 2));
  EXPECT_EQ(c.pixel(c.width() - 2, c.height() - 2), QColor(Qt::magenta).rgb());
  EXPECT_TRUE(E->SelectionMask.isNull());  // the picture changed size

  // The magic wand on a square of one colour inside a frame of another selects the square only.
  QImage framed(40, 40, QImage::Format_RGB32);
  framed.fill(qRgb(250, 250, 250));
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 30; ++x) framed.setPixel(x, y, qRgb(10, 10, 200));
  // The edit ignores the picture it is given and returns another, which puts a known picture under
  // the wand. The crop has removed the selection, so the whole picture is replaced.
  E->ApplyEdit([framed](const QImage&) { return framed; });
  E->Action(QStringLiteral("acImageEnMagicWand"))->trigger();
  Mouse(QEvent::MouseButtonPress, QPoint(15, 15));
  Mouse(QEvent::MouseButtonRelease, QPoint(15, 15));
  EXPECT_EQ(E->Selection, QRect(10, 10, 20, 10));
  int count = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) count += Selected(x, y);
  // The square has 20 * 10 = 200 pixels. The bounds alone would not show holes in the selection.
  EXPECT_EQ(count, 200);
  E->Action(QStringLiteral("acImageEnConvertGrayScale"))->trigger();
  EXPECT_EQ(E->Picture.Picture.pixel(0, 0), qRgb(250, 250, 250));
  EXPECT_EQ(qRed(E->Picture.Picture.pixel(12, 12)), qBlue(E->Picture.Picture.pixel(12, 12)));
}

TEST_F(PictureToolsFixture, ZoomToolStepsTheViewWithTheZoomFilterAndTheHandScrollsIt) {
  Open(200, 150);
  // The window is smaller than the zoomed picture, so the scroll bars have room to move.
  E->resize(300, 250);
  E->show();
  E->Action(QStringLiteral("acImageEnZoom"))->trigger();
  // A left click steps the zoom from 100 to 150, which makes 200x150 into 300x225; a right click
  // steps back.
  Mouse(QEvent::MouseButtonPress, QPoint(50, 50));
  EXPECT_DOUBLE_EQ(E->Zoom, 150);
  EXPECT_EQ(E->Shown().size(), QSize(300, 225));
  EXPECT_EQ(E->View()->size(), QSize(300, 225));
  Mouse(QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton);
  EXPECT_DOUBLE_EQ(E->Zoom, 100);
  EXPECT_EQ(E->Shown(), E->Picture.Picture);
  EXPECT_FALSE(E->PopupMenu()->isVisible());  // the zoom tool has no pop-up menu
  // Zoomed in, the nearest pixel repeats the picture's pixels; the Triangle filter blends them.
  E->SetZoom(400);
  EXPECT_EQ(E->ShownFilter(), 0);
  // At 400 each pixel fills a 4x4 block, so (5, 5) shows the picture's pixel (1, 1).
  EXPECT_EQ(E->Shown().pixel(5, 5), E->Picture.Picture.pixel(1, 1));
  E->ZoomFilter = 1;
  // The zoom is 400 already, but SetZoom must build the view again or the new filter would not be
  // seen.
  E->SetZoom(400);
  EXPECT_EQ(E->ShownFilter(), 1);
  EXPECT_EQ(E->Shown().size(), QSize(800, 600));
  EXPECT_NE(E->Shown(), orv::picture::ZoomedView(E->Picture.Picture, 400, 0));
  // Delayed filtering shows the nearest pixels first and the filtered view shortly after.
  E->DelayedFiltering = true;
  E->SetZoom(300);
  EXPECT_EQ(E->ShownFilter(), 0);
  // This check keeps the event loop running while it waits, which lets the delayed view arrive.
  QTRY_COMPARE_WITH_TIMEOUT(E->ShownFilter(), 1, 5000);
  EXPECT_EQ(E->Shown(), orv::picture::ZoomedView(E->Picture.Picture, 300, 1));

  // The hand drags the picture: the scroll bars move against the drag.
  E->Action(QStringLiteral("acImageEnHand"))->trigger();
  QScrollBar* h = E->ScrollArea()->horizontalScrollBar();
  QScrollBar* v = E->ScrollArea()->verticalScrollBar();
  h->setValue(100);
  v->setValue(100);
  // The drag goes 40 to the left and 50 up, so the bars rise from 100 to 140 and 150. At 300 the
  // view is 600x450, which leaves enough range for both in this window.
  Drag({QPoint(200, 200), QPoint(180, 170), QPoint(160, 150)});
  EXPECT_EQ(h->value(), 140);
  EXPECT_EQ(v->value(), 150);
  // The hand and the selection tools open the view's pop-up menu on a right click.
  Mouse(QEvent::MouseButtonPress, QPoint(60, 60), Qt::RightButton);
  EXPECT_TRUE(E->PopupMenu()->isVisible());
  EXPECT_TRUE(E->PopupMenu()->actions().contains(E->Action(QStringLiteral("acImageEnCrop"))));
  E->PopupMenu()->hide();
  EXPECT_EQ(E->Picture.Picture, Original);  // the view tools never change the picture
  EXPECT_FALSE(E->PictureChanged);
}
