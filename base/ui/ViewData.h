// The view objects of the explorer window: the data side of its tree view and list view.
//
// Every tree node carries a TTreeData, every list item a TListData (stored in the item's
// Qt::UserRole as a pointer; DataOf() reads it back). A TTreeData owns its node and, through
// it, the data of its child nodes; a TListData owns its item. Projects, tracks, folders and
// devices are descendants that override the virtual operations. The explorer's list view is a
// QTreeWidget in report form (the explorer switches its view style).
//
// The unit also supplies the actions a view object contributes (TObjectAction, TObjectActionList,
// CreateObjectAction), the status output of device operations (TDeviceStatusDisplay) and
// SetNodeBold. Main thread only.
#pragma once

#include <QAction>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/ui/OleDrop.h"
#include "platform/vcl/Exception.h"

class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TObjectActionList;

// Flag bits of TViewData::Flags.
enum : std::uint16_t {
  vfProperties = 0x0001,
  vfRename = 0x0002,
  vfDelete = 0x0004,
  vfDrag = 0x0008,
  vfLoaded = 0x0020,
  vfUpdating = 0x0040,
  vfDblClickProperties = 0x0080,
  vfMultiSelect = 0x0100,
  vfBold = 0x0400,
};

// Raised by an operation a descendant had to implement and did not.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

// Item roles where the view objects keep the class library's node indexes.
namespace orv::ui {
constexpr int DataRole = Qt::UserRole;
constexpr int ImageIndexRole = Qt::UserRole + 1;
constexpr int SelectedIndexRole = Qt::UserRole + 2;
constexpr int StateIndexRole = Qt::UserRole + 3;
constexpr int OverlayIndexRole = Qt::UserRole + 4;
constexpr int CutRole = Qt::UserRole + 5;

// The program's shared image lists (filled by the shared menus module): the program's own icons
// and the system's file icons, large and small, indexed by image index.
struct TImageLists {
  QList<QIcon> LargeCustom, SmallCustom, LargeSys, SmallSys;
};
TImageLists& ImageLists();
QIcon IconAt(const QList<QIcon>& list, int index);
}  // namespace orv::ui

class TViewData : public TDropSource {
 public:
  TViewData() = default;
  ~TViewData() override = default;
  TViewData(const TViewData&) = delete;
  TViewData& operator=(const TViewData&) = delete;

  std::int32_t FDropCount = 0;
  std::int32_t FDropIndex = 0;
  std::uint16_t Flags = 0;

  virtual void SetUpdating(bool value);
  virtual std::int32_t GetImageIndex() { return -1; }
  virtual QString GetCaption() { return QString(); }
  virtual void SetCaption(const QString&) {}
  virtual QIcon GetIcon() { return QIcon(); }
  virtual std::uint16_t GetFlags() { return Flags; }
  virtual void ShowProperties() { ShowPropertyPage(0); }
  virtual void ShowPropertyPage(std::int32_t) {}
  // An implementation that refuses the name sets newName back to oldName.
  virtual void Rename(QString& newName, const QString& oldName);
  virtual void BeginEdit() { throw EAbstractError(); }
  virtual bool AcceptsDrop(TDropSource*) { return false; }
  virtual void DropFiles(const QStringList&) {}
  virtual void DropOn(TDropSource*) {}
  virtual void CreateActions(TObjectActionList*) {}
  virtual QString GetDescription() { return QString(); }
  virtual void UpdateActions() {}
  virtual bool CanDelete() { return false; }
  virtual void Delete() {}

  void SetFlags(std::uint16_t value) { Flags = value; }
};

class TListData;

class TTreeData : public TViewData {
 public:
  // Binds the node (its data is this object; image index 1, selected index 0).
  TTreeData(QTreeWidgetItem* node, QTreeWidget* listView);
  // Frees the data of every child node first, then the own node.
  ~TTreeData() override;

  QObject* FAutomationObject = nullptr;  // kept by descendants
  bool FCut = false;
  std::int16_t FSortColumn = 0;
  std::int32_t FViewStyleId = 0;
  QTreeWidgetItem* FNode = nullptr;
  QTreeWidget* FListView = nullptr;
  std::unique_ptr<std::vector<QPointer<QWidget>>> FListControls;

  void SetUpdating(bool value) override;
  QString GetCaption() override;
  void SetCaption(const QString& value) override;
  QIcon GetIcon() override;
  void BeginEdit() override;
  void Delete() override;

  virtual void AddChildListItem(QTreeWidget* items, QTreeWidgetItem* child);
  virtual void SetupColumns(QTreeWidget* columns);
  virtual void SetCut(bool value);
  virtual QObject* GetAutomationObject() { return FAutomationObject; }
  virtual void LoadChildren(std::int32_t) {}
  virtual void UnloadChildren() {}
  virtual QString GetListCaption() { return GetCaption(); }
  virtual void FillList(std::int32_t previousStyleId);
  virtual void ClearList();
  virtual void RefreshList();
  virtual QTreeWidgetItem* CreateListItem(QTreeWidget* items);
  virtual std::int32_t Compare(TViewData* other);
  virtual void Select();

