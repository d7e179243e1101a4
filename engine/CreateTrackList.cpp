/*
 * Supplies the shared behaviour of a job's track list and the rules applied to it before and
 * between writing passes. The list answers lookups, sums and deletions by index, while the free
 * functions derive the disc type, check track numbering, work out gaps and re-open sources.
 * ReopenTracksFrom raises the needsReopen flag when it has to act, and ReprepareTracks clears it
 * once the tracks are opened again.
 */
#include "engine/CreateTrackList.h"

#include <QString>

#include <algorithm>

#include "engine/SectorModes.h"
#include "engine/WritingError.h"

void TCreateCDTrack::FillCueEntry(TCueSheetEntry& entry) {
  entry.StructSize = CUE_ENTRY_SIZE;
  entry.SectorMode = static_cast<std::uint8_t>(SectorMode & 0xFF);
  entry.Ctrl = static_cast<std::uint8_t>(Control & 0xFF);
  entry.PreGapLength = static_cast<std::uint16_t>(Pregap & 0xFFFF);
  entry.PostGapLength = static_cast<std::uint16_t>(Postgap & 0xFFFF);
  entry.TrackLength = Length;
}

TCreateCDTrack* TCreateTrackList::GetTrack(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return FTracks[static_cast<std::size_t>(index)].get();
}

std::int32_t TCreateTrackList::GetLength(bool withGaps, int first, int last) {
  // Because 0 stands for the last track, a call with first and last both 0 sums the whole list.
  if (last == 0) last = Count() - 1;
  if (first < 0) first = 0;
  if (last >= Count()) last = Count() - 1;
  // Summed in 64 bits so that large lengths cannot wrap before the cap below.
  std::int64_t sum = 0;
  for (int i = first; i <= last; ++i) {
    TCreateCDTrack* t = GetTrack(i);
    sum += t->Length;
    if (withGaps) sum += static_cast<std::int64_t>(t->Pregap) + t->Postgap;
  }
  if (sum > INT32_MAX) sum = INT32_MAX;
  return static_cast<std::int32_t>(sum);
}

void TCreateTrackList::DeleteTrack(int index) {
  if (index < 0 || index >= Count()) return;
  // Erasing destroys the track, so pointers obtained from GetTrack for it dangle, and later tracks
  // move down one index.
  FTracks.erase(FTracks.begin() + index);
}

namespace orv::engine {

std::int32_t DeriveDiscType(TCreateTrackList& list) {
  bool audio = false, data = false, xa = false;
  for (int i = 0; i < list.Count(); ++i) {
    int m = list.GetTrack(i)->SectorMode;
    if (IsAudioMode(m)) audio = true;
    if (m >= 0 && m <= 15) data = true;
    if (IsMode2XA(m)) xa = true;
  }
  // A mixed disc fails this test and is typed by its data tracks: audio plus a mode 8 track gives
  // DiscTypeCDROMXA. An empty list ends as DiscTypeCDROM.
  if (audio && !data) return DiscTypeCDDA;
  if (xa) return DiscTypeCDROMXA;
  return DiscTypeCDROM;
}

void ReopenTracksFrom(TCreateTrackList& list, int n, bool onTheFly, bool& needsReopen) {
  TCreateCDTrack* track = list.GetTrack(n);
  // An index outside the list gives null and leaves needsReopen untouched.
  if (track == nullptr || track->Reopenable) return;
  needsReopen = true;
  for (int i = 0; i < n; ++i) list.GetTrack(i)->Reset();
  track->Open(onTheFly, omWriteNext);
  for (int i = n + 1; i < list.Count(); ++i) {
    TCreateCDTrack* t = list.GetTrack(i);
    t->Open(onTheFly, omFollowing);
    if (!t->Reopenable) break;
  }
}

void ReprepareTracks(TCreateTrackList& list, bool onTheFly, bool& needsReopen) {
  // Every source is rewound before the first one is opened, including those the second loop never
  // reaches.
  for (int i = 0; i < list.Count(); ++i) list.GetTrack(i)->Reset();
  for (int i = 0; i < list.Count(); ++i) {
    TCreateCDTrack* t = list.GetTrack(i);
    t->Open(onTheFly, omPrepare);
    if (!t->Reopenable) break;
  }
  needsReopen = false;
  list.Finish();
}

bool FirstTrackReopenable(TCreateTrackList& list) {
  return list.Count() > 1 && list.GetTrack(0)->Reopenable;
}

void CheckTrackNumbers(TCreateTrackList& list, int tracksOnDisc) {
  int written = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (!list.GetTrack(i)->Skip) ++written;
  CheckTrackNumbers(written, tracksOnDisc);
}

void CheckTrackNumbers(int written, int tracksOnDisc) {
  if (tracksOnDisc < 0) tracksOnDisc = 0;
  // With 95 tracks on the disc, 4 more fit exactly, while 5 would make 100 and throw.
  if (tracksOnDisc + written > MaxTrackNumber) {
    throw EWritingError::WithMessage(
        QStringLiteral("The disc holds %1 track(s); writing %2 more would exceed the %3 tracks a "
                       "disc can hold.")
            .arg(tracksOnDisc)
            .arg(written)
            .arg(MaxTrackNumber));
  }
}

TGapsOnDisc GapsOnDisc(std::int32_t pregap, std::int32_t postgap, std::int32_t sectorMode, bool trackAtOnce,
                       bool dvd) {
  TGapsOnDisc g;
  if (dvd) return g;
  g.Pregap = std::max<std::int32_t>(pregap, 0);
  // A pre-gap of 0 becomes 150 and one of 200 stays. A track-at-once data track without gaps thus
  // takes 150 sectors before its data and 2 after.
  if (trackAtOnce) g.Pregap = std::max<std::int32_t>(g.Pregap, 150);
  g.Postgap = std::max<std::int32_t>(postgap, 0);
  const bool audio = sectorMode >= 17 && sectorMode <= 20;
  g.RunOut = trackAtOnce && !audio ? 2 : 0;
  return g;
}

}  // namespace orv::engine
