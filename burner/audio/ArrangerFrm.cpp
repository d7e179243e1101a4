/*
 * Draws an audio arrangement on a zoomable time line, plays its mix and merges it into a new
 * project; a small dialog lists its track markers. The view and the form work on one TArrangement
 * that the form holds, so the form repaints the view after changing it. While playing, the output
 * pulls blocks of the mix through a callback and a timer moves the locator, the time display and
 * the meters. A merge runs on a worker thread while a nested event loop keeps the window alive.
 * Mode is 3 during a merge.
 */
#include "burner/audio/ArrangerFrm.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/settings/DWRSett.h"
#include "platform/audio/Effects.h"
#include "base/appsettings/Settings.h"
#include "platform/audio/WaveViews.h"
#include "platform/audio/WaveOut.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "project/VCD.h"

using namespace orv::wavetools;
using orv::audio::TWaveBuffer;

namespace {
// Turns samples into milliseconds by integer division: 441,000 samples at 44,100 Hz give 10,000
// ms, and a fraction of a millisecond is dropped.
QString MsText(std::int64_t samples) { return TimeText(samples * 1000 / orv::audio::kCDRate); }
}  // namespace

// --- the arranger control ---

TArrangerView::TArrangerView(TArrangement& arrangement, QWidget* parent) : QWidget(parent), FArr(arrangement) {
  setMinimumHeight(kRuler + kMarkerPanel + TArrangement::kTracks * kRow);
  // Move events arrive only while a button is held, which is all that dragging needs.
  setMouseTracking(false);
}

// The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
// LocatorChanged is not emitted here, so callers update the time display themselves.
void TArrangerView::SetLocator(std::int64_t position) {
  FLocator = std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(FArr.Range, 0));
  update();
}

// The inverse of XOf at the current width. A mouse dragged beyond an edge gives 0 or Range, so
// callers get a position on the time line.
std::int64_t TArrangerView::PositionAt(int x) const {
  return std::clamp<std::int64_t>(SampleOfPixel(x, width(), FArr.Range), 0, FArr.Range);
}

int TArrangerView::XOf(std::int64_t position) const { return PixelOfSample(position, width(), FArr.Range); }

// Returns -1 outside the rows. The test on y is needed because integer division rounds toward
// zero: one pixel above the first row, -1 / kRow is 0 and would pass for row 0.
int TArrangerView::RowAt(int y) const {
  const int row = (y - kRuler - kMarkerPanel) / kRow;
  return y < kRuler + kMarkerPanel || row >= TArrangement::kTracks ? -1 : row;
}

int TArrangerView::SampleAt(const QPoint& p) const {
  const int row = RowAt(p.y());
  const std::int64_t at = PositionAt(p.x());
  // The end of a sample is exclusive, so of two samples that touch, only the later one is hit at
  // the joint. Where samples overlap, the first in the list wins. A row of -1 matches nothing, as
  // rows count from 0.
  for (std::size_t i = 0; i < FArr.Samples().size(); ++i) {
    const auto& s = FArr.Samples()[i];
    if (s.Track == row && at >= s.Start && at < s.End()) return static_cast<int>(i);
  }
  return -1;
}

void TArrangerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  p.fillRect(rect(), palette().base());
  // Ruler with a tick every ten seconds.
  p.fillRect(0, 0, w, kRuler, palette().button());
  p.setPen(palette().buttonText().color());
  // An empty time line has no scale, so its ruler stays bare. With a Range of 1,000,000 the ticks
  // fall at 0, 441,000 and 882,000.
  if (FArr.Range > 0)
    for (std::int64_t t = 0; t <= FArr.Range; t += 441000) {
      p.drawLine(XOf(t), kRuler - 5, XOf(t), kRuler);
      p.drawText(XOf(t) + 2, kRuler - 5, MsText(t));
    }
  // Marker panel: A and B, the range between them, the track markers.
  const QRect panel(0, kRuler, w, kMarkerPanel);
  p.fillRect(panel, palette().alternateBase());
  p.fillRect(QRect(QPoint(XOf(FArr.MarkerA), kRuler), QPoint(XOf(FArr.MarkerB), kRuler + 4)), QColor(255, 190, 0));
  p.setPen(Qt::darkGreen);
  for (const auto& m : FArr.Markers()) {
    // The line runs on through the rows to the bottom edge; samples are painted later and cover it
    // where they lie.
    p.drawLine(XOf(m.Position), kRuler, XOf(m.Position), height());
    p.drawText(XOf(m.Position) + 2, kRuler + kMarkerPanel - 3, QString::fromStdString(m.Name));
  }
  for (int r = 0; r < TArrangement::kTracks; ++r) {
    const int y = kRuler + kMarkerPanel + r * kRow;
    p.setPen(palette().mid().color());
    p.drawLine(0, y, w, y);
    // The two rows that LoadFromProject fills are labelled 1 and 2; rows 2 and 3 become "Extra 1"
    // and "Extra 2".
    p.drawText(4, y + 14, r < 2 ? QString::number(r + 1) : QStringLiteral("Extra %1").arg(r - 1));
  }
  for (const auto& s : FArr.Samples()) {
    const QRect r(QPoint(XOf(s.Start), kRuler + kMarkerPanel + s.Track * kRow + 3),
                  QPoint(XOf(s.End()), kRuler + kMarkerPanel + (s.Track + 1) * kRow - 3));
    p.fillRect(r, s.Selected ? palette().highlight() : QBrush(QColor(120, 170, 230)));
    p.setPen(Qt::black);
    p.drawRect(r);
    p.drawText(r.adjusted(4, 2, -2, -2), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(s.Name()));
  }
  // Painted last, so the locator stays visible over samples and markers.
  p.setPen(QPen(Qt::red, 1));
  p.drawLine(XOf(FLocator), 0, XOf(FLocator), height());
}

void TArrangerView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  const int hit = SampleAt(at);
  if (hit >= 0) {
    auto& samples = FArr.Samples();
    // A plain click clears the whole selection first; with Ctrl the other samples keep their
    // state.
    if (!(e->modifiers() & Qt::ControlModifier))
      for (auto& s : samples) s.Selected = false;
    // With Ctrl the second term is false, so the sample flips its own state. Without Ctrl that
    // term is true, so the clicked sample ends up selected.
    samples[static_cast<std::size_t>(hit)].Selected = !samples[static_cast<std::size_t>(hit)].Selected ||
                                                      !(e->modifiers() & Qt::ControlModifier);
    // The offset remembers where within the sample it was grabbed, so it does not jump to the
    // mouse. Grabbed at 50,000 with its start at 44,100, the offset is 5,900, which each move
    // subtracts again.
    if (FEditMode) {
      FDragSample = hit;
      FDragOffset = PositionAt(at.x()) - samples[static_cast<std::size_t>(hit)].Start;
    }
    update();
    return;
  }
  // Only a click beside the samples moves the locator; a hit has returned above.
  SetLocator(PositionAt(at.x()));
  emit LocatorChanged(FLocator);
}

void TArrangerView::mouseMoveEvent(QMouseEvent* e) {
  if (FDragSample < 0) return;
  auto& s = FArr.Samples()[static_cast<std::size_t>(FDragSample)];
  // Samples move by whole sectors, so tracks made of them stay aligned.
  const std::int64_t start = std::max<std::int64_t>(0, PositionAt(static_cast<int>(e->position().x())) - FDragOffset);
  // Integer division rounds down to a sector start: 1,000 / 588 is 1, so the sample starts at 588.
  s.Start = start / kSamplesPerSector * kSamplesPerSector;
  const int row = RowAt(static_cast<int>(e->position().y()));
  // Above or below the rows the sample keeps its row but still follows the mouse sideways.
  if (row >= 0) s.Track = row;
  // The time line grows with a sample dragged past its end and does not shrink when it is dragged
  // back. The width of the widget stays, so it then stands for a longer time.
  FArr.Range = std::max(FArr.Range, s.End());
  update();
}

