// The project's view objects in a tree and a list view (offscreen): a project file is shown with
// its header only, opened, listed, its actions offered, renamed, deleted from, dropped on, and
// saved back.
#include <gtest/gtest.h>

#include "FuseDaemon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QApplication>
#include <QCollator>
#include <QDateTime>
#include <QMimeDatabase>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <memory>
#include <array>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

#include "base/tools/CDAudioWave.h"
#include "base/tools/DateTime.h"
#include "base/tools/PathUtil.h"
#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ui/DialogQuestions.h"
#include "project/ui/ErrorLogForm.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"
#include "base/settings/DWRSett.h"
#include "project/views/GraphicProgForm.h"
#include "project/views/ViewSupport.h"
#include <QPushButton>
#include "project/views/tests/ViewTestHelpers.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"


using orv::dialogs::TDialogService;
using orv::project::TModelNode;

using namespace testing_views;

namespace {




QStringList Headers(QTreeWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.columnCount(); ++i) texts << list.headerItem()->text(i);
  return texts;
}

class ProjectViews : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = orv::test::MakeTempDir();
    src = dir + "/src";
    for (const char* sub : {"/src/sub", "/more", "/other"}) QDir().mkpath(QString::fromStdString(dir + sub));
    orv::test::WriteFileBytes(src + "/a.txt", "alpha");
    orv::test::WriteFileBytes(src + "/Beta.doc", "bb");
    orv::test::WriteFileBytes(src + "/sub/c.txt", "ccc");
    WriteWave(dir + "/song.wav", 75);
    WriteWave(dir + "/drop.wav", 150);
    orv::test::WriteFileBytes(dir + "/note.txt", "n");
    orv::test::WriteFileBytes(dir + "/more/x.bin", "xx");
    file = dir + "/Disc.vcd";
    {
      TTreeVCD project(file, false);
      project.MarkLoaded();
      project.FTitle = project.FCDTextTitle = "My Disc";
      project.FMediumKind = 2;
      TTreeDataTrack* data = project.AddDataTrack();
      data->FTitle = "DATA";
      data->AddFolder(src, false);
      auto audio = std::make_unique<TTreeAudioTrack>(&project, 2, true);
      audio->SetSourceFile(dir + "/song.wav");
      audio->FTitle = "First Song";
      project.AddTrack(std::move(audio));
      project.Save();
    }
    service.SetScripted(true);
    service.ClearRequests();
    tree.setHeaderHidden(true);
    root = new TModelTreeData(&rootModel, &tree, nullptr, -1, &list);
  }
  void TearDown() override {
    TModelTreeData::OnDestroyed = nullptr;
    ProjectViewServices() = TProjectViewServices{};
    service.SetScripted(false);
  }

  TTreeVCD* AddProject() {
    auto* project = static_cast<TTreeVCD*>(rootModel.InsertChild(std::make_unique<TTreeVCD>(file, false)));
    project->SetQuestions(&questions);
    root->Sync();
    return project;
  }
  // What the explorer does when a node is selected.
  void Select(TTreeData* view, std::int32_t previousStyle = -1) {
    if (auto* old = dynamic_cast<TTreeData*>(DataOf(tree.currentItem()))) old->ClearList();
    tree.setCurrentItem(view->FNode);
    view->LoadChildren(0);
    view->FillList(previousStyle);
  }
  TModelTreeData* ViewAt(QTreeWidgetItem* node) { return dynamic_cast<TModelTreeData*>(DataOf(node)); }
  QStringList MessageTexts() {
    QStringList texts;
    for (const auto& r : service.Requests()) texts << r.Text;
    return texts;
  }

  std::string dir, src, file;
  TDialogService& service = TDialogService::Instance();
  TDialogProjectQuestions questions;
  QTreeWidget tree;
  QTreeWidget list;
  TModelNode rootModel;
  TModelTreeData* root = nullptr;
};

TEST_F(ProjectViews, ProjectShowsItsHeaderUntilOpenedThenItsTracksAndFolders) {
  TTreeVCD* project = AddProject();
  TTreeVCDView* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FNode->parent(), root->FNode);
  EXPECT_EQ(view->FNode->text(0), "My Disc");
  EXPECT_EQ(view->FNode->childCount(), 0);
  EXPECT_EQ(view->FNode->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_FALSE(project->IsLoaded());
  EXPECT_FALSE(view->FNode->font(0).bold());

  // The projects list: name and medium kind from the header.
  Select(root);
  ASSERT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(0), "My Disc");
  EXPECT_EQ(list.topLevelItem(0)->text(1), "DVD");

  Select(view);
  EXPECT_TRUE(project->IsLoaded());
  EXPECT_TRUE(view->FNode->font(0).bold());
  EXPECT_EQ(view->Flags & 0x010F, 0x010F);
  EXPECT_EQ(Children(view->FNode), (QStringList{"Track 1: DATA", "Track 2: First Song"}));
  EXPECT_EQ(Headers(list), (QStringList{"Name", "Tracknumber", "Length"}));
  EXPECT_EQ(Column(list, 0), (QStringList{"DATA", "First Song"}));
  EXPECT_EQ(Column(list, 1), (QStringList{"1", "2"}));
  EXPECT_EQ(list.topLevelItem(1)->text(2), "00:01:00");  // 75 sectors
  EXPECT_EQ(view->FViewStyleId, 2);

  // The data track's folders in the tree, a folder's subfolders and files in the list.
  QTreeWidgetItem* dataNode = view->FNode->child(0);
  ASSERT_NE(dynamic_cast<TDataTrackView*>(ViewAt(dataNode)), nullptr);
  EXPECT_EQ(Children(dataNode), QStringList{"src"});
  QTreeWidgetItem* srcNode = dataNode->child(0);
  EXPECT_EQ(Children(srcNode), QStringList{"sub"});
  Select(ViewAt(srcNode), 2);
  EXPECT_EQ(Headers(list), (QStringList{"Name", "Size", "Type", "Modified"}));
  EXPECT_EQ(Column(list, 0), (QStringList{"sub", "a.txt", "Beta.doc"}));
  EXPECT_FALSE(list.topLevelItem(0)->text(2).isEmpty());
  EXPECT_TRUE(list.topLevelItem(0)->text(1).isEmpty());
  EXPECT_FALSE(list.topLevelItem(1)->text(1).isEmpty());
  EXPECT_FALSE(list.topLevelItem(1)->text(3).isEmpty());
  auto* fileItem = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(1)));
  ASSERT_NE(fileItem, nullptr);
  EXPECT_EQ(fileItem->GetFlags(), 0x009D);
  // Sorting by name descending keeps the folder on its own side.
  list.sortItems(0, Qt::DescendingOrder);
  EXPECT_EQ(Column(list, 0), (QStringList{"Beta.doc", "a.txt", "sub"}));
  list.sortItems(0, Qt::AscendingOrder);
  // The project's list sorted by any column keeps the track order.
  Select(view, 1);
  list.sortItems(2, Qt::AscendingOrder);
  EXPECT_EQ(Column(list, 1), (QStringList{"1", "2"}));
}

