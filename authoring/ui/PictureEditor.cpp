#include "authoring/ui/PictureEditor.h"

#include "authoring/ui/EffectsForm.h"
#include "authoring/ui/PictureDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

namespace orv::authoring::ui {

namespace {
const QString kCaption = QStringLiteral("Edit picture");
}

TPictureEditor::TPictureEditor(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent)
    : QDialog(parent), W(main), FAlbum(albumIndex), FPicture(pictureIndex) {
  setObjectName(QStringLiteral("PictureEditor"));
  setWindowTitle(kCaption);
  Build();
}

TImageObject* TPictureEditor::Item() const {
  if (!W.Project || FAlbum < 0 || FAlbum >= int(W.Project->Albums.size())) return nullptr;
  auto& items = W.Project->Albums[std::size_t(FAlbum)]->Items;
  if (FPicture < 0 || FPicture >= int(items.size())) return nullptr;
  return items[std::size_t(FPicture)].get();
}

QAction* TPictureEditor::Action(const QString& name) const {
  const auto it = FActions.find(name);
  return it == FActions.end() ? nullptr : it->second;
}

bool TPictureEditor::Load() {
  TImageObject* item = Item();
  if (!item) return false;
  QString error;
  QImage img = orv::picture::ReadPicture(item->FilePath, &error);
  if (img.isNull()) {
    W.MessageBox(QStringLiteral("The picture \"%1\" cannot be read: %2").arg(QDir::toNativeSeparators(item->FilePath), error), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  Picture = orv::picture::TEditedPicture(std::move(img));
  Selection = QRect();
  PictureChanged = false;
  setWindowTitle(kCaption + QStringLiteral(" - ") + QFileInfo(item->FilePath).fileName());
  Refresh();
  AfterEdit(false, false);
  return true;
}

bool TPictureEditor::Save() {
  TImageObject* item = Item();
  if (!item) return false;
  const QString path = orv::picture::SavePathFor(item->FilePath);
  // A picture saved under a new name never replaces a file that is already there unasked.
  if (QFileInfo(path).absoluteFilePath() != QFileInfo(item->FilePath).absoluteFilePath() && QFileInfo::exists(path) &&
      W.MessageBox(QStringLiteral("Pictures of this kind are saved as JPEG files, and \"%1\" already exists. Replace it?")
                       .arg(QDir::toNativeSeparators(path)),
                   kCaption, mbYesNo | mbIconQuestion) != idYes)
    return false;
  QString error;
  if (!orv::picture::WritePicture(Picture.Picture, path, &error)) {
    W.MessageBox(QStringLiteral("The picture could not be saved as \"%1\": %2").arg(QDir::toNativeSeparators(path), error), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  const QFileInfo fi(path);
  item->FilePath = fi.absoluteFilePath();
  item->FileName = fi.fileName();
  item->Folder = fi.absolutePath();
  item->FileSize = fi.size();
  item->FileTime = fi.lastModified().toSecsSinceEpoch();
  item->PictureWidth = Picture.Picture.width();
  item->PictureHeight = Picture.Picture.height();
  PictureChanged = false;
  Saved = true;
  W.Modified = true;
  AfterEdit(true, false);
  return true;
}

void TPictureEditor::ApplyEdit(const std::function<QImage(const QImage&)>& operation) {
  Picture.Apply(operation);
  Refresh();
}

void TPictureEditor::Refresh() {
  if (!FView) return;
  FView->setPixmap(QPixmap::fromImage(Picture.Picture));
  FView->resize(Picture.Picture.size());
  if (FBand) FBand->hide();
}

void TPictureEditor::AfterEdit(bool modified, bool changed) {
  if (changed) PictureChanged = true;
  if (modified) W.Modified = true;
  if (QAction* a = Action(QStringLiteral("acImageEnUndo"))) a->setEnabled(Picture.CanUndo());
  if (QAction* a = Action(QStringLiteral("acImageEnSaveFile"))) a->setEnabled(PictureChanged);
}

bool TPictureEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FView) return QDialog::eventFilter(watched, event);
  auto* m = static_cast<QMouseEvent*>(event);
  if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton && FMagicWand) {
    // The connected area of the clicked colour becomes the selection (its bounding rectangle).
    const QImage mask = orv::picture::MagicWand(Picture.Picture, m->position().toPoint(), 32);
    QRect r;
    for (int y = 0; y < mask.height(); ++y)
      for (int x = 0; x < mask.width(); ++x)
        if (mask.constScanLine(y)[x]) r |= QRect(x, y, 1, 1);
    Selection = r;
    FBand->setGeometry(r);
    FBand->setVisible(!r.isEmpty());
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
    FPressAt = m->position().toPoint();
    FBand->setGeometry(QRect(FPressAt, QSize()));
    FBand->show();
    return true;
  }
  if (event->type() == QEvent::MouseMove && (m->buttons() & Qt::LeftButton)) {
    FBand->setGeometry(QRect(FPressAt, m->position().toPoint()).normalized());
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
    Selection = QRect(FPressAt, m->position().toPoint()).normalized().intersected(Picture.Picture.rect());
    if (Selection.width() < 2 || Selection.height() < 2) {
      Selection = QRect();
      FBand->hide();
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPictureEditor::Build() {
  // Three rows: editing, colours and sizes, effects.
  QToolBar* bars[3] = {new QToolBar(this), new QToolBar(this), new QToolBar(this)};
  QToolBar* bar = bars[0];
  FScroll = new QScrollArea(this);
  FView = new QLabel;
  FView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FView->installEventFilter(this);
  FScroll->setWidget(FView);
  FBand = new QRubberBand(QRubberBand::Rectangle, FView);
  auto* v = new QVBoxLayout(this);
  for (QToolBar* b : bars) v->addWidget(b);
  v->addWidget(FScroll, 1);
  resize(1100, 720);

  auto add = [&](const QString& name, const QString& caption, std::function<void()> run) {
    QAction* a = bar->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [run] { run(); });
    FActions[name] = a;
  };
  using namespace orv::picture;
  // Group A: the picture changed, Undo and Save follow, the project is modified.
  auto groupA = [this](const std::function<QImage(const QImage&)>& op) {
    ApplyEdit(op);
    AfterEdit(true, true);
  };
  // Group B: the same without marking the project modified.
  auto groupB = [this](const std::function<QImage(const QImage&)>& op) {
    ApplyEdit(op);
    AfterEdit(false, true);
  };
  add(QStringLiteral("acImageEnUndo"), QStringLiteral("Undo"), [this] {
    Picture.Undo();
    Refresh();
    W.Modified = true;
    AfterEdit(false, false);
  });
  add(QStringLiteral("acImageEnCut"), QStringLiteral("Cut"), [this, groupA] {
    if (Selection.isEmpty()) return;
    QApplication::clipboard()->setImage(Crop(Picture.Picture, Selection));
    const QRect r = Selection;
    const QColor back = Background;
    groupA([r, back](const QImage& p) {
      QImage out = p.convertToFormat(QImage::Format_RGB32);
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) out.setPixelColor(x, y, back);
      return out;
    });
  });
  add(QStringLiteral("acImageEnCopy"), QStringLiteral("Copy"), [this] {
    QApplication::clipboard()->setImage(Selection.isEmpty() ? Picture.Picture : Crop(Picture.Picture, Selection));
    W.Modified = true;
  });
  add(QStringLiteral("acImageEnPaste"), QStringLiteral("Paste"), [groupA] {
    const QImage clip = QApplication::clipboard()->image();
    if (!clip.isNull()) groupA([clip](const QImage&) { return clip; });
  });
  add(QStringLiteral("acImageEnPasteToRect"), QStringLiteral("Paste to rect"), [this, groupA] {
    const QImage clip = QApplication::clipboard()->image();
    if (clip.isNull() || Selection.isEmpty()) return;
    const QRect r = Selection;
    groupA([clip, r](const QImage& p) {
      QImage out = p.convertToFormat(QImage::Format_RGB32);
      QPainter painter(&out);
      painter.drawImage(r, clip);
      return out;
    });
  });
  add(QStringLiteral("acImageEnCrop"), QStringLiteral("Crop"), [this, groupA] {
    if (Selection.isEmpty()) return;
    const QRect r = Selection;
    Selection = QRect();
    groupA([r](const QImage& p) { return Crop(p, r); });
  });
  add(QStringLiteral("acImageEnHistogram"), QStringLiteral("Histogram"), [this] {
    TfHistogram d(this);
    d.SetPicture(Picture.Picture);
    d.exec();
    AfterEdit(true, true);
  });
  add(QStringLiteral("acImageEnBackGround"), QStringLiteral("Background"), [this] {
    TfColorSel d(this);
    d.SetColor(Background);
    if (d.exec() == QDialog::Accepted) Background = d.Color();
    FScroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(Background.name()));
    AfterEdit(true, true);
  });
  add(QStringLiteral("acImageEnCalcImageColors"), QStringLiteral("Calc image colors"), [this] {
    W.MessageBox(QStringLiteral("The selected image has %1 colors.").arg(CountColors(Picture.Picture)), kCaption, mbOK | mbIconInformation);
    PictureChanged = true;
    W.Modified = true;
    if (QAction* a = Action(QStringLiteral("acImageEnUndo"))) a->setEnabled(false);
  });
  add(QStringLiteral("acImageEnReduceColors"), QStringLiteral("Reduce colors"), [this, groupA] {
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Reduce Colors"), QStringLiteral("Reduce image colors to:"), QLineEdit::Normal,
                                               QString::number(CountColors(Picture.Picture) / 2), &ok);
    if (!ok) return;
    const int colors = text.trimmed().toInt();
    groupA([colors](const QImage& p) { return ReduceColors(p, colors); });
  });
  add(QStringLiteral("acImageEnMerge2Images"), QStringLiteral("Merge 2 images"), [this, groupA] {
    TMergeForm d(this);
    d.PicturesFolder = W.Settings.ImagesFolder;
    d.SetPicture(Picture.Picture);
    if (d.exec() != QDialog::Accepted || d.Other().isNull()) return;
    const QImage other = d.Other();
    const int percent = d.Percent();
    groupA([other, percent](const QImage& p) { return Merge(p, other, percent); });
  });
  add(QStringLiteral("acImageEnZoomProperties"), QStringLiteral("Zoom properties"), [this] {
    TfZProp d(this);
    d.cbFilter->setCurrentIndex(ZoomFilter);
    d.cbDelayed->setChecked(DelayedFiltering);
    if (d.exec() != QDialog::Accepted) return;
    ZoomFilter = d.cbFilter->currentIndex();
    DelayedFiltering = d.cbDelayed->isChecked();
  });
  bar = bars[1];
  add(QStringLiteral("acImageEnConvertBW"), QStringLiteral("Black and white"), [groupA] { groupA([](const QImage& p) { return BlackAndWhite(p); }); });
  add(QStringLiteral("acImageEnConvertGrayScale"), QStringLiteral("Grey scale"), [groupA] { groupA(GrayScale); });
  add(QStringLiteral("acImageEnConvert256"), QStringLiteral("256 colors"), [groupA] { groupA(Convert256); });
  add(QStringLiteral("acImageEnConvertTrueColor"), QStringLiteral("True color"), [groupA] { groupA(ConvertTrueColor); });
  add(QStringLiteral("acImageEnNegative"), QStringLiteral("Negative"), [groupB] { groupB(Negative); });
  auto sizeAction = [this, groupB](bool resample) {
    TfResize d(this);
    d.setWindowTitle(resample ? QStringLiteral("Resample") : QStringLiteral("Resize"));
    d.SetStoredSize(Picture.Picture.width(), Picture.Picture.height());
    if (d.exec() != QDialog::Accepted) return;
    const QSize size(d.NewWidth(), d.NewHeight());
    if (size.width() <= 0 || size.height() <= 0) return;
    const int filter = d.Filter();
    const QColor back = Background;
    if (resample) groupB([size, filter](const QImage& p) { return Resample(p, size, filter); });
    else groupB([size, back](const QImage& p) { return CanvasSize(p, size, back); });
  };
  add(QStringLiteral("acImageEnResize"), QStringLiteral("Resize"), [sizeAction] { sizeAction(false); });
  add(QStringLiteral("acImageEnResample"), QStringLiteral("Resample"), [sizeAction] { sizeAction(true); });
  add(QStringLiteral("acImageEnClear"), QStringLiteral("Clear"), [this, groupB] {
    const QColor back = Background;
    groupB([back](const QImage& p) { return Clear(p, back); });
  });
  add(QStringLiteral("acImageEnRotate"), QStringLiteral("Rotate"), [this, groupB] {
    TfRotate d(this);
    d.SetPicture(Picture.Picture);
    if (d.exec() != QDialog::Accepted) return;
    const int angle = d.Angle();
    const bool smooth = d.Antialias();
    const QColor back = Background;
    groupB([angle, smooth, back](const QImage& p) { return Rotate(p, angle, smooth, back); });
  });
  add(QStringLiteral("acImageEnFlipVertical"), QStringLiteral("Flip vertical"), [groupB] { groupB(FlipVertical); });
  add(QStringLiteral("acImageEnFlipHorizontal"), QStringLiteral("Flip horizontal"), [groupB] { groupB(FlipHorizontal); });
  bar = bars[2];
  // The effect pages: an effect applied with OK can be undone and saved; looking at a page and
  // cancelling changes nothing.
  static const char* const effectActions[] = {"acImageEnContrast", "acImageEnHSV", "acImageEnHSL", "acImageEnRGB",
                                              "acImageEnUserFilter", "acImageEnEqualize", "acImageEnBumpMapping", "acImageEnLens",
                                              "acImageEnWave", "acImageEnMorph", "acImageEnRotateEffect", "acImageEnFFT"};
  for (std::size_t i = 0; i < std::size(effectActions); ++i) {
    const orv::picture::TEffect& effect = orv::picture::Effects()[i];
    const int page = effect.Page;
    add(QString::fromLatin1(effectActions[i]), effect.Name, [this, page] {
      TEffectsForm d(this);
      d.SetPicture(Picture.Picture);
      d.ShowPage(page);
      W.Modified = true;
      if (d.exec() != QDialog::Accepted) return;
      const QImage result = d.Result();
      ApplyEdit([result](const QImage&) { return result; });
      AfterEdit(true, true);
    });
  }
  bar = bars[1];
  add(QStringLiteral("acImageEnMagicWand"), QStringLiteral("Magic wand"), [this] { FMagicWand = !FMagicWand; });
  add(QStringLiteral("acImageEnSelect"), QStringLiteral("No selection"), [this] {
    FMagicWand = false;
    Selection = QRect();
    FBand->hide();
  });
  bar = bars[2];
  bar->addSeparator();
  add(QStringLiteral("acImageEnSaveFile"), QStringLiteral("Save"), [this] { Save(); });
  AfterEdit(false, false);
}

bool RunEditPicture(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent) {
  TPictureEditor editor(main, albumIndex, pictureIndex, parent);
  if (!editor.Load()) return false;
  editor.exec();
  return editor.Saved;
}

}  // namespace orv::authoring::ui
