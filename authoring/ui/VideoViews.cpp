/*
 * Shows the videos of a project in a tree and a list, adds files by dialog or drop, removes them
 * and plays the selected one. A tree node and a list row carry the address of their TVideoObject,
 * which the project owns, so they have to go before the object does. ResetVideoViews makes the
 * Videos node that AddVideoView hangs its nodes under and must therefore come first. Drops and
 * keys arrive through the callbacks of TVideoDropView; pages, actions and dialogs are reached
 * through FHost.
 */
#include "authoring/ui/VideoViews.h"

#include "authoring/core/VerifyLog.h"

#include "authoring/core/CheckFiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace orv::authoring::ui {

namespace {

const QString kVideosNode = QStringLiteral("Videos");
const QString kCaptionLead = QStringLiteral("  ");
// The item's address as a quintptr, written by AddVideoView and read back by ItemOf.
constexpr int kItemRole = Qt::UserRole + 1;

// The file a video's node and row are named after: the source, or the processed file of an item
// that has no source name.
QString ShownFile(const TVideoObject& item) {
  return item.VideoFileProcessed && item.VideoRealFileName.isEmpty() ? item.ProcessedFilename : item.VideoRealFileName;
}

QIcon FileIcon(const QString& path) {
  // Made on the first call and kept, so filling a long list does not create a provider for each
  // icon.
  static QFileIconProvider provider;
  return provider.icon(QFileInfo(path));
}

// Whole kilobytes, rounded down: 2047 bytes give 1 KB and 1000 bytes give 0 KB. The digits are
// grouped as the user's locale has it.
QString SizeText(std::int64_t bytes) { return QLocale().toString(qlonglong(bytes / 1024)) + QStringLiteral(" KB"); }

QString ModifiedText(const QFileInfo& fi) {
  // The cell stays blank for a file that does not exist.
  if (!fi.exists()) return QString();
  const QDateTime t = fi.lastModified().toLocalTime();
  const QLocale locale;
  return locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(t.time(), QLocale::ShortFormat);
}

// "R" and "H" as far as the file system has them: read-only and hidden.
QString AttributesText(const QFileInfo& fi) {
  if (!fi.exists()) return QString();
  QString text;
  // This asks whether the current user may write the file, so R also shows for a file that others
  // can write.
  if (!fi.isWritable()) text += QLatin1Char('R');
  if (fi.isHidden()) text += QLatin1Char('H');
  return text;
}

}  // namespace

TVideoViewsHost::~TVideoViewsHost() = default;

QStringList AskVideoFilesDialog(QWidget* parent, const QString& startFolder) {
  QFileDialog dialog(parent, QStringLiteral("Add video file to project"), startFolder);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // The dialog's name filters heed case: each pattern in capitals and in small letters.
  const QString other = ConvertibleVideoPatterns().join(QLatin1Char(' ')) + QLatin1Char(' ') +
                        ConvertibleVideoPatterns().join(QLatin1Char(' ')).toLower();
  dialog.setNameFilters({QStringLiteral("All Media Files (*.AVI *.MOV *.QT *.MPG *.MPEG *.VOB *.IFO *.avi *.mov *.qt *.mpg *.mpeg "
                                        "*.vob *.ifo %1)").arg(other),
                         QStringLiteral("( VOB - Files ) (*.VOB *.vob)"), QStringLiteral("( IFO - Files ) (*.IFO *.ifo)"),
                         QStringLiteral("( MPEG - Files ) (*.MPG *.MPEG *.mpg *.mpeg)"),
                         QStringLiteral("( AVI - Files ) (*.AVI *.avi)"),
                         QStringLiteral("( Other video files ) (%1)").arg(other)});
  // A cancelled dialog gives an empty list, which AddWithDialog takes as nothing to do.
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QStringList DroppedPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // One address that is not a local file empties the whole result, so a mixed drop is refused
    // and not taken in part.
    if (!url.isLocalFile()) return {};
    paths << url.toLocalFile();
  }
  return paths;
}