void TArrangerView::mouseReleaseEvent(QMouseEvent*) { FDragSample = -1; }

void TArrangerView::contextMenuEvent(QContextMenuEvent* e) {
  // The marker panel passes on the x within the widget, which the form turns into a position; the
  // rows pass on the row number. The ruler has no menu.
  if (e->pos().y() >= kRuler && e->pos().y() < kRuler + kMarkerPanel)
    emit MarkerMenu(e->globalPos(), e->pos().x());
  else if (RowAt(e->pos().y()) >= 0)
    emit SampleMenu(e->globalPos(), RowAt(e->pos().y()));
}

// --- the form ---

TArrangerForm::TArrangerForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TArrangerForm"));
  setWindowTitle(QStringLiteral("Audio arranger"));
  FArr.Range = 0;
  WaveOut = new orv::audio::TWaveOut(this);
  WaveOut->SetDeviceNumber(GlobalSettings().PlayDevice());  // the output the settings name
  htmLocator = new QTimer(this);
  // The timer runs only between the Started and Stopped signals of the output.
  htmLocator->setInterval(30);
  auto* v = new QVBoxLayout(this);
  auto* bar = new QToolBar(this);
  auto button = [&](const char* name, const QString& text, const QString& hint, void (TArrangerForm::*slot)()) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(hint);
    connect(b, &QToolButton::clicked, this, slot);
    // The action that the tool bar makes for the button is kept as a property, so that the button
    // can be hidden through it later.
    b->setProperty("action", QVariant::fromValue(bar->addWidget(b)));
    return b;
  };
  button("btnPlay", QStringLiteral("Play"), QStringLiteral("Plays the complete arrangement"), &TArrangerForm::btnPlayClick);
  button("btnStop", QStringLiteral("Stop"), QStringLiteral("Stop"), &TArrangerForm::btnStopClick);
  button("btnAddSample", QStringLiteral("Add sample"), QStringLiteral("Add a new sample to the arrangement"),
         &TArrangerForm::btnAddSampleClick);
  button("btnRemoveSample", QStringLiteral("Remove"), QStringLiteral("Deletes the selected sample(s)"),
         &TArrangerForm::btnRemoveSampleClick);
  button("btnAddTrack", QStringLiteral("Add marker"), QStringLiteral("Add Trackmarker"), &TArrangerForm::btnAddTrackClick);
  btnJoinTrack = button("btnJoinTrack", QStringLiteral("Remove marker"), QStringLiteral("Remove Trackmarker"),
                        &TArrangerForm::btnJoinTrackClick);
  // A widget on a tool bar is hidden through its action.
  btnJoinTrack->property("action").value<QAction*>()->setVisible(false);
  button("btnMerge", QStringLiteral("Merge"), QStringLiteral("Save the changes to a new vororod UD"),
         &TArrangerForm::btnMergeClick);
  button("btnZoomIn", QStringLiteral("Zoom In"), QStringLiteral("Shows half the time in the window"), &TArrangerForm::ZoomIn);
  button("btnZoomOut", QStringLiteral("Zoom Out"), QStringLiteral("Shows twice the time in the window"), &TArrangerForm::ZoomOut);
  lblTime = new QLabel(this);
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblTime->setStyleSheet(QStringLiteral("background: black; color: #40ff40; font: bold 18px monospace; padding: 2px"));
  auto* top = new QHBoxLayout;
  top->addWidget(bar, 1);
  top->addWidget(lblTime);
  v->addLayout(top);
  Arranger = new TArrangerView(FArr, this);
  Arranger->setObjectName(QStringLiteral("Arranger"));
  // The arrangement is as wide as the zoom makes it; the scroll panel shows a part of it.
  ScrollPanel = new QScrollArea(this);
  ScrollPanel->setObjectName(QStringLiteral("ScrollPanel"));
  // FitArranger sets the size of the view; a resizable scroll area would fit the view to itself
  // and undo the zoom.
  ScrollPanel->setWidgetResizable(false);
  ScrollPanel->setWidget(Arranger);
  // All rows in sight where the window allows; a lower window scrolls them.
  ScrollPanel->setMinimumHeight(Arranger->minimumHeight() + ScrollPanel->horizontalScrollBar()->sizeHint().height() +
                                2 * ScrollPanel->frameWidth());
  // A resize of the viewport changes what zoom 1 means, so eventFilter fits the view again.
  ScrollPanel->viewport()->installEventFilter(this);
  v->addWidget(ScrollPanel, 1);
  // What plays: the levels of both channels, the oscilloscope and the spectrum.
  auto* displays = new QHBoxLayout;
  auto* levels = new QVBoxLayout;
  Level1 = new QProgressBar(this);
  Level1->setObjectName(QStringLiteral("Level1"));
  Level2 = new QProgressBar(this);
  Level2->setObjectName(QStringLiteral("Level2"));
  for (QProgressBar* level : {Level1, Level2}) {
    level->setRange(0, 100);
    level->setValue(0);
    level->setTextVisible(false);
    levels->addWidget(level);
  }
  displays->addLayout(levels, 1);
  Oscope1 = new orv::wavetools::TOscilloscopeView(this);
  Oscope1->setObjectName(QStringLiteral("Oscope1"));
  Oscope1->setFixedHeight(70);
  displays->addWidget(Oscope1, 1);
  Spectrum1 = new orv::wavetools::TSpectrumView(this);
  Spectrum1->setObjectName(QStringLiteral("Spectrum1"));
  Spectrum1->setFixedHeight(70);
  displays->addWidget(Spectrum1, 1);
  v->addLayout(displays);
  pbMerge = new QProgressBar(this);
  pbMerge->setRange(0, 100);
  pbMerge->setVisible(false);
  v->addWidget(pbMerge);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setWordWrap(true);
  v->addWidget(lblStatus);

  connect(Arranger, &TArrangerView::LocatorChanged, this, &TArrangerForm::UpdateTime);
  // The output counts from where playback began, so the locator's place at the start is added.
  // SetLocator emits no signal, hence the direct call of UpdateTime.
  connect(htmLocator, &QTimer::timeout, this, [this] {
    const std::int64_t at = LocatorAtStart + WaveOut->Position();
    Arranger->SetLocator(at);
    UpdateTime(at);
    ShowOutput(at);
  });
  connect(WaveOut, &orv::audio::TWaveOut::Started, this, [this] {
    LocatorAtStart = Arranger->Locator();
    htmLocator->start();
  });
  // The one place that undoes what btnPlayClick set up, whether playback ended, was stopped or
  // failed. FPlayFiles is released here, and ShowOutput(-1) then sets both levels to 0.
  connect(WaveOut, &orv::audio::TWaveOut::Stopped, this, [this] {
    const QString error = WaveOut->Error();
    if (!error.isEmpty()) ShowStatus(QStringLiteral("Playback stopped: ") + error, true);
    WaveOut->Close();
    Arranger->setEnabled(true);
    htmLocator->stop();
    Mode = 0;
    FPlayFiles.reset();
    ShowOutput(-1);  // the meters fall back
  });
  connect(Arranger, &TArrangerView::SampleMenu, this, [this](const QPoint& global, int row) {
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("&Edit Mode"), this, [this] { Arranger->SetEditMode(!Arranger->EditMode()); });
    edit->setCheckable(true);
    edit->setChecked(Arranger->EditMode());
    // Remove acts on the selected samples, not on the one under the mouse: a right click selects
    // nothing, since mousePressEvent handles only the left button.
    if (!Arranger->EditMode()) menu.addAction(QStringLiteral("&Remove"), this, &TArrangerForm::btnRemoveSampleClick);
    Q_UNUSED(row);
    menu.exec(global);
  });
  connect(Arranger, &TArrangerView::MarkerMenu, this, [this](const QPoint& global, int x) {
    const std::int64_t at = Arranger->PositionAt(x);
    // The marker under the mouse: within three pixels.
    int under = -1;
    // The distance is measured in pixels, so it covers less time the further the view is zoomed
    // in. With several markers in reach, the last in the list is taken.
    for (const auto& m : FArr.Markers())
      if (std::abs(Arranger->XOf(m.Position) - x) <= 3) under = m.Id;
    QMenu menu(this);
    if (under < 0)
      menu.addAction(QStringLiteral("&Add Marker..."), this, [this, at] {
        FArr.AddMarker(at);
        Arranger->update();
      });
    else
      menu.addAction(QStringLiteral("&Delete Marker"), this, [this, under] {
        FArr.DeleteMarker(under);
        Arranger->update();
      });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Set &A Marker"), this, [this, at] { SetMarkerA(at); });
    menu.addAction(QStringLiteral("Set &B Marker"), this, [this, at] { SetMarkerB(at); });
    menu.exec(global);
  });
  UpdateTime(0);
}

