// The explorer's view objects of a disc project: the project node, its tracks, the folders of a
// data track and their files.
//
// The project model (project/) is headless; these objects bind it to the explorer's tree and
// list views. Each is a TTreeData that holds a plain pointer to its model node and hands the
// view operations to the model. The model node owns its view object (TModelNode::SetView, as
// each node owns its automation object): when the model frees a node, its view object and tree
// node go with it, children first. Freeing a view object (its tree node removed by the view
// side) only unbinds it from the node.
//
// The model changes only through the operations below or through the model's own calls; after
// each change the view side calls Sync, which makes the tree nodes mirror the model's children
// (created, moved, reordered, captions and flags), and RefreshList of the selected object.
//
// Questions and messages of the model go through the project's IProjectQuestions (the explorer
// installs its dialogs); the windows that other units build (the new-track wizard, the write
// action, the label editor, the property dialogs) are reached through TProjectViewServices.
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

#include "base/ui/ViewData.h"
#include "project/ModelNode.h"
#include "project/views/AudioPane.h"

class TTreeVCD;
class TTreePersistentData;
class TTreeFileFolder;
class TTreeDataTrack;
class TFolderFile;

// Image indexes of the program's own icons that the project views use.
enum : std::int32_t {
  iiProject = 2, iiProjectOpen = 3, iiDataTrack = 4, iiAudioTrack = 5, iiImageTrack = 6,
  iiCustomTrack = 7, iiFolder = 8, iiFolderOpen = 9, iiFile = 10, iiUnavailable = 11,
};

// The delete confirmation of folders and files (a Yes/No box through the dialog service, so a
// script or a window-less run is asked too): caption "Comfirm deletion of folders" or "Confirm
// deletion of files"; "Are you sure you want to delete these %d objects?" for two or more items,
// else the folder's text ("... the folder "%s" and all of its contents?") or the file's ("...
// delete "%s"?"). Returns IDYES (6) or IDNO (7).
struct TConfirmDeleteDlg {
  static int Execute(bool folders, int count, const QString& name, QWidget* owner = nullptr);
};

// The windows and jobs of other units that the project's actions start. Each may be empty; an
// action whose service is missing is created disabled.
struct TProjectViewServices {
  std::function<void(TTreeVCD*)> WriteDisc;                // "Write" (the write action)
  std::function<bool(TTreeVCD*)> NewTrack;                 // "&New Track" (the wizard); true: added
  std::function<void(TTreeVCD*)> EditLabel;                // "&Label"
  std::function<void(TTreeVCD*)> ShowProjectProperties;    // the project's property dialog
  std::function<void(TTreePersistentData*)> ShowTrackProperties;
  std::function<bool(TTreeDataTrack*)> ShowDataTrackProperties;  // true: the sheet closed with OK
  std::function<void(TTreeFileFolder*)> ShowFolderProperties;
  std::function<void(TFolderFile*)> ShowFileProperties;
  // "Save as &ISO Image..." of a data track.
  std::function<void(TTreeDataTrack*)> SaveISOImage;
  // "&Multi-Session..." of a data track.
  std::function<void(TTreeDataTrack*)> ImportMultisession;
  // The folder browser ("Select a folder to add to the vororod UD."); empty: cancelled.
  std::function<QString(const QString& title)> SelectFolder;
  // The open dialog for adding files; empty: cancelled.
  std::function<QStringList()> SelectFiles;
  // "Are you sure you want to delete the folder "%s" and all of its contents?" (true: Yes).
  std::function<bool(const QString& folderName)> ConfirmDeleteFolder;
  // Moving a project file to the wastebasket; false when it was not moved.
  std::function<bool(const QString& fileName)> MoveToTrash;
  std::function<void()> Beep;
  // Selects the projects node (before a project leaves the tree) and rebuilds what shows the
  // list of projects.
  std::function<void(TTreeVCD*)> ProjectRemoved;
  // Tracks of a disc in a drive dropped on a project (the drives are the program's): whether
  // the project takes the dragged object, and the drop (DropIndex: its place in a drop of
  // several objects, from 0).
  std::function<bool(TTreeVCD*, TDropSource*)> AcceptsDiscTrack;
  std::function<void(TTreeVCD*, TDropSource*, std::int32_t dropIndex)> DropDiscTrack;
};
TProjectViewServices& ProjectViewServices();

