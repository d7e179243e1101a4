/*
 * Plays one audio track of a disc, either digitally or by letting the drive play it, and shows
 * position, levels and a selection that can be saved. In digital mode the audio sink pulls bytes
 * from TTrackAudioSource, which reads sectors in chunks and remembers what it handed out. The form
 * turns the sink's played time into a sector for the position and into a byte offset for the
 * meters. In the other mode a timer polls the drive's status. FPlaying, Digital and FCurrentSector
 * decide which path the methods take, and btnStopClick undoes the state that btnPlayClick sets.
 */
#include "burner/TrackPlayForm.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/ui/ExtControls.h"
#include "burner/HardwareTree.h"
#include "base/settings/DWRSett.h"
#include "platform/audio/WaveOut.h"
#include "platform/audio/WaveViews.h"
#include "device/dialogs/DeviceQueryDlgs.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// One chunk is 16 * 2352 = 37632 bytes, about 0.21 seconds of sound at 75 sectors a second.
constexpr std::int32_t kChunk = 16;          // sectors read at a time
constexpr std::int32_t kSectorBytes = 2352;
// What the source keeps of the bytes it handed out: more than the output's buffer holds.
constexpr std::int64_t kHistoryBytes = 37632 * 32;
// About 23 ms at 44100 samples a second.
constexpr std::int64_t kScopeSamples = 1024;




}  // namespace

// =============================================================================================
// TTrackAudioSource

TTrackAudioSource::TTrackAudioSource(ICDRomDevice* device, std::int32_t start, std::int32_t end, QObject* parent)
    : QIODevice(parent), FDevice(device), FStart(start), FEnd(std::max(start, end)), FCurrent(start) {
  // Without a device FRead stays without a procedure, and Fill then reports that there is no data.
  if (!FDevice) return;
  TCapabilities caps{};
  if (FDevice->GetCapabilities(&caps) == HW_OK) FSwapBytes = caps.AudioByteOrder == 0;
  if (FDevice->GetReadProc(&FRead) != HW_OK) FRead = {};
}

// Drops the buffered chunk and the failure mark, so that reading can start again after an error.
// FHandedOut goes on counting: offsets for BlockAt count bytes handed out and say nothing about
// the sector.
void TTrackAudioSource::Seek(std::int32_t sector) {
  std::lock_guard<std::mutex> l(FLock);
  FBuffer.clear();
  FOffset = 0;
  FFailed = false;
  FCurrent = std::clamp(sector, FStart, FEnd);
}

// Makes sure that at least one unread byte is buffered; false means the range is used up or
// reading failed. The caller must hold FLock. A range of 40 sectors is read as 16, 16 and 8.
bool TTrackAudioSource::Fill() {
  if (FOffset < FBuffer.size()) return true;
  const std::int32_t at = FCurrent.load();
  // The last chunk is as short as the range leaves it: playback reaches the last sector.
  const std::int32_t n = std::min(kChunk, FEnd - at);
  if (n <= 0 || FFailed || !FRead.Proc) return false;
  FBuffer.assign(static_cast<std::size_t>(n) * kSectorBytes, 0);
  FOffset = 0;
  bool read = false;
  // A failing read is tried up to ten times. After that FFailed ends the data, and no later call
  // asks the drive again until Seek clears it.
  for (int attempt = 0; attempt < 10 && !read; ++attempt)
    read = FRead.Proc(FRead.Handle, at, n, 17, FBuffer.data()) == HW_OK;
  if (!read) {
    FBuffer.clear();
    FFailed = true;
    return false;
  }
  if (FSwapBytes)
    for (std::size_t i = 0; i + 1 < FBuffer.size(); i += 2) std::swap(FBuffer[i], FBuffer[i + 1]);
  // FCurrent is the next sector to read, not the one being heard; it moves on only after a
  // successful read.
  FCurrent = at + n;
  return true;
}

