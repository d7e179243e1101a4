// The project's property dialog: what the project puts into it and what OK takes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ui/PropFormVCD.h"
#include "project/VCD.h"
#include "project/forms/ProjectProperties.h"
#include "tests/support/TestSupport.h"
#include "ui_PropFormVCD.h"

namespace {

// These tests check the project property dialog in both directions. FillProjectProperties moves
// the fields of the project and its data track into the widgets, a test changes some widgets, and
// ApplyProjectProperties writes them back, so the fields before and after can be compared. The
// last two tests go through the modal ShowProjectPropertyPage instead, where a timer plays the
// user and presses OK or Cancel. The fixture keeps one project in a temporary folder, and the
// track helpers add to that project, so a track pointer is of use only while the project lives.
class ProjectProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("props");
    Project = std::make_unique<TTreeVCD>(Dir + "/Disc.vcd", false);
    Project->MarkLoaded();
  }
  TTreeDataTrack* Data() {
    TTreeDataTrack* d = Project->AddDataTrack();
    d->FVolumeLabel = "LABEL";
    d->FTitle = "Track title";
    return d;
  }
  void Audio() { Project->AddTrack(std::make_unique<TTreeAudioTrack>(Project.get(), 2, true)); }
  // The dialog is never shown in the tests that use this, so the page's own isVisible() would be
  // false; the tab bar's flag is asked instead. A page that is not in the tab widget gives index
  // -1 and counts as not visible.
  bool Visible(TPropFormVCD& d, QWidget* page) { return d.ui()->pcPages->isTabVisible(d.ui()->pcPages->indexOf(page)); }

  std::string Dir;
  std::unique_ptr<TTreeVCD> Project;
};