// The base of the project's view objects: a tree object bound to one model node.
class TModelTreeData : public TTreeData {
 public:
  // Creates the tree node under Parent (a top-level node of Tree when Parent is null) at Index
  // (-1: last), binds it to Model and makes the model own it.
  TModelTreeData(orv::project::TModelNode* model, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                 QTreeWidget* listView);
  ~TModelTreeData() override;

  orv::project::TModelNode* Model() const { return FModel; }
  // The view object of a model node, or null.
  static TModelTreeData* ViewOf(const orv::project::TModelNode* model);
  // Makes the tree mirror the model: caption, flags and icons of this node, and its children
  // (created, reordered, removed), recursively for children that have their own children shown.
  virtual void Sync();
  // A new view object for a model child (the kind's class); null for a node without a view.
  virtual TModelTreeData* CreateChildView(orv::project::TModelNode* child, int index);

  void SetUpdating(bool value) override;
  void SetCaption(const QString& value) override;
  std::int32_t Compare(TViewData* other) override;

  // Called when a view object goes away (the explorer forgets it as its selection).
  static std::function<void(TModelTreeData*)> OnDestroyed;

 protected:
  void SyncChildren();
  // The icon of the node (image and selected index).
  void SetIcons(std::int32_t image, std::int32_t selected);
  // RefreshList of whichever object of the same tree is selected.
  void RefreshSelected();
  // Takes an embedded pane (player, editor, arranger) out of the list controls and releases it
  // (TAudioPanePlayer::Release); Pane is null afterwards.
  void ReleasePane(QPointer<TAudioPanePlayer>& pane);
  // Shows a pane made in the list's panel in place of the list, as one of the list controls.
  void EmbedPane(TAudioPanePlayer* pane);

 private:
  friend class TModelViewLink;
  orv::project::TModelNode* FModel;
  class TModelViewLink* FLink = nullptr;
};

// The project node.
class TTreeVCDView : public TModelTreeData {
 public:
  TTreeVCDView(TTreeVCD* project, QTreeWidget* tree, QTreeWidgetItem* parent, int index, QTreeWidget* listView);
  TTreeVCD* Project() const;

  // The project's own actions live in the window's action list, which is made anew for every
  // selected node: they are gone once another node (one of its tracks, say) has been selected.
  QPointer<TObjectAction> FArrangerAction;
  QPointer<TObjectAction> FMoveUpAction;
  QPointer<TObjectAction> FMoveDownAction;
  bool FArrangerView = false;
  QPointer<TAudioPanePlayer> FArranger;  // the arranger shown in the list pane

  ~TTreeVCDView() override;
  void Sync() override;
  // With the arranger view on: the audio arranger in place of the track list.
  void FillList(std::int32_t previousStyleId) override;
  void ClearList() override;
  TModelTreeData* CreateChildView(orv::project::TModelNode* child, int index) override;
  void LoadChildren(std::int32_t param) override;
  void UnloadChildren() override;
  void SetupColumns(QTreeWidget* columns) override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  void ShowProperties() override;
  void Rename(QString& newName, const QString& oldName) override;
  bool CanDelete() override { return true; }
  void Delete() override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  void DropFiles(const QStringList& files) override;
  void CreateActions(TObjectActionList* list) override;

  // Writes the project file (errors shown); true when it was written.
  bool Save();
  // Takes the project out of the tree (and the projects list) without touching its file; the
  // project and this view are freed.
  void RemoveFromTree();
  void NewTrack();
  void MoveSelectedUp();
  void MoveSelectedDown();
  void ToggleArranger();

 private:
  // The one selected list item's track, or null.
  TTreePersistentData* SelectedTrack() const;
};

// A track of any kind that is no data track: audio, image and custom tracks.
class TTrackView : public TModelTreeData {
 public:
  TTrackView(TTreePersistentData* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
             QTreeWidget* listView);
  ~TTrackView() override;
  TTreePersistentData* Track() const;

  void Sync() override;
  QString GetListCaption() override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  void ShowProperties() override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  bool CanDelete() override;
  void Delete() override;
  void CreateActions(TObjectActionList* list) override;
  // The list pane of an audio track shows its player or editor (AudioPane.h); an image track's
  // stays empty.
  void FillList(std::int32_t previousStyleId) override;
  void ClearList() override;
  void RefreshList() override;

