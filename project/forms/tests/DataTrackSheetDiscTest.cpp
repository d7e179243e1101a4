// Edits made in the data track's sheet survive the project file and reach the disc image: the
// volume texts, the dates and the file systems as isoinfo and udfinfo read them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>

#include <filesystem>

#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/tests/DtFixture.h"
#include "project/forms/DataTrackPropForm.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::test::RunCommand;

namespace {

// Types one set of volume texts, dates and file-system choices into the sheet, then follows them
// through three stages: the track after OK, the project saved and loaded again, and an image
// written from the loaded project. Each SheetCase gives the boxes and list entries to set,
// together with the file-system word and UDF revision expected from them. The image is made from
// the reloaded track, so a value lost in saving also shows up in the tools' output. udfinfo judges
// the UDF side in each case; the isoinfo checks run just for cases with ISO 9660.
struct SheetCase {
  const char* name;
  bool iso;
  int isoLevel;  // list index: 0 = level 1
  bool joliet;
  bool udf;
  int udfVersion;  // list index: 0 = 1.02
  // The lowest hex digit is the ISO level, 0x10 is Joliet and the third digit is the UDF list
  // index plus one. Level index 2 with Joliet and UDF index 1 gives 3 + 0x10 + 0x200 = 0x0213.
  std::uint32_t fileSystems;
  const char* udfRev;  // udfinfo's udfrev, "" without UDF
};
// GoogleTest finds this overload through the namespace of SheetCase and prints the case name in
// messages instead of the raw bytes of the struct.
void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

class DataTrackSheetDisc : public ::testing::TestWithParam<SheetCase> {};

// The first line of Text starting with Key, without the key.
std::string Line(const std::string& text, const std::string& key) {
  // The key is matched anywhere in the text, not just at a line start, so it must not occur
  // earlier inside another line. "Volume id: " is distinct enough, as "Volume set id: " does not
  // contain it.
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + key.size();
  // On a last line without a newline, find gives npos; the count is then larger than the rest of
  // the text and substr stops at its end.
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

TEST_P(DataTrackSheetDisc, EditsReachTheProjectFileAndTheImage) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("udfinfo");
  const SheetCase& c = GetParam();
  // At 51 characters this name is far too long for 8.3 but within Joliet's usual limit of 64, so
  // it tells the name forms apart in the listings below.
  const std::string longName = "A long file name of the project, kept by Joliet.txt";
  std::string file;
  {
    dttest::TDtProject p;
    // The path is copied out because the fixture ends with this block; from there on the project
    // is known just by its file.
    file = p.ProjectFile();
    const std::string src = p.dir + "/src";
    fs::create_directories(src);
    dttest::WritePattern(src + "/readme.txt", 3000, 1);
    dttest::WritePattern(src + "/" + longName, 5000, 2);
    p.AddContents(src);
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *p.track);
    form.VolLabelEdit->setText(QStringLiteral("SHEET_VOLUME"));
    form.SysNameEdit->setText(QStringLiteral("SHEET_SYSTEM"));
    form.SetNameEdit->setText(QStringLiteral("SHEET_SET"));
    form.CopyrightPublisherEdit->setText(QStringLiteral("SHEET_PUBLISHER"));
    form.CopyrightAppEdit->setText(QStringLiteral("SHEET_APPLICATION"));
    // The four dates and times all differ, so two fields swapped on the way to the image would be
    // noticed.
    form.dtpCreationDate->setDate(QDate(2020, 5, 6));
    form.dtpCreationTime->setTime(QTime(7, 8, 9));
    form.dtpModificationDate->setDate(QDate(2021, 6, 7));
    form.dtpModificationTime->setTime(QTime(8, 9, 10));
    form.dtpExpirationDate->setDate(QDate(2031, 1, 2));
    form.dtpExpirationTime->setTime(QTime(3, 4, 5));
    form.dtpEffectiveDate->setDate(QDate(2020, 5, 7));
    form.dtpEffectiveTime->setTime(QTime(0, 0, 0));
    TFilesystemPropFrame& f = *form.FilesystemFrame;
    // Switch on what is wanted first, so the frame never has to keep one on by itself.
    if (c.iso) f.cbISO->setChecked(true);
    if (c.udf) f.cbUDF->setChecked(true);
    // Now the unwanted box goes off while the other is already on. For udf102_only, UDF was
    // checked above, so clearing ISO here leaves the frame nothing to correct.
    f.cbISO->setChecked(c.iso);
    f.cbUDF->setChecked(c.udf);
    // The level and version are chosen after the boxes are settled, since unchecking ISO clears
    // its level and the frame picks an entry itself when a box is checked without one.
    if (c.iso) f.cbISOLevel->setCurrentIndex(c.isoLevel);
    if (c.udf) f.cbUDFVersion->setCurrentIndex(c.udfVersion);
    f.cbJoliet->setChecked(c.joliet);
    ApplyDataTrackSheet(form, *p.track);
    EXPECT_EQ(p.track->FFileSystems, c.fileSystems);
    // The title was not typed: a changed volume label is also stored as the track's title.
    EXPECT_EQ(p.track->FTitle, "SHEET_VOLUME");
    p.Save();
  }

