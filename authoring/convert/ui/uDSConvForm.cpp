/*
 * Drives the conversion wizard window, which holds twin sets of pages for one file and for many,
 * with FConvMode choosing the set in use. SetupSingleFile or SetupMultiFiles has to come first;
 * the Next buttons then lead to StartRun, which gathers the options and video indexes and hands
 * them to the pump. The pump calls back into the form for progress, pictures, sound and questions
 * while StartRun is still on the stack, so buttons can be pressed in the middle of a run, and
 * FRunning tells Cancel and closeEvent to stop the pump first. The preview is separate, with a
 * source and timer of its own.
 */
#include "authoring/convert/ui/uDSConvForm.h"

#include "authoring/convert/ConvertBindings.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "platform/video/DIBmap.h"
#include "ui_uDSConvForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace orv::convert;

TDirectShowConvertForm* ConvertWizardInstance = nullptr;
// Shared by all forms. While it is empty, StartRun tells the user that the computer was not shut
// down.
std::function<void()> TDirectShowConvertForm::ShutDownHook;

namespace {

// Reads byte by byte, so neither the alignment of p nor the byte order of the machine matters. The
// bytes are widened to unsigned before the shift, as a high byte shifted by 24 could overflow an
// int. Bytes 28 01 00 00 (hex) give 296.
std::int32_t Le32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

// The wizard's side and header pictures: a film strip over a blue gradient.
QPixmap WizardPicture(int w, int h) {
  QPixmap pm(w, h);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, QColor(0x1E, 0x3C, 0x78));
  g.setColorAt(1, QColor(0x6E, 0x9C, 0xD8));
  p.fillRect(pm.rect(), g);
  // For a 48 pixel wide header picture the strip is 12 wide and starts at x 18, its holes are 2
  // wide and they repeat every 6 rows.
  const int strip = std::max(8, w / 4), x = (w - strip) / 2;
  p.fillRect(x, 0, strip, h, QColor(20, 20, 20));
  // The minimum of 2 also keeps the loop below moving: a hole of 0 would never advance y.
  const int hole = std::max(2, strip / 6);
  for (int y = hole; y < h; y += hole * 3) {
    p.fillRect(x + hole / 2, y, hole, hole, Qt::white);
    p.fillRect(x + strip - hole - hole / 2, y, hole, hole, Qt::white);
  }
  return pm;
}

// A state image of the selection list: 1 converted, 2 not to convert, 3 to convert.
QIcon StateIcon(int state) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::darkGray, 1));
  p.setBrush(state == 1 ? QColor(0xD8, 0xF0, 0xD8) : Qt::white);
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  // States 1 and 3 both get a tick and differ in colour; state 2 stays an empty box.
  if (state != 2) {
    p.setPen(QPen(state == 1 ? QColor(0x20, 0x90, 0x20) : Qt::black, 2));
    p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 4)}));
  }
  return QIcon(pm);
}

// One channel of an audio block drawn as an oscilloscope trace.
QPixmap ScopePicture(const std::int16_t* samples, int count, QSize size) {
  QPixmap pm(size);
  pm.fill(Qt::black);
  QPainter p(&pm);
  p.setPen(QColor(0, 80, 0));
  p.drawLine(0, size.height() / 2, size.width(), size.height() / 2);
  p.setPen(QColor(0, 230, 0));
  QPolygon line;
  // With a count of 0 the samples are not touched and just the middle line is drawn, which is how
  // Init gets its blank scopes from a null pointer.
  for (int x = 0; x < size.width() && count > 0; ++x) {
    // Spreads the block over the width; the product is 64 bit so that it cannot overflow. With
    // 1152 samples on 100 pixels, x 99 reads sample 1140, still inside the block.
    const int s = samples[std::int64_t(x) * count / size.width()];
    // The scale keeps the extremes inside the picture: at height 64, a sample of -32768 lands on
    // row 63 and 32767 on row 2.
    line << QPoint(x, size.height() / 2 - s * (size.height() / 2 - 1) / 32768);
  }
  p.drawPolyline(line);
  return pm;
}

// A negative time means not known and is shown as dashes.
QString TimeText(const QString& caption, std::int64_t ms) {
  return caption + QStringLiteral("    ") + (ms < 0 ? QStringLiteral("--:--:--") : FormatDuration(ms));
}

}  // namespace

