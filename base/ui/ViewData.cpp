/*
 * Joins tree nodes and list rows to the view objects that give them behaviour. Each item carries a
 * pointer to its object in DataRole, and the object points back to its item; destroying the object
 * destroys the item as well, so both links are cut in a fixed order. The selected tree object
 * fills the list with one TListLink per child, and a link passes renaming, drops and double clicks
 * on to its tree object. Changes to a child reach its row through UpdateChildLink, while
 * RefreshList clears and refills the whole list.
 */
#include "base/ui/ViewData.h"

#include <QFrame>
#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItem>

using namespace orv::ui;

namespace orv::ui {

TImageLists& ImageLists() {
  static TImageLists lists;
  return lists;
}

QIcon IconAt(const QList<QIcon>& list, int index) {
  // An index outside the list, such as the -1 used for no image, gives an empty icon.
  return index >= 0 && index < list.size() ? list[index] : QIcon();
}

}  // namespace orv::ui

namespace {

// A list item that sorts through its view object's Compare: the second item of a pair is asked
// with the first as Other.
class TViewItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    auto* mine = dynamic_cast<TListData*>(DataOf(const_cast<TViewItem*>(this)));
    auto* theirs = dynamic_cast<TListData*>(DataOf(const_cast<QTreeWidgetItem*>(&other)));
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (mine == nullptr || theirs == nullptr) return QTreeWidgetItem::operator<(other);
    // Ascending is passed even for a descending sort, since Qt swaps the two items itself. For
    // "Alpha" against "beta", the link of "beta" compares "alpha" with "beta", gets a negative
    // number, and "Alpha" comes first.
    return theirs->Compare(mine, column, true) < 0;
  }
};

// The parameter type makes every object a TViewData pointer before it becomes a number. DataOf
// converts back to exactly that type, and callers reach a derived class by dynamic_cast from
// there. Binding nullptr marks the item as having no object.
void Bind(QTreeWidgetItem* item, TViewData* data) {
  item->setData(0, DataRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(data)));
}

// BeginUpdate/EndUpdate of a view: EndUpdate always runs.
class TUpdateGuard {
 public:
  // The previous state is remembered, so an inner guard does not switch painting on while an outer
  // one still holds it off. A null widget is allowed.
  explicit TUpdateGuard(QWidget* w) : FWidget(w), FWas(w != nullptr && w->updatesEnabled()) {
    if (FWidget) FWidget->setUpdatesEnabled(false);
  }
  ~TUpdateGuard() {
    if (FWidget) FWidget->setUpdatesEnabled(FWas);
  }

 private:
  QWidget* FWidget;
  bool FWas;
};

// Both sides are lowered first, so captions that differ in case alone compare equal.
int CompareCaptions(const QString& a, const QString& b) {
  return QString::localeAwareCompare(a.toLower(), b.toLower());
}

}  // namespace

TViewData* DataOf(QTreeWidgetItem* item) {
  if (item == nullptr) return nullptr;
  // An item that was never bound has no value under the role; it reads as 0 and gives nullptr.
  return reinterpret_cast<TViewData*>(item->data(0, DataRole).value<quintptr>());
}

// Sorts the list but skips the work when the rows are already in order. Only neighbours need
// checking, so a sorted list costs one pass. Lists with automatic sorting and columns out of range
// go straight to Qt.
void SortListItems(QTreeWidget* list, int column, Qt::SortOrder order) {
  if (list->isSortingEnabled() || column < 0 || column >= list->columnCount()) {
    list->sortItems(column, order);
    return;
  }
  // The items compare by the list's sort column. A stable sort leaves a sequence without a
  // neighbour out of order as it is.
  list->header()->setSortIndicator(column, order);
  bool sorted = true;
  const int count = list->topLevelItemCount();
  for (int i = 0; sorted && i < count; ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    // sortItems orders children as well, and this pass does not look at them, so any item with
    // children forces a real sort.
    if (item->childCount() > 0) {
      sorted = false;
    } else if (i > 0) {
      QTreeWidgetItem* before = list->topLevelItem(i - 1);
      // Equal neighbours count as sorted in both directions: the test asks whether the pair is
      // reversed, not whether it is strictly ordered.
      sorted = order == Qt::AscendingOrder ? !(*item < *before) : !(*before < *item);
    }
  }
  if (!sorted) list->sortItems(column, order);
}

