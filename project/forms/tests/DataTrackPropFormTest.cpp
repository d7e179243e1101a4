// The data track's property sheet: what the node puts into it, the rules of its frames, and what
// OK takes back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include "base/tools/DateTime.h"
#include "base/ui/VCDSizes.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "base/ui/ExtControls.h"
#include "project/VCD.h"
#include "project/datatrack/tests/DtFixture.h"
#include "project/forms/DataTrackPropForm.h"

namespace {

class DataTrackSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetScripted(true);
    service.ClearRequests();
  }
  void TearDown() override {
    EXPECT_EQ(service.UnansweredCount(), 0);
    service.SetScripted(false);
  }
  orv::dialogs::TDialogService& service = orv::dialogs::TDialogService::Instance();
};

// Every field the sheet shows, as the node holds it.
struct TTrackValues {
  std::uint32_t fs;
  std::uint16_t options;
  std::uint8_t dataType, boot;
  bool fromImage, autorun;
  std::uint8_t filterMode;
  bool hidden, system;
  std::string label, sys, set, pub, app, prep, copy, bib, abs, bootImage, exe, icon, title;
  double created, modified, expires, effective;
  std::vector<std::string> exclude;
  bool operator==(const TTrackValues&) const = default;
};

TTrackValues ValuesOf(const TTreeDataTrack& t) {
  return {t.FFileSystems, t.FISOOptions, t.FDataType, t.FBootEmulation, t.FBootFromImage, t.FAutorun, t.FFilterMode,
          t.FExcludeHidden, t.FExcludeSystem, t.FVolumeLabel, t.FSystemName, t.FVolumeSetName, t.FPublisher,
          t.FApplication, t.FDataPreparer, t.FCopyrightFile, t.FBibliographicFile, t.FAbstractFile,
          t.FBootImageFile, t.FAutorunExe, t.FAutorunIcon, t.FTitle, t.FCreationDate, t.FModificationDate,
          t.FExpirationDate, t.FEffectiveDate, t.FExcludeList};
}

// A track whose every field differs from the defaults; texts over their field's limit, a
// Windows-1252 text and dates with seconds.
void Unusual(TTreeDataTrack& t) {
  t.FFileSystems = 0x0302;  // ISO level 2, UDF 2.00, no Joliet
  t.FISOOptions = 0x0294;   // UDF, copy permitted, versions, 8 levels
  t.FDataType = 4;
  t.FBootEmulation = 2;
  t.FBootFromImage = true;
  t.FBootImageFile = "/images/hd.img";
  t.FAutorun = true;
  t.FAutorunExe = "setup.exe";
  t.FAutorunIcon = "app.ico";
  t.FFilterMode = 1;
  t.FExcludeHidden = true;
  t.FExcludeList = {"*.BAK", "THUMBS.DB"};
  t.FVolumeLabel = "A label of forty characters, longer ok";
  t.FSystemName = "Linux";
  t.FVolumeSetName = "Set";
  t.FPublisher = "Caf\xe9 Records";  // Windows-1252
  t.FApplication = "App";
  t.FDataPreparer = "Preparer";
  t.FCopyrightFile = "COPY.TXT";
  t.FBibliographicFile = "BIB.TXT";
  t.FAbstractFile = "ABS.TXT";
  t.FTitle = "Title";
  t.FCreationDate = EncodeDateTime(2001, 2, 3, 4, 5, 6);
  t.FModificationDate = EncodeDateTime(2002, 3, 4, 5, 6, 7);
  t.FExpirationDate = EncodeDateTime(2030, 1, 1, 0, 0, 0);
  t.FEffectiveDate = 0;
}

}  // namespace

TEST_F(DataTrackSheet, OkWithoutChangesKeepsEveryField) {
  dttest::TDtProject p;
  Unusual(*p.track);
  const TTrackValues before = ValuesOf(*p.track);
  TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
  FillDataTrackSheet(form, *p.track);
  EXPECT_EQ(form.VolLabelEdit->text().toStdString(), before.label);  // shown whole
  EXPECT_EQ(form.CopyrightPublisherEdit->text(), QStringLiteral("Caf\u00e9 Records"));
  EXPECT_TRUE(form.BootFrame->EmuHDRadioBtn->isChecked());
  EXPECT_EQ(form.cbTrackType->currentData().toInt(), 4);
  ApplyDataTrackSheet(form, *p.track);
  EXPECT_TRUE(ValuesOf(*p.track) == before);
  EXPECT_EQ(p.track->FPublisher, "Caf\xe9 Records");  // the bytes, not re-encoded
}