// Turns a frame with a bitmap header in front into an image of the asked size, or of the frame's
// own size if that is empty. The header gives its own length at byte 0, the width at 4 and the
// height at 8. A width of 0 or less, or a height of 0, gives a null image.
QImage PackedFrameToImage(const std::uint8_t* frame, QSize size) {
  const int w = Le32(frame + 4), h = Le32(frame + 8);
  if (w <= 0 || h == 0) return QImage();
  // The sign of the height tells the row order, so the number of rows is its absolute value.
  const int rows = std::abs(h);
  if (size.isEmpty()) size = QSize(w, rows);
  // A planar frame's planes, behind its header or where the decoder keeps them.
  TPlanarFrame planes;
  const bool planar = ReadPlanarFrame(frame, planes);
  // The packed pixels follow the header directly; this pointer is used for frames that are not
  // planar.
  const std::uint8_t* pixels = frame + Le32(frame);
  // The byte order is blue, green, red, the same as in the packed rows, so those pixels can be
  // copied three bytes at a time.
  QImage image(size, QImage::Format_BGR888);
  // Each pixel of the image from the nearest one of the frame.
  std::vector<int> column(std::size_t(size.width()));
  // Worked out once for the whole picture, as it is the same for each row. A 352 wide frame on 176
  // pixels takes column 20 for x 10.
  for (int x = 0; x < size.width(); ++x) column[std::size_t(x)] = int(std::int64_t(x) * w / size.width());
  const std::uint8_t* cb = planes.Plane[1];
  const std::uint8_t* cr = planes.Plane[2];
  const auto clip = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
  for (int y = 0; y < size.height(); ++y) {
    // At most rows - 1, as y stays below the height; 288 rows on 144 take row 200 for y 100.
    const int sy = int(std::int64_t(y) * rows / size.height());
    std::uint8_t* out = image.scanLine(y);
    if (planar) {
      // Studio-range BT.601, as the decoders give it.
      const std::uint8_t* luma = planes.Plane[0] + std::size_t(sy) * std::size_t(planes.Stride[0]);
      // The colour planes have half the rows and half the columns of the luma plane, so four luma
      // pixels share one colour value.
      const std::uint8_t* blue = cb + std::size_t(sy / 2) * std::size_t(planes.Stride[1]);
      const std::uint8_t* red = cr + std::size_t(sy / 2) * std::size_t(planes.Stride[2]);
      for (int x = 0; x < size.width(); ++x, out += 3) {
        const int sx = column[std::size_t(x)];
        // Fixed point with 8 fraction bits; the 128 rounds the result. With neutral colour, luma
        // 16 gives 128 >> 8 = 0 and luma 235 gives 65390 >> 8 = 255. Values outside that range
        // leave 0..255, which is why each channel is clipped.
        const int c = 298 * (luma[sx] - 16) + 128, d = blue[sx / 2] - 128, e = red[sx / 2] - 128;
        out[0] = clip((c + 516 * d) >> 8);
        out[1] = clip((c - 100 * d - 208 * e) >> 8);
        out[2] = clip((c + 409 * e) >> 8);
      }
    } else {
      // Bottom-up rows: the first stored row is the picture's last one.
      const int from = h > 0 ? rows - 1 - sy : sy;
      // Rows are taken as exactly three bytes a pixel, with no padding between them.
      const std::uint8_t* row = pixels + std::size_t(from) * std::size_t(w) * 3;
      for (int x = 0; x < size.width(); ++x, out += 3) std::memcpy(out, row + std::size_t(column[std::size_t(x)]) * 3, 3);
    }
  }
  return image;
}

QPixmap PackedFrameToPixmap(const std::uint8_t* frame) { return QPixmap::fromImage(PackedFrameToImage(frame)); }

// FEncoder is set from FOwnEncoder, so the class has to declare FOwnEncoder first: members are
// initialised in the order of their declaration.
TDirectShowConvertForm::TDirectShowConvertForm(TMainFormServices& main, QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::TDirectShowConvertForm>()), FMain(main),
      FOwnEncoder(std::make_unique<TLibraryEncoder>()), FEncoder(FOwnEncoder.get()), FOpener(&OpenVideoSource) {
  Init();
}

// The encoder is borrowed, not owned, and has to outlive the form. FOwnEncoder stays empty here.
TDirectShowConvertForm::TDirectShowConvertForm(TMainFormServices& main, IEncoder& encoder, TSourceOpener opener,
                                               QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::TDirectShowConvertForm>()), FMain(main), FEncoder(&encoder),
      FOpener(std::move(opener)) {
  Init();
}

TDirectShowConvertForm::~TDirectShowConvertForm() {
  // Clears the pointer only if it is this form's own, so the end of one form does not wipe out the
  // entry of another.
  if (ConvertWizardInstance == this) ConvertWizardInstance = nullptr;
}