// ---------------------------------------------------------------------------------------------
// TViewData

void TViewData::SetUpdating(bool value) {
  if (value)
    Flags |= vfUpdating;
  else
    Flags &= ~vfUpdating;
}

// By default a rename accepts the new name unchanged; an override may alter it through the
// reference.
void TViewData::Rename(QString&, const QString&) {}

// ---------------------------------------------------------------------------------------------
// TTreeData

TTreeData::TTreeData(QTreeWidgetItem* node, QTreeWidget* listView) : FNode(node), FListView(listView) {
  if (FNode) {
    Bind(FNode, this);
    FNode->setData(0, ImageIndexRole, 1);
    FNode->setData(0, SelectedIndexRole, 0);
  }
}

// Children go first, while FNode is still valid for DeleteChildren. FNode is then cleared and the
// item unbound before it is deleted, so nothing reached during the deletion finds this
// half-destroyed object through DataOf.
TTreeData::~TTreeData() {
  FreeListControls();
  if (FNode == nullptr) return;
  QTreeWidget* tree = FNode->treeWidget();
  {
    TUpdateGuard guard(tree);
    DeleteChildren();
  }
  QTreeWidgetItem* node = FNode;
  FNode = nullptr;
  Bind(node, nullptr);
  delete node;
}

void TTreeData::DeleteChildren() {
  // Child 0 is taken each time because the rest move up after a deletion. The loop ends because
  // both branches remove the item from the node.
  while (FNode && FNode->childCount() > 0) {
    QTreeWidgetItem* child = FNode->child(0);
    if (TViewData* data = DataOf(child))
      delete data;  // removes its node
    else
      delete child;
  }
}

TTreeData* TTreeData::FirstChild() {
  return FNode && FNode->childCount() > 0 ? dynamic_cast<TTreeData*>(DataOf(FNode->child(0))) : nullptr;
}

TTreeData* TTreeData::NextChild(TTreeData* child) {
  if (FNode == nullptr || child == nullptr || child->FNode == nullptr) return nullptr;
  const int at = FNode->indexOfChild(child->FNode);
  // indexOfChild gives -1 for a node that is not a child of this one; without the test, -1 + 1
  // would return the first child.
  if (at < 0 || at + 1 >= FNode->childCount()) return nullptr;
  return dynamic_cast<TTreeData*>(DataOf(FNode->child(at + 1)));
}

TTreeData* TTreeData::Parent() {
  return FNode && FNode->parent() ? dynamic_cast<TTreeData*>(DataOf(FNode->parent())) : nullptr;
}

TTreeData* TTreeData::NextSibling() {
  if (FNode == nullptr) return nullptr;
  // A top-level node has no parent item, so its siblings have to be looked up in the tree widget.
  if (QTreeWidgetItem* parent = FNode->parent()) {
    const int at = parent->indexOfChild(FNode);
    return at + 1 < parent->childCount() ? dynamic_cast<TTreeData*>(DataOf(parent->child(at + 1))) : nullptr;
  }
  QTreeWidget* tree = FNode->treeWidget();
  if (tree == nullptr) return nullptr;
  const int at = tree->indexOfTopLevelItem(FNode);
  return at >= 0 && at + 1 < tree->topLevelItemCount()
             ? dynamic_cast<TTreeData*>(DataOf(tree->topLevelItem(at + 1)))
             : nullptr;
}

void TTreeData::SetUpdating(bool value) {
  TViewData::SetUpdating(value);
  // RefreshList does nothing while vfUpdating is set, so many changes made in between cost one
  // refill here.
  if (!value) RefreshList();
}

QString TTreeData::GetCaption() { return FNode ? FNode->text(0) : QString(); }

void TTreeData::SetCaption(const QString& value) {
  if (FNode) FNode->setText(0, value);
}

QIcon TTreeData::GetIcon() {
  return FNode ? IconAt(ImageLists().LargeCustom, FNode->data(0, ImageIndexRole).toInt()) : QIcon();
}