TEST_F(ProjectViews, ActionsOfProjectFolderAndDataTrack) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  struct Expected {
    const char* caption;
    std::uint8_t flags;
    int image;
  };
  auto check = [](TObjectActionList& actions, const std::vector<Expected>& expected) {
    ASSERT_EQ(actions.Actions.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].caption);
      EXPECT_EQ(actions.Actions[i]->text(), QString::fromUtf8(expected[i].caption));
      EXPECT_EQ(actions.Actions[i]->FFlags & ~0x20, expected[i].flags);
      EXPECT_EQ(actions.Actions[i]->ImageIndex, expected[i].image);
    }
  };
  {
    ProjectViewServices().WriteDisc = [](TTreeVCD*) {};
    TObjectActionList actions;
    view->CreateActions(&actions);
    check(actions, {{"Write", 0x03, 14},
                    {"&New Track", 0x03, 13},
                    {"", 0x12, -1},
                    {"&Label", 0x03, 15},
                    {"&Save", 0x02, -1},
                    {"&Remove", 0x02, -1},
                    {"", 0x11, -1},
                    {"Move Up", 0x01, 17},
                    {"Move Down", 0x01, 16}});
    EXPECT_EQ(actions.Actions[0]->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_EQ(actions.Actions[1]->shortcut(), QKeySequence(Qt::Key_Insert));
    EXPECT_EQ(actions.Actions[0]->toolTip(), "Writes all tracks of the virtual disc to a recorder.");
    EXPECT_TRUE(actions.Actions[0]->isEnabled());    // its service is there
    EXPECT_FALSE(actions.Actions[1]->isEnabled());   // the wizard is not
    EXPECT_EQ(view->FMoveUpAction, actions.Actions[7]);
  }
  {
    QTreeWidgetItem* dataNode = view->FNode->child(0);
    TObjectActionList actions;
    ViewAt(dataNode->child(0))->CreateActions(&actions);
    check(actions, {{"Write", 0x03, 14},
                    {"&New...", 0x03, 12},
                    {"&Add files...", 0x03, 13},
                    {"Add &folder...", 0x03, 18},
                    {"Refresh files...", 0x02, -1}});
    TObjectActionList trackActions;
    ViewAt(dataNode)->CreateActions(&trackActions);
    ASSERT_EQ(trackActions.Actions.size(), 11);
    EXPECT_EQ(trackActions.Actions[5]->text(), "Save as &ISO Image...");
    EXPECT_EQ(trackActions.Actions[6]->text(), "&Multi-Session...");
    EXPECT_EQ(trackActions.Actions[9]->text(), "Move Up");
    EXPECT_EQ(trackActions.Actions[10]->text(), "Move Down");
  }
  // "Move Down" on the data track makes it track 2; the tree and list follow.
  {
    auto* data = ViewAt(view->FNode->child(0));
    TObjectActionList actions;
    data->CreateActions(&actions);
    actions.Actions[10]->trigger();
    EXPECT_EQ(Children(view->FNode), (QStringList{"Track 1: First Song", "Track 2: DATA"}));
    EXPECT_EQ(Column(list, 0), (QStringList{"First Song", "DATA"}));
    EXPECT_EQ(Column(list, 1), (QStringList{"1", "2"}));
    // The last track cannot go further down: a beep, nothing moves.
    int beeps = 0;
    ProjectViewServices().Beep = [&] { ++beeps; };
    actions.Actions[10]->trigger();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(project->GetTrack(1)->FTrackType, ttData);
  }
  // The project's "Move Up" moves the one selected list item's track.
  {
    TObjectActionList actions;
    view->CreateActions(&actions);
    list.topLevelItem(1)->setSelected(true);
    view->FMoveUpAction->trigger();
    EXPECT_EQ(Children(view->FNode), (QStringList{"Track 1: DATA", "Track 2: First Song"}));
  }
}

TEST_F(ProjectViews, ArrangerIsOfferedOnlyForAllAudioProjects) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  TObjectActionList actions;
  view->CreateActions(&actions);
  EXPECT_EQ(view->FArrangerAction, nullptr);
  service.QueueAnswer(IDYES);
  ASSERT_TRUE(ViewAt(view->FNode->child(0))->CanDelete());
  ViewAt(view->FNode->child(0))->Delete();
  TObjectActionList audioOnly;
  view->CreateActions(&audioOnly);
  ASSERT_NE(view->FArrangerAction, nullptr);
  EXPECT_EQ(view->FArrangerAction->text(), "Track Arranger");
  EXPECT_EQ(view->FArrangerAction->FFlags & 0x80, 0x80);
  EXPECT_TRUE(view->FArrangerAction->isCheckable());
}

