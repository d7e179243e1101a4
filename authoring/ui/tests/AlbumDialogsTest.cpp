// The album dialogs offscreen on a main window with an album project: the display-time list, the
// name filter, what the project dialog shows and writes, the font dialogue's Apply and Cancel, the
// album dialog's own font per album and what its Cancel keeps, the background preview's places
// and the progress window's percentages and cancel.
#include "authoring/ui/AlbumDialogs.h"

#include "authoring/core/PhotoVCD.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/tests/AlbumTestWindow.h"
#include "base/ui/ExtControls.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QFile>
#include <QImage>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace orv::authoring::ui;
using orv::test::OnDialog;


// Gives each test a shown main window with a new album project of two albums: the one NewProject
// makes, and "Second", added through AddAlbum.
class AlbumDialogs : public testing::Test {
 protected:
  void SetUp() override {
    // The dialogue service is one shared instance, so the scripted mode set here outlives the test
    // unless TearDown switches it off again.
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    Form = std::make_unique<TMainForm>(orv::authoring::ui::test::AlbumTestEnvironment());
    Form->show();
    ASSERT_TRUE(Form->FileActions().NewProject(wmPhotoAlbum));
    // Stands in for the name prompt: it fills the name by reference, and true counts as accepted,
    // so AddAlbum runs without waiting for a user.
    Form->AlbumViews().AskAlbumName = [](QString& name) {
      name = QStringLiteral("Second");
      return true;
    };
    Form->AlbumViews().AddAlbum();
  }
  void TearDown() override {
    // The project is released while the window still exists; Form itself goes later, when the
    // fixture is destroyed, and by then the dialogue service is no longer scripted.
    Form->Project.reset();
    orv::dialogs::TDialogService::Instance().SetScripted(false);
  }
  // Album nodes are the children of the single top node, in the same order as Project->Albums. An
  // index past the last album gives null.
  QTreeWidgetItem* Album(int i) const { return Form->ui()->ProjectTree->topLevelItem(0)->child(i); }
  std::unique_ptr<TMainForm> Form;
};

TEST(AlbumDialogLists, DisplayTimesAndDiscSizes) {
  const QStringList times = DisplayTimeEntries();
  // An ASSERT, because the checks below index the list directly up to 254.
  ASSERT_EQ(times.size(), 255);
  EXPECT_EQ(times[0], "Infinite");
  EXPECT_EQ(times[1], "1 Second");
  EXPECT_EQ(times[2], "2 Seconds");
  EXPECT_EQ(times[60], "60 Seconds");
  // Up to entry 60 the index equals the seconds; from there the steps are ten seconds, so entry 61
  // is 70 and entry 254 is 60 + 194 * 10 = 2000.
  EXPECT_EQ(times[61], "70 Seconds");
  EXPECT_EQ(times[254], "2000 Seconds");
  EXPECT_EQ(AlbumDiscSizeEntries().size(), 5);
  EXPECT_EQ(DiscSizePieMaximum(4), 1106);
  // The five sizes have indexes 0 to 4; the first index past them gives 0.
  EXPECT_EQ(DiscSizePieMaximum(5), 0);
}

