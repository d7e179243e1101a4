/*
 * Edits the wave of an audio track: it loads the samples into FWave, cuts, pastes and normalises
 * them there, plays them through an envelope and an effect chain, and saves them back or splits
 * them into several tracks. Long work goes through RunWork, which keeps the window alive with a
 * nested event loop; FWorking, FSaving and the playing state therefore decide which commands may
 * touch the wave. The envelope and the effects stay apart from the samples until a save. Positions
 * are in samples per channel, and the views are refreshed from the members after a change.
 */
#include "burner/audio/WaveEdit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/settings/DWRSett.h"
#include "base/ui/ISOProgressForm.h"
#include "burner/audio/WaveEffects.h"
#include "burner/audio/WaveFiles.h"
#include "platform/audio/WaveViews.h"
#include "platform/fileio/InputFile.h"
#include "platform/audio/WaveOut.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"

using namespace orv::audio;
using namespace orv::wavetools;

namespace {

std::string Std(const QString& s) { return s.toStdString(); }

}  // namespace

TWaveEditForm::TWaveEditForm(QWidget* parent) : QWidget(parent), FChain(std::make_unique<TEffectChain>()) {
  setObjectName(QStringLiteral("TWaveEditForm"));
  mmwoPlay = new TWaveOut(this);
  mmwoPlay->SetDeviceNumber(GlobalSettings().PlayDevice());  // the output the settings name
  mmHiTimer = new QTimer(this);
  mmHiTimer->setInterval(30);
  connect(mmHiTimer, &QTimer::timeout, this, &TWaveEditForm::OnTimer);
  connect(mmwoPlay, &TWaveOut::Stopped, this, &TWaveEditForm::OnOutputStopped);
  // The start is remembered so that a playback that ends by itself can return to it, and so that
  // OnTimer can add the output's own count to it. Saving is off until the output stops.
  connect(mmwoPlay, &TWaveOut::Started, this, [this] {
    FLocatorAtStart = FLocator;
    mmHiTimer->start();
    if (SaveAction) SaveAction->setEnabled(false);
  });
  BuildLayout();
}

TWaveEditForm::~TWaveEditForm() {
  mmHiTimer->stop();
  // Freed while its work runs (from the event loop that work turns): the worker ends at its next
  // block; it never waits for this thread.
  FCancelWork = true;
  if (FWorker.joinable()) FWorker.join();
  // Closed here, while the wave, the envelope and the chain its callback reads still exist; the
  // output itself is a child that Qt deletes after these members are gone.
  mmwoPlay->Close();
}

// Watches the panels that are placed by hand instead of by a layout. The event is passed on, so
// the panels still handle their own resize.
bool TWaveEditForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == pnlMiddle || watched == pnlWave || watched == pnlDisplay))
    ArrangePanels();
  return QWidget::eventFilter(watched, event);
}

// An editor 900 wide gives the wave 600; the middle panel is 896 wide because of the right margin,
// so the display starts at 604 and gets 292. A display 332 high gives thirds of 100: the spectrum
// at 0, the spectrogram at 104 and the oscilloscope at 208 with the remaining 124.
void TWaveEditForm::ArrangePanels() {
  const int w = pnlMiddle->width(), h = pnlMiddle->height(), gap = 4;
  const int waveWidth = width() * 2 / 3;
  const QRect waveRect(0, 0, waveWidth, h), displayRect(waveWidth + gap, 0, std::max(0, w - waveWidth - gap), h);
  // Set just when different: a new geometry resizes the panel, and that comes back here through
  // the event filter.
  if (pnlWave->geometry() != waveRect) pnlWave->setGeometry(waveRect);
  if (pnlDisplay->geometry() != displayRect) pnlDisplay->setGeometry(displayRect);
  const int third = std::max(0, (displayRect.height() - 32) / 3);
  const int dw = displayRect.width();
  MMSpectrum1->setGeometry(0, 0, dw, third);
  MMSpectrogram1->setGeometry(0, third + gap, dw, third);
  const int scopeTop = 2 * (third + gap);
  MMOscope1->setGeometry(0, scopeTop, dw, std::max(0, displayRect.height() - scopeTop));
  // isVisibleTo asks whether the ruler would show once its parent does. isVisible would say no as
  // long as the window is hidden, and the comparison would go wrong.
  const bool rulers = pnlWave->height() > kWavePanelRulersHeight;
  if (LocatorPanel->isVisibleTo(pnlWave) != rulers) LocatorPanel->setVisible(rulers);
  if (ZoomViewTimePanel->isVisibleTo(pnlWave) != rulers) ZoomViewTimePanel->setVisible(rulers);
}