TEST_F(ProjectViews, RenameProjectFolderFileAndTrack) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  // A project: its file is renamed.
  QString name = "Renamed";
  view->Rename(name, "My Disc");
  EXPECT_EQ(name, "Renamed");
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir + "/Renamed.vcd")));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
  EXPECT_EQ(view->FNode->text(0), "Renamed");

  // A track in the list: its title.
  auto* link = dynamic_cast<TListTrackLink*>(DataOf(list.topLevelItem(1)));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->GetFlags() & vfRename);
  QString title = "Other Song";
  link->Rename(title, "First Song");
  EXPECT_EQ(view->FNode->child(1)->text(0), "Track 2: Other Song");

  // A folder; a name its parent already has is refused with the message.
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  QTreeWidgetItem* subNode = srcNode->child(0);
  QString clash = "a.txt";
  ViewAt(subNode)->Rename(clash, "sub");
  EXPECT_EQ(clash, "sub");
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].Text,
            "The name of \"sub\" cannot be changed: A folder with the selected name already exists.\n Please enter a "
            "different file name.");
  QString folderName = "Docs";
  ViewAt(subNode)->Rename(folderName, "sub");
  EXPECT_EQ(folderName, "Docs");
  // The folder list is sorted again: "a.txt", "Beta.doc", then "Docs" in the tree.
  EXPECT_EQ(Children(srcNode), QStringList{"Docs"});

  // A file in the folder's list.
  Select(ViewAt(srcNode), 2);
  auto* fileItem = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(1)));
  ASSERT_NE(fileItem, nullptr);
  QString fileName = "Docs";  // the subfolder's name
  fileItem->Rename(fileName, "a.txt");
  EXPECT_EQ(fileName, "a.txt");
  fileName = "A.TXT";  // the entry itself in other letters
  fileItem->Rename(fileName, "a.txt");
  EXPECT_EQ(fileName, "A.TXT");
  EXPECT_EQ(fileItem->FFile->GetDiskName(), "A.TXT");

  // Another file renamed to a name of the same 8.3 form gets an 8.3 name of its own; renaming
  // it again to a free form takes that form.
  TListFile* other = nullptr;
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    if (auto* f = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(i))); f && f != fileItem) other = f;
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(fileItem->FFile->FShortName, "A.TXT");
  QString sameForm = "a.b.txt";
  other->Rename(sameForm, QString::fromStdString(other->FFile->GetDiskName()));
  EXPECT_EQ(sameForm, "a.b.txt");
  EXPECT_EQ(other->FFile->FShortName, "A~2.TXT");
  EXPECT_EQ(fileItem->FFile->FShortName, "A.TXT");
  QString freeForm = "Notes.md";
  other->Rename(freeForm, "a.b.txt");
  EXPECT_EQ(other->FFile->FShortName, "NOTES.MD");
}

TEST_F(ProjectViews, DeleteAsksAndRemoves) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  TModelTreeData* audio = ViewAt(view->FNode->child(1));
  service.QueueAnswer(IDNO);
  EXPECT_FALSE(audio->CanDelete());
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].Text, "Are you sure you want to delete track \"Track 2: First Song\" ?");
  EXPECT_EQ(service.Requests()[0].Caption, "Confirmation");
  EXPECT_EQ(project->GetTrackCount(), 2u);
  service.QueueAnswer(IDYES);
  ASSERT_TRUE(audio->CanDelete());
  audio->Delete();
  EXPECT_EQ(project->GetTrackCount(), 1u);
  EXPECT_EQ(Children(view->FNode), QStringList{"Track 1: DATA"});
  EXPECT_EQ(Column(list, 0), QStringList{"DATA"});

  // A folder: the folder question, then it goes with its contents.
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  Select(ViewAt(srcNode), 2);
  TModelTreeData* sub = ViewAt(srcNode->child(0));
  service.ClearRequests();
  service.QueueAnswer(IDYES);
  ASSERT_TRUE(sub->CanDelete());
  EXPECT_EQ(service.Requests()[0].Text, "Are you sure you want to delete the folder \"sub\" and all of its contents?");
  sub->Delete();
  EXPECT_EQ(srcNode->childCount(), 0);
  EXPECT_EQ(Column(list, 0), (QStringList{"a.txt", "Beta.doc"}));

  // A file of the list.
  auto* fileItem = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(0)));
  EXPECT_FALSE(fileItem->CanDelete());  // the explorer's own delete operation removes files
  fileItem->Delete();
  EXPECT_EQ(Column(list, 0), QStringList{"Beta.doc"});
  EXPECT_EQ(project->GetDataTrack()->SubFolder(0)->FileCount(), 1u);

  // Deleting the project moves its file to the wastebasket and takes it out of the tree.
  Select(root);
  QString trashed;
  ProjectViewServices().MoveToTrash = [&](const QString& f) {
    trashed = f;
    return QFile::remove(f);
  };
  ASSERT_TRUE(view->CanDelete());
  view->Delete();
  EXPECT_EQ(trashed, QString::fromStdString(file));
  EXPECT_EQ(rootModel.ChildCount(), 0u);
  EXPECT_EQ(root->FNode->childCount(), 0);
  EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(ProjectViews, RemoveKeepsTheFileAndSavesFirst) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  Select(ViewAt(srcNode), 2);  // a node below the project is selected
  dynamic_cast<TFolderView*>(ViewAt(srcNode))->NewFolder();
  TTreeData* removedSelected = nullptr;
  TModelTreeData::OnDestroyed = [&](TModelTreeData* v) {
    if (v->FNode == tree.currentItem()) removedSelected = v;
  };
  view->RemoveFromTree();
  EXPECT_EQ(removedSelected, nullptr);  // the projects node was selected first
  EXPECT_EQ(tree.currentItem(), root->FNode);
  EXPECT_EQ(rootModel.ChildCount(), 0u);
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
  TTreeVCD again(file, false);
  ASSERT_TRUE(again.LoadChildren());
  EXPECT_NE(again.GetDataTrack()->SubFolder(0)->FindSubFolder("New Folder"), nullptr);
}