void TDirectShowConvertForm::Init() {
  // Creates the widgets, so it comes before all other use of FUi, and also connects the slots
  // named on_<widget>_<signal>.
  FUi->setupUi(this);
  setWindowFlag(Qt::Window);
  // The pump reports back through this form as its view. FOpener is kept as well, for the preview.
  FPump = std::make_unique<TConversionPump>(FMain, *FEncoder, FOpener, static_cast<IConvertView&>(*this));
  // The minimum sizes are used since the labels have not been laid out yet at this point.
  for (QLabel* l : {FUi->imgWelcomeConvSingleFile, FUi->imgWelcomeConvMultiFiles, FUi->imgFinishConvSingleFile,
                    FUi->imgFinishConvMultiFiles})
    l->setPixmap(WizardPicture(l->minimumWidth(), l->minimumHeight()));
  for (QLabel* l : {FUi->imgHeaderConvSingleFile, FUi->imgHeaderConvMultiFiles}) l->setPixmap(WizardPicture(48, 48));
  for (QLabel* l : {FUi->scopeLeftConvSingleFile, FUi->scopeRightConvSingleFile, FUi->scopeLeftConvMultiFiles,
                    FUi->scopeRightConvMultiFiles})
    l->setPixmap(ScopePicture(nullptr, 0, l->minimumSize()));
  // Both the list and its viewport are watched: mouse presses arrive at the viewport, keys at the
  // list itself.
  FUi->lvFileListConvMultiFiles->viewport()->installEventFilter(this);
  FUi->lvFileListConvMultiFiles->installEventFilter(this);
  FUi->lvFileListConvMultiFiles->header()->setStretchLastSection(false);
  FUi->lvFileListConvMultiFiles->setColumnWidth(0, 320);
  FPreviewTimer = new QTimer(this);
  connect(FPreviewTimer, &QTimer::timeout, this, &TDirectShowConvertForm::ShowPreviewFrame);
  // Held in a member so that the dialog can be replaced by another function. It gives an empty
  // name when the user cancels.
  SelectFileDialog = [this](const QString& folder, const QString& name) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Select file"), QFileInfo(folder + QLatin1Char('/') + name).filePath(),
                                        QStringLiteral("MPEG Video Files (*.MPG *.mpg);;MPEG Video Files (*.MPEG *.mpeg)"));
  };
}

// Tells the user of a failed load itself, so callers need no message of their own.
bool TDirectShowConvertForm::BindEncoder(int type) {
  if (FEncoder->Load(type)) return true;
  FMain.MessageBox(QStringLiteral("The following DLL named %1 was not found or could not be loaded.\n"
                                  "The conversion options will not be available")
                       .arg(FEncoder->LibraryName()),
                   QStringLiteral("Reelmark"), mbOK);
  return false;
}

// Writes to both sets of pages, so it needs no look at FConvMode.
void TDirectShowConvertForm::SetHeader(const QString& title, const QString& description) {
  FUi->lblStepsTitleConvSingleFile->setText(title);
  FUi->lblStepsDescConvSingleFile->setText(description);
  FUi->lblStepsTitleConvMultiFiles->setText(title);
  FUi->lblStepsDescConvMultiFiles->setText(description);
}

void TDirectShowConvertForm::SetupMultiFiles(TVideoCD& project) {
  // The encoder of the project's disc: a Video CD stream would be refused by a Super Video CD or
  // DVD project and deleted again.
  BindEncoder(project.WorkMode);
  // Only the pointer is kept, and StartRun and the preview go through it later, so the project has
  // to outlive its use here.
  FProject = &project;
  // The outer pages are 0 for a single file, 1 for many files and 2 for the preview.
  FUi->nbMainWizardSelector->setCurrentIndex(1);
  FUi->nbConvMultiFiles->setCurrentIndex(1);
  // The steps are 0 options, 1 selection and 2 progress; the single-file set has no selection, so
  // its progress page is 1.
  FUi->nbStepsConvMultiFiles->setCurrentIndex(0);
  FWorkMode = wmConverting;
  FConvMode = cmMultiFiles;
  setWindowTitle(QStringLiteral("Conversion wizard"));
  FRunning = false;
  SetHeader(QStringLiteral("Conversion options"), QStringLiteral("Please specify the options for use during the conversion"));
  FUi->btnStepsBackConvMultiFiles->setEnabled(false);
  FillSelection(project);
}

void TDirectShowConvertForm::SetupSingleFile() {
  // Without a project the encoder is loaded for type 0.
  BindEncoder(FMain.Project ? FMain.Project->WorkMode : 0);
  FUi->nbMainWizardSelector->setCurrentIndex(0);
  FUi->nbConvSingleFile->setCurrentIndex(1);
  FUi->nbStepsConvSingleFile->setCurrentIndex(0);
  FWorkMode = wmConverting;
  FConvMode = cmSingleFile;
  setWindowTitle(QStringLiteral("Conversion wizard"));
  FRunning = false;
  SetHeader(QStringLiteral("Conversion options"), QStringLiteral("Please specify the options for use during the conversion"));
  FUi->btnStepsBackConvSingleFile->setEnabled(false);
}

// Adds the rows in the order of project.Videos, so a row number is also the index of its video.
// ConvertFiles and the preview rely on that, and sorting the list would make them take the wrong
// video.
void TDirectShowConvertForm::FillSelection(TVideoCD& project) {
  QTreeWidget* lv = FUi->lvFileListConvMultiFiles;
  // Row states changed by hand are lost here; the new ones come from the project's flags.
  lv->clear();
  for (const auto& v : project.Videos) {
    auto* row = new QTreeWidgetItem(lv);
    row->setText(0, QFileInfo(v->VideoRealFileName).fileName());
    row->setText(1, FormatByteSize(v->VideoFileProcessed ? v->ProcessedFileSize : v->VideoFileSize));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(2, v->VideoFileProcessed ? QStringLiteral("Yes") : QStringLiteral("No"));
    row->setToolTip(0, v->VideoRealFileName);
    // A processed video counts as converted even if it still carries its mark.
    SetRowState(lv->indexOfTopLevelItem(row), v->VideoFileProcessed ? stConverted : v->ConversionMark ? stConvert : stSkip);
  }
  if (lv->topLevelItemCount() > 0) lv->setCurrentItem(lv->topLevelItem(0));
  FUi->btnPreviewConvMultiFiles->setEnabled(lv->topLevelItemCount() > 0);
}

