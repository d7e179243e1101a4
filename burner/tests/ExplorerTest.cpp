// The explorer host offscreen: a project file added to the projects node, opened by selecting it,
// its tracks and folders shown, files dropped from outside onto a folder, saved when closed.
#include <gtest/gtest.h>

#include <QAction>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMenu>
#include <QTimer>
#include <QFileSystemModel>
#include <QTreeView>
#include <QLineEdit>
#include <QPixmap>
#include <QSet>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "base/tools/CDAudioWave.h"
#include "base/tools/PathUtil.h"
#include "burner/Explorer.h"
#include "burner/SizeBar.h"
#include "base/settings/DWRSett.h"
#include "project/views/ViewSupport.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/views/tests/ViewTestHelpers.h"
#include "tests/support/TestSupport.h"


using namespace testing_views;

namespace {




QStringList ToolButtons(QToolBar* bar) {
  QStringList texts;
  for (QAction* a : bar->actions())
    if (!a->isSeparator()) texts << a->text();
  return texts;
}

// A project file made with the model: a data track with a small folder tree and two audio tracks.
std::string MakeProject(const std::string& dir) {
  for (const char* sub : {"/Photos/2024", "/Documents", "/drop"}) QDir().mkpath(QString::fromStdString(dir + sub));
  orv::test::WriteFileBytes(dir + "/Photos/beach.jpg", std::string(40000, 'j'));
  orv::test::WriteFileBytes(dir + "/Photos/2024/party.png", std::string(120000, 'p'));
  orv::test::WriteFileBytes(dir + "/Documents/letter.txt", "Dear reader");
  orv::test::WriteFileBytes(dir + "/Documents/budget.csv", "a,b\n1,2\n");
  orv::test::WriteFileBytes(dir + "/readme.txt", "read me");
  orv::test::WriteFileBytes(dir + "/drop/new.txt", "dropped");
  orv::test::WriteFileBytes(dir + "/drop/other.dat", "other");
  WriteWave(dir + "/intro.wav", 75 * 63);
  WriteWave(dir + "/outro.wav", 75 * 201);
  const std::string file = dir + "/Holiday.vcd";
  TTreeVCD project(file, false);
  project.MarkLoaded();
  project.FTitle = project.FCDTextTitle = "Holiday";
  TTreeDataTrack* data = project.AddDataTrack();
  data->FTitle = "HOLIDAY_DATA";
  data->UpdateCaption();
  data->AddFolder(dir + "/Photos", false);
  data->AddFolder(dir + "/Documents", false);
  data->AddFile(dir + "/readme.txt");
  for (const char* song : {"intro", "outro"}) {
    auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
    audio->SetSourceFile(dir + "/" + song + ".wav");
    audio->FTitle = song == std::string("intro") ? "Intro" : "Sunset Outro";
    audio->UpdateCaption();
    project.AddTrack(std::move(audio));
  }
  project.Save();
  return file;
}

class Explorer : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    dir = orv::test::MakeTempDir();
    file = MakeProject(dir);
  }
  void TearDown() override { orv::dialogs::TDialogService::Instance().SetScripted(false); }
  std::string dir, file;
};

// A net-cache run on a computer without recorders says so and makes nothing.
TEST_F(Explorer, ANetCacheRunWithoutRecordersSaysSo) {
  TVCDExplorer explorer;
  auto& service = orv::dialogs::TDialogService::Instance();
  service.ClearRequests();
  const std::size_t before = explorer.ProjectsNode()->Projects()->ProjectCount();
  EXPECT_EQ(explorer.ProjectsNode()->InitNetVCD(QString::fromStdString(dir)), nullptr);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Text, "Cannot find recorders on your system.");
  EXPECT_EQ(explorer.ProjectsNode()->Projects()->ProjectCount(), before);
}

