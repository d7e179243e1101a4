/*
 * Plays one audio source, an MP3 file through a decoder or a wave file read block by block, and
 * shows its position, levels, spectrum and waveform. The output pulls its samples through the
 * callback that btnPlayClick hands to Open; that callback moves the decoder or FWavePos on and
 * leaves the start of each block in FLastBlock. A timer then reads the output's position and that
 * block for the displays. Whatever the callback shares with the window is exchanged under the
 * output's lock, and a change of file closes the output first.
 */
#include "burner/audio/SimplePlayer.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "base/settings/DWRSett.h"
#include "platform/audio/WaveViews.h"
#include "engine/mp3/MP3Streams.h"
#include "platform/audio/AudioCodec.h"
#include "platform/audio/Effects.h"
#include "platform/audio/WaveOut.h"
#include "platform/fileio/InputFile.h"
#include "project/AudioTrack.h"

using namespace orv::audio;

namespace {
// 44,100 samples a second × 2 channels × 2 bytes.
constexpr std::int64_t kBytesPerSecond = 176400;
}

TSimpleWavePlayForm::TSimpleWavePlayForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TSimpleWavePlayForm"));
  mmwoPlay = new TWaveOut(this);
  mmwoPlay->SetDeviceNumber(GlobalSettings().PlayDevice());  // the output the settings name
  htmPlay = new QTimer(this);
  htmPlay->setInterval(30);
  connect(htmPlay, &QTimer::timeout, this, &TSimpleWavePlayForm::OnTimer);
  connect(mmwoPlay, &TWaveOut::Started, this, [this] {
    Enable(PauseAction, true);
    Enable(StopAction, true);
    Enable(PlayAction, false);
    Enable(ExtractAction, false);
    FLocatorAtStart = FLocatorMs;
    htmPlay->start();
  });
  connect(mmwoPlay, &TWaveOut::Stopped, this, &TSimpleWavePlayForm::OnStopped);
  // Play is enabled again while paused, because btnPlayClick resumes an output that is already
  // playing.
  connect(mmwoPlay, &TWaveOut::PausedChanged, this, [this](bool paused) {
    Enable(PlayAction, paused);
    if (PauseAction) PauseAction->setChecked(paused);
  });

  auto* v = new QVBoxLayout(this);
  pnlLocator = new QSlider(Qt::Horizontal, this);
  pnlLocator->setObjectName(QStringLiteral("pnlLocator"));
  connect(pnlLocator, &QSlider::sliderMoved, this, [this](int ms) { MoveLocator(ms); });
  v->addWidget(pnlLocator);
  auto* row = new QHBoxLayout;
  auto led = [&](const char* name, const QString& unit) {
    auto* l = new QLabel(QStringLiteral("00"), this);
    l->setObjectName(QLatin1String(name));
    l->setStyleSheet(QStringLiteral("background: black; color: #40ff40; font: bold 20px monospace; padding: 2px"));
    row->addWidget(l);
    if (!unit.isEmpty()) row->addWidget(new QLabel(unit, this));
    return l;
  };
  ledMin = led("ledMin", QStringLiteral("Min"));
  ledSec = led("ledSec", QStringLiteral("Sec"));
  ledHSec = led("ledHSec", QString());
  for (const auto& [name, text, slot] :
       {std::tuple{"btnPlay", "Play", &TSimpleWavePlayForm::btnPlayClick},
        std::tuple{"btnPause", "Pause", &TSimpleWavePlayForm::btnPauseClick},
        std::tuple{"btnStop", "Stop", &TSimpleWavePlayForm::btnStopClick}}) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QLatin1String(name));
    connect(b, &QPushButton::clicked, this, slot);
    row->addWidget(b);
  }
  row->addStretch(1);
  v->addLayout(row);
  auto* meters = new QHBoxLayout;
  auto* levels = new QVBoxLayout;
  MMLevel1 = new QProgressBar(this);
  MMLevel1->setObjectName(QStringLiteral("MMLevel1"));
  MMLevel2 = new QProgressBar(this);
  MMLevel2->setObjectName(QStringLiteral("MMLevel2"));
  for (auto* l : {MMLevel1, MMLevel2}) {
    l->setRange(0, 100);
    l->setTextVisible(false);
    levels->addWidget(l);
  }
  meters->addLayout(levels, 1);
  MMOscope1 = new orv::wavetools::TOscilloscopeView(this);
  MMOscope1->setObjectName(QStringLiteral("MMOscope1"));
  MMOscope1->setMinimumHeight(100);
  meters->addWidget(MMOscope1, 2);
  MMSpectrum1 = new orv::wavetools::TSpectrumView(this);
  MMSpectrum1->setObjectName(QStringLiteral("MMSpectrum1"));
  MMSpectrum1->setMinimumHeight(100);
  meters->addWidget(MMSpectrum1, 2);
  v->addLayout(meters, 1);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  v->addWidget(lblStatus);
  SetLocator(0);
}