  TTreeVCD project(file, false);
  ASSERT_TRUE(project.LoadChildren());
  TTreeDataTrack* track = project.GetDataTrack();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->FFileSystems, c.fileSystems);
  EXPECT_EQ(track->FVolumeLabel, "SHEET_VOLUME");
  EXPECT_EQ(track->FTitle, "SHEET_VOLUME");
  EXPECT_EQ(track->FPublisher, "SHEET_PUBLISHER");
  {
    // The reloaded track shows in the sheet what was typed.
    TDataTrackPropForm form(QIcon(), QStringLiteral("Track 1"));
    FillDataTrackSheet(form, *track);
    EXPECT_EQ(form.dtpCreationDate->date(), QDate(2020, 5, 6));
    EXPECT_EQ(form.dtpCreationTime->time(), QTime(7, 8, 9));
    EXPECT_EQ(form.dtpExpirationDate->date(), QDate(2031, 1, 2));
    EXPECT_EQ(form.FilesystemFrame->FileSystems(), c.fileSystems);
  }

  const std::string image = fs::path(file).parent_path().string() + "/sheet.iso";
  orv::datatrack::TLayoutContext options;
  options.Unattended = true;
  orv::datatrack::WriteImageFile(*track, image, nullptr, options);
  track->CloseSources();

  const auto u = RunCommand({"udfinfo", image});
  if (c.udf) {
    EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_NE(u.out.find(std::string("udfrev=") + c.udfRev), std::string::npos) << u.out;
  } else {
    // Without UDF the tool is expected to fail, which shows that no UDF structures were written by
    // mistake.
    EXPECT_NE(u.exitCode, 0) << u.out;
  }
  // A UDF-only image has no ISO 9660 volume descriptor to compare, so udf102_only ends here.
  if (!c.iso) return;
  const auto d = RunCommand({"isoinfo", "-d", "-i", image});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  EXPECT_EQ(Line(d.out, "Volume id: "), "SHEET_VOLUME") << d.out;
  EXPECT_EQ(Line(d.out, "System id: "), "SHEET_SYSTEM") << d.out;
  EXPECT_EQ(Line(d.out, "Volume set id: "), "SHEET_SET") << d.out;
  EXPECT_EQ(Line(d.out, "Publisher id: "), "SHEET_PUBLISHER") << d.out;
  EXPECT_EQ(Line(d.out, "Application id: "), "SHEET_APPLICATION") << d.out;
  // Comparing the two booleans checks both directions: Joliet must be present when chosen and
  // absent when not.
  EXPECT_EQ(d.out.find("Joliet with UCS") != std::string::npos, c.joliet) << d.out;
  // isoinfo shows the four dates as the volume descriptor holds them (local time, as typed).
  const auto dates = RunCommand({"isoinfo", "-d", "-i", image, "-debug"});
  EXPECT_NE(dates.out.find("Creation Date:     2020 05 06 07:08:09"), std::string::npos) << dates.out;
  EXPECT_NE(dates.out.find("Modification Date: 2021 06 07 08:09:10"), std::string::npos) << dates.out;
  EXPECT_NE(dates.out.find("Expiration Date:   2031 01 02 03:04:05"), std::string::npos) << dates.out;
  EXPECT_NE(dates.out.find("Effective Date:    2020 05 07 00:00:00"), std::string::npos) << dates.out;
  // The level: level 1 keeps 8.3 names, levels 2 and 3 longer ones.
  const auto l = RunCommand({"isoinfo", "-l", "-i", image});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  // The searched text is 16 characters long, so it cannot fit the 8-character base name of level 1
  // (index 0) and must appear for index 1 and 2.
  EXPECT_EQ(l.out.find("A_LONG_FILE_NAME") != std::string::npos, c.isoLevel > 0) << l.out;
  if (c.joliet) {
    const auto j = RunCommand({"isoinfo", "-J", "-l", "-i", image});
    EXPECT_NE(j.out.find(longName), std::string::npos) << j.out;
  }
}

// The cases cover each ISO level, Joliet on and off, and UDF alone, beside ISO and absent. Where a
// file system is off, its list index is a mere filler, because the test reads it under the
// matching flag.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, DataTrackSheetDisc,
    ::testing::Values(SheetCase{"iso1_joliet", true, 0, true, false, 0, 0x0011, ""},
                      SheetCase{"iso2_only", true, 1, false, false, 0, 0x0002, ""},
                      SheetCase{"iso3_joliet_udf150", true, 2, true, true, 1, 0x0213, "1.50"},
                      SheetCase{"iso1_udf201", true, 0, false, true, 3, 0x0401, "2.01"},
                      SheetCase{"udf102_only", false, 0, false, true, 0, 0x0100, "1.02"}));