TEST_F(ProjectViews, FileDropsOnFolderAndProject) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  QTreeWidgetItem* subNode = srcNode->child(0);
  TModelTreeData* sub = ViewAt(subNode);
  Select(sub, 2);

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/note.txt")),
                QUrl::fromLocalFile(QString::fromStdString(dir + "/more"))});
  TDragDataObject drag;
  drag.DataObject = &mime;
  ASSERT_TRUE(sub->AcceptsDrop(&drag));
  sub->DropOn(&drag);
  EXPECT_EQ(Children(subNode), QStringList{"more"});
  EXPECT_EQ(Column(list, 0), (QStringList{"more", "c.txt", "note.txt"}));
  auto* folder = static_cast<TTreeFileFolder*>(sub->Model());
  ASSERT_NE(folder->FindSubFolder("more"), nullptr);
  EXPECT_NE(folder->FindSubFolder("more")->FindFile("x.bin"), nullptr);

  // A folder does not take itself or a folder above it; a file item not its own folder.
  EXPECT_FALSE(sub->AcceptsDrop(sub));
  EXPECT_FALSE(sub->AcceptsDrop(ViewAt(srcNode)));
  auto* noteItem = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(2)));
  EXPECT_FALSE(sub->AcceptsDrop(noteItem));
  // A file item moved to the folder above.
  EXPECT_TRUE(ViewAt(srcNode)->AcceptsDrop(noteItem));
  ViewAt(srcNode)->DropOn(noteItem);
  EXPECT_EQ(Column(list, 0), (QStringList{"more", "c.txt"}));
  EXPECT_NE(static_cast<TTreeFileFolder*>(ViewAt(srcNode)->Model())->FindFile("note.txt"), nullptr);

  // A folder node moved onto the data track's root.
  TModelTreeData* dataView = ViewAt(view->FNode->child(0));
  TModelTreeData* more = ViewAt(subNode->child(0));
  ASSERT_TRUE(dataView->AcceptsDrop(more));
  dataView->DropOn(more);
  EXPECT_EQ(Children(view->FNode->child(0)), (QStringList{"more", "src"}));
  EXPECT_EQ(subNode->childCount(), 0);

  // On the project sound files become audio tracks, the others go into the data track.
  Select(view, 1);
  ASSERT_NE(project->GetDataTrack(), nullptr);
  const std::size_t filesBefore = project->GetDataTrack()->FileCount();
  QMimeData audioMime;
  audioMime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/note.txt")),
                     QUrl::fromLocalFile(QString::fromStdString(dir + "/drop.wav"))});
  TDragDataObject audioDrag;
  audioDrag.DataObject = &audioMime;
  service.ClearRequests();
  ASSERT_TRUE(view->AcceptsDrop(&audioDrag));
  view->DropOn(&audioDrag);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(project->GetDataTrack()->FileCount(), filesBefore + 1);
  EXPECT_EQ(project->GetTrackCount(), 3u);
  EXPECT_EQ(Column(list, 1), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(list.topLevelItem(2)->text(0), "drop");
}

// A sound file dropped from a disc the packet-writing file system serves (orvqm's FUSE mount of a
// drive's UDF disc) is on a disc too: its copy is offered. The check is the program's own.
TEST_F(ProjectViews, AnAudioFileOnAnOrvqmDiscMountIsOfferedForCopying) {
  using orv::driver::test::FuseUsable;
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string src = dir + "/src", mnt = dir + "/mnt";
  QDir().mkpath(QString::fromStdString(src));
  QDir().mkpath(QString::fromStdString(mnt));
  WriteWave(src + "/song.wav", 150);
  auto r = orv::test::RunCommand({orv::test::FindTool("genisoimage"), "-quiet", "-udf", "-o", dir + "/disc.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  r = orv::test::RunCommand({vdrive, "add", "G", "reader"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = orv::test::RunCommand({vdrive, "load", "G", dir + "/disc.iso", "--as", "dvd-rom"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orv::driver::test::Daemon daemon('G', mnt);
  ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();

  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  service.ClearRequests();
  service.QueueAnswer(IDNO);
  view->DropFiles({QString::fromStdString(mnt + "/song.wav")});
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Text, "The selected File is on a removable disc.\nDo you want this file to be copied to hard disk?");
  auto* added = dynamic_cast<TTreeAudioTrack*>(project->GetTrack(project->GetTrackCount() - 1));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->FFileName, mnt + "/song.wav");  // No: the track plays it where it is
  project->UnloadChildren();
}

// A sound file dropped from a disc in an optical drive: Yes copies it into the audio samples
// folder (a free name beside a file of the same name there) and the track plays the copy; No
// keeps it where it is; files elsewhere are not asked about.
TEST_F(ProjectViews, AnAudioFileOnARemovableDiscIsCopiedWhenTheUserSaysYes) {
  const std::string disc = dir + "/disc", samples = dir + "/samples";
  QDir().mkpath(QString::fromStdString(disc));
  QDir().mkpath(QString::fromStdString(samples));
  WriteWave(disc + "/drop.wav", 150);
  orv::test::WriteFileBytes(samples + "/drop.wav", "the user's own sample");
  const QString keptSamples = GlobalSettings().GetDataPath(2);
  GlobalSettings().SetDataPath(2, QString::fromStdString(samples));
  using orv::views::RemovableDiscCheck;
  const auto keptCheck = RemovableDiscCheck();
  RemovableDiscCheck() = [&](const QString& path) { return path.startsWith(QString::fromStdString(disc + "/")); };
  const struct {
    const char* Name;
    std::string File;
    int Answer;  // 0: no question expected
    std::string Source;
  } cases[] = {
      {"Yes", disc + "/drop.wav", IDYES, samples + "/drop (1).wav"},
      {"No", disc + "/drop.wav", IDNO, disc + "/drop.wav"},
      {"not on a disc", dir + "/song.wav", 0, dir + "/song.wav"},
  };
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    service.ClearRequests();
    if (c.Answer) service.QueueAnswer(c.Answer);
    view->DropFiles({QString::fromStdString(c.File)});
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), c.Answer ? 1u : 0u);
    if (c.Answer) {
      EXPECT_EQ(requests[0].Text, "The selected File is on a removable disc.\nDo you want this file to be copied to hard disk?");
      EXPECT_EQ(requests[0].Caption, "Adding File");
    }
    auto* added = dynamic_cast<TTreeAudioTrack*>(project->GetTrack(project->GetTrackCount() - 1));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->FFileName, c.Source);
  }
  EXPECT_EQ(orv::test::ReadFileBytes(samples + "/drop (1).wav"), orv::test::ReadFileBytes(disc + "/drop.wav"));
  EXPECT_EQ(orv::test::ReadFileBytes(samples + "/drop.wav"), "the user's own sample");
  RemovableDiscCheck() = keptCheck;
  GlobalSettings().SetDataPath(2, keptSamples);
}