TArrangerForm::~TArrangerForm() {
  FCancelMerge = true;
  htmLocator->stop();
  // The output is a child widget's object, deleted only after the members of this form are gone,
  // while its source reads FArr and FPlayPos. It must therefore be closed here.
  WaveOut->Close();
}

void TArrangerForm::ShowStatus(const QString& text, bool error) {
  lblStatus->setStyleSheet(error ? QStringLiteral("color: #c00000") : QString());
  lblStatus->setText(text);
}

// Runs on a click and on each timer tick, so the view follows the sound, with a margin of 40
// pixels at the sides where there is room.
void TArrangerForm::UpdateTime(std::int64_t position) {
  lblTime->setText(MsText(position));
  // The locator stays in sight.
  ScrollPanel->ensureVisible(Arranger->XOf(position), 0, 40, 0);
}

bool TArrangerForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ScrollPanel->viewport() && event->type() == QEvent::Resize) FitArranger();
  return QWidget::eventFilter(watched, event);
}

// At zoom 1 the whole arrangement fits the width of the window. Doubling from there reaches the
// limit of 4096 in twelve steps.
void TArrangerForm::SetZoom(double zoom) {
  FZoom = std::clamp(zoom, 1.0, 4096.0);
  FitArranger();
}

void TArrangerForm::ZoomIn() { SetZoom(FZoom * 2); }
void TArrangerForm::ZoomOut() { SetZoom(FZoom / 2); }