// Fits a picture of 352 x 288 to the panel's height and centres it. A panel of 800 x 576 gives a
// scale of 2 and a window of 704 x 576 at x = 48. A narrow panel makes x negative, so both sides
// are cut alike: 300 x 288 gives x = -26. A panel without an area gives an empty rectangle.
QRect VideoWindowRect(QSize panel) {
  if (panel.height() <= 0 || panel.width() <= 0) return {};
  const double s = panel.height() / 288.0;
  const int h = int(s * 288), w = int(s * 352);
  return {(panel.width() - w) / 2, (panel.height() - h) / 2, w, h};
}

// ---- drop views

bool TVideoDropView::Accepts(const QDropEvent* e) {
  const QObject* source = e->source();
  // Qt knows a source only for drags begun inside this program. Those from either view are
  // refused, so dragging a row about does not add its file again.
  if (source && (source == this || qobject_cast<const TVideoDropView*>(source))) return false;
  if (DroppedPaths(e->mimeData()).isEmpty()) return false;
  // Without CanDrop any place will do. Over empty space itemAt gives null, and CanDrop has to
  // judge that as well.
  return !CanDrop || CanDrop(itemAt(e->position().toPoint()));
}

// Qt sends no move events after an ignored entering, so refusing here because of the place would
// also rule out the places further in.
void TVideoDropView::dragEnterEvent(QDragEnterEvent* e) {
  // Entering is accepted for any files: the place decides on each move.
  if (DroppedPaths(e->mimeData()).isEmpty() || (e->source() && qobject_cast<const TVideoDropView*>(e->source())))
    e->ignore();
  else
    e->acceptProposedAction();
}

void TVideoDropView::dragMoveEvent(QDragMoveEvent* e) {
  if (Accepts(e)) e->acceptProposedAction();
  else e->ignore();
}

// The place is judged once more at the moment of the drop, by the same rule as on the moves.
void TVideoDropView::dropEvent(QDropEvent* e) {
  if (!Accepts(e)) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  if (Dropped) Dropped(DroppedPaths(e->mimeData()), itemAt(e->position().toPoint()));
}

// The handler answers through the event's accepted state. An accepted Delete stops here; other
// keys go on to QTreeWidget whatever the handler said, so moving about by keyboard keeps working.
void TVideoDropView::keyPressEvent(QKeyEvent* e) {
  if (KeyPressed) KeyPressed(e);
  if (!e->isAccepted() || e->key() != Qt::Key_Delete) QTreeWidget::keyPressEvent(e);
}

// ---- the views