// File rows of a data track carry the icons of their types from the icon theme (the common
// freedesktop theme here: the offscreen platform names none, as discwright's start finds it).
TEST_F(ProjectViews, FileRowsShowTheIconsOfTheirTypes) {
  const QString keptFallback = QIcon::fallbackThemeName(), keptTheme = QIcon::themeName();
  const QStringList keptPaths = QIcon::themeSearchPaths();
  const auto restore = [&] {
    QIcon::setFallbackThemeName(keptFallback);
    QIcon::setThemeName(keptTheme);
    QIcon::setThemeSearchPaths(keptPaths);
  };
  orv::views::UseDesktopIconThemes();  // as discwright's start does
  if (QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull()) {
    restore();
    GTEST_SKIP() << "the Adwaita icon theme is not installed (theme \"" << QIcon::themeName().toStdString() << "\", paths "
                 << QIcon::themeSearchPaths().join(',').toStdString() << ")";
  }
  const struct {
    const char* File;
    const char* Icon;
  } cases[] = {{"notes.txt", "text-x-generic"},   {"letter.doc", "x-office-document"},
               {"photo.png", "image-x-generic"},  {"tune.mp3", "audio-x-generic"},
               {"clip.mpg", "video-x-generic"},   {"NOTES2.TXT", "text-x-generic"}};
  QDir().mkpath(QString::fromStdString(dir + "/typed"));
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  for (const auto& c : cases) {
    orv::test::WriteFileBytes(dir + "/typed/" + c.File, "x");
    project->GetDataTrack()->AddFile(dir + "/typed/" + c.File);
  }
  Select(ViewAt(view->FNode->child(0)));
  int checked = 0;
  for (const auto& c : cases)
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      if (list.topLevelItem(i)->text(0) == QLatin1String(c.File)) {
        EXPECT_EQ(list.topLevelItem(i)->icon(0).name(), QLatin1String(c.Icon)) << c.File;
        ++checked;
      }
  EXPECT_EQ(checked, int(std::size(cases)));
  list.resize(520, 260);
  QDir().mkpath(QStringLiteral(ORV_BINARY_DIR "/project/views/tests/gallery"));
  EXPECT_TRUE(orv::gallery::SaveWidget(&list, QStringLiteral(ORV_BINARY_DIR "/project/views/tests/gallery"),
                                       QStringLiteral("DataTrack-FileTypeIcons")));
  restore();
}

TEST_F(ProjectViews, TrackDroppedOnTheFirstTrackGoesFirst) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  view->DropFiles({QString::fromStdString(dir + "/drop.wav")});
  ASSERT_EQ(list.topLevelItemCount(), 3);
  auto* firstLink = dynamic_cast<TListTrackLink*>(DataOf(list.topLevelItem(0)));
  TTreeData* third = dynamic_cast<TListTrackLink*>(DataOf(list.topLevelItem(2)))->FTreeData;
  ASSERT_TRUE(firstLink->AcceptsDrop(third));
  firstLink->DropOn(third);
  EXPECT_EQ(Column(list, 0), (QStringList{"drop", "DATA", "First Song"}));
  EXPECT_EQ(Column(list, 1), (QStringList{"1", "2", "3"}));
  // On itself: nothing.
  auto* again = dynamic_cast<TListTrackLink*>(DataOf(list.topLevelItem(1)));
  again->DropOn(again->FTreeData);
  EXPECT_EQ(Column(list, 0), (QStringList{"drop", "DATA", "First Song"}));
}

TEST_F(ProjectViews, TrackMovesFollowTheDesignedSteps) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  view->DropFiles({QString::fromStdString(dir + "/drop.wav"), QString::fromStdString(dir + "/song.wav")});
  auto titles = [&] {
    QStringList t;
    for (std::size_t i = 0; i < project->GetTrackCount(); ++i) t << QString::fromStdString(project->GetTrack(i)->GetTrackTitle());
    return t;
  };
  ASSERT_EQ(titles(), (QStringList{"DATA", "First Song", "drop", "song"}));
  int beeps = 0;
  ProjectViewServices().Beep = [&] { ++beeps; };
  auto trigger = [&](int track, const QString& caption) {
    TObjectActionList actions;
    ViewAt(view->FNode->child(track))->CreateActions(&actions);
    for (TObjectAction* a : actions.Actions)
      if (a->text() == caption) a->trigger();
  };
  trigger(1, "Move Down");  // two places on: before the fourth
  EXPECT_EQ(titles(), (QStringList{"DATA", "drop", "First Song", "song"}));
  trigger(2, "Move Down");  // the one before the last becomes the last
  EXPECT_EQ(titles(), (QStringList{"DATA", "drop", "song", "First Song"}));
  trigger(3, "Move Down");
  trigger(0, "Move Up");
  EXPECT_EQ(beeps, 2);
  trigger(3, "Move Up");
  EXPECT_EQ(titles(), (QStringList{"DATA", "drop", "First Song", "song"}));
  EXPECT_EQ(Column(list, 1), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(list, 0), (QStringList{"DATA", "drop", "First Song", "song"}));
  // The gaps follow the new order: the data track is first, so its pregap is 150.
  EXPECT_EQ(project->GetTrack(0)->FPregap, 150);
}

