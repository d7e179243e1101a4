/*
 * Checks the data objects behind a tree view and the list beside it, then object actions, drop
 * targets and the folder browser. A tree item has a data object, and filling the list from a node
 * makes one link per child that leads back to the child's object. Changes to a node therefore have
 * to reach its item, its relatives and the links in the list. Drags are played by calling the drop
 * target directly, and the folder browser gets its answers from the scripted dialog service, where
 * an answer must be queued before the dialog is executed.
 */
#include "base/ui/ViewData.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "base/ui/OleDrop.h"
#include "base/ui/SHUtil.h"
#include "TestSupport.h"
#include "platform/win/DialogService.h"

namespace {

// Counts destructor runs of TNode, which is how freed descendants are noticed without touching
// them. SetUp puts it back to 0 for each test.
int gDestroyed = 0;

// Counts the fills and passes them on, so that a refresh that was skipped can be told from one
// that rebuilt the same rows.
class TNode : public TTreeData {
 public:
  using TTreeData::TTreeData;
  ~TNode() override { ++gDestroyed; }
  void FillList(std::int32_t previous) override {
    ++Fills;
    TTreeData::FillList(previous);
  }
  int Fills = 0;
};

// Builds Projects with the children beta (a) and Alpha (b); beta holds a1 and a2, and a1 holds
// a11. TearDown runs before the members are destroyed, so both widgets are still alive while the
// nodes are freed.
class ViewDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDestroyed = 0;
    tree.setColumnCount(1);
    root = Add(nullptr, "Projects");
    a = Add(root, "beta");
    b = Add(root, "Alpha");
    a1 = Add(a, "a1");
    a2 = Add(a, "a2");
    a11 = Add(a1, "a11");
  }
  // The data objects are not owned by the items: the root frees them all, with its node.
  void TearDown() override { delete root; }
  // The item comes first because the data object is attached to it. Without a parent the item goes
  // to the top level of the tree.
  TNode* Add(TNode* parent, const QString& caption) {
    auto* item = parent ? new QTreeWidgetItem(parent->FNode) : new QTreeWidgetItem(&tree);
    item->setText(0, caption);
    return new TNode(item, &list);
  }
  QTreeWidget tree;
  QTreeWidget list;
  TNode *root, *a, *b, *a1, *a2, *a11;
};

TEST_F(ViewDataTest, CheckStatePropagatesUpAsPartlyAndDownAsGiven) {
  // The second argument carries the state down to all descendants; with false only the node itself
  // and its ancestors are affected.
  root->SetCheckState(1, true);
  EXPECT_EQ(a11->GetCheckState(), 1);
  a->SetCheckState(2, true);
  EXPECT_EQ(root->GetCheckState(), 3);  // parent partly checked
  EXPECT_EQ(a->GetCheckState(), 2);
  EXPECT_EQ(a1->GetCheckState(), 2);
  EXPECT_EQ(a11->GetCheckState(), 2);
  EXPECT_EQ(a2->GetCheckState(), 2);
  EXPECT_EQ(b->GetCheckState(), 1);
  // The states show on the item as well: 2 as checked and 3 as partly checked.
  EXPECT_EQ(a->FNode->checkState(0), Qt::Checked);
  EXPECT_EQ(root->FNode->checkState(0), Qt::PartiallyChecked);
  // The top bit is cleared; partly checked goes up through every ancestor.
  a11->SetCheckState(0x81, false);
  // 0x81 without 0x80 is 1. Its parent a1 held 2 and now has a child that differs, so it becomes
  // 3, and so does a above it.
  EXPECT_EQ(a11->GetCheckState(), 1);
  EXPECT_EQ(a1->GetCheckState(), 3);
  EXPECT_EQ(a->GetCheckState(), 3);
  // Toggling: 3 becomes 2 (recursively), 2 becomes 1.
  a->ToggleCheckState();
  EXPECT_EQ(a11->GetCheckState(), 2);
  a->ToggleCheckState();
  EXPECT_EQ(a11->GetCheckState(), 1);
  // Written past SetCheckState, straight into the item. The state is read from there, with no copy
  // in the node, and a negative index reads as 0.
  a11->FNode->setData(0, orv::ui::StateIndexRole, -4);
  EXPECT_EQ(a11->GetCheckState(), 0);
}

