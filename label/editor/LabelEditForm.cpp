/*
 * Runs the label window: one document, three designer views on its front, back and disc lists, and
 * the actions that load, save, print and change it. The views share a stack, and FCurrentView, set
 * by ShowView, decides what the tool, object, print and picture actions work on. View signals
 * return through the connections made in MakeView and keep status bar, rulers and buttons in step.
 * A change of the layout needs UpdateFrontPageObjects and SetFrontPageWidth afterwards, because
 * the front page depends on the foldable setting. The file, print and picture actions hand errors
 * to Report, while PrintTo and AddAcquiredPicture throw to their callers.
 */
#include "label/editor/LabelEditForm.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "base/settings/DWRSett.h"
#include "base/ui/MsgBoxes.h"
#include "label/forms/DocPropForm.h"
#include "label/forms/LabelSettings.h"
#include "label/forms/PropForms.h"
#include "label/scan/TwainSource.h"
#include "platform/win/DialogService.h"
#include "ui_LabelEditForm.h"

namespace {
const QString kFilter = QStringLiteral("Label Files (*.lbl)|*.lbl|All Files (*.*)|*.*");
const QString kCaption = QStringLiteral("Labels");

// The open and save dialogs of label files, in the labels folder of the settings.
orv::dialogs::TFileDialogRequest LabelFileRequest(QWidget* owner) {
  orv::dialogs::TFileDialogRequest req;
  req.Owner = owner;
  req.InitialDir = GlobalSettings().GetDataPath(3);
  req.Filter = kFilter;
  req.DefaultExt = QStringLiteral("lbl");
  return req;
}
}  // namespace