TEST_F(ProjectViews, UnloadSavesAndReloadShowsTheSame) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  TModelTreeData* src = ViewAt(view->FNode->child(0)->child(0));
  Select(src, 2);
  dynamic_cast<TFolderView*>(src)->NewFolder();
  QString name = "Added";
  ViewAt(src->FNode->child(0))->Rename(name, "New Folder");
  view->FNode->setExpanded(false);
  Select(root);
  view->UnloadChildren();
  EXPECT_FALSE(project->IsLoaded());
  EXPECT_EQ(view->FNode->childCount(), 0);
  EXPECT_FALSE(view->FNode->font(0).bold());
  const std::string saved = orv::test::ReadFileBytes(file);

  Select(view);
  EXPECT_EQ(Children(view->FNode), (QStringList{"Track 1: DATA", "Track 2: First Song"}));
  EXPECT_EQ(Children(view->FNode->child(0)->child(0)), (QStringList{"Added", "sub"}));
  // Saved again unchanged, the file is the same.
  ASSERT_TRUE(view->Save());
  EXPECT_EQ(orv::test::ReadFileBytes(file), saved);
}

TEST_F(ProjectViews, ModelFreeingANodeTakesItsViewAlong) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  Select(ViewAt(srcNode), 2);
  ASSERT_EQ(list.topLevelItemCount(), 3);
  // The model replaces the subfolder "sub" by a file entry of that name: the folder's node and
  // its list item go with it.
  orv::test::WriteFileBytes(dir + "/other/sub", "file");
  auto* folder = static_cast<TTreeFileFolder*>(ViewAt(srcNode)->Model());
  folder->AddFileEntry(TFolderFile::Create(dir + "/other/sub", folder), amReplace);
  EXPECT_EQ(srcNode->childCount(), 0);
  EXPECT_EQ(Column(list, 0), (QStringList{"a.txt", "Beta.doc"}));
  // A view freed from the view side leaves the model node without a view.
  TModelTreeData* data = ViewAt(view->FNode->child(0));
  TTreePersistentData* track = dynamic_cast<TTreePersistentData*>(data->Model());
  delete data;
  EXPECT_EQ(TModelTreeData::ViewOf(track), nullptr);
  EXPECT_EQ(track->GetView(), nullptr);
  view->Sync();  // and the project shows it again
  EXPECT_NE(TModelTreeData::ViewOf(track), nullptr);
}

}  // namespace

// A project made on Windows holds its texts in Windows-1252: they are shown as such, and a text
// the user leaves as it was keeps its bytes, while a new one is stored in UTF-8.
TEST_F(ProjectViews, WindowsTextsAreShownAndKeptAsTheFileHoldsThem) {
  const std::string title = "Gr\xFC\xDF" "e \x80";       // "Grüße €"
  const std::string dataTitle = "M\xE4rz";                // "März"
  const std::string songTitle = "\x93" "Caf\xE9\x94";    // "“Café”"
  const std::string folderName = "\xC4nderungen \x9F";   // "Änderungen Ÿ"
  {
    orv::project::TFixedAnswers answers;
    TTreeVCD project(file, false);
    project.SetQuestions(&answers);
    ASSERT_TRUE(project.LoadChildren());
    project.FTitle = project.FCDTextTitle = title;
    TTreeDataTrack* data = project.GetDataTrack();
    ASSERT_NE(data, nullptr);
    data->FTitle = dataTitle;
    data->NewSubFolder(folderName);
    project.GetTrack(1)->SetTrackTitle(songTitle);
    project.Save();
  }
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FNode->text(0), QString::fromStdU16String(u"Gr\u00FC\u00DFe \u20AC"));
  Select(root);
  EXPECT_EQ(Column(list, 0), QStringList{QString::fromStdU16String(u"Gr\u00FC\u00DFe \u20AC")});

  Select(view);
  EXPECT_EQ(Children(view->FNode), (QStringList{QString::fromStdU16String(u"Track 1: M\u00E4rz"),
                                               QString::fromStdU16String(u"Track 2: \u201CCaf\u00E9\u201D")}));
  EXPECT_EQ(Column(list, 0),
            (QStringList{QString::fromStdU16String(u"M\u00E4rz"), QString::fromStdU16String(u"\u201CCaf\u00E9\u201D")}));
  QTreeWidgetItem* dataNode = view->FNode->child(0);
  EXPECT_TRUE(Children(dataNode).contains(QString::fromStdU16String(u"\u00C4nderungen \u0178")))
      << Children(dataNode).join('|').toStdString();

  // The title edited but left as shown: the file's bytes stay; a new title is stored in UTF-8.
  auto* link = dynamic_cast<TListTrackLink*>(DataOf(list.topLevelItem(1)));
  ASSERT_NE(link, nullptr);
  QString same = QString::fromStdU16String(u"\u201CCaf\u00E9\u201D");
  link->Rename(same, same);
  EXPECT_EQ(project->GetTrack(1)->GetTrackTitle(), songTitle);
  QString changed = QString::fromStdU16String(u"Caf\u00E9 \u20AC");
  link->Rename(changed, same);
  EXPECT_EQ(project->GetTrack(1)->GetTrackTitle(), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(view->FNode->child(1)->text(0), QString::fromStdU16String(u"Track 2: Caf\u00E9 \u20AC"));

  // A refused folder name: the message quotes the old name as shown and the name keeps its bytes.
  QTreeWidgetItem* folderNode = nullptr;
  for (int i = 0; i < dataNode->childCount(); ++i)
    if (dataNode->child(i)->text(0).endsWith(QChar(0x0178))) folderNode = dataNode->child(i);
  ASSERT_NE(folderNode, nullptr);
  auto* folderView = dynamic_cast<TFolderView*>(ViewAt(folderNode));
  ASSERT_NE(folderView, nullptr);
  const QString shownFolder = QString::fromStdU16String(u"\u00C4nderungen \u0178");
  QString clash = "src";
  folderView->Rename(clash, shownFolder);
  EXPECT_EQ(clash, shownFolder);
  EXPECT_EQ(folderView->Folder()->GetName(), folderName);
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_TRUE(service.Requests()[0].Text.startsWith(QString::fromStdU16String(u"The name of \"\u00C4nderungen \u0178\"")))
      << service.Requests()[0].Text.toStdString();
}