// Gathers chunks until the request is met or the data ends. For 50000 bytes it takes a full chunk
// of 37632 and 12368 of the next, leaving 25264 buffered. A short count is returned as it is; -1
// comes only when bytes were wanted and none were left.
qint64 TTrackAudioSource::readData(char* data, qint64 maxSize) {
  std::lock_guard<std::mutex> l(FLock);
  qint64 done = 0;
  while (done < maxSize && Fill()) {
    const std::size_t n = std::min<std::size_t>(FBuffer.size() - FOffset, static_cast<std::size_t>(maxSize - done));
    std::memcpy(data + done, FBuffer.data() + FOffset, n);
    FOffset += n;
    done += static_cast<qint64>(n);
  }
  if (FHistory.empty()) FHistory.resize(kHistoryBytes);
  // The history is a ring: the byte with running number k lies at k % kHistoryBytes. FHandedOut
  // must grow after this loop, because it is the number of the first new byte.
  for (qint64 i = 0; i < done; ++i) FHistory[static_cast<std::size_t>((FHandedOut + i) % kHistoryBytes)] = std::uint8_t(data[i]);
  FHandedOut += done;
  return done == 0 && maxSize > 0 ? -1 : done;
}

// Returns a copy of the sound at a byte offset counted from the first byte handed out. A sample
// here is 4 bytes, 16 bits for each of two channels. The block is shorter than asked when less has
// been handed out so far.
orv::audio::TWaveBuffer TTrackAudioSource::BlockAt(std::int64_t offset, std::int64_t samples) const {
  std::lock_guard<std::mutex> l(FLock);
  // Starts on a whole stereo sample, so 1003 becomes 1000; otherwise the channels or the halves of
  // a value would be mixed up.
  offset -= offset % 4;
  const std::int64_t end = std::min(offset + samples * 4, FHandedOut);
  orv::audio::TWaveBuffer block(orv::audio::TPcmFormat{});
  // Bytes not yet handed out and bytes already overwritten in the ring give an empty block. This
  // also returns before the ring is indexed while it is still unallocated.
  if (offset < 0 || offset >= end || offset < FHandedOut - kHistoryBytes) return block;
  std::vector<std::int16_t> values(static_cast<std::size_t>((end - offset) / 2));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int64_t at = offset + std::int64_t(i) * 2;
    const std::uint8_t lo = FHistory[static_cast<std::size_t>(at % kHistoryBytes)];
    const std::uint8_t hi = FHistory[static_cast<std::size_t>((at + 1) % kHistoryBytes)];
    // The low byte comes first: 0x34, 0x12 gives 0x1234.
    values[i] = static_cast<std::int16_t>(lo | (hi << 8));
  }
  block.Append(values.data(), static_cast<std::int64_t>(values.size()) / 2);
  return block;
}

// Having read the last sector is not enough; the buffered chunk must be used up as well.
bool TTrackAudioSource::atEnd() const {
  std::lock_guard<std::mutex> l(FLock);
  return FOffset >= FBuffer.size() && (FCurrent.load() >= FEnd || FFailed);
}

qint64 TTrackAudioSource::bytesAvailable() const {
  std::lock_guard<std::mutex> l(FLock);
  const qint64 buffered = static_cast<qint64>(FBuffer.size() - FOffset);
  // After a failed read the remaining sectors no longer count, since Fill will not deliver them.
  const qint64 rest = FFailed ? 0 : static_cast<qint64>(FEnd - FCurrent.load()) * kSectorBytes;
  return buffered + rest + QIODevice::bytesAvailable();
}

// =============================================================================================
// TTrackPlayForm

