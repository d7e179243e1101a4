/*
 * Records from an input device and, while writing is on, stores the samples in a wave file that
 * gets its name only when complete. Start opens the writer first and the device second; Qt's
 * readyRead then drives ReadAvailable, which cuts the bytes into whole samples, writes them and
 * keeps the last block. Stop, a failed write and a failed device all end in Finish, which commits
 * the file only when there was no error. TWaveFileWriter begins with a header of size zero and
 * fills in the true sizes in Commit.
 */
#include "platform/audio/WaveIn.h"


#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>


namespace orv::audio {

namespace {

// Serves both the filter in Devices and the source made in Start, so a listed device is opened
// with the very format it was asked about.
QAudioFormat QtFormat(const TPcmFormat& format) {
  QAudioFormat f;
  f.setSampleRate(format.Rate);
  f.setChannelCount(format.Channels);
  f.setSampleFormat(QAudioFormat::Int16);
  return f;
}

constexpr std::size_t kHeaderBytes = 44;

}  // namespace

// --- TWaveFileWriter ---

namespace {
// The safe save's errors as the audio layer's.
template <class F>
void AsAudioError(F&& f) {
  // EAbort is let through first, so that a cancel is not turned into an error with a message.
  try {
    f();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    throw EAudioError(e.what());
  }
}
}  // namespace

TWaveFileWriter::TWaveFileWriter(const std::string& fileName, const TPcmFormat& format)
    : FFileName(fileName), FFormat(format) {
  AsAudioError([&] { FFile = std::make_unique<orv::fileio::TSafeFile>(fileName); });
  // The header's sizes are written when the recording is complete: a pipe cannot take them.
  if (!FFile->Seekable())
    throw EAudioError("Cannot record into " + fileName + ": the wave header is completed at the end, which a pipe "
                      "cannot take.");
  // Holds the header's place with a data size of zero. It passes through Write, which counts it,
  // so the counter is set back to cover samples only.
  const std::vector<std::uint8_t> header = MakeWaveHeader(FFormat, 0);
  Write(header.data(), header.size());
  FDataBytes = 0;
}

TWaveFileWriter::~TWaveFileWriter() = default;   // without Commit the safe save removes its file

// FDataBytes grows only after a successful write. A failed one drops the file at once, and later
// calls to Write or Commit then report that it is not open.
void TWaveFileWriter::Write(const void* data, std::size_t bytes) {
  if (!FFile) throw EAudioError("The wave file " + FFileName + " is not open.");
  // The data chunk's size is a 32-bit field: the recording ends before it would overflow.
  if (FDataBytes + static_cast<std::int64_t>(bytes) > std::numeric_limits<std::uint32_t>::max() - 36)
    throw EAudioError("The recording " + FFileName + " is too long for a wave file (at most 4 GB).");
  AsAudioError([&] {
    try {
      FFile->Write(data, bytes);
    } catch (...) {
      FFile.reset();
      throw;
    }
  });
  FDataBytes += static_cast<std::int64_t>(bytes);
}

void TWaveFileWriter::Commit() {
  if (!FFile) throw EAudioError("The wave file " + FFileName + " is not open.");
  const std::vector<std::uint8_t> header = MakeWaveHeader(FFormat, FDataBytes);
  // The file moves into a local, so the writer is closed whatever follows; if a step throws, the
  // local's end discards the temporary file. The new header must be as long as the placeholder it
  // covers, or it would run into the samples.
  auto file = std::move(FFile);
  AsAudioError([&] {
    file->WriteAt(0, header.data(), header.size());
    file->Commit();
  });
}

// --- TWaveIn ---

TWaveIn::TWaveIn(QObject* parent) : QObject(parent), FLastBlock(Format()) { SetDevice(0); }

TWaveIn::~TWaveIn() {
  // A recording still running is completed: what was sampled is not thrown away.
  Stop();
}

// Device numbers count within this filtered list, not within all inputs of the system.
QList<QAudioDevice> TWaveIn::Devices() {
  QList<QAudioDevice> out;
  const QAudioFormat cd = QtFormat(Format());
  for (const QAudioDevice& d : QMediaDevices::audioInputs())
    if (d.isFormatSupported(cd)) out << d;
  return out;
}

bool TWaveIn::Available(QString* why) {
  if (!Devices().isEmpty()) return true;
  if (why) *why = QStringLiteral("No devices for recording audio data found.");
  return false;
}

// With no usable device FDevice becomes null, and Start looks again, so one plugged in later is
// found. A running recording keeps its source; the choice counts from the next Start.
void TWaveIn::SetDevice(int number) {
  const QList<QAudioDevice> devices = Devices();
  FDevice = devices.isEmpty() ? QAudioDevice() : devices.value(number < 0 || number >= devices.size() ? 0 : number);
}

void TWaveIn::SetWriting(bool writing) {
  FWriting = writing;
  // Does nothing when stopped, as Start opens the file itself. Writing switched off and on again
  // continues the same file, since the writer is kept; the samples between are simply missing from
  // it.
  if (!FSource || !writing || FWriter) return;
  QString why;
  if (!OpenWriter(why)) Finish(why);
}

bool TWaveIn::OpenWriter(QString& why) {
  if (FFileName.isEmpty()) {
    why = QStringLiteral("No file was chosen for the recording.");
    return false;
  }
  try {
    FWriter = std::make_unique<TWaveFileWriter>(FFileName.toStdString(), Format());
  } catch (const std::exception& e) {
    why = QString::fromStdString(e.what());
    return false;
  }
  FFileBytes = 0;
  return true;
}

// Multiplies before dividing to keep the milliseconds: at 44,100 Hz, 22050 samples give 500.
// Samples count whether or not they are written.
std::int64_t TWaveIn::Position() const { return FSamples * 1000 / Format().Rate; }

bool TWaveIn::Start() {
  if (FSource) return true;
  FError.clear();
  FCompleted = false;
  // Half a sample left from the last run would shift all that follow and swap or garble the
  // channels.
  FCarry.clear();
  if (FDevice.isNull()) SetDevice(0);
  if (FDevice.isNull()) {
    Available(&FError);
    return false;
  }
  FFileBytes = 0;
  // The file comes before the device, so a file that cannot be made leaves nothing running and
  // sends no signal.
  if (FWriting && !OpenWriter(FError)) return false;
  FSource = new QAudioSource(FDevice, QtFormat(Format()), this);
  connect(FSource, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
    if (state == QAudio::StoppedState && FSource && FSource->error() != QAudio::NoError)
      Finish(QStringLiteral("The recording device \"%1\" failed.").arg(FDevice.description()));
  });
  FStream = FSource->start();
  if (!FStream) {
    // Finish also drops the writer opened above without a commit. It emits Stopped, although
    // Started was not sent.
    Finish(QStringLiteral("The recording device \"%1\" cannot be opened.").arg(FDevice.description()));
    return false;
  }
  connect(FStream, &QIODevice::readyRead, this, &TWaveIn::ReadAvailable);
  emit Started();
  return true;
}