// Items renamed or left out while adding are told once, in the error log window, when the
// adding ends.
TEST_F(ProjectViews, RenamedAndLeftOutItemsOfAnAddingAreShownInTheErrorLog) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  TModelTreeData* srcView = ViewAt(view->FNode->child(0)->child(0));
  Select(srcView, 2);
  const std::string drop = dir + "/drop";
  QDir().mkpath(QString::fromStdString(drop));
  orv::test::WriteFileBytes(drop + "/A.TXT", "upper");  // "a.txt" is in the folder already
  QFile::link(QString::fromStdString(dir + "/other"), QString::fromStdString(drop + "/folder-link"));
  QStringList shown;
  // The adding lets events through while its window is up: the log is looked for until it shows.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&shown, &poll] {
    if (auto* log = dynamic_cast<TErrorLogForm*>(QApplication::activeModalWidget())) {
      poll.stop();
      shown = log->Lines();
      log->accept();
    }
  });
  poll.start();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(drop + "/A.TXT")),
                QUrl::fromLocalFile(QString::fromStdString(drop + "/folder-link"))});
  TDragDataObject drag;
  drag.DataObject = &mime;
  srcView->DropOn(&drag);
  auto* folder = static_cast<TTreeFileFolder*>(srcView->Model());
  ASSERT_NE(folder->FindFile("A~2.TXT"), nullptr);
  EXPECT_NE(folder->FindFile("a.txt"), nullptr);
  ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
  EXPECT_TRUE(shown[0].contains("\"A.TXT\" is added to \"\\src\" as \"A~2.TXT\"")) << shown[0].toStdString();
}

TEST_F(ProjectViews, ConfirmDeleteTextsAndCaptions) {
  struct Case {
    bool folders;
    int count;
    int answer;
    const char* text;
    const char* caption;
  } const cases[] = {
      {true, 1, IDYES, "Are you sure you want to delete the folder \"Pictures\" and all of its contents?",
       "Comfirm deletion of folders"},
      {false, 1, IDNO, "Are you sure you want to delete \"Pictures\"?", "Confirm deletion of files"},
      {false, 3, IDYES, "Are you sure you want to delete these 3 objects?", "Confirm deletion of files"},
      {true, 2, IDNO, "Are you sure you want to delete these 2 objects?", "Comfirm deletion of folders"},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    service.QueueAnswer(c.answer);
    EXPECT_EQ(TConfirmDeleteDlg::Execute(c.folders, c.count, QStringLiteral("Pictures")), c.answer) << c.text;
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].Text.toStdString(), c.text);
    EXPECT_EQ(service.Requests()[0].Caption.toStdString(), c.caption);
    EXPECT_EQ(service.Requests()[0].Flags & MB_TYPEMASK, MB_YESNO);
  }
}

// A folder of more than 200 files is listed behind "Displaying files..."; its Cancel leaves the
// list empty and selects the parent node.
TEST_F(ProjectViews, LargeFolderIsListedBehindAProgressWindow) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  auto* folder = static_cast<TTreeFileFolder*>(ViewAt(srcNode)->Model());
  const std::string many = dir + "/many";
  QDir().mkpath(QString::fromStdString(many));
  for (int i = 0; i < 250; ++i) {
    const std::string path = many + "/file" + std::to_string(i) + ".txt";
    orv::test::WriteFileBytes(path, "x");
    folder->AddFile(path);
  }
  const int files = static_cast<int>(folder->FileCount());
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "listed");
    bool seen = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = dynamic_cast<TGraphicProgForm*>(w);
        if (!form || !form->isVisible()) continue;
        seen = true;
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Displaying files..."));
        EXPECT_TRUE(form->btnCancel->isEnabled());
        if (cancel) form->btnCancel->click();
        poll.stop();
      }
    });
    poll.start();
    Select(ViewAt(srcNode), 2);
    poll.stop();
    EXPECT_TRUE(seen);
    if (cancel) {
      EXPECT_EQ(list.topLevelItemCount(), 0);
      EXPECT_EQ(tree.currentItem(), srcNode->parent());
    } else {
      EXPECT_EQ(list.topLevelItemCount(), files + srcNode->childCount());
    }
  }
}

