// Renders the label editor with each view and each property dialog offscreen and saves each as a
// PNG, to look at their layout:   label_gallery <output folder>
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "label/editor/LabelEditForm.h"
#include "label/editor/LabelHandOver.h"
#include "label/forms/DocPropForm.h"
#include "label/forms/PropForms.h"
#include "ui_DocPropForm.h"
#include "ui_GraphicPropForm.h"

#include "tests/support/Gallery.h"

namespace {

// Save reads this folder, so main must set it before the first picture is saved.
QString gOut;

bool Save(QWidget* w, const QString& name) { return orv::gallery::SaveWidget(w, gOut, name); }

// Every page of a dialog with tabs.
bool SavePages(QWidget* w, QTabWidget* tabs, const QString& name) {
  bool ok = true;
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    // Save stands to the left of && so that it runs even after an earlier failure; with the
    // operands swapped, one bad page would skip the rest. Page numbers start at 0, as in
    // "form-text-0".
    ok = Save(w, name + QStringLiteral("-") + QString::number(i)) && ok;
  }
  w->hide();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir privateDir;
  // A result of zero or more ends the program with that exit code, and a negative one means go on.
  // argv[1] is read only after this check.
  if (const int rc = orv::gallery::StartGallery(argc, argv, "the label editor with each view and each property dialog", privateDir, {"SANE_CONFIG_DIR"}); rc >= 0) return rc;
  QApplication app(argc, argv);
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  bool ok = true;

  TLabelEditForm editor;
  TLabelProjectData data;
  data.Title = "Blue Album";
  data.Artist = "Quartet";
  data.Tracks = {{"Opening", "3:12"}, {"Second", "4:01"}, {"Closing", "10:59"}};
  // The default objects must exist before SetProjectFields can fill the title, artist and spine
  // texts bound to them.
  BuildNewProjectLabel(editor, data);
  SetProjectFields(editor, data);
  auto* round = new TGraphicRoundText(editor.DiscView->Objects());
  round->SetBounds(200, 200, 800, 800);
  round->SetText("Around the disc label");
  auto* inside = new TGraphicRoundText(editor.DiscView->Objects());
  // Both round texts share the same 800 x 800 box, so the picture shows the two directions of
  // writing together.
  inside->SetBounds(200, 200, 800, 800);
  inside->StartAngle = 225;
  inside->ClockWise = 0;
  inside->SetText("Counterclockwise inside");
  auto* shape = new TGraphicShape(editor.FrontView->Objects());
  shape->SetBounds(100, 700, 400, 300);
  shape->SetKind(2);
  shape->Brush.Color = 0xE0C0A0;
  editor.resize(1000, 760);
  editor.show();
  const char* names[3] = {"editor-front", "editor-back", "editor-disc"};
  for (int i = 0; i < 3; ++i) {
    // View numbers follow the order of the names: 0 front, 1 back, 2 disc.
    editor.ShowView(i);
    // Index 3 needs at least four objects on the back view, which BuildNewProjectLabel has put
    // there. A change to its default objects can change which one is selected here.
    if (i == 1) editor.CurrentView()->SelectObject(editor.CurrentView()->Objects()->Items(3));
    ok = Save(&editor, QString::fromLatin1(names[i])) && ok;
  }
  editor.hide();

  TGraphicPropForm base;
  // Four different numbers make it visible in the picture if two fields are mixed up.
  base.SetSizeAndPosition(1, 2, 3, 4);
  ok = SavePages(&base, base.ui->PageControl, QStringLiteral("form-object")) && ok;
  TGraphicTextPropForm text;
  text.SetText("Blue Album");
  TLabelFont f;
  f.Size = 16;
  f.Style = TLabelFont::fsBold;
  text.SetLabelFont(f);
  ok = SavePages(&text, text.ui->PageControl, QStringLiteral("form-text")) && ok;
  TGraphicShapePropForm shapeForm;
  shapeForm.SetLabelPen(TLabelPen{0x0000C0, 1, 1, 4});
  shapeForm.SetLabelBrush(TLabelBrush{0xC0FFC0, 0});
  shapeForm.SetPreviewKind(2);
  ok = SavePages(&shapeForm, shapeForm.ui->PageControl, QStringLiteral("form-shape")) && ok;
  TGraphicImagePropForm imageForm;
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(QColor(40, 90, 200));
  // The picture is made in memory, so the gallery needs no image file of its own.
  imageForm.SetPicture(true, BitmapFileOf(img));
  ok = SavePages(&imageForm, imageForm.ui->PageControl, QStringLiteral("form-image")) && ok;
  TGraphicRoundTextPropForm roundForm;
  roundForm.SetText("Around");
  roundForm.SetWheel(-90);
  ok = SavePages(&roundForm, roundForm.ui->PageControl, QStringLiteral("form-roundtext")) && ok;
  TDocPropForm doc;
  ok = SavePages(&doc, doc.ui->PageControl, QStringLiteral("form-document")) && ok;
  // A single failed save gives exit code 1, though the remaining pictures have still been
  // attempted.
  return ok ? 0 : 1;
}
