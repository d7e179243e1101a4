// "Save as ISO Image..." of a data track in the explorer, offscreen: the save dialog's answer
// decides the file, the image is written in the background and read back by isoinfo; a cancelled
// dialog or progress window and a failing target leave no file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include "base/ui/ISOProgressForm.h"
#include "burner/Explorer.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::dialogs::TDialogRequest;
using orv::dialogs::TDialogService;
using orv::dialogs::TRequestKind;

class ImageSave : public ::testing::Test {
 protected:
  void SetUp() override {
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    dir = orv::test::MakeTempDir();
    QDir().mkpath(QString::fromStdString(dir + "/src/Docs"));
    orv::test::WriteFileBytes(dir + "/src/readme.txt", "read me, then burn me");
    std::string big(3 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    orv::test::WriteFileBytes(dir + "/src/Docs/big.bin", big);
    file = dir + "/Image.vcd";
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.FTitle = "Image";
    TTreeDataTrack* data = project.AddDataTrack();
    data->FFileSystems = 0x0011;  // ISO 9660 level 1 and Joliet
    data->FVolumeLabel = "BACKUP";
    data->AddFile(dir + "/src/readme.txt");
    data->AddFolder(dir + "/src/Docs", false);
    project.Save();
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }

  // Opens the project in the explorer, selects its data track and chooses the action.
  void ChooseSaveAction(TVCDExplorer& explorer, TTreeVCDView** opened = nullptr) {
    TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
    ASSERT_NE(project, nullptr);
    if (opened) *opened = project;
    explorer.SelectObject(project);
    explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(project->FNode->child(0))));
    QAction* save = nullptr;
    for (QAction* a : explorer.Actions()->Actions)
      if (a->text() == "Save as &ISO Image...") save = a;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
  }

  std::vector<TDialogRequest> Requests(TRequestKind kind) const {
    std::vector<TDialogRequest> out;
    for (const auto& r : TDialogService::Instance().Requests())
      if (r.Kind == kind) out.push_back(r);
    return out;
  }

  // Files left in the target folder (temporary files included).
  static QStringList FilesIn(const std::string& folder) {
    return QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  std::string dir, file;
};

TEST_F(ImageSave, SavesInTheBackgroundAndIsoinfoReadsTheFilesBack) {
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string out = dir + "/out";
  QDir().mkpath(QString::fromStdString(out));
  const std::string image = out + "/BACKUP.ISO";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(image)});
  TVCDExplorer explorer;
  ChooseSaveAction(explorer);
  TImageSaveJob* job = explorer.ImageSave();
  ASSERT_NE(job, nullptr);
  // The action returned while the worker runs; the main thread stays free for the window.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return job->Completed(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(job->Succeeded());
  EXPECT_FALSE(job->Form()->isVisible());

  const auto dialogs = Requests(TRequestKind::SaveFile);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Caption, "Write ISO-Image");
  EXPECT_EQ(dialogs[0].Filter, "ISO-Images|*.ISO|All files|*.*");
  const auto boxes = Requests(TRequestKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "The image has been successfully created.");
  EXPECT_EQ(boxes[0].Caption, "Information");
  EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, MB_ICONINFORMATION);

  EXPECT_EQ(FilesIn(out), QStringList{"BACKUP.ISO"});  // no temporary file left
  for (const auto& [inImage, source] :
       std::vector<std::pair<std::string, std::string>>{{"/readme.txt", "/src/readme.txt"},
                                                        {"/Docs/big.bin", "/src/Docs/big.bin"}}) {
    const auto r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", inImage});
    ASSERT_EQ(r.exitCode, 0) << inImage;
    EXPECT_TRUE(r.out == orv::test::ReadFileBytes(dir + source)) << inImage;
  }
}

