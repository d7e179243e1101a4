/*
 * Keeps the project tree, the picture lists and the thumbnails in step with a photo album project
 * and runs the commands that change it. Album nodes carry a number and picture nodes the address
 * of their picture, so a change to Albums or Items has to be made on the nodes and list models as
 * well, followed by Changed. Selecting a node runs OnTreeSelection, which fills the views and
 * picks the page. Keys, focus and drops arrive in eventFilter, and ActiveView tells Move and
 * ChosenPicture which view was used last. Pictures open in an embedded editor that ShowEditor
 * creates and DropEditor releases.
 */
#include "authoring/ui/AlbumViews.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStackedWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "authoring/ui/AlbumDialogs.h"
#include "authoring/ui/AlbumPreviews.h"
#include "authoring/ui/PictureEditor.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/PropertyDialogs.h"
#include "label/scan/TwainSource.h"
#include "platform/win/DialogService.h"
#include "ui_MainForm.h"

namespace orv::authoring::ui {

namespace {

// The roles tell the nodes apart: an album node holds its number counted from 1, a picture node an
// address. A node without the value reads as 0 or null.
constexpr int kAlbumRole = Qt::UserRole + 2;
constexpr int kPictureRole = Qt::UserRole + 3;
const QString kCaption = QStringLiteral("Reelmark");
const QString kTreeFull = QStringLiteral(
    "The project contains now 1980 items and has reached the maximum of items you can add to a photo album.");

// Only the last extension counts, in either case: clip.old.mpg is a video, clip.mpg.jpg is not.
bool IsVideoFile(const QString& path) {
  static const QStringList kVideo = {QStringLiteral("MPG"), QStringLiteral("AVI"), QStringLiteral("MPEG"),
                                     QStringLiteral("VOB"), QStringLiteral("IFO"), QStringLiteral("QT"),
                                     QStringLiteral("MOV")};
  return kVideo.contains(QFileInfo(path).suffix().toUpper());
}

// Extensions of the picture formats we read, upper-cased.
bool HasPictureExtension(const QString& path) {
  // Built once on the first call from what Qt's image plugins can read, so the list depends on the
  // installed plugins.
  static const QStringList kPictures = [] {
    QStringList list;
    for (const QByteArray& f : QImageReader::supportedImageFormats()) list << QString::fromLatin1(f).toUpper();
    return list;
  }();
  return kPictures.contains(QFileInfo(path).suffix().toUpper());
}

QIcon FileIcon(const QString& path) {
  // Created on first use, thus after the application object exists, and then shared by all nodes.
  static QFileIconProvider provider;
  return provider.icon(QFileInfo(path));
}

}  // namespace

// Style 0 is large icons, 1 small icons filled row by row, and other values a list filled column
// by column. Wrapping is set in both branches because Qt's list mode does not wrap by itself.
void SetIconListStyle(QListView* view, int style) {
  if (style == 0) {
    view->setViewMode(QListView::IconMode);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setIconSize(QSize(32, 32));
    view->setGridSize(QSize(96, 72));
    view->setWordWrap(true);
  } else {
    view->setViewMode(QListView::ListMode);
    view->setIconSize(QSize(16, 16));
    // An empty size switches the grid of the large icons off again; otherwise small icons would
    // keep cells of 96 x 72.
    view->setGridSize(QSize());
    view->setWrapping(true);
    view->setFlow(style == 1 ? QListView::LeftToRight : QListView::TopToBottom);
  }
}

QString AddingFileText(const QString& file, const QString& project) {
  return QStringLiteral("Reelmark is adding the file %1 to the project %2.").arg(QFileInfo(file).fileName(), project);
}

TAlbumViews::TAlbumViews(TMainForm& form)
    : QObject(&form),
      W(form),
      FListModel(new TPictureListModel(this)),
      FThumbModel(new TThumbnailModel(FCache, this)),
      FList(form.ui()->lvImages),
      FIconList(new QListView(form.ui()->IMAGES)),
      FThumbs(form.ui()->ThumbView),
      FPreviews(new TAlbumPreviews(form)) {
  FList->setModel(FListModel);
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FIconList->setObjectName(QStringLiteral("lvImagesIcons"));
  FIconList->setModel(FListModel);
  // Both lists share one model and one selection, so a picture chosen among the icons is also
  // chosen in FList, the only one that ChosenPicture and RemoveChosenPictures ask. The model must
  // be set first, since setModel gives the view a new selection model.
  FIconList->setSelectionModel(FList->selectionModel());
  FIconList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FIconList->setResizeMode(QListView::Adjust);
  FIconList->setMovement(QListView::Static);
  FIconList->hide();
  form.ui()->IMAGESLayout->addWidget(FIconList);
  FThumbs->setModel(FThumbModel);
  FThumbs->setViewMode(QListView::IconMode);
  FThumbs->setIconSize(FCache.Size());
  // The extra 24 x 36 leaves room for the margin and the file name: thumbnails of 96 x 96 would
  // get cells of 120 x 132.
  FThumbs->setGridSize(FCache.Size() + QSize(24, 36));
  FThumbs->setUniformItemSizes(true);
  FThumbs->setMovement(QListView::Static);
  FThumbs->setResizeMode(QListView::Adjust);
  FThumbs->setWordWrap(true);
  FThumbs->setSelectionMode(QAbstractItemView::SingleSelection);
  FThumbs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(FList), static_cast<QAbstractItemView*>(FIconList),
                               static_cast<QAbstractItemView*>(FThumbs)}) {
    v->setAcceptDrops(true);
    // Drag and drop events reach the viewport, keys and focus the view itself, so both accept
    // drops and both are filtered.
    v->viewport()->setAcceptDrops(true);
    v->setDropIndicatorShown(false);
    v->installEventFilter(this);
    v->viewport()->installEventFilter(this);
  }
  QTreeWidget* tree = W.ui()->ProjectTree;
  FTreeGuard = tree;
  tree->installEventFilter(this);
  tree->viewport()->installEventFilter(this);
  tree->setAcceptDrops(true);
  tree->viewport()->setAcceptDrops(true);
  FPictureView = W.ui()->ImageEnView;
  FPictureView->setAlignment(Qt::AlignCenter);
  FPictureView->setMinimumSize(1, 1);
  FPictureView->installEventFilter(this);

  // This also fires when code calls setCurrentItem, and several methods here open a page just by
  // selecting a node. Selecting the node that is already current fires nothing.
  connect(tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
  connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
    QTreeWidgetItem* node = tree->itemAt(at);
    if (!node || !AlbumProject()) return;
    // Selected before the menu opens, because commands such as Add Image(s) work on the selected
    // album and not on the node under the mouse.
    tree->setCurrentItem(node);
    ActiveView = QStringLiteral("PROJECTTREE");
    if (auto menu = TreeMenuFor(node)) menu->exec(tree->viewport()->mapToGlobal(at));
  });
  connect(FList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // An emptied selection is ignored, so the move actions keep their state until something is
    // chosen or the tree selection changes.
    if (!AlbumProject() || !FList->selectionModel()->hasSelection()) return;
    const QModelIndex current = FList->selectionModel()->currentIndex();
    SetMoveActions(PictureMoveRule(FListModel->rowCount(), current.isValid() ? current.row() : -1));
  });
  connect(FThumbs->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (!AlbumProject() || !current.isValid()) return;
    if (W.ContentPageIndex() == TMainForm::cpThumbView && !FThumbs->hasFocus()) FThumbs->setFocus();
    SetMoveActions(PictureMoveRule(FThumbModel->rowCount(), current.row()));
    W.SetActionsEnabled({TMainAction::Thumbnails}, asBoth, true);
    W.SetActionsChecked({TMainAction::Thumbnails}, asBoth, true);
    W.SetActionsEnabled({TMainAction::EditPicture}, asBoth, true);
    W.SetActionsEnabled({TMainAction::EditOverlay}, asToolBar, true);
  });
  // Works only while an album node is current, as its children are searched for the picture;
  // making the picture's node current then opens its page.
  const auto openPicture = [this](TImageObject* picture) {
    QTreeWidgetItem* album = SelectedAlbumNode();
    if (!picture || !album) return;
    for (int i = 0; i < album->childCount(); ++i)
      if (PictureOf(album->child(i)) == picture) W.ui()->ProjectTree->setCurrentItem(album->child(i));
  };
  connect(FThumbs, &QAbstractItemView::doubleClicked, this,
          [this, openPicture](const QModelIndex& i) { openPicture(FThumbModel->PictureAt(i.row())); });
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(FList), static_cast<QAbstractItemView*>(FIconList)})
    connect(v, &QAbstractItemView::doubleClicked, this,
            [this, openPicture](const QModelIndex& i) { openPicture(FListModel->PictureAt(i.row())); });

  // These hooks start with the built-in behaviour and can be replaced from outside. The callers
  // shown here test them first, so an empty hook is allowed.
  SelectScanSource = [this] { ChooseScanSource(); };
  AcquirePicture = [this] { AcquireFromScanner(); };
  ShowMainMenuPreview = [this] { FPreviews->ShowMainMenuPreview(); };
  OpenOverlayEditor = [this](TImageObject& picture) { FPreviews->OpenOverlayEditor(picture); };
  RunAlbumPreview = [this] { FPreviews->AlbumPreview(); };
  ShowAlbumProjectProperties = [this] { ::orv::authoring::ui::ShowAlbumProjectProperties(W); };
  ShowAlbumProperties = [this] { ::orv::authoring::ui::ShowAlbumProperties(W); };
  // Returns false on a cancel and leaves the name as it came in.
  AskAlbumName = [this](QString& name) {
    bool ok = false;
    const QString entered = QInputDialog::getText(
        &W, QStringLiteral("Select album name"),
        QStringLiteral("Please enter a valid album name or press \"Cancel\" to use default the album name"),
        QLineEdit::Normal, name, &ok);
    if (ok) name = entered;
    return ok;
  };
}

