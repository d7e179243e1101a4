// The album side of reelmark's main window: the project tree of a photo album project (top node,
// one node per album, one per picture), the picture list and the thumbnails of the selected
// album, the picture page, adding pictures (drops, folders, the picture dialogue), removing
// pictures and albums, and the moves of pictures, albums and videos.
//
// Album nodes carry their album's number (from 1, its place in the project's album list; the
// tree keeps the list's order), picture nodes their picture. The picture list and the thumbnails
// know their pictures by the same objects, so every action reaches a picture through one key.
#pragma once

#include <QObject>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "authoring/core/VideoCD.h"
#include "authoring/ui/PictureThumbnails.h"

class TMainForm;
class TTwainSourceManager;
class QListView;
class QMenu;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace orv::authoring::ui {

// The icon styles of a list view: 0 large icons, 1 small icons in rows, 2 a list in columns.
void SetIconListStyle(QListView* view, int style);

class TAlbumPreviews;
class TPictureEditor;

class TAlbumViews : public QObject {
  Q_OBJECT
 public:
  explicit TAlbumViews(TMainForm& form);
  ~TAlbumViews() override;

  // The project code's view calls (TMainFormServices), forwarded by the main window.
  void ResetAlbumViews(const QString& projectName);
  void AddAlbumView(const TAlbumObject& album, int albumNumber);
  void AddPictureView(const TImageObject& picture, int albumNumber);
  void SelectFirstAlbum();
  // Lets go of the open project before it is freed: the picture list, the thumbnails and the
  // picture editor show none of its pictures any more.
  void ReleaseProject();

  // Nodes of the tree.
  QTreeWidgetItem* TopNode() const;
  QTreeWidgetItem* AlbumNode(int albumNumber) const;
  static int AlbumNumberOf(const QTreeWidgetItem* node);  // 0: no album node
  static TImageObject* PictureOf(const QTreeWidgetItem* node);
  TAlbumObject* AlbumOf(const QTreeWidgetItem* albumNode) const;
  // The selected album node (null when the selected node is no album).
  QTreeWidgetItem* SelectedAlbumNode() const;

  // "&Add Album" (the name is asked), "&Delete Album", "&Remove Image" of a picture node and
  // "&Remove Image(s)" of the picture views.
  void AddAlbum();
  void DeleteAlbum(QTreeWidgetItem* albumNode);
  void RemovePictureNode(QTreeWidgetItem* pictureNode);
  void RemoveChosenPictures();

  // Adds picture files to an album: files that are missing, videos or no readable picture are
  // left out and named in one message at the end. The adding window shows the progress and its
  // Cancel ends the adding. False when nothing was added.
  bool AddPictures(const QStringList& paths, QTreeWidgetItem* albumNode);
  // A folder dropped on the top node becomes an album of its name holding its pictures.
  bool AddFolders(const QStringList& paths);
  // "Add &Image(s)": the picture dialogue; the files go to the selected album, or to the only one.
  void AddImagesWithDialog();
  // The files to the selected album, or to the only one; without one a message asks for it.
  bool AddToChosenAlbum(const QStringList& paths);

  // Move up (-1) and Move down (+1) of the selected video, picture or album, by the view the user
  // worked in last; nothing at either end.
  void Move(int delta);
  void UpdatePictureMoveActions();

  // Thumbnails and the four list styles (0 large icons, 1 small icons, 2 list, 3 details).
  void ShowThumbnails();
  void SetListStyle(int style);
  int ListStyle() const { return FListStyle; }

