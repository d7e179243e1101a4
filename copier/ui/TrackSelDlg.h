// "Destination Media": the blank destination disc has fewer free sectors than the copy needs.
// The user retries with another disc, ignores the size, truncates the source data to the free
// space, or picks the tracks to copy; the summary shows the selection's size as it changes.
// OK on "Select Tracks to Copy" needs at least one track and a selection that fits the disc's
// free sectors. The dialog only collects the choice; the job applies it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class TTrackSelDlg;
}

class TTrackSelDlg : public QDialog {
  Q_OBJECT
 public:
  struct TTrackRow {
    std::int32_t Pregap = 0, Length = 0, Postgap = 0, SectorSize = 2352;
    std::int32_t TrackKind = 1;  // 1 audio
    bool Skip = false;
  };
  enum TChoice { tcNewMedia, tcIgnore, tcTruncate, tcSelect };

  explicit TTrackSelDlg(QWidget* parent = nullptr);
  ~TTrackSelDlg() override;
  Ui::TTrackSelDlg* ui() const { return FUi.get(); }

  // The tracks, the sectors the copy needs and the disc's free sectors, whether the recorder
  // adds the track-at-once gaps itself, and the write method (0 track at once). The summary is
  // computed once all of them are known.
  void Setup(const std::vector<TTrackRow>& tracks, std::int32_t requiredSectors, std::int32_t freeSectors,
             bool recorderGapFlag, int writeMethod);
  void UpdateSelection();
  TChoice Choice() const;
  std::vector<bool> Checked() const;
  std::int32_t SelectedSectors() const { return FSelectedSectors; }
  std::int32_t RequiredSectors() const { return FRequired; }
  std::int32_t FreeSectors() const { return FFree; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::TTrackSelDlg> FUi;
  std::vector<TTrackRow> FTracks;
  bool FFilling = false;
  std::int32_t FSelectedSectors = 0, FRequired = 0, FFree = 0;
  bool FGapFlag = false;
  int FWriteMethod = 0;
};