TLabelEditForm::TLabelEditForm(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TLabelEditForm), FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  ui->setupUi(this);
  InstallLabelPropForms();
  FDocument.Version = 1;
  TLabelSettings& settings = LabelSettings();
  // The fonts are copied by value, so a later change in the document properties stays within this
  // window and does not reach the label settings. Both arrays must list the fonts in the same
  // order.
  for (int i = 0; i < 5; ++i) *Fonts[i] = *settings.Fonts[i];

  FBackground = new TLabelBackGround(this);
  setCentralWidget(FBackground);
  ScrollBox1 = new QScrollArea;
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setWidgetResizable(true);
  FBackground->SetClient(ScrollBox1);
  FStack = new QStackedWidget;
  ScrollBox1->setWidget(FStack);

  // The menu has to exist before the views, because MakeView stores its pointer in each of them.
  ObjPopupMenu = new QMenu(this);
  ObjPopupMenu->setObjectName(QStringLiteral("ObjPopupMenu"));
  ObjPopupMenu->addAction(ui->acObjProperties);
  ObjPopupMenu->addAction(ui->acObjDelete);
  ObjPopupMenu->addSeparator();
  ObjPopupMenu->addAction(ui->acObjBringToFront);
  ObjPopupMenu->addAction(ui->acObjSendToBack);

  FrontView = MakeView(TLabelViewStyle::lsInlay, &FDocument.FrontView);
  FrontView->setObjectName(QStringLiteral("FrontView"));
  // Page sizes are in tenths of a millimetre: 1200 is 12 cm, and the back page below measures 15.1
  // by 11.8 cm. This width is only a start value; SetFrontPageWidth sets it again from the
  // document.
  FrontView->SetPage(0, 0, 1200, 1200);
  BackView = MakeView(TLabelViewStyle::lsBack, &FDocument.BackView);
  BackView->setObjectName(QStringLiteral("BackView"));
  BackView->SetPage(0, 0, 1510, 1180);
  DiscView = MakeView(TLabelViewStyle::lsDisc, &FDocument.DiscView);
  DiscView->setObjectName(QStringLiteral("DiscView"));
  DiscView->SetPage(0, 0, 1200, 1200);
  DiscView->BorderSingle = false;

  auto* views = new QActionGroup(this);
  for (QAction* a : {ui->acViewFront, ui->acViewBack, ui->acViewCD}) views->addAction(a);
  auto* tools = new QActionGroup(this);
  // The order must match TLabelDesigner::TTool, because the index goes straight to SetTool and is
  // also the action's data that SyncToolButtons compares. Index 3, for example, is acToolEllipse
  // and toolEllipse.
  const QList<QAction*> toolActions = {ui->acToolSelect, ui->acToolZoom, ui->acToolRect, ui->acToolEllipse,
                                       ui->acToolText, ui->acToolPicture, ui->acToolCircleText};
  for (int i = 0; i < toolActions.size(); ++i) {
    toolActions[i]->setData(i);
    tools->addAction(toolActions[i]);
    connect(toolActions[i], &QAction::triggered, this, [this, i] { if (FCurrentView) FCurrentView->SetTool(i); });
  }
  connect(ui->acViewFront, &QAction::triggered, this, [this] { ShowView(0); });
  connect(ui->acViewBack, &QAction::triggered, this, [this] { ShowView(1); });
  connect(ui->acViewCD, &QAction::triggered, this, [this] { ShowView(2); });
  connect(ui->acViewNormallize, &QAction::triggered, this, [this] {
    FCurrentView->SetZoom(1.0);
    // A click flips the mark of a checkable action, so the mark is set again from the zoom;
    // otherwise a second click at 1.0 would clear it.
    ui->acViewNormallize->setChecked(FCurrentView->Zoom() == 1.0);
  });
  connect(ui->acOpen, &QAction::triggered, this, &TLabelEditForm::DoOpen);
  connect(ui->acSave, &QAction::triggered, this, &TLabelEditForm::DoSave);
  connect(ui->acSaveAs, &QAction::triggered, this, &TLabelEditForm::DoSaveAs);
  connect(ui->acPrint, &QAction::triggered, this, &TLabelEditForm::DoPrint);
  connect(ui->acPageSetup, &QAction::triggered, this, [this] {
    QPageSetupDialog dlg(FPrinter.get(), this);
    dlg.exec();
  });
  connect(ui->acTwainSelectSource, &QAction::triggered, this, &TLabelEditForm::DoSelectSource);
  connect(ui->acAcquire, &QAction::triggered, this, &TLabelEditForm::DoAcquire);
  connect(ui->acObjDelete, &QAction::triggered, this, [this] {
    if (FCurrentView->Selected()) FCurrentView->Selected()->Delete();
  });
  connect(ui->acObjProperties, &QAction::triggered, this, [this] {
    try {
      FCurrentView->EditSelection();
    } catch (const std::exception& e) {
      Report(e);
    }
  });
  connect(ui->acObjBringToFront, &QAction::triggered, this, [this] {
    if (FCurrentView->Selected()) FCurrentView->Selected()->BringToFront();
  });
  connect(ui->acObjSendToBack, &QAction::triggered, this, [this] {
    if (FCurrentView->Selected()) FCurrentView->Selected()->SendToBack();
  });
  connect(ui->miClose, &QAction::triggered, this, &QWidget::close);
  auto* up = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
  connect(up, &QShortcut::activated, this, [this] { MoveTrackLines(-10); });
  auto* down = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
  connect(down, &QShortcut::activated, this, [this] { MoveTrackLines(10); });

  ShowView(0);

  FSourceManager = std::make_unique<TTwainSourceManager>();
  // From here on a null FSourceManager means that no picture source can be used, and the two
  // acquisition actions test for it.
  if (!FSourceManager->Loaded()) {
    FSourceManager.reset();
    // Without a picture source there is nothing to acquire from: the menu is not offered.
    ui->miTWAIN->menuAction()->setVisible(false);
  }
}