TAlbumViews::~TAlbumViews() = default;

// Null both without a project and for one of another work mode, so a single test keeps the album
// commands away from video projects.
TVideoCD* TAlbumViews::AlbumProject() const {
  TVideoCD* p = W.Project.get();
  return p && p->WorkMode == wmPhotoAlbum ? p : nullptr;
}

// ---- the tree

QTreeWidgetItem* TAlbumViews::TopNode() const { return W.ui()->ProjectTree->topLevelItem(0); }

// Searches by the stored number, not by position; the two agree as long as Renumber runs after
// each change of order.
QTreeWidgetItem* TAlbumViews::AlbumNode(int albumNumber) const {
  QTreeWidgetItem* top = TopNode();
  if (!top) return nullptr;
  for (int i = 0; i < top->childCount(); ++i)
    if (AlbumNumberOf(top->child(i)) == albumNumber) return top->child(i);
  return nullptr;
}

// Only a node exactly one level below the top is an album; the top node and pictures give 0.
int TAlbumViews::AlbumNumberOf(const QTreeWidgetItem* node) {
  return node && node->parent() && !node->parent()->parent() ? node->data(0, kAlbumRole).toInt() : 0;
}

// The node holds a bare address, so it must not outlive its picture. Top and album nodes carry
// none and give null.
TImageObject* TAlbumViews::PictureOf(const QTreeWidgetItem* node) {
  return node ? reinterpret_cast<TImageObject*>(node->data(0, kPictureRole).value<quintptr>()) : nullptr;
}

// Album number n is Albums[n - 1]. A number beyond the list gives null, so a node that is out of
// step does not reach past the end.
TAlbumObject* TAlbumViews::AlbumOf(const QTreeWidgetItem* albumNode) const {
  TVideoCD* p = AlbumProject();
  const int n = AlbumNumberOf(albumNode);
  if (!p || n < 1 || n > static_cast<int>(p->Albums.size())) return nullptr;
  return p->Albums[static_cast<std::size_t>(n - 1)].get();
}

QTreeWidgetItem* TAlbumViews::SelectedAlbumNode() const {
  QTreeWidgetItem* node = W.ui()->ProjectTree->currentItem();
  return AlbumNumberOf(node) > 0 ? node : nullptr;
}

// Must run while the project's pictures still exist: DropEditor may ask for the picture's name and
// save it, and both models point into the albums.
void TAlbumViews::ReleaseProject() {
  DropEditor();
  FListModel->SetAlbum(nullptr);
  FThumbModel->Reload(nullptr);
  FCache.Clear();
}

void TAlbumViews::ResetAlbumViews(const QString& projectName) {
  ReleaseProject();
  QTreeWidget* tree = W.ui()->ProjectTree;
  tree->clear();
  // A null name without an album project leaves the tree empty, while an empty name that is not
  // null still gets a top node.
  if (projectName.isNull() && !AlbumProject()) return;
  auto* top = new QTreeWidgetItem(tree, {projectName});
  top->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon));
  top->setExpanded(true);
}

void TAlbumViews::AddAlbumView(const TAlbumObject& album, int albumNumber) {
  QTreeWidgetItem* top = TopNode();
  if (!top) return;
  auto* node = new QTreeWidgetItem(top, {album.AlbumName});
  node->setData(0, kAlbumRole, albumNumber);
  node->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  top->setExpanded(true);
}

void TAlbumViews::AddPictureView(const TImageObject& picture, int albumNumber) {
  QTreeWidgetItem* album = AlbumNode(albumNumber);
  if (!album) return;
  auto* node = new QTreeWidgetItem(album, {picture.FileName});
  // The address stays valid when Items grows, because the vector holds pointers and the pictures
  // themselves do not move.
  node->setData(0, kPictureRole, QVariant::fromValue(reinterpret_cast<quintptr>(&picture)));
  node->setIcon(0, FileIcon(picture.FilePath));
  // Only the album on show needs new rows; pictures added to another album appear when that one is
  // selected.
  if (FListModel->Album() == AlbumOf(album)) FillAlbumViews(FListModel->Album());
}

void TAlbumViews::SelectFirstAlbum() {
  QTreeWidgetItem* top = TopNode();
  if (!top) return;
  // A project without albums selects its top node, and AlbumOf then gives null, which empties the
  // views.
  QTreeWidgetItem* first = top->childCount() > 0 ? top->child(0) : top;
  W.ui()->ProjectTree->setCurrentItem(first);
  // Filled here as well, because OnTreeSelection does nothing until the project is marked open.
  FillAlbumViews(AlbumOf(first));
}

void TAlbumViews::FillAlbumViews(const TAlbumObject* album) {
  // SetAlbum is kept for a real change of album and the same album is only refreshed, while the
  // thumbnails are reloaded either way.
  if (FListModel->Album() != album) FListModel->SetAlbum(album);
  else FListModel->Refresh();
  for (int c = 0; c < FListModel->columnCount(); ++c) FList->resizeColumnToContents(c);
  FThumbModel->Reload(album);
}

