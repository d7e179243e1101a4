// Wave output over Qt Multimedia: plays 16-bit PCM that a source hands out block by block.
//
// The sink pulls data on its own schedule; the source is called with a lock held, so whatever it
// reads (a wave buffer, an MP3 decoder) is used by one thread at a time as long as the owner
// also takes Lock() around its own use of it (positioning, stopping). Without an audio output
// device (a machine without sound, the test platform) Open fails with a text saying so and no
// signal is sent: playback is then not available, never waited for.
#pragma once

#include <QAudioDevice>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/WaveBuffer.h"

class QAudioSink;

namespace orv::audio {

class TWaveOut : public QObject {
  Q_OBJECT
 public:
  // Fills Dest with up to Count samples; returns how many (0: the stream has ended).
  using TSource = std::function<std::int64_t(std::int16_t* dest, std::int64_t count)>;

  explicit TWaveOut(QObject* parent = nullptr);
  ~TWaveOut() override;

  // Whether an output device exists; Why says why not.
  static bool Available(QString* why = nullptr);
  // The output a stored play-device number names: the number counts the system's outputs that
  // play CD audio (44,100 Hz, stereo, 16 bits), as the settings dialog lists them; a number out
  // of that range (or -1) names the default output.
  static QAudioDevice OutputDevice(int number);
  // Of outputs in the system's order, each playing CD audio or not: the place of the one the
  // number names, -1 for the default output.
  static int OutputIndex(const QList<bool>& playsCdAudio, int number);
  // The output Open uses from now on (OutputDevice of the number).
  void SetDeviceNumber(int number) { FDeviceNumber = number; }
  // Prepares the output for Format; false with Error set when there is no device.
  bool Open(const TPcmFormat& format, TSource source, QString* error = nullptr);
  void Start();
  void Pause();
  void Restart();
  void Stop();
  void Close();
  bool Playing() const;
  bool Paused() const;
  // Samples played since Start.
  std::int64_t Position() const;
  // Why the last stream ended before its source ran dry: the text of what the source raised;
  // empty when it ended by itself or was stopped.
  QString Error();
  // The lock the source runs under.
  std::mutex& Lock() { return FLock; }

 signals:
  void Started();
  void PausedChanged(bool paused);
  void Stopped();

 private:
  class TPullDevice;
  // The device belongs to the sink; both go together, later, as the sink may be closed from
  // inside one of its own signals (the end of the stream).
  TPullDevice* FDevice = nullptr;
  int FDeviceNumber = -1;
  QAudioSink* FSink = nullptr;
  TPcmFormat FFormat;
  std::mutex FLock;
  bool FPlaying = false;
  bool FPaused = false;
  QString FError;  // under FLock
};

}  // namespace orv::audio
