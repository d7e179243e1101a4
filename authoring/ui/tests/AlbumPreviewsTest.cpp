// The album previews offscreen: the main-menu frame, the main menu drawn by the album builder
// (and a builder failure leaving the window usable), the overlay page with its text kinds and
// actions, and the album preview's pages with Previous and Next.
#include "authoring/ui/AlbumPreviews.h"

#include "authoring/core/PhotoVCD.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/tests/AlbumTestWindow.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace orv::authoring::ui;


// Fixture that drives one real, shown main window holding a fresh photo album project. A test
// changes the tree, the project or an action, then reads the result from the window's pages, from
// the picture object in the project or from the previews object. The window and its project are
// rebuilt for each case, while the dialogue service is shared by the process and has to be
// switched back afterwards.
class AlbumPreviews : public testing::Test {
 protected:
  // The dialogue service is scripted before the window exists, so that messages are recorded for
  // DialogSaid and none waits for a click. The ASSERT lines end the setup early, and googletest
  // then skips the test body, which would otherwise use a project that was never made.
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::CaseDir());
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    orv::dialogs::TDialogService::Instance().ClearRequests();
    Form = std::make_unique<TMainForm>(orv::authoring::ui::test::AlbumTestEnvironment());
    Form->resize(1000, 700);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 5000));
    Form->Settings.TempFolder = Dir;
    ASSERT_TRUE(Form->FileActions().NewProject(wmPhotoAlbum));
    // With no background file named for the disc or its first album, a missing picture can only
    // come from the path a test sets itself.
    Form->Project->BackgroundImageFileName.clear();
    Form->Project->Albums[0]->BackgroundImageFileName.clear();
  }
  // The project goes first, while the window is still alive; the window itself is a member and
  // goes with the fixture.
  void TearDown() override {
    Form->Project.reset();
    orv::dialogs::TDialogService::Instance().SetScripted(false);
  }
  // Writes p0.png, p1.png and so on into the case's folder, each with its own red value: 0, 20, up
  // to 180 for ten pictures. The count may be at most 13, since the next red value would be 260
  // and QColor ends at 255.
  QStringList Pictures(int count) {
    QStringList files;
    for (int i = 0; i < count; ++i) {
      QImage image(320, 240, QImage::Format_RGB32);
      image.fill(QColor(20 * i, 100, 200));
      files << QDir(Dir).filePath(QStringLiteral("p%1.png").arg(i));
      EXPECT_TRUE(image.save(files.back()));
    }
    return files;
  }
  QTreeWidget* Tree() const { return Form->ui()->ProjectTree; }
  // Counts albums from 0 below the single top node.
  QTreeWidgetItem* Album(int i) const { return Tree()->topLevelItem(0)->child(i); }
  TAlbumPreviews& Previews() const { return Form->AlbumViews().Previews(); }
  QString Dir;
  std::unique_ptr<TMainForm> Form;
};

TEST(MainMenuFrame, FollowsTheStandardsShape) {
  // The width follows from the full height of 300, not from the 290 left for the frame: 300 * 352
  // / 288 is 366.67, cut to 366. Centring then puts the left edge at (800 - 366) / 2 = 217.
  EXPECT_EQ(MainMenuFrameRect(QSize(800, 300), 0), QRect((800 - 366) / 2, 0, 366, 290));
  EXPECT_EQ(MainMenuFrameRect(QSize(800, 300), 1), QRect((800 - 310) / 2, 0, 310, 290));
  EXPECT_EQ(MainMenuFrameRect(QSize(800, 300), 2).width(), 800);
}

TEST_F(AlbumPreviews, MainMenuIsTheBuildersAndAFailureLeavesTheWindowUsable) {
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  EXPECT_EQ(Form->ContentPageIndex(), TMainForm::cpMainMenuView);
  EXPECT_FALSE(Form->ui()->MainMenuImage->pixmap().isNull());
  // The shown menu has the PAL frame's shape.
  const QSize shown = Form->ui()->MainMenuImage->pixmap().size();
  // The frame is 10 pixels lower than the area its width was worked out from, so they are added
  // back before comparing with 352 / 288, about 1.222. The tolerance absorbs the rounding to whole
  // pixels.
  EXPECT_NEAR(double(shown.width()) / (shown.height() + 10), 352.0 / 288.0, 0.02);
  Form->Project->BackgroundImageFileName = Dir + "/missing.jpg";
  // Called directly, because the top node is already current and selecting it again would signal
  // no change.
  Previews().ShowMainMenuPreview();
  EXPECT_TRUE(orv::test::DialogSaid("The main menu cannot be shown"));
  EXPECT_TRUE(Form->isEnabled());
  // An override cursor belongs to the whole application, so one left behind by the failed build
  // would also show in every other window.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(Form->Gauge()->isEnabled());
}

