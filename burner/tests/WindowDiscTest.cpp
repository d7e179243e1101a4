// A data disc made entirely through the main window, offscreen, as a user makes it: a new project
// from the File menu, the first files added from the window's file pane, more files and a folder
// dropped from another program onto the data track, then "Write" and the write dialog. The disc the
// virtual recorder holds is read from LBA 0 by outside tools (isoinfo, xorriso) and mounted by the
// Linux kernel.
#include <gtest/gtest.h>

#include <QWindow>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "base/settings/DWRSett.h"
#include "base/ui/OleDrop.h"
#include "burner/Explorer.h"
#include "burner/PopupMenuModule.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WritingThread.h"
#include "project/tests/WrittenDiscSupport.h"
#include "tests/support/TestSupport.h"
#include "burner/tests/WindowJobSupport.h"
#include "project/forms/NewTrackWizard.h"
#include "ui_WriteSettingsDlg.h"

namespace vd = orv::vdrive;
using orv::dialogs::TDialogService;
using namespace writtendisc;

namespace {

class WindowDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    Set = StartWindowJobs({"E"});
    Dir = orv::test::MakeTempDir("windisc");
  }
  void TearDown() override {
    TNewTrackWizard::OnShown() = nullptr;
    StopWindowJobs();
  }

  // Step 1, the project: "New project" opens the disc creation wizard, whose pages make a data
  // track with a first file; the wizard closes without writing.
  TTreeVCDView* MakeProject(TVCDExplorer& window, const std::string& folder, const std::string& name,
                            const std::string& firstFile) {
    window.SelectObject(window.ProjectsNode());
    QStringList failures;
    TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) {
      for (const std::string& step : {"name " + name, "folder " + folder, std::string("next"),  // the name
                                      std::string("next"),                                     // the disc
                                      std::string("data"), std::string("next"),                // a data track
                                      std::string("label WINDOWDISC"), std::string("next"),    // its volume
                                      "add " + firstFile, std::string("next"),                 // its first file
                                      std::string("close"), std::string("next")}) {            // no write yet
        const QString error = w->Perform(QString::fromStdString(step));
        if (!error.isEmpty()) failures << QString::fromStdString(step) + ": " + error;
      }
    };
    window.ProjectsNode()->NewWizardProject();  // "Start" of the welcome window
    TNewTrackWizard::OnShown() = nullptr;
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    EXPECT_EQ(TDialogService::Instance().Requests().size(), 0u);  // no box on the way
    TDialogService::Instance().ClearRequests();
    return dynamic_cast<TTreeVCDView*>(window.Selected());
  }

  // Step 2: the file pane shows the folder; the file is selected there and added with the
  // pane's "Add to '<project>'" command (the project gets its data track).
  void AddFromFilePane(TVCDExplorer& window, const QString& folder, const QString& name) {
    QFileSystemModel* model = window.FileSystemModel;
    window.tvFileSystem->setCurrentIndex(window.FolderModel->index(folder));
    ASSERT_TRUE(WaitUntil([&] { return model->index(QDir(folder).filePath(name)).isValid() &&
                                       model->rowCount(model->index(folder)) > 0; }))
        << "the file pane did not list " << folder.toStdString();
    const QModelIndex item = model->index(QDir(folder).filePath(name));
    window.lvFileSystem->scrollTo(item);
    window.lvFileSystem->selectionModel()->select(
        item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bool chosen = false;
    QTimer::singleShot(0, &window, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text().startsWith("Add to '") && a->isEnabled()) {
          chosen = true;
          menu->setActiveAction(a);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      menu->close();
    });
    emit window.lvFileSystem->customContextMenuRequested(window.lvFileSystem->visualRect(item).center());
    ASSERT_TRUE(chosen) << "no \"Add to\" command for the project";
  }

  // Step 3: files and folders dropped from another program onto a node of the tree.
  void DropOnNode(TVCDExplorer& window, QTreeWidgetItem* node, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    IControlDropTarget* target = ControlDropTarget(window.tvProjects);
    ASSERT_NE(target, nullptr);
    window.tvProjects->scrollToItem(node);
    const QPoint at = window.tvProjects->viewport()->mapToGlobal(window.tvProjects->visualItemRect(node).center());
    ASSERT_EQ(target->DragEnter(&mime, at), Qt::CopyAction);
    target->Drop(&mime, at);
    QApplication::processEvents();
  }

  // Step 4: "Write" on the project; the write dialog opens on recorder E, a real write without
  // simulation and without eject is chosen and Write pressed. The job's return value.
  // The dialog's "Screen saver" box is left as screenSaverBox; markSeen and heldSeen tell whether
  // the shared module saw the write running and the screen saver held off meanwhile.
  int Write(TVCDExplorer& window, TTreeVCDView* view, bool screenSaverBox, bool* markSeen, bool* heldSeen) {
    window.SelectObject(view);
    QAction* write = nullptr;
    for (QAction* a : window.Actions()->Actions)
      if (a->text() == "Write") write = a;
    EXPECT_NE(write, nullptr);
    if (!write) return -1;
    int dialogs = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<TWriteSettingsDlg*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible() || dialogs > 0) return;
      ++dialogs;
      QTreeWidget* tree = d->ui()->tvDevices;
      EXPECT_TRUE(tree->currentItem() && tree->currentItem()->text(0).startsWith("E:"));
      d->ui()->cbSimulation->setCurrentIndex(0);
      d->ui()->cbEjectDisc->setChecked(false);
      d->ui()->ScrSaveDeactivateCheckBox->setChecked(screenSaverBox);
      QTest::mouseClick(d->ui()->btnWrite, Qt::LeftButton);
    });
    answer.start(20);
    write->trigger();
    answer.stop();
    EXPECT_EQ(dialogs, 1);
    return WaitForWritingJob(view->Project(), [&] {
      if (TPopupMenuModule::Instance()->DiscOperationRunning()) *markSeen = true;
      if (TPopupMenuModule::Instance()->ScreenSaverHeldOff()) *heldSeen = true;
    });
  }

  std::shared_ptr<vd::DriveSet> Set;
  std::string Dir;
};

