// The disc size bar of the main window: how much of a disc the selected project fills, or what
// the disc in the selected drive holds, with a ruler in megabytes, sectors or minutes.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QMenu;
class TTreeVCD;
class TTrackSizes;

// What the bar draws: the capacity, the sector size of the scale, and the tracks in order
// (Sectors -1: unknown, drawn red as 20000 sectors).
struct TSizeBarTrack {
  std::int64_t Sectors = -1;
  QString Hint;
};
struct TSizeBarContents {
  std::int64_t Capacity = 333000;
  std::int32_t SectorSize = 2048;  // of the ruler
  std::vector<TSizeBarTrack> Tracks;
  // The labels' sector size and total: a project's largest track sector size (at least 2048)
  // and its known sizes; a disc's own sector size and its tracks of known size.
  std::int32_t LabelSectorSize = 2048;
  std::int64_t TotalSectors = 0;
};

// The capacity of a disc type code of a drive: every DVD kind (3 DVD-ROM, 4 DVD-R, 5 DVD+RW,
// 6 DVD-RAM, 7 DVD-RW) 2,295,104 sectors (a 4.7 GB DVD), anything else 333,000.
std::int64_t DiscCapacityOfType(int discType);
// A disc track as the drive reports it: its size (-1 unknown) and mode (1 audio).
struct TDiscTrackSize {
  std::int64_t Sectors = -1;
  int Mode = 0;
};
TSizeBarContents DiscContents(int discType, const std::vector<TDiscTrackSize>& tracks);
TSizeBarContents ProjectContents(TTreeVCD* project);
// The text of a size label: 0 "%.0n MB" of the bytes, 1 "%.0n" of the sectors, 2 "m:ss".
QString SizeLabelText(int scaleUnit, std::int64_t sectors, std::int32_t sectorSize);

class TVCDSizeBox : public QWidget {
  Q_OBJECT
 public:
  explicit TVCDSizeBox(QWidget* parent = nullptr);
  TSizeBarContents Contents;
  bool HasContents = false;
  int ScaleUnit = 0;
  bool ShowCaptions = true;
  bool Device = false;
  // The track whose hint is shown (-1 none).
  int HintTrack = -1;
  // The index of the track at X by the hint rule, -1 for none.
  int TrackAt(int x) const;
  // The segments as painted (left, right) for tests; an overflow ends the list.
  std::vector<std::pair<int, int>> Segments;
  bool Overflow = false;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};

class TVCDSizePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TVCDSizePanel(QWidget* parent = nullptr);
  ~TVCDSizePanel() override;
  TVCDSizeBox* pbVCDSize = nullptr;
  QLabel* VCDSizeLabel = nullptr;
  QLabel* VCDMaxSizeLabel = nullptr;
  QMenu* SizeBoxPopup = nullptr;
  TTrackSizes* Sizes() const { return FSizes; }

  // The contents of a drive's disc (the drive views call it for the selected drive).
  void ShowDisc(int discType, const std::vector<TDiscTrackSize>& tracks);
  void SetScaleUnit(int unit);
  void SetShowCaptions(bool on);
  // Reads the monitor's project again and sets the labels.
  void UpdateLabels();

 private:
  void FitHeight();
  TTrackSizes* FSizes;
};