TEST_F(ViewDataTest, CutCollapsesButUncutDoesNotExpand) {
  a->FNode->setExpanded(true);
  a->SetCut(true);
  EXPECT_FALSE(a->FNode->isExpanded());
  EXPECT_TRUE(a->FCut);
  // Expanded by hand between the two calls, so a second cut that did its work again would be seen
  // collapsing the item.
  a->FNode->setExpanded(true);
  a->SetCut(true);  // already cut: nothing changes
  EXPECT_TRUE(a->FNode->isExpanded());
  a->SetCut(false);
  a->FNode->setExpanded(false);
  a->SetCut(false);
  EXPECT_FALSE(a->FNode->isExpanded());
}

TEST_F(ViewDataTest, FillListSortsLinksAndRefreshRules) {
  tree.setCurrentItem(root->FNode);
  // The number identifies the column layout. FillList gets the layout the list had before and
  // compares it with this one; -1 stands for none, so the columns are built.
  root->FViewStyleId = 3;
  root->FillList(-1);
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(0)->text(0), "Alpha");  // sorted case-insensitively
  EXPECT_EQ(list.topLevelItem(1)->text(0), "beta");
  EXPECT_EQ(list.headerItem()->text(0), "Name");
  EXPECT_EQ(list.currentItem(), list.topLevelItem(0));
  EXPECT_NE(ControlDropTarget(&list), nullptr);

  // The same layout identifier keeps the columns; another rebuilds them.
  list.headerItem()->setText(0, "Kept");
  // Clearing takes away the rows but not the header, which is why the changed heading can survive:
  // 3 equals the node's layout and keeps it, while 7 below differs and brings "Name" back.
  root->ClearList();
  root->FillList(3);
  EXPECT_EQ(list.headerItem()->text(0), "Kept");
  root->ClearList();
  root->FillList(7);
  EXPECT_EQ(list.headerItem()->text(0), "Name");

  // Compared with the count so far, since the fills above have already been counted. root is the
  // current item of the tree, which a refresh requires.
  const int fills = root->Fills;
  root->SetUpdating(true);
  root->RefreshList();
  EXPECT_EQ(root->Fills, fills);  // updating: no refresh
  root->SetUpdating(false);       // refreshes the selected node's list
  EXPECT_EQ(root->Fills, fills + 1);
  a->RefreshList();  // not selected
  EXPECT_EQ(a->Fills, 0);

  // A child going away removes its link; a rename is read again through kind 0.
  b->SetCaption("Gamma");
  root->UpdateChildLink(0, b);
  // The row is updated in place and not sorted again: "Gamma" stays first although it belongs
  // after "beta".
  EXPECT_EQ(list.topLevelItem(0)->text(0), "Gamma");
  // Removes the node from both views, its link in the list and its item under root. The pointer b
  // is not used after this.
  b->Delete();
  EXPECT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(root->FNode->childCount(), 1);
  root->ClearList();
  EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(ViewDataTest, LinkCompareDirectionAndUnknownKinds) {
  tree.setCurrentItem(root->FNode);
  root->FillList(-1);
  // The cast gives null for a row whose data is not a link, so both pointers are asserted before
  // use.
  auto* first = dynamic_cast<TListLink*>(DataOf(list.topLevelItem(0)));   // Alpha
  auto* second = dynamic_cast<TListLink*>(DataOf(list.topLevelItem(1)));  // beta
  ASSERT_TRUE(first && second);
  // With true the order is reversed: beta against Alpha is negative, though it comes later in the
  // alphabet. With false it is positive. A link compared with itself gives 0 both ways.
  EXPECT_LT(second->Compare(first, 0, true), 0);
  EXPECT_GT(second->Compare(first, 0, false), 0);
  EXPECT_EQ(first->Compare(first, 0, true), 0);
  EXPECT_EQ(first->Compare(first, 0, false), 0);
  // A kind of change the link does not know leaves the rows alone.
  first->LinkChanged(9);
  EXPECT_EQ(list.topLevelItemCount(), 2);
  first->DblClick();  // opens the tree object
  EXPECT_EQ(tree.currentItem(), b->FNode);
  root->ClearList();
}