TEST_F(DataTrackSheet, TrackTypeFollowsTheMediumKind) {
  struct Case {
    const char* name;
    std::uint8_t kind, dataType;
    QStringList items;
    bool enabled;
    std::uint8_t applied;
  } const cases[] = {
      {"CD", mcCDRW, 1, {"CD-ROM Mode 1", "CD-ROM Mode 2 XA", "CD-ROM Mode 2 XA (Subheader)"}, true, 1},
      {"DVD-RAM", mcDVDRAM, 1, {"DVD RZone"}, false, 0},
      {"DVD", mcDVD, 4, {"DVD RZone"}, false, 0},
      {"DDCD", mcDDCDRW, 0, {"CD-ROM Mode 2 XA"}, false, 1},
      {"CD, type not listed", mcCDRW, 5, {"CD-ROM Mode 1", "CD-ROM Mode 2 XA", "CD-ROM Mode 2 XA (Subheader)"}, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dttest::TDtProject p;
    p.project->FMediumKind = c.kind;
    p.track->FDataType = c.dataType;
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    QStringList items;
    for (int i = 0; i < form.cbTrackType->count(); ++i) items << form.cbTrackType->itemText(i);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(form.cbTrackType->isEnabled(), c.enabled);
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FDataType, c.applied);
  }
}

TEST_F(DataTrackSheet, ChangedLabelRenamesTheTrack) {
  dttest::TDtProject p;
  p.track->FVolumeLabel = "OLD";
  p.track->FTitle = "Kept title";
  {
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FTitle, "Kept title");  // label unchanged: the title stays
  }
  TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
  FillDataTrackSheet(form, *p.track);
  form.VolLabelEdit->setText(QStringLiteral("NEW"));
  ApplyDataTrackSheet(form, *p.track);
  EXPECT_EQ(p.track->FVolumeLabel, "NEW");
  EXPECT_EQ(p.track->FTitle, "NEW");
}

// The file-system frame: clicks (by the user or by the other box) and the word it gives.
TEST_F(DataTrackSheet, FilesystemFrameKeepsOneFileSystem) {
  TFilesystemPropFrame f;
  EXPECT_EQ(f.cbISOLevel->currentText(), QStringLiteral("ISO 9660 - 1"));
  EXPECT_EQ(f.cbUDFVersion->currentText(), QStringLiteral("2.01"));
  EXPECT_TRUE(f.cbUDFVersion->isEnabled());
  EXPECT_TRUE(f.cbISOLevel->isEnabled());
  f.SetFileSystems(0x0011);
  EXPECT_TRUE(f.cbISO->isChecked());
  EXPECT_FALSE(f.cbUDF->isChecked());
  EXPECT_FALSE(f.cbUDFVersion->isEnabled());
  EXPECT_EQ(f.FileSystems(), 0x0011u);
  // Unchecking ISO 9660 clears its level and checks UDF, which takes 1.02 (it had no version).
  f.cbISO->click();
  EXPECT_FALSE(f.cbISO->isChecked());
  EXPECT_EQ(f.cbISOLevel->currentIndex(), -1);
  EXPECT_FALSE(f.cbJoliet->isEnabled());
  EXPECT_TRUE(f.cbUDF->isChecked());
  EXPECT_EQ(f.cbUDFVersion->currentText(), QStringLiteral("1.02"));
  EXPECT_EQ(f.FileSystems(), 0x0110u);  // Joliet's box keeps its tick but is off with ISO
  // The second uncheck re-checks the other box.
  f.cbUDF->click();
  EXPECT_FALSE(f.cbUDF->isChecked());
  EXPECT_TRUE(f.cbISO->isChecked());
  EXPECT_EQ(f.cbISOLevel->currentIndex(), 0);  // checked without a level: level 1
  EXPECT_EQ(f.FileSystems(), 0x0011u);
  for (std::uint32_t fs : {0x0001u, 0x0012u, 0x0013u, 0x0100u, 0x0200u, 0x0311u, 0x0403u}) {
    f.SetFileSystems(fs);
    EXPECT_EQ(f.FileSystems(), fs) << std::hex << fs;
  }
  // Joliet alone (no file system for the layout) shows ISO 9660 level 1 with it.
  f.SetFileSystems(0x0010);
  EXPECT_EQ(f.FileSystems(), 0x0011u);
}

