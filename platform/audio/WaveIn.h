// Wave input over Qt Multimedia: samples the sound card at 44,100 Hz, 16 bits, stereo, reports
// its start and stop, keeps the last block for level, oscilloscope and spectrum displays, and
// writes what it samples into a wave file while writing is switched on.
//
// The wave file is written as the samples come, into a temporary file beside its name; when the
// input stops, the final RIFF header goes in and the file is renamed to its name. A recording
// that fails (the disk is full, the device goes away, the file would pass 4 GB) stops the input,
// leaves no file under the name and says why in Error(). Everything runs on the thread that owns
// the input (the sound server hands its data over through that thread's event loop).
#pragma once

#include <QAudioDevice>
#include <QList>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fileio/SafeFile.h"
#include "platform/audio/WaveBuffer.h"

class QAudioSource;
class QIODevice;

namespace orv::audio {

// A wave file written while it grows. Raises EAudioError naming the file when the temporary
// file cannot be made, a write fails or the data would not fit a wave file.
class TWaveFileWriter {
 public:
  TWaveFileWriter(const std::string& fileName, const TPcmFormat& format);
  ~TWaveFileWriter();  // without Commit: the temporary file is removed
  TWaveFileWriter(const TWaveFileWriter&) = delete;
  TWaveFileWriter& operator=(const TWaveFileWriter&) = delete;

  void Write(const void* data, std::size_t bytes);
  std::int64_t DataBytes() const { return FDataBytes; }
  // Writes the header of the data written, syncs, closes and renames the file to its name.
  void Commit();

 private:
  std::string FFileName;
  TPcmFormat FFormat;
  std::unique_ptr<orv::fileio::TSafeFile> FFile;   // null once committed or failed
  std::int64_t FDataBytes = 0;
};

class TWaveIn : public QObject {
  Q_OBJECT
 public:
  explicit TWaveIn(QObject* parent = nullptr);
  ~TWaveIn() override;

  // The input devices that take 44,100 Hz 16-bit stereo, in the system's order (the numbering
  // of the settings' record device).
  static QList<QAudioDevice> Devices();
  // Whether such a device exists; Why says why not.
  static bool Available(QString* why = nullptr);
  static TPcmFormat Format() { return {}; }

  // The device of that number; a number outside the list takes the first.
  void SetDevice(int number);
  QAudioDevice Device() const { return FDevice; }

  // The wave file the samples go to while writing is on; it takes effect at Start.
  void SetFileName(const QString& fileName) { FFileName = fileName; }
  QString FileName() const { return FFileName; }
  // Writing switched on while the input runs starts the file with the next samples (a file that
  // cannot be made stops the input with Error set); switched off, the samples that follow are
  // not written (the file is completed at Stop).
  void SetWriting(bool writing);
  bool Writing() const { return FWriting; }

  // Starts sampling (and, with writing on, the file). False with Error set when there is no
  // device or the file cannot be made; nothing runs then.
  bool Start();
  // Stops sampling; a file being written is completed (or, when that fails, removed with Error
  // set). Stopped follows.
  void Stop();
  bool Running() const { return FSource != nullptr; }

  // Milliseconds of audio sampled since this object was made (it never goes back).
  std::int64_t Position() const;
  // Bytes written to the current (or last) file.
  std::int64_t FileBytes() const { return FFileBytes; }
  // The last block of samples (empty before the first).
  const TWaveBuffer& LastBlock() const { return FLastBlock; }
  // Why the last recording failed or could not start; empty when it did not.
  QString Error() const { return FError; }
  // Set when the last Stop completed a file.
  bool FileCompleted() const { return FCompleted; }

 signals:
  void Started();
  void Stopped();

 private:
  void ReadAvailable();
  void Finish(const QString& error);
  // Makes the writer of FFileName; false with Why set when there is no name or no file.
  bool OpenWriter(QString& why);

  QAudioDevice FDevice;
  QAudioSource* FSource = nullptr;
  QIODevice* FStream = nullptr;
  std::unique_ptr<TWaveFileWriter> FWriter;
  QString FFileName;
  bool FWriting = false;
  bool FCompleted = false;
  QString FError;
  std::int64_t FSamples = 0;
  std::int64_t FFileBytes = 0;
  TWaveBuffer FLastBlock;
  std::string FCarry;  // bytes of a sample split between two reads
};

}  // namespace orv::audio
