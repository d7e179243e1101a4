// TCreateDataTrack: the engine's track source of one data track. Prepare has the track's file
// system laid out by the layout library and prepares the file data (a temporary image of all
// files, or of runs of small files when writing on the fly); ReadSectors then delivers the track
// sector by sector: the library's leading area, each file's data with the library's sectors in
// the gaps, the trailing area.
//
// Used by the project's track list (one creator per data track) and, without a track list, by
// the image saving of a track. One thread at a time: Prepare on the job thread, BeginPart /
// ReadSectors / EndPart on the engine's data reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <set>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/UDFCreator.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/DataTrackSources.h"

namespace orv::fileio {
class ReadAhead;
}

class TStatusDisplay;
class TTreeDataTrack;
class TLargeFileStream;

namespace orv::datatrack {

// What the track list tells the layout: the medium type, the disc's capacity, the address at
// which the first new track's data begins (its pre-gap already counted) and whether the disc
// has no gaps (a DVD: the tracks' pre-gaps and post-gaps are 0 there).
struct TLayoutTarget {
  std::uint32_t DiscKind = 255;
  std::uint32_t DiscCapacity = 0;
  std::uint32_t FirstAddress = 0;
  bool NoGaps = false;
  bool TrackAtOnce = false;   // the recorder places the tracks (pre-gaps of 150 at least, run-outs)
};

class TCreateDataTrack : public TCreateCDTrack {
 public:
  // TrackList may be null (image saving); Target is asked in Prepare (the list reads the disc
  // first). EUDFError when the layout library cannot be bound.
  TCreateDataTrack(TCreateTrackList* trackList, std::function<TLayoutTarget()> target, TStatusDisplay* statusDisplay,
                   TTreeDataTrack* node);
  ~TCreateDataTrack() override;

  // Missing-file and long-name handling of the layout (unattended by default).
  TLayoutContext FContext;
  // Runs of small files may be collected into the temporary image when writing on the fly and
  // the program's settings ask for it; image saving switches it off.
  bool FAllowCollecting = true;

  void Prepare(bool onTheFly) override;
  void Open(bool, std::int32_t) override {}
  void FillCueEntry(TCueSheetEntry& entry) override;
  void Reset() override {}
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize, std::uint8_t* infoArea,
                           std::int32_t infoStep) override;
  void EndPart() override;

  // Releases the temporary entries the layout added (the generated AutoPlay file).
  void ReleaseSources();

  const TUdfInfos& Infos() const { return FInfos; }
  // The disc address the track's data was laid out at.
  std::uint32_t LayoutAddress() const { return FLayoutAddress; }
  // The sources opened and not yet closed (for tests: every pass closes what it opens).
  int OpenSources() const { return FSource.Stream ? 1 : 0; }

 private:
  struct TPosition {
    TFolderFile* Entry;
    std::uint32_t First;
    std::uint32_t Sectors;
    std::uint32_t Unit;
  };
  std::uint32_t StartAddressInList();
  // `ahead`: the file's bytes read ahead, or null to read it from its source here.
  void CopyToImage(TFolderFile& entry, const std::uint8_t* ahead, std::int64_t& done, std::int64_t total, bool progress);
  // Small files of the positions (those `take` says, not collected, read from disk) read ahead
  // in their order by a few threads; StopReadAhead ends and joins them.
  void StartReadAhead(const std::function<bool(std::size_t)>& take);
  void StopReadAhead();
  void CopyFilesToImage(bool onTheFly, TStatusDisplay* display);
  // Logs, once each, the source files that are longer now than when the track was laid out: the
  // disc holds the bytes they had then.
  void TellGrownFiles();
  void CloseSource();
  void ReadFileSectors(const TPosition& p, std::uint8_t* out, std::uint32_t n);

  TCreateTrackList* FTrackList;
  std::function<TLayoutTarget()> FTarget;
  TTreeDataTrack* FNode;
  bool FOnTheFly = false;
  TStatusDisplay* FStatusDisplay;
  std::unique_ptr<TUDFCreator> FUDFCreator;
  TUdfInfos FInfos{};
  std::uint32_t FLayoutAddress = 0;
  std::vector<TPosition> FPositions;
  std::set<const TFolderFile*> FGrownTold;
  std::size_t FFileIndex = 0;
  std::uint32_t FSectorIndex = 0;
  TEntrySource FSource;
  const TPosition* FSourceOf = nullptr;
  std::int64_t FSourceOffset = 0;  // byte of the file the source is at
  std::unique_ptr<TLargeFileStream> FImageStream;
  std::string FImageFileName;
  std::unordered_map<const TFolderFile*, std::int64_t> FCollected;  // offset in the image file
  std::unique_ptr<orv::fileio::ReadAhead> FAhead;
};

// Texts of the reading errors.
extern const char* const kFileShorterText;   // a source file shorter than at layout time
extern const char* const kLayoutOrderText;   // the library's positions out of order

}  // namespace orv::datatrack