// Gives 0 for a row that does not exist, including the -1 of a missing current item.
int TDirectShowConvertForm::RowState(int row) const {
  const QTreeWidgetItem* item = FUi->lvFileListConvMultiFiles->topLevelItem(row);
  return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The number stored with the item is what RowState reads; the icon just shows it. The video's
// ConversionMark is not changed.
void TDirectShowConvertForm::SetRowState(int row, int state) {
  QTreeWidgetItem* item = FUi->lvFileListConvMultiFiles->topLevelItem(row);
  if (!item) return;
  item->setData(0, Qt::UserRole, state);
  item->setIcon(0, StateIcon(state));
}

// Copies the check boxes and quality of the current mode into the pump, once for each run, before
// its first file.
void TDirectShowConvertForm::ReadOptions() {
  const bool single = FConvMode == cmSingleFile;
  TConvertOptions& o = FPump->Options;
  o.DisableScreenSaver = (single ? FUi->cbDisableScreenSaverConvSingleFile : FUi->cbDisableScreenSaverConvMultiFiles)->isChecked();
  o.DeleteSourceFiles = (single ? FUi->cbDeleteSourceConvSingleFile : FUi->cbDeleteSourceConvMultiFiles)->isChecked();
  o.ShutDown = (single ? FUi->cbShutDownConvSingleFile : FUi->cbShutDownConvMultiFiles)->isChecked();
  o.OverwriteExisting = (single ? FUi->cbOverwriteConvSingleFile : FUi->cbOverwriteConvMultiFiles)->isChecked();
  // A file in the way that is not to be replaced (another project's conversion in the shared
  // folder, say) stays: the next free name is taken, as rmcmd convert takes it, and the finish
  // page tells it.
  o.NextFreeName = true;
  // Quotes the label of the overwrite box in the hint, without its shortcut marker, so that the
  // two keep the same wording.
  o.ReplaceHint = QStringLiteral("\"%1\" replaces it")
                      .arg((single ? FUi->cbOverwriteConvSingleFile : FUi->cbOverwriteConvMultiFiles)->text().remove(QLatin1Char('&')));
  o.AutomaticQuality = (single ? FUi->rbSingleFileAutomatic : FUi->rbMultiFilesAutomatic)->isChecked();
  o.ManualQuality = (single ? FUi->tbQualityConvSingleFile : FUi->tbQualityConvMultiFiles)->value();
}

// Returns the pump's result, or 0 if nothing was run. As 0 also stands for success,
// FNothingToConvert tells the two apart.
int TDirectShowConvertForm::ConvertFiles(TVideoCD& project) {
  // Set before the first return, so that leaving early is also reported as nothing to convert.
  FNothingToConvert = true;
  if (FWorkMode != wmConverting) return 0;
  ReadOptions();
  std::vector<int> indexes;
  if (FConvMode == cmSingleFile) {
    // Stops at the first marked video, so a single-file run converts one even if more are marked.
    for (std::size_t i = 0; i < project.Videos.size() && indexes.empty(); ++i)
      if (project.Videos[i]->ConversionMark) indexes.push_back(static_cast<int>(i));
  } else {
    // Here the states shown in the list decide, not the marks in the project.
    for (int row = 0; row < FUi->lvFileListConvMultiFiles->topLevelItemCount(); ++row)
      if (RowState(row) == stConvert) indexes.push_back(row);
    FUi->pbTotalConvMultiFiles->setRange(0, 100);
    FUi->pbTotalConvMultiFiles->setValue(0);
  }
  FNothingToConvert = indexes.empty();
  if (indexes.empty()) return 0;
  const int result = FPump->ConvertItems(project, indexes);
  // The run may have changed the videos and their flags, so the rows are built again to keep row
  // numbers and indexes the same.
  if (FConvMode == cmMultiFiles) FillSelection(project);
  return result;
}

// Runs the whole conversion before it returns, then writes the outcome on the finish page. Events
// are handled meanwhile, so Back and Next are disabled first to keep a second run from starting
// inside this one.
void TDirectShowConvertForm::StartRun() {
  const bool single = FConvMode == cmSingleFile;
  SetHeader(QStringLiteral("Conversion progress"), QStringLiteral("This page displays the progress of the file conversion"));
  (single ? FUi->nbStepsConvSingleFile : FUi->nbStepsConvMultiFiles)->setCurrentIndex(single ? 1 : 2);
  (single ? FUi->btnStepsBackConvSingleFile : FUi->btnStepsBackConvMultiFiles)->setEnabled(false);
  (single ? FUi->btnStepsNextConvSingleFile : FUi->btnStepsNextConvMultiFiles)->setEnabled(false);
  (single ? FUi->btnStepsCancelConvSingleFile : FUi->btnStepsCancelConvMultiFiles)->setEnabled(true);
  setWindowTitle(QStringLiteral("Conversion wizard"));
  // Has to be set before the pump starts: from then on a Cancel or a close of the window must stop
  // the run, not close the form.
  FRunning = true;
  // A cancel of an earlier run does not hold for this one.
  ConversionCancelled = false;
  TVideoCD* project = single ? FMain.Project.get() : FProject;
  // Stays true if there is no project, so the finish page then says that no file was selected.
  FNothingToConvert = true;
  const int result = project ? ConvertFiles(*project) : 0;

  QTextEdit* finish = single ? FUi->reFinishConvSingleFile : FUi->reFinishConvMultiFiles;
  finish->clear();
  QStringList lines{QString()};
  const QString name = FPump->CurrentName();
  // Tested first, since the result is 0 here too. Otherwise a negative result is a failure or a
  // cancel, 0 is success in one file, and a positive one is the number of parts, so 3 reads as
  // spanned into 3 files.
  if (FNothingToConvert) {
    lines << QStringLiteral("No file was selected for conversion.") << QString();
  } else if (result < 0) {
    lines << (FPump->StopRequested() ? QStringLiteral("Conversion of %1 has been cancelled.").arg(name)
                                     : QStringLiteral("Conversion of %1 failed.").arg(name));
    // A cancel was the user's own wish, so no error text is added for it.
    if (!FPump->StopRequested() && !FPump->LastError().isEmpty()) lines << FPump->LastError();
    lines << QString();
  } else if (result == 0) {
    lines << QStringLiteral("Conversion of %1 succesfully finished.").arg(name) << QString();
  } else {
    lines << QStringLiteral("%1 succesfully converted and spanned into %2 files.").arg(name).arg(result) << QString()
          << QStringLiteral("File list:    ");
    for (const QString& part : FPump->LastParts()) lines << QString(13, QLatin1Char(' ')) + part;
  }
  // What the user should know of the files converted all the same (cut short, sound left out).
  if (!FNothingToConvert && !FPump->Notes().isEmpty()) {
    // Only the list of parts ends without an empty line, so only then is one needed before the
    // notes.
    if (!lines.last().isEmpty()) lines << QString();
    lines << FPump->Notes() << QString();
  }
  finish->setPlainText(lines.join(QLatin1Char('\n')));
  // Cleared before the calls to close() below, as closeEvent would otherwise take them for a
  // cancel and keep the window open.
  FRunning = false;
  ShowFinishPage();
  // Shut down only after a run that succeeded (a failed file is no success either).
  const bool shutDown = (single ? FUi->cbShutDownConvSingleFile : FUi->cbShutDownConvMultiFiles)->isChecked();
  if (shutDown && result >= 0 && !FPump->StopRequested()) {
    close();
    if (ShutDownHook) ShutDownHook();
    else FMain.MessageBox(QStringLiteral("The computer was not shut down: this program cannot shut it down."),
                          QStringLiteral("Reelmark"), mbOK | mbIconWarning);
    // The form is closed already, so the check of CloseAfterConversion is passed over.
    return;
  }
  // Applies whatever the outcome, a failed or cancelled run included.
  if (CloseAfterConversion) close();
}

// Gives the step buttons back, which StartRun and Cancel had disabled, so they work when the step
// pages are shown again. On the finish page itself just the button that closes the form stays
// enabled.
void TDirectShowConvertForm::ShowFinishPage() {
  const bool single = FConvMode == cmSingleFile;
  (single ? FUi->btnStepsBackConvSingleFile : FUi->btnStepsBackConvMultiFiles)->setEnabled(true);
  (single ? FUi->btnStepsNextConvSingleFile : FUi->btnStepsNextConvMultiFiles)->setEnabled(true);
  (single ? FUi->btnStepsCancelConvSingleFile : FUi->btnStepsCancelConvMultiFiles)->setEnabled(true);
  (single ? FUi->nbConvSingleFile : FUi->nbConvMultiFiles)->setCurrentIndex(2);
  (single ? FUi->btnBackFinishConvSingleFile : FUi->btnBackFinishConvMultiFiles)->setEnabled(false);
  (single ? FUi->btnNextFinishConvSingleFile : FUi->btnNextFinishConvMultiFiles)->setEnabled(false);
  (single ? FUi->btnCancelFinishConvSingleFile : FUi->btnCancelFinishConvMultiFiles)->setEnabled(true);
  setWindowTitle(QStringLiteral("Conversion wizard"));
}

// Has two meanings: during a run it asks the pump to stop and returns while the run is still
// winding down, otherwise it closes the form.
void TDirectShowConvertForm::Cancel() {
  ConversionCancelled = true;
  if (FRunning) {
    FPump->RequestStop();
    // Both are disabled so that the request is not repeated; ShowFinishPage enables the one in use
    // again.
    FUi->btnStepsCancelConvSingleFile->setEnabled(false);
    FUi->btnStepsCancelConvMultiFiles->setEnabled(false);
    // Lets the disabled button be drawn before the pump gets round to stopping.
    QApplication::processEvents();
  } else if (FPump->Idle()) {
    close();
  }
}

void TDirectShowConvertForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  raise();
  activateWindow();
}

