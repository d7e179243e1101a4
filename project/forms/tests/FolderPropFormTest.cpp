// The folder property sheet: what it shows of a data track's folder, and its count of the
// contents done by the worker.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include "base/tools/PathUtil.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/forms/FolderPropForm.h"
#include "tests/support/TestSupport.h"
#include "ui_FolderPropForm.h"

// Builds a small folder tree on disk, adds it to a data track and checks the sheet before and
// after its contents are counted. Name, short name and location are expected as soon as the form
// exists, while the totals start at zero and are filled in after the form is shown. The test
// therefore has to run the event loop until the count is done.
TEST(FolderPropForm, ShowsTheFolderAndCountsItsContents) {
  const std::string dir = orv::test::MakeTempDir("folderprops");
  QDir().mkpath(QString::fromStdString(dir + "/Holiday Pictures/Day one"));
  orv::test::WriteFileBytes(dir + "/Holiday Pictures/a.txt", std::string(3000, 'a'));
  orv::test::WriteFileBytes(dir + "/Holiday Pictures/b.txt", std::string(5000, 'b'));
  orv::test::WriteFileBytes(dir + "/Holiday Pictures/Day one/c.txt", std::string(100, 'c'));
  TTreeVCD project(dir + "/Disc.vcd", false);
  project.MarkLoaded();
  TTreeDataTrack* data = project.AddDataTrack();
  data->AddFolder(dir + "/Holiday Pictures", false);
  ASSERT_EQ(data->SubFolderCount(), 1u);
  TTreeFileFolder* folder = data->SubFolder(0);

  TFolderPropForm form(folder);
  EXPECT_EQ(form.ui()->edName->text(), "Holiday Pictures");
  EXPECT_EQ(form.ui()->lblDosName->text().toStdString(), folder->FShortName);
  EXPECT_EQ(form.ui()->lblLocation->text().toStdString(), data->GetName());
  EXPECT_EQ(form.ui()->lblContents->text(), "0 Files, 0 Folder");
  form.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return form.Counted(); }, std::chrono::seconds(60)));
  // One more round of events lets updates still queued reach the labels before they are read.
  QCoreApplication::processEvents();
  // c.txt inside "Day one" is included in the 3 files; the folder itself is not among the folders
  // counted.
  EXPECT_EQ(form.ui()->lblContents->text(), "3 Files, 1 Folder");
  // 3000 + 5000 + 100 = 8100 bytes.
  EXPECT_EQ(form.ui()->lblSize->text(), QString::fromStdString(SizeToText(8100)) + " (" + QLocale().toString(8100) + " Bytes)");
  form.accept();
}