// Runs work on the worker thread and returns when it has ended, while a nested event loop keeps
// the window responsive. The work gets a progress function that returns false once it should stop.
// An exception of the work is carried over and raised again here. After Gone the editor no longer
// exists, so a caller must return without touching a member.
TWaveEditForm::TWorkEnd TWaveEditForm::RunWork(const QString& text, const std::function<void(const TWorkProgress&)>& work) {
  FWorking = true;
  FCancelWork = false;
  // The track is not deleted while its wave is worked on (the worker reads or fills it).
  const bool marked = Track && Track->FInUseBy.empty();
  if (marked) Track->FInUseBy = "the wave editor";
  emit WorkStarted();
  emit WorkProgress(0, text.arg(0));
  // The nested loop can deliver an event that deletes the editor; this pointer is the one thing
  // that can tell afterwards, so it is checked before any member is used.
  const QPointer<TWaveEditForm> self(this);
  std::exception_ptr failure;
  std::atomic<int> reported{0};
  QEventLoop loop;
  // The worker only posts to this thread; the join below comes after its last post.
  FWorker = std::thread([&, this] {
    try {
      work([&, this](std::int64_t done, std::int64_t total) {
        const int percent = total > 0 ? static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100)) : 100;
        // Posts just when the whole percent changes, so that many small blocks do not flood the
        // event queue. The 0 was already sent above, which is why reported starts there.
        if (reported.exchange(percent) != percent)
          QMetaObject::invokeMethod(this, [this, percent, text] { emit WorkProgress(percent, text.arg(percent)); },
                                    Qt::QueuedConnection);
        return !FCancelWork.load();
      });
    } catch (...) {
      // An exception must not leave the thread function, as that would end the program.
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  if (!self) return TWorkEnd::Gone;  // the destructor joined the worker
  // The locals captured by reference (the loop, failure, reported) must outlive the worker, so
  // this method cannot return before a join, either here or in the destructor.
  FWorker.join();
  if (marked && Track) Track->FInUseBy.clear();
  // A cancel counts even where the work had already run to its end: the flag decides, not how far
  // the work came.
  const bool cancelled = FCancelWork.load();
  FWorking = false;
  emit WorkFinished();
  // Raised last, when the track is released and FWorking is off again; otherwise a failed load
  // would leave the editor busy for good.
  if (failure) std::rethrow_exception(failure);
  return cancelled ? TWorkEnd::Cancelled : TWorkEnd::Done;
}

void TWaveEditForm::BuildLayout() {
  auto* v = new QVBoxLayout(this);
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("ToolBar"));
  auto add = [&](const char* name, const QString& text, void (TWaveEditForm::*slot)(), const QString& hint = {}) {
    QAction* a = bar->addAction(text, this, slot);
    a->setObjectName(QLatin1String(name));
    if (!hint.isEmpty()) a->setToolTip(hint);
    return a;
  };
  add("btnPlay", QStringLiteral("Play"), &TWaveEditForm::btnPlayClick);
  add("btnPause", QStringLiteral("Pause"), &TWaveEditForm::btnPauseClick);
  add("btnStop", QStringLiteral("Stop"), &TWaveEditForm::btnStopClick);
  add("SpeedButton1", QStringLiteral("Fast Forward"), &TWaveEditForm::SpeedButton1Click, QStringLiteral("Fast Forward"));
  bar->addSeparator();
  add("btnSaveWave", QStringLiteral("&Save"), &TWaveEditForm::btnSaveWaveClick);
  bar->addSeparator();
  add("btnNoZoom", QStringLiteral("&Full"), &TWaveEditForm::btnNoZoomClick, QStringLiteral("Show Complete"));
  add("SpeedButton5", QStringLiteral("&Selection"), &TWaveEditForm::SpeedButton5Click, QStringLiteral("Zoom Selection"));
  add("btnZoomIn", QStringLiteral("Zoom &In"), &TWaveEditForm::btnZoomInClick);
  add("btnZoomOut", QStringLiteral("Zoom &Out"), &TWaveEditForm::btnZoomOutClick);
  bar->addSeparator();
  add("btnCut", QStringLiteral("Cu&t"), &TWaveEditForm::CutClick);
  add("btnCopy", QStringLiteral("&Copy"), &TWaveEditForm::CopyClick);
  add("btnPaste", QStringLiteral("&Paste"), &TWaveEditForm::PasteClick);
  bar->addSeparator();
  add("btnSetIndex", QStringLiteral("&Set Index"), &TWaveEditForm::btnSetIndexClick);
  add("SpeedButton2", QStringLiteral("&Remove index"), &TWaveEditForm::SpeedButton2Click);
  add("btnJumpToIndex", QStringLiteral("Next index"), &TWaveEditForm::btnJumpToIndexClick, QStringLiteral("Jump to next index"));
  add("btnSplitTrack", QStringLiteral("&Split Track"), &TWaveEditForm::btnSplitTrackClick);
  add("btnJoinTrack", QStringLiteral("&Join tracks"), &TWaveEditForm::btnJoinTrackClick);
  add("acNormalize", QStringLiteral("Normalize"), &TWaveEditForm::acNormalizeWave);
  QAction* fx = bar->addAction(QStringLiteral("Effects"), this, [this] { EffectClick(0); });
  fx->setObjectName(QStringLiteral("btnEffects"));
  fx->setToolTip(QStringLiteral("Effect settings"));
  v->addWidget(bar);

  // The whole wave spans the editor: its view, its time ruler and (below the middle row) the
  // bars of index marks and split points. The middle row holds the wave panel (two thirds of
  // the width: the scroll panel, the marker panel, the zoomed wave, its time ruler and the
  // envelope over the same range) and the display panel (the rest: spectrum, spectrogram and
  // oscilloscope); ArrangePanels() sizes both whenever they change size.
  v->setContentsMargins(0, 0, 4, 0);
  v->setSpacing(2);
  FullViewWaveEditor = new TWaveView(this);
  FullViewWaveEditor->setObjectName(QStringLiteral("FullViewWaveEditor"));
  FullViewWaveEditor->setFixedHeight(56);
  v->addWidget(FullViewWaveEditor);
  FullViewTimePanel = new orv::wavetools::TTimePanel(this);
  FullViewTimePanel->setObjectName(QStringLiteral("FullViewTimePanel"));
  v->addWidget(FullViewTimePanel);

  pnlMiddle = new QWidget(this);
  pnlMiddle->setObjectName(QStringLiteral("pnlMiddle"));
  pnlMiddle->installEventFilter(this);
  // Room for the scroll panel, a zoomed wave and the envelope with the rulers hidden.
  pnlMiddle->setMinimumHeight(90);
  v->addWidget(pnlMiddle, 1);
  pnlWave = new QWidget(pnlMiddle);
  pnlWave->setObjectName(QStringLiteral("pnlWave"));
  pnlWave->installEventFilter(this);
  auto* wave = new QVBoxLayout(pnlWave);
  wave->setContentsMargins(0, 0, 0, 0);
  wave->setSpacing(2);
  auto* scrollRow = new QHBoxLayout;
  ScrollPanel = new QScrollBar(Qt::Horizontal, pnlWave);
  ScrollPanel->setObjectName(QStringLiteral("ScrollPanel"));
  ScrollCaption = new QLabel(pnlWave);
  scrollRow->addWidget(ScrollPanel, 1);
  scrollRow->addWidget(ScrollCaption);
  wave->addLayout(scrollRow);
  // Scrolling moves the zoomed range and keeps its length. SetZoom writes the bar's value itself
  // with its signals blocked, so the two do not call each other in a circle.
  connect(ScrollPanel, &QScrollBar::valueChanged, this, [this](int value) {
    const std::int64_t len = ZoomTo() - ZoomFrom();
    SetZoom(value, value + len);
  });

  LocatorPanel = new TMarkerPanel(pnlWave);
  LocatorPanel->setObjectName(QStringLiteral("LocatorPanel"));
  wave->addWidget(LocatorPanel);
  connect(LocatorPanel, &TMarkerPanel::LocatorMoved, this, &TWaveEditForm::SetLocator);
  connect(LocatorPanel, &TMarkerPanel::MarkersMoved, this, &TWaveEditForm::SetMarkers);

  ZoomViewWaveEditor = new TWaveView(pnlWave);
  ZoomViewWaveEditor->setObjectName(QStringLiteral("ZoomViewWaveEditor"));
  ZoomViewWaveEditor->SetSelectable(true);
  ZoomViewWaveEditor->setMinimumHeight(24);
  wave->addWidget(ZoomViewWaveEditor, 1);
  ZoomViewTimePanel = new orv::wavetools::TTimePanel(pnlWave);
  ZoomViewTimePanel->setObjectName(QStringLiteral("ZoomViewTimePanel"));
  wave->addWidget(ZoomViewTimePanel);
  VolumeView = new orv::wavetools::TEnvelopeView(pnlWave);
  VolumeView->setObjectName(QStringLiteral("VolumeView"));
  VolumeView->setFixedHeight(40);
  wave->addWidget(VolumeView);

  pnlDisplay = new QWidget(pnlMiddle);
  pnlDisplay->setObjectName(QStringLiteral("pnlDisplay"));
  pnlDisplay->installEventFilter(this);
  MMSpectrum1 = new TSpectrumView(pnlDisplay);
  MMSpectrum1->setObjectName(QStringLiteral("MMSpectrum1"));
  MMSpectrogram1 = new TSpectrogramView(pnlDisplay);
  MMSpectrogram1->setObjectName(QStringLiteral("MMSpectrogram1"));
  MMOscope1 = new TOscilloscopeView(pnlDisplay);
  MMOscope1->setObjectName(QStringLiteral("MMOscope1"));

  pbIndex = new TMarkBar(this);
  pbIndex->setObjectName(QStringLiteral("pbIndex"));
  pbTrack = new TMarkBar(this);
  pbTrack->setObjectName(QStringLiteral("pbTrack"));
  v->addWidget(pbIndex);
  v->addWidget(pbTrack);

  auto* bottom = new QHBoxLayout;
  auto* levels = new QGridLayout;
  slEnvelope = new QSlider(Qt::Vertical, this);
  slEnvelope->setObjectName(QStringLiteral("slEnvelope"));
  slEnvelope->setRange(-16384, 16384);
  slEnvelope->setToolTip(QStringLiteral("Adjust volume level globally (normalize)"));
  slEnvelope->setMinimumHeight(60);
  slEnvelope->setMaximumHeight(84);
  levels->addWidget(slEnvelope, 0, 0, 2, 1);
  slPanorama = new QSlider(Qt::Horizontal, this);
  slPanorama->setObjectName(QStringLiteral("slPanorama"));
  slPanorama->setRange(-20, 20);
  auto* panRow = new QHBoxLayout;
  panRow->addWidget(new QLabel(QStringLiteral("Left"), this));
  panRow->addWidget(slPanorama);
  panRow->addWidget(new QLabel(QStringLiteral("Right"), this));
  bottom->addLayout(levels);
  auto* eq = new QGridLayout;
  // One slider for each band and channel, the left ones first. The right ones start at column
  // kEqBands + 1, which leaves an empty column between the groups.
  for (int n = 0; n < kEqBands; ++n) {
    for (int c = 0; c < 2; ++c) {
      auto* s = new QSlider(Qt::Vertical, this);
      s->setObjectName(QStringLiteral("%1%2").arg(c == 0 ? QStringLiteral("sll") : QStringLiteral("slr")).arg(n));
      s->setRange(-16, 16);
      s->setProperty("tag", n);
      s->setToolTip(QStringLiteral("%1 %2 Hz").arg(c == 0 ? QStringLiteral("Left") : QStringLiteral("Right")).arg(EqBandCentre(n), 0, 'f', 0));
      s->setMinimumHeight(60);
      s->setMaximumHeight(64);  // the row's height goes to the wave panel
      eq->addWidget(s, 0, n + c * (kEqBands + 1));
      (c == 0 ? sll : slr)[n] = s;
      // Changes a copy and hands it to SetEffects, so that the settings and the chain the output
      // uses change together under the lock.
      connect(s, &QSlider::valueChanged, this, [this, n, c](int value) {
        TEffectSettings e = FEffects;
        (c == 0 ? e.EqLeft : e.EqRight)[static_cast<std::size_t>(n)] = value;
        SetEffects(e);
      });
    }
  }
  auto* eqBox = new QVBoxLayout;
  eqBox->addLayout(eq);
  eqBox->addLayout(panRow);
  bottom->addLayout(eqBox);
  auto* meters = new QHBoxLayout;
  for (auto** level : {&MMLevel1, &MMLevel2}) {
    *level = new QProgressBar(this);
    (*level)->setOrientation(Qt::Vertical);
    (*level)->setRange(0, 100);
    (*level)->setTextVisible(false);
    (*level)->setMaximumWidth(12);
    (*level)->setMinimumHeight(60);
    (*level)->setMaximumHeight(84);
    meters->addWidget(*level);
  }
  MMLevel1->setObjectName(QStringLiteral("MMLevel1"));
  MMLevel2->setObjectName(QStringLiteral("MMLevel2"));
  bottom->addLayout(meters);
  // The locator's time and the editor's messages beside the meters, word-wrapped.
  auto* status = new QVBoxLayout;
  lblTime = new QLabel(this);
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setWordWrap(true);
  lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->addWidget(lblTime);
  status->addWidget(lblStatus, 1);
  bottom->addLayout(status, 1);
  v->addLayout(bottom);

  connect(FullViewWaveEditor, &TWaveView::LocatorMoved, this, &TWaveEditForm::SetLocator);
  connect(ZoomViewWaveEditor, &TWaveView::LocatorMoved, this, &TWaveEditForm::SetLocator);
  // The selection is remembered apart from the view, as Cut, Copy and the zoom to the selection
  // work from these two fields.
  connect(ZoomViewWaveEditor, &TWaveView::SelectionMade, this, [this](std::int64_t a, std::int64_t b) {
    FLastSelStart = a;
    FLastSelEnd = b;
  });
  connect(pbIndex, &TMarkBar::Released, this, [this](std::int64_t sample) {
    SelectedIndex = SegmentOf(FIndexMarks, sample);
    RefreshBars();
  });
  connect(pbIndex, &TMarkBar::DoubleClicked, this, [this](std::int64_t sample) { AddIndexMark(sample); });
  connect(pbTrack, &TMarkBar::DoubleClicked, this, [this](std::int64_t sample) { AddSplitPoint(sample); });
  pbIndex->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pbIndex, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Add Index"), this, [this] { AddIndexMark(pbIndex->PressSample()); });
    menu.addAction(QStringLiteral("Delete Index"), this, [this] { RemoveIndexAt(pbIndex->PressSample()); })
        ->setEnabled(!FIndexMarks.empty());
    // Segment s lies between mark s - 1 and mark s; the first one starts at 0 and the last one
    // ends with the wave. With marks at 1000 and 5000, segment 1 zooms to 1000 to 5000.
    menu.addAction(QStringLiteral("Select Index"), this, [this] {
      const int s = SegmentOf(FIndexMarks, pbIndex->PressSample());
      const std::int64_t a = s == 0 ? 0 : FIndexMarks[static_cast<std::size_t>(s - 1)];
      const std::int64_t b = s < static_cast<int>(FIndexMarks.size()) ? FIndexMarks[static_cast<std::size_t>(s)] : FWave.Samples();
      SetZoom(a, b);
    });
    menu.exec(pbIndex->mapToGlobal(at));
  });
  pbTrack->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pbTrack, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Join tracks"), this, [this] { RemoveSplitAt(pbTrack->PressSample()); });
    menu.addAction(QStringLiteral("Split track"), this, [this] { AddSplitPoint(pbTrack->PressSample()); });
    menu.exec(pbTrack->mapToGlobal(at));
  });
  connect(VolumeView, &orv::wavetools::TEnvelopeView::Changed, this, [this] {
    {
      // The output applies the envelope while it plays.
      std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
      FEnvelope = VolumeView->Points();
    }
    FullViewWaveEditor->update();
    ZoomViewWaveEditor->update();
  });
  VolumeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(VolumeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmEnvelope"));
    menu.addAction(QStringLiteral("Reset"), this, [this] { ResetEnvelope(); });
    menu.addAction(QStringLiteral("Clear"), this, [this] { ClearEnvelope(); });
    menu.exec(VolumeView->mapToGlobal(at));
  });
  connect(slEnvelope, &QSlider::valueChanged, this, &TWaveEditForm::SetEnvelopeLevel);
  slEnvelope->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(slEnvelope, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Reset"), this, [this] { ResetEnvelope(); });
    menu.addAction(QStringLiteral("Normalize"), this, &TWaveEditForm::acNormalizeWave);
    menu.exec(slEnvelope->mapToGlobal(at));
  });
  // The slider's end, 20, gives 16380 / 16384, just under 1; the middle gives 0.
  connect(slPanorama, &QSlider::valueChanged, this, [this](int value) {
    TEffectSettings e = FEffects;
    // Position × 819 of the pack's ±16384 panning.
    e.Panning = value * 819 / 16384.0;
    SetEffects(e);
  });
  // "Reset" of the equalisers and of the panorama.
  auto resetMenu = [this](QWidget* w, const std::function<void()>& reset) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [this, w, reset](const QPoint& at) {
      QMenu menu(this);
      menu.addAction(QStringLiteral("Reset"), this, reset);
      menu.exec(w->mapToGlobal(at));
    });
  };
  // Reset on one band clears all bands of both channels, not just the slider under the mouse. Each
  // slider that moves reports its change, so the effects follow.
  for (int n = 0; n < kEqBands; ++n)
    for (QSlider* s : {sll[n], slr[n]})
      resetMenu(s, [this] {
        for (int b = 0; b < kEqBands; ++b) {
          sll[b]->setValue(0);
          slr[b]->setValue(0);
        }
      });
  resetMenu(slPanorama, [this] { slPanorama->setValue(0); });
  ShowStatus(QString());
}

