/*
 * Renders three pages of the main window: the main menu, the menu pages of one album and a photo
 * with its overlay. The rendered images stay in FMainMenu, FAlbumPage and FOverlay, and ShowScaled
 * fits them to their labels, again on each resize seen by the event filter. AlbumPreview keeps its
 * builder in FPreview, so StepPage can turn pages without building anew. The overlay bar changes
 * the picture whose tree node is current, marks the project modified and calls RenderOverlay,
 * which sets the buttons from the picture and draws it again.
 */
#include "authoring/ui/AlbumPreviews.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimeZone>
#include <QToolBar>
#include <QTreeWidget>

#include "authoring/core/AlbumHandOver.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/PhotoVCD.h"
#include "authoring/ui/AlbumDialogs.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
#include "platform/win/DialogService.h"
#include "ui_MainForm.h"

namespace orv::authoring::ui {

namespace {

const QString kCaption = QStringLiteral("Reelmark");

// The main window stays usable whatever the builder raises: the cursor, the window and the gauge
// come back when the work ends.
class TPreviewGuard {
 public:
  explicit TPreviewGuard(TMainForm& form) : W(form) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    W.setEnabled(false);
    W.Gauge()->setEnabled(true);
    W.SetGauge(0);
  }
  // Runs before a surrounding catch block is entered, so the message of Fail appears over an
  // enabled window with the normal cursor.
  ~TPreviewGuard() {
    W.SetGauge(0);
    W.Gauge()->setEnabled(false);
    W.setEnabled(true);
    QApplication::restoreOverrideCursor();
  }
  // A copy would restore the override cursor twice for one setOverrideCursor, and Qt keeps these
  // cursors on a stack.
  TPreviewGuard(const TPreviewGuard&) = delete;
  TPreviewGuard& operator=(const TPreviewGuard&) = delete;

 private:
  TMainForm& W;
};

}  // namespace

// The width comes from the full parent height, before the 10 are taken off. A parent of 800 x 576
// with standard 0 gives 576 / 288 * 352 = 704, so the frame is 704 x 566 at x = 48. A standard
// other than 0 and 1 keeps the parent's width. In a parent narrower than the frame, x becomes
// negative and both sides are cut equally.
QRect MainMenuFrameRect(QSize parent, int videoStandard) {
  const int height = parent.height() - 10;
  int width = parent.width();
  if (videoStandard == 0) width = int(double(parent.height()) / 288.0 * 352.0);
  else if (videoStandard == 1) width = int(double(parent.height()) / 340.0 * 352.0);
  return QRect((parent.width() - width) / 2, 0, width, std::max(0, height));
}

QStringList OverlayTextLines(const TImageObject& picture, int kind) {
  // The file time as the user reads it; the stored time is not touched.
  const QFileInfo fi(picture.FilePath);
  // When the file is gone, the time stored in the project, in seconds since the epoch, stands in
  // for it.
  const QDateTime time = fi.exists() ? fi.lastModified().toLocalTime()
                                     : QDateTime::fromSecsSinceEpoch(picture.FileTime).toLocalTime();
  const QLocale locale;
  const QString date = locale.toString(time.date(), QLocale::ShortFormat);
  const QString clock = locale.toString(time.time(), QLocale::ShortFormat);
  // TempOverlayText keeps the user's own lines apart from OverlayText, so a change to the date and
  // back to kind 0 brings them back. A kind outside 0 to 4 leaves the present OverlayText as it
  // is.
  switch (kind) {
    case 0: return picture.TempOverlayText;
    case 1: return {date};
    case 2: return {clock};
    case 3: return {date + QLatin1Char(' ') + clock};
    case 4: return {picture.FileName};
    default: return picture.OverlayText;
  }
}

TAlbumPreviews::TAlbumPreviews(TMainForm& form) : QObject(&form), W(form) {
  BuildOverlayBar();
  for (QLabel* l : {W.ui()->MainMenuImage, W.ui()->ivOverlay, W.ui()->AlbumPreviewImage}) {
    l->setAlignment(Qt::AlignCenter);
    // A label with a pixmap asks for at least the pixmap's size; this minimum lets it shrink with
    // the window.
    l->setMinimumSize(1, 1);
    l->installEventFilter(this);
  }
  // Kept as a replaceable function, so the question can be answered without a dialogue. A cancel
  // must leave the lines untouched and return false, because the callers store them only on true.
  AskOverlayText = [this](QStringList& lines) {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(&W, QStringLiteral("Overlay text"), QStringLiteral("Text:"),
                                                        lines.join(QLatin1Char('\n')), &ok);
    if (ok) lines = text.split(QLatin1Char('\n'));
    return ok;
  };
}