TEST_F(Explorer, ShowsOpensListsDropsAndSaves) {
  const std::string saved = orv::test::ReadFileBytes(file);
  {
    TVCDExplorer explorer;
    explorer.resize(900, 520);
    explorer.show();
    QApplication::processEvents();
    QTreeWidgetItem* projectsNode = explorer.ProjectsNode()->FNode;
    EXPECT_EQ(projectsNode->text(0), "Projects");

    TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(explorer.ProjectsNode()->AddProject(QString::fromStdString(file)), project);  // shown once
    EXPECT_EQ(Children(projectsNode), QStringList{"Holiday"});
    EXPECT_EQ(project->FNode->childCount(), 0);  // only the header until opened
    EXPECT_EQ(Column(explorer.lvList, 0), QStringList{"Holiday"});
    EXPECT_EQ(Column(explorer.lvList, 1), QStringList{"CD-R(W)"});

    // Selecting it opens it: tracks in tree and list, the project's tool buttons.
    explorer.SelectObject(project);
    EXPECT_TRUE(project->Project()->IsLoaded());
    EXPECT_EQ(Children(project->FNode),
              (QStringList{"Track 1: HOLIDAY_DATA", "Track 2: Intro", "Track 3: Sunset Outro"}));
    EXPECT_EQ(Column(explorer.lvList, 0), (QStringList{"HOLIDAY_DATA", "Intro", "Sunset Outro"}));
    EXPECT_EQ(Column(explorer.lvList, 2)[1], "01:03:00");  // 63 seconds
    EXPECT_EQ(ToolButtons(explorer.tbActions),
              (QStringList{"Write", "&New Track", "&Label", "Move Up", "Move Down"}));

    // The data track's folders, then a folder's list.
    QTreeWidgetItem* dataNode = project->FNode->child(0);
    EXPECT_EQ(Children(dataNode), (QStringList{"Documents", "Photos"}));
    explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(dataNode)));
    EXPECT_EQ(Column(explorer.lvList, 0), (QStringList{"Documents", "Photos", "readme.txt"}));
    QTreeWidgetItem* photos = dataNode->child(1);
    explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(photos)));
    EXPECT_EQ(Column(explorer.lvList, 0), (QStringList{"2024", "beach.jpg"}));
    EXPECT_EQ(explorer.lblContents->text(), "Photos");

    // Files from another program dropped onto the empty part of the list go to the folder.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/drop/new.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(dir + "/drop/other.dat"))});
    IControlDropTarget* target = ControlDropTarget(explorer.lvList);
    ASSERT_NE(target, nullptr);
    const QPoint below = explorer.lvList->viewport()->mapToGlobal(QPoint(10, explorer.lvList->viewport()->height() - 5));
    EXPECT_EQ(target->DragEnter(&mime, below), Qt::CopyAction);
    target->Drop(&mime, below);
    QApplication::processEvents();  // the drop is handled after its event
    EXPECT_EQ(Column(explorer.lvList, 0), (QStringList{"2024", "beach.jpg", "new.txt", "other.dat"}));

    // Leaving the project with its node collapsed closes it: saved, tracks freed.
    explorer.SelectObject(project);
    EXPECT_TRUE(project->Project()->IsLoaded());
    project->FNode->setExpanded(false);
    explorer.SelectObject(explorer.ProjectsNode());
    EXPECT_FALSE(project->Project()->IsLoaded());
    EXPECT_EQ(project->FNode->childCount(), 0);
  }
  EXPECT_NE(orv::test::ReadFileBytes(file), saved);
  TTreeVCD again(file, false);
  ASSERT_TRUE(again.LoadChildren());
  TTreeFileFolder* photos = again.GetDataTrack()->FindSubFolder("Photos");
  ASSERT_NE(photos, nullptr);
  EXPECT_NE(photos->FindFile("new.txt"), nullptr);
  EXPECT_NE(photos->FindFile("other.dat"), nullptr);
  EXPECT_EQ(again.GetTrackCount(), 3u);
}

TEST_F(Explorer, ClosingSavesOpenProjectsAndDeletingTheShownObjectIsSafe) {
  TVCDExplorer explorer;
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  explorer.SelectObject(project);
  QTreeWidgetItem* documents = project->FNode->child(0)->child(0);
  auto* folder = dynamic_cast<TFolderView*>(DataOf(documents));
  explorer.SelectObject(folder);
  folder->NewFolder();  // selects the new folder
  // Deleting the shown folder through the tree's Delete command.
  orv::dialogs::TDialogService::Instance().QueueAnswer(IDYES);
  explorer.DeleteSelected(false);
  QApplication::processEvents();
  EXPECT_EQ(Children(documents), QStringList{});
  EXPECT_NE(explorer.Selected(), nullptr);
  explorer.close();  // saves
  TTreeVCD again(file, false);
  ASSERT_TRUE(again.LoadChildren());
  EXPECT_EQ(again.GetDataTrack()->FindSubFolder("Documents")->SubFolderCount(), 0u);
}

