// TWaveEditForm: the audio editor of a wave-file track, shown in the main window's list area.
//
// The wave is edited in memory (cut, copy, paste, normalise, a volume envelope, panning, the
// effect chain and the equalisers); "Save" writes the processed audio back into the file, the
// previous version kept as "<name>.~wav", or, with split points, into one file per part
// ("<name>-0.wav", ...), each of which becomes an audio track of the project in place of the
// edited one and carries its index marks. Existing part files are replaced only after a question.
// Playback runs over Qt Multimedia; without an audio device the editor says so and stays usable.
//
// Entry points: OpenWaveEditor (a wave file) and OpenWaveEditorForTrack (an audio track of a
// project; the track's index marks are edited, its project gets the split parts).
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Effects.h"
#include "platform/audio/WaveBuffer.h"

class QAction;
class QLabel;
class QProgressBar;
class QScrollBar;
class QSlider;
class QTimer;
class TTreeAudioTrack;
class TTreeVCD;
class TWaveEffectsForm;

namespace orv::audio {
class TWaveOut;
}
namespace orv::wavetools {
class TMarkBar;
class TMarkerPanel;
class TOscilloscopeView;
class TSpectrogramView;
class TSpectrumView;
class TWaveView;
class TEnvelopeView;
class TTimePanel;
}  // namespace orv::wavetools

class TWaveEditForm : public QWidget {
  Q_OBJECT
 public:
  // The wave panel's height (pixels) up to which the marker panel and the zoom time ruler are
  // hidden, leaving the zoomed wave the room.
  static constexpr int kWavePanelRulersHeight = 200;

  explicit TWaveEditForm(QWidget* parent = nullptr);
  ~TWaveEditForm() override;

  // Context of the edited track (all may stay unset for a plain wave file).
  TTreeVCD* Project = nullptr;
  TTreeAudioTrack* Track = nullptr;
  int TrackNumber = 1;
  QPointer<QAction> PlayAction, SaveAction;

  // Loads a wave file unless it is the one loaded; false (the text in LastError, shown in the
  // editor's status line) when it cannot be read.
  bool LoadWaveFile(const QString& fileName);
  QString WaveFileName() const { return FWaveFileName; }
  QString LastError() const { return FLastError; }

  const orv::audio::TWaveBuffer& Wave() const { return FWave; }
  const std::vector<std::int64_t>& SplitPoints() const { return FSplitPoints; }
  const std::vector<std::int32_t>& IndexMarks() const { return FIndexMarks; }
  void SetIndexMarks(std::vector<std::int32_t> marks);
  std::int64_t Locator() const { return FLocator; }
  void SetLocator(std::int64_t position);
  // Markers A and B: the play range (Play starts at the locator when it lies within them, else
  // at A, and ends at B), shown in the marker panel over the zoom view and in both wave views.
  std::int64_t MarkerA() const { return FMarkerA; }
  std::int64_t MarkerB() const { return FMarkerB; }
  void SetMarkers(std::int64_t a, std::int64_t b);
  // The selection of the zoom view ([start, end), -1 for none).
  void SetSelection(std::int64_t start, std::int64_t end);
  std::int64_t ZoomFrom() const;
  std::int64_t ZoomTo() const;
  const orv::audio::TEffectSettings& Effects() const { return FEffects; }
  void SetEffects(const orv::audio::TEffectSettings& settings);
  std::vector<orv::audio::TEnvelopePoint> Envelope() const { return FEnvelope; }
  // The envelope menu: "Reset" (the initial points, the level slider at 0), "Clear" (no points).
  void ResetEnvelope();
  void ClearEnvelope();
  bool Playing() const;
  TWaveEffectsForm* EffectsForm();
  QLabel* StatusLabel() const { return lblStatus; }
  // Long work runs (building the display of a wave being loaded, the normalise scan).
  bool Working() const { return FWorking; }
  // The normalise scan runs ("Stop" ends it).
  bool Scanning() const { return FScanning; }
  // Ends the running work at its next block, as if it had not been started (the editor going away).
  void CancelWork() { FCancelWork = true; }

 public slots:
  void btnPlayClick();
  void btnPauseClick();
  void btnStopClick();
  void btnSaveWaveClick();
  void btnNoZoomClick();
  void SpeedButton5Click();
  void btnZoomInClick();
  void btnZoomOutClick();
  void btnSetIndexClick();
  void SpeedButton2Click();
  void btnSplitTrackClick();
  void btnJoinTrackClick();
  void acNormalizeWave();
  // Shows the effects window on page Tag: 1 Pitch, 2 Reverb, 3 Flanger, 4 Delay, 5 Phase
  // shifting, 6 Denoise/Decrackle.
  void EffectClick(int tag);
  void CutClick();
  void CopyClick();
  void PasteClick();
  void SpeedButton1Click();
  void btnJumpToIndexClick();