void TDirectShowConvertForm::closeEvent(QCloseEvent* event) {
  // StartRun is still on the stack and will use the form again, so the window stays open and the
  // close becomes a request to stop.
  if (FRunning) {
    Cancel();
    event->ignore();
    return;
  }
  // The timer stops first, so no tick comes for a source that is gone.
  FPreviewTimer->stop();
  FPreviewSource.reset();
  QWidget::closeEvent(event);
}

// Changes row states by mouse and keyboard. Mouse presses are still passed on, so a click on the
// image selects the row as well.
bool TDirectShowConvertForm::eventFilter(QObject* watched, QEvent* event) {
  QTreeWidget* lv = FUi->lvFileListConvMultiFiles;
  if (watched == lv->viewport() && event->type() == QEvent::MouseButtonPress) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (QTreeWidgetItem* item = lv->itemAt(at)) {
      // The clickable strip is the icon width plus 8 or 24 pixels, whichever is wider, counted
      // from the left edge of the row.
      const QRect rect = lv->visualItemRect(item);
      // A click on the state image turns "to convert" off and everything else on.
      if (at.x() - rect.left() < lv->iconSize().width() + 8 || at.x() - rect.left() < 24) {
        const int row = lv->indexOfTopLevelItem(item);
        // A converted row becomes one to convert too, which is how a click asks for a second
        // conversion.
        SetRowState(row, RowState(row) == stConvert ? stSkip : stConvert);
      }
    }
  } else if (watched == lv && event->type() == QEvent::KeyRelease &&
             static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    const int row = lv->indexOfTopLevelItem(lv->currentItem());
    // Unlike the mouse, the space bar leaves a converted row as it is.
    if (RowState(row) == stConvert) SetRowState(row, stSkip);
    else if (RowState(row) == stSkip) SetRowState(row, stConvert);
    // The key is used up here and does not reach the list.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Connected by its name, as are the other on_ slots: renaming the slot or its widget breaks the
// link without a compile error.
void TDirectShowConvertForm::on_btnStepsNextConvSingleFile_clicked() {
  const int step = FUi->nbStepsConvSingleFile->currentIndex();
  if (step == 0) {
    StartRun();
  } else {
    SetHeader(QStringLiteral("File selection"), QStringLiteral("Please select the files you want to convert"));
    ShowFinishPage();
  }
}

// Does nothing but restore the header on the options page, as there is no step before it.
void TDirectShowConvertForm::on_btnStepsBackConvSingleFile_clicked() {
  SetHeader(QStringLiteral("Conversion options"), QStringLiteral("Please specify the options for use during the conversion"));
  if (FUi->nbStepsConvSingleFile->currentIndex() == 1) {
    FUi->nbStepsConvSingleFile->setCurrentIndex(0);
    FUi->btnStepsBackConvSingleFile->setEnabled(false);
    FUi->btnStepsNextConvSingleFile->setEnabled(true);
    FUi->btnStepsCancelConvSingleFile->setEnabled(true);
  }
}

// Goes from options to selection, then from selection into the run. On the progress page, reached
// again after a run, it shows the finish page once more.
void TDirectShowConvertForm::on_btnStepsNextConvMultiFiles_clicked() {
  const int step = FUi->nbStepsConvMultiFiles->currentIndex();
  if (step == 0) {
    SetHeader(QStringLiteral("File selection"), QStringLiteral("Please select the files you want to convert"));
    FUi->nbStepsConvMultiFiles->setCurrentIndex(1);
    FUi->btnStepsBackConvMultiFiles->setEnabled(true);
    FUi->btnStepsNextConvMultiFiles->setEnabled(true);
    FUi->btnStepsCancelConvMultiFiles->setEnabled(true);
  } else if (step == 1) {
    StartRun();
  } else {
    ShowFinishPage();
  }
}

// Steps back one page at a time; from the progress page that is the selection, where Next can
// start another run.
void TDirectShowConvertForm::on_btnStepsBackConvMultiFiles_clicked() {
  const int step = FUi->nbStepsConvMultiFiles->currentIndex();
  if (step == 1) {
    SetHeader(QStringLiteral("Conversion options"), QStringLiteral("Please specify the options for use during the conversion"));
    FUi->nbStepsConvMultiFiles->setCurrentIndex(0);
    FUi->btnStepsBackConvMultiFiles->setEnabled(false);
  } else if (step == 2) {
    SetHeader(QStringLiteral("File selection"), QStringLiteral("Please select the files you want to convert"));
    FUi->nbStepsConvMultiFiles->setCurrentIndex(1);
    FUi->btnStepsBackConvMultiFiles->setEnabled(true);
  }
  FUi->btnStepsNextConvMultiFiles->setEnabled(true);
  FUi->btnStepsCancelConvMultiFiles->setEnabled(true);
}

void TDirectShowConvertForm::on_btnStepsCancelConvSingleFile_clicked() { Cancel(); }
void TDirectShowConvertForm::on_btnStepsCancelConvMultiFiles_clicked() { Cancel(); }
void TDirectShowConvertForm::on_btnCancelFinishConvSingleFile_clicked() { close(); }
void TDirectShowConvertForm::on_btnCancelFinishConvMultiFiles_clicked() { close(); }

namespace {
// The labels follow the slider, so the whole scale looks disabled while the quality is automatic.
void SetQualityEnabled(QSlider* bar, std::initializer_list<QLabel*> labels, bool enabled) {
  bar->setEnabled(enabled);
  for (QLabel* l : labels) l->setEnabled(enabled);
}
}  // namespace

// Sets both buttons itself and does not rely on them being exclusive. setChecked does not emit
// clicked, so the slots do not call each other.
void TDirectShowConvertForm::on_rbSingleFileAutomatic_clicked() {
  SetQualityEnabled(FUi->tbQualityConvSingleFile, {FUi->lblLowConvSingleFile, FUi->lblMediumConvSingleFile, FUi->lblHighConvSingleFile}, false);
  FUi->rbSingleFileAutomatic->setChecked(true);
  FUi->rbSingleFileManual->setChecked(false);
}
void TDirectShowConvertForm::on_rbSingleFileManual_clicked() {
  SetQualityEnabled(FUi->tbQualityConvSingleFile, {FUi->lblLowConvSingleFile, FUi->lblMediumConvSingleFile, FUi->lblHighConvSingleFile}, true);
  FUi->rbSingleFileManual->setChecked(true);
  FUi->rbSingleFileAutomatic->setChecked(false);
}
void TDirectShowConvertForm::on_rbMultiFilesAutomatic_clicked() {
  SetQualityEnabled(FUi->tbQualityConvMultiFiles, {FUi->lblLowConvMultiFiles, FUi->lblMediumConvMultiFiles, FUi->lblHighConvMultiFiles}, false);
  FUi->rbMultiFilesAutomatic->setChecked(true);
  FUi->rbMultiFilesManual->setChecked(false);
}
void TDirectShowConvertForm::on_rbMultiFilesManual_clicked() {
  SetQualityEnabled(FUi->tbQualityConvMultiFiles, {FUi->lblLowConvMultiFiles, FUi->lblMediumConvMultiFiles, FUi->lblHighConvMultiFiles}, true);
  FUi->rbMultiFilesManual->setChecked(true);
  FUi->rbMultiFilesAutomatic->setChecked(false);
}

void TDirectShowConvertForm::on_btnPreviewConvMultiFiles_clicked() {
  QTreeWidgetItem* item = FUi->lvFileListConvMultiFiles->currentItem();
  if (!item || !FProject) return;
  const int row = FUi->lvFileListConvMultiFiles->indexOfTopLevelItem(item);
  // The row is used as an index into the project, so it is checked against the number of videos
  // first.
  if (row < 0 || row >= static_cast<int>(FProject->Videos.size())) return;
  FUi->nbMainWizardSelector->setCurrentIndex(2);
  PreviewVideo(*FProject->Videos[std::size_t(row)]);
}

void TDirectShowConvertForm::on_btnCancelPreview_clicked() {
  FPreviewTimer->stop();
  FPreviewSource.reset();
  // Returns to the multi-file pages, the place from which the preview is opened.
  FUi->nbMainWizardSelector->setCurrentIndex(1);
}

// Plays the converted file if there is one with a known name, otherwise the source.
void TDirectShowConvertForm::PreviewVideo(const TVideoObject& item) {
  // The earlier preview ends before the new file is opened, so if that fails no old film goes on
  // behind the error text.
  FPreviewTimer->stop();
  FPreviewSource.reset();
  const QString path = item.VideoFileProcessed && !item.ProcessedRealFileName.isEmpty() ? item.ProcessedRealFileName
                                                                                        : item.VideoRealFileName;
  FUi->lblPreviewDesc->setText(QFileInfo(path).fileName());
  FUi->imgPreview->clear();
  try {
    FPreviewSource = FOpener(path);
  } catch (const std::exception& e) {
    FUi->imgPreview->setText(QString::fromUtf8(e.what()));
    return;
  }
  FPreviewFrame = 0;
  // A source that gives no rate is played at 25 frames a second.
  const double rate = FPreviewSource->FrameRate() > 0 ? FPreviewSource->FrameRate() : 25.0;
  // Shown at once, as the timer's first tick comes only after a full interval.
  ShowPreviewFrame();
  // 25 frames a second give 40 ms; 120 would give 8 and are held at 10.
  FPreviewTimer->start(std::max(10, static_cast<int>(1000.0 / rate)));
}

// Called once for each tick; at the end of the film it stops the timer and leaves the last picture
// standing.
void TDirectShowConvertForm::ShowPreviewFrame() {
  if (!FPreviewSource || FPreviewFrame >= FPreviewSource->FrameCount()) {
    FPreviewTimer->stop();
    return;
  }
  try {
    // The number moves on before the read, so a frame that fails is not asked for again.
    const QPixmap pm = PackedFrameToPixmap(FPreviewSource->ReadFrameDIB(FPreviewFrame++));
    FUi->imgPreview->setPixmap(pm.scaled(FUi->imgPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } catch (const std::exception& e) {
    FPreviewTimer->stop();
    FUi->imgPreview->setText(QString::fromUtf8(e.what()));
  }
}

void TDirectShowConvertForm::SetCaption(const QString& caption) { setWindowTitle(caption); }

void TDirectShowConvertForm::ResetProgress(std::int32_t frameCount) {
  const bool single = FConvMode == cmSingleFile;
  // The single-file page has one bar for its file; the multi-file page has a bar for the file and
  // another for the whole run, which is left alone here.
  QProgressBar* bar = single ? FUi->pbTotalConvSingleFile : FUi->pbFileConvMultiFiles;
  // At least 1, since a QProgressBar with a range of 0 to 0 shows a busy indicator instead of a
  // share.
  bar->setRange(0, std::max(1, frameCount));
  bar->setValue(0);
  (single ? FUi->lblTotalPercentConvSingleFile : FUi->lblFilePercentConvMultiFiles)->setText(QStringLiteral("0%"));
  (single ? FUi->lblProcessedTimeConvSingleFile : FUi->lblProcessedTimeConvMultiFiles)
      ->setText(TimeText(QStringLiteral("Processed time:"), 0));
  (single ? FUi->lblRemainingTimeConvSingleFile : FUi->lblRemainingTimeConvMultiFiles)
      ->setText(TimeText(QStringLiteral("Remaining time:"), 0));
}

// The file's bar counts in frames, on the range set by ResetProgress, while the bar for the whole
// run counts in percent.
void TDirectShowConvertForm::ShowProgress(const TConvertProgress& p) {
  const bool single = FConvMode == cmSingleFile;
  (single ? FUi->pbTotalConvSingleFile : FUi->pbFileConvMultiFiles)->setValue(p.Frame);
  (single ? FUi->lblTotalPercentConvSingleFile : FUi->lblFilePercentConvMultiFiles)
      ->setText(QString::number(p.FilePercent) + QLatin1Char('%'));
  if (!single) {
    FUi->pbTotalConvMultiFiles->setValue(p.TotalPercent);
    FUi->lblTotalPercentConvMultiFiles->setText(QString::number(p.TotalPercent) + QLatin1Char('%'));
  }
  (single ? FUi->lblProcessedTimeConvSingleFile : FUi->lblProcessedTimeConvMultiFiles)
      ->setText(TimeText(QStringLiteral("Processed time:"), p.ElapsedMs));
  (single ? FUi->lblRemainingTimeConvSingleFile : FUi->lblRemainingTimeConvMultiFiles)
      ->setText(TimeText(QStringLiteral("Remaining time:"), p.RemainingMs));
}

// False whenever the page with the picture is not on view, so the caller can tell that a frame
// would not be shown.
bool TDirectShowConvertForm::WantsFrames() const {
  return (FConvMode == cmSingleFile ? FUi->imgFrameConvSingleFile : FUi->imgFrameConvMultiFiles)->isVisible();
}

void TDirectShowConvertForm::ShowFrame(const std::uint8_t* packedFrame) {
  QLabel* l = FConvMode == cmSingleFile ? FUi->imgFrameConvSingleFile : FUi->imgFrameConvMultiFiles;
  if (!l->isVisible()) return;
  // Scaled straight to the label, so the picture fills it even if its proportions differ.
  l->setPixmap(QPixmap::fromImage(PackedFrameToImage(packedFrame, l->size())));
}

void TDirectShowConvertForm::ShowAudio(const std::int16_t* left, const std::int16_t* right, int count) {
  const bool single = FConvMode == cmSingleFile;
  QLabel* l = single ? FUi->scopeLeftConvSingleFile : FUi->scopeLeftConvMultiFiles;
  QLabel* r = single ? FUi->scopeRightConvSingleFile : FUi->scopeRightConvMultiFiles;
  // The left scope stands for both; its visibility decides whether either is drawn.
  if (!l->isVisible()) return;
  l->setPixmap(ScopePicture(left, count, l->size()));
  r->setPixmap(ScopePicture(right, count, r->size()));
}

// Lets clicks, closing and repaints through during a run; without it Cancel would not be noticed
// until the end.
void TDirectShowConvertForm::ProcessMessages() { QApplication::processEvents(); }

// Anything but OK counts as no.
bool TDirectShowConvertForm::AskOverwrite(const QString& path) {
  return FMain.MessageBox(QStringLiteral("The file %1 already exists. Do you want to overwrite?").arg(QFileInfo(path).fileName()),
                          QStringLiteral("File already exists"), mbOKCancel | mbIconQuestion) == idOK;
}

// An empty name means that none was chosen, by a cancel or because no dialog is set.
QString TDirectShowConvertForm::SelectOutputFile(const QString& folder, const QString& name) {
  return SelectFileDialog ? SelectFileDialog(folder, name) : QString();
}

void TDirectShowConvertForm::ShowError(const QString& text) {
  FMain.MessageBox(text, QStringLiteral("Reelmark"), mbOK | mbIconError);
}
