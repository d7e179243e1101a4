// The engine's track sources of the project's image, audio and custom tracks.
//
// TCreateImageTrack reads a track image file from the node's data start: front margin zero
// sectors, the image data, then zero sectors up to the track's length (the last partial sector,
// the rear margin, a data length set beyond the file's end, each said in the job log). An MPEG
// stream (image type 1) is packed into 2336-byte Mode 2 Form 2 sectors with generated
// subheaders; its pre-gap and post-gap are delivered too, as empty Form 2 sectors. TCreateAudioTrack reads the CD audio of an audio track's source (a wave file's
// data chunk, an MP3 file decoded as it is read). A source that delivers fewer bytes than the
// track takes from it is an error naming the file, never a track of silence or stale data.
// TCreateCustomTrack asks the node's client for every block of sectors.
//
// Threads: Prepare runs on the writing job thread, BeginPart / ReadSectors / EndPart on the
// engine's data reader; one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"

class TStatusDisplay;
class TLargeStream;
class TTreeAudioTrack;
class TTreeImageTrack;
class TTreeCustomTrack;
class ICustomTrackClient;
class TTreePersistentData;

class TCreateImageTrack : public TCreateCDTrack {
 public:
  // Node null: the audio creator, which sets its own source.
  TCreateImageTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay, TTreeImageTrack* node);
  ~TCreateImageTrack() override;

  void Prepare(bool onTheFly) override;
  void Open(bool, std::int32_t) override {}
  void FillCueEntry(TCueSheetEntry& entry) override;
  void Reset() override {}
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize, std::uint8_t* infoArea,
                           std::int32_t infoStep) override;
  void EndPart() override;

 protected:
  // Says a line in the job's log; Warn as a warning.
  void Log(const std::string& text);
  void Warn(const std::string& text);
  // FISRC := the node's code when it goes on the disc; a code the user gave that cannot (a data
  // track's, or no valid code) is told, naming the track.
  void TakeISRC(const TTreeAudioTrack& node, bool audio);
  // Tells a source modified after the project file was written, with the length now taken.
  void TellSourceChange(const TTreeAudioTrack& node);
  // Reads exactly Count bytes of the open source or raises naming the file.
  void ReadSource(std::uint8_t* target, std::int64_t count);

  TCreateTrackList* FTrackList;
  TStatusDisplay* FStatusDisplay;
  TTreeImageTrack* FNode;
  bool FOnTheFly = false;
  std::int32_t FPart = tpData;       // the part being read (TTrackPart)
  std::int64_t FDelivered = 0;       // sectors delivered in this pass
  std::string FImageFileName;
  std::unique_ptr<TLargeStream> FStream;
  bool FAudioImage = false;
  bool FMpeg = false;                // image type 1: MPEG packs into Form 2 sectors
  std::int32_t FSourceSectorSize = 0;
  std::int64_t FImageBytes = 0;      // bytes of the file the track takes
  std::int64_t FImageRead = 0;       // of them read in this pass
  std::int32_t FFrontMargin = 0;
  std::int32_t FFileNumber = 0;      // subheader file number of MPEG sectors
  std::vector<std::uint8_t> FConvertBuffer;
  std::unique_ptr<TCueIndexList> FIndexTable;
  std::string FISRC;
};

class TCreateAudioTrack : public TCreateImageTrack {
 public:
  TCreateAudioTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay, TTreeAudioTrack* node);

  void Prepare(bool onTheFly) override;
  void FillCueEntry(TCueSheetEntry& entry) override;
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize, std::uint8_t* infoArea,
                           std::int32_t infoStep) override;
  void EndPart() override;

 private:
  TTreeAudioTrack* FAudioNode;
  std::int64_t FAudioBytes = 0;      // bytes of the source the track takes (gaps in the source included)
};

class TCreateCustomTrack : public TCreateCDTrack {
 public:
  TCreateCustomTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay, TTreeCustomTrack* node);

  void Prepare(bool onTheFly) override;
  void Open(bool onTheFly, std::int32_t mode) override;
  void Reset() override {}
  void BeginPart(std::int32_t part) override;
  // Every sector asked for, from the client; a client that delivers fewer or more bytes than
  // the sectors hold, or fails, stops the job.
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize, std::uint8_t* infoArea,
                           std::int32_t infoStep) override;
  void EndPart() override;

 private:
  ICustomTrackClient& Client();
  void Check(std::int32_t result, const char* call);

  TCreateTrackList* FTrackList;
  TStatusDisplay* FStatusDisplay;
  TTreeCustomTrack* FNode;
};

namespace orv::jobs {

// The cue entry's index marks (indexes 2, 3, ... as offsets from the track's start) of marks at
// sample positions: each mark / 588 (samples per sector), rounded toward zero, in order, once
// each; a mark in the first sector is index 1, the track's start, and marks at or beyond the
// track's length are left out; at most 98.
TCueIndexList IndexTableOfMarks(const std::vector<std::int32_t>& marks, std::int32_t length);

// The Form 2 subheader (file, channel, submode, coding) of an MPEG pack: video, audio and
// padding packs of MPEG-1 and MPEG-2 program streams; any other pack keeps submode 0x60 and
// coding 0.
struct TXASubheader {
  std::uint8_t File = 0, Channel = 0, Submode = 0x60, Coding = 0;
};
TXASubheader SubheaderOfPack(const std::uint8_t* pack, std::size_t size, std::uint8_t fileNumber);

// Registers the image, audio and custom track creators with the project's track list
// (idempotent).
void RegisterMediaTrackCreators();

}  // namespace orv::jobs