TEST(AlbumDialogLists, NameCharactersAndPreviewPlaces) {
  // The character code is printed on failure, since the loop alone would not tell which character
  // broke the rule.
  for (QChar c : QStringLiteral("Az09!\"%&()*+,-./:;<=>?_")) EXPECT_TRUE(AcceptedNameCharacter(c)) << int(c.unicode());
  for (QChar c : QStringLiteral(" #'$@[]\u00e4")) EXPECT_FALSE(AcceptedNameCharacter(c)) << int(c.unicode());
  const QSize box(231, 153);
  // A 161 by 113 picture centred in the 231 by 153 box: (231 - 161) / 2 = 35 and (153 - 113) / 2 =
  // 20.
  const QRect centred(35, 20, 161, 113);
  // Mode 0 stretches the picture to the box's width but keeps the centred top and height, mode 1
  // fills the box, and mode 2 leaves the centred place as it is.
  EXPECT_EQ(BackgroundPreviewRect(0, box, centred), QRect(0, 20, 231, 113));
  EXPECT_EQ(BackgroundPreviewRect(1, box, centred), QRect(0, 0, 231, 153));
  EXPECT_EQ(BackgroundPreviewRect(2, box, centred), centred);
  // Colours keep the project file's byte order.
  EXPECT_EQ(ColorFromStored(StoredOfColor(QColor(0x12, 0x34, 0x56))), QColor(0x12, 0x34, 0x56));
  // Red sits in the lowest byte: 0x12 + (0x34 << 8) + (0x56 << 16) = 0x563412.
  EXPECT_EQ(StoredOfColor(QColor(0x12, 0x34, 0x56)), 0x563412);
}