void TAlbumViews::OnTreeSelection() {
  // While a project is being loaded, nodes come and go without pages being switched; the handler
  // works only once ProjectOpen is set.
  if (!AlbumProject() || !W.ProjectOpen) return;
  QTreeWidgetItem* node = W.ui()->ProjectTree->currentItem();
  if (!node) return;
  using A = TMainAction;
  W.Gauge()->setEnabled(false);
  W.ui()->TopPanel->setText(QStringLiteral(" ") + node->text(0));
  const auto viewStyles = {A::LargeIcons, A::SmallIcons, A::List, A::Details, A::Thumbnails};
  // The overlay bar belongs to a picture.
  if (!PictureOf(node)) FPreviews->OverlayBar()->hide();
  // The top node stands for the disc: the album commands go off, the views let go of their album,
  // and the main menu is shown.
  if (!node->parent()) {
    W.SetActionsEnabled({A::PrevPage, A::NextPage, A::AlbumPreview, A::EditPicture, A::EditOverlay}, asBoth, false);
    W.SetActionsEnabled(viewStyles, asBoth, false);
    W.DisableMoveActions();
    FListModel->SetAlbum(nullptr);
    FThumbModel->Reload(nullptr);
    if (ShowMainMenuPreview) ShowMainMenuPreview();
    else W.ShowContentPage(TMainForm::cpMainMenuView);
    return;
  }
  const bool album = AlbumNumberOf(node) > 0;
  // For a picture the views are filled with the whole album it belongs to, so they are ready when
  // the user goes back to them.
  QTreeWidgetItem* albumNode = album ? node : node->parent();
  FillAlbumViews(AlbumOf(albumNode));
  if (album) {
    W.SetActionsEnabled({A::PrevPage, A::NextPage}, asBoth, false);
    W.SetActionsEnabled({A::AlbumPreview}, asBoth, true);
    W.SetActionsEnabled({A::EditPicture, A::EditOverlay}, asBoth, false);
    W.SetActionsEnabled(viewStyles, asBoth, true);
    // Must come after FillAlbumViews, since the page it opens shows the rows just loaded.
    ShowAlbumPictures();
    if (W.ContentPageIndex() == TMainForm::cpLabelEdit) W.ShowContentPage(TMainForm::cpThumbView);
    if (W.ContentPageIndex() == TMainForm::cpThumbView) W.SetActionsChecked({A::Thumbnails}, asBoth, true);
    W.DisableMoveActions();
    return;
  }
  // A picture: the picture page while the tool bar's "Edit picture" is down, else the overlays.
  W.SetActionsEnabled({A::PrevPage, A::NextPage, A::AlbumPreview}, asBoth, false);
  W.SetActionsEnabled({A::EditPicture}, asBoth, true);
  W.SetActionsEnabled({A::EditOverlay}, asToolBar, true);
  if (TImageObject* picture = PictureOf(node)) {
    QAction* edit = W.Action(A::EditPicture, asToolBar);
    // Without an overlay hook the picture page is the fallback, so a picture node still opens
    // something.
    if ((edit && edit->isChecked()) || !OpenOverlayEditor) {
      W.ShowContentPage(TMainForm::cpDisplayImages);
      W.Gauge()->setEnabled(true);
      ShowPictureForEditing(*picture);
    } else {
      W.ShowContentPage(TMainForm::cpEditOverlay);
      OpenOverlayEditor(*picture);
    }
  }
  W.SetActionsEnabled(viewStyles, asBoth, false);
  UpdatePictureMoveActions();
}

void TAlbumViews::ShowAlbumPictures() {
  // The preview counts as on when either the menu entry or the button is down; then the album's
  // menu pages take the place of its pictures.
  QAction* preview = W.Action(TMainAction::AlbumPreview, asMenu);
  QAction* previewTool = W.Action(TMainAction::AlbumPreview, asToolBar);
  if (RunAlbumPreview && ((preview && preview->isChecked()) || (previewTool && previewTool->isChecked()))) {
    RunAlbumPreview();
    return;
  }
  W.ShowContentPage(W.PicturesAsList ? TMainForm::cpImages : TMainForm::cpThumbView);
}

void TAlbumViews::SetMoveActions(TMoveRule rule) {
  W.SetActionsEnabled({TMainAction::MoveUp}, asBoth, rule.Up);
  W.SetActionsEnabled({TMainAction::MoveDown}, asBoth, rule.Down);
}

void TAlbumViews::UpdatePictureMoveActions() {
  QTreeWidgetItem* node = W.ui()->ProjectTree->currentItem();
  if (!PictureOf(node) || !node->parent()) {
    W.DisableMoveActions();
    return;
  }
  // Uses the node's place among its siblings, which matches the picture's place in Items.
  SetMoveActions(PictureMoveRule(node->parent()->childCount(), node->parent()->indexOfChild(node)));
}

// ---- changes

void TAlbumViews::Changed() {
  // Call it after the nodes have been added or removed: the size is worked out from the tree and
  // not from the files, at 348600 for each counted node, so 10 nodes give 3486000.
  W.Modified = true;
  W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
  if (TVideoCD* p = AlbumProject()) p->TotalSize = std::int64_t(W.ProjectTreeCount()) * 348600;
  W.RepaintSizeBar();
}

// After the second of four albums is deleted, the nodes still carry 1, 3 and 4; this makes them 1,
// 2 and 3, as AlbumOf expects.
void TAlbumViews::Renumber() {
  QTreeWidgetItem* top = TopNode();
  if (!top) return;
  for (int i = 0; i < top->childCount(); ++i) top->child(i)->setData(0, kAlbumRole, i + 1);
}

// Tells the user itself, so callers just stop when it returns true. AddPictures also checks the
// limit for each file, as one call may reach it halfway.
bool TAlbumViews::TreeFull() {
  if (W.ProjectTreeCount() < kMaxTreeNodes) return false;
  W.MessageBox(kTreeFull, kCaption, mbOK | mbIconInformation);
  return true;
}

void TAlbumViews::AddAlbum() {
  TVideoCD* p = AlbumProject();
  if (!p) return;
  // The project code asks through the main window's InputAlbumName, which comes back here.
  TAlbumObject* album = AddAlbumNode(W, *p, true, QString());
  if (!album) return;
  Changed();
  // A new album is the last one, so its number equals the new size of the list.
  if (QTreeWidgetItem* node = AlbumNode(static_cast<int>(p->Albums.size()))) W.ui()->ProjectTree->setCurrentItem(node);
  if (ShowMainMenuPreview && W.ContentPageIndex() == TMainForm::cpMainMenuView) ShowMainMenuPreview();
}

void TAlbumViews::DeleteAlbum(QTreeWidgetItem* albumNode) {
  TVideoCD* p = AlbumProject();
  const int number = AlbumNumberOf(albumNode);
  if (!p || number < 1 || number > static_cast<int>(p->Albums.size())) return;
  // The models point at the album, so they must let go before it is erased below.
  if (FListModel->Album() == p->Albums[static_cast<std::size_t>(number - 1)].get()) {
    FListModel->SetAlbum(nullptr);
    FThumbModel->Reload(nullptr);
  }
  // Removing the node can move the selection and run OnTreeSelection, so it happens while Albums
  // and the remaining numbers still match. Only then is the album erased and the rest numbered
  // anew.
  delete albumNode;
  p->Albums.erase(p->Albums.begin() + (number - 1));
  p->NumberOfAlbumsOnDisk = static_cast<std::int32_t>(p->Albums.size());
  Renumber();
  Changed();
}

void TAlbumViews::RemovePictureNode(QTreeWidgetItem* pictureNode) {
  TImageObject* picture = PictureOf(pictureNode);
  TAlbumObject* album = pictureNode ? AlbumOf(pictureNode->parent()) : nullptr;
  if (!picture || !album) {
    W.RepaintSizeBar();
    return;
  }
  // The node goes before the picture, because the change of selection may make DropEditor ask
  // about that picture and save it.
  delete pictureNode;
  std::erase_if(album->Items, [&](const auto& item) { return item.get() == picture; });
  FillAlbumViews(FListModel->Album());
  Changed();
}