TEST_F(Explorer, InPlaceRenameAndDeletingListedFiles) {
  auto& service = orv::dialogs::TDialogService::Instance();
  TVCDExplorer explorer;
  explorer.resize(900, 520);
  explorer.show();
  QApplication::processEvents();
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  explorer.SelectObject(project);
  QTreeWidgetItem* documents = project->FNode->child(0)->child(0);
  explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(documents)));
  ASSERT_EQ(Column(explorer.lvList, 0), (QStringList{"budget.csv", "letter.txt"}));

  // The tree's editor renames the folder through its view object.
  explorer.tvProjects->setFocus();
  explorer.tvProjects->editItem(documents, 0);
  auto* editor = explorer.tvProjects->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("Papers");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();         // the editor commits
  QCoreApplication::sendPostedEvents();  // the rename runs after the editor has closed
  EXPECT_EQ(documents->text(0), "Papers");
  EXPECT_NE(project->Project()->GetDataTrack()->FindSubFolder("Papers"), nullptr);
  // The projects node has no editor.
  explorer.tvProjects->editItem(explorer.ProjectsNode()->FNode, 0);
  EXPECT_EQ(explorer.tvProjects->viewport()->findChild<QLineEdit*>(), nullptr);

  // Two listed files deleted with one question.
  explorer.lvList->selectAll();
  service.ClearRequests();
  service.QueueAnswer(IDYES);
  explorer.DeleteSelected(true);
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].Text, "Are you sure you want to delete these 2 objects?");
  EXPECT_EQ(service.Requests()[0].Caption, "Confirm deletion of files");
  EXPECT_EQ(explorer.lvList->topLevelItemCount(), 0);
  EXPECT_EQ(project->Project()->GetDataTrack()->FindSubFolder("Papers")->FileCount(), 0u);
}

TEST_F(Explorer, DeletingFilesOfAProjectBeingWrittenIsRefusedWithABox) {
  auto& service = orv::dialogs::TDialogService::Instance();
  TVCDExplorer explorer;
  explorer.show();
  QApplication::processEvents();
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  explorer.SelectObject(project);
  QTreeWidgetItem* documents = project->FNode->child(0)->child(0);
  explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(documents)));
  ASSERT_EQ(explorer.lvList->topLevelItemCount(), 2);
  ASSERT_TRUE(project->Project()->TryBeginWriting());

  explorer.lvList->setFocus();
  explorer.lvList->selectAll();
  service.ClearRequests();
  service.QueueAnswer(IDYES);  // the deletion question
  QAction* deleteAction = nullptr;
  for (QAction* a : explorer.findChildren<QAction*>())
    if (a->shortcut() == QKeySequence(QKeySequence::Delete)) deleteAction = a;
  ASSERT_NE(deleteAction, nullptr);
  deleteAction->trigger();  // the refusal is shown, not thrown through the event loop
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].Text.contains("is being written")) << requests[1].Text.toStdString();
  EXPECT_EQ(project->Project()->GetDataTrack()->FindSubFolder("Documents")->FileCount(), 2u);

  project->Project()->EndWriting();
  service.QueueAnswer(IDYES);
  explorer.DeleteSelected(true);
  EXPECT_EQ(project->Project()->GetDataTrack()->FindSubFolder("Documents")->FileCount(), 0u);
}

// The point of a tree or list item in its view's coordinates.
QPoint PointOf(QTreeWidget* view, QTreeWidgetItem* item) {
  return view->viewport()->mapTo(view, view->visualItemRect(item).center());
}