TVideoViews::TVideoViews(TVideoViewsHost& host, std::unique_ptr<TVideoPlayer> player, QWidget* parent,
                         const TVideoViewWidgets& widgets)
    : QObject(parent),
      FHost(host),
      FPlayer(std::move(player)),
      FTree(widgets.ProjectTree ? widgets.ProjectTree : new TVideoDropView(parent)),
      FList(widgets.VideoListView ? widgets.VideoListView : new TVideoDropView(parent)),
      FPage(widgets.VideoPanel && widgets.VideoPanel->parentWidget() ? widgets.VideoPanel->parentWidget()
                                                                     : new QWidget(parent)),
      FVideoPanel(widgets.VideoPanel ? widgets.VideoPanel : new QWidget(FPage)),
      FSizeBar(new TDiscSizeBar(host.Services(), parent, widgets.CurrentSize)) {
  FTree->setObjectName(QStringLiteral("ProjectTree"));
  FTree->setHeaderHidden(true);
  FTree->setAcceptDrops(true);
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  FList->setObjectName(QStringLiteral("VideoListView"));
  FList->setRootIsDecorated(false);
  FList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified"),
                          QStringLiteral("Attributes"), QStringLiteral("Processed")});
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setAcceptDrops(true);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  FList->header()->setStretchLastSection(false);
  FVideoPanel->setAutoFillBackground(true);
  QPalette dark = FVideoPanel->palette();
  dark.setColor(QPalette::Window, Qt::black);
  FVideoPanel->setPalette(dark);
  // Only a panel made here is named and laid out; one that was passed in stays as its owner
  // arranged it.
  if (!widgets.VideoPanel) {
    FPage->setObjectName(QStringLiteral("VideoPage"));
    FVideoPanel->setObjectName(QStringLiteral("DSVideoPanel"));
    auto* pageLayout = new QVBoxLayout(FPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(FVideoPanel);
  }
  // From here on the panel owns the picture window. No layout manages it: eventFilter places it
  // whenever the panel changes size, and PlayVideoInPage does so when a file starts.
  FPlayer->VideoWindow()->setParent(FVideoPanel);
  // The panel is watched for its size, the two views for the focus.
  FVideoPanel->installEventFilter(this);
  FTree->installEventFilter(this);
  FList->installEventFilter(this);
  FPlayer->OnError = [this](const QString& path, const QString& reason) {
    FHost.Services().MessageBox(QStringLiteral("The file %1 cannot be played: %2").arg(path, reason), QString(),
                                mbOK | mbIconError);
  };
  FPlayer->OnNotice = [this](const QString& text) { TellPlayerNotice(FHost.Services(), text); };

  FTree->CanDrop = [this](QTreeWidgetItem* at) { return CanDropOnTree(at); };
  // The item under the pointer decides whether a drop is taken, not where the files go, so it is
  // not passed on.
  FTree->Dropped = [this](const QStringList& paths, QTreeWidgetItem*) { AddVideoFiles(paths); };
  FTree->KeyPressed = [this](QKeyEvent* e) { OnTreeKey(e); };
  FList->CanDrop = [this](QTreeWidgetItem*) { return VideoProject() != nullptr; };
  FList->Dropped = [this](const QStringList& paths, QTreeWidgetItem*) { AddVideoFiles(paths); };
  FList->KeyPressed = [this](QKeyEvent* e) { OnListKey(e); };
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
  connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateMoveActionsForList(); });
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* node = FTree->itemAt(at);
    if (!node || !VideoProject()) return;
    // Remove in the menu works on the current node, so the node under the pointer has to become
    // current before the menu opens.
    FTree->setCurrentItem(node);
    ActiveViewName = QStringLiteral("PROJECTTREE");
    // exec returns when the menu has closed, so the menu can be deleted at the end of this
    // statement.
    if (auto menu = TreeMenuFor(node)) menu->exec(FTree->viewport()->mapToGlobal(at));
  });
  connect(FList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (auto menu = ListMenuAt(FList->itemAt(at))) menu->exec(FList->viewport()->mapToGlobal(at));
  });
}

TVideoViews::~TVideoViews() = default;

// Null without a project and for a photo album. The methods here take null as a sign that the
// views have nothing to do.
TVideoCD* TVideoViews::VideoProject() const {
  TVideoCD* project = FHost.Services().Project.get();
  return project && project->WorkMode != wmPhotoAlbum ? project : nullptr;
}

// Nodes without a stored address, such as the project's node and the Videos node, read as 0 and
// give null. The pointer holds only as long as the item is in the project.
TVideoObject* TVideoViews::ItemOf(const QTreeWidgetItem* node) {
  return node ? reinterpret_cast<TVideoObject*>(node->data(0, kItemRole).value<quintptr>()) : nullptr;
}

// The first child of the first top node, as ResetVideoViews builds it; null while the tree is
// empty.
QTreeWidgetItem* TVideoViews::VideosNode() const {
  QTreeWidgetItem* top = FTree->topLevelItem(0);
  return top && top->childCount() > 0 ? top->child(0) : nullptr;
}