  void DeleteChildren();
  TTreeData* FirstChild();
  TTreeData* NextChild(TTreeData* child);
  TTreeData* NextSibling();
  TTreeData* Parent();
  void UpdateChildLink(std::uint8_t kind, TTreeData* child);
  // Check states in the node's state index: 1 unchecked, 2 checked, 3 partly checked.
  void SetCheckState(std::int32_t state, bool recursive);
  std::int32_t GetCheckState() const;
  // A click on the state image or the space key: 1 and 3 become 2, anything else 1, recursively.
  void ToggleCheckState();
  void SetListImages(std::int32_t kind);
  void PrepareListView();
  void AddListControl(QWidget* control);
  void FreeListControls();
  // Whether this object's node is the tree's selection (its children are listed).
  bool IsSelected() const;
};

class TListData : public TViewData {
 public:
  explicit TListData(QTreeWidgetItem* listItem);
  // Frees the item (when FItem is set).
  ~TListData() override;
  QTreeWidgetItem* FItem = nullptr;

  QString GetCaption() override;
  void SetCaption(const QString& value) override;
  QIcon GetIcon() override;
  virtual void DblClick();
  virtual std::int32_t Compare(TListData* other, std::int32_t column, bool ascending);
  QString GetCaptionText() const;
};

class TListLink : public TListData {
 public:
  TListLink(QTreeWidgetItem* listItem, TTreeData* treeData);
  TTreeData* FTreeData;

  void SetUpdating(bool value) override { FTreeData->SetUpdating(value); }
  std::uint16_t GetFlags() override { return FTreeData->GetFlags(); }
  void ShowProperties() override { FTreeData->ShowProperties(); }
  bool AcceptsDrop(TDropSource* source) override { return FTreeData->AcceptsDrop(source); }
  void DropFiles(const QStringList& files) override { FTreeData->DropFiles(files); }
  void CreateActions(TObjectActionList* list) override { FTreeData->CreateActions(list); }
  void UpdateActions() override { FTreeData->UpdateActions(); }
  bool CanDelete() override { return FTreeData->CanDelete(); }
  void Delete() override { FTreeData->Delete(); }
  void Rename(QString& newName, const QString& oldName) override;
  void BeginEdit() override;
  void DropOn(TDropSource* source) override;
  void DblClick() override;
  std::int32_t Compare(TListData* other, std::int32_t column, bool ascending) override;
  // 0 caption read again, 1 the tree object goes away (the link frees itself and its item),
  // 2 image index read again; other kinds change nothing.
  virtual void LinkChanged(std::uint8_t kind);
};

// The view object bound to a tree node or list item, or nullptr.
TViewData* DataOf(QTreeWidgetItem* item);
// QTreeWidget::sortItems, which first sees whether the top-level items (without children) are in
// that order already: a sort of a long list compares far more often than that check does.
void SortListItems(QTreeWidget* list, int column, Qt::SortOrder order);

// --- actions ---------------------------------------------------------------------------------

// Creation flags of TObjectAction.
enum : std::uint8_t {
  oaToolButton = 0x01,
  oaMenuItem = 0x02,
  oaToolBar = 0x08,
  oaSeparator = 0x10,
  oaDisabled = 0x20,
  oaInvisible = 0x40,
  oaCheckButton = 0x80,
};

class TObjectAction : public QAction {
  Q_OBJECT
 public:
  explicit TObjectAction(QObject* owner) : QAction(owner) {}
  std::uint8_t FFlags = 0;
  TObjectActionList* FSubActions = nullptr;
  std::int32_t ImageIndex = -1;
};

class TObjectActionList : public QObject {
  Q_OBJECT
 public:
  explicit TObjectActionList(QObject* owner = nullptr) : QObject(owner) {}
  QList<TObjectAction*> Actions;
  std::function<void(QWidget* window, QToolBar* toolBar)> OnBuildToolBar;
  QPointer<QToolBar> FToolBar;
  void* FData1 = nullptr;  // kept for the handler by the object that creates the list
  void* FData2 = nullptr;
};

TObjectAction* CreateObjectAction(TObjectActionList* list, const QString& caption,
                                  const QString& hint, std::uint8_t flags,
                                  std::int32_t imageIndex, std::function<void()> onExecute);

// --- device status ---------------------------------------------------------------------------

// Status output of device operations on the explorer's status bar.
class TDeviceStatusDisplay {
 public:
  virtual ~TDeviceStatusDisplay() = default;
  std::int32_t Max = 0;
  std::int32_t Position = 0;
  virtual void SetStatusText(const QString& text) = 0;
  virtual void StartProgress(std::int32_t max) = 0;
  virtual void SetProgress(std::int32_t position) = 0;
  // A busy progress stepping every IntervalMs over 10 steps; 0 or less stops it, bar full.
  virtual void SetAnimation(std::int32_t intervalMs) = 0;
  virtual void SetBusy(bool busy) = 0;
  // A 16x16 icon of the program's resources beside the text.
  virtual void SetIcon(const QString& name) = 0;
};

void SetNodeBold(QTreeWidgetItem* node, bool bold);
