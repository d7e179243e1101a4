/*
 * Plays 16-bit samples through a Qt audio sink that pulls them from a source callback. Open picks
 * the device and builds the sink together with a TPullDevice around the source; Start sets it
 * going, and the sink's reads then call the source under FLock. When the source gives nothing more
 * or throws, the pull device marks the end, the sink falls idle and the state handler calls Stop.
 * The exception's text waits in FError, guarded by the same lock.
 */
#include "platform/audio/WaveOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <exception>

namespace orv::audio {

// The device the sink pulls from: each read asks the source under the lock.
class TWaveOut::TPullDevice : public QIODevice {
 public:
  TPullDevice(TWaveOut& owner, TSource source) : FOwner(owner), FSource(std::move(source)) {}
  bool Ended() const { return FEnded; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const int align = FOwner.FFormat.BlockAlign();
    // Asks for whole samples only: room for 4098 bytes at 4 bytes a sample is 1024 samples, so
    // 4096 bytes are filled. After the end the source is not called again.
    const std::int64_t want = maxSize / align;
    if (want <= 0 || FEnded) return 0;
    std::int64_t got = 0;
    {
      std::lock_guard<std::mutex> guard(FOwner.FLock);
      // A source that raises (a file that went away or became shorter) ends the stream: the
      // exception must not unwind through the sink, and its text is kept for the owner.
      try {
        got = FSource(reinterpret_cast<std::int16_t*>(data), want);
      } catch (const std::exception& e) {
        FOwner.FError = QString::fromStdString(e.what());
        got = 0;
      }
    }
    // The flag must be set before returning, because the state handler tells the end of the stream
    // by it.
    if (got <= 0) {
      FEnded = true;
      return 0;
    }
    return got * align;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  // The length is not known ahead, so a fixed 65536 says that data can be had until the end is
  // reached.
  qint64 bytesAvailable() const override { return FEnded ? 0 : 1 << 16; }
  bool isSequential() const override { return true; }

 private:
  TWaveOut& FOwner;
  TSource FSource;
  bool FEnded = false;
};

TWaveOut::TWaveOut(QObject* parent) : QObject(parent) {}

TWaveOut::~TWaveOut() { Close(); }

bool TWaveOut::Available(QString* why) {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) {
    if (why) *why = QStringLiteral("No audio output device is available: playback is not possible.");
    return false;
  }
  return true;
}

int TWaveOut::OutputIndex(const QList<bool>& playsCdAudio, int number) {
  if (number < 0) return -1;
  // Counts only outputs that play CD audio, as the number is raised only for those. For yes, no,
  // yes the number 1 gives place 2, and the number 2 gives -1.
  for (int i = 0, seen = 0; i < playsCdAudio.size(); ++i)
    if (playsCdAudio[i] && seen++ == number) return i;
  return -1;
}

QAudioDevice TWaveOut::OutputDevice(int number) {
  const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
  QAudioFormat cd;
  cd.setSampleRate(44100);
  cd.setChannelCount(2);
  cd.setSampleFormat(QAudioFormat::Int16);
  QList<bool> plays;
  for (const QAudioDevice& d : outputs) plays << d.isFormatSupported(cd);
  const int index = OutputIndex(plays, number);
  return index >= 0 ? outputs[index] : QMediaDevices::defaultAudioOutput();
}

bool TWaveOut::Open(const TPcmFormat& format, TSource source, QString* error) {
  // The previous stream is closed before anything is checked, so a failed Open leaves no output at
  // all.
  Close();
  if (!Available(error)) return false;
  QAudioFormat f;
  f.setSampleRate(format.Rate);
  f.setChannelCount(format.Channels);
  f.setSampleFormat(QAudioFormat::Int16);
  const QAudioDevice device = OutputDevice(FDeviceNumber);
  if (!device.isFormatSupported(f)) {
    if (error)
      *error = QStringLiteral("The audio output \"%1\" cannot play %2 Hz with %3 channels.")
                   .arg(device.description())
                   .arg(format.Rate)
                   .arg(format.Channels);
    return false;
  }
  // Must be set before the sink starts, since the pull device divides by its block size.
  FFormat = format;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FError.clear();
  }
  FSink = new QAudioSink(device, f, this);
  FDevice = new TPullDevice(*this, std::move(source));
  FDevice->setParent(FSink);
  FDevice->open(QIODevice::ReadOnly);
  connect(FSink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
    // The source ran dry: the stream has ended by itself.
    if (state == QAudio::IdleState && FDevice && FDevice->Ended()) Stop();
  });
  return true;
}

// Does nothing before Open or while playing. A stream that ran to its end needs a new Open,
// because the pull device's end mark is not taken back.
void TWaveOut::Start() {
  if (!FSink || FPlaying) return;
  FSink->start(FDevice);
  FPlaying = true;
  FPaused = false;
  emit Started();
}

void TWaveOut::Pause() {
  if (!FPlaying || FPaused) return;
  FSink->suspend();
  FPaused = true;
  emit PausedChanged(true);
}

void TWaveOut::Restart() {
  if (!FPlaying || !FPaused) return;
  FSink->resume();
  FPaused = false;
  emit PausedChanged(false);
}

void TWaveOut::Stop() {
  if (!FPlaying) return;
  // Cleared before the sink stops, so a state change sent from within stop finds nothing to do and
  // Stopped goes out once.
  FPlaying = false;
  FPaused = false;
  FSink->stop();
  emit Stopped();
}

void TWaveOut::Close() {
  Stop();
  // The pointers are cleared at once though the sink lives until the event loop runs, so later
  // calls treat the output as closed.
  if (FSink) FSink->deleteLater();
  FSink = nullptr;
  FDevice = nullptr;
}

QString TWaveOut::Error() {
  std::lock_guard<std::mutex> guard(FLock);
  return FError;
}

bool TWaveOut::Playing() const { return FPlaying; }
bool TWaveOut::Paused() const { return FPaused; }

std::int64_t TWaveOut::Position() const {
  if (!FSink) return 0;
  // Multiplies before dividing: 500,000 microseconds at 44,100 Hz are 22050 samples. After Close
  // the position is 0.
  return FSink->processedUSecs() * FFormat.Rate / 1000000;
}

}  // namespace orv::audio