void TAlbumViews::RemoveChosenPictures() {
  QTreeWidgetItem* albumNode = SelectedAlbumNode();
  // With a picture node current, its album is the one meant.
  if (!albumNode && PictureOf(W.ui()->ProjectTree->currentItem())) albumNode = W.ui()->ProjectTree->currentItem()->parent();
  TAlbumObject* album = AlbumOf(albumNode);
  // Pictures are gathered by address before anything is removed, as the row numbers shift with
  // each removal.
  std::vector<TImageObject*> chosen;
  int reselect = -1;
  // The thumbnails allow one choice and give their current picture; on the other pages the
  // selected rows of the list count, which may be several.
  if (album && W.ContentPageIndex() == TMainForm::cpThumbView) {
    const QModelIndex current = FThumbs->currentIndex();
    if (TImageObject* p = current.isValid() ? FThumbModel->PictureAt(current.row()) : nullptr) {
      chosen.push_back(p);
      reselect = current.row();
    }
  } else if (album) {
    for (const QModelIndex& i : FList->selectionModel()->selectedRows())
      if (TImageObject* p = FListModel->PictureAt(i.row())) chosen.push_back(p);
  }
  if (album && !chosen.empty()) {
    // Stale rows must not be drawn from removed pictures.
    FListModel->SetAlbum(nullptr);
    FThumbModel->Reload(nullptr);
    for (TImageObject* p : chosen) {
      // Counts down, because taking a child moves the later ones up by one.
      for (int i = albumNode->childCount() - 1; i >= 0; --i)
        if (PictureOf(albumNode->child(i)) == p) delete albumNode->takeChild(i);
      std::erase_if(album->Items, [&](const auto& item) { return item.get() == p; });
    }
    FillAlbumViews(album);
    // Keeps the selection near the removed thumbnail: with row 4 of 5 gone, 4 rows remain and
    // min(4, 3) picks row 3. After a removal in the list the last row is chosen.
    if (reselect >= 0 && FThumbModel->rowCount() > 0)
      FThumbs->setCurrentIndex(FThumbModel->index(std::min(reselect, FThumbModel->rowCount() - 1)));
    else if (FListModel->rowCount() > 0)
      FList->setCurrentIndex(FListModel->index(FListModel->rowCount() - 1, 0));
    W.Modified = true;
  }
  Changed();
}

// ---- adding

bool TAlbumViews::AddPictures(const QStringList& paths, QTreeWidgetItem* albumNode) {
  // Adds the files one by one to the given album and lists those left out at the end. The result
  // is true as soon as one picture was added, even if others failed.
  TVideoCD* p = AlbumProject();
  const int number = AlbumNumberOf(albumNode);
  if (!p || number < 1 || paths.isEmpty()) return false;
  if (TreeFull()) return false;
  QStringList skipped;
  int added = 0;
  {
    // Lives in its own block, so the dialogue is gone before the closing message appears. It shows
    // up only when the work takes longer than 500 ms.
    QProgressDialog progress(QString(), QStringLiteral("&Cancel"), 0, static_cast<int>(paths.size()), &W);
    progress.setObjectName(QStringLiteral("TAddFilesProgForm"));
    progress.setWindowTitle(kCaption);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    for (int i = 0; i < paths.size(); ++i) {
      const QString& path = paths[i];
      if (progress.wasCanceled()) {
        // A cancel noticed at index 3 of 10 files reports 7 more; the pictures added before it
        // stay in the album.
        skipped << QStringLiteral("%1 more file(s): the adding was cancelled").arg(paths.size() - i);
        break;
      }
      progress.setValue(i);
      progress.setLabelText(AddingFileText(path, p->ProjectName));
      // Gives the Cancel button a chance to be noticed at the next round of the loop.
      QApplication::processEvents();
      QString reason;
      const QFileInfo fi(path);
      // Folders are passed over without a word, as AddFolders is the way to add them.
      if (fi.isDir()) continue;
      // The first test that applies gives the reason, and the costlier look into the file comes
      // last. Its text is put in lower case and loses its last character to fit into the list of
      // skipped files.
      if (IsVideoFile(path)) reason = QStringLiteral("a video");
      else if (!fi.isFile()) reason = QStringLiteral("the file does not exist");
      else if (fi.suffix().isEmpty()) reason = QStringLiteral("the file has no extension");
      else if (!IsReadablePicture(path, &reason)) reason = reason.toLower().chopped(1);
      // Tested only for a file that would be added, so an unusable one still gets its own reason.
      // At the limit the loop ends and the rest is reported as one number.
      if (reason.isEmpty() && W.ProjectTreeCount() >= kMaxTreeNodes) {
        skipped << QStringLiteral("%1 more file(s): the album project holds at most %2 items").arg(paths.size() - i).arg(kMaxTreeNodes);
        break;
      }
      if (reason.isEmpty()) {
        // An exception becomes the reason for this one file, and the loop goes on with the next.
        try {
          if (AddPictureToAlbum(W, *p, path, number)) ++added;
          else reason = QStringLiteral("it could not be added");
        } catch (const std::exception& e) {
          reason = QString::fromUtf8(e.what());
        }
      }
      if (!reason.isEmpty()) skipped << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    }
    progress.setValue(static_cast<int>(paths.size()));
  }
  if (added > 0) Changed();
  // Selecting the current node again would send no signal, so in that case the views are filled
  // directly.
  if (W.ui()->ProjectTree->currentItem() == albumNode) FillAlbumViews(AlbumOf(albumNode));
  else W.ui()->ProjectTree->setCurrentItem(albumNode);
  if (W.ContentPageIndex() == TMainForm::cpThumbView) FThumbs->setFocus();
  else if (W.ContentPageIndex() == TMainForm::cpImages) FList->setFocus();
  if (!skipped.isEmpty())
    W.MessageBox(QStringLiteral("These files were not added to the album \"%1\":\n%2")
                     .arg(albumNode->text(0), skipped.join(QLatin1Char('\n'))),
                 kCaption, mbOK | mbIconInformation);
  return added > 0;
}

// Turns each folder into an album of its own, named after the folder. Paths that are no folders
// are skipped.
bool TAlbumViews::AddFolders(const QStringList& paths) {
  TVideoCD* p = AlbumProject();
  if (!p) return false;
  if (TreeFull()) return false;
  bool any = false;
  QTreeWidgetItem* last = nullptr;
  for (const QString& path : paths) {
    if (!QFileInfo(path).isDir()) continue;
    QStringList pictures;
    const QDir dir(path);
    // Only the folder's own files are taken, hidden ones included and sorted by name; subfolders
    // are not searched.
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
      if (HasPictureExtension(fi.fileName()) && !IsVideoFile(fi.fileName())) pictures << fi.absoluteFilePath();
    // Checked before the album is made, so a folder without pictures leaves no empty album behind.
    if (pictures.isEmpty()) {
      W.MessageBox(QStringLiteral("The folder %1 contains no images to add to this project.").arg(QDir::toNativeSeparators(path)),
                   kCaption, mbOK | mbIconInformation);
      continue;
    }
    TAlbumObject* album = AddAlbumNode(W, *p, false, dir.dirName());
    // Without a new album the remaining folders are given up too, while those already added stay.
    if (!album) break;
    QTreeWidgetItem* node = AlbumNode(static_cast<int>(p->Albums.size()));
    if (!node) break;
    Changed();
    last = node;
    // AddPictures stands first in the expression; with any in front, the second folder would no
    // longer be added once the first had succeeded.
    any = AddPictures(pictures, node) || any;
  }
  if (last) W.ui()->ProjectTree->setCurrentItem(last);
  return any;
}

bool TAlbumViews::AddToChosenAlbum(const QStringList& paths) {
  TVideoCD* p = AlbumProject();
  if (!p) return false;
  QTreeWidgetItem* albumNode = SelectedAlbumNode();
  // With a single album there is nothing to choose, so it is taken even when another node is
  // current.
  if (!albumNode && p->Albums.size() == 1) albumNode = AlbumNode(1);
  if (!albumNode) {
    W.MessageBox(QStringLiteral("Please select the album the pictures are to be added to."), kCaption,
                 mbOK | mbIconInformation);
    return false;
  }
  return AddPictures(paths, albumNode);
}