TEST_F(ViewDataTest, DestroyingAParentFreesAllDescendants) {
  // Frees the four nodes of this branch and takes its item out of the tree. Deleting root then
  // adds root and b, which makes 6.
  delete a;
  EXPECT_EQ(gDestroyed, 4);  // a, a1, a2, a11
  EXPECT_EQ(root->FNode->childCount(), 1);
  delete root;
  // TearDown deletes root again, and deleting a null pointer does nothing; the old value would be
  // freed twice.
  root = nullptr;
  EXPECT_EQ(gDestroyed, 6);
  EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST(ObjectActions, FlagsSetVisibilityAndEnabling) {
  TObjectActionList list;
  int runs = 0;
  auto* hidden = CreateObjectAction(&list, "&Write", "Write the project", 0x60, -1, nullptr);
  // The flags 0x60 leave the action both invisible and disabled, and are kept unchanged in FFlags.
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_FALSE(hidden->isEnabled());
  EXPECT_EQ(hidden->FFlags, 0x60);
  auto* normal = CreateObjectAction(&list, "Play", "Play", oaToolButton | oaCheckButton, 3, [&] { ++runs; });
  EXPECT_TRUE(normal->isVisible() && normal->isEnabled() && normal->isCheckable());
  normal->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(list.Actions.size(), 2);
  // As the parent, the list owns its actions and destroys them with itself, so they are not
  // deleted here.
  EXPECT_EQ(normal->parent(), &list);
}

TEST(ViewDataBase, DefaultsAndAbstractOperations) {
  TViewData v;
  EXPECT_EQ(v.GetImageIndex(), -1);
  EXPECT_EQ(v.GetFlags(), 0);
  EXPECT_FALSE(v.AcceptsDrop(nullptr));
  // The base class has no editing of its own and throws, so a derived class that allows editing
  // has to override this.
  EXPECT_THROW(v.BeginEdit(), EAbstractError);
  v.SetUpdating(true);
  // The updating state is kept as a bit of the flags, and on a fresh object it is the only one
  // set.
  EXPECT_EQ(v.GetFlags(), vfUpdating);
  QString name = "new";
  v.Rename(name, "old");
  EXPECT_EQ(name, "new");
}

TEST(SetNodeBold, BoldAndNull) {
  QTreeWidgetItem item;
  SetNodeBold(&item, true);
  EXPECT_TRUE(item.font(0).bold());
  SetNodeBold(&item, false);
  EXPECT_FALSE(item.font(0).bold());
  // A null item is accepted and ignored, so callers need not check first.
  SetNodeBold(nullptr, true);
}

// --- drop target ---

TEST(DropTarget, RejectingControlReportsNoneOnEnterAndMoves) {
  QWidget control;
  int asks = 0;
  std::vector<TDragState> states;
  // The control's answer goes back through accept. The states are recorded to check the order of
  // the calls, including the leave, which arrives through this same handler.
  ControlDragEvents(&control)->OnDragOver = [&](TDropSource*, QPoint, TDragState s, bool& accept) {
    ++asks;
    states.push_back(s);
    accept = false;
  };
  RegisterControlDropTarget(&control);
  auto* target = ControlDropTarget(&control);
  ASSERT_NE(target, nullptr);
  RegisterControlDropTarget(&control);  // keeps the existing one
  EXPECT_EQ(ControlDropTarget(&control), target);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.wav")});
  EXPECT_EQ(target->DragEnter(&data, QPoint(5, 5)), Qt::IgnoreAction);
  // A refusal on entering is not final: the control is asked again on each move, so the two moves
  // appear separately in the recorded states.
  EXPECT_EQ(target->DragOver(QPoint(6, 6)), Qt::IgnoreAction);
  EXPECT_EQ(target->DragOver(QPoint(7, 7)), Qt::IgnoreAction);
  target->DragLeave();
  EXPECT_EQ(states, (std::vector<TDragState>{dsDragEnter, dsDragMove, dsDragMove, dsDragLeave}));
  RevokeControlDropTarget(&control);
  EXPECT_EQ(ControlDropTarget(&control), nullptr);
}

TEST(DropTarget, DropDeliversTheFilesAsTheDragObject) {
  QWidget control;
  QStringList dropped;
  // Leaves accept untouched, and the drag is still taken as a copy, so accept must come in as
  // true.
  ControlDragEvents(&control)->OnDragOver = [](TDropSource*, QPoint, TDragState, bool&) {};
  ControlDragEvents(&control)->OnDragDrop = [&](TDropSource* source, QPoint) {
    auto* drag = dynamic_cast<TDragDataObject*>(source);
    ASSERT_NE(drag, nullptr);
    // Copied out during the drop, because the target lets go of the data object once the drop is
    // over.
    dropped = drag->Files();
  };
  RegisterControlDropTarget(&control);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/music/one.mp3"), QUrl("https://example.org/x")});
  auto* target = ControlDropTarget(&control);
  EXPECT_EQ(target->DragEnter(&data, QPoint(1, 1)), Qt::CopyAction);
  target->Drop(&data, QPoint(1, 1));
  // The web address is left out, as only local files have a path to deliver.
  EXPECT_EQ(dropped, QStringList{"/music/one.mp3"});
  EXPECT_EQ(target->FDragObject.DataObject, nullptr);  // left after the drop
}

// --- folder browser ---

class FolderBrowser : public ::testing::Test {
 protected:
  // In scripted mode no window opens: a queued folder counts as the user's choice, and an empty
  // queue as Cancel.
  void SetUp() override { orv::dialogs::TDialogService::Instance().SetScripted(true); }
  void TearDown() override { orv::dialogs::TDialogService::Instance().SetScripted(false); }
};

TEST_F(FolderBrowser, ReturnsTheChosenPathAndRunsTheSelectionHandler) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("browse"));
  TSelectDirectoryDialog dlg;
  dlg.Title = "Select the temporary folder.";
  dlg.Options = bfDirectoriesOnly | bfStatusText;
  dlg.SetPath(dir + "/");
  EXPECT_EQ(dlg.Path(), dir);  // stored without the trailing "/"
  int changes = 0;
  // Runs inside Execute for the preset answer, so it can already read the new path and set the
  // status text.
  dlg.OnSelectionChange = [&](QObject*) {
    ++changes;
    dlg.SetStatusText("chosen " + dlg.Path());
  };
  auto& service = orv::dialogs::TDialogService::Instance();
  service.QueueFolderAnswer(dir + "/sub/..");
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(dlg.IsOpen());
  EXPECT_EQ(service.Requests().back().Caption, "Select the temporary folder.");
  EXPECT_EQ(service.Requests().back().Directory, dir);  // preselected

  // A handler that disables OK leaves the browser unconfirmed.
  dlg.OnSelectionChange = [&](QObject*) { dlg.SetEnableOK(false); };
  service.QueueFolderAnswer("/");
  // False although a folder was queued, since the handler disabled OK when that folder was
  // selected.
  EXPECT_FALSE(dlg.Execute());
  // Cancel.
  dlg.OnSelectionChange = nullptr;
  // Enabled again so that the false below can come only from the missing answer, not from the
  // disabled button.
  dlg.SetEnableOK(true);
  EXPECT_FALSE(dlg.Execute());
}