TEST_F(DataTrackSheet, BootFrameEnablesByChoice) {
  TBootDiscPropFrame f;
  EXPECT_EQ(f.ElToritoImageEdit->text(), QStringLiteral("(Unknown)"));
  EXPECT_FALSE(f.BootGroupBox->isEnabled());
  f.BootRadioButton->setChecked(true);
  EXPECT_TRUE(f.BootGroupBox->isEnabled());
  f.SrcImageRadioBtn->setChecked(true);
  EXPECT_TRUE(f.ElToritoSeachBtn->isEnabled());
  f.SetImageFile(QStringLiteral("/x/boot.img"));
  EXPECT_EQ(f.ElToritoImageEdit->text(), QStringLiteral("/x/boot.img"));
  f.NonBootRadioButton->setChecked(true);
  EXPECT_FALSE(f.BootGroupBox->isEnabled());
}

// OK with booting on from a file without an image asks whether to switch booting off: No keeps
// the sheet open, Yes closes it with booting off.
TEST_F(DataTrackSheet, MissingBootImageIsAskedOnOk) {
  dttest::TDtProject p;
  TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
  FillDataTrackSheet(form, *p.track);
  form.BootFrame->BootRadioButton->setChecked(true);
  form.BootFrame->SrcImageRadioBtn->setChecked(true);
  form.show();
  service.QueueAnswer(IDNO);
  form.btnOK->click();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].Text.toStdString(),
            "No valid file has been selected as the source for the boot CD.\n\nDo you want to disable the boot CD "
            "feature?");
  service.QueueAnswer(IDYES);
  form.btnOK->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  ApplyDataTrackSheet(form, *p.track);
  EXPECT_EQ(p.track->FBootEmulation, 0);
}

// OK with a floppy drive as the boot source offers to save the floppy as an image: Yes copies it
// whole into the chosen file, which becomes the source; No switches booting off; Cancel keeps the
// sheet open.
TEST_F(DataTrackSheet, FloppySourceIsSavedAsAnImageOnOk) {
  dttest::TDtProject p;
  const std::string floppy = p.dir + "/fd0.img";
  dttest::WritePattern(floppy, 1474560, 5);
  ::setenv("ORV_BOOT_DRIVE_0", floppy.c_str(), 1);
  struct Case {
    const char* name;
    int answer;
    bool open, bootable, copied;
  } const cases[] = {{"cancel", IDCANCEL, true, true, false}, {"no", IDNO, false, false, false}, {"yes", IDYES, false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearRequests();
    const std::string target = p.dir + "/" + c.name + ".img";
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    form.BootFrame->BootRadioButton->setChecked(true);
    ASSERT_TRUE(form.BootFrame->SrcDriveRadioBtn->isEnabled());
    form.BootFrame->SrcDriveRadioBtn->setChecked(true);
    form.SetBootDrive(0);
    ASSERT_EQ(form.GetBootDrive(), 0);
    form.show();
    service.QueueAnswer(c.answer);
    if (c.answer == IDYES) service.QueueFileAnswer({QString::fromStdString(target)});
    form.btnOK->click();
    EXPECT_EQ(form.isVisible(), c.open);
    ASSERT_GE(service.Requests().size(), 1u);
    EXPECT_TRUE(service.Requests()[0].Text.startsWith(
        QStringLiteral("In order to use a floppy disk as the source for the boot disc")));
    if (c.open) {
      form.reject();
      continue;
    }
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FBootEmulation != 0, c.bootable);
    EXPECT_EQ(std::filesystem::exists(target), c.copied);
    if (c.copied) {
      EXPECT_TRUE(p.track->FBootFromImage);
      EXPECT_EQ(p.track->FBootImageFile, target);
      EXPECT_EQ(std::filesystem::file_size(target), 1474560u);
    }
  }

  // A track that does not boot keeps its drive source through the sheet.
  p.track->FBootEmulation = 0;
  p.track->FBootFromImage = false;
  p.track->FBootDrive = 0;
  TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
  FillDataTrackSheet(form, *p.track);
  ApplyDataTrackSheet(form, *p.track);
  EXPECT_FALSE(p.track->FBootFromImage);
  EXPECT_EQ(p.track->FBootDrive, 0);
  ::unsetenv("ORV_BOOT_DRIVE_0");
}