TEST_F(Explorer, DraggingOwnObjects) {
  TVCDExplorer explorer;
  explorer.resize(900, 520);
  explorer.show();
  QApplication::processEvents();
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  explorer.SelectObject(project);
  project->FNode->setExpanded(true);
  QTreeWidgetItem* dataNode = project->FNode->child(0);
  dataNode->setExpanded(true);
  QTreeWidgetItem* documents = dataNode->child(0);
  QTreeWidgetItem* photos = dataNode->child(1);

  // The last track dragged in the project's list onto the first goes first.
  explorer.lvList->clearSelection();
  explorer.lvList->topLevelItem(2)->setSelected(true);
  const QList<TViewData*> lastTrack = explorer.DragSources(explorer.lvList);
  ASSERT_EQ(lastTrack.size(), 1);
  explorer.DropItems(explorer.lvList, PointOf(explorer.lvList, explorer.lvList->topLevelItem(0)), lastTrack);
  EXPECT_EQ(Column(explorer.lvList, 0), (QStringList{"Sunset Outro", "HOLIDAY_DATA", "Intro"}));
  EXPECT_EQ(Column(explorer.lvList, 1), (QStringList{"1", "2", "3"}));

  // Two files of the "Documents" list dragged onto the "Photos" node of the tree.
  explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(documents)));
  explorer.lvList->selectAll();
  const QList<TViewData*> files = explorer.DragSources(explorer.lvList);
  ASSERT_EQ(files.size(), 2);
  explorer.DropItems(explorer.tvProjects, PointOf(explorer.tvProjects, photos), files);
  EXPECT_EQ(explorer.lvList->topLevelItemCount(), 0);
  auto* photosFolder = dynamic_cast<TFolderView*>(DataOf(photos))->Folder();
  EXPECT_NE(photosFolder->FindFile("letter.txt"), nullptr);
  EXPECT_NE(photosFolder->FindFile("budget.csv"), nullptr);
  EXPECT_EQ(DataOf(photos)->FDropCount, 0);
  EXPECT_EQ(DataOf(photos)->FDropIndex, -1);

  // The projects node is not dragged.
  explorer.SelectObject(explorer.ProjectsNode());
  EXPECT_TRUE(explorer.DragSources(explorer.tvProjects).isEmpty());
}

// The size bar under a project: the mouse over a track's part of the bar shows the track's hint,
// its title with its length (audio) or its size (data).
TEST_F(Explorer, SizeBarHintsNameEachTrackWithItsLength) {
  // Tracks long enough to get a part of the bar wide enough to point at.
  const std::string sized = dir + "/Sized.vcd";
  orv::test::WriteFileBytes(dir + "/big.bin", std::string(12 * 1024 * 1024, 'b'));
  WriteWave(dir + "/minute.wav", 75 * 60);
  WriteWave(dir + "/longer.wav", 75 * 85);
  {
    TTreeVCD project(sized, false);
    project.MarkLoaded();
    TTreeDataTrack* data = project.AddDataTrack();
    data->FTitle = "FILES";
    data->AddFile(dir + "/big.bin");
    for (const char* song : {"minute", "longer"}) {
      auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
      audio->SetSourceFile(dir + "/" + song + ".wav");
      audio->FTitle = song;
      audio->UpdateCaption();
      project.AddTrack(std::move(audio));
    }
    project.Save();
  }
  TVCDExplorer explorer;
  explorer.resize(1200, 600);
  explorer.show();
  QApplication::processEvents();
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(sized));
  ASSERT_NE(project, nullptr);
  explorer.SelectObject(project);
  QApplication::processEvents();
  auto* box = explorer.findChild<TVCDSizeBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isVisible());
  // The mouse moved over the bar from left to right: the hints in the order they came.
  QStringList hints;
  for (int x = 0; x < box->width(); ++x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, box->height() / 2), box->mapToGlobal(QPointF(x, box->height() / 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    if (!box->toolTip().isEmpty() && (hints.isEmpty() || hints.back() != box->toolTip())) hints << box->toolTip();
  }
  const TTreeDataTrack* data = project->Project()->GetDataTrack();
  ASSERT_NE(data, nullptr);
  ASSERT_GT(data->FSectors, 6144);  // the file's 12 MB at least
  EXPECT_EQ(hints, (QStringList{"FILES\n" + QString::fromStdString(SizeToText(data->FSectors * 2048)),
                                "minute\nLength: 1:00", "longer\nLength: 1:25"}))
      << hints.join(" | ").toStdString();
}

