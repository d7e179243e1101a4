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
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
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
  TfResize d;
  d.SetStoredSize(640, 480);
  d.show();
  EXPECT_EQ(d.edWidth->text(), QStringLiteral("640"));
  EXPECT_EQ(d.cbFilter->currentText(), QStringLiteral("None"));
  d.edWidth->selectAll();
  QTest::keyClicks(d.edWidth, QStringLiteral("320"));
  EXPECT_EQ(d.edHeight->text(), QStringLiteral("240"));
  d.edHeight->selectAll();
  QTest::keyClicks(d.edHeight, QStringLiteral("96"));
  EXPECT_EQ(d.edWidth->text(), QStringLiteral("128"));
  d.edWidth->selectAll();
  QTest::keyClicks(d.edWidth, QStringLiteral("abc"));
  EXPECT_EQ(d.NewWidth(), 0);
  EXPECT_EQ(d.edHeight->text(), QStringLiteral("0"));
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
  const QSize flat = d.Preview().size();
  EXPECT_EQ(flat, QSize(240, 120));
  d.udAngle->setValue(90);
  EXPECT_EQ(d.Preview().size(), QSize(120, 240));
  d.udAngle->setValue(0);
  EXPECT_EQ(d.Preview().size(), flat);
  d.cbAntialias->setChecked(true);
  d.udAngle->setValue(30);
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
  d.tbMerge->setValue(0);
  EXPECT_EQ(d.lblMerge->text(), QStringLiteral("Merge 100%"));
  EXPECT_EQ(d.Percent(), 100);
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("merge"));
  QImage white(10, 10, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(dir + QStringLiteral("/w.png")));
  ASSERT_TRUE(d.LoadOther(dir + QStringLiteral("/w.png")));
  EXPECT_EQ(d.Merged().pixel(5, 5), qRgb(255, 255, 255));
}

TEST(PictureDialogs, ColourFieldsFollowEachOther) {
  TfColorSel d;
  d.SetColor(QColor(255, 0, 0));
  EXPECT_EQ(d.udH->value(), 0);
  EXPECT_EQ(d.udS->value(), 99);
  EXPECT_EQ(d.udV->value(), 99);
  d.udB->setValue(255);
  EXPECT_EQ(d.Color(), QColor(255, 0, 255));
  EXPECT_EQ(d.udH->value(), 300);
  d.udH->setValue(120);
  EXPECT_EQ(d.Color(), QColor(0, 255, 0));
  TfHistogram h;
  EXPECT_EQ(h.Kind(), 8);
  h.cbChannel->setCurrentIndex(3);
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
  ASSERT_TRUE(d.ShowPage(16));
  EXPECT_FALSE(d.ShowPage(8192));
  EXPECT_EQ(d.Preview().pixel(5, 5), qRgb(100, 100, 100));
  d.Fields[3][0]->setValue(50);  // RGB page, red
  EXPECT_EQ(d.Preview().pixel(5, 5), qRgb(150, 100, 100));
  EXPECT_EQ(d.Result().size(), QSize(64, 48));
  EXPECT_EQ(d.Result().pixel(63, 47), qRgb(150, 100, 100));
}

class PictureEditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("edit"));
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
  TImageObject& Add(const QString& name, int w, int h, const char* format = nullptr) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString path = Dir + QLatin1Char('/') + name;
    EXPECT_TRUE(img.save(path, format));
    auto item = std::make_unique<TImageObject>();
    item->FilePath = path;
    item->FileName = name;
    W.Project->Albums[0]->Items.push_back(std::move(item));
    return *W.Project->Albums[0]->Items.back();
  }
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
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/second.png")).size(), QSize(200, 320));
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/first.png")).size(), QSize(640, 480));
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
  e.Action(QStringLiteral("acImageEnUndo"))->trigger();
  EXPECT_FALSE(e.Action(QStringLiteral("acImageEnUndo"))->isEnabled());
  e.ApplyEdit([](const QImage& p) { return orv::picture::Rotate(p, 90, false); });
  e.Action(QStringLiteral("acImageEnSaveFile"))->trigger();
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/turn.jpg")).size(), QSize(480, 640));
}

TEST_F(PictureEditorFixture, AnUnwritableFormatIsSavedAsJpegBesideItAndNeverReplacesOneUnasked) {
  // A ".pcd" file (here a PNG under that name: it reads, it cannot be written as such).
  TImageObject& item = Add(QStringLiteral("photo.pcd"), 64, 48, "PNG");
  QImage neighbour(10, 10, QImage::Format_RGB32);
  neighbour.fill(Qt::red);
  ASSERT_TRUE(neighbour.save(Dir + QStringLiteral("/photo.JPG")));
  TPictureEditor e(W, 0, 0);
  ASSERT_TRUE(e.Load());
  e.ApplyEdit(orv::picture::Negative);
  TDialogService::Instance().QueueAnswer(idNo);
  EXPECT_FALSE(e.Save());
  EXPECT_EQ(Asked(), 1);
  EXPECT_EQ(QImageReader(Dir + QStringLiteral("/photo.JPG")).size(), QSize(10, 10));
  EXPECT_EQ(item.FilePath, Dir + QStringLiteral("/photo.pcd"));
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
  ASSERT_TRUE(f.resize(50));
  TPictureEditor e(W, 0, 0);
  EXPECT_FALSE(e.Load());
  EXPECT_EQ(Asked(), 1);
  TPictureEditor outside(W, 0, 5);
  EXPECT_FALSE(outside.Load());
}

TEST_F(PictureEditorFixture, AlbumDiscActionsRefuseAnEmptyAlbumAndShowBuildFailures) {
  TVideoDiscActions video(W);
  TAlbumDiscActions album(W, video, nullptr);
  EXPECT_FALSE(album.CreateProject());
  ASSERT_EQ(Asked(), 1);
  EXPECT_NE(TDialogService::Instance().Requests().back().Text.indexOf(QStringLiteral("holds no pictures")), -1);
  // A picture that cannot be read fails the build before anything reaches discwright.
  TImageObject& item = Add(QStringLiteral("gone.png"), 32, 32);
  QFile::remove(item.FilePath);
  EXPECT_FALSE(album.CreateProject());
  ASSERT_EQ(Asked(), 2);
  EXPECT_NE(TDialogService::Instance().Requests().back().Text.indexOf(QStringLiteral("gone.png")), -1);
}

}  // namespace
