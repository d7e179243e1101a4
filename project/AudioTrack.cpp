/*
 * Turns a wave or MP3 file into an audio track: it measures the source, reports it as 2352-byte
 * sectors and stores the track in project records. SetSourceFile is the way a source enters the
 * track, both when one is chosen and when a record is loaded. It fills the length field that
 * FIsMP3 then selects, and sizes and length texts are derived from GetSourceBytes. Loading first
 * reads the whole record, then sets the source again, so lengths reflect the file as it is now. A
 * source that cannot be used surfaces as an exception, which loading turns into ETrackUnavailable.
 */
#include "project/AudioTrack.h"

#include <sys/stat.h>

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/streams/Bigfiles.h"
#include "base/settings/DWRSett.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/tools/StartFlags.h"
#include "engine/mp3/ID3.h"
#include "engine/mp3/MP3Streams.h"
#include "platform/audio/WaveConvert.h"
#include "platform/fileio/InputFile.h"
#include "platform/fileio/WaveChunks.h"
#include "platform/win/DialogService.h"
#include "project/FolderFile.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/WaveConversion.h"

std::string TitleFromFileName(const std::string& fileName) {
  std::string name = FileNamePart(fileName);
  // Cuts at the last dot only, and a name that merely starts with a dot is kept: "01_My.Song.wav"
  // gives "01 My.Song", ".wav" stays ".wav".
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

namespace {
// The last four characters of a name in lower case ("" for a shorter name).
std::string LowerExtension4(const std::string& fileName) {
  // Exactly four characters are compared, so ".flac" would yield "flac" without its dot; callers
  // can only match three-letter extensions.
  std::string ext = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : std::string();
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of UTF-8 names would be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}
}  // namespace

bool IsMP3Name(const std::string& fileName) { return LowerExtension4(fileName) == ".mp3"; }
bool IsCueSheetName(const std::string& fileName) { return LowerExtension4(fileName) == ".cue"; }

// Judges by name alone and opens nothing; the content is tested later, in SetSourceFile or
// CheckSourceFormat.
bool IsAudioFileName(const std::string& fileName) {
  const std::string ext = LowerExtension4(fileName);
  return ext == ".wav" || ext == ".mp3";
}

TTreeAudioTrack::TTreeAudioTrack(TTreeVCD* project, int number, bool isNew)
    : TTreePersistentData(project, number, isNew) {
  FTrackType = ttAudio;
  // A new track starts with the standard 2-second pause.
  if (isNew) FPregap = 150;
  UpdateCaption();
}

// Bit 0 is pre-emphasis and bit 1 is copy permitted, so both together give 3. SetControlFlags must
// use the same bits.
std::uint8_t TTreeAudioTrack::GetControlFlags() const {
  return static_cast<std::uint8_t>((FPreEmphasis ? 1 : 0) | (FCopyPermitted ? 2 : 0));
}

void TTreeAudioTrack::SetTrackTitle(const std::string& title) {
  CheckProjectNotWriting(FProject);
  FTitle = title;
  UpdateCaption();
}

void TTreeAudioTrack::SetControlFlags(std::uint8_t value) {
  CheckProjectNotWriting(FProject);
  // Higher bits are dropped: a value of 7 reads back from GetControlFlags as 3.
  FPreEmphasis = value & 1;
  FCopyPermitted = value & 2;
}

void TTreeAudioTrack::UpdateCaption() {
  // An untitled track 3 shows "Track 3", a titled one "Track 3: Title". Call this after every
  // change of FTitle, since the caption is a stored copy.
  SetCaption("Track " + std::to_string(FTrackNumber) + (FTitle.empty() ? std::string() : ": " + FTitle));
}

// Fills the record from scratch, but is not a pure query: it may also change FPregap of the first
// track.
void TTreeAudioTrack::GetTrackInfo(TTrackInfo& info) {
  info = TTrackInfo{};
  info.TrackMode = 1;
  info.Control = GetControlFlags();
  info.SectorSize = 2352;
  // Whole sectors: the last, partly filled one is padded with silence, so no sample is lost.
  const std::int64_t bytes = GetSourceBytes();
  // Rounds up, unlike FSectors, which SetSourceFile rounds down: 4705 bytes give 3 sectors here
  // but FSectors is 2. FSectors serves only when no byte length is known, and a negative value
  // counts as 0.
  if (bytes > 0)
    info.Sectors = static_cast<std::uint32_t>((bytes + 2351) / 2352);
  else
    info.Sectors = FSectors < 0 ? 0 : static_cast<std::uint32_t>(FSectors);
  // A CD's first track needs a two-second pause, 150 sectors at 75 a second. The value is kept in
  // the field, so a later save stores it too.
  if (FTrackNumber == 1 && FPregap == 0) FPregap = 150;
  info.Pregap = static_cast<std::uint32_t>(FPregap);
  info.Postgap = static_cast<std::uint32_t>(FPostgap);
  info.SectorMode = 17;
}

namespace {
// The first bytes of a file ("" when it cannot be read).
std::string FileHead(const std::string& fileName, std::size_t count) {
  std::ifstream in(fileName, std::ios::binary);
  std::string head(count, '\0');
  in.read(head.data(), static_cast<std::streamsize>(count));
  // Cuts the buffer to what was really read: a short file gives a shorter string and an unreadable
  // one an empty string, so callers must check the size before using offsets.
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}
}  // namespace

// Recognises a foreign sound format by its leading bytes. The result carries its article so that
// it fits after "It is"; an empty string means not recognised.
std::string OtherAudioFormat(const std::string& fileName) {
  const std::string head = FileHead(fileName, 64);
  auto at = [&](std::size_t offset, const char* text, std::size_t n) { return head.compare(offset, n, text, n) == 0; };
  // The furthest fixed mark ends at byte 12 (offset 8, 4 bytes). Shorter heads must leave here,
  // because compare throws when the offset lies beyond the string.
  if (head.size() < 12) return std::string();
  if (at(0, "fLaC", 4)) return "a FLAC file";
  if (at(0, "OggS", 4)) {
    // Ogg is only a container; the codec's identification packet follows the first page header,
    // well within the 64 bytes read, and tells the kinds apart.
    if (head.find("OpusHead") != std::string::npos) return "an Ogg Opus file";
    if (head.find("\x01vorbis") != std::string::npos) return "an Ogg Vorbis file";
    // The literal is split because "\x7fFLAC" would take the F as another hex digit.
    if (head.find("\x7f" "FLAC") != std::string::npos) return "an Ogg FLAC file";
    return "an Ogg file";
  }
  if (at(4, "ftyp", 4)) return "an MPEG-4 file (M4A, AAC or ALAC)";
  if (at(0, "FORM", 4) && (at(8, "AIFF", 4) || at(8, "AIFC", 4))) return "an AIFF file";
  if (at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return "a Windows Media file (WMA)";
  // SetSourceFile tests for the opening words "an MP3" to recognise this answer, so keep them when
  // rewording.
  if (at(0, "ID3", 3)) return "an MP3 file whose name does not end in \".mp3\"";
  return std::string();
}

// Looks at the content, not the name. Any result other than NotWave counts as a wave file, even
// one the track could not play; a file that cannot be opened or read gives false.
bool IsRiffWaveFile(const std::string& fileName) {
  try {
    const orv::fileio::InputFile file(fileName);
    const orv::fileio::TWaveChunks w = orv::fileio::ReadWaveChunks(
        [&](std::int64_t offset, void* buffer, std::size_t count) { return file.ReadAt(offset, buffer, count); },
        file.Size());
    return w.Result != orv::fileio::TWaveChunks::TResult::NotWave;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TrackLengthText(std::int64_t sectors) {
  char text[40];
  // 4500 is 75 sectors times 60 seconds. For 10000 sectors: 2 minutes, 133 % 60 = 13 seconds and
  // 25 sectors left, so "2:13.25".
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(sectors / 4500),
                static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
  return text;
}

// Returns quietly when the source may be opened and throws ETrackUnavailable otherwise. Since stat
// follows symbolic links, a link to a regular file passes.
void RequireSourceFile(const char* kind, const std::string& fileName) {
  struct stat st {};
  const std::string named = std::string("The ") + kind + " file \"" + fileName + "\"";
  if (::stat(fileName.c_str(), &st) != 0) throw ETrackUnavailable(named + " was not found.");
  // Only regular files: a device or pipe named in a project file could block the reader.
  if (!S_ISREG(st.st_mode))
    throw ETrackUnavailable(named + " is not a regular file: " +
                            (S_ISDIR(st.st_mode) ? "it is a folder." : "a device or pipe cannot be a track's source."));
}

namespace {
void RequireAudioFile(const std::string& fileName) {
  // An empty name is caught first, so the user reads that nothing was selected rather than that a
  // file named "" was not found.
  if (fileName.empty()) throw ETrackUnavailable("No wavefile selected");
  RequireSourceFile("audio", fileName);
}
}  // namespace

// The source fields change only after the new file has been measured, so a file refused before
// that leaves the previous source in place. FSourceChange is cleared earlier, whatever the
// outcome.
void TTreeAudioTrack::SetSourceFile(const std::string& fileName) {
  CheckProjectNotWriting(FProject);
  FSourceChange.clear();
  RequireAudioFile(fileName);
  if (IsMP3Name(fileName)) {
    // The decoder measures the file: every frame, less the encoder's delay and padding, at
    // 44,100 Hz. Files of any rate the decoder reads are resampled.
    std::unique_ptr<TMP3DecodeStream> opened;
    try {
      opened = std::make_unique<TMP3DecodeStream>(fileName);
    } catch (const EMP3Error& e) {
      // A sound file of another kind named ".mp3" is named as what it is.
      const std::string kind = OtherAudioFormat(fileName);
      // "an MP3 file whose name does not end in .mp3" cannot apply in this branch, so that answer
      // is passed over and the decoder's own error is rethrown below.
      if (!kind.empty() && kind.rfind("an MP3", 0) != 0)
        throw ETrackUnavailable(std::string(e.what()) + " It is " + kind +
                                "; an audio track takes wave files and MP3 files only.");
      throw;
    }
    TMP3DecodeStream& decoded = *opened;
    const std::int64_t bytes = decoded.GetSize();
    // The length must fit the 32-bit FSourceLength. At 176,400 bytes a second the limit is reached
    // after about 3 hours 22 minutes.
    if (bytes <= 0 || bytes > INT32_MAX)
      throw EMP3Error(fileName, bytes <= 0 ? "it holds no audio" : "it is too long for a track");
    FIsMP3 = true;
    FFrameCount = decoded.Info().FrameCount;
    FSourceLength = static_cast<std::int32_t>(bytes);
    TakeID3Texts(fileName, decoded.Info().HasID3v2, decoded.Info().HasID3v1);
    FFileName = fileName;
  } else {
    // A wave file of another format may be converted: the track then plays the converted file.
    std::string usable = fileName;
    // CheckWaveFile may replace the name in usable by that of a converted file, which is why a
    // copy is passed and then stored in FFileName.
    const std::int32_t bytes = CheckWaveFile(usable, "The wavefile has not been added to the vororod UD",
                                            MB_SETFOREGROUND | ExtraBoxFlags);
    FIsMP3 = false;
    FWaveDataSize = bytes;
    FFileName = usable;
  }
  // Every successful call overwrites the title, even one the user typed. Loading relies on
  // FinishAudioLoad to put the stored title back afterwards.
  FTitle = TitleFromFileName(fileName);
  FSectors = static_cast<std::int32_t>(GetSourceBytes() / 2352);
  TrackSizesChanged();
  UpdateCaption();
}

// Returns the number of audio bytes, or throws. fileName is both input and output: it changes only
// when a conversion has succeeded and its result has been checked. refusal is the message used
// when the user declines the conversion.
std::int32_t TTreeAudioTrack::CheckWaveFile(std::string& fileName, const std::string& refusal, unsigned boxFlags) {
  {
    // The enclosing block closes the stream before the file is examined again, the question is
    // asked and the conversion opens it.
    TLargeFileStream stream(fileName, 0, fmOpenRead | fmShareDenyNone);
    const std::int32_t bytes = CheckCDAudioWave(stream);
    if (bytes >= 0) return bytes;
  }
  const std::string invalid = "The audio file \"" + fileName + "\" is invalid.";
  orv::audio::TWaveFormat format;
  try {
    format = orv::audio::ReadWaveFormat(fileName);
  } catch (const orv::audio::EAudioError&) {
    // A sound file of another kind is named, with the kinds that are taken.
    const std::string kind = OtherAudioFormat(fileName);
    if (!kind.empty())
      throw ETrackUnavailable(invalid + " It is " + kind + "; an audio track takes wave files and MP3 files only.");
    throw ETrackUnavailable(invalid);
  }
  const std::string formatText = orv::audio::WaveFormatName(format) + "," + orv::audio::WaveFormatDescription(format);
  // Either property is enough to offer a conversion; without both, asking the user would be
  // pointless.
  if (!format.Convertible() && !format.CarriesMpeg())
    throw ETrackUnavailable(invalid + " Its format (" + formatText + ") cannot be converted to CD audio.");
  // The question goes through the dialog service: a window program shows it, a program without
  // one (dwtool, automation without a screen) answers it and says so.
  const int answer = orv::dialogs::TDialogService::Instance().MessageBox(
      nullptr, QString::fromStdString(orv::project::InvalidWaveQuestion(formatText)),
      QString::fromUtf8(orv::project::kInvalidWaveCaption), MB_YESNO | MB_ICONQUESTION | boxFlags);
  // Anything but a clear yes counts as a refusal.
  if (answer != IDYES) throw ETrackUnavailable(refusal);
  const std::string converted =
      orv::project::ConvertWaveToCDFormat(fileName, GlobalSettings().GetDataPath(2).toStdString());
  // The converted file has to pass the same test as an original, and its own byte count is what
  // the caller receives.
  TLargeFileStream stream(converted, 0, fmOpenRead | fmShareDenyNone);
  const std::int32_t bytes = CheckCDAudioWave(stream);
  if (bytes < 0) throw ETrackUnavailable("The audio file \"" + converted + "\" is invalid.");
  fileName = converted;
  return bytes;
}

// Tests a source without setting any field of the track. An MP3 file is only opened and measured;
// a wave file may lead to the conversion question and a new name in fileName.
void TTreeAudioTrack::CheckSourceFormat(std::string& fileName) {
  RequireAudioFile(fileName);
  if (IsMP3Name(fileName)) {
    TMP3DecodeStream decoded(fileName);
    if (decoded.GetSize() <= 0) throw ETrackUnavailable("The audio file \"" + fileName + "\" is invalid.");
    return;
  }
  CheckWaveFile(fileName, "The audio file \"" + fileName + "\" is invalid.", 0);
}

// Fills CD-Text fields from the MP3 tags. An ID3v2 tag excludes ID3v1 altogether: if the v2 tag
// has no title, the v1 title is not consulted.
void TTreeAudioTrack::TakeID3Texts(const std::string& fileName, bool hasV2, bool hasV1) {
  // Each field is filled only while empty, so texts from a loaded record or an earlier source win
  // over the tag.
  auto fill = [](std::string& field, const std::string& text) {
    if (field.empty()) field = text;
  };
  if (hasV2) {
    TID3TagV2 tag(fileName);
    tag.ReadTag();
    if (const TID3V2Frame* f = tag.FindFrame(ID3FrameID("TIT2"))) fill(FCDTitle, f->GetText());
    if (const TID3V2Frame* f = tag.FindFrame(ID3FrameID("TPE1"))) fill(FCDPerformer, f->GetText());
    // A COMM frame holds a short description as well as the comment itself; only the comment text
    // is kept.
    if (const TID3V2Frame* f = tag.FindFrame(ID3FrameID("COMM"))) {
      std::string description, text;
      f->GetComment(description, text);
      fill(FCDMessage, text);
    }
  } else if (hasV1) {
    TID3TagV1 tag(fileName);
    if (!tag.ReadTag()) return;
    // Only into an empty title: the source is set again on every load, and a stored CD-Text
    // title the user typed must not give way to the tag.
    fill(FCDTitle, tag.Title);
    fill(FCDPerformer, tag.Artist);
    fill(FCDMessage, tag.Comment);
  }
}

// FSourceLength has two units: sectors for a track from a source CD, bytes for an MP3 file. The
// 64-bit cast comes before the product because 1,000,000 sectors already make 2,352,000,000 bytes,
// more than 32 signed bits hold.
std::int64_t TTreeAudioTrack::GetSourceBytes() const {
  if (FFromSourceCD) return std::int64_t(FSourceLength) * 2352;
  return FIsMP3 ? std::int64_t(FSourceLength) : std::int64_t(FWaveDataSize);
}

namespace {
// The bytes of CD audio the track's source holds; -1 while they are not known (the source is
// missing, or its length was never taken).
std::int64_t KnownSourceBytes(const TTreeAudioTrack& track) {
  if (track.FUnavailable || track.FSectors < 0) return -1;
  return track.GetSourceBytes();
}
}  // namespace

std::string TTreeAudioTrack::GetLengthText() const {
  // An unknown length gives an empty text rather than zero. Known bytes are cut to whole sectors
  // and capped at INT32_MAX so that the narrowing cast keeps its value.
  const std::int64_t bytes = KnownSourceBytes(*this);
  if (bytes < 0) return {};
  return SectorsToMSText(static_cast<std::int32_t>(std::min<std::int64_t>(bytes / 2352, INT32_MAX)));
}

std::string TTreeAudioTrack::GetInfoText() const {
  const std::string title = GetTrackTitle();
  std::string text = (title.empty() ? std::string("Unknown") : title) + "\n";
  const std::int64_t bytes = KnownSourceBytes(*this);
  // The title line is returned even when the length is unknown. Otherwise track mode 1 shows
  // playing time and other modes show a byte size.
  if (bytes < 0) return text;
  return text + "Length: " +
         (GetTrackMode() == 1 ? SectorsToMSText(static_cast<std::int32_t>(std::min<std::int64_t>(bytes / 2352, INT32_MAX)))
                              : SizeToText(bytes));
}

// Opens a new stream that the caller owns. A wave file is tested again here, since it may have
// been changed or replaced after it was added.
std::unique_ptr<TLargeStream> TTreeAudioTrack::OpenSourceStream() const {
  if (FFileName.empty()) throw ETrackUnavailable("No wavefile selected");
  if (FIsMP3) return std::make_unique<TMP3DecodeStream>(FFileName);
  auto stream = std::make_unique<TLargeFileStream>(FFileName, 0, fmOpenRead | fmShareDenyNone);
  const std::int32_t bytes = CheckCDAudioWave(*stream);
  if (bytes < 0) throw ETrackUnavailable("The audio file \"" + FFileName + "\" is invalid.");
  // Only a shorter file is refused: sectors were counted from FWaveDataSize, and the data would
  // run out before them. A longer file is accepted.
  if (bytes < FWaveDataSize)
    throw ETrackUnavailable("The audio file \"" + FFileName + "\" holds " + std::to_string(bytes) +
                            " bytes of audio, fewer than the " + std::to_string(FWaveDataSize) +
                            " bytes it held when it was added.");
  return stream;
}

// True when no real code was entered: empty text, dashes only, or owner ORV with number 00000.
// "DE-ORV-24-00000" becomes "DEORV2400000" and matches.
bool IsPlaceholderISRC(const std::string& text) {
  std::string isrc = text;
  isrc.erase(std::remove(isrc.begin(), isrc.end(), '-'), isrc.end());
  if (isrc.empty()) return true;
  // Text of any other length is not a placeholder, even though it is no valid code either; this
  // check also keeps the substr calls below in range.
  if (isrc.size() != 14 && isrc.size() != 12) return false;
  std::string owner = isrc.substr(2, 3);
  for (char& c : owner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return owner == "ORV" && isrc.substr(isrc.size() - 5) == "00000";
}

// Brings an ISRC to the 12 characters of the subchannel. "us-abc-1999-12345" loses its dashes,
// then the century "19", and ends as "USABC9912345". On false, code is left untouched; on true it
// has no terminator.
bool ISRCCodeForCue(const std::string& text, char (&code)[12]) {
  std::string isrc = text;
  isrc.erase(std::remove(isrc.begin(), isrc.end(), '-'), isrc.end());
  // Tests the half-open range from..to without checking bounds, so the length must be verified
  // before each call.
  auto digits = [&](std::size_t from, std::size_t to) {
    return std::all_of(isrc.begin() + static_cast<std::ptrdiff_t>(from), isrc.begin() + static_cast<std::ptrdiff_t>(to),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  // Fourteen characters mean a four-digit year; its first two digits, at positions 5 and 6, are
  // removed to reach the 12-character form.
  if (isrc.size() == 14) {
    if (!digits(5, 7)) return false;
    isrc.erase(5, 2);
  }
  if (isrc.size() != 12) return false;
  // The subchannel carries country and owner as letters or digits (upper case), year and
  // number as digits: anything else cannot be written.
  for (std::size_t i = 0; i < 5; ++i) {
    const unsigned char c = static_cast<unsigned char>(isrc[i]);
    // isalnum depends on the locale and may accept accented letters, so bytes above 0x7F are
    // excluded explicitly.
    if (!std::isalnum(c) || c > 0x7F) return false;
    isrc[i] = static_cast<char>(std::toupper(c));
  }
  if (!digits(5, 12)) return false;
  std::copy(isrc.begin(), isrc.end(), code);
  return true;
}

// Reads the fields in exactly the order they were written; each version test guards fields that
// older records lack, and those keep the values they already had. The title goes to titleRead
// instead of FTitle, because setting the source would overwrite it.
void TTreeAudioTrack::ReadAudioRecord(orv::project::TProjectReader& s, std::string& titleRead) {
  const int v = s.Version;
  FFileName = s.ReadShortString();
  FCopyPermitted = s.ReadU8() != 0;
  FPreEmphasis = s.ReadU8() != 0;
  if (v >= 12) {
    FPregap = s.ReadI32();
    FPostgap = s.ReadI32();
  }
  if (v >= 13) {
    titleRead = s.ReadShortString();
    FISRC = s.ReadShortString();
  }
  if (v >= 17) {
    FFromSourceCD = s.ReadU8() != 0;
    // These three fields are in the record only when the flag is set. WriteAudioRecord follows the
    // same condition, and a mismatch would shift everything read after it.
    if (FFromSourceCD) {
      FSourceCDId = s.ReadShortString();
      FSourceLength = s.ReadI32();
      FSourceCDTrack = s.ReadU8();
    }
  }
  if (v >= 21) {
    // The count is read with an upper limit and the 4 bytes each mark takes, before the loop
    // relies on it.
    const std::uint32_t n = s.ReadCount(orv::project::kMaxIndexMarks, 4, "an index mark count");
    FIndexes.clear();
    for (std::uint32_t i = 0; i < n; ++i) FIndexes.push_back(s.ReadI32());
  }
  if (v >= 22) {
    FCDTitle = s.ReadShortString();
    FCDPerformer = s.ReadShortString();
    FCDSongwriter = s.ReadShortString();
    FCDComposer = s.ReadShortString();
    FCDMessage = s.ReadShortString();
  }
  // The arranger has its own version test, though the writer puts it directly behind the other
  // five CD-Text strings.
  if (v >= 23) FCDArranger = s.ReadShortString();
  if (v >= 33) {
    FPregapUserData = s.ReadU8() != 0;
    FPostgapUserData = s.ReadU8() != 0;
  }
}

void TTreeAudioTrack::FinishAudioLoad(const std::string& titleRead, int version) {
  // The title and caption are settled whether or not the source can be used.
  struct Settle {
    TTreeAudioTrack* t;
    const std::string& title;
    int v;
    // The destructor runs on normal return and on every exception, after SetSourceFile has
    // replaced the title. From version 13 the stored title is restored even if empty; older
    // records get one from the file name only when none was set.
    ~Settle() {
      if (v >= 13) t->FTitle = title;
      else if (t->FTitle.empty()) t->FTitle = TitleFromFileName(t->FFileName);
      // Comes after the title is settled, so the CD-Text title falls back to the final title and
      // only when neither record nor tag supplied one.
      if (t->FCDTitle.empty()) t->FCDTitle = t->FTitle;
      t->UpdateCaption();
    }
  } settle{this, titleRead, version};
  try {
    SetSourceFile(FFileName);
  } catch (const ETrackUnavailable&) {
    // Passed on unchanged; other exceptions, such as the MP3 decoder's, are converted below with
    // their text, so callers handle a single type.
    throw;
  } catch (const std::exception& e) {
    // The record was read whole: a source that cannot be used leaves the track unavailable.
    throw ETrackUnavailable(e.what());
  }
  NoteSourceChangedSinceSave();
}

void TTreeAudioTrack::NoteSourceChangedSinceSave() {
  FSourceChange.clear();
  // The record keeps no length: the track takes the source's length as it is now. A source
  // modified after the project file was written may no longer be the sound that was added.
  if (!FProject || FProject->FFileName.empty() || FFileName.empty()) return;
  struct stat project {}, source {};
  // If either file's times cannot be read, no note is made.
  if (::stat(FProject->FFileName.c_str(), &project) != 0 || ::stat(FFileName.c_str(), &source) != 0) return;
  const auto later = [](const timespec& a, const timespec& b) {
    // Nanoseconds decide only when the seconds are equal. Identical times do not count as later,
    // so they produce no note.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  if (!later(source.st_mtim, project.st_mtim)) return;
  const auto when = [](const timespec& t) {
    std::tm local{};
    const time_t seconds = t.tv_sec;
    // Shown in local time; localtime_r fills the local variable instead of the buffer shared by
    // all callers of localtime.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text);
  };
  FSourceChange = "the source \"" + FFileName + "\" was changed after the project was saved (modified " +
                  when(source.st_mtim) + ", the project saved " + when(project.st_mtim) + ")";
}

void TTreeAudioTrack::LoadFromStream(orv::project::TProjectReader& s) {
  std::string title;
  // The record is consumed completely before the source is tried, so a missing file leaves the
  // reader at the end of this record and the next one can still be read.
  ReadAudioRecord(s, title);
  FinishAudioLoad(title, s.Version);
}

// Writes the newest layout without version tests, matching what ReadAudioRecord reads from version
// 33 on. A new field belongs at the end here, with a new version test in the reader.
void TTreeAudioTrack::WriteAudioRecord(orv::project::TProjectWriter& s) const {
  s.WriteShortString(FFileName);
  s.WriteU8(FCopyPermitted ? 1 : 0);
  s.WriteU8(FPreEmphasis ? 1 : 0);
  s.WriteI32(FPregap);
  s.WriteI32(FPostgap);
  s.WriteShortString(FTitle);
  s.WriteShortString(FISRC);
  s.WriteU8(FFromSourceCD ? 1 : 0);
  if (FFromSourceCD) {
    s.WriteShortString(FSourceCDId);
    s.WriteI32(FSourceLength);
    s.WriteU8(FSourceCDTrack);
  }
  s.WriteI32(static_cast<std::int32_t>(FIndexes.size()));
  for (std::int32_t mark : FIndexes) s.WriteI32(mark);
  // The order of this list is part of the format: the reader takes title, performer, songwriter,
  // composer, message and arranger by position.
  for (const std::string* t : {&FCDTitle, &FCDPerformer, &FCDSongwriter, &FCDComposer, &FCDMessage, &FCDArranger})
    s.WriteShortString(*t);
  s.WriteU8(FPregapUserData ? 1 : 0);
  s.WriteU8(FPostgapUserData ? 1 : 0);
}

void TTreeAudioTrack::SaveToStream(orv::project::TProjectWriter& s) { WriteAudioRecord(s); }