TEST_F(AlbumDialogs, ProjectDialogShowsAndWritesTheProject) {
  TVideoCD& p = *Form->Project;
  // Starts from values at the edges: a disc size one past the last entry, a display time that is a
  // list index and not seconds, and a volume count of zero.
  p.CDSize = 5;
  p.ItemDisplayTime = 61;
  p.NumOfVolsInAlbum = 0;
  p.UseOverscanFeature = false;
  TAlbumProjPropForm dialog(*Form);
  dialog.Refill();
  // The size index 5 has no entry, so Refill falls back to the first one; WriteProject later
  // stores that as 0.
  EXPECT_EQ(dialog.CDSizesBox->currentText(), "74 Minutes CD (738 MB Mode 2)");
  EXPECT_EQ(dialog.Pie->Maximum(), 738);
  EXPECT_EQ(dialog.cbDisplayTime->currentText(), "70 Seconds");
  EXPECT_EQ(dialog.seNumberOfVolumes->value(), 1);
  // Refill corrects the volume count in the project itself, before anything is written with
  // WriteProject.
  EXPECT_EQ(p.NumOfVolsInAlbum, 1);
  // The box shows the opposite of UseOverscanFeature: false ticks it, and clearing it below writes
  // true.
  EXPECT_TRUE(dialog.cbOptimize->isChecked());
  EXPECT_EQ(dialog.lblContains->text(), "3 Image(s)");  // top node and two albums
  EXPECT_EQ(dialog.windowTitle(), "Properties of " + p.ProjectName);
  // Typed blanks and "#" are dropped.
  dialog.edPublisher->clear();
  QTest::keyClicks(dialog.edPublisher, "Tom #1");
  EXPECT_EQ(dialog.edPublisher->text(), "Tom1");
  dialog.cbOptimize->setChecked(false);
  dialog.edProjectName->setText("Summer2026");
  dialog.edDiscSetName->setText("ABCDEFGHIJKLMNOPQRSTU");
  dialog.cbDisplayTime->setCurrentIndex(254);
  // Cleared so that the check below can only pass if WriteProject itself marks the project
  // changed.
  Form->Modified = false;
  dialog.WriteProject();
  EXPECT_TRUE(p.UseOverscanFeature);
  EXPECT_EQ(p.ProjectName, "Summer2026");
  // Of the 21 letters entered, the first 17 are stored.
  EXPECT_EQ(p.Albumname, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(p.PublisherText, "Tom1");
  // The list index is stored, not the 2000 seconds it stands for.
  EXPECT_EQ(p.ItemDisplayTime, 254);
  EXPECT_EQ(p.CDSize, 0);
  EXPECT_EQ(Form->ui()->ProjectTree->topLevelItem(0)->text(0), "Summer2026");
  EXPECT_TRUE(Form->Modified);
  EXPECT_TRUE(Form->Action(TMainAction::SaveProject, asToolBar)->isEnabled());
}

TEST_F(AlbumDialogs, FontDialogAppliesAtOnceAndCancelRestores) {
  TVideoCD& p = *Form->Project;
  const TFontData before = p.FooterFont;
  TAlbumProjPropForm dialog(*Form);
  dialog.Refill();
  const QFont start = dialog.FontPreview[1]->font();
  // Takes the preview's point size, despite the name; the 0 makes the check fail if the handler
  // does not run.
  int seenBold = 0;
  // The handler must be in place before the click, which returns only after the dialogue has
  // closed.
  OnDialog<QFontDialog>([&](QFontDialog* d) {
    QFont f = d->currentFont();
    f.setBold(!f.bold());
    f.setPointSize(23);
    d->setCurrentFont(f);  // the dialogue's Apply: the preview follows at once
    // Read while the dialogue is still open, so 23 shows that the preview did not wait for it to
    // be accepted.
    seenBold = dialog.FontPreview[1]->font().pointSize();
    d->reject();
  });
  dialog.FontButton[1]->click();
  EXPECT_EQ(seenBold, 23);
  // Both fonts are converted with the same second argument, so a difference can only come from the
  // fonts themselves.
  EXPECT_EQ(StoredOfFont(dialog.FontPreview[1]->font(), before), StoredOfFont(start, before));
  EXPECT_EQ(dialog.FontPreview[1]->font().bold(), start.bold());
  OnDialog<QFontDialog>([](QFontDialog* d) {
    QFont f = d->currentFont();
    f.setPointSize(21);
    f.setItalic(true);
    d->setCurrentFont(f);
    d->accept();
  });
  dialog.FontButton[1]->click();
  EXPECT_EQ(dialog.FontPreview[1]->font().pointSize(), 21);
  EXPECT_EQ(p.FooterFont, before);  // the project changes only on OK
  dialog.WriteProject();
  EXPECT_EQ(p.FooterFont.Height, -28);  // 21 points at 96 pixels an inch
  EXPECT_TRUE(p.FooterFont.Italic);
  // A QFont carries no colour, so the project's own must survive the change of font.
  EXPECT_EQ(p.FooterFont.Color, before.Color);
}

TEST_F(AlbumDialogs, EachAlbumKeepsItsFontAndCancelKeepsColourButNotTitle) {
  auto editFont = [&](int album, int points) {
    // ShowAlbumProperties gets only the window, so the selected tree node decides which album is
    // edited.
    Form->ui()->ProjectTree->setCurrentItem(Album(album));
    OnDialog<TAlbumPropForm>([points](TAlbumPropForm* d) {
      // Set up from inside the album dialogue's handler, because the font dialogue opens on top of
      // it; the font click returns once that one closes, and then OK is pressed.
      OnDialog<QFontDialog>([points](QFontDialog* f) {
        QFont font = f->currentFont();
        font.setPointSize(points);
        f->setCurrentFont(font);
        f->accept();
      });
      d->btnFont->click();
      d->btnOK->click();
    });
    ShowAlbumProperties(*Form);
  };
  editFont(0, 30);
  editFont(1, 15);
  // Points become negative pixel heights at 96 to the inch: 30 * 96 / 72 = 40 and 15 * 96 / 72 =
  // 20. Different sizes show that the second edit left the first album alone.
  EXPECT_EQ(Form->Project->Albums[0]->AlbumFont.Height, -40);
  EXPECT_EQ(Form->Project->Albums[1]->AlbumFont.Height, -20);
  // A new colour stays after Cancel, a new title does not.
  Form->ui()->ProjectTree->setCurrentItem(Album(1));
  OnDialog<TAlbumPropForm>([](TAlbumPropForm* d) {
    EXPECT_EQ(d->edAlbumTitle->text(), "Second");
    d->edAlbumTitle->setText("Renamed");
    OnDialog<QColorDialog>([](QColorDialog* c) {
      c->setCurrentColor(QColor(0x10, 0x20, 0x30));
      c->accept();
    });
    d->Background->SelectColour();
    d->btnCancel->click();
  });
  ShowAlbumProperties(*Form);
  // The picked colour 10, 20, 30 (hex) is stored with red lowest, hence 0x302010.
  EXPECT_EQ(Form->Project->Albums[1]->BackGroundColor, 0x302010);
  EXPECT_EQ(Form->Project->Albums[1]->AlbumName, "Second");
  EXPECT_EQ(Album(1)->text(0), "Second");
  // OK takes the title into the album and its node.
  OnDialog<TAlbumPropForm>([](TAlbumPropForm* d) {
    d->edAlbumTitle->setText("Garden");
    d->btnOK->click();
  });
  ShowAlbumProperties(*Form);
  EXPECT_EQ(Form->Project->Albums[1]->AlbumName, "Garden");
  EXPECT_EQ(Album(1)->text(0), "Garden");
}

TEST(AlbumProgressWindow, PercentagesAndCancel) {
  TAlbumCreationPorgForm progress;
  bool mainCancelled = false;
  progress.OnCancel = [&] { mainCancelled = true; };
  progress.show();
  EXPECT_EQ(progress.windowTitle(), "Preparing data ...");
  EXPECT_EQ(progress.lblImagesProg->text(), "0%");
  progress.SetImages(1, 3);
  progress.SetTotal(7, 7);
  // 1 of 3 is 33.3 percent, shown as a whole number.
  EXPECT_EQ(progress.lblImagesProg->text(), "33%");
  EXPECT_EQ(progress.lblTotalProg->text(), "100%");
  // A total of zero shows 0% instead of dividing by it.
  progress.SetTotal(3, 0);
  EXPECT_EQ(progress.lblTotalProg->text(), "0%");
  EXPECT_FALSE(progress.Cancelled());
  progress.btnCancel->click();
  // One click both sets the window's own flag, which a build can poll, and calls OnCancel.
  EXPECT_TRUE(progress.Cancelled());
  EXPECT_TRUE(mainCancelled);
  progress.hide();
  progress.show();  // a new build starts uncancelled
  EXPECT_FALSE(progress.Cancelled());
}

}  // namespace

