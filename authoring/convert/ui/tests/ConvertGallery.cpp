// Renders every page of the conversion wizard offscreen and saves each as a PNG, to look at their
// layout:   convert_gallery <output folder>
// The pages are filled by a run on a stand-in source (colour bars) and encoder.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "authoring/convert/tests/ConvertFakes.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "tests/support/Gallery.h"
#include "ui_uDSConvForm.h"

namespace {

// Set in main from the first argument before the first Save; each picture goes into this folder.
QString gOut;
// Starts true and can only fall to false, so one failed picture is still known when main picks the
// exit code.
bool gOk = true;

// SaveWidget stands before gOk in the condition, so a page is still drawn and saved after an
// earlier one has failed.
void Save(QWidget* w, const QString& name) { gOk = orv::gallery::SaveWidget(w, gOut, name) && gOk; }

// Message boxes answer by default without showing.
class TQuietMain : public TMainFormServices {};

// Builds four videos whose flags give the selection list one row that is converted, two to convert
// and one to skip.
std::unique_ptr<TVideoCD> MakeProject(const QString& dir) {
  auto p = std::make_unique<TVideoCD>();
  p->TempFolder = dir + QStringLiteral("/temp");
  const char* names[] = {"Holiday 2019.avi", "Birthday party.mp4", "Wedding.vob", "Ready.mpg"};
  for (int i = 0; i < 4; ++i) {
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(names[i]);
    QFile f(path);
    (void)f.open(QIODevice::WriteOnly);
    // The file on disk is tiny (4096 bytes for the first, 16384 for the last); the size that the
    // list shows comes from VideoFileSize, 244667733 bytes for the first.
    f.write(QByteArray(4096 * (i + 1), 's'));
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = path;
    v->VideoFileSize = 734003200LL * (i + 1) / 3;
    v->VideoFileProcessed = i == 3;
    v->ProcessedFileSize = i == 3 ? v->VideoFileSize : 0;
    v->ConversionMark = i < 2;
    v->ListIndex = i;
    p->Videos.push_back(std::move(v));
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir privateDir;
  // A result of 0 or more is an exit code and ends the program here; a negative one lets it go on
  // to use argv[1].
  if (const int rc = orv::gallery::StartGallery(argc, argv, "every page of the conversion wizard", privateDir); rc >= 0) return rc;
  QApplication app(argc, argv);
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  const QString work = privateDir.filePath(QStringLiteral("work"));
  // The folder has to exist before MakeProject, since opening a QFile for writing creates no
  // folders.
  QDir().mkpath(work);

  TQuietMain main;
  main.Project = MakeProject(work);
  orv::test::TFakeEncoder encoder;
  auto opener = [](const QString&) -> std::unique_ptr<orv::convert::IFrameSource> {
    auto source = std::make_unique<orv::test::TFakeSource>(352, 288, 60, 25, 1 << 20);
    source->Tone = true;
    return source;
  };

  // The single-file wizard: welcome, options, conversion under way, finish.
  {
    TDirectShowConvertForm form(main, encoder, opener);
    form.SetupSingleFile();
    // SetupSingleFile opens at the step pages, index 1, so the welcome page has to be chosen by
    // hand.
    form.ui()->nbConvSingleFile->setCurrentIndex(0);
    Save(&form, QStringLiteral("single-0-welcome"));
    form.ui()->nbConvSingleFile->setCurrentIndex(1);
    form.ui()->cbDisableScreenSaverConvSingleFile->setChecked(true);
    Save(&form, QStringLiteral("single-1-options"));
    // The click below returns only when the run is over, so a picture of the progress page has to
    // be taken from inside the run.
    encoder.AfterFrame = [&](int frame) {
      if (frame == 30) Save(&form, QStringLiteral("single-2-conversion"));
    };
    form.ui()->btnStepsNextConvSingleFile->click();
    Save(&form, QStringLiteral("single-3-finish"));
  }
  // The multi-file wizard: options, selection, conversion, finish of a file spanned into parts,
  // the preview page, and the finish pages of a failed and of a cancelled run.
  {
    // Marks all unprocessed videos anew, whatever the single-file run left in the marks.
    for (auto& v : main.Project->Videos) v->ConversionMark = !v->VideoFileProcessed;
    TDirectShowConvertForm form(main, encoder, opener);
    form.SetupMultiFiles(*main.Project);
    form.ui()->rbMultiFilesManual->click();
    Save(&form, QStringLiteral("multi-1-options"));
    form.ui()->btnStepsNextConvMultiFiles->click();
    Save(&form, QStringLiteral("multi-2-selection"));
    // With the third row skipped, the first two are left for the run.
    form.SetRowState(2, TDirectShowConvertForm::stSkip);
    form.Pump().FPartLimit = 20 * 2324;
    encoder.AfterFrame = [&](int frame) {
      if (frame == 12 && form.Pump().OutputFiles().size() == 1) Save(&form, QStringLiteral("multi-3-conversion"));
    };
    form.ui()->btnStepsNextConvMultiFiles->click();
    Save(&form, QStringLiteral("multi-4-finish-spanned"));
    encoder.AfterFrame = nullptr;
    // The steps still stand on the progress page behind the finish page; Back turns them to the
    // selection, and the next line brings them to the front.
    form.ui()->btnStepsBackConvMultiFiles->click();
    form.ui()->nbConvMultiFiles->setCurrentIndex(1);
    form.ui()->lvFileListConvMultiFiles->setCurrentItem(form.ui()->lvFileListConvMultiFiles->topLevelItem(0));
    form.ui()->btnPreviewConvMultiFiles->click();
    Save(&form, QStringLiteral("multi-5-preview"));
    form.ui()->btnCancelPreview->click();

    // The row was number 2 before; the run added videos to the project, and the refilled list
    // moved it down.
    form.SetRowState(5, TDirectShowConvertForm::stConvert);  // the source named .vob
    encoder.Garbage = true;
    // Next starts a run only from step 1; from step 2 it would just show the finish page again.
    form.ui()->nbStepsConvMultiFiles->setCurrentIndex(1);
    form.ui()->btnStepsNextConvMultiFiles->click();
    Save(&form, QStringLiteral("multi-6-finish-failed"));
    encoder.Garbage = false;
    form.ui()->nbConvMultiFiles->setCurrentIndex(1);
    form.ui()->nbStepsConvMultiFiles->setCurrentIndex(1);
    form.ui()->cbOverwriteConvMultiFiles->setChecked(true);
    // The failed run refilled the list from the project, so the state set by hand has to be set
    // again.
    form.SetRowState(5, TDirectShowConvertForm::stConvert);
    encoder.AfterFrame = [&](int frame) {
      // The click arrives while the run is going, so the form asks the pump to stop instead of
      // closing.
      if (frame == 5) form.ui()->btnStepsCancelConvMultiFiles->click();
    };
    form.ui()->btnStepsNextConvMultiFiles->click();
    Save(&form, QStringLiteral("multi-7-finish-cancelled"));
  }
  return gOk ? 0 : 1;
}
