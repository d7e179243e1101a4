// TSimpleWavePlayForm: the player of an audio track whose source is an MP3 file (or a wave file
// when the wave editor is not used): position, time display, levels, oscilloscope, spectrum, and the
// conversion of an MP3 source into a wave file through the track node's callback.
//
// Positions are milliseconds. An MP3 file is decoded while it plays; the decoder is read by the
// output and positioned by the window, always under the output's lock, so one thread at a time
// uses it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/WaveBuffer.h"

class QAction;
class QLabel;
class QProgressBar;
class QSlider;
class QTimer;
class TTreeAudioTrack;

namespace orv::audio {
class TCDAudioDecoder;
class TWaveOut;
}  // namespace orv::audio
namespace orv::wavetools {
class TOscilloscopeView;
class TSpectrumView;
}

class TSimpleWavePlayForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSimpleWavePlayForm(QWidget* parent = nullptr);
  ~TSimpleWavePlayForm() override;

  // Raise naming the file when it cannot be opened (an MP3 file: "The audio file "%s" is invalid.").
  void SetWaveFile(const QString& fileName);
  // An empty name releases the decoder.
  void SetMP3File(const QString& fileName);

  QPointer<QAction> PlayAction, PauseAction, StopAction, ExtractAction;
  std::function<void(TSimpleWavePlayForm*)> ExtractCallback;

  std::int64_t LengthMs() const { return FLengthMs; }
  std::int64_t LocatorMs() const { return FLocatorMs; }
  // Moves the locator as the user does: the position of the wave or the decoder follows.
  void MoveLocator(std::int64_t ms);
  // The decoder's position in bytes of CD audio (-1 without an MP3 file).
  std::int64_t DecoderBytePosition();
  bool Playing() const;
  QString LedText() const;  // "min:sec.hsec" as the LED panels show it
  QLabel* StatusLabel() const { return lblStatus; }

 public slots:
  void btnPlayClick();
  void btnPauseClick();
  void btnStopClick();
  // "Convert to uncompressed wave file": PlayAction off, then the callback.
  void ExtractMP3();

 private:
  void SetLocator(std::int64_t ms);
  void OnTimer();
  void OnStopped();
  void Enable(QAction* action, bool on);

  QString FWaveFileName, FMP3FileName;
  orv::audio::TWaveFileInfo FWaveInfo;
  std::unique_ptr<orv::audio::TCDAudioDecoder> FDecoder;
  orv::audio::TWaveBuffer FLastBlock;  // the last block handed to the output (under its lock)
  std::int64_t FLengthMs = 0, FLocatorMs = 0, FLocatorAtStart = 0, FWavePos = 0;
  orv::audio::TWaveOut* mmwoPlay = nullptr;
  QTimer* htmPlay = nullptr;
  QSlider* pnlLocator = nullptr;
  QLabel *ledMin = nullptr, *ledSec = nullptr, *ledHSec = nullptr, *lblStatus = nullptr;
  QProgressBar *MMLevel1 = nullptr, *MMLevel2 = nullptr;
  orv::wavetools::TSpectrumView* MMSpectrum1 = nullptr;
  orv::wavetools::TOscilloscopeView* MMOscope1 = nullptr;
};

// Entry point: a player for an audio track (MP3 or wave source); raises when the file cannot be
// opened (the caller frees nothing: the form is deleted before the exception leaves).
TSimpleWavePlayForm* OpenTrackPlayer(QWidget* parent, TTreeAudioTrack* track);