// Reads the file into the editor and starts afresh: no split points, a flat envelope, the markers
// around the whole wave. Returns false when the editor is busy, the load was cancelled or the file
// could not be read. After a cancel the earlier wave stays; after a failure the editor is empty.
bool TWaveEditForm::LoadWaveFile(const QString& fileName) {
  if (fileName == FWaveFileName && !FWave.Empty()) return true;
  if (FWorking || FSaving) {
    ShowError(QStringLiteral("\"%1\" was not loaded: the editor is busy.").arg(fileName));
    return false;
  }
  btnStopClick();
  try {
    // The samples are read on a worker a block at a time, the progress on the main window.
    const std::string file = Std(fileName);
    // The worker fills a local buffer and FWave is replaced on this thread afterwards, so that the
    // views can go on painting the old wave while the new one is read.
    TWaveBuffer wave;
    const TWorkEnd end = RunWork(QStringLiteral("Preparing audio file (%1%)"), [&](const TWorkProgress& progress) {
      const TWaveFileInfo info = ReadWaveFileInfo(file);
      const orv::fileio::InputFile in = OpenWaveFile(file);
      TWaveBuffer read = TWaveBuffer::ForFilling(info.Format, info.Samples);
      const int channels = info.Format.Channels;
      // About 1 MiB a step: 262,144 samples for 16-bit stereo. It is at least one sample, so the
      // loop moves on in any format.
      const std::int64_t step = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / info.Format.BlockAlign());
      for (std::int64_t at = 0; at < info.Samples; at += step) {
        const TWaveBuffer part = LoadWaveSamples(in, info, at, step);
        std::copy(part.Data(), part.Data() + part.Samples() * channels, read.Data() + at * channels);
        if (!progress(at + part.Samples(), info.Samples)) return;
      }
      progress(info.Samples, info.Samples);
      wave = std::move(read);
    });
    if (end == TWorkEnd::Gone) return false;
    if (end == TWorkEnd::Cancelled) {
      ShowStatus(QStringLiteral("\"%1\" was not loaded.").arg(fileName));
      return false;
    }
    FWave = std::move(wave);
  } catch (const std::exception& e) {
    // Without the name being cleared, another try at the same file could pass for a wave that is
    // already loaded.
    FWave = TWaveBuffer();
    FWaveFileName.clear();
    FLastError = QString::fromStdString(e.what());
    ShowError(FLastError);
    RefreshViews();
    return false;
  }
  FWaveFileName = fileName;
  FLastError.clear();
  FSplitPoints.clear();
  SelectedIndex = 0;
  // One point at each end at unity: a flat line that leaves the volume as it is.
  FEnvelope = {{0, kEnvelopeUnity}, {FWave.Samples(), kEnvelopeUnity}};
  {
    // The slider goes to its middle without a signal; SetEnvelopeLevel would otherwise run for an
    // envelope that has just been set.
    const QSignalBlocker block(slEnvelope);
    slEnvelope->setValue(0);
  }
  FLocator = 0;
  VolumeView->SetPoints(FEnvelope);
  FullViewWaveEditor->SetWave(&FWave);
  ZoomViewWaveEditor->SetWave(&FWave);
  SetZoom(0, FWave.Samples());
  SetMarkers(0, FWave.Samples());
  RefreshBars();
  ShowStatus(QStringLiteral("%1: %2, %3 Hz, %4 channel(s)")
                 .arg(QFileInfo(fileName).fileName(), TimeText(FWave.Samples() * 1000 / FWave.Format().Rate))
                 .arg(FWave.Format().Rate)
                 .arg(FWave.Format().Channels));
  return true;
}

