/*
 * Compresses CD audio from a wave file into an MP3 file behind a modal progress window.
 * CompressWaveToMp3 reads, encodes and writes block by block and knows nothing of the window: it
 * reports through a callback, which also brings the cancel back. TMP3SaveForm::Compress runs it on
 * a worker thread while the dialog's own event loop turns; the two threads share the atomic cancel
 * flag, and the progress and the end of the work reach the window as queued calls.
 */
#include "burner/audio/MP3Save.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <thread>

#include "base/tools/PartFile.h"
#include "platform/audio/WaveBuffer.h"
#include "platform/fileio/InputFile.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace orv::wavetools {

void CompressWaveToMp3(const std::string& waveFile, const std::string& mp3File,
                       const std::function<void(int percent, bool& cancel)>& progress) {
  using namespace orv::audio;
  const TWaveFileInfo info = ReadWaveFileInfo(waveFile);
  if (!(info.Format == TPcmFormat{kCDChannels, kCDRate}))
    throw EAudioError("The wave file \"" + waveFile + "\" is no CD audio (44,100 Hz, 16 bits, stereo).");
  TMp3Encoder encoder(128);
  TPartFile out(mp3File);
  std::vector<std::uint8_t> mp3;
  // Blocks of 32768 bytes of the wave, as the trigger of the compression window reads them.
  constexpr std::int64_t kBlock = 32768 / kCDBytesPerSample;
  const orv::fileio::InputFile wave = OpenWaveFile(waveFile);
  // With 4 bytes per stereo sample a block is 8192 samples, so a wave of 20000 samples goes in
  // blocks of 8192, 8192 and 3616. An empty wave skips the loop, which also keeps the division by
  // info.Samples below from meeting a zero.
  for (std::int64_t at = 0; at < info.Samples; at += kBlock) {
    const TWaveBuffer block = LoadWaveSamples(wave, info, at, std::min(kBlock, info.Samples - at));
    mp3.clear();
    encoder.Encode(block.Data(), static_cast<std::size_t>(block.Samples()), mp3);
    if (!mp3.empty()) out.Write(mp3.data(), static_cast<std::int64_t>(mp3.size()));
    if (progress) {
      bool cancel = false;
      progress(static_cast<int>((at + block.Samples()) * 100 / info.Samples), cancel);
      // Leaves by an exception before Commit is reached, so a cancelled file does not take the
      // target name.
      if (cancel) Abort();
    }
  }
  mp3.clear();
  encoder.Flush(mp3);
  if (!mp3.empty()) out.Write(mp3.data(), static_cast<std::int64_t>(mp3.size()));
  // The Info frame with the final counts goes over the first frame.
  const std::vector<std::uint8_t> infoFrame = encoder.InfoFrame();
  // This has to follow Flush, since the counts are final once the encoder has given out its last
  // bytes.
  if (!infoFrame.empty()) {
    out.Stream().Seek(0, soFromBeginning);
    out.Write(infoFrame.data(), static_cast<std::int64_t>(infoFrame.size()));
  }
  out.Commit();
}

}  // namespace orv::wavetools

TMP3SaveForm::TMP3SaveForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TMP3SaveForm"));
  setWindowTitle(QStringLiteral("Compressing wavefile"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  auto* v = new QVBoxLayout(this);
  lblProgress = new QLabel(this);
  lblProgress->setObjectName(QStringLiteral("lblProgress"));
  pbCompress = new QProgressBar(this);
  pbCompress->setObjectName(QStringLiteral("pbCompress"));
  pbCompress->setRange(0, 100);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  v->addWidget(lblProgress);
  v->addWidget(pbCompress);
  v->addWidget(btnCancel, 0, Qt::AlignHCenter);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FCancelled = true;
    btnCancel->setEnabled(false);
  });
  connect(this, &TMP3SaveForm::Progress, pbCompress, &QProgressBar::setValue);
  resize(360, sizeHint().height());
}

TMP3SaveForm::~TMP3SaveForm() = default;

// The base method is not called, so Escape or the close button just raises the flag; the window
// stays until the worker's queued done(0) ends exec().
void TMP3SaveForm::reject() {
  FCancelled = true;
  btnCancel->setEnabled(false);
}

bool TMP3SaveForm::Compress(const QString& waveFile, const QString& mp3File) {
  FCancelled = false;
  FError.clear();
  btnCancel->setEnabled(true);
  pbCompress->setValue(0);
  lblProgress->setText(QStringLiteral("%1 → %2").arg(waveFile, mp3File));
  bool ok = false;
  std::thread worker([&, wave = waveFile.toStdString(), mp3 = mp3File.toStdString()] {
    try {
      orv::wavetools::CompressWaveToMp3(wave, mp3, [this](int percent, bool& cancel) {
        cancel = FCancelled.load();
        QMetaObject::invokeMethod(this, [this, percent] { emit Progress(percent); }, Qt::QueuedConnection);
      });
      ok = true;
    } catch (const std::exception& e) {
      if (!IsSilentException(e)) FError = QString::fromStdString(e.what());
    }
    // The window closes when the worker is done, whatever the outcome.
    QMetaObject::invokeMethod(this, [this] { done(0); }, Qt::QueuedConnection);
  });
  // Closing the window asks the worker to stop; the loop ends only when it has.
  exec();
  // The worker writes ok and FError without a lock; they are read after this join, when it can no
  // longer touch them.
  worker.join();
  btnCancel->setEnabled(false);
  return ok;
}

bool CompressWaveFile(QWidget* parent, const QString& waveFile, const QString& mp3File) {
  TMP3SaveForm form(parent);
  if (form.Compress(waveFile, mp3File)) return true;
  // A cancel that comes after the last block has been reported does not undo the work: Compress
  // then returns true and this test is not reached.
  if (!form.Cancelled())
    orv::dialogs::TDialogService::Instance().MessageBox(parent, form.Error(), QStringLiteral("Compressing wavefile"),
                                                        MB_OK | MB_ICONERROR);
  return false;
}