// The listing of a large folder is checked against what each entry itself says: every file once,
// after the subfolders, in caption order (locale, ignoring case; equal captions in the folder's
// order), each column as the entry gives it (size text, the type database's description, the
// file's time in local time). Sorting by each other column then follows its comparison.
TEST_F(ProjectViews, LargeFolderIsListedWholeInOrderWithItsColumns) {
  TTreeVCD* project = AddProject();
  auto* view = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
  Select(view);
  QTreeWidgetItem* srcNode = view->FNode->child(0)->child(0);
  auto* folder = static_cast<TTreeFileFolder*>(ViewAt(srcNode)->Model());
  const std::string many = dir + "/listed";
  QDir().mkpath(QString::fromStdString(many));
  // Names whose type is decided by more than their ending, names of one caption but for case,
  // characters that sort apart in bytes and in the locale, and plenty of ordinary ones.
  std::vector<std::string> names = {"README.txt", "readme.md", "Makefile.am", "CMakeLists.txt", "archive.tar.gz",
                                    "plain.gz", "libfoo.so.1", "page.1", "noext", "Photo.JPG", "photo_b.jpg",
                                    "Zeta.doc", "zeta_2.doc", "ähnlich.txt", "Éclair.txt", "[x].dat", "~tilde.c"};
  for (int i = 0; i < 400; ++i)
    names.push_back((i % 3 ? "File_" : "file-") + std::to_string(i * 37 % 400) + (i % 2 ? ".txt" : ".Bin"));
  std::time_t stamp = 1700000000;
  for (const std::string& name : names) {
    const std::string path = many + "/" + name;
    orv::test::WriteFileBytes(path, std::string(name.size() * 100, 'x'));
    utimbuf times{stamp, stamp};
    ::utime(path.c_str(), &times);
    stamp += 86400 * 37 + 3607;  // across the changes of summer time
    ASSERT_NE(folder->AddFile(path), nullptr) << name;
  }
  const int subfolders = srcNode->childCount();
  const int files = static_cast<int>(folder->FileCount());
  ASSERT_EQ(files, static_cast<int>(names.size()) + 2);  // and the two the fixture put there

  Select(ViewAt(srcNode), 2);
  ASSERT_EQ(list.topLevelItemCount(), subfolders + files);
  for (int i = 0; i < subfolders; ++i)
    EXPECT_EQ(dynamic_cast<TListFile*>(DataOf(list.topLevelItem(i))), nullptr) << "a subfolder comes first";

  // The reference: the entries in the folder's order, stable-sorted by caption.
  std::vector<TFolderFile*> expected;
  for (int i = 0; i < files; ++i) expected.push_back(folder->GetFileEntry(static_cast<std::size_t>(i)));
  std::stable_sort(expected.begin(), expected.end(), [](TFolderFile* a, TFolderFile* b) {
    return orv::views::CompareCaptions(orv::views::T(a->GetDiskName()), orv::views::T(b->GetDiskName())) < 0;
  });
  const QMimeDatabase mime;
  const QLocale locale;
  for (int i = 0; i < files; ++i) {
    QTreeWidgetItem* item = list.topLevelItem(subfolders + i);
    auto* shown = dynamic_cast<TListFile*>(DataOf(item));
    ASSERT_NE(shown, nullptr);
    TFolderFile* entry = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(entry->GetDiskName());
    EXPECT_EQ(shown->FFile, entry);
    const QString name = orv::views::T(entry->GetDiskName());
    EXPECT_EQ(item->text(0), name);
    EXPECT_EQ(item->text(1), QString::fromStdString(SizeToText(entry->FSize)));
    const QMimeType type = mime.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString suffix = QFileInfo(name).suffix();
    EXPECT_EQ(item->text(2), !type.isDefault() ? type.comment()
                             : suffix.isEmpty() ? QStringLiteral("File")
                                                : suffix.toUpper() + QStringLiteral(" File"));
    struct stat st {};
    ASSERT_EQ(::stat(entry->FFileName.c_str(), &st), 0);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(st.st_mtime);
    EXPECT_EQ(item->text(3), locale.toString(local.date(), QLocale::ShortFormat) + " " +
                                 locale.toString(local.time(), QLocale::ShortFormat));
  }

  // A rename takes its new caption's place in the next sort by captions (checked last below).
  auto* first = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(subfolders)));
  QString newName = QStringLiteral("zzzz_renamed.txt");
  first->Rename(newName, first->GetCaption());
  ASSERT_EQ(first->GetCaption(), newName);
  // Each column's sort puts no neighbour out of its comparison's order, and keeps every item.
  for (int column : {1, 2, 3, 0}) {
    SCOPED_TRACE(column);
    list.sortItems(column, Qt::AscendingOrder);
    ASSERT_EQ(list.topLevelItemCount(), subfolders + files);
    for (int i = subfolders + 1; i < subfolders + files; ++i) {
      auto* before = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(i - 1)));
      auto* after = dynamic_cast<TListFile*>(DataOf(list.topLevelItem(i)));
      ASSERT_TRUE(before && after);
      int c = 0;
      switch (column) {
        case 0: c = orv::views::CompareCaptions(before->GetCaption(), after->GetCaption()); break;
        case 1: c = CompareInt(before->FFile->FSize, after->FFile->FSize); break;
        case 2: c = orv::views::CompareCaptions(list.topLevelItem(i - 1)->text(2), list.topLevelItem(i)->text(2)); break;
        case 3: c = CompareFileDateTimes(before->FFile->FDate, after->FFile->FDate); break;
      }
      EXPECT_LE(c, 0) << before->GetCaption().toStdString() << " before " << after->GetCaption().toStdString();
    }
  }
}

// A list's caption keys order captions as CompareCaptions does, case and accents included.
TEST_F(ProjectViews, CaptionKeysOrderAsCaptionsCompare) {
  const QStringList captions = {"a", "A", "b", "B", "ä", "Ä", "z", "_a", "a_", "a-b", "a b", "a.b", "ab", "Ab",
                                "10", "9", "é", "e", "E", "ß", "ss", "Ω", "ω", "😀", "\u00e9t\u00e9", ""};
  std::vector<QTreeWidgetItem*> items;
  for (const QString& c : captions) {
    items.push_back(orv::views::NewListItem(nullptr, 0));
    items.back()->setText(0, c);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      const int byKeys = orv::views::CaptionSortKey(items[i])->compare(*orv::views::CaptionSortKey(items[j]));
      const int byCaptions = orv::views::CompareCaptions(captions[int(i)], captions[int(j)]);
      EXPECT_EQ((byKeys > 0) - (byKeys < 0), byCaptions) << captions[int(i)].toStdString() << " : "
                                                           << captions[int(j)].toStdString();
    }
  }
  // A changed caption gets a new key.
  items[0]->setText(0, QStringLiteral("zzz"));
  EXPECT_GT(orv::views::CaptionSortKey(items[0])->compare(*orv::views::CaptionSortKey(items[2])), 0);
  for (QTreeWidgetItem* item : items) delete item;
}

// A list's date is the stored local date and time as it stands, whatever the time zone's rules.
TEST_F(ProjectViews, ListDateIsTheLocalDateAsStored) {
  const QByteArray savedTz = qgetenv("TZ");
  const bool hadTz = qEnvironmentVariableIsSet("TZ");
  for (const char* zone : {"UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(zone);
    qputenv("TZ", zone);
    tzset();
    const QLocale locale;
    for (const auto& [y, mo, d, h, mi, sec] : std::vector<std::array<int, 6>>{
             {2024, 7, 1, 12, 34, 56}, {2024, 1, 15, 0, 0, 0}, {2023, 3, 26, 2, 30, 0}, {1999, 12, 31, 23, 59, 59}}) {
      const double value = EncodeDateTime(y, mo, d, h, mi, sec);
      EXPECT_EQ(orv::views::DateText(value), locale.toString(QDate(y, mo, d), QLocale::ShortFormat) + " " +
                                                  locale.toString(QTime(h, mi, sec), QLocale::ShortFormat));
    }
  }
  if (hadTz) qputenv("TZ", savedTz); else qunsetenv("TZ");
  tzset();
}