TEST_F(ImageSave, CancelledDialogOrProgressWindowSavesNothing) {
  const std::string out = dir + "/out";
  QDir().mkpath(QString::fromStdString(out));
  TVCDExplorer explorer;
  // The dialog cancelled: no save starts.
  TDialogService::Instance().QueueFileAnswer({});
  ChooseSaveAction(explorer);
  EXPECT_EQ(explorer.ImageSave(), nullptr);
  EXPECT_EQ(Requests(TRequestKind::SaveFile).size(), 1u);

  // Cancel in the progress window: the save stops, silently, and leaves no file.
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(out + "/cancelled.iso")});
  ChooseSaveAction(explorer);
  TImageSaveJob* job = explorer.ImageSave();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(job->Form()->btnCancel->isEnabled());
  job->Form()->btnCancel->click();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return job->Completed(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(job->Succeeded());
  EXPECT_TRUE(Requests(TRequestKind::MessageBox).empty());
  EXPECT_TRUE(FilesIn(out).isEmpty());
}

TEST_F(ImageSave, FailingTargetFolderShowsOneErrorBoxAndLeavesNoFile) {
  // A folder that does not exist: its free space cannot be tested (the question is answered
  // with OK), then the file cannot be created.
  const std::string target = dir + "/missing/out.iso";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(target)});
  TDialogService::Instance().QueueAnswer(IDOK);
  TVCDExplorer explorer;
  ChooseSaveAction(explorer);
  TImageSaveJob* job = explorer.ImageSave();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return job->Completed(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(job->Succeeded());
  int errors = 0;
  for (const auto& box : Requests(TRequestKind::MessageBox)) {
    EXPECT_NE(box.Text, "The image has been successfully created.");
    if (box.Caption == "Error") {
      ++errors;
      EXPECT_EQ(box.Flags & MB_ICONMASK, MB_ICONERROR);
      EXPECT_TRUE(box.FromWorker);
      EXPECT_TRUE(box.Text.contains("out.iso")) << box.Text.toStdString();
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/missing")));
}

}  // namespace

// While the worker lays out and reads the track, the project is marked as being written: an edit
// attempted meanwhile (here while the worker waits for the answer to its missing-file question)
// is refused with the writing-mark message, and the save ends with the tree it started with.
TEST_F(ImageSave, EditsWhileTheImageIsSavedAreRefused) {
  const std::string out = dir + "/out";
  QDir().mkpath(QString::fromStdString(out));
  QFile::remove(QString::fromStdString(dir + "/src/readme.txt"));
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(out + "/edit.iso")});
  TVCDExplorer explorer;
  TTreeVCDView* view = nullptr;
  std::vector<std::string> refusals;
  int asked = 0;
  TDialogService::Instance().SetMessageHandler([&](const TDialogRequest& r) {
    if (r.Caption != "File not found") return orv::dialogs::DefaultResultOf(r.Flags);
    ++asked;
    TTreeVCD* project = view->Project();
    TTreeDataTrack* track = project->GetDataTrack();
    for (const auto& edit : std::vector<std::function<void()>>{
             [&] { project->DeleteTrack(track); },
             [&] { track->AddFile(dir + "/src/Docs/big.bin"); },
             [&] { track->SetTrackTitle("renamed"); }}) {
      try {
        edit();
      } catch (const std::exception& e) {
        refusals.push_back(e.what());
      }
    }
    return IDNO;  // leave the file off this image
  });
  ChooseSaveAction(explorer, &view);
  TImageSaveJob* job = explorer.ImageSave();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return job->Completed(); }, std::chrono::seconds(60)));
  TDialogService::Instance().SetMessageHandler(nullptr);
  EXPECT_TRUE(job->Succeeded());
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(refusals.size(), 3u);
  for (const std::string& text : refusals) EXPECT_EQ(text, ProjectWritingText("Image"));
  // The mark is gone with the save: the project can be edited again.
  EXPECT_NO_THROW(view->Project()->GetDataTrack()->SetTrackTitle("after"));
}