  // The picture page: the picture in the picture editor with its bars when its file may be
  // written (a read-only file is asked about), else scaled into the page without them.
  void ShowPictureForEditing(TImageObject& picture);
  // "Edit picture": the chosen picture (tree, picture list or thumbnails) on the picture page,
  // the tool bar's "Edit picture" checked.
  void EditPicture();
  // The picture editor of the picture page (null while the page shows no editable picture).
  TPictureEditor* PictureEditor() const;
  // The picture chosen in the tree, the picture list or the thumbnails (album and picture from 0);
  // false when none is.
  bool SelectedPicture(int& album, int& picture) const;
  // A picture was edited and saved: its information is read again and its views refreshed.
  void PictureChanged(int album, int picture);
  // Reads a picture's file information again (size, pixels, colours, time, attributes).
  static void RefreshPictureInfo(TImageObject& picture);
  // The main-menu, album and overlay previews.
  TAlbumPreviews& Previews() const { return *FPreviews; }

  // The scanner: the source choice and acquiring a picture into the selected album (the scanned
  // file, renamed to ".BMP", joins the album).
  void ChooseScanSource();
  void AcquireFromScanner();

  // The pop-up menu of a tree node (built on each right click; for tests).
  std::unique_ptr<QMenu> TreeMenuFor(QTreeWidgetItem* node);

  TPictureListModel& ListModel() { return *FListModel; }
  TThumbnailModel& ThumbModel() { return *FThumbModel; }
  TThumbnailCache& Cache() { return FCache; }
  QListView* IconList() const { return FIconList; }

  // "PROJECTTREE", "IMAGELIST" or "THUMBVIEW": the album view the user worked in last.
  QString ActiveView;
  // Asks for an album's name (default: an input dialogue); false when cancelled. Tests replace it.
  std::function<bool(QString& name)> AskAlbumName;
  // The main-menu preview, the overlay editor and the album preview, set by their builders;
  // unset, the top node shows the empty menu page and a picture the picture page.
  std::function<void()> ShowMainMenuPreview;
  std::function<void(TImageObject&)> OpenOverlayEditor;
  std::function<void()> RunAlbumPreview;
  // The property dialogues of the project and of the selected album, and the scanner's source
  // choice and acquisition (unset: the menu items are disabled).
  std::function<void()> ShowAlbumProjectProperties;
  std::function<void()> ShowAlbumProperties;
  std::function<void()> SelectScanSource;
  std::function<void()> AcquirePicture;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TVideoCD* AlbumProject() const;
  void OnTreeSelection();
  void ShowAlbumPictures();
  void FillAlbumViews(const TAlbumObject* album);
  void Changed();
  void Renumber();
  bool DropAccepted(QObject* target, const class QMimeData* data, QTreeWidgetItem* at) const;
  void Dropped(QObject* target, const QStringList& paths, QTreeWidgetItem* at);
  TImageObject* ChosenPicture() const;
  void ChoosePicture(TImageObject* picture);
  void MovePicture(QTreeWidgetItem* albumNode, int from, int to);
  void MoveAlbum(int from, int to);
  void MoveVideo(int delta);
  void SetMoveActions(TMoveRule rule);
  void ShowPictureScaled();
  // Puts the picture's editor on the picture page (the one there already when it edits that
  // picture); false when the picture could not be read.
  bool ShowEditor(TImageObject& picture);
  // Takes the editor off the picture page, asking to save a changed picture first.
  void DropEditor();
  bool TreeFull();

  TMainForm& W;
  TThumbnailCache FCache;
  TPictureListModel* FListModel;
  TThumbnailModel* FThumbModel;
  QPointer<QTreeView> FList;
  QPointer<QListView> FIconList;
  QPointer<QListView> FThumbs;
  QPointer<QTreeWidget> FTreeGuard;
  QPointer<QLabel> FPictureView;
  QPointer<TPictureEditor> FEditor;
  QString FShownPicture;  // the picture page's file
  int FListStyle = 3;
  TAlbumPreviews* FPreviews;
  std::unique_ptr<TTwainSourceManager> FScanner;  // SANE is started on first use
};

// The adding window's text for a file.
QString AddingFileText(const QString& file, const QString& project);

}  // namespace orv::authoring::ui
