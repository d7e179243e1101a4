// The views of a video project in the main window: the project tree (top node, "Videos", one node
// per video), the video list, the video page with its player and the disc size bar. The main
// window places the widgets and answers the small TVideoViewsHost interface; the views read and
// change the open project (TMainFormServices::Project) and add files through AddVideoFile.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/AddFilesProgress.h"
#include "authoring/ui/DiscSizeBar.h"
#include "authoring/ui/VideoPlayer.h"

namespace orv::authoring::ui {

// Actions of the main window the views enable and disable besides the project actions of
// TAuthoringAction.
enum class TVideoViewAction { MoveUp, MoveDown, Convert, Play, Pause, Stop, ViewStyles };
// The content pages the views ask for.
enum class TVideoContentPage { VideoList = 0, VideoPage = 6 };

class TVideoViewsHost {
 public:
  virtual ~TVideoViewsHost();
  // The main window: open project, settings, modified flag, project actions, messages.
  virtual TMainFormServices& Services() = 0;
  // menuOnly: only the menu's action, not its tool-bar twin.
  virtual void EnableViewAction(TVideoViewAction action, bool enabled, bool menuOnly = false) = 0;
  virtual void ShowContentPage(TVideoContentPage page) = 0;
  // The top panel's caption and icon.
  virtual void SetTopCaption(const QString& caption, const QIcon& icon) = 0;
  // The window has been shown (videos play only then).
  virtual bool WindowShown() const = 0;
  // The files chosen in the "Add video file to project" dialogue (see AskVideoFilesDialog); empty
  // when cancelled.
  virtual QStringList AskVideoFiles(const QString& startFolder) = 0;
  virtual void ShowProjectProperties() = 0;
  virtual void ShowVideoProperties(TVideoObject& item, bool fromTree) = 0;
  // The main window's Convert and Capture Video actions for the pop-up menus (null: left out).
  virtual QAction* ConvertAction() { return nullptr; }
  virtual QAction* CaptureAction() { return nullptr; }
};

// The open-files dialogue of the Add command: existing video files, several at once.
QStringList AskVideoFilesDialog(QWidget* parent, const QString& startFolder);

// A tree or list that takes files dropped as a "text/uri-list" (from the explorer views of the
// main window or from a file manager); drags inside the project views are refused.
class TVideoDropView : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
  // May files be dropped at this point (the node under it)?
  std::function<bool(QTreeWidgetItem* at)> CanDrop;
  std::function<void(const QStringList& paths, QTreeWidgetItem* at)> Dropped;
  std::function<void(QKeyEvent*)> KeyPressed;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool Accepts(const QDropEvent* e);
};

// The paths of a drop's local files; empty when it carries none or any that is not local.
QStringList DroppedPaths(const QMimeData* data);

// The video window's place in the video panel: the largest 352 by 288 frame that the panel's
// height allows, centred.
QRect VideoWindowRect(QSize panel);

// Widgets of the main window's layout the views take over (a tree and a list promoted to
// TVideoDropView in the window's .ui, the video panel, the size text); each one left null is made.
struct TVideoViewWidgets {
  TVideoDropView* ProjectTree = nullptr;
  TVideoDropView* VideoListView = nullptr;
  QWidget* VideoPanel = nullptr;  // its parent widget is the video page
  QLabel* CurrentSize = nullptr;
};

class TVideoViews : public QObject {
  Q_OBJECT
 public:
  // The player belongs to the views (a stand-in in tests).
  TVideoViews(TVideoViewsHost& host, std::unique_ptr<TVideoPlayer> player, QWidget* parent = nullptr,
              const TVideoViewWidgets& widgets = {});
  ~TVideoViews() override;

  TVideoDropView* ProjectTree() const { return FTree; }
  TVideoDropView* VideoListView() const { return FList; }
  QWidget* VideoPage() const { return FPage; }
  TDiscSizeBar* SizeBar() const { return FSizeBar; }
  TVideoPlayer& Player() const { return *FPlayer; }

  // The TMainFormServices members of the video views, for the main window to forward.
  void ResetVideoViews(const QString& projectName);
  void AddVideoView(const TVideoObject& item);
  void RefreshVideoList();
  void RepaintSizeBar();

  // Adds files to the open video project: all of them, or none when one is missing or no video
  // or the project would pass its 98 videos (a message names the file or the limit). True when
  // the files were added. Several files are added under the "Adding files ..." window, whose
  // Cancel stops after the file being added (those added stay; a message says how many).
  bool AddVideoFiles(const QStringList& paths);
  // The progress window of AddVideoFiles, made on first use.
  TAddFilesProgForm* AddFilesProgress();
  // The Add command of the "Videos" menu.
  void AddWithDialog();

  // Removes the videos of the list's selected rows, or the tree's selected video; marks the
  // project changed. Nothing happens without a video selected.
  void RemoveSelectedRows();
  void RemoveSelectedTreeVideo();

  void PlayVideoInPage(const TVideoObject& item);
  void UpdateMoveActionsForTree();
  void UpdateMoveActionsForList();

  // The pop-up menus the views show (built on each right click; for tests).
  std::unique_ptr<QMenu> TreeMenuFor(QTreeWidgetItem* node);
  std::unique_ptr<QMenu> ListMenuAt(QTreeWidgetItem* row);

  // The item a tree node or list row carries (null for the top and "Videos" nodes).
  static TVideoObject* ItemOf(const QTreeWidgetItem* node);
  // "PROJECTTREE", "VIDEOLISTVIEW" or empty: the view the user worked in last.
  QString ActiveViewName;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TVideoCD* VideoProject() const;
  QTreeWidgetItem* VideosNode() const;
  void OnTreeSelection();
  void OnTreeKey(QKeyEvent* e);
  void OnListKey(QKeyEvent* e);
  void RemoveItems(std::vector<const TVideoObject*> items);
  void SetTopCaptionFrom(const QTreeWidgetItem* node);
  void FillRow(QTreeWidgetItem* row, const TVideoObject& item);
  bool CanDropOnTree(QTreeWidgetItem* at) const;

  TVideoViewsHost& FHost;
  std::unique_ptr<TVideoPlayer> FPlayer;
  TVideoDropView* FTree;
  TVideoDropView* FList;
  QWidget* FPage;
  QWidget* FVideoPanel;
  TDiscSizeBar* FSizeBar;
  TAddFilesProgForm* FAddFilesProgress = nullptr;
  bool FAdding = false;  // files are being added under the progress window
};

}  // namespace orv::authoring::ui
