// TCopyTrackList: the source of one copy job as the writing engine's track list. It has three
// image modes:
//   0 direct: the source is a disc in a drive; its table of contents is read and every track
//     becomes a track source reading from that drive (on the fly, or first into temporary files);
//   1 write an image: as 0, and the list writes an extended cue sheet (".cue") whose track
//     sources read every track into data files beside it;
//   2 read an image: the source is such a cue sheet; the track sources read its data files.
//
// The extended cue sheet (lines end in CR LF):
//   FILE "name" TYPE              once at the top (one data file) or before each track
//   TRACK nn MODE                 the written tracks numbered from 1, one of the 26 sector-mode
//                                 identifiers ("MODE1/2048", "AUDIO", "MODE2/XA_PW_Subcode", ...)
//   PREGAP mm:ss:ff [DATA]        DATA: the pre-gap's sectors are stored in the file
//   INDEX 01 mm:ss:ff             sector offset of the track's first data sector in its file
//   LENGTH mm:ss:ff               data sectors; written whenever gaps are stored or the data is
//                                 compressed, so a reader never has to derive it
//   REM LENGTH mm:ss:ff           the same for every other track, as a remark other cue readers
//                                 pass over: a data file cut short is refused, not copied short
//                                 (cue sheets without it derive the last track's length from
//                                 the file, which is told when it ends inside a sector)
//   POSTGAP mm:ss:ff [DATA]
//   SESSION n                     (n > 1)
//   CATALOG nnnnnnnnnnnnn         at the top: the disc's catalog number
//   CDTEXTFILE "name"             at the top: the disc's CD-Text block (4-byte header, 18-byte
//                                 packs) in a file of its own beside the cue sheet
//   ISRC ccooonnnnnnn             after TRACK: the track's recording code
//   REM UNREADABLE p n            sectors p .. p+n-1 of the track (positions from its first data
//                                 sector) were copied as unreadable
// File types: "BINARY", "MOTOROLA" (audio samples big-endian), "COMPRESSED-DATA" (one zlib
// stream), "BINARY-SECTORINFO" (a track read with the error handling "copy"; plain sectors),
// "COMPRESSED-AUDIO", "WAVE", "AIFF" (plain sectors here). A data file over 1 GiB is a split image.
//
// A cue sheet is read whole before any of it is used: a damaged line names its line number; a
// FILE naming a folder, a device or a missing file is refused naming it.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TCopyProfile;
class TCopyCDTrack;
class TModificationList;

// Type words of a cue sheet's FILE line, by index.
enum TCueFileType : std::uint8_t {
  ftBinarySectorInfo = 0, ftBinary = 1, ftCompressedData = 2, ftCompressedAudio = 3, ftWave = 4,
  ftMotorola = 5, ftAiff = 6,
};
extern const char* const CueFileTypeWords[7];

// Part size of split data files.
constexpr std::int64_t CopyPartSize = 1073741824;

class TCopyTrackList : public TCreateTrackList {
 public:
  TCopyTrackList(ICDRomDevice* sourceDevice, TStatusDisplay* display, IUnknown* destinationDevice,
                 TCopyProfile& profile);
  ~TCopyTrackList() override;

  // --- Set by the copy job before Prepare --------------------------------------------------
  ComPtr<ICDRomDevice> SourceDevice;   // null in image mode 2
  ComPtr<IUnknown> DestinationDevice;  // held, not used
  TStatusDisplay* StatusDisplay;
  TCopyProfile& Profile;
  TModificationList* Modifications = nullptr;   // not owned; may be null
  std::function<void(TCopyTrackList*)> OnFinish;
  std::string CueSheetName;            // modes 1 and 2
  std::uint8_t ImageMode = 0;
  bool SingleFiles = false;
  bool ForceSpaceCheck = false;
  // Prepare found a layout that track at once cannot reproduce and chose disc at once (the
  // profile's write method 2); the job writes with it.
  std::function<void(int method)> OnWriteMethodChanged;

  // --- Read from the source ------------------------------------------------------------------
  TDiscInfo DiscInfo{};
  TCapabilities Capabilities{};
  std::vector<std::uint8_t> CDTextBlock;   // the raw CD-Text block (4-byte header, packs), or empty
  char Catalog[14] = {};
  // The image's CD-Text file (written in image mode 1, read in mode 2), or empty.
  std::string CDTextFile;

