// Renders the picture editor and each of its dialogs offscreen and saves them as PNG files, to
// look at their layout:   picture_gallery <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include "authoring/ui/EffectsForm.h"
#include "authoring/ui/PictureDialogs.h"
#include "authoring/ui/PictureEditor.h"
#include "tests/support/Gallery.h"

using namespace orv::authoring::ui;

namespace {
QString gOut;
bool gOk = true;
// The save stands before gOk in the expression, so it still runs after an earlier failure, and one
// failure keeps gOk false to the end.
void Save(QWidget* w, const QString& name) { gOk = orv::gallery::SaveWidget(w, gOut, name) && gOk; }

QImage Sample() {
  QImage img(640, 480, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 640, 480);
  g.setColorAt(0, QColor(30, 90, 160));
  g.setColorAt(1, QColor(240, 200, 80));
  p.fillRect(img.rect(), g);
  p.setBrush(QColor(200, 40, 40));
  p.drawEllipse(QPoint(320, 240), 120, 90);
  return img;
}
}  // namespace

int main(int argc, char** argv) {
  // Declared first and so destroyed last: the folder with the sample file outlives the windows
  // that use it.
  QTemporaryDir privateDir;
  // A result of 0 or more ends the program with that exit code; a negative one lets it go on to
  // use argv[1].
  if (const int r = orv::gallery::StartGallery(argc, argv, "the picture editor and its dialogs", privateDir); r >= 0) return r;
  QApplication app(argc, argv);
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  const QImage sample = Sample();
  const QString picture = privateDir.filePath(QStringLiteral("sample.png"));
  // The dialogs take the image itself, but the editor loads its picture from a file path.
  sample.save(picture);

  TfResize resize;
  resize.setWindowTitle(QStringLiteral("Resample"));
  resize.SetStoredSize(640, 480);
  Save(&resize, QStringLiteral("resize"));
  TfRotate rotate;
  rotate.SetPicture(sample);
  // Shown before the fields are set, because showing this dialog puts the angle back to 0 and
  // turns antialiasing off.
  rotate.show();
  rotate.cbAntialias->setChecked(true);
  rotate.udAngle->setValue(30);
  Save(&rotate, QStringLiteral("rotate"));
  TfHistogram histogram;
  histogram.SetPicture(sample);
  Save(&histogram, QStringLiteral("histogram"));
  TfColorSel color;
  color.SetColor(QColor(40, 120, 200));
  Save(&color, QStringLiteral("colorsel"));
  TfZProp zoom;
  Save(&zoom, QStringLiteral("zoomprops"));
  TMergeForm merge;
  merge.SetPicture(sample);
  Save(&merge, QStringLiteral("merge"));
  TfConvBW bw;
  Save(&bw, QStringLiteral("convbw"));

  TEffectsForm effects;
  effects.SetPicture(sample);
  effects.ShowPage(128);
  Save(&effects, QStringLiteral("effects-bumpmap"));
  effects.ShowPage(256);
  Save(&effects, QStringLiteral("effects-lens"));

  // The editor needs a project with an album and an item to find its picture at (0, 0). It works
  // on this form, so the form is declared before it and outlives it.
  TDialogMainForm main;
  main.Project = std::make_unique<TVideoCD>();
  main.Project->WorkMode = wmPhotoAlbum;
  main.Project->Albums.push_back(std::make_unique<TAlbumObject>());
  auto item = std::make_unique<TImageObject>();
  item->FilePath = picture;
  main.Project->Albums[0]->Items.push_back(std::move(item));
  TPictureEditor editor(main, 0, 0);
  editor.Load();
  Save(&editor, QStringLiteral("editor"));
  // The exit code is 1 if any of the pictures could not be saved.
  return gOk ? 0 : 1;
}
