// The engine's track model: TCreateCDTrack (one track source) and TCreateTrackList (the job's
// list of tracks), through which the disc creator, the data reader and the writer threads read
// what they write. The project's track creators, the disc-reading list and the copier derive
// from them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CreationSettings.h"
#include "platform/orvhw/OrvHw.h"

// Parts of a track as the data reader reads them.
enum TTrackPart : std::int32_t { tpPregap = 0, tpData = 1, tpPostgap = 2 };

// Modes of TCreateCDTrack::Open.
enum TTrackOpenMode : std::int32_t {
  omPrepare = 0,      // opening at preparation
  omWriteNext = 2,    // the track about to be written
  omFollowing = 3,    // the tracks following it
};

// The highest track number a disc can hold.
constexpr int MaxTrackNumber = 99;

class TCreateCDTrack {
 public:
  TCreateCDTrack() = default;
  virtual ~TCreateCDTrack() = default;
  TCreateCDTrack(const TCreateCDTrack&) = delete;
  TCreateCDTrack& operator=(const TCreateCDTrack&) = delete;

  bool HasPostgapData = false;      // the post-gap is read from the source; else the recorder makes it
  bool HasPregapData = false;       // the pre-gap is read from the source
  std::int32_t TrackNumber = 0;     // zero-based number on the disc, set by the writer
  std::int32_t Control = 0;         // cue-sheet control byte (low byte)
  std::int32_t Length = 0;          // sectors of track data
  std::int32_t Pregap = 0;          // pre-gap sectors (16 bits in the cue sheet)
  std::int32_t Postgap = 0;         // post-gap sectors (16 bits in the cue sheet)
  std::int32_t Session = 1;         // 1..SessionCount
  std::int32_t SectorSize = 0;      // bytes per sector ReadSectors delivers
  std::int32_t SectorMode = 0;      // index into the sector-mode table
  std::int32_t DataKind = 0;        // 1 = audio samples
  std::uint8_t SourceByteOrder = 0; // byte order of the audio samples the source delivers
  bool Skip = false;                // not written, not counted in the cue sheet
  bool Reopenable = false;          // can be re-opened for another pass without re-preparing
  std::int32_t StartAddress = 0;    // address where its writing began, set by the writer

  // Virtual operations in slot order.
  // Fixes lengths, gaps, control, mode, sector size, session and flags.
  virtual void Prepare(bool onTheFly) = 0;
  // Opens the source for a pass (TTrackOpenMode).
  virtual void Open(bool onTheFly, std::int32_t mode) = 0;
  // Fills the cue-sheet entry: size 56, sector mode (low byte), control, pre-gap and post-gap
  // (16 bits each) and length. TrackNr and TrackStart are the writer's.
  virtual void FillCueEntry(TCueSheetEntry& entry);
  virtual void Reset() = 0;            // back to the start of the source
  virtual void BeginPart(std::int32_t part) = 0;   // TTrackPart
  // Reads up to `count` sectors of `sectorSize` bytes into buffer; the information area holds
  // `infoStep` bytes per sector. Returns the sectors read; failure is an exception.
  virtual std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count,
                                   std::int32_t sectorSize, std::uint8_t* infoArea,
                                   std::int32_t infoStep) = 0;
  virtual void EndPart() = 0;
};

// The list owns its tracks.
class TCreateTrackList {
 public:
  TCreateTrackList() = default;
  virtual ~TCreateTrackList() = default;
  TCreateTrackList(const TCreateTrackList&) = delete;
  TCreateTrackList& operator=(const TCreateTrackList&) = delete;

  std::int32_t PassCount = 1;                  // multiplier of the job total when re-preparing
  const std::uint8_t* CDTextPacks = nullptr;   // CD-Text pack block or null (owned by the descendant)
  const char* CatalogNumber = nullptr;         // 13-digit catalog number or null
  std::int32_t SessionCount = 1;
  // The medium kind whose addresses the later sessions' file systems name (1 CD, 2 DVD; 0 where
  // it does not matter): a copy of several sessions goes onto that kind only, since the other
  // places its sessions elsewhere.
  std::int32_t SessionsMedium = 0;
  // The medium kind (TMediumType) of the disc the tracks are copied from, mtUnknown where they
  // come from files. A copy of a DVD written to a CD is told when the disc is taken.
  std::uint8_t SourceMedium = mtUnknown;

  // The list's own operations.
  int Count() const { return static_cast<int>(FTracks.size()); }
  void Add(std::unique_ptr<TCreateCDTrack> track) { FTracks.push_back(std::move(track)); }
  void Clear() { FTracks.clear(); }

  // Virtual operations in slot order.
  virtual TCreateCDTrack* GetTrack(int index);   // null outside 0..Count()-1
  virtual const char* GetCatalogNumber() { return CatalogNumber; }
  virtual void Prepare() = 0;        // before the tracks are prepared
  virtual void CheckSpace() = 0;     // after every track is prepared
  virtual void Finish() = 0;         // after the tracks were re-opened for a new pass
  virtual void Truncate() = 0;
  // Sum of Length of tracks first..last (indexes), plus Pregap and Postgap of each when withGaps;
  // last 0 means the last track; last below first gives 0.
  virtual std::int32_t GetLength(bool withGaps, int first, int last);
  virtual void DeleteTrack(int index);   // frees the track and removes it

 private:
  std::vector<std::unique_ptr<TCreateCDTrack>> FTracks;
};

namespace orv::engine {

// The disc type a track list gets when the settings ask to derive it: 8 when a track has mode 17
// (audio) and none a mode 0-15, else 32 when a track has a Mode 2 XA mode (4-13), else 0.
std::int32_t DeriveDiscType(TCreateTrackList& list);

// Re-opening tracks for the next pass, called before writing track n. When track n is
// Reopenable nothing happens; otherwise needsReopen is set, tracks 0..n-1 get Reset, track n
// Open(onTheFly, 2) and the following tracks Open(onTheFly, 3) as long as each is Reopenable
// (stopping after the first that is not).
void ReopenTracksFrom(TCreateTrackList& list, int n, bool onTheFly, bool& needsReopen);

// Before a writing pass of a list marked for re-preparation: every track gets Reset, tracks are
// opened with mode 0 from the first on as long as they are Reopenable (the first that is not is
// still opened), the mark is cleared and Finish is called.
void ReprepareTracks(TCreateTrackList& list, bool onTheFly, bool& needsReopen);

// More than one track and the first is Reopenable.
bool FirstTrackReopenable(TCreateTrackList& list);

// Refuses a job whose tracks would not fit the disc's numbering: the written tracks (not
// skipped) after `tracksOnDisc` existing ones must end at track 99 at most. Raises EWritingError
// with a message naming the numbers.
void CheckTrackNumbers(TCreateTrackList& list, int tracksOnDisc);
// The same for a number of tracks to write, before their list is made.
void CheckTrackNumbers(int written, int tracksOnDisc);

// What a track takes on the disc around its data, by the address contract of OrvHw.h: a DVD has
// no gaps; written track-at-once, a CD track's pre-gap is at least 150 sectors (the recorder
// writes it) and a data track ends with 2 run-out blocks.
struct TGapsOnDisc {
  std::int32_t Pregap = 0;
  std::int32_t Postgap = 0;
  std::int32_t RunOut = 0;
};
TGapsOnDisc GapsOnDisc(std::int32_t pregap, std::int32_t postgap, std::int32_t sectorMode, bool trackAtOnce,
                       bool dvd);

}  // namespace orv::engine