// Qt would delete the views as child widgets only in the base class destructor, which runs after
// the members are gone. FDocument is such a member, so the views are deleted by hand while their
// lists still exist.
TLabelEditForm::~TLabelEditForm() {
  // The views let go of the document's lists before the document goes.
  delete FrontView;
  delete BackView;
  delete DiscView;
  delete ui;
}

// The list stays the property of the document and must outlive the view. The stack becomes the
// parent of the view, and the connections end with the view.
TLabelDesigner* TLabelEditForm::MakeView(TLabelViewStyle style, TGraphicObjectList* list) {
  auto* view = new TLabelDesigner(style, list);
  view->PopupMenu = ObjPopupMenu;
  FStack->addWidget(view);
  connect(view, &TLabelDesigner::MouseMoved, this, [this, view](const QPoint& p) {
    const QPointF cm = view->PixelsToCm(p);
    statusBar()->showMessage(QStringLiteral("(%1 cm, %2 cm) (%3, %4)")
                                 .arg(cm.x(), 0, 'f', 2)
                                 .arg(cm.y(), 0, 'f', 2)
                                 .arg(p.x())
                                 .arg(p.y()));
  });
  connect(view, &TLabelDesigner::SelectObjectChanged, this, [this] { UpdateObjectActions(); });
  connect(view, &TLabelDesigner::ToolChanged, this, [this] { SyncToolButtons(); });
  connect(view, &TLabelDesigner::ZoomChanged, this, [this, view] {
    FBackground->SetZoom(view->Zoom());
    ui->acViewNormallize->setChecked(view->Zoom() == 1.0);
  });
  connect(view, &TLabelDesigner::DocProps, this, &TLabelEditForm::EditDocumentProperties);
  return view;
}

// QMainWindow has no exec of its own, so a local event loop holds the caller until closeEvent
// emits Closed. The connection is made before the window shows, so that no close can be missed.
void TLabelEditForm::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &TLabelEditForm::Closed, &loop, &QEventLoop::quit);
  show();
  loop.exec();
}

// Field numbers are not indexes into Fonts: field 1 is the title, but Fonts[0] is the artist font.
// Null means that the field has no font of its own here, and callers must test for it.
const TLabelFont* TLabelEditForm::FontOfField(int field) const {
  switch (field) {
    case 1: return &TitleFont;
    case 2: return &ArtistFont;
    case 3: return &TrackFont;
    case 4: return &EdgeFont;
    case 5: return &DirFont;
    default: return nullptr;
  }
}

void TLabelEditForm::SetFrontPageWidth() {
  // A foldable front is two 12 cm pages side by side, hence 2400; otherwise a single page of 1200
  // remains. Position and height are kept.
  FrontView->SetPage(FrontView->PageLeft, FrontView->PageTop, FDocument.Foldable() ? 2400 : 1200, FrontView->PageHeight);
}

void TLabelEditForm::AfterDocumentChange() {
  FDocument.UpdateFrontPageObjects();
  SetFrontPageWidth();
  FStack->update();
  for (TLabelDesigner* v : {FrontView, BackView, DiscView}) v->update();
}

void TLabelEditForm::showEvent(QShowEvent* e) {
  AfterDocumentChange();
  // The constructor starts on the front view; without a foldable inlay the window opens on the
  // back instead.
  if (!FDocument.Foldable() && FCurrentView == FrontView) ShowView(1);
  QMainWindow::showEvent(e);
}

// The picture source is released before the window goes, and the menu is disabled because the
// manager is not created again. Closed comes last, as it ends the loop in ShowModal.
void TLabelEditForm::closeEvent(QCloseEvent* e) {
  FSourceManager.reset();
  ui->miTWAIN->setEnabled(false);
  QMainWindow::closeEvent(e);
  emit Closed();
}