#include "authoring/ui/AlbumDiscActions.h"
#include "authoring/ui/VideoDiscActions.h"

namespace {

TEST_F(AlbumDialogs, AlbumBuildShowsTheProgressWindowAndCancels) {
  // The build's progress goes to the window; Cancel answers true until the next build.
  Form->setEnabled(false);
  // False means go on. The main window is disabled first, as the progress window must stay usable
  // for its Cancel button even then.
  EXPECT_FALSE(AlbumBuildProgress(*Form, "Encoding", 1, 4));
  auto* window = Form->findChild<TAlbumCreationPorgForm*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(window->lblImagesProg->text(), "25%");
  window->btnCancel->click();
  EXPECT_TRUE(AlbumBuildProgress(*Form, "Encoding", 2, 4));
  CloseAlbumProgress(*Form);
  // Closing only hides the window: the same pointer is used until the end of the test, and the
  // next progress call starts with the cancel forgotten.
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(AlbumBuildProgress(*Form, "Encoding", 1, 4));
  CloseAlbumProgress(*Form);
  Form->setEnabled(true);
  // A build that fails is told, and leaves the window closed and the main window usable.
  const QString dir = QString::fromStdString(orv::test::CaseDir());
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(dir + "/a.png"));
  ASSERT_TRUE(image.save(dir + "/b.png"));
  ASSERT_TRUE(Form->AlbumViews().AddPictures({dir + "/a.png", dir + "/b.png"}, Album(0)));
  // Removed only after AddPictures has accepted both files, so the failure comes from the build
  // and not from adding.
  QFile::remove(dir + "/b.png");
  Form->Project->TempFolder = dir;
  // Drops earlier messages, so the text found below must come from this build.
  orv::dialogs::TDialogService::Instance().ClearRequests();
  TAlbumDiscActions actions(*Form, Form->DiscActions(), Form.get());
  EXPECT_FALSE(actions.CreateProject());
  EXPECT_TRUE(orv::test::DialogSaid("could not be made"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(Form->isEnabled());
}

}  // namespace