TEST_F(FolderBrowser, RootAndRootPathExcludeEachOther) {
  TSelectDirectoryDialog dlg;
  dlg.SetRoot(idDrives);
  dlg.SetRootPath("/tmp");
  // Setting a path switches the root to idFolder, and setting a root clears the path, so the last
  // call decides which of the two applies.
  EXPECT_EQ(dlg.Root(), idFolder);
  dlg.SetRoot(idPersonal);
  EXPECT_TRUE(dlg.RootPath().isEmpty());
  // The lone "/" must survive, or the root folder would become an empty path; elsewhere all
  // trailing slashes go.
  EXPECT_EQ(NormalizeFolderPath("/"), "/");
  EXPECT_EQ(NormalizeFolderPath("/data//"), "/data");
}

TEST_F(FolderBrowser, SelectFolderRoutine) {
  auto& service = orv::dialogs::TDialogService::Instance();
  QString path;
  service.QueueFolderAnswer("/usr");
  // The path is both input and output: it gives the folder to start from and receives the chosen
  // one.
  EXPECT_TRUE(SelectFolder(path, "Choose"));
  EXPECT_EQ(path, "/usr");
  EXPECT_EQ(service.Requests().back().Directory, "/");  // desktop root, empty path: the drives
  QString kept = "/var";
  // Nothing is queued for this call, which counts as Cancel and gives false.
  EXPECT_FALSE(SelectFolder(kept, "Choose"));
}

}  // namespace
