// The link by which a model node owns its view object, and the base of the view objects.
#include "project/views/ProjectViews.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <exception>

#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/tools/PathUtil.h"
#include "base/textcodec/TextCodec.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/TextFormat.h"
#include "project/VCD.h"
#include "project/views/ViewSupport.h"

using orv::project::TModelNode;
using namespace orv::ui;
using namespace orv::views;

// Ties the lifetimes of a model node and its view object together. The node owns the link and the
// link owns the view, so whichever side is freed first has to cut the pointers to the other before
// going on; otherwise the view would be deleted twice.
class TModelViewLink : public orv::project::TModelNodeView {
 public:
  explicit TModelViewLink(TModelTreeData* view) : View(view) {}
  ~TModelViewLink() override {
    // The model side is being freed. View, FModel and FLink are cleared before the delete, so the
    // view's destructor finds no link to release and does not reach back into the node.
    if (TModelTreeData* view = View) {
      View = nullptr;
      view->FModel = nullptr;
      view->FLink = nullptr;
      delete view;
    }
  }
  TModelTreeData* View;
};

std::function<void(TModelTreeData*)> TModelTreeData::OnDestroyed;

TModelTreeData::TModelTreeData(TModelNode* model, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                               QTreeWidget* listView)
    : TTreeData(NewTreeNode(tree, parent, index), listView), FModel(model) {
  // The node becomes the owner of the link; FLink stays behind as a plain pointer, used later to
  // recognise the link when the view is freed first.
  auto link = std::make_unique<TModelViewLink>(this);
  FLink = link.get();
  model->SetView(std::move(link));
}

TModelTreeData::~TModelTreeData() {
  if (OnDestroyed) OnDestroyed(this);
  // A listing of this object or of its parent must not keep items that point at it.
  if (IsSelected()) ClearList();
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(1, this);
  if (FLink) {
    // Freed from the view side: the model node keeps no view.
    FLink->View = nullptr;
    // With View already null, the link's destructor does nothing more. The comparison with FLink
    // keeps a view that was set on the node later from being thrown away here.
    if (FModel && FModel->GetView() == FLink) FModel->TakeView().reset();
    FLink = nullptr;
  }
}

TModelTreeData* TModelTreeData::ViewOf(const TModelNode* model) {
  auto* link = model ? dynamic_cast<TModelViewLink*>(model->GetView()) : nullptr;
  return link ? link->View : nullptr;
}

void TModelTreeData::SetIcons(std::int32_t image, std::int32_t selected) {
  if (!FNode) return;
  FNode->setData(0, ImageIndexRole, image);
  FNode->setData(0, SelectedIndexRole, selected);
  FNode->setIcon(0, IconAt(ImageLists().SmallCustom, image));
}

void TModelTreeData::Sync() {
  if (!FModel || !FNode) return;
  const QString caption = T(FModel->GetCaption());
  if (FNode->text(0) != caption) FNode->setText(0, caption);
  // The low 16 bits come from the model, but vfUpdating belongs to the view: the view's own bit is
  // kept and the model's is masked out, so a Sync in the middle of an update does not end it.
  Flags = static_cast<std::uint16_t>((Flags & vfUpdating) | (FModel->Flags & 0xFFFF & ~vfUpdating));
  SyncChildren();
}

TModelTreeData* TModelTreeData::CreateChildView(TModelNode* child, int index) {
  if (auto* project = dynamic_cast<TTreeVCD*>(child))
    return new TTreeVCDView(project, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

void TModelTreeData::SyncChildren() {
  if (!FModel || !FNode) return;
  QTreeWidget* tree = FNode->treeWidget();
  int row = 0;
  // i counts the model's children and row only those that have a tree node. If the second of three
  // children gets no view, the third one stands at row 1, not 2.
  for (std::size_t i = 0; i < FModel->ChildCount(); ++i) {
    TModelNode* child = FModel->Child(i);
    TModelTreeData* view = ViewOf(child);
    if (!view || !view->FNode) {
      view = CreateChildView(child, row);
      if (!view) continue;
    } else if (view->FNode->parent() != FNode || FNode->indexOfChild(view->FNode) != row) {
      // The model moved the node: its tree node follows, keeping its state; the selection does
      // not change on the way.
      QTreeWidgetItem* node = view->FNode;
      const bool expanded = node->isExpanded();
      const bool current = tree && tree->currentItem() == node;
      const QSignalBlocker blocker(tree);
      if (QTreeWidgetItem* oldParent = node->parent())
        oldParent->removeChild(node);
      else if (tree)
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(node));
      // Rows before this one are already in order, so the insert position is valid after the
      // removal. With nodes A, B, C and a model order of A, C, B, C is taken from 2 and put in at
      // 1, and B is then found in its place at 2.
      FNode->insertChild(row, node);
      node->setExpanded(expanded);
      if (current) tree->setCurrentItem(node);
    }
    view->Sync();
    ++row;
  }
  // Nodes whose model is no child of this node any more.
  while (FNode->childCount() > row) {
    QTreeWidgetItem* node = FNode->child(row);
    if (TViewData* data = DataOf(node))
      delete data;
    else
      delete node;
  }
}

void TModelTreeData::SetUpdating(bool value) {
  if (!value) Sync();
  TTreeData::SetUpdating(value);
}

void TModelTreeData::SetCaption(const QString& value) {
  // The model decides the caption (a refused name stays the old one).
  TTreeData::SetCaption(FModel ? T(FModel->GetCaption()) : value);
}

std::int32_t TModelTreeData::Compare(TViewData* other) {
  auto* o = dynamic_cast<TModelTreeData*>(other);
  if (o && FModel && o->FModel) return FModel->Compare(*o->FModel);
  return TTreeData::Compare(other);
}

void TModelTreeData::RefreshSelected() {
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  if (!tree) return;
  if (auto* selected = dynamic_cast<TTreeData*>(DataOf(tree->currentItem()))) selected->RefreshList();
}

TTreeVCDView* CreateProjectView(TTreeVCD* project, TTreeData* parent, int index) {
  auto* view = new TTreeVCDView(project, parent->FNode->treeWidget(), parent->FNode, index, parent->FListView);
  view->Sync();
  return view;
}