// Watches without taking anything away: the base class returns false, so each event still reaches
// its widget.
bool TVideoViews::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FVideoPanel && event->type() == QEvent::Resize) {
    FPlayer->VideoWindow()->setGeometry(VideoWindowRect(FVideoPanel->size()));
  } else if (event->type() == QEvent::FocusIn) {
    // The name of the view that had the focus last. It survives a move of the focus elsewhere, and
    // UpdateMoveActionsForTree goes by it.
    if (watched == FTree) ActiveViewName = QStringLiteral("PROJECTTREE");
    if (watched == FList) ActiveViewName = QStringLiteral("VIDEOLISTVIEW");
  }
  return QObject::eventFilter(watched, event);
}

// ---- building the views from the project

void TVideoViews::ResetVideoViews(const QString& projectName) {
  // Stopped first, so a file of the former project does not play on behind the emptied views.
  FPlayer->Stop();
  FTree->clear();
  FList->clear();
  auto* top = new QTreeWidgetItem(FTree, {projectName});
  auto* videos = new QTreeWidgetItem(top, {kVideosNode});
  top->setExpanded(true);
  videos->setExpanded(true);
  RepaintSizeBar();
}

// The name comes from VideoFileName, while date and attributes are read from the source file on
// disk. The size is the stored VideoFileSize, for a processed item too.
void TVideoViews::FillRow(QTreeWidgetItem* row, const TVideoObject& item) {
  const QFileInfo fi(item.VideoRealFileName);
  row->setText(0, QFileInfo(item.VideoFileName).fileName());
  row->setIcon(0, FileIcon(ShownFile(item)));
  row->setText(1, SizeText(item.VideoFileSize));
  row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  row->setText(2, item.VideoFileType);
  row->setText(3, ModifiedText(fi));
  row->setText(4, AttributesText(fi));
  row->setText(5, item.VideoFileProcessed ? QStringLiteral("Yes") : QStringLiteral("No"));
  // Nothing sets the colour back, so the row has to be a new one, as AddVideoView passes it.
  if (!item.VideoFileProcessed) row->setForeground(5, QColor(Qt::red));
}

void TVideoViews::AddVideoView(const TVideoObject& item) {
  // The project holds its items through pointers, so this address stays good when further videos
  // are added.
  const auto data = QVariant::fromValue(reinterpret_cast<quintptr>(&item));
  // Without a Videos node only the list row is made.
  if (QTreeWidgetItem* videos = VideosNode()) {
    auto* node = new QTreeWidgetItem(videos, {QFileInfo(ShownFile(item)).fileName()});
    node->setIcon(0, FileIcon(ShownFile(item)));
    node->setData(0, kItemRole, data);
    videos->setExpanded(true);
  }
  auto* row = new QTreeWidgetItem(FList);
  FillRow(row, item);
  row->setData(0, kItemRole, data);
}

void TVideoViews::RefreshVideoList() {
  // The nodes are taken out of the tree before they are deleted. Nodes and rows are then made anew
  // from the project, so a change to an item shows after this call.
  if (QTreeWidgetItem* videos = VideosNode()) qDeleteAll(videos->takeChildren());
  FList->clear();
  if (TVideoCD* project = VideoProject())
    for (const auto& item : project->Videos) AddVideoView(*item);
  // Done after the filling, since the widths follow from the contents.
  FList->header()->resizeSections(QHeaderView::ResizeToContents);
  FTree->viewport()->update();
  FList->viewport()->update();
  RepaintSizeBar();
}

void TVideoViews::RepaintSizeBar() { FSizeBar->Refresh(); }

// ---- adding

bool TVideoViews::CanDropOnTree(QTreeWidgetItem* at) const {
  // Files can be dropped on the project's node and on the Videos node, but not on a single video
  // or on empty space.
  if (!VideoProject() || !at) return false;
  return at == FTree->topLevelItem(0) || at == VideosNode();
}