TSimpleWavePlayForm::~TSimpleWavePlayForm() {
  htmPlay->stop();
  mmwoPlay->Close();
}

void TSimpleWavePlayForm::Enable(QAction* action, bool on) {
  if (action) action->setEnabled(on);
}

// The output is closed before FWaveInfo changes, since the callback reads it while playing. A file
// that cannot be read raises before the name is stored, so a later call with the same name is not
// taken for one already loaded.
void TSimpleWavePlayForm::SetWaveFile(const QString& fileName) {
  if (fileName == FWaveFileName) return;
  mmwoPlay->Close();
  FWaveInfo = ReadWaveFileInfo(fileName.toStdString());
  FWaveFileName = fileName;
  FMP3FileName.clear();
  {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FDecoder.reset();
  }
  FLengthMs = FWaveInfo.Samples * 1000 / FWaveInfo.Format.Rate;
  pnlLocator->setRange(0, static_cast<int>(FLengthMs));
  SetLocator(0);
  FWavePos = 0;
}

void TSimpleWavePlayForm::SetMP3File(const QString& fileName) {
  if (fileName == FMP3FileName && !fileName.isEmpty()) return;
  mmwoPlay->Close();
  std::unique_ptr<TCDAudioDecoder> decoder;
  if (!fileName.isEmpty()) {
    try {
      decoder = std::make_unique<TCDAudioDecoder>(fileName.toStdString());
    } catch (const EAudioError& e) {
      throw EMP3Error(fileName.toStdString(), e.Message());
    }
  }
  {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FDecoder = std::move(decoder);
  }
  FMP3FileName = fileName;
  FWaveFileName.clear();
  // Total samples to bytes to milliseconds: 441,000 samples × 4 × 1000 / 176,400 = 10,000 ms.
  // Without a decoder the length is 0, which holds the locator at 0.
  FLengthMs = FDecoder ? FDecoder->TotalSamples() * kCDBytesPerSample * 1000 / kBytesPerSecond : 0;
  pnlLocator->setRange(0, static_cast<int>(FLengthMs));
  SetLocator(0);
}

// Changes the displays alone; the source stays where it is. OnTimer relies on this, as the source
// has its own pace while playing. MoveLocator is the one that repositions it as well.
void TSimpleWavePlayForm::SetLocator(std::int64_t ms) {
  FLocatorMs = std::clamp<std::int64_t>(ms, 0, FLengthMs);
  {
    // Setting the slider from code must not come back as a move by the user, which would
    // reposition the source.
    const QSignalBlocker block(pnlLocator);
    pnlLocator->setValue(static_cast<int>(FLocatorMs));
  }
  // 83,456 ms shows as 1:23.45: the hundredths are cut off, not rounded.
  ledHSec->setText(QStringLiteral("%1").arg(FLocatorMs % 1000 / 10, 2, 10, QLatin1Char('0')));
  ledSec->setText(QStringLiteral("%1").arg(FLocatorMs / 1000 % 60, 2, 10, QLatin1Char('0')));
  ledMin->setText(QString::number(FLocatorMs / 60000));
}

QString TSimpleWavePlayForm::LedText() const {
  return ledMin->text() + QLatin1Char(':') + ledSec->text() + QLatin1Char('.') + ledHSec->text();
}

// At 1500 ms the decoder goes to 1500 × 176,400 / 1000 = 264,600 bytes, which is sample 66,150; a
// wave at 44,100 Hz gets the same sample from its own rate. The clamped FLocatorMs is used, so a
// time outside the track cannot reach the source.
void TSimpleWavePlayForm::MoveLocator(std::int64_t ms) {
  SetLocator(ms);
  if (FDecoder) {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    // The byte offset of the time, at whole stereo samples.
    FDecoder->Seek(FLocatorMs * kBytesPerSecond / 1000 / kCDBytesPerSample);
  } else if (!FWaveFileName.isEmpty()) {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FWavePos = FLocatorMs * FWaveInfo.Format.Rate / 1000;
  }
}

std::int64_t TSimpleWavePlayForm::DecoderBytePosition() {
  std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
  return FDecoder ? FDecoder->Position() * kCDBytesPerSample : -1;
}

bool TSimpleWavePlayForm::Playing() const { return mmwoPlay->Playing(); }