void TTreeData::BeginEdit() {
  if (FNode && FNode->treeWidget()) FNode->treeWidget()->editItem(FNode, 0);
}

void TTreeData::Delete() {
  // The parent's list link holds a plain pointer to this object and must be removed before the
  // object is gone. Nothing may touch the object after this method.
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(1, this);
  delete this;
}

void TTreeData::AddChildListItem(QTreeWidget* items, QTreeWidgetItem* child) {
  if (auto* data = dynamic_cast<TTreeData*>(DataOf(child))) data->CreateListItem(items);
}

void TTreeData::SetupColumns(QTreeWidget* columns) {
  TUpdateGuard guard(columns);
  columns->clear();
  columns->setColumnCount(1);
  columns->setHeaderLabels({QStringLiteral("Name")});
  columns->setColumnWidth(0, 200);
}

void TTreeData::SetCut(bool value) {
  // An unchanged value returns early, so repeating a cut does not collapse a node the user has
  // expanded again.
  if (value == FCut) return;
  FCut = value;
  if (FNode) {
    FNode->setData(0, CutRole, value);
    FNode->setForeground(0, value ? QBrush(Qt::gray) : QBrush());
    if (value) FNode->setExpanded(false);
  }
}

bool TTreeData::IsSelected() const {
  return FNode && FNode->treeWidget() && FNode->treeWidget()->currentItem() == FNode;
}

