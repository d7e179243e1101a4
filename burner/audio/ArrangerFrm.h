// TArrangerForm ("Audio arranger"): an audio project as a multi-track arrangement of its wave
// files on a common time line. The user plays the mix, selects, moves and removes samples, adds
// samples, sets markers A and B and track markers, and merges the mix between A and B into a
// new disc project ("<project> (Mixed).vcd") with one gapless audio track per part.
// TMarkerListForm ("Edit track marks") lists the track markers with their times.
//
// The merge renders on a worker thread with its progress shown; Stop cancels it and removes
// what it wrote. Playing after a merge plays the arrangement again.
//
// Entry point: OpenArranger (the project's arrangement). The merged project goes to OnMerged;
// without a handler the form keeps it in MergeProject.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "burner/audio/Arrangement.h"

class QLabel;
class QMenu;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QTreeWidget;
class QTimer;
class TTreeVCD;

namespace orv::wavetools {
class TOscilloscopeView;
class TSpectrumView;
}  // namespace orv::wavetools
namespace orv::audio {
class TWaveOut;
}

// The arranger control: rows of samples, a time ruler, the marker panel and the locator.
class TArrangerView : public QWidget {
  Q_OBJECT
 public:
  explicit TArrangerView(orv::wavetools::TArrangement& arrangement, QWidget* parent = nullptr);
  std::int64_t Locator() const { return FLocator; }
  void SetLocator(std::int64_t position);
  bool EditMode() const { return FEditMode; }
  void SetEditMode(bool on) { FEditMode = on; }
  std::int64_t PositionAt(int x) const;
  int XOf(std::int64_t position) const;
  // The row under a point of the sample area (-1 on the ruler or the marker panel).
  int RowAt(int y) const;
  int SampleAt(const QPoint& p) const;
  static constexpr int kRuler = 18, kMarkerPanel = 18, kRow = 48;

 signals:
  void LocatorChanged(std::int64_t position);
  void SampleMenu(const QPoint& global, int row);
  void MarkerMenu(const QPoint& global, int x);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  orv::wavetools::TArrangement& FArr;
  std::int64_t FLocator = 0;
  bool FEditMode = false;
  int FDragSample = -1;
  std::int64_t FDragOffset = 0;
};

class TArrangerForm : public QWidget {
  Q_OBJECT
 public:
  explicit TArrangerForm(QWidget* parent = nullptr);
  ~TArrangerForm() override;

  TTreeVCD* Project = nullptr;
  std::unique_ptr<TTreeVCD> MergeProject;
  std::function<void(std::unique_ptr<TTreeVCD>)> OnMerged;
  orv::wavetools::TArrangement& Arrangement() { return FArr; }
  TArrangerView* View() const { return Arranger; }
  QLabel* StatusLabel() const { return lblStatus; }
  double Zoom() const { return FZoom; }
  QScrollArea* Scroller() const { return ScrollPanel; }
  // Takes the project's audio tracks; what cannot be placed is told in the status line.
  void LoadProject(TTreeVCD* project);

  // Folders of the merge (defaults: the default project and audio sample folders).
  QString ProjectFolder, SamplesFolder;
  int Mode = 0;  // 0 idle or playing, 3 merging

 public slots:
  void btnPlayClick();
  void btnStopClick();
  void btnAddSampleClick();
  void btnRemoveSampleClick();
  void btnAddTrackClick();
  void btnJoinTrackClick();
  void btnMergeClick();
  void SetMarkerA(std::int64_t position);
  void SetMarkerB(std::int64_t position);
  // The zoom: 1 shows the whole arrangement in the window, 2 half of it (scrolled), ...
  void SetZoom(double zoom);
  void ZoomIn();
  void ZoomOut();

 signals:
  // A merge runs from MergeStarted to MergeFinished (the window's event loop turns meanwhile).
  void MergeStarted();
  // How far the merge is (0 to 100 of the part being rendered) and the text that tells it.
  void MergeProgress(int percent, const QString& text);
  void MergeFinished(bool ok);

 private:
  void UpdateTime(std::int64_t position);
  // The arranger as wide as the zoom makes it, as high as the scroll panel.
  void FitArranger();
  // The levels, oscilloscope and spectrum of the arrangement at a position (-1: nothing plays).
  void ShowOutput(std::int64_t at);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void ShowStatus(const QString& text, bool error = false);

  orv::wavetools::TArrangement FArr;
  TArrangerView* Arranger = nullptr;
  QScrollArea* ScrollPanel = nullptr;
  QProgressBar *Level1 = nullptr, *Level2 = nullptr;
  orv::wavetools::TOscilloscopeView* Oscope1 = nullptr;
  orv::wavetools::TSpectrumView* Spectrum1 = nullptr;
  std::shared_ptr<orv::wavetools::TMixFiles> FPlayFiles;  // what the output plays from
  double FZoom = 1;
  orv::audio::TWaveOut* WaveOut = nullptr;
  QTimer* htmLocator = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblStatus = nullptr;
  QProgressBar* pbMerge = nullptr;
  QToolButton* btnJoinTrack = nullptr;
  std::int64_t LocatorAtStart = 0, FPlayPos = 0;
  std::atomic<bool> FCancelMerge{false};
};

class TMarkerListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMarkerListForm(QWidget* parent = nullptr);
  void SetArranger(const orv::wavetools::TArrangement* arrangement);
  QTreeWidget* List() const { return lvMarkers; }

 private:
  const orv::wavetools::TArrangement* FArr = nullptr;
  QTreeWidget* lvMarkers = nullptr;
  QLabel *lblStart = nullptr, *lblEnd = nullptr;
};

TArrangerForm* OpenArranger(QWidget* parent, TTreeVCD* project);