// True only when every file was added. A false result can still leave some of them in the project,
// after a cancel or when one file of several fails.
bool TVideoViews::AddVideoFiles(const QStringList& paths) {
  TMainFormServices& main = FHost.Services();
  TVideoCD* project = VideoProject();
  // A drop while files are still being added is refused: the adding loop runs events between files.
  if (!project || paths.isEmpty() || FAdding) return false;
  const int have = static_cast<int>(project->Videos.size());
  // The batch is counted as a whole: with room for two more videos, three files are refused
  // together.
  if (have + paths.size() > kMaxVideoItems) {
    main.MessageBox(QStringLiteral("A Video CD holds at most %1 videos; the project has %2, so the %3 files cannot be "
                                   "added. No file was added.")
                        .arg(kMaxVideoItems)
                        .arg(have)
                        .arg(paths.size()),
                    QString(), mbOK | mbIconInformation);
    return false;
  }
  // Every file is checked before the first one joins, so a bad file leaves the project as it was.
  for (const QString& path : paths) {
    const QFileInfo fi(path);
    QString reason;
    // Emptied before each check, so the log shown after a refusal holds the findings of that file
    // alone.
    VerifyLog().Clear();
    if (!fi.exists()) reason = QStringLiteral("The file %1 does not exist.");
    else if (!fi.isFile() || !CheckMediaFile(path, project->WorkMode))
      reason = QStringLiteral("The file %1 is no video that can be added to this project.");
    if (!reason.isEmpty()) {
      main.MessageBox(reason.arg(QDir::toNativeSeparators(path)) + QStringLiteral(" No file was added."), QString(),
                      mbOK | mbIconInformation);
      // The checks' findings, where they logged any.
      main.ShowVerifyLog();
      return false;
    }
    // Remarks about a file that passed are dropped, so they do not turn up in a later report.
    VerifyLog().Clear();
  }
  bool all = true;
  // A single file is added without the progress window, and so without the guard that belongs to
  // the loop.
  if (paths.size() == 1) {
    all = AddVideoFile(main, *project, paths.front());
  } else {
    // Holds the flag for the time of the loop and clears it on every way out, an exception
    // included. A flag left set would refuse each later drop.
    struct TAdding {
      bool& Flag;
      explicit TAdding(bool& flag) : Flag(flag) { Flag = true; }
      ~TAdding() { Flag = false; }
    } adding(FAdding);
    TAddFilesProgForm* progress = AddFilesProgress();
    progress->Start(QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon));
    int added = 0;
    for (const QString& path : paths) {
      const QString text = QStringLiteral("Reelmark is adding the file %1 to the project %2.")
                               .arg(QFileInfo(path).fileName(), project->ProjectName);
      // False means that the user cancelled; the files added before that stay in the project.
      if (!progress->Step(text, FileIcon(path))) break;
      // The call stands before the &&, so one failure does not keep the following files from being
      // added.
      all = AddVideoFile(main, *project, path) && all;
      ++added;
    }
    progress->Finish();
    if (added < paths.size()) {
      all = false;
      main.MessageBox(QStringLiteral("Adding files was cancelled: %1 of the %2 files were added.").arg(added).arg(paths.size()),
                      QString(), mbOK | mbIconInformation);
    }
  }
  RepaintSizeBar();
  return all;
}

TAddFilesProgForm* TVideoViews::AddFilesProgress() {
  // Made on first use as a child of the main window and used again for later batches.
  if (!FAddFilesProgress) FAddFilesProgress = new TAddFilesProgForm(FTree->window());
  return FAddFilesProgress;
}

void TVideoViews::AddWithDialog() {
  if (!VideoProject()) return;
  const QStringList files = FHost.AskVideoFiles(FHost.Services().Settings.VideoFolder);
  if (!files.isEmpty()) AddVideoFiles(files);
}

// ---- removing