// Refills the list from the node's children. The columns are set up again only when the view style
// differs from the previous one, so a refresh, which passes its own style, keeps the widths the
// user has set. The clear below frees items but not their view objects; ClearList has to run first
// when the list holds any.
void TTreeData::FillList(std::int32_t previousStyleId) {
  if (FListView == nullptr) return;
  // The list is no drop target while its rows are being replaced; it becomes one again at the end.
  RevokeControlDropTarget(FListView);
  FListView->clear();
  PrepareListView();
  if (previousStyleId != FViewStyleId) SetupColumns(FListView);
  FListView->setSelectionMode((Flags & vfMultiSelect) ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
  SetListImages(1);
  if (FNode) {
    for (int i = 0; i < FNode->childCount(); ++i) AddChildListItem(FListView, FNode->child(i));
  }
  FListView->sortItems(0, Qt::AscendingOrder);
  // NoUpdate gives the keyboard a starting row without selecting it.
  if (FListView->topLevelItemCount() > 0)
    FListView->setCurrentItem(FListView->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
  RegisterControlDropTarget(FListView);
}

void TTreeData::ClearList() {
  if (FListView == nullptr) return;
  // Painting stays off until the guard leaves, so the rows do not vanish one by one.
  TUpdateGuard guard(FListView);
  FreeListControls();
  if (FListView->selectionMode() == QAbstractItemView::ExtendedSelection ||
      FListView->selectionMode() == QAbstractItemView::MultiSelection) {
    FListView->clearSelection();
    // Only what is still selected: a deselection is a selection change the view handles per item.
    for (int i = 0; i < FListView->topLevelItemCount(); ++i)
      if (QTreeWidgetItem* item = FListView->topLevelItem(i); item->isSelected()) item->setSelected(false);
  }
  for (int i = FListView->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = FListView->topLevelItem(i);
    if (auto* data = dynamic_cast<TListData*>(DataOf(item))) {
      data->FItem = nullptr;  // the item is cleared below, not freed twice
      Bind(item, nullptr);
      delete data;
    }
  }
  FListView->clear();
}

void TTreeData::RefreshList() {
  // The list shows the content of the current node, so another node must not overwrite it.
  if (!IsSelected() || (Flags & vfUpdating)) return;
  ClearList();
  FillList(FViewStyleId);
}

QTreeWidgetItem* TTreeData::CreateListItem(QTreeWidget* items) {
  auto* item = new TViewItem(items);
  const int image = FNode ? FNode->data(0, ImageIndexRole).toInt() : -1;
  item->setData(0, ImageIndexRole, image);
  item->setIcon(0, IconAt(ImageLists().SmallCustom, image));
  // The link is not leaked: its base constructor binds it to the item, and ClearList or
  // LinkChanged finds and deletes it there.
  new TListLink(item, this);
  return item;
}

std::int32_t TTreeData::Compare(TViewData* other) {
  return other ? CompareCaptions(GetCaption(), other->GetCaption()) : 1;
}

void TTreeData::Select() {
  if (FNode && FNode->treeWidget()) FNode->treeWidget()->setCurrentItem(FNode);
}

// Finds the row of one child and tells it what changed: 0 for the caption, 1 for removal, 2 for
// the image. If this node is not the current one, its children have no rows to update.
void TTreeData::UpdateChildLink(std::uint8_t kind, TTreeData* child) {
  if (!IsSelected() || FListView == nullptr) return;
  for (int i = 0; i < FListView->topLevelItemCount(); ++i) {
    if (auto* link = dynamic_cast<TListLink*>(DataOf(FListView->topLevelItem(i)))) {
      if (link->FTreeData == child) {
        link->LinkChanged(kind);
        // Leaves at once, because kind 1 has deleted the row and the loop's index no longer fits.
        return;
      }
    }
  }
}

std::int32_t TTreeData::GetCheckState() const {
  if (FNode == nullptr) return 0;
  const int state = FNode->data(0, StateIndexRole).toInt();
  return state < 0 ? 0 : state;
}

// Sets this node's state and, if recursive, that of all tree objects below it. A parent in another
// state becomes 3, partly checked, and passes that on upwards in the same way. Checking one child
// (2) under an unchecked parent (1) therefore turns the parent and its ancestors to 3.
void TTreeData::SetCheckState(std::int32_t state, bool recursive) {
  if (FNode == nullptr) return;
  if (TTreeData* parent = Parent()) {
    if (parent->GetCheckState() != state) parent->SetCheckState(3, false);
  }
  const int value = state & 0x7F;
  // Must be stored before the children are visited: each child compares itself with its parent,
  // and an old value here would turn this node to 3.
  FNode->setData(0, StateIndexRole, value);
  // Shown as the item's check box: 1 unchecked, 2 checked, 3 partly checked.
  if (value >= 1 && value <= 3)
    FNode->setCheckState(0, value == 2 ? Qt::Checked : value == 3 ? Qt::PartiallyChecked : Qt::Unchecked);
  if (recursive) {
    for (int i = 0; i < FNode->childCount(); ++i)
      if (auto* child = dynamic_cast<TTreeData*>(DataOf(FNode->child(i)))) child->SetCheckState(state, true);
  }
}

void TTreeData::ToggleCheckState() {
  const int state = GetCheckState();
  // Unchecked and partly checked both go to checked; 2 goes to 1, and so does 0, a node without a
  // state yet.
  SetCheckState(state == 1 || state == 3 ? 2 : 1, true);
}

void TTreeData::SetListImages(std::int32_t kind) {
  if (FListView == nullptr || (kind != 0 && kind != 1)) return;
  FListView->setProperty("ListImages", kind);
}

void TTreeData::PrepareListView() {
  if (FListView == nullptr) return;
  FreeListControls();
  // Has to be read before the list is shown, or the drop target would not be registered again
  // below.
  const bool wasHidden = FListView->isHidden();
  FListView->setVisible(true);
  FListView->setEnabled(true);
  FListView->setHeaderHidden(false);
  if (auto* panel = qobject_cast<QFrame*>(FListView->parentWidget()))
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  if (wasHidden) RegisterControlDropTarget(FListView);
}

// The tree object takes over the control and deletes it in FreeListControls. The guarded pointer
// allows for a control that its parent widget has deleted earlier; deleting the resulting null
// does nothing.
void TTreeData::AddListControl(QWidget* control) {
  if (!FListControls) FListControls = std::make_unique<std::vector<QPointer<QWidget>>>();
  FListControls->emplace_back(control);
}

void TTreeData::FreeListControls() {
  if (!FListControls) return;
  for (auto& c : *FListControls) delete c.data();
  FListControls.reset();
}

// ---------------------------------------------------------------------------------------------
// TListData, TListLink

TListData::TListData(QTreeWidgetItem* listItem) : FItem(listItem) {
  if (FItem) Bind(FItem, this);
}

TListData::~TListData() {
  if (FItem) {
    // Unbound first, so that the dying item no longer leads to this object. ClearList sets FItem
    // to null to skip this part.
    Bind(FItem, nullptr);
    delete FItem;
  }
}

QString TListData::GetCaption() { return FItem ? FItem->text(0) : QString(); }
void TListData::SetCaption(const QString& value) {
  if (FItem) FItem->setText(0, value);
}
QIcon TListData::GetIcon() {
  return FItem ? IconAt(ImageLists().LargeCustom, FItem->data(0, ImageIndexRole).toInt()) : QIcon();
}
void TListData::DblClick() {
  if (GetFlags() & vfDblClickProperties) ShowProperties();
}
// The base class has no order of its own; a descendant whose rows are sorted has to override this.
std::int32_t TListData::Compare(TListData*, std::int32_t, bool) { throw EAbstractError(); }
QString TListData::GetCaptionText() const { return FItem ? FItem->text(0) : QString(); }

TListLink::TListLink(QTreeWidgetItem* listItem, TTreeData* treeData)
    : TListData(listItem), FTreeData(treeData) {
  if (FItem && treeData->FNode) FItem->setData(0, OverlayIndexRole, treeData->FNode->data(0, OverlayIndexRole));
  if (FItem) FItem->setText(0, treeData->GetListCaption());
}

void TListLink::Rename(QString& newName, const QString& oldName) {
  // The tree object may correct newName through the reference, so it is asked before the caption
  // is set.
  FTreeData->Rename(newName, oldName);
  FTreeData->SetCaption(newName);
}

void TListLink::BeginEdit() {
  if (FItem && FItem->treeWidget()) FItem->treeWidget()->editItem(FItem, 0);
}

void TListLink::DropOn(TDropSource* source) {
  // The tree object handles the drop and reads the count and position from its own fields, so they
  // are copied before the call.
  FTreeData->FDropCount = FDropCount;
  FTreeData->FDropIndex = FDropIndex;
  FTreeData->DropOn(source);
}

void TListLink::DblClick() { FTreeData->Select(); }

std::int32_t TListLink::Compare(TListData* other, std::int32_t, bool ascending) {
  // The other caption comes first, the reverse of the usual order, because the sort asks the
  // second row with the first as Other. A negative result thus means that Other belongs before
  // this row.
  const int result = CompareCaptions(other ? other->GetCaption() : QString(), GetCaption());
  return ascending ? result : -result;
}

void TListLink::LinkChanged(std::uint8_t kind) {
  switch (kind) {
    case 0:
      if (FItem) FItem->setText(0, FTreeData->GetListCaption());
      break;
    case 1:
      // No member may be used after this, and UpdateChildLink returns without touching the link
      // again.
      delete this;  // frees the item too
      break;
    case 2:
      if (FItem) {
        const int image = FTreeData->GetImageIndex();
        FItem->setData(0, ImageIndexRole, image);
        FItem->setIcon(0, IconAt(ImageLists().SmallCustom, image));
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------

TObjectAction* CreateObjectAction(TObjectActionList* list, const QString& caption,
                                  const QString& hint, std::uint8_t flags,
                                  std::int32_t imageIndex, std::function<void()> onExecute) {
  auto* action = new TObjectAction(list);
  action->setText(caption);
  action->setToolTip(hint);
  action->setStatusTip(hint);
  action->ImageIndex = imageIndex;
  if (imageIndex >= 0) action->setIcon(IconAt(ImageLists().SmallCustom, imageIndex));
  action->setVisible(!(flags & oaInvisible));
  action->setEnabled(!(flags & oaDisabled));
  action->setSeparator(flags & oaSeparator);
  action->setCheckable(flags & oaCheckButton);
  action->FFlags = flags;
  // The action is also the context object, so the connection and the stored function go away with
  // it.
  if (onExecute) QObject::connect(action, &QAction::triggered, action, [fn = std::move(onExecute)] { fn(); });
  list->Actions.append(action);
  return action;
}

void SetNodeBold(QTreeWidgetItem* node, bool bold) {
  if (node == nullptr) return;
  // The node's own font is copied and changed, which keeps its family and size.
  QFont font = node->font(0);
  font.setBold(bold);
  node->setFont(0, font);
}