TAlbumPreviews::~TAlbumPreviews() = default;

QString TAlbumPreviews::PreviewFolder() const { return JoinPath(W.Settings.TempFolder, QStringLiteral("Temp")); }

void TAlbumPreviews::Fail(const QString& what, const std::exception& e) {
  W.MessageBox(QStringLiteral("%1 cannot be shown:\n%2").arg(what, QString::fromUtf8(e.what())), kCaption,
               mbOK | mbIconError);
}

void TAlbumPreviews::ShowScaled(QLabel* label, const QImage& image) {
  if (image.isNull()) {
    label->clear();
    return;
  }
  // The menu fills its computed frame even if that changes its proportions, while the other images
  // keep theirs: 704 x 576 in a label of 400 x 400 becomes 400 x 327. The box is at least 1 x 1,
  // since scaling to an empty size gives a null image.
  QSize box = label->size();
  if (label == W.ui()->MainMenuImage && W.Project) box = MainMenuFrameRect(box, W.Project->VideoStandard).size();
  else box = image.size().scaled(box, Qt::KeepAspectRatio);
  label->setPixmap(QPixmap::fromImage(image.scaled(box.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation)));
}

// Scales from the stored image and not from the pixmap on the label, so repeated resizing does not
// blur it further. The event still goes on to the base class.
bool TAlbumPreviews::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == W.ui()->MainMenuImage) ShowScaled(W.ui()->MainMenuImage, FMainMenu);
    else if (watched == W.ui()->ivOverlay) ShowScaled(W.ui()->ivOverlay, FOverlay);
    else if (watched == W.ui()->AlbumPreviewImage) ShowScaled(W.ui()->AlbumPreviewImage, FAlbumPage);
  }
  return QObject::eventFilter(watched, event);
}

// ---- main menu

