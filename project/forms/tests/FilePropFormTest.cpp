// The file property sheet: what an entry shows and what OK stores (name on the disc, AutoPlay,
// priority, fixed position, sub-header kind).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <filesystem>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/VCD.h"
#include "project/datatrack/tests/DtFixture.h"
#include "project/forms/FilePropForm.h"

namespace fs = std::filesystem;

namespace {

struct FileSheet : ::testing::Test {
  dttest::TDtProject p;
  TTreeFileFolder* sub = nullptr;
  void SetUp() override {
    const std::string src = p.dir + "/src";
    fs::create_directories(src + "/bin");
    dttest::WritePattern(src + "/bin/setup.exe", 5000, 1);
    dttest::WritePattern(src + "/bin/readme.txt", 100, 2);
    dttest::WritePattern(src + "/bin/setupx.exe", 10, 3);
    p.AddContents(src);
    sub = p.track->FindSubFolder("bin");
    ASSERT_NE(sub, nullptr);
  }
  TFolderFile* Entry(const std::string& name) { return sub->FindFile(name); }
};

}  // namespace

TEST_F(FileSheet, ShowsTheEntry) {
  TFolderFile* e = Entry("setup.exe");
  ASSERT_NE(e, nullptr);
  TPropFormFile form(QIcon(), QStringLiteral("Program"), QStringLiteral("setup.exe"));
  FillFileSheet(form, *e);
  EXPECT_TRUE(form.SizeLabel->text().endsWith(QStringLiteral(" (5,000 Bytes)"))) << form.SizeLabel->text().toStdString();
  EXPECT_EQ(form.LocationLabel->text(), QStringLiteral("bin"));
  EXPECT_EQ(form.ShortNameLabel->text(), QStringLiteral("SETUP.EXE"));
  EXPECT_EQ(form.edDiscName->text(), QStringLiteral("setup.exe"));
  EXPECT_EQ(form.edSource->toolTip().toStdString(), p.dir + "/src/bin/setup.exe");
  EXPECT_FALSE(form.cbSectorSize->isEnabled());
  EXPECT_EQ(form.cbSectorSize->currentText(), QStringLiteral("Standard"));
  EXPECT_FALSE(form.edPosition->isEnabled());
  form.cbFixedPosition->setChecked(true);
  EXPECT_TRUE(form.edPosition->isEnabled());

  // An entry without a date shows "-" for date and size.
  e->FDate = 0;
  FillFileSheet(form, *e);
  EXPECT_EQ(form.SizeLabel->text(), QStringLiteral("-"));
  EXPECT_EQ(form.DateLabel->text(), QStringLiteral("-"));

  // An entry of an earlier session: its place is shown and fixed, there is no source to find.
  e->FMultiSession = true;
  e->FPosition = 123456;
  FillFileSheet(form, *e);
  EXPECT_EQ(form.edSource->text(), QStringLiteral("Multisession file at position 123,456"));
  EXPECT_FALSE(form.cbFixedPosition->isEnabled());
  EXPECT_FALSE(form.btnFindSource->isEnabled());
  e->FMultiSession = false;
}

TEST_F(FileSheet, AutoPlayFollowsTheEntrysPathOnTheDisc) {
  TFolderFile* e = Entry("setup.exe");
  {
    TPropFormFile form{QIcon(), QString(), QString()};
    FillFileSheet(form, *e);
    EXPECT_FALSE(form.cbAutoPlay->isChecked());
    form.cbAutoPlay->setChecked(true);
    ApplyFileSheet(form, *e);
  }
  EXPECT_TRUE(p.track->FAutorun);
  EXPECT_EQ(p.track->FAutorunExe, "bin\\setup.exe");
  EXPECT_EQ(p.track->FAutorunIcon, "bin\\setup.exe, 0");
  {
    // Renamed on the disc: the AutoPlay settings follow the new name.
    TPropFormFile form{QIcon(), QString(), QString()};
    FillFileSheet(form, *e);
    EXPECT_TRUE(form.cbAutoPlay->isChecked());
    form.edDiscName->setText(QStringLiteral("install.exe"));
    ApplyFileSheet(form, *e);
  }
  EXPECT_EQ(e->FDestName, "install.exe");
  EXPECT_EQ(p.track->FAutorunExe, "bin\\install.exe");
  {
    // Another entry's sheet with the box off leaves the settings alone; this one's clears them.
    TPropFormFile other{QIcon(), QString(), QString()};
    FillFileSheet(other, *Entry("readme.txt"));
    ApplyFileSheet(other, *Entry("readme.txt"));
    EXPECT_TRUE(p.track->FAutorun);
    TPropFormFile form{QIcon(), QString(), QString()};
    FillFileSheet(form, *e);
    form.cbAutoPlay->setChecked(false);
    form.edDiscName->setText(QStringLiteral("setup.exe"));  // the source's own name again
    ApplyFileSheet(form, *e);
  }
  EXPECT_FALSE(p.track->FAutorun);
  EXPECT_EQ(p.track->FAutorunExe, "");
  EXPECT_EQ(e->FDestName, "");
}

TEST_F(FileSheet, NameOnTheDiscGetsAUniqueShortName) {
  TFolderFile* e = Entry("readme.txt");
  TPropFormFile form{QIcon(), QString(), QString()};
  FillFileSheet(form, *e);
  form.edDiscName->setText(QStringLiteral("setup.x.exe"));  // 8.3 form of setup.exe
  ApplyFileSheet(form, *e);
  EXPECT_EQ(e->GetDiskName(), "setup.x.exe");
  EXPECT_EQ(e->FShortName, "SETUP~2.EXE");
  EXPECT_EQ(Entry("setup.exe")->FShortName, "SETUP.EXE");
  // A name another entry holds is not taken.
  FillFileSheet(form, *e);
  form.edDiscName->setText(QStringLiteral("SETUP.EXE"));
  ApplyFileSheet(form, *e);
  EXPECT_EQ(e->GetDiskName(), "setup.x.exe");
}

TEST_F(FileSheet, PriorityPositionAndSubHeader) {
  TFolderFile* e = Entry("setup.exe");
  const std::int64_t before = p.track->FSectors;
  {
    TPropFormFile form{QIcon(), QString(), QString()};
    FillFileSheet(form, *e);
    form.tbPriority->setValue(7);
    form.cbPriorityAll->setChecked(true);
    form.cbFixedPosition->setChecked(true);
    form.edPosition->setText(QStringLiteral("1000"));
    form.cbSubHeader->setCurrentIndex(2);
    ApplyFileSheet(form, *e);
  }
  EXPECT_EQ(e->FPriority, 7);
  for (std::size_t i = 0; i < sub->FFiles.Count(); ++i) EXPECT_EQ(sub->FFiles.Items(i)->FPriority, 7);
  EXPECT_TRUE(e->FFixedPosition);
  EXPECT_EQ(e->FPosition, 1000u);
  EXPECT_EQ(e->FSubheaderType, shtVCDDataFile);
  // A file at a fixed place adds no data blocks of its own to the track.
  EXPECT_EQ(p.track->FSectors, before - 3);

  // A priority past the bar's range is kept and the bar disabled.
  e->FPriority = 12;
  TPropFormFile form{QIcon(), QString(), QString()};
  FillFileSheet(form, *e);
  EXPECT_FALSE(form.tbPriority->isEnabled());
  ApplyFileSheet(form, *e);
  EXPECT_EQ(e->FPriority, 12);
}