// A viewport 1,000 pixels wide at zoom 4 makes the view 4,000 wide. QWIDGETSIZE_MAX, 16,777,215,
// is Qt's limit for a widget: 5,000 pixels at zoom 4096 would need 20,480,000 and are capped. The
// height never falls below the minimum, so a low window scrolls the rows.
void TArrangerForm::FitArranger() {
  const QSize area = ScrollPanel->viewport()->size();
  const double width = std::min(double(area.width()) * FZoom, double(QWIDGETSIZE_MAX));
  Arranger->resize(std::max(area.width(), static_cast<int>(width)), std::max(area.height(), Arranger->minimumHeight()));
}

void TArrangerForm::LoadProject(TTreeVCD* project) {
  // The pointer is kept and btnMergeClick reads the file name through it, so the project must not
  // be null and must outlive its use here.
  Project = project;
  std::vector<std::string> skipped;
  FArr.LoadFromProject(*project, &skipped);
  // Leaves 1,000 samples, about 23 ms, after the end of the last track, where marker B stands.
  FArr.Range += 1000;
  // Ten minutes in the window at first; a longer arrangement scrolls.
  constexpr std::int64_t kVisibleSamples = 600000LL * 44100 / 1000;
  // The constant is 26,460,000 samples. An hour has 158,760,000, so it opens at a zoom of about 6;
  // anything up to ten minutes opens at 1.
  SetZoom(std::max(1.0, double(FArr.Range) / double(kVisibleSamples)));
  Arranger->update();
  if (!skipped.empty()) {
    QString text = QStringLiteral("Not in the arrangement (only wave files of CD audio can be arranged):");
    for (const auto& s : skipped) text += QStringLiteral("\n") + QString::fromStdString(s);
    ShowStatus(text, true);
  }
}