TEST_F(WindowDisc, ADataProjectMadeAndWrittenThroughTheWindow) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  const std::string src = Dir + "/src";
  const auto files = MakeTree(src, 23);  // S23BIG.BIN, S23NOTE.TXT, S23DIR/INNER.DAT
  const QString qsrc = QString::fromStdString(src);

  TPopupMenuModule module;
  TVCDExplorer window;
  window.resize(1000, 700);
  window.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                                        std::chrono::seconds(60)));

  TTreeVCDView* view = MakeProject(window, Dir, "Window Disc", src + "/S23NOTE.TXT");
  ASSERT_NE(view, nullptr) << "no project selected after New";
  EXPECT_EQ(view->Project()->FFileName, Dir + "/Window Disc.vcd");
  TTreeDataTrack* data = view->Project()->GetDataTrack();
  ASSERT_NE(data, nullptr) << "the wizard made no data track";
  EXPECT_EQ(data->FileCount(), 1u);
  ASSERT_NO_FATAL_FAILURE(AddFromFilePane(window, qsrc, "S23BIG.BIN"));
  EXPECT_EQ(data->FileCount(), 2u);

  view->FNode->setExpanded(true);
  QTreeWidgetItem* dataNode = view->FNode->child(0);
  ASSERT_NE(dataNode, nullptr);
  ASSERT_NO_FATAL_FAILURE(DropOnNode(window, dataNode, {qsrc + "/S23DIR"}));
  EXPECT_EQ(data->FileCount(), 2u);  // the files of the track's root
  EXPECT_NE(data->FindSubFolder("S23DIR"), nullptr);

  // The user unchecks "Screen saver": the write runs without holding the screen saver off, and
  // the setting the job reads says so, also to a settings object loaded afresh.
  GlobalSettings().SetDisableScreenSaver(true);
  bool markSeen = false, heldSeen = false;
  EXPECT_EQ(Write(window, view, false, &markSeen, &heldSeen), kJobSucceeded);
  EXPECT_TRUE(markSeen) << "the module never saw the write running";
  EXPECT_FALSE(heldSeen) << "the screen saver was held off against the user's choice";
  EXPECT_FALSE(GlobalSettings().DisableScreenSaver());
  {
    TGlobalSettings fresh(kGlobalSettingsKey);
    fresh.Load();
    EXPECT_FALSE(fresh.DisableScreenSaver());
  }
  GlobalSettings().SetDisableScreenSaver(true);
  GlobalSettings().Save();
  EXPECT_FALSE(module.DiscOperationRunning());
  // The one box of a good write: its end.
  const auto boxes = TDialogService::Instance().Requests();
  ASSERT_EQ(boxes.size(), 1u) << boxes.front().Text.toStdString();
  EXPECT_EQ(boxes[0].Text, "Writing successfully finished.");
  EXPECT_EQ(Set->FindDrive("E")->GetDiscInformation().state, vd::DiscState::Complete);

  // The disc as a drive reads it from LBA 0: the exported image, cut into tracks by bchunk.
  const std::string out = Dir + "/export";
  std::filesystem::create_directories(out);
  auto r = Exec({Tool("vdrive"), "export", "E", out + "/disc.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string image = out + "/disc.iso";
  orv::test::WriteFileBytes(image, UserData(orv::test::ReadFileBytes(out + "/disc.bin")));
  r = Exec({"env", "-C", out, "bchunk", "disc.bin", "disc.cue", "trk"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(out + "/trk01.iso"), orv::test::ReadFileBytes(image))
      << "the data track starts at LBA 0";

  // isoinfo: every file with its bytes; xorriso: the same tree.
  for (const auto& [rel, bytes] : files) {
    SCOPED_TRACE(rel);
    r = Exec({"isoinfo", "-i", image, "-J", "-x", "/" + rel});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == bytes) << "isoinfo gives " << r.out.size() << " bytes";
  }
  r = Exec({"xorriso", "-indev", image, "-find", "/", "-type", "f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [rel, bytes] : files) EXPECT_NE(r.out.find("'/" + rel + "'"), std::string::npos) << r.out;

  // The kernel mounts it and reads every file.
  if (KernelCheck().empty() || orv::test::FindTool("qemu-system-x86_64").empty()) {
    if (orv::test::UnderCI()) FAIL() << "kernel-mount-check or qemu missing";
    GTEST_SKIP() << "kernel-mount-check or qemu missing";
  }
  ExpectKernelReads("the written CD", image, "iso9660", "", files, out);
  window.close();
}

}  // namespace