void TAlbumViews::AddImagesWithDialog() {
  TVideoCD* p = AlbumProject();
  if (!p) return;
  QTreeWidgetItem* albumNode = SelectedAlbumNode();
  if (!albumNode && p->Albums.size() == 1) albumNode = AlbumNode(1);
  if (!albumNode) {
    W.MessageBox(QStringLiteral("Please select the album the pictures are to be added to."), kCaption,
                 mbOK | mbIconInformation);
    return;
  }
  orv::dialogs::TFileDialogRequest request;
  request.Owner = &W;
  request.Caption = QStringLiteral("Add image(s)");
  request.InitialDir = W.Settings.ImagesFolder;
  // The added entry lets the user pick files of other kinds; AddPictures then decides and names
  // those it cannot read.
  request.Filter = PictureFileFilter() + QStringLiteral("|All files|*");
  request.MultiSelect = true;
  request.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return;
  AddPictures(request.Files, albumNode);
}

// ---- drops

bool TAlbumViews::DropAccepted(QObject* target, const QMimeData* data, QTreeWidgetItem* at) const {
  if (!AlbumProject() || !W.ProjectOpen) return false;
  const QStringList paths = DroppedPaths(data);
  if (paths.isEmpty()) return false;
  if (target == W.ui()->ProjectTree->viewport()) {
    // The tree takes no drops while a picture is on its edit page, nor on the empty space below
    // the nodes.
    if (W.ContentPageIndex() == TMainForm::cpDisplayImages || !at) return false;
    // The top node needs at least one folder among the paths. A folder dropped together with a
    // loose picture is accepted, and AddFolders then skips the picture.
    if (!at->parent()) return std::any_of(paths.begin(), paths.end(), [](const QString& s) { return QFileInfo(s).isDir(); });
    return AlbumNumberOf(at) > 0;
  }
  // The picture views take files for the selected album, or the only one.
  return SelectedAlbumNode() != nullptr || AlbumProject()->Albums.size() == 1;
}

void TAlbumViews::Dropped(QObject* target, const QStringList& paths, QTreeWidgetItem* at) {
  if (target == W.ui()->ProjectTree->viewport()) {
    // On the top node each folder becomes an album, on an album node the files join that album.
    if (at && !at->parent()) AddFolders(paths);
    else if (AlbumNumberOf(at) > 0) AddPictures(paths, at);
    return;
  }
  QTreeWidgetItem* album = SelectedAlbumNode();
  // DropAccepted lets a drop without a selected album through only when there is exactly one,
  // which is number 1.
  if (!album) album = AlbumNode(1);
  if (!album) return;
  AddPictures(paths, album);
  if (target == FThumbs->viewport()) {
    W.SetActionsEnabled({TMainAction::LargeIcons, TMainAction::SmallIcons, TMainAction::List, TMainAction::Details,
                         TMainAction::Thumbnails},
                        asBoth, true);
    W.SetActionsChecked({TMainAction::Thumbnails}, asBoth, true);
    if (W.ContentPageIndex() == TMainForm::cpThumbView) FThumbs->setFocus();
  }
}

