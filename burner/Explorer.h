// The explorer window's project side: the projects node of the tree, and a host window with the
// projects tree view and the list view that shows the contents of the selected node.
//
// TVCDExplorer does what the main window does with view objects: on a selection change it
// unloads the old object when its node is collapsed, clears its list, then loads, lists and asks
// the actions of the new one; it builds the tool bar and the popup menu from the actions' flags,
// passes drops of files from other programs to the object under the mouse, renames in place,
// deletes, and saves every project when it closes. It is not the whole main window: the
// hardware tree, the file-system views, the size bar and the menus of other units are not here.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "burner/ImageSaveAction.h"
#include "burner/Shell.h"
#include "project/DialogQuestions.h"
#include "project/views/ProjectViews.h"

class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The projects node of the explorer tree: one project node per project file, sorted.
class TTreeVCDFilesView : public TModelTreeData {
 public:
  TTreeVCDFilesView(TTreeVCDFiles* projects, QTreeWidget* tree, QTreeWidget* listView,
                    orv::project::IProjectQuestions* questions);
  TTreeVCDFiles* Projects() const { return static_cast<TTreeVCDFiles*>(Model()); }

  // A project node for an existing project file (or the one already shown for it); the node
  // is sorted in and the projects node expanded.
  TTreeVCDView* AddProject(const QString& fileName);
  TTreeVCDView* FindProject(const QString& fileName) const;
  // Saves every project; the first failure is shown. True when all were saved.
  bool SaveProjectList();

  void Sync() override;
  void SetupColumns(QTreeWidget* columns) override;

 private:
  orv::project::IProjectQuestions* FQuestions;
};

class TVCDExplorer : public QWidget {
  Q_OBJECT
 public:
  explicit TVCDExplorer(QWidget* parent = nullptr);
  ~TVCDExplorer() override;

  QTreeWidget* tvProjects = nullptr;
  QTreeWidget* lvList = nullptr;
  QToolBar* tbActions = nullptr;
  QLabel* lblContents = nullptr;
  QSplitter* splPanes = nullptr;

  TTreeVCDFilesView* ProjectsNode() const { return FProjectsNode; }
  TTreeData* Selected() const { return FSelected; }
  TObjectActionList* Actions() const { return FActions; }

  // Selects a tree object (as a click would).
  void SelectObject(TTreeData* data);
  // The Delete command on the focused view: the selected list items, or the selected tree node.
  void DeleteSelected(bool fromList);
  // The Properties command on the focused object.
  void ShowSelectedProperties(bool fromList);
  // The popup menu of the actions with flag $02 (UpdateActions runs first).
  QMenu* BuildPopupMenu(QWidget* parent);
  // A drop of data from another program at a point of the tree or the list (control coordinates).
  bool AcceptsDropAt(QWidget* control, QPoint point, TDropSource* source);
  void DropAt(QWidget* control, QPoint point, TDropSource* source);
  // A drop of view objects of the window itself (the dragged tree node, or the selected list
  // items) on the object at the point: each item the target accepts is dropped on it in turn,
  // with FDropCount and FDropIndex set, and the lists are refreshed once at the end.
  void DropItems(QWidget* control, QPoint point, const QList<TViewData*>& items);
  // The objects a drag from the tree or the list would carry (those with the drag flag).
  QList<TViewData*> DragSources(QWidget* control) const;
  // Saves every project (also done when the window closes).
  bool SaveAll();
  // "Save as ISO Image..." of a data track; the last image save started (null before any).
  void SaveISOImage(TTreeDataTrack* track);
  TImageSaveJob* ImageSave() const { return FImageSave.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CurrentChanged(QTreeWidgetItem* current);
  void RebuildToolBar();
  void ListDoubleClicked(QTreeWidgetItem* item);
  TViewData* DropTargetAt(QWidget* control, QPoint point);
  void RenameItem(QTreeWidget* view, QTreeWidgetItem* item, const QString& newText);
  void StartDrag(QTreeWidget* view);
  // Whether a view object still belongs to an item of the tree or the list.
  bool Alive(TViewData* data) const;
  friend class TRenameDelegate;
  friend class TExplorerTreeWidget;

  QList<TViewData*> FDragSources;  // the objects of a drag started here, while it runs

  TDialogProjectQuestions FQuestions;  // before the projects, which ask through it
  TTreeVCDFiles FProjects;
  TTreeVCDFilesView* FProjectsNode = nullptr;
  TTreeData* FSelected = nullptr;
  TObjectActionList* FActions = nullptr;
  bool FChanging = false;
  bool FClosed = false;  // saved when the window closed
  std::shared_ptr<TImageSaveJob> FImageSave;
};

// The program's own icons at the image indexes the views use (16 x 16 and 32 x 32), taken from
// the widget style where the program has no icon of its own.
void LoadProgramIcons();