void TAlbumPreviews::ShowMainMenuPreview() {
  TVideoCD* p = W.Project.get();
  // The page is switched before the project is tested, so the page comes up even when there is
  // nothing to render.
  W.ShowContentPage(TMainForm::cpMainMenuView);
  if (!p || p->WorkMode != wmPhotoAlbum) return;
  try {
    TPreviewGuard guard(W);
    const int nodes = std::max(1, W.ProjectTreeCount());
    std::unique_ptr<TPhotoVCDCreator> b = MakeAlbumBuilder(*p, PreviewFolder(), [this, nodes](int done, int) {
      // With 4 nodes each finished one adds 25, so 3 done show 75. The lower bound of 1 on the
      // node count keeps the division defined for an empty tree.
      W.SetGauge(int(100.0 / nodes * done));
      // Lets the gauge repaint but holds back mouse and keyboard input, so the user cannot change
      // the project while the builder reads it.
      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    b->RenderMainMenu();
    FMainMenu = b->GetMainMenuBitmap();
  } catch (const std::exception& e) {
    // Without this the menu of an earlier build would stay on the page after a failure.
    FMainMenu = QImage();
    Fail(QStringLiteral("The main menu"), e);
  }
  ShowScaled(W.ui()->MainMenuImage, FMainMenu);
}

// ---- album preview

int TAlbumPreviews::PageCount() const {
  // Returns 0 while there is no builder or the album number is not one of the builder's, which
  // makes ShowPage and StepPage do nothing. The division rounds up: 9 pictures give 17 / 9 = 1
  // page, 10 give 18 / 9 = 2, and none give 0.
  if (!FPreview || FPreviewAlbum < 0 || FPreviewAlbum >= FPreview->AlbumCount()) return 0;
  // A page for every nine pictures, as the builder makes them.
  return (FPreview->GetAlbum(FPreviewAlbum)->ItemCount() + 8) / 9;
}

void TAlbumPreviews::ShowPage() {
  using A = TMainAction;
  if (PageCount() == 0) return;
  try {
    TPhotoAlbum* album = FPreview->GetAlbum(FPreviewAlbum);
    album->RenderMenuPage(-1);
    FAlbumPage = album->GetMenuPage(FPage);
  } catch (const std::exception& e) {
    FAlbumPage = QImage();
    Fail(QStringLiteral("The album's menu page"), e);
  }
  ShowScaled(W.ui()->AlbumPreviewImage, FAlbumPage);
  // Of 3 pages, page 0 offers only Next, page 1 both and page 2 only Previous.
  W.SetActionsEnabled({A::PrevPage}, asBoth, FPage > 0);
  W.SetActionsEnabled({A::NextPage}, asBoth, FPage < PageCount() - 1);
}

void TAlbumPreviews::AlbumPreview() {
  using A = TMainAction;
  // The old preview goes first, so an early return or a failed build leaves PageCount at 0 and not
  // the pages of another album.
  FPreview.reset();
  FPreviewAlbum = -1;
  TVideoCD* p = W.Project.get();
  QTreeWidgetItem* node = W.AlbumViews().SelectedAlbumNode();
  TAlbumObject* album = node ? W.AlbumViews().AlbumOf(node) : nullptr;
  if (!p || p->WorkMode != wmPhotoAlbum || !album || album->Items.empty()) return;
  W.ShowContentPage(TMainForm::cpAlbumPreview);
  W.SetActionsChecked({A::AlbumPreview}, asBoth, true);
  try {
    TPreviewGuard guard(W);
    const int nodes = std::max(1, W.ProjectTreeCount());
    FPreview = MakeAlbumBuilder(*p, PreviewFolder(), [this, nodes](int done, int) {
      W.SetGauge(int(100.0 / nodes * done));
      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
  } catch (const std::exception& e) {
    Fail(QStringLiteral("The album preview"), e);
    return;
  }
  // Album numbers on the tree nodes start at 1, those of the builder at 0: node number 3 is
  // GetAlbum(2).
  FPreviewAlbum = TAlbumViews::AlbumNumberOf(node) - 1;
  FPage = 0;
  ShowPage();
}

// A step past either end is ignored and leaves the page as it was.
void TAlbumPreviews::StepPage(int delta) {
  const int next = FPage + delta;
  if (next < 0 || next >= PageCount()) return;
  FPage = next;
  ShowPage();
}

// ---- overlays

TImageObject* TAlbumPreviews::OverlayPicture() const {
  // Null when the current node is no picture, and then the overlay actions do nothing.
  return TAlbumViews::PictureOf(W.ui()->ProjectTree->currentItem());
}

QAction* TAlbumPreviews::OverlayAction(const QString& name) const {
  for (QAction* a : FBar->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

QImage TAlbumPreviews::LastOverlay() const { return FOverlay; }

void TAlbumPreviews::BuildOverlayBar() {
  FBar = new QToolBar(QStringLiteral("Overlay"), &W);
  FBar->setObjectName(QStringLiteral("amtbImageOverlay"));
  FBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  W.addToolBarBreak(Qt::TopToolBarArea);
  W.addToolBar(Qt::TopToolBarArea, FBar);
  FBar->hide();
  // The lambda holds run by value, as it is called long after this function has returned. The
  // picture is looked up at each click, so one action serves whichever picture is current.
  // RenderOverlay comes last because it reads what run has just changed.
  const auto add = [this](const char* name, const QString& text, const std::function<void(TImageObject&)>& run,
                          QActionGroup* group = nullptr) {
    QAction* a = FBar->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    if (group) {
      a->setCheckable(true);
      group->addAction(a);
    }
    connect(a, &QAction::triggered, this, [this, run] {
      TImageObject* picture = OverlayPicture();
      if (!picture) return;
      run(*picture);
      W.Modified = true;
      W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
      RenderOverlay();
    });
    return a;
  };
  add("acSelectPicture", QStringLiteral("Select picture"), [this](TImageObject& p) {
    orv::dialogs::TFileDialogRequest request;
    request.Owner = &W;
    request.Caption = QStringLiteral("Select picture");
    request.InitialDir = p.OverlayPicture.isEmpty() ? W.Settings.ImagesFolder : QFileInfo(p.OverlayPicture).absolutePath();
    request.FileName = QFileInfo(p.OverlayPicture).fileName();
    request.Filter = PictureFileFilter();
    request.FileMustExist = true;
    if (orv::dialogs::TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
      p.OverlayPicture = request.Files.front();
  });
  // The picture's flag is turned over, not copied from the button; RenderOverlay afterwards sets
  // the button to match the flag.
  QAction* stretch = add("acStretch", QStringLiteral("Stretch"), [](TImageObject& p) {
    p.OverlayPictureStretch = !p.OverlayPictureStretch;
  });
  stretch->setCheckable(true);
  add("acTranspColor", QStringLiteral("Transparent color"), [this](TImageObject& p) {
    // A picture without a transparent colour has no colour to start from, so the dialogue opens on
    // white. A cancel gives an invalid colour and leaves the stored value alone.
    const QColor start = p.OverlayPictureTranspCol == kNoTransparentColor ? QColor(Qt::white)
                                                                          : ColorFromStored(p.OverlayPictureTranspCol);
    const QColor c = QColorDialog::getColor(start, &W, QStringLiteral("Transparent color"));
    if (c.isValid()) p.OverlayPictureTranspCol = StoredOfColor(c);
  });
  FBar->addSeparator();
  // The sign holds the side: positive is left or top, 0 is centred, negative is right or bottom.
  // RenderOverlay tests only the sign, so a stored 25 also shows as left.
  auto* picX = new QActionGroup(this);
  add("acHorzPicPosLeft", QStringLiteral("Picture left"), [](TImageObject& p) { p.OverlayPictureXPos = 10; }, picX);
  add("acHorzPicPosCentered", QStringLiteral("Picture centered"), [](TImageObject& p) { p.OverlayPictureXPos = 0; }, picX);
  add("acHorzPicPosRight", QStringLiteral("Picture right"), [](TImageObject& p) { p.OverlayPictureXPos = -10; }, picX);
  auto* picY = new QActionGroup(this);
  add("acVertPicPosTop", QStringLiteral("Picture top"), [](TImageObject& p) { p.OverlayPictureYPos = 10; }, picY);
  add("acVertPicPosCentered", QStringLiteral("Picture middle"), [](TImageObject& p) { p.OverlayPictureYPos = 0; }, picY);
  add("acVertPicPosBottom", QStringLiteral("Picture bottom"), [](TImageObject& p) { p.OverlayPictureYPos = -10; }, picY);
  FBar->addSeparator();
  auto* textX = new QActionGroup(this);
  // The alignment is set together with the position, and its numbers do not follow the order of
  // the buttons: 0 is left, 2 centre and 1 right.
  add("acHorzPosLeft", QStringLiteral("Left"), [](TImageObject& p) { p.OverlayTextXPos = 10, p.OverlayTextAlignment = 0; }, textX);
  add("acHorzPosCenter", QStringLiteral("Center"), [](TImageObject& p) { p.OverlayTextXPos = 0, p.OverlayTextAlignment = 2; }, textX);
  add("acHorzPosRight", QStringLiteral("Right"), [](TImageObject& p) { p.OverlayTextXPos = -10, p.OverlayTextAlignment = 1; }, textX);
  auto* textY = new QActionGroup(this);
  add("acVertPosTop", QStringLiteral("Top"), [](TImageObject& p) { p.OverlayTextYPos = 10; }, textY);
  add("acVertPosCentered", QStringLiteral("Centered"), [](TImageObject& p) { p.OverlayTextYPos = 0; }, textY);
  add("acHorzPosBottom", QStringLiteral("Bottom"), [](TImageObject& p) { p.OverlayTextYPos = -10; }, textY);
  FBar->addSeparator();
  add("acFont", QStringLiteral("Font"), [this](TImageObject& p) {
    const TFontData start = p.OverlayTextFont;
    ChooseFont(&W, FontForDrawing(start), [&p, start](const QFont& f) { p.OverlayTextFont = StoredOfFont(f, start); });
  });
  add("acSetText", QStringLiteral("Set text"), [this](TImageObject& p) {
    // Works on a copy, so a cancel changes neither list. On success both lists get the new lines
    // and the kind goes back to 0, otherwise the next render would replace them with the date or
    // the file name.
    QStringList lines = p.TempOverlayText;
    if (!AskOverlayText || !AskOverlayText(lines)) return;
    p.OverlayText = p.TempOverlayText = lines;
    p.OverlayDefaultItemIndex = 0;
  });
  FKinds = new QComboBox(FBar);
  FKinds->setObjectName(QStringLiteral("cbOverlayTextDefaults"));
  FKinds->setToolTip(QStringLiteral("Overlay default text"));
  // An entry's position is the kind number stored in the picture and understood by
  // OverlayTextLines, so the order must stay: index 3 is date and time.
  FKinds->addItems({QStringLiteral("User defined"), QStringLiteral("Date"), QStringLiteral("Time"),
                    QStringLiteral("Date/Time"), QStringLiteral("Image name")});
  FBar->addWidget(FKinds);
  // The activated signal comes only from a choice by the user, so setCurrentIndex in RenderOverlay
  // does not lead back into ChooseTextKind.
  connect(FKinds, &QComboBox::activated, this, [this](int kind) { ChooseTextKind(kind); });
}

void TAlbumPreviews::ChooseTextKind(int kind) {
  TImageObject* p = OverlayPicture();
  if (!p || !W.Project || kind < 0 || kind > 4) return;
  // The user's own text is asked for only if there is none yet. After a cancel the kind still
  // becomes 0, with no lines.
  if (kind == 0 && p->TempOverlayText.isEmpty()) {
    QStringList lines;
    if (AskOverlayText && AskOverlayText(lines)) p->TempOverlayText = lines;
  }
  p->OverlayDefaultItemIndex = kind;
  p->OverlayText = OverlayTextLines(*p, kind);
  W.Modified = true;
  W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
  RenderOverlay();
}

// Draws the picture of the current tree node, not the one passed in, so the caller must have made
// that node current. The page is switched first because RenderOverlay returns at once on another
// page.
void TAlbumPreviews::OpenOverlayEditor(TImageObject&) {
  W.ShowContentPage(TMainForm::cpEditOverlay);
  FBar->show();
  W.Gauge()->setEnabled(false);
  RenderOverlay();
}

void TAlbumPreviews::RenderOverlay() {
  TVideoCD* p = W.Project.get();
  TImageObject* picture = OverlayPicture();
  if (!p || !picture || W.ContentPageIndex() != TMainForm::cpEditOverlay) return;
  const auto check = [this](const char* name, bool on) {
    // setChecked does not emit triggered, so showing the state does not run the action and change
    // the picture.
    if (QAction* a = OverlayAction(QString::fromLatin1(name))) a->setChecked(on);
  };
  check("acHorzPicPosLeft", picture->OverlayPictureXPos > 0);
  check("acHorzPicPosCentered", picture->OverlayPictureXPos == 0);
  check("acHorzPicPosRight", picture->OverlayPictureXPos < 0);
  check("acVertPicPosTop", picture->OverlayPictureYPos > 0);
  check("acVertPicPosCentered", picture->OverlayPictureYPos == 0);
  check("acVertPicPosBottom", picture->OverlayPictureYPos < 0);
  check("acHorzPosLeft", picture->OverlayTextXPos > 0);
  check("acHorzPosCenter", picture->OverlayTextXPos == 0);
  check("acHorzPosRight", picture->OverlayTextXPos < 0);
  check("acVertPosTop", picture->OverlayTextYPos > 0);
  check("acVertPosCentered", picture->OverlayTextYPos == 0);
  check("acHorzPosBottom", picture->OverlayTextYPos < 0);
  check("acStretch", picture->OverlayPictureStretch);
  FKinds->setCurrentIndex(std::clamp(picture->OverlayDefaultItemIndex, 0, 4));
  // Worked out anew on each render, so a date or time text follows a file that was changed
  // meanwhile.
  picture->OverlayText = OverlayTextLines(*picture, picture->OverlayDefaultItemIndex);
  try {
    FOverlay = RenderPictureStill(*p, *picture);
  } catch (const std::exception& e) {
    FOverlay = QImage();
    Fail(QStringLiteral("The picture with its overlay"), e);
  }
  ShowScaled(W.ui()->ivOverlay, FOverlay);
}

void TAlbumPreviews::EditOverlay() {
  using A = TMainAction;
  QTreeWidget* tree = W.ui()->ProjectTree;
  TAlbumViews& views = W.AlbumViews();
  if (tree->hasFocus() && !TAlbumViews::PictureOf(tree->currentItem())) return;
  FBar->show();
  if (!W.Project || W.Project->WorkMode != wmPhotoAlbum) return;
  W.SetActionsChecked({A::EditOverlay}, asToolBar, true);
  // Edit picture has to be released before a node is selected below: while it is down,
  // OnTreeSelection opens the picture page in place of the overlay page.
  W.SetActionsChecked({A::EditPicture}, asBoth, false);
  if (TImageObject* picture = TAlbumViews::PictureOf(tree->currentItem());
      picture && (views.ActiveView == QLatin1String("PROJECTTREE") || W.ContentPageIndex() == TMainForm::cpDisplayImages)) {
    OpenOverlayEditor(*picture);
    return;
  }
  // A picture chosen in the list or the thumbnails: its tree node opens it.
  QTreeWidgetItem* album = views.SelectedAlbumNode();
  TImageObject* chosen = nullptr;
  if (views.ActiveView == QLatin1String("THUMBVIEW"))
    chosen = views.ThumbModel().PictureAt(W.ui()->ThumbView->currentIndex().row());
  else if (views.ActiveView == QLatin1String("IMAGELIST"))
    chosen = views.ListModel().PictureAt(W.ui()->lvImages->currentIndex().row());
  // Making the node current runs the tree's selection handler, and that opens the overlay editor.
  if (album && chosen)
    for (int i = 0; i < album->childCount(); ++i)
      if (TAlbumViews::PictureOf(album->child(i)) == chosen) tree->setCurrentItem(album->child(i));
}

}  // namespace orv::authoring::ui