void TWaveIn::ReadAvailable() {
  if (!FStream) return;
  const QByteArray bytes = FStream->readAll();
  if (bytes.isEmpty()) return;
  FCarry.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const std::size_t align = static_cast<std::size_t>(Format().BlockAlign());
  // Only whole samples go on. With 4 bytes a sample, 10 bytes give two samples, and 2 bytes wait
  // in FCarry for the next read.
  const std::size_t whole = FCarry.size() / align * align;
  if (whole == 0) return;
  const std::int64_t samples = static_cast<std::int64_t>(whole / align);
  TWaveBuffer block(Format());
  block.Append(reinterpret_cast<const std::int16_t*>(FCarry.data()), samples);
  if (FWriter && FWriting) {
    try {
      FWriter->Write(FCarry.data(), whole);
      FFileBytes = FWriter->DataBytes();
    } catch (const std::exception& e) {
      FCarry.erase(0, whole);
      Finish(QString::fromStdString(e.what()));
      return;
    }
  }
  FCarry.erase(0, whole);
  FSamples += samples;
  FLastBlock = std::move(block);
}

void TWaveIn::Stop() {
  if (!FSource) return;
  // Takes what the device has already delivered before it is closed. If that write fails, Finish
  // has run with its error, and the call below returns at once without overwriting it.
  ReadAvailable();
  Finish(QString());
}

void TWaveIn::Finish(const QString& error) {
  if (!FSource) return;
  QAudioSource* source = FSource;
  // Cleared first, so a nested call returns at the top. The disconnect precedes stop so that the
  // source's own stop does not come back as a device failure.
  FSource = nullptr;
  FStream = nullptr;
  source->disconnect(this);
  source->stop();
  // The source may be inside one of its own signals: it goes later.
  source->deleteLater();
  FError = error;
  if (FWriter) {
    if (FError.isEmpty()) {
      try {
        FWriter->Commit();
        FCompleted = true;
      } catch (const std::exception& e) {
        FError = QString::fromStdString(e.what());
      }
    }
    // After an error the writer goes without Commit, which removes the temporary file. Stopped
    // comes last, when Running, Error and FileCompleted already show the outcome.
    FWriter.reset();
  }
  emit Stopped();
}

}  // namespace orv::audio