// Neither setter compares A with B; a merge with nothing between them ends in an EAudioError.
void TArrangerForm::SetMarkerA(std::int64_t position) {
  FArr.MarkerA = position;
  Arranger->update();
}

void TArrangerForm::SetMarkerB(std::int64_t position) {
  FArr.MarkerB = position;
  Arranger->update();
}

void TArrangerForm::btnPlayClick() {
  if (Mode == 3) return;
  if (WaveOut->Playing()) {
    WaveOut->Restart();
    return;
  }
  // A fresh source every time: playing after a merge plays the arrangement again.
  FPlayPos = Arranger->Locator();
  // The sample files stay open while this source plays.
  std::shared_ptr<orv::wavetools::TMixFiles> files;
  // A file that cannot be opened is reported before the output is opened or the arranger disabled,
  // so there is nothing to undo.
  try {
    files = std::make_shared<orv::wavetools::TMixFiles>(FArr);
  } catch (const std::exception& e) {
    ShowStatus(QString::fromStdString(e.what()), true);
    return;
  }
  QString why;
  // The source gives out at most what is left before Range, and 0 ends it: with 1,000 samples
  // left, a request for 4,096 gets 1,000 and the next gets 0. Markers A and B play no part. The
  // captured pointer keeps the sample files open as long as the source exists.
  const bool opened = WaveOut->Open(orv::audio::TPcmFormat{}, [this, files](std::int16_t* dest, std::int64_t count) -> std::int64_t {
    const std::int64_t n = std::min(count, FArr.Range - FPlayPos);
    if (n <= 0) return 0;
    const TWaveBuffer mix = FArr.Mix(FPlayPos, n, *files);
    // A sample is a left and right pair of 16-bit values, hence the factor 2.
    std::copy(mix.Data(), mix.Data() + mix.Samples() * 2, dest);
    FPlayPos += n;
    return n;
  }, &why);
  if (!opened) {
    ShowStatus(why, true);
    return;
  }
  // Set before Start, so that ShowOutput finds the files at the first timer tick. The arranger is
  // disabled so that no sample is dragged while the source reads the arrangement.
  FPlayFiles = files;
  Arranger->setEnabled(false);
  WaveOut->Start();
}

// Mixes the stretch at the locator again for the displays instead of using the source's blocks. A
// position of -1, or no open files, leaves the block empty.
void TArrangerForm::ShowOutput(std::int64_t at) {
  TWaveBuffer block;
  if (at >= 0 && FPlayFiles) {
    try {
      // The output's source mixes from the same files under this lock.
      std::lock_guard<std::mutex> guard(WaveOut->Lock());
      block = FArr.Mix(at, std::min<std::int64_t>(2048, std::max<std::int64_t>(0, FArr.Range - at)), *FPlayFiles);
    } catch (const std::exception&) {
      block = TWaveBuffer();  // the output says what failed
    }
  }
  // Only the levels drop to 0; the oscilloscope and the spectrum keep their last picture.
  if (block.Empty()) {
    Level1->setValue(0);
    Level2->setValue(0);
    return;
  }
  const std::vector<int> peaks = block.Peaks();
  // Scales a 16-bit peak to a percentage: 16,384 gives 50. With a single channel, both bars show
  // the same peak.
  Level1->setValue(peaks[0] * 100 / 32768);
  Level2->setValue(peaks[peaks.size() > 1 ? 1 : 0] * 100 / 32768);
  Oscope1->SetBlock(block);
  Spectrum1->SetValues(orv::audio::Spectrum(block, 0, 0));
}

void TArrangerForm::btnStopClick() {
  // During a merge this button cancels it. The flag is only read at the next progress call, so the
  // merge ends a little later and btnMergeClick reports it.
  if (Mode == 3) {
    FCancelMerge = true;
    return;
  }
  WaveOut->Stop();
}