bool TAlbumViews::eventFilter(QObject* watched, QEvent* event) {
  // Sorts out the events of no interest first, so they reach the base class without the views
  // being touched.
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      break;
    case QEvent::Resize:
      // The picture page follows its size.
      if (watched == FPictureView && !FShownPicture.isEmpty()) ShowPictureScaled();
      return QObject::eventFilter(watched, event);
    default:
      return QObject::eventFilter(watched, event);
  }
  // The views may be gone already while the window is being destroyed.
  if (!FTreeGuard || !FList || !FIconList || !FThumbs) return QObject::eventFilter(watched, event);
  QTreeWidget* tree = FTreeGuard;
  const bool treeViewport = watched == tree->viewport();
  const bool pictureViewport =
      watched == FList->viewport() || watched == FIconList->viewport() || watched == FThumbs->viewport();
  switch (event->type()) {
    case QEvent::FocusIn:
      // Both lists report the same name because they share one selection; Move, ChosenPicture and
      // the overlay command compare these strings.
      if (watched == tree) ActiveView = QStringLiteral("PROJECTTREE");
      else if (watched == FList || watched == FIconList) ActiveView = QStringLiteral("IMAGELIST");
      else if (watched == FThumbs) ActiveView = QStringLiteral("THUMBVIEW");
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Delete || !AlbumProject()) break;
      if (watched == tree) {
        QTreeWidgetItem* node = tree->currentItem();
        if (AlbumNumberOf(node) > 0) DeleteAlbum(node);
        else if (PictureOf(node)) RemovePictureNode(node);
        // Returning true keeps the key from the tree, whose current node may just have been
        // deleted.
        return true;
      }
      if (watched == FList || watched == FIconList || watched == FThumbs) {
        RemoveChosenPictures();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
      if (watched == FThumbs->viewport() && AlbumProject()) {
        W.SetActionsEnabled({TMainAction::Thumbnails}, asBoth, true);
        W.SetActionsChecked({TMainAction::Thumbnails}, asBoth, true);
        if (W.ContentPageIndex() == TMainForm::cpThumbView) FThumbs->setFocus();
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      if (!(treeViewport || pictureViewport) || !AlbumProject()) break;
      auto* drop = static_cast<QDropEvent*>(event);
      // Drags that start in an item view are refused unless it is one of the two source views, so
      // a picture cannot be dropped back onto its own album. A drag from another program has no
      // source object and passes.
      if (drop->source() && qobject_cast<QAbstractItemView*>(drop->source()) &&
          drop->source() != W.ui()->SourceList && drop->source() != W.ui()->SourceTree) {
        drop->ignore();
        return true;
      }
      QTreeWidgetItem* at = treeViewport ? tree->itemAt(drop->position().toPoint()) : nullptr;
      // On entering, only the presence of files is tested. Qt sends no moves after a refused
      // enter, so the place under the mouse has to be judged later, by DropAccepted on each move
      // and on the drop.
      const bool ok = event->type() == QEvent::DragEnter ? !DroppedPaths(drop->mimeData()).isEmpty()
                                                         : DropAccepted(watched, drop->mimeData(), at);
      if (!ok) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      if (event->type() == QEvent::Drop) Dropped(watched, DroppedPaths(drop->mimeData()), at);
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// ---- the scanner

void TAlbumViews::ChooseScanSource() {
  // Created when first needed and then kept, so a source chosen here serves AcquireFromScanner as
  // well.
  if (!FScanner) FScanner = std::make_unique<TTwainSourceManager>();
  if (!FScanner->Loaded()) {
    W.MessageBox(QStringLiteral("The scanner access (SANE) could not be started."), kCaption, mbOK | mbIconError);
    return;
  }
  // An empty error text means that the user closed the choice, and nothing is said.
  if (!FScanner->SelectSource(&W) && !FScanner->Error().empty())
    W.MessageBox(QString::fromStdString(FScanner->Error()), kCaption, mbOK | mbIconInformation);
}

void TAlbumViews::AcquireFromScanner() {
  QTreeWidgetItem* albumNode = SelectedAlbumNode();
  if (!AlbumProject() || !albumNode) return;
  W.Modified = true;
  if (!FScanner) FScanner = std::make_unique<TTwainSourceManager>();
  if (!FScanner->Loaded()) {
    W.MessageBox(QStringLiteral("The scanner access (SANE) could not be started."), kCaption, mbOK | mbIconError);
    return;
  }
  if (!FScanner->Acquire(&W)) {
    // A cancel is no failure; a failure is told.
    if (!FScanner->Error().empty())
      W.MessageBox(QString::fromStdString(FScanner->Error()), kCaption, mbOK | mbIconError);
    return;
  }
  const QFileInfo scanned(QString::fromStdString(FScanner->AcquiredFile()));
  if (!scanned.isFile()) return;
  // Replaces only the last extension: scan.01.pnm becomes scan.01.BMP.
  const QString target = scanned.absoluteDir().filePath(scanned.completeBaseName() + QStringLiteral(".BMP"));
  // An existing file of the target name is not overwritten; the scan is then left where it is and
  // not added. No renaming takes place when the name already fits.
  if (target != scanned.absoluteFilePath() && (QFileInfo::exists(target) || !QFile::rename(scanned.absoluteFilePath(), target))) {
    W.MessageBox(QStringLiteral("The scanned picture %1 could not be renamed to %2; it was not added.")
                     .arg(QDir::toNativeSeparators(scanned.absoluteFilePath()), QDir::toNativeSeparators(target)),
                 kCaption, mbOK | mbIconError);
    return;
  }
  AddPictures({target}, albumNode);
}

// ---- menus

std::unique_ptr<QMenu> TAlbumViews::TreeMenuFor(QTreeWidgetItem* node) {
  // Builds a menu to suit the node's level, or returns null when there is nothing to offer. The
  // caller owns the menu and must run it while the node exists, since the actions hold its bare
  // pointer.
  if (!node || !AlbumProject()) return nullptr;
  QTreeWidget* tree = W.ui()->ProjectTree;
  auto menu = std::make_unique<QMenu>(tree);
  if (!node->parent()) {
    menu->setObjectName(QStringLiteral("tvAlbumPopUpTopItem"));
    connect(menu->addAction(QStringLiteral("&Add Album")), &QAction::triggered, this, [this] { AddAlbum(); });
    connect(menu->addAction(QStringLiteral("&Properties")), &QAction::triggered, this, [this] {
      if (ShowAlbumProjectProperties) ShowAlbumProjectProperties();
      else W.ShowProjectProperties();
    });
  } else if (AlbumNumberOf(node) > 0) {
    menu->setObjectName(QStringLiteral("tvAlbumPopUpAlbumItems"));
    QPointer<QTreeWidget> guard(tree);
    connect(menu->addAction(QStringLiteral("&Delete Album")), &QAction::triggered, this,
            [this, node] { DeleteAlbum(node); });
    connect(menu->addAction(QStringLiteral("Add &Image(s)")), &QAction::triggered, this, [this] { AddImagesWithDialog(); });
    QMenu* scanner = menu->addMenu(QStringLiteral("TWAIN"));
    scanner->setObjectName(QStringLiteral("tvAlbumPopUpScanner"));
    connect(scanner->addAction(QStringLiteral("Select &source...")), &QAction::triggered, this, [this] {
      // The hook is read when the action runs, so one exchanged after the menu was built still
      // takes effect.
      if (SelectScanSource) SelectScanSource();
    });
    connect(scanner->addAction(QStringLiteral("&Acquire...")), &QAction::triggered, this, [this] {
      if (AcquirePicture) AcquirePicture();
    });
    connect(menu->addAction(QStringLiteral("&Properties")), &QAction::triggered, this, [this] {
      if (ShowAlbumProperties) ShowAlbumProperties();
      W.RepaintSizeBar();
    });
  } else if (PictureOf(node)) {
    menu->setObjectName(QStringLiteral("tvAlbumPopUpPictures"));
    connect(menu->addAction(QStringLiteral("&Remove Image")), &QAction::triggered, this,
            [this, node] { RemovePictureNode(node); });
    connect(menu->addAction(QStringLiteral("&Properties")), &QAction::triggered, this, [this, node] {
      if (TImageObject* picture = PictureOf(node)) ShowImagePropDialog(*picture, node->text(0), &W);
    });
  } else {
    return nullptr;
  }
  return menu;
}

// ---- moves

TImageObject* TAlbumViews::ChosenPicture() const {
  if (ActiveView == QLatin1String("THUMBVIEW")) return FThumbModel->PictureAt(FThumbs->currentIndex().row());
  if (ActiveView == QLatin1String("IMAGELIST")) {
    const QModelIndexList rows = FList->selectionModel()->selectedRows();
    // Exactly one row must be selected; with several there is no single picture to move, and the
    // result is null.
    return rows.size() == 1 ? FListModel->PictureAt(rows.front().row()) : nullptr;
  }
  return nullptr;
}

void TAlbumViews::ChoosePicture(TImageObject* picture) {
  if (ActiveView == QLatin1String("THUMBVIEW")) {
    const int row = FThumbModel->RowOf(picture);
    if (row >= 0) FThumbs->setCurrentIndex(FThumbModel->index(row));
  } else if (const TAlbumObject* album = FListModel->Album()) {
    for (std::size_t i = 0; i < album->Items.size(); ++i)
      if (album->Items[i].get() == picture) {
        const QModelIndex index = FListModel->index(static_cast<int>(i), 0);
        // The row is selected first and made current with NoUpdate, so the second call does not
        // alter the selection.
        FList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      }
  }
}

void TAlbumViews::MovePicture(QTreeWidgetItem* albumNode, int from, int to) {
  TAlbumObject* album = AlbumOf(albumNode);
  const int n = album ? static_cast<int>(album->Items.size()) : 0;
  // Also refuses when the tree and the list differ in length, because one index could then mean
  // two different pictures.
  if (from < 0 || to < 0 || from >= n || to >= n || albumNode->childCount() != n) return;
  // The list swaps two entries while the tree takes one node out and puts it back in. For
  // neighbours the results agree: moving 1 to 2 in A B C gives A C B both ways. For 0 to 2 the
  // list would be C B A and the tree B C A, so to must be one beside from.
  std::swap(album->Items[static_cast<std::size_t>(from)], album->Items[static_cast<std::size_t>(to)]);
  // The node goes with its picture: text, icon and data together.
  QTreeWidgetItem* node = albumNode->takeChild(from);
  albumNode->insertChild(to, node);
  FillAlbumViews(album);
  Changed();
}

void TAlbumViews::MoveAlbum(int from, int to) {
  TVideoCD* p = AlbumProject();
  QTreeWidgetItem* top = TopNode();
  const int n = p ? static_cast<int>(p->Albums.size()) : 0;
  if (!top || from < 0 || to < 0 || from >= n || to >= n || top->childCount() != n) return;
  // The albums are written in the list's order: the list moves with the tree.
  std::swap(p->Albums[static_cast<std::size_t>(from)], p->Albums[static_cast<std::size_t>(to)]);
  // A node taken out of the tree loses its expanded state, so it is noted here and set again after
  // the insert.
  const bool expanded = top->child(from)->isExpanded();
  QTreeWidgetItem* node = top->takeChild(from);
  top->insertChild(to, node);
  node->setExpanded(expanded);
  Renumber();
  // Selected only after Renumber, as OnTreeSelection finds the album by the node's number.
  W.ui()->ProjectTree->setCurrentItem(node);
  Changed();
}

void TAlbumViews::MoveVideo(int delta) {
  TVideoCD* p = W.Project.get();
  TVideoViews& views = W.Views();
  if (!p) return;
  // The videos hang below the first child of the top node.
  QTreeWidgetItem* videos = TopNode() && TopNode()->childCount() > 0 ? TopNode()->child(0) : nullptr;
  int from = -1;
  if (views.ActiveViewName == QLatin1String("VIDEOLISTVIEW")) {
    const QList<QTreeWidgetItem*> rows = views.VideoListView()->selectedItems();
    if (rows.size() == 1) from = views.VideoListView()->indexOfTopLevelItem(rows.front());
  } else if (videos && W.ui()->ProjectTree->currentItem() && W.ui()->ProjectTree->currentItem()->parent() == videos) {
    from = videos->indexOfChild(W.ui()->ProjectTree->currentItem());
  }
  const int to = from + delta, n = static_cast<int>(p->Videos.size());
  // Without a single chosen video from is -1, and a step down would make to 0, a valid index;
  // hence from is tested as well.
  if (from < 0 || to < 0 || from >= n || to >= n) return;
  std::swap(p->Videos[static_cast<std::size_t>(from)], p->Videos[static_cast<std::size_t>(to)]);
  // ListIndex repeats the position in Videos, so it is written anew after the swap.
  for (std::size_t i = 0; i < p->Videos.size(); ++i) p->Videos[i]->ListIndex = static_cast<std::int32_t>(i);
  W.Modified = true;
  W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
  // Refreshing and selecting can change the active view, so its name is put back at the end and a
  // second step moves the same video.
  const QString active = views.ActiveViewName;
  W.RefreshVideoList();
  if (active == QLatin1String("VIDEOLISTVIEW")) {
    QTreeWidgetItem* row = views.VideoListView()->topLevelItem(to);
    views.VideoListView()->clearSelection();
    views.VideoListView()->setCurrentItem(row);
    if (row) row->setSelected(true);
  } else if (videos && to < videos->childCount()) {
    W.ui()->ProjectTree->setCurrentItem(videos->child(to));
  }
  views.ActiveViewName = active;
}

// Moves what the user last worked with by delta places: a video in video projects, a picture when
// a picture view was active, otherwise the tree's current picture or album.
void TAlbumViews::Move(int delta) {
  TVideoCD* p = W.Project.get();
  if (!p) return;
  if (p->WorkMode != wmPhotoAlbum) {
    MoveVideo(delta);
    return;
  }
  QTreeWidget* tree = W.ui()->ProjectTree;
  QTreeWidgetItem* node = tree->currentItem();
  if (ActiveView == QLatin1String("IMAGELIST") || ActiveView == QLatin1String("THUMBVIEW")) {
    TImageObject* picture = ChosenPicture();
    QTreeWidgetItem* albumNode = SelectedAlbumNode();
    if (!albumNode && PictureOf(node)) albumNode = node->parent();
    TAlbumObject* album = AlbumOf(albumNode);
    if (!picture || !album) return;
    const auto it = std::find_if(album->Items.begin(), album->Items.end(), [&](const auto& i) { return i.get() == picture; });
    // A picture that is not found gives from equal to the size of the list, which MovePicture
    // refuses.
    const int from = static_cast<int>(it - album->Items.begin());
    const QString active = ActiveView;
    MovePicture(albumNode, from, from + delta);
    // Put back before ChoosePicture, which goes by ActiveView to decide where to select the
    // picture again.
    ActiveView = active;
    ChoosePicture(picture);
    return;
  }
  if (PictureOf(node)) {
    QTreeWidgetItem* albumNode = node->parent();
    const int from = albumNode->indexOfChild(node);
    MovePicture(albumNode, from, from + delta);
    // Taking the node out of the tree moves the selection elsewhere, so it is selected again and
    // the next step moves the same picture.
    tree->setCurrentItem(node);
  } else if (AlbumNumberOf(node) > 0) {
    const int from = TopNode()->indexOfChild(node);
    MoveAlbum(from, from + delta);
  }
}

// ---- styles

void TAlbumViews::ShowThumbnails() {
  using A = TMainAction;
  W.SetActionsEnabled({A::PrevPage, A::NextPage}, asBoth, false);
  // The page is noted before the switch, since without a selected album the button is checked only
  // if the thumbnails were already on show.
  const int page = W.ContentPageIndex();
  if (W.ContentPageIndex() != TMainForm::cpThumbView) W.ShowContentPage(TMainForm::cpThumbView);
  if (QTreeWidgetItem* album = SelectedAlbumNode()) {
    FillAlbumViews(AlbumOf(album));
    W.SetActionsChecked({A::Thumbnails}, asBoth, true);
    FThumbs->setFocus();
  } else if (page == TMainForm::cpThumbView) {
    W.SetActionsChecked({A::Thumbnails}, asBoth, true);
  }
  W.PicturesAsList = false;
}

void TAlbumViews::SetListStyle(int style) {
  using A = TMainAction;
  W.SetActionsEnabled({A::PrevPage, A::NextPage}, asBoth, false);
  // The position in this array is the style number, so Details is 3.
  static const A kStyles[] = {A::LargeIcons, A::SmallIcons, A::List, A::Details};
  if (style < 0 || style > 3) return;
  TVideoCD* p = W.Project.get();
  const bool album = p && p->WorkMode == wmPhotoAlbum;
  FListStyle = style;
  if (album) {
    const int page = W.ContentPageIndex();
    if (page != TMainForm::cpImages) W.ShowContentPage(TMainForm::cpImages);
    // Only Details needs the list with columns; the other three styles share the icon list, and
    // exactly one of the two is visible.
    FList->setVisible(style == 3);
    FIconList->setVisible(style != 3);
    if (style != 3) SetIconListStyle(FIconList, style);
  } else if (W.ContentPageIndex() != TMainForm::cpVideos) {
    W.ShowContentPage(TMainForm::cpVideos);
  }
  for (int i = 0; i < 4; ++i) W.SetActionsChecked({kStyles[i]}, asBoth, i == style);
  W.SetActionsChecked({A::Thumbnails}, asBoth, false);
  // Remembered for ShowAlbumPictures, which opens the list and not the thumbnails for the next
  // album.
  W.PicturesAsList = true;
}

// ---- the picture page

bool TAlbumViews::SelectedPicture(int& album, int& picture) const {
  // Gives positions counted from 0, unlike the album numbers on the nodes. A picture node in the
  // tree goes before a choice in the views, and on false neither output is written.
  TVideoCD* p = AlbumProject();
  if (!p) return false;
  QTreeWidgetItem* node = W.ui()->ProjectTree->currentItem();
  TImageObject* chosen = PictureOf(node);
  QTreeWidgetItem* albumNode = chosen ? node->parent() : SelectedAlbumNode();
  if (!chosen) chosen = ChosenPicture();
  const TAlbumObject* owner = AlbumOf(albumNode);
  if (!chosen || !owner) return false;
  for (std::size_t i = 0; i < owner->Items.size(); ++i)
    if (owner->Items[i].get() == chosen) {
      album = AlbumNumberOf(albumNode) - 1;
      picture = static_cast<int>(i);
      return true;
    }
  return false;
}

void TAlbumViews::RefreshPictureInfo(TImageObject& picture) {
  const QFileInfo fi(picture.FilePath);
  if (fi.suffix().isEmpty()) return;
  QString reason;
  const QImage image = ReadPicture(picture.FilePath, {}, &reason);
  // Thrown before a field is changed, so a picture that cannot be read keeps its earlier details.
  if (image.isNull()) throw EPictureError("The picture \"" + picture.FilePath.toStdString() + "\" cannot be read: " + reason.toStdString());
  picture.PictureWidth = image.width();
  picture.PictureHeight = image.height();
  switch (image.depth()) {
    case 1: picture.ColorsText = QStringLiteral("2 "); break;
    // An 8-bit image with a palette of 12 colours is shown as 16, one with 200 as 256; greyscale
    // counts as 256 whatever its table holds.
    case 8: picture.ColorsText = image.isGrayscale() || image.colorCount() > 16 ? QStringLiteral("256 ") : QStringLiteral("16 "); break;
    case 16: picture.ColorsText = QStringLiteral("65535 "); break;
    case 24: picture.ColorsText = QStringLiteral("16777216 "); break;
    case 32: picture.ColorsText = image.hasAlphaChannel() ? QStringLiteral("4294967296 ") : QStringLiteral("16777216 "); break;
    default: picture.ColorsText = QStringLiteral("(Unknown)"); break;
  }
  picture.FileName = fi.fileName();
  picture.Folder = fi.absolutePath();
  picture.FileSize = fi.isFile() ? fi.size() : 0;
  picture.FileTime = fi.isFile() ? fi.lastModified().toSecsSinceEpoch() : 0;
  const QLocale loc;
  picture.DateText = loc.toString(fi.lastModified().date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     loc.toString(fi.lastModified().time(), QLocale::ShortFormat);
  picture.AttributesText = fi.isWritable() ? QString() : QStringLiteral("R");
}

void TAlbumViews::PictureChanged(int album, int picture) {
  TVideoCD* p = AlbumProject();
  if (!p || album < 0 || album >= static_cast<int>(p->Albums.size())) return;
  TAlbumObject& owner = *p->Albums[static_cast<std::size_t>(album)];
  if (picture < 0 || picture >= static_cast<int>(owner.Items.size())) return;
  TImageObject& item = *owner.Items[static_cast<std::size_t>(picture)];
  // A failed read is told, but the node, the views and the open page are still brought up to date
  // below.
  try {
    RefreshPictureInfo(item);
  } catch (const std::exception& e) {
    W.MessageBox(QString::fromUtf8(e.what()), kCaption, mbOK | mbIconError);
  }
  if (QTreeWidgetItem* albumNode = AlbumNode(album + 1))
    for (int i = 0; i < albumNode->childCount(); ++i)
      if (PictureOf(albumNode->child(i)) == &item) albumNode->child(i)->setText(0, item.FileName);
  if (FListModel->Album() == &owner) FillAlbumViews(&owner);
  if (PictureOf(W.ui()->ProjectTree->currentItem()) == &item) {
    // Only the page on show is drawn again; the other reads the picture when it is next opened.
    if (W.ContentPageIndex() == TMainForm::cpDisplayImages) ShowPictureForEditing(item);
    else if (W.ContentPageIndex() == TMainForm::cpEditOverlay) FPreviews->RenderOverlay();
  }
  Changed();
}

void TAlbumViews::ShowPictureForEditing(TImageObject& picture) {
  const QString path = picture.FilePath;
  const QFileInfo fi(path);
  W.ShowContentPage(TMainForm::cpDisplayImages);
  bool editable = false;
  if (!fi.exists()) {
    W.MessageBox(QDir::toNativeSeparators(path), kCaption, mbOK);
  } else if (!fi.isWritable()) {
    const int answer = W.MessageBox(QStringLiteral("The selected file is read only and can not be edited.\nDo you want "
                                                   "Reelmark to remove the read only attribute if possible ?"),
                                    kCaption, mbOKCancel | mbIconQuestion);
    if (answer == idOK) {
      QFile file(path);
      // Setting the permission may succeed without making the file writable for this user, so the
      // file is asked again.
      editable = file.setPermissions(file.permissions() | QFileDevice::WriteOwner) && QFileInfo(path).isWritable();
      if (!editable)
        W.MessageBox(QStringLiteral("Reelmark was not able to remove the read only attribute from the selected file\n"
                                    "The edit functionality will not be available for this file"),
                     kCaption, mbOK | mbIconQuestion);
    }
  } else {
    editable = true;
  }
  // Set before the fallback below, because ShowPictureScaled reads the file from here, and later
  // resizes do so too.
  FShownPicture = path;
  // A picture that may be written is shown in the editor with its bars; another is only shown.
  if (!editable || !ShowEditor(picture)) {
    DropEditor();
    if (FPictureView) FPictureView->show();
    ShowPictureScaled();
  }
  W.SetGauge(0);
}

TPictureEditor* TAlbumViews::PictureEditor() const { return FEditor; }

bool TAlbumViews::ShowEditor(TImageObject& picture) {
  // Showing the same picture again must not cost the user unsaved changes, so its editor is kept
  // and loads the file only when nothing was changed.
  if (FEditor && FEditor->EditedItem() == &picture) {
    // The picture's own editor: its changes stay; a saved or unchanged one reads the file again.
    if (!FEditor->PictureChanged && !FEditor->Load()) return false;
  } else {
    DropEditor();
    TVideoCD* p = AlbumProject();
    int album = -1, index = -1;
    // The editor is created from positions, so the picture's address is looked up in the albums.
    // The outer loop ends once album is set.
    for (std::size_t a = 0; p && a < p->Albums.size() && album < 0; ++a)
      for (std::size_t i = 0; i < p->Albums[a]->Items.size(); ++i)
        if (p->Albums[a]->Items[i].get() == &picture) {
          album = static_cast<int>(a);
          index = static_cast<int>(i);
          break;
        }
    QWidget* page = W.ContentPage(QStringLiteral("DISPLAYIMAGES"));
    if (album < 0 || !page) return false;
    auto* editor = new TPictureEditor(W, album, index, page);
    // An editor that cannot load its picture is removed at once, and false makes the caller show
    // the plain picture.
    if (!editor->Load()) {
      delete editor;
      return false;
    }
    // Makes the editor a part of the page rather than a window of its own.
    editor->setWindowFlags(Qt::Widget);
    page->layout()->addWidget(editor);
    FEditor = editor;
    // A saved picture's views follow its file.
    editor->OnSaved = [this, editor] {
      TVideoCD* p = AlbumProject();
      for (std::size_t a = 0; p && a < p->Albums.size(); ++a)
        for (std::size_t i = 0; i < p->Albums[a]->Items.size(); ++i)
          if (p->Albums[a]->Items[i].get() == editor->EditedItem())
            W.AlbumPictureChanged(static_cast<int>(a), static_cast<int>(i));
    };
  }
  // The plain view and the editor share the page, so one is hidden when the other is shown.
  if (FPictureView) FPictureView->hide();
  FEditor->show();
  return true;
}

void TAlbumViews::DropEditor() {
  if (!FEditor) return;
  TPictureEditor* editor = FEditor;
  // Cleared before the question and the save, so calls that come back here meanwhile find no
  // editor to drop a second time.
  FEditor = nullptr;
  if (editor->PictureChanged && editor->EditedItem() &&
      W.MessageBox(QStringLiteral("The picture \"%1\" has been changed. Do you want to save the changes ?")
                       .arg(editor->EditedItem()->FileName),
                   kCaption, mbYesNo | mbIconQuestion) == idYes)
    editor->Save();
  // Emptied only after Save, which may still need the hook to refresh the views of the saved
  // picture.
  editor->OnSaved = nullptr;
  editor->hide();
  // Its own action may be what runs now: it goes once that has returned.
  editor->deleteLater();
}

void TAlbumViews::EditPicture() {
  using A = TMainAction;
  int album = 0, picture = 0;
  TVideoCD* p = AlbumProject();
  if (!p || !SelectedPicture(album, picture)) return;
  // Pressed before the node is selected, because OnTreeSelection looks at this button to choose
  // between the picture page and the overlay page.
  W.SetActionsChecked({A::EditPicture}, asToolBar, true);
  TImageObject& item = *p->Albums[std::size_t(album)]->Items[std::size_t(picture)];
  // Chosen in the picture list or the thumbnails: its node is selected, which opens the page.
  QTreeWidgetItem* albumNode = AlbumNode(album + 1);
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; albumNode && i < albumNode->childCount(); ++i)
    if (PictureOf(albumNode->child(i)) == &item) node = albumNode->child(i);
  if (node && W.ui()->ProjectTree->currentItem() != node) {
    W.ui()->ProjectTree->setCurrentItem(node);
    // The selection has then already opened the picture, and going on would load it a second time.
    if (W.ContentPageIndex() == TMainForm::cpDisplayImages) return;
  }
  W.Gauge()->setEnabled(true);
  ShowPictureForEditing(item);
}

void TAlbumViews::ShowPictureScaled() {
  if (!FPictureView) return;
  QString reason;
  // A label shrunk to 1 x 1 still asks for at least 64 x 48. The file is read again for each size,
  // so enlarging the page does not stretch a small copy.
  const QImage image = ReadPicture(FShownPicture, FPictureView->size().expandedTo(QSize(64, 48)), &reason);
  if (image.isNull()) FPictureView->setText(reason);
  else FPictureView->setPixmap(QPixmap::fromImage(image));
}

}  // namespace orv::authoring::ui