// The gaps the sheet offers follow the track's place: track 1 never 3 seconds before it; after an
// audio track never 2 seconds; only the last track 3 seconds or its own number after it.
TEST_F(DataTrackSheet, GapsFollowTheTracksPlace) {
  struct Case {
    const char* name;
    bool audioBefore, last;
    bool pregap2, pregap3, postgap3, postgapUser;
  } const cases[] = {
      {"only track", false, true, true, false, true, true},
      {"first of two", false, false, true, false, false, false},
      {"after audio, last", true, true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dttest::TDtProject p;  // for its folder
    TTreeVCD project(p.dir + "/gaps.vcd", false);
    project.MarkLoaded();
    if (c.audioBefore) project.AddTrack(std::make_unique<TTreeAudioTrack>(&project, 1, true));
    // Added as a track of its own, so it stays after the audio track (as on a CD-Extra).
    auto* track = static_cast<TTreeDataTrack*>(
        project.AddTrack(std::make_unique<TTreeDataTrack>(&project, c.audioBefore ? 2 : 1, true)));
    if (!c.last) project.AddTrack(std::make_unique<TTreeAudioTrack>(&project, 2, true));
    track->FPostgap = 0;
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track"));
    FillDataTrackSheet(form, *track);
    EXPECT_FALSE(form.rbPregapUser->isEnabled());
    EXPECT_FALSE(form.rbNoPregap->isEnabled());
    EXPECT_FALSE(form.rbNoPostgap->isEnabled());
    EXPECT_EQ(form.rbPregap2->isEnabled(), c.pregap2);
    EXPECT_EQ(form.rbPregap3->isEnabled(), c.pregap3);
    EXPECT_EQ(form.rbPostGap3->isEnabled(), c.postgap3);
    EXPECT_EQ(form.rbPostgapUser->isEnabled(), c.postgapUser);
    EXPECT_EQ(track->FPostgap, 150);  // a postgap of 0 becomes 150
    EXPECT_TRUE(form.rbPostGap2->isChecked());
  }
}

TEST_F(DataTrackSheet, TitleFieldLabelWinsAndDvdHidesMisc) {
  dttest::TDtProject p;
  p.track->FVolumeLabel = "OLD";
  p.track->FTitle = "Title";
  p.track->FISRC = "";
  {
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    EXPECT_TRUE(form.pcProperties->isTabVisible(form.pcProperties->indexOf(form.tsMisc)));
    form.TitleEdit->setText(QStringLiteral("Edited title"));
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FTitle, "Edited title");
    EXPECT_EQ(p.track->FISRC, "");  // the hidden ISRC group stores nothing
  }
  {
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    form.TitleEdit->setText(QStringLiteral("Other title"));
    form.VolLabelEdit->setText(QStringLiteral("NEWLABEL"));
    form.cbSetTrackSize->setChecked(true);
    form.edSetTrackSize->SetValue(5000);
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FTitle, "NEWLABEL");
    EXPECT_TRUE(p.track->FSetTrackSize);
    EXPECT_EQ(p.track->FTrackSize, 5000u);
  }
  p.project->FMediumKind = mcDVD;
  TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
  FillDataTrackSheet(form, *p.track);
  EXPECT_FALSE(form.pcProperties->isTabVisible(form.pcProperties->indexOf(form.tsMisc)));
}