std::int64_t TWaveEditForm::ZoomFrom() const { return ZoomViewWaveEditor->From(); }
std::int64_t TWaveEditForm::ZoomTo() const { return ZoomViewWaveEditor->To(); }

// Shows from..to in the zoomed view and everything that goes with it. The start is limited first
// and the end against it, so 0 <= from <= to <= the wave's length holds whatever the caller
// passes; callers such as SetLocator rely on this and pass ranges beyond the ends.
void TWaveEditForm::SetZoom(std::int64_t from, std::int64_t to) {
  const std::int64_t n = FWave.Samples();
  from = std::clamp<std::int64_t>(from, 0, n);
  to = std::clamp<std::int64_t>(to, from, n);
  ZoomViewWaveEditor->SetRange(from, to);
  VolumeView->SetRange(from, to, n);
  ZoomViewTimePanel->SetRange(from, to, FWave.Format().Rate);
  FullViewTimePanel->SetRange(0, n, FWave.Format().Rate);
  {
    // A change of the bar calls SetZoom with the bar's value; blocked, it cannot answer while its
    // range and value are only half set.
    const QSignalBlocker block(ScrollPanel);
    const std::int64_t len = to - from;
    // The bar counts samples in an int, so larger values are cut to the int range. Its end is the
    // wave's length less the visible part, the last start at which a full range still fits.
    ScrollPanel->setRange(0, static_cast<int>(std::min<std::int64_t>(n - len, INT32_MAX)));
    ScrollPanel->setPageStep(static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(len, 1), INT32_MAX)));
    ScrollPanel->setValue(static_cast<int>(std::min<std::int64_t>(from, INT32_MAX)));
  }
  ScrollCaption->setText(FWave.Empty() ? QString() : TimeText((to - from) * 1000 / FWave.Format().Rate));
  LocatorPanel->SetRange(from, to, n);
}

// Keeps 0 <= A <= B <= the wave's length. A marker B in front of A is raised to A: 5000 and 3000
// become 5000 and 5000, an empty range, which btnPlayClick takes as no range.
void TWaveEditForm::SetMarkers(std::int64_t a, std::int64_t b) {
  const std::int64_t n = FWave.Samples();
  FMarkerA = std::clamp<std::int64_t>(a, 0, n);
  FMarkerB = std::clamp<std::int64_t>(b, FMarkerA, n);
  FullViewWaveEditor->SetMarkers(FMarkerA, FMarkerB);
  ZoomViewWaveEditor->SetMarkers(FMarkerA, FMarkerB);
  LocatorPanel->SetMarkers(FMarkerA, FMarkerB);
}

// Moves the locator in all views. Both the user's clicks and the playback timer come through here,
// so the limit to the wave's length holds for both.
void TWaveEditForm::SetLocator(std::int64_t position) {
  FLocator = std::clamp<std::int64_t>(position, 0, FWave.Samples());
  FullViewWaveEditor->SetLocator(FLocator);
  ZoomViewWaveEditor->SetLocator(FLocator);
  LocatorPanel->SetLocator(FLocator);
  // Keep the locator in the zoomed range: moved so that it stands four fifths along.
  const std::int64_t from = ZoomFrom(), to = ZoomTo(), len = to - from;
  // A range of 1000 to 2000 with the locator going to 5000 becomes 4200 to 5200. The fifth left
  // after it lets playback run on for a while before the view has to move again.
  if (len > 0 && (FLocator < from || FLocator > to)) SetZoom(FLocator - len * 4 / 5, FLocator - len * 4 / 5 + len);
  if (!FWave.Empty()) lblTime->setText(TimeText(FLocator * 1000 / FWave.Format().Rate));
  UpdateSpectrum();
}

void TWaveEditForm::SetSelection(std::int64_t start, std::int64_t end) {
  ZoomViewWaveEditor->SetSelection(start, end);
  FLastSelStart = start;
  FLastSelEnd = end;
}

void TWaveEditForm::UpdateSpectrum() {
  // While playing, the displays show the output; else the wave at the locator.
  if (FWave.Empty() || mmwoPlay->Playing() || FSaving) return;
  // A short piece, up to 1024 samples from the locator on. At the very end of the wave nothing is
  // left to copy, and ShowOutput keeps the last picture.
  ShowOutput(FWave.Copy(FLocator, FLocator + 1024));
}

// The bars hold copies derived from the marks, the split points and the wave's length, so this
// must run after a change to any of them.
void TWaveEditForm::RefreshBars() {
  const std::int64_t n = FWave.Samples();
  pbTrack->SetSegments(TrackBarSegments(n, FSplitPoints, TrackNumber), n);
  pbIndex->SetSegments(IndexBarSegments(n, FIndexMarks, FSplitPoints), n, SelectedIndex);
}

// Brings all views in line with the members after the wave has changed its length or content. The
// views are given the wave before the ranges, markers and locator are set. The zoom goes back to
// the whole wave, since an old range may lie beyond the new end.
void TWaveEditForm::RefreshViews() {
  VolumeView->SetPoints(FEnvelope);
  FullViewWaveEditor->SetWave(FWave.Empty() ? nullptr : &FWave);
  ZoomViewWaveEditor->SetWave(FWave.Empty() ? nullptr : &FWave);
  SetZoom(0, FWave.Samples());
  SetMarkers(FMarkerA, FMarkerB);  // the views took the whole wave with it; a shorter one limits them
  SetLocator(std::min(FLocator, FWave.Samples()));
  RefreshBars();
}

void TWaveEditForm::ShowStatus(const QString& text) {
  lblStatus->setStyleSheet(QString());
  lblStatus->setText(text);
}

void TWaveEditForm::ShowError(const QString& text) {
  lblStatus->setStyleSheet(QStringLiteral("color: #c00000"));
  lblStatus->setText(text);
}

// Marks are kept sorted and without duplicates. The search for the next mark and the sorted
// inserts both use upper_bound, which needs that order.
void TWaveEditForm::SetIndexMarks(std::vector<std::int32_t> marks) {
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  FIndexMarks = std::move(marks);
  SelectedIndex = 0;
  RefreshBars();
}

// --- effects ---

void TWaveEditForm::SetEffects(const TEffectSettings& settings) {
  // The output's callback runs the chain under this same lock, so a block is processed with one
  // set of settings from start to end. The mutex is not recursive: callers must not hold it
  // already.
  std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
  FEffects = settings;
  FChain->SetSettings(settings);
}

// Made on first use; until then the pointer is null, and ForgetAppliedProcessing checks for that.
TWaveEffectsForm* TWaveEditForm::EffectsForm() {
  if (!FEffectsForm) FEffectsForm = new TWaveEffectsForm(this);
  return FEffectsForm;
}

void TWaveEditForm::EffectClick(int tag) { EffectsForm()->ShowPage(tag); }

// --- playback ---

bool TWaveEditForm::Playing() const { return mmwoPlay->Playing(); }