TEST_F(AlbumPreviews, OverlayPageRendersTheStillAndTextKinds) {
  Form->AlbumViews().AddPictures(Pictures(1), Album(0));
  TImageObject& picture = *Form->Project->Albums[0]->Items[0];
  const std::int64_t fileTime = picture.FileTime;
  // A new picture shows its file's date and time centred at the bottom.
  EXPECT_EQ(picture.OverlayDefaultItemIndex, 3);
  // Zero means centred, and a negative position counts from the far edge: -10 is ten pixels above
  // the bottom. The Left and Top actions below store +10, counted from the near edge.
  EXPECT_EQ(picture.OverlayTextXPos, 0);
  EXPECT_EQ(picture.OverlayTextYPos, -10);
  Tree()->setCurrentItem(Album(0)->child(0));
  ASSERT_EQ(Form->ContentPageIndex(), TMainForm::cpEditOverlay);
  EXPECT_TRUE(Previews().OverlayBar()->isVisible());
  EXPECT_EQ(Previews().LastOverlay().size(), QSize(704, 576));
  ASSERT_EQ(picture.OverlayText.size(), 1);
  // Kind 3 is one line made of the first lines of kinds 1 and 2 with a space between them.
  EXPECT_EQ(picture.OverlayText[0], OverlayTextLines(picture, 1)[0] + " " + OverlayTextLines(picture, 2)[0]);
  EXPECT_TRUE(Previews().OverlayAction("acHorzPosCenter")->isChecked());
  EXPECT_TRUE(Previews().OverlayAction("acHorzPosBottom")->isChecked());
  // "User defined" without text asks for it; the text stays through another kind.
  int asked = 0;
  Previews().AskOverlayText = [&](QStringList& lines) {
    ++asked;
    lines = QStringList{"Happy", "Birthday"};
    return true;
  };
  Previews().ChooseTextKind(0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(picture.OverlayText, (QStringList{"Happy", "Birthday"}));
  // Kind 4 shows the file name. It replaces OverlayText, so the user's words must be kept
  // elsewhere for the return to kind 0, which is why the counter stays at 1.
  Previews().ChooseTextKind(4);
  EXPECT_EQ(picture.OverlayText, QStringList{"p0.png"});
  Previews().ChooseTextKind(0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(picture.OverlayText, (QStringList{"Happy", "Birthday"}));
  // The actions store their positions.
  Previews().OverlayAction("acHorzPosLeft")->trigger();
  EXPECT_EQ(picture.OverlayTextXPos, 10);
  EXPECT_EQ(picture.OverlayTextAlignment, 0);
  Previews().OverlayAction("acVertPicPosTop")->trigger();
  EXPECT_EQ(picture.OverlayPictureYPos, 10);
  Previews().OverlayAction("acStretch")->trigger();
  EXPECT_TRUE(picture.OverlayPictureStretch);
  EXPECT_TRUE(Form->Modified);
  // Rendering again and again leaves the stored file time alone.
  for (int i = 0; i < 3; ++i) Previews().RenderOverlay();
  EXPECT_EQ(picture.FileTime, fileTime);
  // The overlay text is drawn: the still differs from one without text.
  const QImage withText = Previews().LastOverlay();
  // Kind 0 draws the user's own text, so both the kept text and the kind have to change. Setting
  // the fields directly avoids ChooseTextKind, which would ask for text again and get "Happy
  // Birthday" back.
  picture.TempOverlayText.clear();
  picture.OverlayDefaultItemIndex = 0;
  Previews().RenderOverlay();
  EXPECT_NE(Previews().LastOverlay(), withText);
}

TEST_F(AlbumPreviews, AlbumPreviewPagesThroughTheMenus) {
  // Must be set before AddAlbum, which asks for the name through it.
  Form->AlbumViews().AskAlbumName = [](QString& name) {
    name = "Empty";
    return true;
  };
  Form->AlbumViews().AddAlbum();
  Form->AlbumViews().AddPictures(Pictures(10), Album(0));
  // An album without pictures opens no preview.
  Tree()->setCurrentItem(Album(1));
  const int page = Form->ContentPageIndex();
  Previews().AlbumPreview();
  EXPECT_EQ(Form->ContentPageIndex(), page);
  Tree()->setCurrentItem(Album(0));
  Form->Action(TMainAction::AlbumPreview, asToolBar)->trigger();
  ASSERT_EQ(Form->ContentPageIndex(), TMainForm::cpAlbumPreview);
  // Ten pictures fill two pages, numbered from 0, so the last one is page 1. The checks below mix
  // menu and tool bar actions on purpose: both sets must follow the same page state.
  EXPECT_EQ(Previews().PageCount(), 2);
  EXPECT_FALSE(Form->ui()->AlbumPreviewImage->pixmap().isNull());
  EXPECT_TRUE(Form->Action(TMainAction::NextPage, asMenu)->isEnabled());
  EXPECT_FALSE(Form->Action(TMainAction::PrevPage, asToolBar)->isEnabled());
  Form->Action(TMainAction::NextPage, asToolBar)->trigger();
  EXPECT_EQ(Previews().PageNumber(), 1);
  EXPECT_FALSE(Form->Action(TMainAction::NextPage, asMenu)->isEnabled());
  EXPECT_TRUE(Form->Action(TMainAction::PrevPage, asMenu)->isEnabled());
  Form->Action(TMainAction::NextPage, asToolBar)->trigger();  // nothing past the last page
  EXPECT_EQ(Previews().PageNumber(), 1);
  Form->Action(TMainAction::PrevPage, asMenu)->trigger();
  EXPECT_EQ(Previews().PageNumber(), 0);
}

}  // namespace