 signals:
  // The edited track was saved as parts and replaced by them (Track is null from then on).
  void TracksReplaced();
  // Long work runs on a worker from WorkStarted to WorkFinished while the window's event loop
  // turns; WorkProgress gives its percentage and the text that tells it ("Preparing audio file
  // (40%)", "Searching maximum values (40%)").
  void WorkStarted();
  void WorkProgress(int percent, const QString& text);
  void WorkFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  // The middle row: the wave panel two thirds of the editor's width, the display panel the
  // rest; in the display panel the spectrum and the spectrogram a third each of its height less
  // 32 pixels, the oscilloscope what is left. The marker panel and the zoom time ruler are shown
  // only while the wave panel is higher than kWavePanelRulersHeight.
  void ArrangePanels();
  void AddIndexMark(std::int64_t position);
  void RemoveIndexAt(std::int64_t pressed);
  void AddSplitPoint(std::int64_t position);
  void RemoveSplitAt(std::int64_t pressed);
  void SetZoom(std::int64_t from, std::int64_t to);
  void RefreshBars();
  void RefreshViews();
  void UpdateSpectrum();
  void ShowOutput(const orv::audio::TWaveBuffer& block);
  void OnTimer();
  void OnOutputStopped();
  void SetEnvelopeLevel(int slider);
  orv::audio::TWaveBuffer Processed();
  // Processed() a block at a time, for blocks asked for in order from the start (44100 samples,
  // the size Processed() feeds the effects with); the wave must keep its length.
  std::function<orv::audio::TWaveBuffer(std::int64_t, std::int64_t)> ProcessedBlocks();
  bool EnvelopeIsUnity() const;
  // Whether saving writes the wave as it is in memory (no envelope, no effect).
  bool ProcessingKeepsWave() const;
  // After a save that put the envelope and the effects into the file and the wave: the envelope
  // flat, every effect off (their settings kept), the controls showing it.
  void ForgetAppliedProcessing();
  void ShowStatus(const QString& text);
  void ShowError(const QString& text);
  void SaveParts(const orv::audio::TWaveBuffer& processed, double lengthRatio);
  // Runs Work on a worker thread while the event loop turns. Work reports how far it is with
  // Progress (done of total), which answers false when the work is to end early. Text holds
  // "%1" for the percentage. Work's exception is raised again here.
  enum class TWorkEnd { Done, Cancelled, Gone };  // Gone: the editor was freed meanwhile
  using TWorkProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
  TWorkEnd RunWork(const QString& text, const std::function<void(const TWorkProgress& progress)>& work);
  // The wave's samples read again from the file it was just saved to, as long work.
  TWorkEnd ReadBackSaved(const std::string& file);

  orv::audio::TWaveBuffer FWave;
  orv::audio::TWaveBuffer FClipboard;
  QString FWaveFileName, FLastError;
  std::vector<std::int64_t> FSplitPoints;
  std::vector<std::int32_t> FIndexMarks;
  std::vector<orv::audio::TEnvelopePoint> FEnvelope;
  orv::audio::TEffectSettings FEffects;
  int SelectedIndex = 0;
  std::int64_t FLocator = 0, FLocatorAtStart = 0, FPlayPos = 0, FPlayEnd = 0;
  std::int64_t FMarkerA = 0, FMarkerB = 0;
  std::int64_t FLastSelStart = -1, FLastSelEnd = -1;
  bool FSaving = false;
  bool FWorking = false, FScanning = false;
  std::atomic<bool> FCancelWork{false};
  std::thread FWorker;

  std::unique_ptr<orv::audio::TEffectChain> FChain;
  orv::audio::TWaveOut* mmwoPlay = nullptr;
  QTimer* mmHiTimer = nullptr;
  TWaveEffectsForm* FEffectsForm = nullptr;

  QWidget *pnlMiddle = nullptr, *pnlWave = nullptr, *pnlDisplay = nullptr;
  orv::wavetools::TWaveView* FullViewWaveEditor = nullptr;
  orv::wavetools::TWaveView* ZoomViewWaveEditor = nullptr;
  orv::wavetools::TEnvelopeView* VolumeView = nullptr;
  orv::wavetools::TTimePanel *FullViewTimePanel = nullptr, *ZoomViewTimePanel = nullptr;
  orv::wavetools::TMarkerPanel* LocatorPanel = nullptr;
  QScrollBar* ScrollPanel = nullptr;
  QLabel* ScrollCaption = nullptr;
  orv::wavetools::TMarkBar* pbIndex = nullptr;
  orv::wavetools::TMarkBar* pbTrack = nullptr;
  orv::wavetools::TSpectrumView* MMSpectrum1 = nullptr;
  orv::wavetools::TSpectrogramView* MMSpectrogram1 = nullptr;
  orv::wavetools::TOscilloscopeView* MMOscope1 = nullptr;
  QProgressBar *MMLevel1 = nullptr, *MMLevel2 = nullptr;
  orv::audio::TWaveBuffer FLastBlock;  // the last block handed to the output (under its lock)
  QSlider* slEnvelope = nullptr;
  QSlider* slPanorama = nullptr;
  QSlider* sll[orv::audio::kEqBands] = {};
  QSlider* slr[orv::audio::kEqBands] = {};
  QLabel* lblStatus = nullptr;
  QLabel* lblTime = nullptr;
};

// A wave editor for a wave file, as a child of Parent; the file's error is in its status line.
TWaveEditForm* OpenWaveEditor(QWidget* parent, const QString& waveFile);
// A wave editor for an audio track with a wave source: the track's marks, number and project.
TWaveEditForm* OpenWaveEditorForTrack(QWidget* parent, TTreeAudioTrack* track);
// The same in two steps: the editor with the track's context, then the track's wave loaded into
// it with its marks (false when it could not be read).
TWaveEditForm* CreateWaveEditorForTrack(QWidget* parent, TTreeAudioTrack* track);
bool LoadTrackWave(TWaveEditForm* form);
