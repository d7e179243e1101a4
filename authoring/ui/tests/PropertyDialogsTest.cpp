// The project and video property dialogs: what they show of a project and an item, the pie's
// numbers, the name fields' characters, and what Apply, OK and Cancel write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <map>

#include "authoring/core/MainFormServices.h"
#include "authoring/ui/PropertyDialogs.h"
#include "base/ui/ExtControls.h"

namespace {

using namespace orv::authoring::ui;
using A = TAuthoringAction;
// Fills each property dialog from a model object, works its controls in code and compares both the
// labels and the model afterwards. TMain takes the place of the main window and records what the
// project dialog asks of it, so the difference between Apply and OK can be read from its fields.
// The project dialog starts from values outside the allowed ranges, which separates what is shown
// from what is stored. The pie's numbers and the name filter are free functions and are tested
// without a form.
constexpr std::int64_t kMiB = 1048576;

// Message boxes are answered with idOK at once and only their text is kept, so a refusal by the
// dialog does not hold up the test.
class TMain : public TMainFormServices {
 public:
  // An entry appears only when EnableAction is called, so an empty map proves that no action was
  // touched. Reading a missing entry with [] gives false, so an action that was never enabled
  // fails its check.
  std::map<A, bool> Actions;
  QStringList Messages;
  QString Caption;
  void EnableAction(A action, bool enabled) override { Actions[action] = enabled; }
  int MessageBox(const QString& text, const QString&, int) override {
    Messages << text;
    return idOK;
  }
  void SetCaption(const QString& caption) override { Caption = caption; }
};

TEST(PropertyDialogs, PieNumbersFollowTheDiscTable) {
  // A maximum of 0 means the entry brings none of its own. The list has six entries, so index 6
  // and index -1 both lie outside it.
  const int maxima[] = {740, 797, 848, 912, 1106, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(PieMaximumFor(i), maxima[i]) << i;
  EXPECT_EQ(PieMaximumFor(-1), 0);
  EXPECT_EQ(DiscSizeEntries().size(), 6);
  struct Case {
    std::int64_t Data, Track;
    bool Changed;
    int Value;
  };
  // The value is the data size alone, but the limit is tested with the track added: 735 + 5 = 740
  // still fits and shows 735, while 736 + 5 = 741 passes 740 and shows the maximum.
  const Case cases[] = {
      {100 * kMiB + 5, 5 * kMiB, false, 100},  // whole MiB, rounded down
      {735 * kMiB, 5 * kMiB, false, 735},      // exactly full
      {736 * kMiB, 5 * kMiB, false, 740},      // passes: the maximum
      {736 * kMiB, 5 * kMiB, true, 739},       // passes after a choice in the list: one less
  };
  for (const Case& c : cases) EXPECT_EQ(PieValueFor(c.Data, c.Track, 740, c.Changed), c.Value) << c.Data;
}

TEST(PropertyDialogs, NameCharacters) {
  for (QChar c : QStringLiteral("AZaz09!\"%&()*+,-./:;<=>?_")) EXPECT_TRUE(NameCharAllowed(c)) << int(c.unicode());
  for (QChar c : QStringLiteral(" #'$@[]{}~\u00e9\u00df")) EXPECT_FALSE(NameCharAllowed(c)) << int(c.unicode());
}

class ProjectProp : public ::testing::Test {
 protected:
  // Disc size 9 is beyond the list, the fixed size 3 is below the lowest shown value of 5, and
  // both album numbers are below 1.
  void SetUp() override {
    M.Project = std::make_unique<TVideoCD>();
    TVideoCD& p = *M.Project;
    p.ProjectName = QStringLiteral("Trip");
    p.ProjectType = QStringLiteral("VideoCD");
    p.CDSize = 9;
    p.VideoCDISOTrackFixedSize = 3;
    p.NumOfVolsInAlbum = 0;
    p.AlbumSetSeqNum = 0;
    p.DataSize = 5 * kMiB;
    p.TotalSize = 300 * kMiB;
    p.NumTracks = 3;
  }
  TMain M;
  QString Renamed;
  // Declared last because it is built with a reference to M and a callback that writes Renamed.
  // Members are built in order of declaration and destroyed in reverse, so both outlive the
  // dialog.
  TProjectProp D{M, [this](const QString& name) { Renamed = name; }};
};

TEST_F(ProjectProp, ShowsOutOfRangeValuesAsTheirBottomWithoutWritingThem) {
  D.Fill();
  EXPECT_EQ(D.windowTitle(), QStringLiteral("Properties of Trip"));
  EXPECT_EQ(D.CDSizesBox->currentText(), QStringLiteral("74 Minutes CD (738 MB Mode 2)"));
  EXPECT_EQ(D.Pie->Maximum(), 740);
  EXPECT_EQ(D.Pie->Value(), 300);
  EXPECT_EQ(D.lblLocation->text(), QStringLiteral("-"));
  EXPECT_EQ(D.lblContains->text(), QStringLiteral("3 Track(s)"));
  EXPECT_EQ(D.lblDataSize->text(), QStringLiteral("300.00 MB (314,572,800 Bytes)"));
  EXPECT_EQ(D.seFixedSize->value(), 5);
  EXPECT_EQ(D.seVolumes->value(), 1);
  EXPECT_EQ(D.seSequence->value(), 1);
  EXPECT_FALSE(D.btnApply->isEnabled());
  // The corrections exist only in the controls. The project keeps its own numbers until Apply or
  // OK.
  EXPECT_EQ(M.Project->VideoCDISOTrackFixedSize, 3);
  EXPECT_EQ(M.Project->AlbumSetSeqNum, 0);
  // The DVD entry keeps the pie's maximum; the 80 minute disc takes its own.
  D.CDSizesBox->setCurrentIndex(5);
  EXPECT_EQ(D.Pie->Maximum(), 740);
  EXPECT_TRUE(D.btnApply->isEnabled());
  D.CDSizesBox->setCurrentIndex(1);
  EXPECT_EQ(D.Pie->Maximum(), 797);
}

TEST_F(ProjectProp, ApplyWritesWithoutMarkingOkMarksAndEnablesSaving) {
  D.Fill();
  D.edProjectName->setFocus();
  // With the old name selected, the first accepted key replaces it. Typing key by key sends each
  // character through the filter.
  D.edProjectName->selectAll();
  QTest::keyClicks(D.edProjectName, QStringLiteral("New #Trip"));  // blank and # are dropped
  EXPECT_EQ(D.edProjectName->text(), QStringLiteral("NewTrip"));
  EXPECT_EQ(D.lblName->text(), QStringLiteral("NewTrip"));
  D.CDSizesBox->setCurrentIndex(2);
  D.btnApply->click();
  EXPECT_EQ(M.Project->ProjectName, QStringLiteral("NewTrip"));
  EXPECT_EQ(M.Project->CDSize, 2);
  // The test never touched this field. Apply writes what every such control shows, so the stored 3
  // becomes the corrected 5.
  EXPECT_EQ(M.Project->VideoCDISOTrackFixedSize, 5);
  EXPECT_EQ(Renamed, QStringLiteral("NewTrip"));
  EXPECT_EQ(M.Caption, QStringLiteral("Reelmark - NewTrip"));
  EXPECT_FALSE(M.Modified);
  EXPECT_TRUE(M.Actions.empty());
  EXPECT_FALSE(D.btnApply->isEnabled());

  // A position equal to the count is accepted: disc 2 of 2.
  D.seVolumes->setValue(2);
  D.seSequence->setValue(2);
  D.btnOK->click();
  EXPECT_EQ(M.Project->NumOfVolsInAlbum, 2);
  EXPECT_TRUE(M.Modified);
  for (A a : {A::acSaveProject, A::acalSaveProject, A::acSaveProjectAs, A::acalSaveProjectAs}) EXPECT_TRUE(M.Actions[a]);
}

TEST_F(ProjectProp, DiscSetPositionBeyondItsCountIsRefused) {
  D.Fill();
  D.seVolumes->setValue(2);
  D.seSequence->setValue(3);
  // An unrelated valid field is changed as well, to show that the refusal comes before any field
  // is written and not halfway through.
  D.edPublisher->setText(QStringLiteral("ORV"));
  D.btnOK->click();
  ASSERT_EQ(M.Messages.size(), 1);
  EXPECT_TRUE(M.Messages[0].contains(QStringLiteral("beyond the number of discs")));
  EXPECT_EQ(M.Project->NumOfVolsInAlbum, 0);  // nothing written
  EXPECT_EQ(M.Project->PublisherText, QString());
  EXPECT_FALSE(M.Modified);
}

TEST(VideoProp, UnprocessedItemShowsNoAndDashes) {
  TVideoObject item;
  item.VideoFileName = QStringLiteral("clip.avi");
  item.VideoFileType = QStringLiteral("VideoClip");
  // 1536 bytes are 1.5 KB, which the label rounds to 2 KB next to the exact count.
  item.VideoFileSize = 1536;
  TVideoProp d;
  d.Fill(item, item.VideoFileName);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Properties of clip.avi"));
  EXPECT_EQ(d.lblSize->text(), QStringLiteral("2 KB (1,536 Bytes)"));
  EXPECT_EQ(d.lblPlayTime->text(), QStringLiteral("-"));
  EXPECT_EQ(d.lblProcessed->text(), QStringLiteral("No"));
  for (QLabel* l : {d.lblProcLocation, d.lblProcSize, d.lblProcPlayTime, d.lblProcStandard})
    EXPECT_EQ(l->text(), QStringLiteral("-"));
  item.VideoFileProcessed = true;
  item.ProcessedFileSize = 0;
  item.ProcessedFileVideoStandard = QStringLiteral("PAL");
  // The same form is filled a second time, so the new values must replace the texts left by the
  // first call.
  d.Fill(item, item.VideoFileName);
  EXPECT_EQ(d.lblProcessed->text(), QStringLiteral("Yes"));
  EXPECT_EQ(d.lblProcStandard->text(), QStringLiteral("PAL"));
}

TEST(ImageProp, ShowsThePictureAndChangesOnlyTheIndexFlagOnOk) {
  TImageObject item;
  item.FileName = QStringLiteral("pier.jpg");
  item.FilePath = QStringLiteral("/photos/pier.jpg");
  item.Folder = QStringLiteral("/photos");
  item.FileSize = 2048;
  // Only the width is set. Height and colours keep their defaults and must show a dash, not a
  // number.
  item.PictureWidth = 1600;
  TImageProp d;
  d.Fill(item, item.FileName);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Properties of pier.jpg"));
  EXPECT_EQ(d.lblType->text(), QStringLiteral("JPG FILE"));
  EXPECT_EQ(d.lblWidth->text(), QStringLiteral("1600 Pixel"));
  EXPECT_EQ(d.lblHeight->text(), QStringLiteral("-"));
  EXPECT_EQ(d.lblColors->text(), QStringLiteral("-"));
  EXPECT_FALSE(d.cbIndexItem->isChecked());
  d.cbIndexItem->setChecked(true);
  d.reject();
  EXPECT_FALSE(item.IndexItem);  // Cancel keeps it
  // Filling again takes the box from the item, so the tick left by the cancelled round does not
  // carry over.
  d.Fill(item, item.FileName);
  d.cbIndexItem->setChecked(true);
  // Relies on OK being the first button the box returns. A change to the button set can make this
  // click a different one.
  d.findChild<QDialogButtonBox*>()->buttons().first()->click();  // OK
  EXPECT_TRUE(item.IndexItem);
}

}  // namespace