TEST_F(ProjectProperties, PagesFollowTheDiscTypeOrTheTracks) {
  // Disc types 1 to 3 settle the pages with no track in the project. With type 0 the tracks decide
  // and the info line stays empty.
  struct Case {
    const char* name;
    std::uint8_t discType;
    bool data, audio;
    bool cdText, dataPages;
    const char* info;
  } const cases[] = {
      {"audio CD", 1, false, false, true, false, "Properties for the new Audio CD"},
      {"data disc", 2, false, false, false, true, "Properties for the new Data disc"},
      {"mixed CD", 3, false, false, true, true, "Properties for the new Mixed CD"},
      {"untyped with data", 0, true, false, false, true, ""},
      {"untyped with audio", 0, false, true, true, false, ""},
      {"untyped mixed", 0, true, true, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is set up again for each case, which replaces the project; otherwise the tracks
    // of one case would still count in the next.
    SetUp();
    Project->FDiscType = c.discType;
    if (c.data) Data();
    if (c.audio) Audio();
    TPropFormVCD d;
    FillProjectProperties(d, *Project);
    EXPECT_EQ(Visible(d, d.ui()->tsCDText), c.cdText);
    for (QWidget* page : {d.ui()->tsDates, d.ui()->tsVolumeInfo, d.ui()->tsBoot, d.ui()->tsFilesystems, d.ui()->tsFilter})
      EXPECT_EQ(Visible(d, page), c.dataPages) << page->objectName().toStdString();
    EXPECT_FALSE(Visible(d, d.ui()->tsDDP));
    EXPECT_EQ(d.ui()->lblInfo->text().toStdString(), c.info);
  }
}

TEST_F(ProjectProperties, OkTakesTextsMediumAndDataTrackOptions) {
  TTreeDataTrack* data = Data();
  data->FFileSystems = 0x0011;  // ISO level 1, Joliet
  // The whole part counts days and the fraction is the time of day: 0.75 of 24 hours is 18 hours.
  data->FCreationDate = 45000.75;  // 18:00
  Project->FArtist = "Artist";
  Project->FCreationState = 1;
  TPropFormVCD d;
  FillProjectProperties(d, *Project);
  EXPECT_EQ(d.ui()->dtpCreationTime->time(), QTime(18, 0));
  EXPECT_TRUE(d.ui()->cbISO9660->isChecked());
  EXPECT_EQ(d.ui()->cbISOLevel->currentIndex(), 0);
  EXPECT_TRUE(d.ui()->cbJoliet->isChecked());
  EXPECT_FALSE(d.ui()->cbUDF->isChecked());

  d.ui()->edTitle->setText("New title");
  d.ui()->edArtist->setText("New artist");
  d.ui()->edCDPerformer->setText("ignored: the artist is the performer");
  d.ui()->edCDComposer->setText("Composer");
  d.ui()->cbUDF->setChecked(true);
  d.ui()->cbUDFVersion->setCurrentIndex(3);  // 2.01
  d.ui()->cbJoliet->setChecked(false);
  d.ui()->cbISOLevel->setCurrentIndex(2);
  d.ui()->cbFileVersions->setChecked(true);
  // The line break at the end must not give an empty third pattern.
  d.ui()->memExclude->setPlainText("*.tmp\n*.bak\n");
  d.ui()->rbExclude->setChecked(true);
  ApplyProjectProperties(d, *Project);
  EXPECT_EQ(Project->FCreationState, 0);
  EXPECT_EQ(Project->FTitle, "New title");
  EXPECT_EQ(Project->FCDTextTitle, "New title");
  EXPECT_EQ(Project->FCDTextPerformer, "New artist");
  EXPECT_EQ(Project->FCDTextComposer, "Composer");
  // From 0x0011 the low digit goes from 1 to 3 for the third ISO level, 0x0010 goes away with
  // Joliet, and 0x0400 comes in for the chosen UDF version.
  EXPECT_EQ(data->FFileSystems, 0x0403u);
  EXPECT_TRUE(data->FISOOptions & 0x0010);
  EXPECT_EQ(data->FFilterMode, 1);
  EXPECT_EQ(data->FExcludeList, (std::vector<std::string>{"*.tmp", "*.bak"}));
  // Nobody touched the date, so it must survive being split into date and time controls and joined
  // again.
  EXPECT_DOUBLE_EQ(data->FCreationDate, 45000.75);
  EXPECT_EQ(data->FTitle, "Track title") << "an unchanged label leaves the title";
}

// The title follows the label only when the label was edited; the test above has the opposite
// case.
TEST_F(ProjectProperties, AChangedVolumeLabelRenamesTheTrack) {
  TTreeDataTrack* data = Data();
  TPropFormVCD d;
  FillProjectProperties(d, *Project);
  d.ui()->edVolumeLabel->setText("HOLIDAY");
  ApplyProjectProperties(d, *Project);
  EXPECT_EQ(data->FVolumeLabel, "HOLIDAY");
  EXPECT_EQ(data->FTitle, "HOLIDAY");
}

TEST_F(ProjectProperties, UntouchedTextsKeepTheFilesBytes) {
  // Windows-1252 bytes of a project made on Windows: shown as characters, kept as bytes.
  Project->FTitle = "Caf\xe9";
  Project->FArtist = "S\xf8ren";
  TPropFormVCD d;
  FillProjectProperties(d, *Project);
  EXPECT_EQ(d.ui()->edTitle->text(), QString::fromUtf8("Café"));
  ApplyProjectProperties(d, *Project);
  // Writing the shown text back as UTF-8 would turn the single byte E9 into two, C3 A9, so an
  // unedited field has to keep its old bytes.
  EXPECT_EQ(Project->FTitle, "Caf\xe9");
  EXPECT_EQ(Project->FCDTextPerformer, "S\xf8ren");
}

TEST_F(ProjectProperties, OkWritesTheProjectFile) {
  Project->Save();
  QTimer answer;
  // The timer must run before the dialog opens, because the call below returns only once the
  // dialog is closed. Ticks that find no such modal window do nothing, and the next one tries
  // again.
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* w = qobject_cast<TPropFormVCD*>(QApplication::activeModalWidget())) {
      w->ui()->edTitle->setText("Written at once");
      w->accept();
    }
  });
  answer.start(10);
  EXPECT_TRUE(ShowProjectPropertyPage(Project.get(), 0));
  TTreeVCD reread(Dir + "/Disc.vcd", false);
  // The title is there without LoadChildren, so the project's own fields are read when the object
  // is made.
  EXPECT_EQ(reread.FTitle, "Written at once");
}

TEST_F(ProjectProperties, CancelMarksANewProjectsCreationAsCancelled) {
  Project->FCreationState = 1;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* w = qobject_cast<TPropFormVCD*>(QApplication::activeModalWidget())) {
      EXPECT_EQ(w->ui()->pcPages->currentWidget(), w->ui()->tsVolumeInfo);
      w->reject();
    }
  });
  closer.start(10);
  // The second argument chooses the page to open with: 1 gives the volume page, as the timer's
  // check expects.
  EXPECT_FALSE(ShowProjectPropertyPage(Project.get(), 1));
  // Cancel turns state 1 into 2, where OK turns it into 0.
  EXPECT_EQ(Project->FCreationState, 2);
}

}  // namespace