void TWaveEditForm::btnPlayClick() {
  if (FWave.Empty() || FWorking) return;
  // Already playing means paused or running: Play then resumes and does not open the output again.
  if (mmwoPlay->Playing()) {
    mmwoPlay->Restart();
    return;
  }
  QString why;
  // The play range is A to B; a locator outside it starts at A. Without a range (A = B) the
  // wave plays from the locator to its end.
  if (FMarkerB > FMarkerA) {
    // With A = 1000 and B = 5000, a locator at 3000 plays from there, while one at 5000 goes back
    // to 1000, as B itself is no longer part of the range.
    if (FLocator < FMarkerA || FLocator >= FMarkerB) SetLocator(FMarkerA);
    FPlayEnd = FMarkerB;
  } else {
    FPlayEnd = FWave.Samples();
  }
  FPlayPos = FLocator;
  // Clears what an earlier playback left in the chain. No lock is needed, as nothing plays at this
  // point.
  FChain->Reset();
  const bool opened = mmwoPlay->Open(FWave.Format(), [this](std::int16_t* dest, std::int64_t count) -> std::int64_t {
    // Runs under the output's lock; the editor takes the same lock where it changes the chain.
    const std::int64_t n = std::min(count, std::min(FPlayEnd, FWave.Samples()) - FPlayPos);
    // Nothing is left before the end of the range: no samples are delivered.
    if (n <= 0) return 0;
    TWaveBuffer block = FWave.Copy(FPlayPos, FPlayPos + n);
    // The envelope's positions count from the start of the wave, the block's from its own first
    // sample. For a block at 90,000 a point at 100,000 moves to 10,000; points before the block
    // become negative, and the value at the block's start still lies on the same line.
    std::vector<TEnvelopePoint> shifted = FEnvelope;
    for (auto& p : shifted) p.Position -= FPlayPos;
    block.ApplyEnvelope(shifted);
    FPlayPos += n;
    const TWaveBuffer out = FChain->Process(block);
    // The destination has room for count samples, and the chain can return another number than it
    // was given, so the smaller of the two is copied.
    const std::int64_t m = std::min(count, out.Samples());
    std::copy(out.Data(), out.Data() + m * out.Format().Channels, dest);
    FLastBlock = out.Copy(0, std::min<std::int64_t>(m, 2048));
    return m;
  }, &why);
  if (!opened) {
    ShowError(why);
    return;
  }
  mmwoPlay->Start();
}

void TWaveEditForm::OnTimer() {
  // Where playing began plus what the output has played, but no further than the end of the range,
  // so that the locator does not run past marker B.
  const std::int64_t at = std::min(FLocatorAtStart + mmwoPlay->Position(), std::min(FPlayEnd, FWave.Samples()));
  SetLocator(at);
  TWaveBuffer block;
  {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    // Copied under the lock because the callback replaces FLastBlock; the drawing follows outside
    // it.
    block = FLastBlock;
  }
  ShowOutput(block);
}

void TWaveEditForm::ShowOutput(const TWaveBuffer& block) {
  if (block.Empty()) return;
  const std::vector<int> peaks = block.Peaks();
  MMLevel1->setValue(peaks[0] * 100 / 32768);
  // A mono wave has one peak, which both meters show. A peak of 16,384 gives 50 percent.
  MMLevel2->setValue(peaks[peaks.size() > 1 ? 1 : 0] * 100 / 32768);
  const auto spectrum = Spectrum(block, 0, 0);
  MMSpectrum1->SetValues(spectrum);
  MMSpectrogram1->AddSpectrum(spectrum);
  MMOscope1->SetBlock(block);
}

// The timer tells the two ways of stopping apart: btnStopClick stops it before the output, so a
// timer that still runs means that the wave played to its end or broke off.
void TWaveEditForm::OnOutputStopped() {
  if (mmHiTimer->isActive()) {
    // Playback ended by itself: back to where it started.
    mmHiTimer->stop();
    SetLocator(FLocatorAtStart);
  }
  mmwoPlay->Close();
  if (SaveAction) SaveAction->setEnabled(true);
}

void TWaveEditForm::btnPauseClick() {
  if (mmwoPlay->Playing()) {
    if (mmwoPlay->Paused()) {
      mmwoPlay->Restart();
    } else {
      mmwoPlay->Pause();
    }
    return;
  }
  // With nothing playing, Pause goes back to marker A.
  if (!FWave.Empty()) SetLocator(FMarkerA);
}

void TWaveEditForm::btnStopClick() {
  if (FScanning) {
    // During the normalise scan Stop ends the scan alone.
    FCancelWork = true;
    return;
  }
  if (mmwoPlay->Playing()) {
    // Must come before Stop: OnOutputStopped would otherwise take this for an end by itself and
    // put the locator back to where playing began.
    mmHiTimer->stop();
    mmwoPlay->Stop();
  } else if (FWave.Empty()) {
    return;
  }
  SetLocator(0);
}

// Each click moves 200 samples, about 4.5 ms at 44,100 Hz; SetLocator holds it at the end of the
// wave.
void TWaveEditForm::SpeedButton1Click() { SetLocator(FLocator + 200); }

void TWaveEditForm::btnJumpToIndexClick() {
  // The first mark after the locator (the first mark when none lies after it).
  if (FIndexMarks.empty()) return;
  // Strictly after the locator, so repeated clicks move on: with marks at 1000 and 5000, a locator
  // at 1000 goes to 5000 and from there back to 1000.
  const auto next = std::upper_bound(FIndexMarks.begin(), FIndexMarks.end(), FLocator);
  SetLocator(next != FIndexMarks.end() ? *next : FIndexMarks.front());
}

// --- zoom ---

void TWaveEditForm::btnNoZoomClick() { SetZoom(0, FWave.Samples()); }

void TWaveEditForm::SpeedButton5Click() {
  if (FLastSelStart > 0 && FLastSelEnd > FLastSelStart) SetZoom(FLastSelStart, FLastSelEnd);
}

// Takes 35 percent off each side and keeps the middle 30 percent: 0 to 100,000 becomes 35,000 to
// 65,000. It stops where the new range would have no more samples than the view has pixels across.
void TWaveEditForm::btnZoomInClick() {
  const std::int64_t a = ZoomFrom(), b = ZoomTo();
  const std::int64_t d = std::llround(0.35 * static_cast<double>(b - a));
  if ((b - d) - (a + d) > ZoomViewWaveEditor->width()) SetZoom(a + d, b - d);
}

// Adds 65 percent on each side, 2.3 times the range: 35,000 to 65,000 becomes 15,500 to 84,500. A
// step out therefore does not undo a step in exactly. The sides are limited to the wave.
void TWaveEditForm::btnZoomOutClick() {
  const std::int64_t a = ZoomFrom(), b = ZoomTo();
  const std::int64_t d = std::llround(0.65 * static_cast<double>(b - a));
  SetZoom(std::max<std::int64_t>(a - d, 0), std::min(b + d, FWave.Samples()));
}

// --- marks ---

void TWaveEditForm::AddIndexMark(std::int64_t position) {
  if (FWave.Empty()) return;
  // Marks are 32-bit, so the position is limited to that range as well as to the wave before it is
  // narrowed.
  const auto mark = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, std::min<std::int64_t>(FWave.Samples(), INT32_MAX)));
  if (std::find(FIndexMarks.begin(), FIndexMarks.end(), mark) == FIndexMarks.end()) {
    FIndexMarks.insert(std::upper_bound(FIndexMarks.begin(), FIndexMarks.end(), mark), mark);
  }
  RefreshBars();
}

// Pressing in a segment removes the mark at its end; behind the last mark there is no such mark,
// and the last one goes instead. The selected segment is then limited to the new number of marks,
// as two segments have become one.
void TWaveEditForm::RemoveIndexAt(std::int64_t pressed) {
  if (FIndexMarks.empty()) return;
  std::size_t s = static_cast<std::size_t>(SegmentOf(FIndexMarks, pressed));
  if (s >= FIndexMarks.size()) s = FIndexMarks.size() - 1;
  FIndexMarks.erase(FIndexMarks.begin() + static_cast<std::ptrdiff_t>(s));
  SelectedIndex = std::min<int>(SelectedIndex, static_cast<int>(FIndexMarks.size()));
  RefreshBars();
}

// A split at 0 or at the end would make an empty part, so these positions are refused. A split
// point also becomes an index mark; the reverse does not hold.
void TWaveEditForm::AddSplitPoint(std::int64_t position) {
  if (FWave.Empty() || position <= 0 || position >= FWave.Samples()) return;
  if (std::find(FSplitPoints.begin(), FSplitPoints.end(), position) == FSplitPoints.end())
    FSplitPoints.insert(std::upper_bound(FSplitPoints.begin(), FSplitPoints.end(), position), position);
  AddIndexMark(position);
}

void TWaveEditForm::RemoveSplitAt(std::int64_t pressed) {
  if (FSplitPoints.empty()) return;
  // Counts the points up to the pressed place, which is the number of the pressed part. With
  // points at 1000 and 5000, a press at 3000 gives 1 and removes 5000; a press at 6000 gives 2,
  // which is brought back to 1 and also removes 5000.
  std::size_t s = static_cast<std::size_t>(
      std::count_if(FSplitPoints.begin(), FSplitPoints.end(), [&](std::int64_t p) { return p <= pressed; }));
  if (s >= FSplitPoints.size()) s = FSplitPoints.size() - 1;
  // The index mark added with the split point stays.
  FSplitPoints.erase(FSplitPoints.begin() + static_cast<std::ptrdiff_t>(s));
  RefreshBars();
}