void TSimpleWavePlayForm::btnPlayClick() {
  if (mmwoPlay->Playing()) {
    mmwoPlay->Restart();
    return;
  }
  if (!FDecoder && FWaveFileName.isEmpty()) return;
  QString why;
  TPcmFormat format = FDecoder ? TPcmFormat{} : FWaveInfo.Format;
  if (!FDecoder) FWavePos = FLocatorMs * format.Rate / 1000;
  // The wave file stays open while it plays: the output asks for a block every few milliseconds.
  std::shared_ptr<const orv::fileio::InputFile> wave;
  if (!FDecoder) {
    try {
      wave = std::make_shared<const orv::fileio::InputFile>(FWaveFileName.toStdString());
    } catch (const orv::fileio::FileError& e) {
      lblStatus->setText(QString::fromStdString(e.what()));
      return;
    }
  }
  // The lambda holds its own share of the wave file, which keeps it open for as long as the output
  // keeps the callback, beyond the end of this method.
  const bool opened = mmwoPlay->Open(format, [this, wave, format](std::int16_t* dest, std::int64_t count) -> std::int64_t {
    // Under the output's lock: the window positions the decoder under the same lock.
    std::int64_t got = 0;
    if (FDecoder) {
      got = static_cast<std::int64_t>(FDecoder->Read(dest, static_cast<std::size_t>(count)));
    } else {
      const TWaveBuffer block = LoadWaveSamples(*wave, FWaveInfo, FWavePos, count);
      std::copy(block.Data(), block.Data() + block.Samples() * format.Channels, dest);
      FWavePos += block.Samples();
      got = block.Samples();
    }
    // What the displays show next.
    FLastBlock = TWaveBuffer(format);
    // At most 2048 samples are kept, enough for the displays without holding the lock for a long
    // copy.
    FLastBlock.Append(dest, std::min<std::int64_t>(got, 2048));
    return got;
  }, &why);
  if (!opened) {
    lblStatus->setText(why);
    return;
  }
  mmwoPlay->Start();
}

void TSimpleWavePlayForm::OnTimer() {
  const std::int64_t rate = FDecoder ? kCDRate : FWaveInfo.Format.Rate;
  // The output counts from its own start, so the place where playing began is added: begun at 5000
  // ms, with 22,050 samples played at 44,100 Hz, the locator shows 5500 ms.
  std::int64_t ms = FLocatorAtStart + mmwoPlay->Position() * 1000 / rate;
  if (!FDecoder) ms = std::min(ms, FLengthMs);
  SetLocator(ms);
  TWaveBuffer block;
  {
    // The block is copied under the lock and drawn outside it, so the drawing does not hold up the
    // output.
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    block = FLastBlock;
  }
  if (block.Empty()) return;
  const std::vector<int> peaks = block.Peaks();
  MMLevel1->setValue(peaks[0] * 100 / 32768);
  // A mono wave has a single peak, which both meters then show.
  MMLevel2->setValue(peaks[peaks.size() > 1 ? 1 : 0] * 100 / 32768);
  MMSpectrum1->SetValues(Spectrum(block, 0, 0));
  MMOscope1->SetBlock(block);
}

void TSimpleWavePlayForm::OnStopped() {
  Enable(PauseAction, false);
  Enable(StopAction, false);
  Enable(PlayAction, true);
  Enable(ExtractAction, true);
  htmPlay->stop();
  // The error is fetched before Close ends this run of the output.
  const QString error = mmwoPlay->Error();
  if (!error.isEmpty()) lblStatus->setText(QStringLiteral("Playback stopped: ") + error);
  MoveLocator(FLocatorAtStart);
  if (FDecoder) {
    std::lock_guard<std::mutex> guard(mmwoPlay->Lock());
    FDecoder->Seek(0);
  }
  mmwoPlay->Close();
}

void TSimpleWavePlayForm::btnPauseClick() {
  if (!mmwoPlay->Playing()) return;
  if (mmwoPlay->Paused())
    mmwoPlay->Restart();
  else
    mmwoPlay->Pause();
}

void TSimpleWavePlayForm::btnStopClick() {
  if (mmwoPlay->Playing()) {
    htmPlay->stop();
    mmwoPlay->Stop();
    // With the start set to 0 and the locator moved below, the locator ends at 0 whether the
    // Stopped handler runs during Stop or later from the event queue.
    FLocatorAtStart = 0;
  } else if (FWaveFileName.isEmpty()) {
    // Nothing plays and there is no wave (an MP3 file): nothing changes.
    return;
  }
  MoveLocator(0);
}

void TSimpleWavePlayForm::ExtractMP3() {
  Enable(PlayAction, false);
  if (ExtractCallback) ExtractCallback(this);
}

// The form is held by a unique_ptr although it has a parent: deleting a child widget takes it off
// its parent's list, so an exception from the setters leaves no half-made player behind. After
// release the parent owns it.
TSimpleWavePlayForm* OpenTrackPlayer(QWidget* parent, TTreeAudioTrack* track) {
  auto form = std::make_unique<TSimpleWavePlayForm>(parent);
  const QString file = QString::fromStdString(track->FFileName);
  if (track->FIsMP3)
    form->SetMP3File(file);
  else
    form->SetWaveFile(file);
  return form.release();
}