  // "&Edit": the track's file in the configured wave editor.
  void EditTrack();
  // "Extract": an MP3 source becomes a wave file beside it (named so no file is replaced),
  // which is then the track's source.
  void ExtractToWave();

  QPointer<TAudioPanePlayer> FPlayer;
  std::uint8_t FPlayerKind = 0;  // 0 the simple wave player, 1 the wave editor
  bool FConverting = false;      // an extraction runs: no player and no actions meanwhile
};

// A folder of a data track (and, through TDataTrackView, the data track itself).
class TFolderView : public TModelTreeData {
 public:
  TFolderView(TTreeFileFolder* folder, QTreeWidget* tree, QTreeWidgetItem* parent, int index, QTreeWidget* listView);
  TTreeFileFolder* Folder() const;

  void Sync() override;
  TModelTreeData* CreateChildView(orv::project::TModelNode* child, int index) override;
  std::int32_t GetImageIndex() override { return iiFolder; }
  void SetupColumns(QTreeWidget* columns) override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  void FillList(std::int32_t previousStyleId) override;
  void ShowProperties() override;
  void Rename(QString& newName, const QString& oldName) override;
  bool CanDelete() override;
  void Delete() override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  void DropFiles(const QStringList& files) override;
  void CreateActions(TObjectActionList* list) override;

  // The actions' handlers.
  void NewFolder();
  void AddFilesDialog();
  void AddFolderDialog();
  void RefreshFilesAction();
  // Adds disk files and folders (the "Adding" operation of a drop, inside the project's
  // FAddFlags), then brings tree and list up to date.
  void AddPaths(const QStringList& paths);

 protected:
  void AddFolderActions(TObjectActionList* list);
  // After the folder tree changed: tree nodes, list, the size bar, and the project file.
  void FolderTreeChanged();
};

// The data track: the root folder of its tree, and a track of the project.
class TDataTrackView : public TFolderView {
 public:
  TDataTrackView(TTreeDataTrack* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index, QTreeWidget* listView);
  TTreeDataTrack* DataTrack() const;

  void Sync() override;
  std::int32_t GetImageIndex() override { return iiDataTrack; }
  QString GetListCaption() override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  void ShowProperties() override;
  void Rename(QString& newName, const QString& oldName) override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  bool CanDelete() override;
  void Delete() override;
  void CreateActions(TObjectActionList* list) override;
};

// The list item of a track in the project's list: sorted by track number, retitled in place,
// reordered by dragging one track onto another.
class TListTrackLink : public TListLink {
 public:
  TListTrackLink(QTreeWidgetItem* item, TModelTreeData* track);
  TTreePersistentData* Track() const;
  std::uint16_t GetFlags() override { return TListLink::GetFlags() | vfRename; }
  void Rename(QString& newName, const QString& oldName) override;
  std::int32_t Compare(TListData* other, std::int32_t column, bool ascending) override;
  void LinkChanged(std::uint8_t kind) override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
};

// The list item of a subfolder in its folder's list.
class TListLinkFolder : public TListLink {
 public:
  using TListLink::TListLink;
  std::int32_t Compare(TListData* other, std::int32_t column, bool ascending) override;
};

// The list item of a file entry in its folder's list.
class TListFile final : public TListData {
 public:
  TListFile(QTreeWidgetItem* item, TFolderFile* entry, TFolderView* folder);
  TFolderFile* FFile;  // not owned
  TFolderView* FFolderView;

  void ShowProperties() override;
  bool CanDelete() override { return false; }
  void Delete() override;
  void Rename(QString& newName, const QString& oldName) override;
  std::int32_t Compare(TListData* other, std::int32_t column, bool ascending) override;
};

// The names of the medium kinds shown in the projects list.
QString MediumKindName(std::uint8_t kind);
// A project view under Parent (any tree object: the explorer's projects node, or a test's root).
TTreeVCDView* CreateProjectView(TTreeVCD* project, TTreeData* parent, int index = -1);
// The file names among a drag's data (local files only).
QStringList DroppedFiles(TDropSource* source);