void TArrangerForm::btnAddSampleClick() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Open Wave File");
  request.Filter = QStringLiteral("Wave-Files(*.wav)|*.wav");
  request.InitialDir = SamplesFolder.isEmpty() ? WizardSettings().GetDataPath(2) : SamplesFolder;
  request.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return;
  // The lock is taken after the file dialog and released before the handler shows its message box,
  // so neither holds up the output while it is open.
  try {
    // The output reads the samples while it plays.
    std::lock_guard<std::mutex> guard(WaveOut->Lock());
    FArr.AddSample(request.Files.first().toStdString(), 0, Arranger->Locator());
  } catch (const std::exception& e) {
    orv::dialogs::TDialogService::Instance().MessageBox(this, QString::fromStdString(e.what()), QStringLiteral("Error"),
                                                        MB_OK | MB_ICONERROR);
  }
  Arranger->update();
}

void TArrangerForm::btnRemoveSampleClick() {
  const int count = FArr.SelectedCount();
  if (count == 0) return;
  QString text;
  if (count == 1) {
    // Exactly one sample is selected here, so the search finds it and the iterator can be used
    // unchecked.
    const auto it = std::find_if(FArr.Samples().begin(), FArr.Samples().end(), [](const auto& s) { return s.Selected; });
    text = QStringLiteral("Are you sure you want to remove sample %1?").arg(QString::fromStdString(it->Name()));
  } else {
    text = QStringLiteral("Are you sure you want to remove %1 selected samples?").arg(count);
  }
  if (orv::dialogs::TDialogService::Instance().MessageBox(this, text, QStringLiteral("Merge Samples"),
                                                          MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // Removing samples shifts the list that the output's source walks through. The lock is taken
  // only after the answer, so playback goes on during the question.
  std::lock_guard<std::mutex> guard(WaveOut->Lock());
  FArr.RemoveSelected();
  Arranger->update();
}

void TArrangerForm::btnAddTrackClick() {
  // A marker already at the locator is replaced, so repeated clicks leave just one there.
  FArr.AddMarker(Arranger->Locator());
  Arranger->update();
}

void TArrangerForm::btnJoinTrackClick() {
  // MarkerAt wants the exact position, unlike the context menu with its three pixels, and gives -1
  // where there is no marker.
  const int id = FArr.MarkerAt(Arranger->Locator());
  if (id >= 0) FArr.DeleteMarker(id);
  Arranger->update();
}

void TArrangerForm::btnMergeClick() {
  if (Mode == 3) return;
  // The Stopped handler sets Mode to 0 and enables the arranger, so the stop comes before both are
  // set for the merge.
  WaveOut->Stop();
  const QString projects = ProjectFolder.isEmpty() ? WizardSettings().GetDataPath(1) : ProjectFolder;
  const QString samples = SamplesFolder.isEmpty() ? WizardSettings().GetDataPath(2) : SamplesFolder;
  // The name serves to derive that of the new project: without a source project, "Arrangement
  // (Mixed).vcd".
  const std::string source = Project ? Project->FFileName : std::string("Arrangement.vcd");
  Mode = 3;
  // Cleared before the worker starts; a flag left from an earlier cancel would end this merge at
  // its first progress call.
  FCancelMerge = false;
  Arranger->setEnabled(false);
  pbMerge->setValue(0);
  pbMerge->setVisible(true);
  ShowStatus(QStringLiteral("Merging..."));
  emit MergeStarted();
  emit MergeProgress(0, QStringLiteral("Merging..."));
  // The worker writes these three and this method reads them only after join, so they need no
  // lock.
  std::unique_ptr<TTreeVCD> result;
  QString error;
  bool cancelled = false;
  QEventLoop loop;
  // The arrangement is not changed while the worker reads it: the arranger is disabled and the
  // buttons that change it refuse in mode 3.
  std::thread worker([&, projectsDir = projects.toStdString(), samplesDir = samples.toStdString()] {
    try {
      // The callback runs on the worker, where widgets must not be touched, so the display is
      // updated by a call queued to this form's thread. It captures by value because the arguments
      // are gone when it runs.
      result = MergeArrangement(FArr, source, projectsDir, samplesDir, [&](int part, int parts, int percent, bool& cancel) {
        cancel = FCancelMerge.load();
        percent = std::clamp(percent, 0, 100);
        QMetaObject::invokeMethod(this, [this, part, parts, percent] {
          pbMerge->setValue(percent);
          const QString text = QStringLiteral("Merging part %1 of %2 (%3%)").arg(part).arg(parts).arg(percent);
          ShowStatus(text);
          emit MergeProgress(percent, text);
        }, Qt::QueuedConnection);
      });
    } catch (const std::exception& e) {
      // A cancel arrives as a silent exception (EAbort) and gets a status line instead of an error
      // box.
      cancelled = IsSilentException(e);
      error = QString::fromStdString(e.what());
    }
    // Queued, because a direct quit before exec has begun would be lost and the loop would then
    // run forever. It is also posted after the last progress update.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  Mode = 0;
  Arranger->setEnabled(true);
  pbMerge->setVisible(false);
  if (!result) {
    if (cancelled) {
      ShowStatus(QStringLiteral("The merge was cancelled; nothing was kept."));
    } else {
      ShowStatus(error, true);
      orv::dialogs::TDialogService::Instance().MessageBox(this, error, QStringLiteral("Audio arranger"), MB_OK | MB_ICONERROR);
    }
    emit MergeFinished(false);
    return;
  }
  // Reads the result, so it must come before the move below, which leaves the pointer empty.
  ShowStatus(QStringLiteral("Merged into \"%1\" (%2 tracks).")
                 .arg(QString::fromStdString(result->FFileName))
                 .arg(result->GetTrackCount()));
  // OnMerged takes over ownership of the project; without a handler the form keeps it in
  // MergeProject. MergeFinished follows, so its receivers find the project already handed over.
  if (OnMerged)
    OnMerged(std::move(result));
  else
    MergeProject = std::move(result);
  emit MergeFinished(true);
}

// --- marker list ---

TMarkerListForm::TMarkerListForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TMarkerListForm"));
  setWindowTitle(QStringLiteral("Edit track marks"));
  auto* v = new QVBoxLayout(this);
  lblStart = new QLabel(this);
  lblEnd = new QLabel(this);
  v->addWidget(lblStart);
  v->addWidget(lblEnd);
  lvMarkers = new QTreeWidget(this);
  lvMarkers->setObjectName(QStringLiteral("lvMarkers"));
  lvMarkers->setHeaderLabels({QStringLiteral("Position"), QStringLiteral("Relative")});
  lvMarkers->setRootIsDecorated(false);
  v->addWidget(lvMarkers);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void TMarkerListForm::SetArranger(const TArrangement* arrangement) {
  // The list is filled once per arrangement: the same pointer again changes nothing. Null empties
  // the list, and the next arrangement fills it anew.
  if (arrangement == FArr) return;
  FArr = arrangement;
  lvMarkers->clear();
  if (!FArr) return;
  lblStart->setText(QStringLiteral("Start of Arrangement: %1").arg(MsText(FArr->MarkerA)));
  lblEnd->setText(QStringLiteral("End of Arrangement: %1").arg(MsText(FArr->MarkerB)));
  for (const auto& m : FArr->Markers()) {
    auto* item = new QTreeWidgetItem(lvMarkers);
    item->setText(0, MsText(m.Position));
    // Both ends count as inside. With A at 44,100, a marker at 132,300 shows 88,200 samples, two
    // seconds, as its relative time. Markers outside get no relative time and turn red.
    const bool inside = m.Position >= FArr->MarkerA && m.Position <= FArr->MarkerB;
    if (inside) {
      item->setText(1, MsText(m.Position - FArr->MarkerA));
    } else {
      for (int c = 0; c < 2; ++c) item->setForeground(c, Qt::red);
    }
  }
}

// The form belongs to the parent, or to the caller when the parent is null. It is loaded but not
// shown here.
TArrangerForm* OpenArranger(QWidget* parent, TTreeVCD* project) {
  auto* form = new TArrangerForm(parent);
  form->LoadProject(project);
  return form;
}
