// The audio track node as far as the project file needs it: the source, titles, gaps, CD-Text
// and index marks, and the record. Playing, decoding, conversion and the dialogs build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/PersistentData.h"

class TLargeStream;

class TTreeAudioTrack : public TTreePersistentData {
 public:
  TTreeAudioTrack(TTreeVCD* project, int number, bool isNew);

  bool FPregapUserData = false;
  bool FPostgapUserData = false;
  bool FIsMP3 = false;
  std::int32_t FFrameCount = 0;
  std::int32_t FWaveDataSize = 0;
  std::string FTitle;
  std::string FISRC;
  std::string FFileName;
  bool FCopyPermitted = false;
  bool FPreEmphasis = false;
  bool FFromSourceCD = false;
  std::string FSourceCDId;
  std::int32_t FSourceLength = 0;
  std::uint8_t FSourceCDTrack = 0;
  std::vector<std::int32_t> FIndexes;
  std::string FCDTitle, FCDPerformer, FCDSongwriter, FCDComposer, FCDArranger, FCDMessage;
  // Set when the track is loaded from a project file whose source was modified after that file
  // was written: what the writing job tells ("the source "..." was changed after the project
  // was saved (...)"); empty otherwise, and cleared when a source is set.
  std::string FSourceChange;

  // Checks the source and takes its length; raises when it is missing or no CD audio. An MP3
  // file's length is its decoded length at 44,100 Hz, measured anew on every call (so also when
  // a project is loaded); its ID3 tags fill empty CD-Text fields.
  virtual void SetSourceFile(const std::string& fileName);
  // Checks a file chosen as the source before it is taken (the property dialog): a wave file of
  // another format is offered for conversion, and FileName becomes the converted file. Raises
  // "The audio file "%s" is invalid." when it is refused or no audio; the node is not changed.
  void CheckSourceFormat(std::string& fileName);
  // Bytes of CD audio the source delivers: MP3 decoded bytes, a wave file's data bytes, a
  // source-CD track's sectors x 2352.
  virtual std::int64_t GetSourceBytes() const;
  // The source as CD audio, positioned at its first sample (a wave file's data chunk, an MP3
  // file decoded as it is read). Raises naming the file when it cannot be opened or is no
  // longer the audio it was.
  virtual std::unique_ptr<TLargeStream> OpenSourceStream() const;

  std::int32_t GetSectorSize() const override { return 2352; }
  std::uint8_t GetControlFlags() const override;
  void SetControlFlags(std::uint8_t value) override;
  std::int64_t GetDataBytes() const override { return FSectors * 2352; }
  std::uint8_t GetTrackMode() const override { return 1; }
  std::string GetTrackTitle() const override { return FTitle; }
  void SetTrackTitle(const std::string& title) override;
  void UpdateCaption() override;
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader& stream) override;
  void SaveToStream(orv::project::TProjectWriter& stream) override;
  void AddSummary(std::vector<std::string>&) override {}
  // The length as minutes and seconds ("0:05"); empty while the source's length is unknown.
  std::string GetLengthText() const override;
  // The title ("Unknown" without one), a line feed and "Length: " with the length (minutes and
  // seconds for CD audio, the size otherwise); nothing after the line feed while it is unknown.
  std::string GetInfoText() const override;

 protected:
  // Empty CD-Text fields from the file's ID3 tags (version 2, else version 1).
  void TakeID3Texts(const std::string& fileName, bool hasV2, bool hasV1);
  // The record without the source check (the image track reads its own part after it).
  void ReadAudioRecord(orv::project::TProjectReader& stream, std::string& titleRead);
  void WriteAudioRecord(orv::project::TProjectWriter& stream) const;
  void FinishAudioLoad(const std::string& titleRead, int version);
  // Sets FSourceChange from the modification times of the source and the project file.
  void NoteSourceChangedSinceSave();
  // A wave file's audio bytes; a RIFF wave of another format is offered for conversion (Yes:
  // FileName becomes the converted file; any other answer raises Refusal). BoxFlags are added
  // to the question's.
  static std::int32_t CheckWaveFile(std::string& fileName, const std::string& refusal, unsigned boxFlags);
};

// The kind of a sound file an audio track does not take, by its first bytes ("a FLAC file",
// "an Ogg Vorbis file", ...); "" when it is none of those known.
std::string OtherAudioFormat(const std::string& fileName);
// Whether a file begins as a RIFF (or RF64) WAVE file.
bool IsRiffWaveFile(const std::string& fileName);
// A track's length of Sectors as "m:ss.ff" (minutes, seconds, sectors of 1/75 s).
std::string TrackLengthText(std::int64_t sectors);

// A track's source file (`kind` "audio" or "image"): a regular file, else ETrackUnavailable
// saying whether it is missing or is something else (a device, pipe or folder, which could block
// the reader or has no end).
void RequireSourceFile(const char* kind, const std::string& fileName);

// Whether a name ends in ".mp3", in any case.
bool IsMP3Name(const std::string& fileName);
// Whether a name is that of a cue sheet (".cue", in any case): the text that describes a disc
// image, never an image itself.
bool IsCueSheetName(const std::string& fileName);
// Whether a name is that of a sound file an audio track takes: ".wav" or ".mp3", in any case.
bool IsAudioFileName(const std::string& fileName);

// "Ambient_Track_01.mp3" -> "Ambient Track 01".
std::string TitleFromFileName(const std::string& fileName);

// Whether an ISRC text means "none": empty, or what the track's property sheet fills in for a
// track without one (owner code "ORV", serial number 00000). No such code goes on a disc.
bool IsPlaceholderISRC(const std::string& text);
// The 12 characters of an ISRC text for the cue sheet: the dashes removed and, of 14 characters
// (country 2, owner 3, year 4, serial 5), the century of the year; country and owner letters
// (taken in upper case) or digits, year and serial digits. False for any other text.
bool ISRCCodeForCue(const std::string& text, char (&code)[12]);