// The file pane's "Add to '<project>'" of a sound file on a disc asks whether to copy it to the
// hard disk, as a drop of it on the project does; Yes adds the copy, No the file on the disc.
TEST_F(Explorer, AddingASoundFileFromADiscInTheFilePaneOffersTheCopy) {
  auto& service = orv::dialogs::TDialogService::Instance();
  const std::string disc = dir + "/disc", samples = dir + "/samples";
  QDir().mkpath(QString::fromStdString(disc));
  QDir().mkpath(QString::fromStdString(samples));
  WriteWave(disc + "/track.wav", 150);
  const QString keptSamples = GlobalSettings().GetDataPath(2);
  GlobalSettings().SetDataPath(2, QString::fromStdString(samples));
  const auto keptCheck = orv::views::RemovableDiscCheck();
  orv::views::RemovableDiscCheck() = [&](const QString& path) { return path.startsWith(QString::fromStdString(disc + "/")); };

  TVCDExplorer explorer;
  explorer.resize(1000, 600);
  explorer.show();
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  ASSERT_NE(project, nullptr);
  explorer.SelectObject(project);
  QFileSystemModel* model = explorer.FileSystemModel;
  const QString folder = QString::fromStdString(disc);
  explorer.tvFileSystem->setCurrentIndex(explorer.FolderModel->index(folder));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return model->index(folder + "/track.wav").isValid() && model->rowCount(model->index(folder)) > 0; },
                                        std::chrono::seconds(20)));
  const struct {
    const char* Name;
    int Answer;
    std::string Source;
  } cases[] = {{"Yes", IDYES, samples + "/track.wav"}, {"No", IDNO, disc + "/track.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QModelIndex item = model->index(folder + "/track.wav");
    explorer.lvFileSystem->scrollTo(item);
    explorer.lvFileSystem->selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    service.ClearRequests();
    service.QueueAnswer(c.Answer);
    service.QueueAnswer(IDYES);
    QString chosen;
    QTimer::singleShot(0, &explorer, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text().startsWith("Add to '") && a->isEnabled()) {
          chosen = a->text();
          menu->setActiveAction(a);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      menu->close();
    });
    const std::size_t before = project->Project()->GetTrackCount();
    emit explorer.lvFileSystem->customContextMenuRequested(explorer.lvFileSystem->visualRect(item).center());
    EXPECT_EQ(chosen, "Add to 'Holiday'");
    const auto requests = service.Requests();
    // The copy question, then the pane's own about the track (for the file that is added).
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Text, "The selected File is on a removable disc.\nDo you want this file to be copied to hard disk?");
    EXPECT_TRUE(requests[1].Text.startsWith(QString::fromStdString("Use the file \"" + c.Source + "\" as audio track?")))
        << requests[1].Text.toStdString();
    ASSERT_EQ(project->Project()->GetTrackCount(), before + 1);
    auto* added = dynamic_cast<TTreeAudioTrack*>(project->Project()->GetTrack(before));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->FFileName, c.Source);
  }
  EXPECT_EQ(orv::test::ReadFileBytes(samples + "/track.wav"), orv::test::ReadFileBytes(disc + "/track.wav"));
  orv::views::RemovableDiscCheck() = keptCheck;
  GlobalSettings().SetDataPath(2, keptSamples);
}

TEST_F(Explorer, Screenshot) {
  TVCDExplorer explorer;
  explorer.resize(960, 540);
  TTreeVCDView* project = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  explorer.SelectObject(project);
  project->FNode->setExpanded(true);
  QTreeWidgetItem* dataNode = project->FNode->child(0);
  dataNode->setExpanded(true);
  for (int i = 0; i < dataNode->childCount(); ++i) dataNode->child(i)->setExpanded(true);
  explorer.SelectObject(dynamic_cast<TTreeData*>(DataOf(dataNode->child(1))));
  explorer.show();
  QApplication::processEvents();
  const QPixmap shot = explorer.grab();
  const QByteArray where = qgetenv("ORV_SCREENSHOT");
  const QString path = where.isEmpty() ? QString::fromStdString(dir + "/explorer.png") : QString::fromUtf8(where);
  ASSERT_TRUE(shot.save(path, "PNG"));
  // The saved picture is the whole window with its panes drawn in it: read back from the file,
  // it has the window's size and the file list's area shows the list as the list draws itself.
  const QImage saved(path);
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), explorer.size() * shot.devicePixelRatio());
  ASSERT_GT(explorer.lvList->topLevelItemCount(), 0);
  const QRect listArea(explorer.lvList->mapTo(&explorer, QPoint(0, 0)), explorer.lvList->size());
  const QImage list = explorer.lvList->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(saved.copy(listArea).convertToFormat(QImage::Format_RGB32) == list);
  // And not one flat colour.
  QSet<QRgb> colours;
  for (int y = 0; y < list.height(); y += 3)
    for (int x = 0; x < list.width(); x += 3) colours.insert(list.pixel(x, y));
  EXPECT_GT(colours.size(), 2);
}

}  // namespace