  // Raw copies: subchannel data carried from one read request to the next.
  std::vector<std::uint8_t> SubchannelCarry, SubchannelNext;
  std::int32_t SubchannelSize = 0;
  std::int32_t SubchannelOffset = 0;

  // --- Engine slots ----------------------------------------------------------------------
  void Prepare() override;
  void CheckSpace() override;
  void Finish() override;
  void Truncate() override {}
  std::int32_t GetLength(bool withGaps, int first, int last) override { return GetLengthFlags(withGaps ? 1 : 0, first, last); }

  // Flag bit 0: add the gaps the writer will write; bit 1: count tracks marked to be skipped.
  std::int32_t GetLengthFlags(int flags, int first, int last);
  // Fits the tracks into `capacity` sectors (later tracks skipped, one shortened).
  void TruncateTo(std::int32_t capacity);
  TCopyCDTrack* CopyTrack(int index);

  // The bytes the job's files need (compressed tracks count as nothing), and where they go.
  std::int64_t NeededBytes();
  std::string TargetFolder() const;
  // Sectors the drive reads in all (gaps of raw precisions included).
  std::int64_t SectorsToRead() const { return FSectorsToRead; }
  // The log's summary after the table of tracks.
  std::int32_t TotalPosition() const { return FTotalPosition; }

  // Whether the source disc is a DVD. A DVD's sectors give a drive their 2,048 bytes of user data
  // and nothing else (no sync, header, error correction, gaps or subchannel to read raw): its data
  // tracks are read as "Mode 1 ISO", whatever the profile's precision.
  bool SourceIsDvd() const;
  // The profile's raw precision (pre-gaps, post-gaps and subchannel read too) where the source has
  // them to give: not on a DVD.
  bool RawReading() const;

  // The first track (its number on the source) that writing track at once would move, or 0.
  int TrackMovedByTrackAtOnce();

  // Records the unreadable ranges of every track in the cue sheet (image mode 1, after reading).
  void WriteUnreadableMarks();

 private:
  void PrepareFromDisc();
  void PrepareFromCueSheet();
  // Written track at once a layout that would move is written disc at once, said; refused when
  // the recorder cannot write disc at once.
  void KeepLayoutOfSource();
  // A disc copy reads the pre-gaps of audio tracks and writes them as the source has them; a
  // copy that would write them as silence is written at once. Written at once, the pre-gaps of
  // Mode 2 tracks are read and written as they are too: their sectors keep their forms.
  void KeepAudioPregaps();
  // Whether the recorder can write disc at once (true when it does not say), and the switch to
  // it, said in the log with Why.
  bool RecorderWritesAtOnce() const;
  void WriteAtOnce(const QString& why);
  // Image mode 2: the table of the tracks as the copy will have them.
  void LogWrittenLayout();
  void LogTableHead();
  void LogTrack(const orv::hw::TTrackInfo& t, int mode, std::int32_t start);
  void LogSummary(int tracks, std::int64_t total);
  void ReadCDText();
  // Asks once about the files of the image that exist already (its cue sheet, data files and
  // CD-Text file); any answer but Yes cancels the job before anything is written.
  void AskToReplaceImageFiles();
  void AddCueLines(TCopyCDTrack& track, int written, int previousMode, std::int64_t& fileSectors,
                   std::int64_t& fileBytes);
  std::int32_t WrittenTail(const TCopyCDTrack& t) const;
  // The mode a track is delivered in: its own, or, when the destination recorder cannot write it
  // with the profile's write method, the same sectors without their subchannel data.
  int WritableMode(int mode, int trackNumber);
  int DvdMode(int profileMode, int trackNumber);
  std::uint32_t FWritableModes = 0xFFFFFFFFu;
  std::uint32_t FPlainModesTold = 0;   // modes whose plain writing the log has told (once each)

  std::int64_t FSectorsToRead = 0;
  std::int32_t FTotalPosition = 0;
  std::int64_t FSumOfLengths = 0;       // image mode 2: the tracks' lengths
  std::string FCueText;                 // the cue sheet written in mode 1
  std::string FSingleFile;              // the one data file of mode 1 (SingleFiles off)
  bool FLocked = false;                 // the source drive is locked until Finish
};

namespace orv::copier {
// "%.2d:%.2d:%.2d" of minutes, seconds and frames of |sectors|, "-" in front when negative.
std::string FormatMSF(std::int32_t sectors);
// m:s:f → m × 4500 + s × 75 + f; raises Exception for a text that is not three numbers.
std::int32_t ParseMSF(const std::string& text);
}  // namespace orv::copier