void TVideoViews::RemoveItems(std::vector<const TVideoObject*> items) {
  TVideoCD* project = VideoProject();
  TMainFormServices& main = FHost.Services();
  // With nothing to remove only the size bar is drawn again, and the project is not marked as
  // changed.
  if (!project || items.empty()) {
    RepaintSizeBar();
    return;
  }
  const auto dropNodes = [&](QTreeWidgetItem* parent, const TVideoObject* item) {
    if (!parent) return;
    // Runs backwards, because taking a child out moves the ones behind it forward.
    for (int i = parent->childCount() - 1; i >= 0; --i)
      if (ItemOf(parent->child(i)) == item) delete parent->takeChild(i);
  };
  for (const TVideoObject* item : items) {
    auto it = std::find_if(project->Videos.begin(), project->Videos.end(),
                           [&](const auto& v) { return v.get() == item; });
    // An item that is not in this project, or that was removed earlier in this loop, is passed
    // over.
    if (it == project->Videos.end()) continue;
    // The page plays the current node's video, so the player stops only for that one. This is
    // asked before the nodes go, since deleting the current node changes what is current.
    if (FPlayer && FTree->currentItem() && ItemOf(FTree->currentItem()) == item) FPlayer->Stop();
    // The nodes go while the item still exists: they hold its address, and deleting one can change
    // the selection and run the handlers.
    dropNodes(VideosNode(), item);
    dropNodes(FList->invisibleRootItem(), item);
    // Takes off the size in use, that of the processed file if there is one. It has to come before
    // the erase, which gives the item up.
    project->TotalSize -= item->VideoFileProcessed ? item->ProcessedFileSize : item->VideoFileSize;
    project->Videos.erase(it);
    // The count does not fall below 1: 3 becomes 2, and 1 stays 1.
    project->NumTracks = std::max(1, project->NumTracks - 1);
  }
  // Item numbers are places in the project: they close the gaps.
  for (std::size_t i = 0; i < project->Videos.size(); ++i) project->Videos[i]->ListIndex = static_cast<std::int32_t>(i);
  // These actions need at least one video.
  if (project->Videos.empty()) {
    using A = TAuthoringAction;
    for (A a : {A::acCreateVideoCD, A::acCreateVirtualCD, A::acPreviewProject, A::acCheckProject})
      main.EnableAction(a, false);
  }
  if (!FHost.WindowShown()) main.EnableAction(TAuthoringAction::acPreviewProject, false);
  main.Modified = true;
  main.EnableAction(TAuthoringAction::acSaveProject, true);
  main.EnableAction(TAuthoringAction::acSaveProjectAs, true);
  RepaintSizeBar();
}

void TVideoViews::RemoveSelectedRows() {
  // The addresses are collected first, because RemoveItems deletes the very rows the selection
  // refers to.
  std::vector<const TVideoObject*> items;
  for (QTreeWidgetItem* row : FList->selectedItems())
    if (const TVideoObject* item = ItemOf(row)) items.push_back(item);
  RemoveItems(std::move(items));
}

void TVideoViews::RemoveSelectedTreeVideo() {
  const TVideoObject* item = ItemOf(FTree->currentItem());
  // On a node that is no video the list is empty, and RemoveItems then just refreshes the size
  // bar.
  RemoveItems(item ? std::vector<const TVideoObject*>{item} : std::vector<const TVideoObject*>{});
}

// An ignored key goes back to keyPressEvent, which passes it on to the tree. Delete is accepted
// even on a node that is no video, so the tree does not handle it as well.
void TVideoViews::OnTreeKey(QKeyEvent* e) {
  if (e->key() != Qt::Key_Delete || !VideoProject()) {
    e->ignore();
    return;
  }
  e->accept();
  RemoveSelectedTreeVideo();
}

void TVideoViews::OnListKey(QKeyEvent* e) {
  if (e->key() != Qt::Key_Delete) {
    e->ignore();
    RepaintSizeBar();
    return;
  }
  e->accept();
  // The key removes exactly one selected row; with several selected the menu's Remove is meant.
  if (FList->selectedItems().size() == 1) RemoveSelectedRows();
  else RepaintSizeBar();
}