void TWaveEditForm::btnSetIndexClick() { AddIndexMark(FLocator); }
// Works on the place last pressed on the index bar, not on the locator, unlike setting a mark.
// Joining tracks does the same with the track bar.
void TWaveEditForm::SpeedButton2Click() { RemoveIndexAt(pbIndex->PressSample()); }
void TWaveEditForm::btnSplitTrackClick() { AddSplitPoint(FLocator); }
void TWaveEditForm::btnJoinTrackClick() { RemoveSplitAt(pbTrack->PressSample()); }

// --- edits ---

void TWaveEditForm::CopyClick() {
  if (FSaving) return;  // the saved wave may be being read back into it
  if (FLastSelStart < 0 || FLastSelEnd <= FLastSelStart) {
    ShowError(QStringLiteral("Select a part of the wave first."));
    return;
  }
  FClipboard = FWave.Copy(FLastSelStart, FLastSelEnd);
  ShowStatus(QStringLiteral("%1 samples copied.").arg(FClipboard.Samples()));
}

// Moves the selection to the clipboard and pulls marks, split points, envelope and markers along.
// Refused while playing, because the output's callback reads the same wave.
void TWaveEditForm::CutClick() {
  if (FWorking || FSaving) return;
  if (FLastSelStart < 0 || FLastSelEnd <= FLastSelStart || mmwoPlay->Playing()) {
    ShowError(mmwoPlay->Playing() ? QStringLiteral("Stop the playback first.") : QStringLiteral("Select a part of the wave first."));
    return;
  }
  // The end is limited to the wave, so n is the number of samples that really go. Cutting 1000 to
  // 3000 gives n = 2000: a mark at 5000 moves to 3000, one at 2000 is dropped, and one at 3000
  // lands on 1000.
  const std::int64_t a = FLastSelStart, b = std::min(FLastSelEnd, FWave.Samples()), n = b - a;
  FClipboard = FWave.Cut(a, b);
  // Marks and split points inside the cut go with it; those behind it move up.
  auto shift = [&](auto& list) {
    using T = typename std::decay_t<decltype(list)>::value_type;
    std::erase_if(list, [&](T p) { return p > a && p < b; });
    for (auto& p : list)
      if (p >= b) p = static_cast<T>(p - n);
    // Marks at both edges of the cut fall on the same place, so duplicates are removed again; the
    // other methods count on unique, sorted lists.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
  shift(FIndexMarks);
  shift(FSplitPoints);
  // A cut at the start or the end can bring a split point to the edge of the wave, where it would
  // make an empty part.
  std::erase_if(FSplitPoints, [&](std::int64_t p) { return p <= 0 || p >= FWave.Samples(); });
  // Envelope points inside the cut are not dropped but gathered at its place, and the last point
  // stays within the shorter wave.
  for (auto& e : FEnvelope) e.Position = std::min(e.Position >= b ? e.Position - n : std::min(e.Position, a), FWave.Samples());
  // Markers inside the cut go to its place, those behind it move up.
  for (auto* m : {&FMarkerA, &FMarkerB}) *m = *m >= b ? *m - n : std::min(*m, a);
  SetSelection(-1, -1);
  // Set directly, because the views still show the old length; RefreshViews sends it through
  // SetLocator once they have the new one.
  FLocator = a;
  RefreshViews();
  ShowStatus(QStringLiteral("%1 samples cut.").arg(n));
}

void TWaveEditForm::PasteClick() {
  if (FClipboard.Empty() || mmwoPlay->Playing() || FWorking || FSaving) return;
  // An empty editor has no format of its own and takes that of the clipboard.
  if (FWave.Empty()) FWave = TWaveBuffer(FClipboard.Format());
  try {
    // Paste can raise, so it comes before any mark is moved: after a failure the marks still fit
    // the wave.
    FWave.Paste(FLocator, FClipboard);
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  const std::int64_t at = FLocator, n = FClipboard.Samples();
  // What stands at the locator or behind it moves by the pasted length: 500 samples at 1000 take a
  // mark at 1000 to 1500 and leave one at 999. Marks, envelope points and markers at 0 stay, so
  // that the envelope and the range still begin with the wave.
  for (auto& p : FIndexMarks)
    if (p >= at && p > 0) p = static_cast<std::int32_t>(p + n);
  for (auto& p : FSplitPoints)
    if (p >= at) p += n;
  for (auto& e : FEnvelope)
    if (e.Position >= at && e.Position > 0) e.Position += n;
  for (auto* m : {&FMarkerA, &FMarkerB})
    if (*m >= at && *m > 0) *m += n;
  if (FMarkerB == 0) FMarkerB = FWave.Samples();  // pasted into an empty editor: the whole wave
  RefreshViews();
  ShowStatus(QStringLiteral("%1 samples pasted.").arg(n));
}

void TWaveEditForm::SetEnvelopeLevel(int slider) {
  {
    // The output applies the envelope while it plays.
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    // All points get the same level, so a curve drawn before becomes a flat line; the slider's
    // middle, 0, is unity.
    for (auto& p : FEnvelope) p.Value = slider + kEnvelopeUnity;
  }
  VolumeView->SetPoints(FEnvelope);
  FullViewWaveEditor->update();
  ZoomViewWaveEditor->update();
}

// Back to a flat line at unity, which also brings back the two end points after ClearEnvelope
// removed them.
void TWaveEditForm::ResetEnvelope() {
  {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FEnvelope = {{0, kEnvelopeUnity}, {FWave.Samples(), kEnvelopeUnity}};
  }
  VolumeView->SetPoints(FEnvelope);
  // Outside the lock on purpose: a slider that moves calls SetEnvelopeLevel, which takes the same
  // mutex and would wait for itself.
  slEnvelope->setValue(0);
}

void TWaveEditForm::ClearEnvelope() {
  {
    // No points: the volume stays as it is.
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FEnvelope.clear();
  }
  VolumeView->SetPoints(FEnvelope);
  FullViewWaveEditor->update();
  ZoomViewWaveEditor->update();
}

void TWaveEditForm::acNormalizeWave() {
  if (FWave.Empty() || mmwoPlay->Playing() || FWorking || FSaving) return;
  // The peak is searched on a worker (the wave stays as it is meanwhile: the edits, playing and
  // saving wait); Stop ends the search and leaves the wave unchanged.
  if (PlayAction) PlayAction->setEnabled(false);
  // Makes the Stop button end this scan instead of moving the locator.
  FScanning = true;
  int peak = 0;
  TWorkEnd end = TWorkEnd::Done;
  QString failure;
  try {
    end = RunWork(QStringLiteral("Searching maximum values (%1%)"), [&](const TWorkProgress& progress) {
      const std::int16_t* data = FWave.Data();
      const std::int64_t values = FWave.Samples() * FWave.Format().Channels;
      // Progress and cancel are looked at every 524,288 values, often enough for Stop to act at
      // once and rarely enough not to slow the search.
      constexpr std::int64_t kStep = std::int64_t{1} << 19;
      for (std::int64_t at = 0; at < values; at += kStep) {
        const std::int64_t to = std::min(values, at + kStep);
        // Widened to int before abs, as the positive of -32768 does not fit into 16 bits.
        for (std::int64_t i = at; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(data[i])));
        if (!progress(to, values)) return;
      }
    });
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  // Comes before the flags are put back, because the editor and its members no longer exist.
  if (end == TWorkEnd::Gone) return;
  FScanning = false;
  if (PlayAction) PlayAction->setEnabled(true);
  if (!failure.isEmpty()) {
    ShowError(failure);
    return;
  }
  if (end == TWorkEnd::Cancelled) {
    ShowStatus(QStringLiteral("Normalizing was stopped; the wave is unchanged."));
    return;
  }
  // The gain goes into the samples: the envelope can raise by at most 6 dB, and a quiet wave
  // needs more. The peak reaches full scale and never passes it (a peak of -32768 may not grow).
  const double gain = peak == 0 ? 1.0 : 32767.0 / peak;
  // A peak of 16,384 gives a gain just under 2, shown as 6.0 dB; a peak of 32,768 gives slightly
  // less than 1. A silent wave keeps its gain of 1, which also avoids the division by zero.
  if (gain != 1.0) FWave.ApplyGain(gain);
  // The peak was measured on the bare samples, so the envelope starts flat again; a raised one
  // would push the result beyond full scale.
  FEnvelope = {{0, kEnvelopeUnity}, {FWave.Samples(), kEnvelopeUnity}};
  {
    const QSignalBlocker block(slEnvelope);
    slEnvelope->setValue(0);
  }
  RefreshViews();
  ShowStatus(QStringLiteral("Normalized: %1 dB").arg(20 * std::log10(gain), 0, 'f', 1));
}

// --- saving ---

TWaveBuffer TWaveEditForm::Processed() {
  // Works on a copy, so a save that fails leaves the wave as it was.
  TWaveBuffer out = FWave;
  out.ApplyEnvelope(FEnvelope);
  if (!FEffects.ChangesAudio()) return out;
  // A chain of its own starts without leftovers from playing and leaves the chain of the output
  // alone.
  TEffectChain chain(out.Format().Rate);
  chain.SetSettings(FEffects);
  TWaveBuffer processed(out.Format());
  // Fed one second at a time at 44,100 Hz: 100,000 samples go as 44,100, 44,100 and 11,800. The
  // results are appended as they come, since with the pitch on they can differ in length from what
  // went in.
  for (std::int64_t at = 0; at < out.Samples(); at += 44100) processed.Append(chain.Process(out.Copy(at, at + 44100)));
  return processed;
}

std::function<TWaveBuffer(std::int64_t, std::int64_t)> TWaveEditForm::ProcessedBlocks() {
  // Shared, because a std::function can be copied and its copies must go on with the same chain.
  // That chain carries its state from block to block, so each block may be asked for once, from
  // the start to the end.
  auto chain = std::make_shared<TEffectChain>(FWave.Format().Rate);
  chain->SetSettings(FEffects);
  const bool effects = FEffects.ChangesAudio();
  const bool envelope = !EnvelopeIsUnity();
  // As Processed(): the envelope (its points moved to the block's start, which gives the same
  // values), then the chain fed blocks of the same size in order.
  return [this, chain, effects, envelope](std::int64_t at, std::int64_t n) {
    TWaveBuffer block = FWave.Copy(at, at + n);
    if (envelope) {
      std::vector<TEnvelopePoint> shifted = FEnvelope;
      for (auto& p : shifted) p.Position -= at;
      block.ApplyEnvelope(shifted);
    }
    return effects ? chain->Process(block) : block;
  };
}

// True for an empty envelope too, which fits ClearEnvelope: without points the volume does not
// change.
bool TWaveEditForm::EnvelopeIsUnity() const {
  return std::all_of(FEnvelope.begin(), FEnvelope.end(), [](const TEnvelopePoint& p) { return p.Value == kEnvelopeUnity; });
}

bool TWaveEditForm::ProcessingKeepsWave() const { return EnvelopeIsUnity() && !FEffects.ChangesAudio(); }

void TWaveEditForm::ForgetAppliedProcessing() {
  // The saved audio is the new starting point: left on, the envelope and the effects would be
  // applied to it again when it plays and when it is saved next.
  ResetEnvelope();
  // Starts from the present settings and turns the effects off, so their other values are still
  // there when the user switches one on again.
  TEffectSettings e = FEffects;
  e.Panning = 0;
  e.Flanger.Enabled = e.Pitch.Enabled = e.Reverb.Enabled = e.Phase.Enabled = e.Delay.Enabled = e.DeNoise.Enabled = false;
  e.EqLeft.fill(0);
  e.EqRight.fill(0);
  SetEffects(e);
  {
    // The controls follow the settings without setting them again.
    const QSignalBlocker blockPanorama(slPanorama);
    slPanorama->setValue(0);
    for (int n = 0; n < kEqBands; ++n)
      for (QSlider* s : {sll[n], slr[n]}) {
        const QSignalBlocker block(s);
        s->setValue(0);
      }
  }
  // An effects window that was opened must show the new settings; one never made has nothing to
  // update.
  if (FEffectsForm) FEffectsForm->FillFromEditor();
}

TWaveEditForm::TWorkEnd TWaveEditForm::ReadBackSaved(const std::string& file) {
  // Into the wave's own memory: the saved wave has its length and format. It is read on a worker
  // a block at a time (the progress on the main window); meanwhile the views show no wave and
  // nothing else reads it (everything that would waits for the save to end).
  const orv::audio::TWaveFileInfo info = orv::audio::ReadWaveFileInfo(file);
  // Checked before anything is read, because the bytes go straight into the wave's buffer: a
  // longer file would write past its end.
  if (info.Samples != FWave.Samples() || !(info.Format == FWave.Format()))
    throw EWriteError("\"" + file + "\" does not hold the saved wave.");
  // The views hold a pointer to FWave and could paint it half read from the nested event loop.
  // RefreshViews gives it back to them after the save.
  FullViewWaveEditor->SetWave(nullptr);
  ZoomViewWaveEditor->SetWave(nullptr);
  return RunWork(QStringLiteral("Preparing audio file (%1%)"), [&](const TWorkProgress& progress) {
    try {
      const orv::fileio::InputFile in = orv::audio::OpenWaveFile(file);
      auto* data = reinterpret_cast<char*>(FWave.Data());
      const std::int64_t total = FWave.DataBytes();
      // Whole samples of all channels: 1 MiB is rounded down to a multiple of the block size, and
      // a block size above that still gives one full step.
      const std::int64_t step = std::max<std::int64_t>(info.Format.BlockAlign(), (std::int64_t{1} << 20) / info.Format.BlockAlign() * info.Format.BlockAlign());
      for (std::int64_t at = 0; at < total; at += step) {
        const auto n = static_cast<std::size_t>(std::min(step, total - at));
        // Fewer bytes than asked for mean that the file ended early; going on would leave old
        // samples in the rest of the buffer.
        if (in.ReadAt(info.DataOffset + at, data + at, n) != n)
          throw EWriteError("\"" + file + "\" became shorter while it was read back.");
        if (!progress(at + static_cast<std::int64_t>(n), total)) return;
      }
      progress(total, total);
    } catch (const orv::fileio::FileError& e) {
      throw EWriteError(e.what());
    }
  });
}

// Checks the room on the disk, then writes in one of three ways and, for a plain save, updates the
// track and the views. FSaving stays on from the first write until the end, including the reading
// back, and keeps edits, playing and loading off the wave.
void TWaveEditForm::btnSaveWaveClick() {
  if (FWave.Empty() || FSaving || FWorking || mmwoPlay->Playing()) return;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  const std::string file = Std(FWaveFileName);
  std::int64_t freeBytes = -1;
  if (!HasRoomFor(file, FWave.DataBytes(), &freeBytes)) {
    dialogs.MessageBox(this, QString::fromStdString(NoRoomText(Std(QFileInfo(FWaveFileName).absolutePath()), freeBytes, FWave.DataBytes())),
                       QStringLiteral("Save Changes"), MB_OK | MB_ICONERROR);
    return;
  }
  FSaving = true;
  if (PlayAction) PlayAction->setEnabled(false);
  auto fail = [&](const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
    dialogs.MessageBox(this, QString::fromStdString(e.what()), QStringLiteral("Save Changes"), MB_OK | MB_ICONERROR);
  };
  bool saved = false, readBack = false;
  // Whether the file gets the envelope or the effects put into its samples.
  const bool applies = !ProcessingKeepsWave();
  {
    // The progress window goes before the saved wave is read back (that shows its progress on
    // the main window, as loading does).
    TISOProgressForm progress(this);
    progress.setWindowTitle(QStringLiteral("Save Changes"));
    progress.InformationLabel->setText(QStringLiteral("Saving changes. Please wait..."));
    progress.ProgressLabel->setText(QString());
    progress.SetMax(100);
    progress.SetPosition(0);
    progress.ShowProgress();
    try {
      // A writing job may be reading the file: nothing is written while it runs.
      if (Project && Track) Project->CheckNotWriting();
      // Carries the progress to the window and the window's cancel back to the writer.
      auto onProgress = [&](std::int64_t done, std::int64_t total, bool& cancel) {
        progress.SetPosition(total > 0 ? done * 100 / total : 100);
        cancel = progress.Cancelled();
      };
      // Only the pitch makes the processed wave longer or shorter.
      const bool sameLength = !(FEffects.ChangesAudio() && FEffects.Pitch.Enabled && FEffects.Pitch.Pitch != 0);
      // With split points SaveParts writes several files and looks after the track and the views
      // itself, so saved stays false and the steps further down are skipped.
      if (!FSplitPoints.empty()) {
        const TWaveBuffer processed = Processed();
        SaveParts(processed, static_cast<double>(processed.Samples()) / static_cast<double>(FWave.Samples()));
      } else if (sameLength) {
        // The processed audio is made a block at a time as it is written, so that the wave is
        // never twice in memory; once saved, the wave is read back from the file, which now holds
        // exactly the processed audio.
        SaveWaveWithBackup(file, FWave.Format(), FWave.Samples(), ProcessedBlocks(), onProgress);
        saved = true;
        readBack = applies;
      } else {
        TWaveBuffer processed = Processed();
        SaveWaveWithBackup(file, processed, onProgress);
        // Marker B at the end stays at the end of the longer or shorter wave.
        const bool bAtEnd = FMarkerB == FWave.Samples();
        // Replaced after the file was written, so a failed or cancelled save keeps the wave and
        // its marks together.
        FWave = std::move(processed);
        if (bAtEnd) FMarkerB = FWave.Samples();
        saved = true;
      }
    } catch (const std::exception& e) {
      // A cancel arrives as a silent exception and gets a line in the status; other failures also
      // get a message box.
      if (!IsSilentException(e))
        fail(e);
      else
        ShowStatus(QStringLiteral("Saving was cancelled; nothing was changed."));
    }
    progress.HideProgress();
  }
  QString readBackError;
  if (readBack) {
    try {
      // The editor was closed while its wave was read back. The progress window is gone already,
      // so nothing here needs the editor any more.
      if (ReadBackSaved(file) == TWorkEnd::Gone) return;
    } catch (const std::exception& e) {
      readBackError = QString::fromStdString(e.what());
    }
  }
  if (saved) {
    // Marks beyond a shortened wave are dropped.
    std::erase_if(FIndexMarks, [&](std::int32_t m) { return m >= FWave.Samples(); });
    // The file holds the processed audio now (and so does the wave, read back or replaced), even
    // where reading it back failed.
    if (applies) ForgetAppliedProcessing();
    if (Track) {
      // The length is measured again; the title the user gave the track stays.
      const std::string title = Track->FTitle;
      Track->SetSourceFile(file);
      Track->FTitle = title;
      Track->UpdateCaption();
      Track->FIndexes = FIndexMarks;
    }
    // Runs after the marks were limited and the processing was reset, so the views take up the
    // final state in one go.
    RefreshViews();
    ShowStatus(QStringLiteral("Saved; the previous version is kept as %1.").arg(QString::fromStdString(BackupName(file))));
    if (!readBackError.isEmpty()) {
      // The file is saved; the editor's copy of it may not be whole.
      const QString text = QStringLiteral("The changes were saved, but the saved file could not be read back: %1\n"
                                          "Select the track again to see the saved wave.")
                               .arg(readBackError);
      ShowError(text);
      dialogs.MessageBox(this, text, QStringLiteral("Save Changes"), MB_OK | MB_ICONERROR);
    }
  }
  if (PlayAction) PlayAction->setEnabled(true);
  FSaving = false;
}

// Writes the wave as one file for each part and, for a track of a project, puts new tracks in the
// place of the old one. The ratio is the processed length over the length before: 120,000 from
// 100,000 samples gives 1.2, and a split at 50,000 moves to 60,000.
void TWaveEditForm::SaveParts(const TWaveBuffer& processed, double ratio) {
  // With the pitch on, the processed wave is longer or shorter: the points move with it.
  std::vector<std::int64_t> points;
  for (auto p : FSplitPoints) points.push_back(std::llround(static_cast<double>(p) * ratio));
  std::vector<std::int32_t> marks;
  for (auto m : FIndexMarks) marks.push_back(static_cast<std::int32_t>(std::llround(m * ratio)));
  const auto parts = PlanSplit(Std(FWaveFileName), processed.Samples(), points, marks);
  const auto existing = ExistingFiles(parts);
  // Asked before the first file is written, so a No leaves the disk untouched and the split points
  // in place for another try.
  if (!existing.empty()) {
    QString list;
    for (const auto& name : existing) list += QStringLiteral("\n") + QString::fromStdString(name);
    if (orv::dialogs::TDialogService::Instance().MessageBox(
            this, QStringLiteral("These files exist already:%1\n\nDo you want to replace them?").arg(list),
            QStringLiteral("Save Changes"), MB_YESNO | MB_ICONQUESTION) != IDYES) {
      ShowStatus(QStringLiteral("Nothing was saved: the part files exist already."));
      return;
    }
  }
  // A writing job could have started while the question stood open, so this is checked again right
  // before writing.
  if (Project && Track) Project->CheckNotWriting();
  WriteSplitParts(processed, parts);
  // Without a track there is nothing to replace: the files are written and the editor keeps its
  // wave.
  if (!Project || !Track) {
    FSplitPoints.clear();
    RefreshBars();
    ShowStatus(QStringLiteral("Saved as %1 parts.").arg(parts.size()));
    return;
  }
  // The parts replace the edited track where it stood, in their order.
  std::size_t index = 0;
  while (index < Project->GetTrackCount() && Project->GetTrack(index) != Track) ++index;
  // Null when the edited track is the last one; the new tracks then simply stay at the end, where
  // AddTrack puts them.
  TTreePersistentData* following = index + 1 < Project->GetTrackCount() ? Project->GetTrack(index + 1) : nullptr;
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Caught for each part, so that one that cannot become a track does not keep the others out;
    // its file exists already and is named in the message below.
    try {
      auto track = std::make_unique<TTreeAudioTrack>(Project, static_cast<int>(Project->GetTrackCount()) + 1, true);
      track->SetSourceFile(parts[i].FileName);
      track->FIndexes = parts[i].IndexMarks;
      // The first part keeps the edited track's pause; the others follow without a gap.
      track->FPregap = i == 0 ? Track->FPregap : 0;
      TTreePersistentData* added = Project->AddTrack(std::move(track));
      // Each part goes in front of the same following track and so behind the part before it: T, F
      // becomes T, 1, F and then T, 1, 2, F.
      if (following) added->MoveTo(following, TTreePersistentData::naInsert);
    } catch (const std::exception& e) {
      failed.push_back(parts[i].FileName + ": " + e.what());
    }
  }
  // Deleted after the loop, which still reads its pause and uses it as the place for the parts.
  // The pointer is cleared at once, as the caller and RunWork test it.
  Project->DeleteTrack(Track);
  Track = nullptr;
  Project->RenumberTracks();
  FSplitPoints.clear();
  // The editor is left empty: its wave now lives on in the part files. The name is cleared with
  // it, so the same file can be loaded again.
  FWave = TWaveBuffer();
  FWaveFileName.clear();
  RefreshViews();
  if (!failed.empty()) {
    std::string text = "These parts were saved but could not become tracks:";
    for (const auto& f : failed) text += "\n" + f;
    orv::dialogs::TDialogService::Instance().MessageBox(this, QString::fromStdString(text), QStringLiteral("Save Changes"),
                                                        MB_OK | MB_ICONWARNING);
  }
  ShowStatus(QStringLiteral("Saved as %1 tracks.").arg(parts.size()));
  // The save is still under way here: btnSaveWaveClick goes on to use the editor's members, so a
  // handler must not delete the editor directly.
  emit TracksReplaced();
}

// Returns the editor even when the file could not be loaded; it is then empty and shows the reason
// in its status line.
TWaveEditForm* OpenWaveEditor(QWidget* parent, const QString& waveFile) {
  auto* form = new TWaveEditForm(parent);
  form->LoadWaveFile(waveFile);
  return form;
}

// Makes the editor and ties it to the track without loading. The load turns the event loop, so a
// caller can place and show the editor first and call LoadTrackWave afterwards.
TWaveEditForm* CreateWaveEditorForTrack(QWidget* parent, TTreeAudioTrack* track) {
  auto* form = new TWaveEditForm(parent);
  form->Track = track;
  form->Project = track->FProject;
  form->TrackNumber = track->FTrackNumber;
  return form;
}

bool LoadTrackWave(TWaveEditForm* form) {
  // The load may end with the editor deleted, so the pointer is checked before the marks are set.
  const QPointer<TWaveEditForm> self(form);
  TTreeAudioTrack* track = form->Track;
  if (!track || !form->LoadWaveFile(QString::fromStdString(track->FFileName)) || !self) return false;
  // The index marks are the track's; saving gives them back.
  form->SetIndexMarks(track->FIndexes);
  return true;
}

// Creates and loads in one step; a load that fails shows in the editor itself, not in the return
// value.
TWaveEditForm* OpenWaveEditorForTrack(QWidget* parent, TTreeAudioTrack* track) {
  TWaveEditForm* form = CreateWaveEditorForTrack(parent, track);
  LoadTrackWave(form);
  return form;
}