TTrackPlayForm::TTrackPlayForm(ICDRomDevice* device, TTreeCDTrack* track, QWidget* parent)
    : QWidget(parent), FDevice(device), FTrack(track) {
  setObjectName(QStringLiteral("TrackPlayForm"));
  auto* lay = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  QFont big = Label1->font();
  big.setBold(true);
  Label1->setFont(big);
  lay->addWidget(Label1);
  auto* times = new QHBoxLayout;
  times->addWidget(new QLabel(QStringLiteral("Length:"), this));
  times->addWidget(LengthLabel = new QLabel(this));
  times->addSpacing(20);
  times->addWidget(new QLabel(QStringLiteral("Position:"), this));
  times->addWidget(PosLabel = new QLabel(this));
  times->addStretch(1);
  lay->addLayout(times);
  trbPlayposition = new TExtTrackBar(this);
  trbPlayposition->setOrientation(Qt::Horizontal);
  trbPlayposition->SetEnableSelection(true);
  lay->addWidget(trbPlayposition);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnPlay = new QPushButton(QStringLiteral("Play"), this));
  buttons->addWidget(btnStop = new QPushButton(QStringLiteral("Stop"), this));
  buttons->addWidget(btnStartSelection = new QPushButton(QStringLiteral("Start Selection"), this));
  buttons->addWidget(btnStopSelection = new QPushButton(QStringLiteral("Stop Selection"), this));
  buttons->addStretch(1);
  lay->addLayout(buttons);
  cbReadDigital = new QCheckBox(QStringLiteral("Read audio data digital"), this);
  cbReadDigital->setChecked(true);
  lay->addWidget(cbReadDigital);
  auto* selection = new QGroupBox(QStringLiteral("Selection"), this);
  auto* grid = new QGridLayout(selection);
  grid->addWidget(new QLabel(QStringLiteral("Size:"), selection), 0, 0);
  grid->addWidget(SizeLabel = new QLabel(selection), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Length:"), selection), 1, 0);
  grid->addWidget(SelLenLabel = new QLabel(selection), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Sectors:"), selection), 2, 0);
  grid->addWidget(SectorsLabel = new QLabel(selection), 2, 1);
  grid->addWidget(SaveAsBtn = new QPushButton(QStringLiteral("Save &as..."), selection), 3, 0, 1, 2, Qt::AlignLeft);
  lay->addWidget(selection);
  pnlDigitalplay = new QWidget(this);
  pnlDigitalplay->setObjectName(QStringLiteral("pnlDigitalplay"));
  {
    auto* panel = new QHBoxLayout(pnlDigitalplay);
    auto* meters = new QVBoxLayout;
    MMLevel1 = new QProgressBar(pnlDigitalplay);
    MMLevel1->setObjectName(QStringLiteral("MMLevel1"));
    MMLevel2 = new QProgressBar(pnlDigitalplay);
    MMLevel2->setObjectName(QStringLiteral("MMLevel2"));
    for (QProgressBar* level : {MMLevel1, MMLevel2}) {
      // A meter's value is the level in dB plus 60, so the range 0 to 60 matches the scale from
      // -60 to 0 dB.
      level->setRange(0, 60);
      level->setValue(0);
      level->setTextVisible(false);
      level->setMaximumHeight(14);
      meters->addWidget(level);
    }
    // The scale under the meters: dB below full scale.
    MMLevelScale1 = new QWidget(pnlDigitalplay);
    MMLevelScale1->setObjectName(QStringLiteral("MMLevelScale1"));
    auto* scale = new QHBoxLayout(MMLevelScale1);
    scale->setContentsMargins(0, 0, 0, 0);
    const QStringList marks = {QStringLiteral("-60"), QStringLiteral("-45"), QStringLiteral("-30"), QStringLiteral("-15"),
                               QStringLiteral("0 dB")};
    for (int i = 0; i < marks.size(); ++i) {
      if (i) scale->addStretch(1);
      scale->addWidget(new QLabel(marks[i], MMLevelScale1));
    }
    meters->addWidget(MMLevelScale1);
    meters->addStretch(1);
    panel->addLayout(meters, 1);
    MMOscope1 = new orv::wavetools::TOscilloscopeView(pnlDigitalplay);
    MMOscope1->setObjectName(QStringLiteral("MMOscope1"));
    MMOscope1->setMinimumSize(160, 80);
    panel->addWidget(MMOscope1, 1);
  }
  lay->addWidget(pnlDigitalplay);
  lay->addStretch(1);
  FTimer = new QTimer(this);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  connect(btnPlay, &QPushButton::clicked, this, [this] { btnPlayClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnStartSelection, &QPushButton::clicked, this, [this] { btnStartSelectionClick(); });
  connect(btnStopSelection, &QPushButton::clicked, this, [this] { btnStopSelectionClick(); });
  connect(SaveAsBtn, &QPushButton::clicked, this, [this] { SaveAsBtnClick(); });
  connect(cbReadDigital, &QCheckBox::toggled, this, [this](bool on) {
    Digital = on;
    pnlDigitalplay->setVisible(on);
  });
  // The timer rests while the slider is dragged. SeekTo starts it again on release if the track is
  // playing.
  connect(trbPlayposition, &QSlider::sliderPressed, FTimer, &QTimer::stop);
  connect(trbPlayposition, &QSlider::sliderReleased, this, [this] { SeekTo(trbPlayposition->value()); });

  // Show.
  const orv::hw::TTrackInfo& info = track->TrackInfo;
  Label1->setText(QStringLiteral("Playing \"%1\"").arg(track->GetCaption()));
  LengthLabel->setText(Q(SectorsToMSText(info.Length)));
  // A negative pregap counts as none. With Start 1000, Pregap 150 and Length 3000, StartSector is
  // 1150 and EndSector 4150, the first sector after the track. The slider and the selection count
  // from StartSector, here 0 to 3000, while FCurrentSector is a sector of the disc.
  StartSector = info.Start + std::max<std::int32_t>(0, info.Pregap);
  EndSector = StartSector + info.Length;
  FCurrentSector = StartSector;
  trbPlayposition->setRange(0, info.Length);
  trbPlayposition->SetSelStart(0);
  trbPlayposition->SetSelEnd(info.Length);
  Digital = true;
  TProcEntry<TReadProc> read;
  // The read mode has to be set for this track here, because TTrackAudioSource only fetches the
  // read procedure and sets no mode itself.
  const bool readable = FDevice && FDevice->SetReadMode(&info, 17) == HW_OK && FDevice->GetReadProc(&read) == HW_OK && read.Proc;
  if (!readable || orv::audio::TWaveOut::OutputDevice(GlobalSettings().PlayDevice()).isNull()) {
    cbReadDigital->setChecked(false);
    cbReadDigital->setEnabled(false);
    cbReadDigital->setToolTip(readable ? QStringLiteral("There is no audio output on this system.")
                                       : QStringLiteral("The drive cannot read audio data."));
    Digital = false;
    pnlDigitalplay->hide();
  }
  SaveAsBtn->setEnabled(static_cast<bool>(TTreeCDTrack::SaveRangeHandler));
  UpdateDisplay();
}

TTrackPlayForm::~TTrackPlayForm() {
  // Stopping also resets the playing marks of the drive and the track, which outlive a digital
  // sink owned by this form.
  if (FPlaying) btnStopClick();
}

// Returns sectors from StartSector. The sink counts its time from its own start, so the sector
// where that start was made is added: 2000000 microseconds are 150 sectors after FPlayFrom.
// Otherwise the last known sector is used.
std::int32_t TTrackPlayForm::Position() const {
  if (FPlaying && Digital && FSink) {
    const qint64 played = FSink->processedUSecs() * 75 / 1000000;
    return std::min<std::int32_t>(FPlayFrom + static_cast<std::int32_t>(played), EndSector) - StartSector;
  }
  return FCurrentSector - StartSector;
}

void TTrackPlayForm::UpdateDisplay() {
  const std::int32_t position = Position();
  PosLabel->setText(Q(SectorsToMSText(position)));
  // A slider held by the user is left where it is.
  if (!trbPlayposition->isSliderDown()) trbPlayposition->setValue(position);
  const int start = trbPlayposition->SelStart(), end = trbPlayposition->SelEnd();
  if (start >= end) {
    const QString none = QStringLiteral("(No selection)");
    SizeLabel->setText(none);
    SelLenLabel->setText(none);
    SectorsLabel->setText(none);
    SelectionLength = 0;
  } else {
    SelectionLength = end - start;
    SectorsLabel->setText(GroupedNumber(SelectionLength));
    SizeLabel->setText(Q(SizeToText(std::int64_t{SelectionLength} * kSectorBytes)));
    SelLenLabel->setText(Q(SectorsToMSFText(SelectionLength)));
  }
}

void TTrackPlayForm::btnPlayClick() {
  // At least 17 sectors must be left. This fits OutputStopped, which sends a position within the
  // last 16 back to the start.
  if (FPlaying || EndSector - FCurrentSector < 17) return;
  FPlaying = true;
  if (FTrack->Drive) FTrack->Drive->Playing = true;
  FTrack->Playing = true;
  if (FTrack->SaveAsAction) FTrack->SaveAsAction->setEnabled(false);
  // Digital must not change while playing, because Position, SeekTo and btnStopClick choose their
  // path by it.
  cbReadDigital->setEnabled(false);
  SaveAsBtn->setEnabled(false);
  if (!Digital) {
    FDevice->PlayAudio(FCurrentSector, EndSector - FCurrentSector);
    // Twice a second is enough to poll the drive; the digital path ticks every 30 ms to keep the
    // meters moving.
    FTimer->start(500);
    return;
  }
  StartDigital();
  FTimer->start(30);
}

void TTrackPlayForm::StartDigital() {
  QAudioFormat format;
  format.setSampleRate(44100);
  format.setChannelCount(2);
  format.setSampleFormat(QAudioFormat::Int16);
  // The sink goes first because it pulls from the source. A new source makes its byte 0 match the
  // new sink's time 0, which ShowLevels relies on.
  delete FSink;
  delete FSource;
  FSource = new TTrackAudioSource(FDevice.Get(), FCurrentSector, EndSector, this);
  FSource->open(QIODevice::ReadOnly);
  FSink = new QAudioSink(orv::audio::TWaveOut::OutputDevice(GlobalSettings().PlayDevice()), format, this);
  // 25 chunks are 940800 bytes, about 5.3 seconds. This must stay below the 32 chunks of
  // kHistoryBytes, or the sound now playing could be overwritten before BlockAt reads it.
  FSink->setBufferSize(37632 * 25);
  connect(FSink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
    // Idle means the sink has run out of data. The reaction waits for the event loop, so that the
    // sink is not stopped from inside its own signal. A plain stop without an error is ignored,
    // which lets SeekTo and btnStopClick stop the sink themselves.
    if (state == QAudio::IdleState || (state == QAudio::StoppedState && FSink && FSink->error() != QAudio::NoError))
      QTimer::singleShot(0, this, [this] { OutputStopped(); });
  });
  FPlayFrom = FCurrentSector;
  FSink->start(FSource);
}

void TTrackPlayForm::OutputStopped() {
  // The delayed call can arrive after the user has already stopped.
  if (!FPlaying) return;
  FCurrentSector = StartSector + Position();
  btnStopClick();
  // At the end the position goes back to the start.
  if (FCurrentSector >= EndSector - kChunk) FCurrentSector = StartSector;
  UpdateDisplay();
}

// Serves the button, the end of the output and the destructor. FPlaying is cleared only after the
// position is taken, because Position asks the sink only while it is set.
void TTrackPlayForm::btnStopClick() {
  FTimer->stop();
  if (FPlaying) {
    if (Digital) {
      FCurrentSector = StartSector + Position();
      if (FSink) FSink->stop();
    } else {
      TAudioStatus status{};
      // The drive is told to play a single sector in place of the rest, and only if it still
      // reports that it is playing.
      if (FDevice->GetAudioStatus(&status) == HW_OK && status.AudioStatus == 17) FDevice->PlayAudio(FCurrentSector, 1);
    }
  }
  FPlaying = false;
  if (FTrack->Drive) FTrack->Drive->Playing = false;
  FTrack->Playing = false;
  if (FTrack->SaveAsAction) FTrack->SaveAsAction->setEnabled(static_cast<bool>(TTreeCDTrack::SaveRangeHandler));
  cbReadDigital->setEnabled(FDevice && !orv::audio::TWaveOut::OutputDevice(GlobalSettings().PlayDevice()).isNull());
  SaveAsBtn->setEnabled(static_cast<bool>(TTreeCDTrack::SaveRangeHandler));
  ShowLevels();  // the meters fall back
}

void TTrackPlayForm::ShowLevels() {
  orv::audio::TWaveBuffer block;
  if (FPlaying && Digital && FSink && FSource) {
    // What plays now: the bytes the output has played since it started.
    const std::int64_t played = FSink->processedUSecs() * 44100 / 1000000 * 4;
    // One second played is 44100 samples or 176400 bytes, the offset of the sound now heard rather
    // than of the data last read.
    block = FSource->BlockAt(played, kScopeSamples);
  }
  // Reached when stopped, when the drive plays by itself, and when the history does not hold the
  // wanted bytes.
  if (block.Empty()) {
    MMLevel1->setValue(0);
    MMLevel2->setValue(0);
    MMOscope1->SetBlock(orv::audio::TWaveBuffer(orv::audio::TPcmFormat{}, kScopeSamples));
    return;
  }
  const std::vector<int> peaks = block.Peaks();
  // Turns a peak into dB plus 60: 32768 gives 60, 16384 gives 54, 3277 gives 40. Zero is handled
  // apart because its logarithm is not finite.
  const auto level = [](int peak) {
    return peak <= 0 ? 0 : std::clamp(static_cast<int>(std::lround(60 + 20 * std::log10(peak / 32768.0))), 0, 60);
  };
  MMLevel1->setValue(level(peaks[0]));
  // A block with a single channel drives both meters.
  MMLevel2->setValue(level(peaks[peaks.size() > 1 ? 1 : 0]));
  MMOscope1->SetBlock(block);
}

void TTrackPlayForm::TimerTick() {
  if (Digital) ShowLevels();
  if (!Digital && FPlaying) {
    TAudioStatus status{};
    // A failed query changes nothing, and the next tick asks again. A status other than 17 is
    // taken as the end of playback.
    if (FDevice->GetAudioStatus(&status) == HW_OK) {
      if (status.AudioStatus == 17)
        FCurrentSector = status.Address;
      else
        OutputStopped();
    }
  }
  UpdateDisplay();
}

// Takes a position counted from StartSector. When stopped it only moves the place where Play will
// begin; when playing, output starts anew from there, digitally with a fresh source and sink.
void TTrackPlayForm::SeekTo(std::int32_t position) {
  FCurrentSector = std::clamp(position, 0, EndSector - StartSector) + StartSector;
  if (FPlaying) {
    if (Digital) {
      FSink->stop();
      StartDigital();
      FTimer->start(30);
    } else {
      FDevice->PlayAudio(FCurrentSector, EndSector - FCurrentSector);
      FTimer->start(500);
    }
  }
  UpdateDisplay();
}

void TTrackPlayForm::btnStartSelectionClick() {
  // The slider follows playback through UpdateDisplay, so the selection can be marked while
  // listening.
  trbPlayposition->SetSelStart(trbPlayposition->value());
  UpdateDisplay();
}

void TTrackPlayForm::btnStopSelectionClick() {
  trbPlayposition->SetSelEnd(trbPlayposition->value());
  UpdateDisplay();
}

void TTrackPlayForm::SaveAsBtnClick() {
  // An empty or reversed selection becomes the whole track, and the display shows this before
  // saving starts.
  if (trbPlayposition->SelStart() >= trbPlayposition->SelEnd()) {
    trbPlayposition->SetSelStart(0);
    trbPlayposition->SetSelEnd(trbPlayposition->maximum());
    UpdateDisplay();
  }
  // Passes a start and a length in sectors, counted from StartSector: a selection from 100 to 400
  // gives 100 and 300.
  FTrack->SaveRange(trbPlayposition->SelStart(), trbPlayposition->SelEnd() - trbPlayposition->SelStart());
}

void TTrackPlayForm::hideEvent(QHideEvent* event) {
  FTimer->stop();
  QWidget::hideEvent(event);
}