// ---- selection, moves and playing

void TVideoViews::SetTopCaptionFrom(const QTreeWidgetItem* node) {
  FHost.SetTopCaption(kCaptionLead + node->text(0), node->icon(0));
}

// Tells three kinds of node apart: one without a parent is the project, then comes the Videos
// node, and one with an address is a video. The first two show the list and switch both moves off;
// a video opens the page, plays there and may be moved. The caption follows the node in each case.
void TVideoViews::OnTreeSelection() {
  QTreeWidgetItem* node = FTree->currentItem();
  if (!VideoProject() || !node) return;
  if (!node->parent()) {
    FHost.ShowContentPage(TVideoContentPage::VideoList);
    node->setExpanded(true);
    FHost.EnableViewAction(TVideoViewAction::ViewStyles, false);
    FHost.EnableViewAction(TVideoViewAction::MoveUp, false);
    FHost.EnableViewAction(TVideoViewAction::MoveDown, false);
  } else if (node == VideosNode()) {
    FHost.ShowContentPage(TVideoContentPage::VideoList);
    FHost.EnableViewAction(TVideoViewAction::ViewStyles, true);
    FHost.EnableViewAction(TVideoViewAction::MoveUp, false);
    FHost.EnableViewAction(TVideoViewAction::MoveDown, false);
  } else if (const TVideoObject* item = ItemOf(node)) {
    FHost.ShowContentPage(TVideoContentPage::VideoPage);
    const QString ext = QFileInfo(item->VideoRealFileName).suffix().toUpper();
    // Goes by the suffix of the source: clip.mpg switches Convert off, clip.avi switches it on.
    FHost.EnableViewAction(TVideoViewAction::Convert, ext != QLatin1String("MPG") && ext != QLatin1String("MPEG"));
    if (FHost.WindowShown()) PlayVideoInPage(*item);
    // The list's rule is the list's own: its rows' selection would undo the tree's here.
    UpdateMoveActionsForTree();
  }
  SetTopCaptionFrom(node);
}

void TVideoViews::UpdateMoveActionsForTree() {
  QTreeWidgetItem* node = FTree->currentItem();
  // While the list was the view used last, or none has been used yet, the actions are left as they
  // are.
  if (ActiveViewName.isEmpty() || ActiveViewName == QLatin1String("VIDEOLISTVIEW")) return;
  if (!node || !node->parent() || node->parent() != VideosNode() || !VideoProject()) return;
  const int count = node->parent()->childCount(), index = node->parent()->indexOfChild(node);
  // Of three videos the first can go down only, the last up only and the middle one both ways. A
  // single video cannot move.
  const bool up = count > 1 && index > 0, down = count > 1 && index + 1 < count;
  FHost.EnableViewAction(TVideoViewAction::MoveUp, up);
  FHost.EnableViewAction(TVideoViewAction::MoveDown, down);
}

void TVideoViews::UpdateMoveActionsForList() {
  if (!FHost.Services().Project) return;
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  const int rows = FList->topLevelItemCount();
  bool up = false, down = false;
  // Moving applies to one row, so with several selected both actions go off.
  if (rows >= 2 && selected.size() <= 1) {
    // With nothing selected the current row counts. Without that one either, the index is -1 and
    // both moves stay off.
    QTreeWidgetItem* row = selected.isEmpty() ? FList->currentItem() : selected.front();
    const int index = row ? FList->indexOfTopLevelItem(row) : -1;
    up = index > 0;
    down = index >= 0 && index + 1 < rows;
  }
  FHost.EnableViewAction(TVideoViewAction::MoveUp, up, true);
  FHost.EnableViewAction(TVideoViewAction::MoveDown, down, true);
}