// Makes a view current and carries zoom and tool over from the one before: leaving the front at
// zoom 2.0 with the text tool shows the back the same way. An index outside 0 to 2 is clamped, so
// 5 gives the disc.
void TLabelEditForm::ShowView(int index) {
  index = std::clamp(index, 0, 2);
  TLabelDesigner* views[3] = {FrontView, BackView, DiscView};
  TLabelDesigner* next = views[index];
  double zoom = 0;
  int tool = 0;
  if (FCurrentView) {
    zoom = FCurrentView->Zoom();
    tool = FCurrentView->Tool();
  }
  FStack->setCurrentWidget(next);
  FCurrentView = next;
  next->SetTool(TLabelDesigner::toolSelect);
  UpdateObjectActions();
  SyncToolButtons();
  FBackground->SetZoom(next->Zoom());
  // Zero means there was no earlier view, which happens on the first call from the constructor;
  // the view then keeps its own zoom and the select tool.
  if (zoom != 0) {
    next->SetZoom(zoom);
    next->SetTool(tool);
  }
  QAction* items[3] = {ui->acViewFront, ui->acViewBack, ui->acViewCD};
  // The three view actions form an exclusive group, so checking one clears the others.
  items[index]->setChecked(true);
  ui->acViewNormallize->setChecked(next->Zoom() == 1.0);
}

// Properties is left enabled, because with nothing selected it leads to the document properties.
void TLabelEditForm::UpdateObjectActions() {
  const bool selected = FCurrentView && FCurrentView->Selected();
  ui->acObjBringToFront->setEnabled(selected);
  ui->acObjSendToBack->setEnabled(selected);
  ui->acObjDelete->setEnabled(selected);
}

void TLabelEditForm::SyncToolButtons() {
  if (!FCurrentView) return;
  // An action without data reads as 0, which is the select tool, so a checkable action added to
  // this toolbar needs a data value of its own.
  for (QAction* a : ui->tbDesign->actions()) a->setChecked(a->data().toInt() == FCurrentView->Tool());
}

// Only split texts bound to field 3 move, all by the same amount, so the spacing between the track
// lines is kept.
void TLabelEditForm::MoveTrackLines(std::int32_t delta) {
  TGraphicObjectList* list = FCurrentView->Objects();
  for (int i = 0; i < list->Count(); ++i) {
    auto* track = dynamic_cast<TSplitGraphicText*>(list->Items(i));
    if (track && track->BoundField == 3) track->SetTop(track->Top() + delta);
  }
}

// A user abort is dropped without a message. Other errors that are not an Exception are wrapped in
// one, since the message box takes that type.
void TLabelEditForm::Report(const std::exception& e) {
  if (IsUserAbort(e)) return;
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) ShowErrorBoxFor(*ex, kCaption, this);
  else ShowErrorBoxFor(Exception(e.what()), kCaption, this);
}

