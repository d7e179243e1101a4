// The track player that fills the list area when an audio track of an inserted disc is shown.
//
// Digital playback reads the track's sectors through the drive's read procedure and plays them
// through the system's default audio output (Qt Multimedia) in 16-bit stereo at 44,100 Hz;
// without a read procedure or an audio output only the drive's own playback is offered, which a
// virtual drive reports (position and status) without producing sound.
//
// Position: the sector source (TTrackAudioSource) alone moves the read position while it plays;
// the shown position is where the output has got to (the samples it has played), so the sectors
// queued in the output are never counted twice. Seeking stops the output, moves the source and
// starts again. Main thread only, except TTrackAudioSource::readData, which runs where the
// output pulls.
#pragma once

#include <QIODevice>

#include "platform/audio/WaveBuffer.h"
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QAudioSink;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TExtTrackBar;
class TTreeCDTrack;
namespace orv::wavetools {
class TOscilloscopeView;
}

// The audio of a sector range [start, end) of one track as a stream of PCM bytes: read 16
// sectors at a time (10 attempts each), the last chunk as short as the range's end leaves it.
// A chunk that cannot be read ends the stream (Failed()).
class TTrackAudioSource : public QIODevice {
  Q_OBJECT
 public:
  TTrackAudioSource(ICDRomDevice* device, std::int32_t start, std::int32_t end, QObject* parent = nullptr);
  // Whether the drive hands out a read procedure.
  bool Usable() const { return FRead.Proc != nullptr; }
  // Moves the next sector to read (within the range); drops what was read ahead.
  void Seek(std::int32_t sector);
  std::int32_t Current() const { return FCurrent.load(); }
  bool Failed() const { return FFailed.load(); }
  // Up to Samples stereo samples of the stream from byte Offset on (bytes from the stream's
  // start, as the output counts what it has played), when they are still kept; else empty.
  orv::audio::TWaveBuffer BlockAt(std::int64_t offset, std::int64_t samples) const;
  bool atEnd() const override;
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  bool Fill();  // guarded by FLock

  ComPtr<ICDRomDevice> FDevice;
  TProcEntry<TReadProc> FRead;
  bool FSwapBytes = false;
  const std::int32_t FStart, FEnd;
  mutable std::mutex FLock;
  std::vector<std::uint8_t> FBuffer;   // guarded by FLock: read, not yet handed out
  std::size_t FOffset = 0;             // guarded by FLock
  // The bytes handed out last (a ring of the output's buffer and more: the displays follow what
  // plays, not what is read ahead) and how many were handed out in all.
  std::vector<std::uint8_t> FHistory;  // guarded by FLock
  std::int64_t FHandedOut = 0;         // guarded by FLock
  std::atomic<std::int32_t> FCurrent;  // the next sector to read
  std::atomic<bool> FFailed{false};
};

class TTrackPlayForm : public QWidget {
  Q_OBJECT
 public:
  TTrackPlayForm(ICDRomDevice* device, TTreeCDTrack* track, QWidget* parent = nullptr);
  ~TTrackPlayForm() override;

  QLabel *Label1, *LengthLabel, *PosLabel, *SizeLabel, *SelLenLabel, *SectorsLabel;
  TExtTrackBar* trbPlayposition;
  QCheckBox* cbReadDigital;
  QPushButton *SaveAsBtn, *btnPlay, *btnStop, *btnStartSelection, *btnStopSelection;
  QWidget* pnlDigitalplay;
  // In the digital panel: the level meters of the left and right channel (dB below full scale,
  // -60 to 0), their scale and the oscilloscope of what plays.
  QProgressBar *MMLevel1, *MMLevel2;
  QWidget* MMLevelScale1;
  orv::wavetools::TOscilloscopeView* MMOscope1;

  bool Digital = false;
  std::int32_t StartSector = 0, EndSector = 0, SelectionLength = 0;
  // The position the display shows, in sectors from StartSector.
  std::int32_t Position() const;
  bool Playing() const { return FPlaying; }
  // The audio source of a digital playback, else null.
  TTrackAudioSource* Source() const { return FSource; }

  void btnPlayClick();
  void btnStopClick();
  void btnStartSelectionClick();
  void btnStopSelectionClick();
  void SaveAsBtnClick();
  // Moves the position (sectors from the start), as a release of the position bar does.
  void SeekTo(std::int32_t position);
  void UpdateDisplay();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void StartDigital();
  void OutputStopped();
  void TimerTick();
  void ShowLevels();

  ComPtr<ICDRomDevice> FDevice;
  TTreeCDTrack* FTrack;
  QTimer* FTimer;
  QAudioSink* FSink = nullptr;
  TTrackAudioSource* FSource = nullptr;
  std::int32_t FPlayFrom = 0;      // where the output started (digital)
  std::int32_t FCurrentSector = 0; // analog position, and where a digital play starts next
  bool FPlaying = false;
};