void TVideoViews::PlayVideoInPage(const TVideoObject& item) {
  if (!FHost.WindowShown()) return;
  // The source file is played, for an item that has been converted too.
  FPlayer->PlayFile(item.VideoRealFileName);
  FHost.EnableViewAction(TVideoViewAction::ViewStyles, false);
  for (TVideoViewAction a : {TVideoViewAction::Play, TVideoViewAction::Pause, TVideoViewAction::Stop})
    FHost.EnableViewAction(a, true);
  // Placed here as well as on a resize, since the panel may keep its size when a new file starts.
  FPlayer->VideoWindow()->setGeometry(VideoWindowRect(FVideoPanel->size()));
}

// ---- pop-up menus

std::unique_ptr<QMenu> TVideoViews::TreeMenuFor(QTreeWidgetItem* node) {
  // Null means that there is no menu for the node; otherwise the caller owns the menu.
  if (!node || !VideoProject()) return nullptr;
  auto menu = std::make_unique<QMenu>(FTree);
  if (!node->parent()) {
    menu->setObjectName(QStringLiteral("VideoCDProjectPopUp"));
    connect(menu->addAction(QStringLiteral("&Properties")), &QAction::triggered, this, [this] {
      FHost.ShowProjectProperties();
      RepaintSizeBar();
    });
  } else if (node == VideosNode()) {
    menu->setObjectName(QStringLiteral("VideosPopUp"));
    connect(menu->addAction(QStringLiteral("&Add")), &QAction::triggered, this, [this] { AddWithDialog(); });
    // The host's own action is shown in the menu, which does not take it over, so it outlives the
    // menu.
    if (QAction* capture = FHost.CaptureAction()) menu->addAction(capture);
  } else if (TVideoObject* item = ItemOf(node)) {
    menu->setObjectName(QStringLiteral("VideoFilePopUp"));
    connect(menu->addAction(QStringLiteral("&Remove")), &QAction::triggered, this, [this] { RemoveSelectedTreeVideo(); });
    if (QAction* convert = FHost.ConvertAction()) menu->addAction(convert);
    connect(menu->addAction(QStringLiteral("&Properties")), &QAction::triggered, this,
            [this, item] { FHost.ShowVideoProperties(*item, true); });
  } else {
    return nullptr;
  }
  return menu;
}

std::unique_ptr<QMenu> TVideoViews::ListMenuAt(QTreeWidgetItem* row) {
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  // The menu works on the selection, so without selected rows there is none.
  if (!VideoProject() || FList->topLevelItemCount() == 0 || selected.isEmpty()) return nullptr;
  auto menu = std::make_unique<QMenu>(FList);
  menu->setObjectName(QStringLiteral("VideosListViewPopUp"));
  connect(menu->addAction(QStringLiteral("&Remove")), &QAction::triggered, this, [this] { RemoveSelectedRows(); });
  QAction* convert = FHost.ConvertAction();
  if (convert) menu->addAction(convert);
  QAction* properties = menu->addAction(QStringLiteral("&Properties"));
  if (selected.size() > 1) {
    // The properties are those of one item.
    properties->setEnabled(false);
    bool anyUnprocessed = false;
    for (int i = 0; i < FList->topLevelItemCount(); ++i)
      if (const TVideoObject* item = ItemOf(FList->topLevelItem(i))) anyUnprocessed |= !item->VideoFileProcessed;
    // This is the host's shared action, so the state set here remains after the menu has closed.
    if (convert) convert->setEnabled(anyUnprocessed);
  } else {
    // With one row selected, the row under the pointer decides. A click below the rows gives null,
    // and no menu opens although a row is selected.
    TVideoObject* item = ItemOf(row);
    if (!item) return nullptr;
    if (convert) convert->setEnabled(!item->VideoFileProcessed);
    connect(properties, &QAction::triggered, this, [this, item] { FHost.ShowVideoProperties(*item, false); });
  }
  return menu;
}

}  // namespace orv::authoring::ui