void TLabelEditForm::DoOpen() {
  orv::dialogs::TFileDialogRequest req = LabelFileRequest(this);
  req.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(req) || req.Files.isEmpty()) return;
  try {
    FDocument.LoadFromFile(req.Files.front().toStdString());
    // The loaded document may differ in being foldable, so the front page is worked out again
    // before the repaint.
    AfterDocumentChange();
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TLabelEditForm::DoSave() {
  if (FFileName.empty()) {
    DoSaveAs();
    return;
  }
  try {
    FDocument.SaveToFile(FFileName);
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TLabelEditForm::DoSaveAs() {
  orv::dialogs::TFileDialogRequest req = LabelFileRequest(this);
  req.OverwritePrompt = true;
  if (!orv::dialogs::TDialogService::Instance().SaveFile(req) || req.Files.isEmpty()) return;
  try {
    const std::string name = req.Files.front().toStdString();
    FDocument.SaveToFile(name);
    // The name is taken over only after the save succeeded; a failed attempt leaves the earlier
    // name for the next Save.
    FFileName = name;
  } catch (const std::exception& e) {
    Report(e);
  }
}

// The current disc view is tested first and prints alone, whatever the back-on-front setting says.
// With that setting, either inlay view prints both sides; without it, only the current one.
void TLabelEditForm::PrintTo(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) throw Exception("The print job could not be started.");
  try {
    const bool subsidiary = FDocument.LayoutU8(TLabelDocument::loPrintSubsidiaryLines) != 0;
    using L = TLabelDocument;
    if (FCurrentView == DiscView) {
      DiscView->Print(painter, printer, FDocument.LayoutI32(L::loDiscLabelLeft), FDocument.LayoutI32(L::loDiscLabelTop),
                      subsidiary);
    } else if (FDocument.LayoutU8(L::loBackOnFront)) {
      // No new page is started between the two calls, so both sides land on one sheet, each at its
      // own position.
      FrontView->Print(painter, printer, FDocument.LayoutI32(L::loInlayFrontLeft),
                       FDocument.LayoutI32(L::loInlayFrontTop), subsidiary);
      BackView->Print(painter, printer, FDocument.LayoutI32(L::loInlayBackLeft), FDocument.LayoutI32(L::loInlayBackTop),
                      subsidiary);
    } else if (FCurrentView == FrontView) {
      FrontView->Print(painter, printer, FDocument.LayoutI32(L::loInlayFrontLeft),
                       FDocument.LayoutI32(L::loInlayFrontTop), subsidiary);
    } else {
      BackView->Print(painter, printer, FDocument.LayoutI32(L::loInlayBackLeft), FDocument.LayoutI32(L::loInlayBackTop),
                      subsidiary);
    }
  } catch (...) {
    // The job is aborted, not left open with half a page.
    printer.abort();
    // The result of end() is ignored here, because the exception that stopped the painting is the
    // one to pass on.
    painter.end();
    throw;
  }
  if (!painter.end()) throw Exception("The print job could not be finished.");
}

void TLabelEditForm::DoPrint() {
  QPrintDialog dlg(FPrinter.get(), this);
  if (dlg.exec() != QDialog::Accepted) return;
  try {
    PrintTo(*FPrinter);
  } catch (const std::exception& e) {
    Report(e);
  }
}

TGraphicImage* TLabelEditForm::AddAcquiredPicture(const std::string& file) {
  QImageReader reader(QString::fromStdString(file));
  // The picture is read before the object is made, so an unreadable file leaves the list
  // unchanged.
  const QImage image = reader.read();
  if (image.isNull())
    throw Exception("The picture \"" + file + "\" could not be read: " + reader.errorString().toStdString());
  auto* obj = new TGraphicImage(FCurrentView->Objects());
  // One pixel becomes one tenth of a millimetre: a picture of 600 by 400 pixels is placed 6 by 4
  // cm large.
  obj->SetBounds(100, 100, image.width(), image.height());
  obj->SetBitmap(BitmapFileOf(image));
  return obj;
}

void TLabelEditForm::DoSelectSource() {
  if (!FSourceManager) return;
  // A false result with an empty Error() passes without a message.
  if (!FSourceManager->SelectSource(this) && !FSourceManager->Error().empty())
    Report(Exception(FSourceManager->Error()));
}

void TLabelEditForm::DoAcquire() {
  if (!FSourceManager) return;
  if (!FSourceManager->Acquire(this)) {
    if (!FSourceManager->Error().empty()) Report(Exception(FSourceManager->Error()));
    return;
  }
  const std::string file = FSourceManager->AcquiredFile();
  try {
    AddAcquiredPicture(file);
  } catch (const std::exception& e) {
    Report(e);
  }
  // The acquired file is removed whether or not the picture could be read; the object was built
  // from the image in memory.
  QFile::remove(QString::fromStdString(file));
}

// The dialog works on copies in centimetres, so cancelling changes nothing. On acceptance the
// values go back into the document, and page width, fonts, front objects and disc outline are then
// updated from them.
void TLabelEditForm::EditDocumentProperties() {
  using L = TLabelDocument;
  TDocPropForm dlg(this);
  for (int i = 0; i < 5; ++i) dlg.Fonts[i] = *Fonts[i];
  dlg.DescribeFonts();
  dlg.SetInlay(FDocument.Foldable(), FDocument.LayoutU8(L::loBackOnFront) != 0, FDocument.LayoutI32(L::loInlayFormat),
               FDocument.LayoutI32(L::loInlayFrontLeft) / 100.0, FDocument.LayoutI32(L::loInlayFrontTop) / 100.0,
               FDocument.LayoutI32(L::loInlayBackLeft) / 100.0, FDocument.LayoutI32(L::loInlayBackTop) / 100.0);
  dlg.SetDiscLabelFormat(FDocument.LayoutI32(L::loDiscLabelFormat));
  dlg.SetDiameters(FDocument.DiscOutline->Width() / 100.0, FDocument.DiscHole->Width() / 100.0);
  dlg.SetPrintSubsidiaryLines(FDocument.LayoutU8(L::loPrintSubsidiaryLines) != 0);
  dlg.SetLabelPosition(FDocument.LayoutI32(L::loDiscLabelLeft) / 100.0, FDocument.LayoutI32(L::loDiscLabelTop) / 100.0);
  if (dlg.exec() != QDialog::Accepted) return;
  FDocument.SetLayoutU8(L::loFoldable, dlg.Foldable() ? 1 : 0);
  FDocument.SetLayoutU8(L::loBackOnFront, dlg.BackOnFront() ? 1 : 0);
  FDocument.SetLayoutI32(L::loInlayFormat, dlg.InlayFormat());
  // Lengths are stored in hundredths of a centimetre and must be rounded, not cut: 0.29 * 100 is
  // 28.999999999999996 as a double, which would become 28 instead of 29.
  FDocument.SetLayoutI32(L::loInlayFrontLeft, RoundEven(dlg.InlayFrontLeft() * 100));
  FDocument.SetLayoutI32(L::loInlayFrontTop, RoundEven(dlg.InlayFrontTop() * 100));
  FDocument.SetLayoutI32(L::loInlayBackLeft, RoundEven(dlg.InlayBackLeft() * 100));
  FDocument.SetLayoutI32(L::loInlayBackTop, RoundEven(dlg.InlayBackTop() * 100));
  FDocument.SetLayoutI32(L::loDiscLabelFormat, dlg.DiscLabelFormat());
  FDocument.SetLayoutU8(L::loPrintSubsidiaryLines, dlg.PrintSubsidiaryLines() ? 1 : 0);
  FDocument.SetLayoutI32(L::loDiscLabelLeft, RoundEven(dlg.LabelLeft() * 100));
  FDocument.SetLayoutI32(L::loDiscLabelTop, RoundEven(dlg.LabelTop() * 100));
  SetFrontPageWidth();
  // The fonts must be taken over before the loop below, because FontOfField reads these members.
  for (int i = 0; i < 5; ++i) *Fonts[i] = dlg.Fonts[i];
  // Bound texts in all three lists get the new fonts, which replaces a font set on a single
  // object. When no font changed, the step is skipped and such single settings survive.
  if (dlg.FontsChanged()) {
    for (TGraphicObjectList* list : {&FDocument.BackView, &FDocument.FrontView, &FDocument.DiscView}) {
      for (int i = 0; i < list->Count(); ++i) {
        auto* text = dynamic_cast<TGraphicText*>(list->Items(i));
        if (text && FontOfField(text->BoundField)) text->SetFont(*FontOfField(text->BoundField));
      }
    }
  }
  FDocument.UpdateFrontPageObjects();
  FDocument.SetDiscDiameters(RoundEven(dlg.OuterDiameter() * 100), RoundEven(dlg.InnerDiameter() * 100));
  for (TLabelDesigner* v : {FrontView, BackView, DiscView}) v->update();
}
