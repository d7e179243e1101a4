/*
 * Describes a disc image file, or sectors supplied by a client, as a track with a sector size,
 * mode, control flags and length. SetSourceFile has CheckSourceFormat probe the image and choose
 * the sector mode, and only then divides the byte count into sectors. FSectorMode is the shared
 * state behind sizes, flags and track mode; SetSectorMode keeps the kind in step with it, while a
 * loaded record restores the two separately. GetTrackInfo works the length out anew from the
 * source bytes and margins, and updates members as it goes.
 */
#include "platform/discrecords/IsoRecords.h"
#include "project/ImageTrack.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "base/tools/DateTime.h"
#include "engine/SectorModes.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"

using namespace orv::engine;

// An invalid mode counts as 2048 bytes, because callers divide by the result.
std::int32_t SectorModeBytes(int mode) { return IsValidSectorMode(mode) ? SectorModeSize(mode) : 2048; }

std::uint8_t TrackKindOfSectorMode(int mode) {
  if (mode >= 17 && mode <= 20) return TTreeImageTrack::tkAudio;
  if ((mode >= 4 && mode <= 15) || mode == 21 || mode == 24 || mode == 25) return TTreeImageTrack::tkMode2;
  return TTreeImageTrack::tkMode1;
}

namespace {
bool IsAudioSectorMode(int mode) { return mode >= 17 && mode <= 20; }
// Gives 1 for audio, 2 for Mode 1 and 3 for whatever is left, so unlike TrackKindOfSectorMode the
// fallback here is not Mode 1.
std::uint8_t TrackModeOf(int mode) {
  if (IsAudioSectorMode(mode)) return 1;
  if (IsMode1(mode) || IsMode1Raw(mode)) return 2;
  return 3;
}

// Reads Count bytes at Offset; false when the file is shorter.
bool ReadAt(TLargeStream& stream, std::int64_t offset, std::uint8_t* buffer, std::int64_t count) {
  if (stream.Seek(offset, soFromBeginning) != offset) return false;
  std::int64_t got = 0;
  // One Read may deliver less than asked, so the loop goes on until Count bytes are in; zero or a
  // negative result means failure.
  while (got < count) {
    const std::int64_t n = stream.Read(buffer + got, count - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool IsVolumeDescriptor(const std::uint8_t* b) {
  const auto h = orv::discrec::TIsoDescriptorHeader::Decode(orv::discrec::TByteWindow(b, orv::discrec::TIsoDescriptorHeader::kSize));
  return h && h->type == std::uint8_t(orv::discrec::TIsoDescriptorType::Primary) && h->version == 1;
}

constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// The ISO 9660 date-time "YYYYMMDDHHMMSScc" as local time; -1.0 when it is no date.
double VolumeDate(const std::uint8_t* d) {
  const auto v = orv::discrec::TIsoLongDate::Decode(d);
  if (!v) return -1.0;
  TDateTime result = 0;
  // Hundredths become milliseconds, 25 giving 250. Fields that decode but form no real date, such
  // as 31 February, fail here and also give -1.0.
  return TryEncodeDateTime(v->year, v->month, v->day, v->hour, v->minute, v->second, v->hundredths * 10, result)
             ? double(result) : -1.0;
}

// Cuts spaces, NULs and other control bytes from both ends and keeps those inside, so a padded "MY
// DISC" comes out as 7 characters. A field of blanks gives an empty string. The unsigned
// comparison keeps bytes from 0x80 up from counting as blank.
std::string TrimmedLabel(const std::uint8_t* b, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(b), n);
  auto blank = [](unsigned char c) { return c <= ' '; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}
}  // namespace

TTreeImageTrack::TTreeImageTrack(TTreeVCD* project, int number, bool isNew)
    : TTreeAudioTrack(project, number, isNew) {
  FTrackType = ttImage;
}

void TTreeImageTrack::SetSourceFile(const std::string& fileName) {
  CheckProjectNotWriting(FProject);
  if (fileName.empty()) throw ETrackUnavailable("No image file selected");
  RequireSourceFile("image", fileName);
  FFileName = fileName;
  FSourceChange.clear();
  // The file name serves only as a stand-by title: a volume label found by the check below
  // replaces it, and replaces an earlier title too.
  if (FTitle.empty()) FTitle = TitleFromFileName(fileName);
  CheckSourceFormat(fileName);
  // Must follow CheckSourceFormat, which may change the sector size: 235200 bytes are 100 sectors
  // of 2352 but 114 whole ones of 2048.
  FSectors = static_cast<std::int32_t>(std::min<std::int64_t>(GetSourceBytes() / GetSectorSize(), INT32_MAX));
  TrackSizesChanged();
  UpdateCaption();
}

std::int64_t TTreeImageTrack::GetSourceBytes() const {
  if (FDataLength > 0) return FDataLength;
  struct stat st {};
  if (FFileName.empty() || ::stat(FFileName.c_str(), &st) != 0) return 0;
  // A data start beyond the end of the file gives 0 rather than a negative size.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - FDataStart);
}

void TTreeImageTrack::CheckSourceFormat(const std::string& fileName) {
  // A cue sheet holds no sectors: taken as an image, its own text would be the track.
  if (IsCueSheetName(fileName))
    throw ETrackUnavailable("\"" + fileName +
                            "\" is a cue sheet, which only describes a disc image: choose the image file it names, or "
                            "copy the whole image with copyloom.");
  FRawMode2 = false;
  // The "-" stands for no label read; LoadFromStream tests for it before it renames the track.
  FVolumeLabel.assign(1, '-');   // not = "-": GCC 12 misjudges that at -O3 (-Werror=restrict)
  FVolumeDate = -1.0;
  TLargeFileStream stream(fileName, 0, fmOpenRead | fmShareDenyNone);
  const std::int64_t available = stream.Size() - FDataStart;
  if (available < 0)
    throw ETrackUnavailable("The image data of \"" + fileName + "\" starts at byte " + std::to_string(FDataStart) +
                            ", beyond its end.");
  const std::int64_t size = FDataLength > 0 ? std::min(FDataLength, available) : available;
  std::int64_t descriptor = -1;
  // Sixteen bytes hold a raw sector's whole header: 12 of sync pattern, 3 of address, then the
  // mode byte at index 15.
  std::uint8_t head[16] = {};
  std::uint8_t pvd[7] = {};
  if (size >= 16 && ReadAt(stream, FDataStart, head, 16) && std::memcmp(head, kSync, 12) == 0 &&
      (head[15] == 1 || head[15] == 2)) {
    // Raw sectors as a drive reads them: the mode byte of the first header says which.
    const bool mode1 = head[15] == 1;
    SetSectorMode(mode1 ? 16 : 21);
    // The volume descriptor is in sector 16, behind that sector's header: 16 bytes in Mode 1,
    // giving 37648, or 24 with the Mode 2 subheader, giving 37656. If none is found there, the raw
    // sector mode stays and only the label and date are missing.
    const std::int64_t at = 16 * 2352 + (mode1 ? 16 : 24);
    if (size > at + 7 && ReadAt(stream, FDataStart + at, pvd, 7) && IsVolumeDescriptor(pvd)) descriptor = at;
  } else if (size > 0x8800) {
    // Sector 16 again, for images without raw headers: 16 x 2048 = 32768, and below 16 x 2336 + 8
    // = 37384, where 8 subheader bytes come before the data.
    if (ReadAt(stream, FDataStart + 32768, pvd, 7) && IsVolumeDescriptor(pvd)) {
      SetSectorMode(0);
      descriptor = 32768;
    } else if (ReadAt(stream, FDataStart + 37384, pvd, 7) && IsVolumeDescriptor(pvd)) {
      FRawMode2 = true;
      SetSectorMode(13);
      descriptor = 37384;
    } else if (size % 2336 == 0 && size % SectorModeBytes(FSectorMode) != 0) {
      // With no descriptor, only the size can tell. 233600 bytes are 100 sectors of 2336 and leave
      // 128 over at 2048, so the mode changes; 149504 divides evenly by both, so a 2048-byte mode
      // stays.
      FRawMode2 = true;
      SetSectorMode(13);
    }
  }
  if (descriptor >= 0) {
    std::uint8_t label[32], date[17];
    if (ReadAt(stream, FDataStart + descriptor + orv::discrec::TIsoVolumeDescriptor::kOffVolumeId, label, 32)) {
      FVolumeLabel = TrimmedLabel(label, 32);
      FTitle = FVolumeLabel;
    }
    if (ReadAt(stream, FDataStart + descriptor + orv::discrec::TIsoVolumeDescriptor::kOffCreation, date, 17)) FVolumeDate = VolumeDate(date);
  }
  if (FRawMode2) FTrackKind = tkMode2;
}

void TTreeImageTrack::SetSectorMode(std::uint8_t mode) {
  FSectorMode = mode;
  FTrackKind = TrackKindOfSectorMode(mode);
}

std::int32_t TTreeImageTrack::GetSectorSize() const { return SectorModeBytes(FSectorMode); }

// The sectors written decide: the sector mode's group, Mode 2 for an MPEG stream. A stored
// kind that disagrees with the sector mode is not trusted.
std::uint8_t TTreeImageTrack::GetTrackMode() const { return FTrackKind == tkMpeg ? 3 : TrackModeOf(FSectorMode); }

std::uint8_t TTreeImageTrack::GetControlFlags() const {
  // Bit 0 of the audio flags is dropped and bit 2 marks data: inherited flags of 3 become 6 for a
  // data mode and 2 for an audio mode.
  std::uint8_t flags = TTreeAudioTrack::GetControlFlags() & ~1;
  if (!IsAudioSectorMode(FSectorMode)) flags |= 4;
  return flags;
}

void TTreeImageTrack::GetTrackInfo(TTrackInfo& info) {
  TTreeAudioTrack::GetTrackInfo(info);
  info.RawMode2 = FRawMode2 ? 1 : 0;
  // Comes before the MPEG test below, so a track found to be raw Mode 2 is never described as an
  // MPEG stream.
  if (FRawMode2) FTrackKind = tkMode2;
  info.TrackMode = GetTrackMode();
  info.Control = GetControlFlags();
  if (FTrackKind == tkMpeg) {
    info.SectorMode = 13;
    info.SectorSize = 2336;
    FImageType = 1;
  } else {
    info.SectorMode = FSectorMode;
    info.SectorSize = static_cast<std::uint16_t>(GetSectorSize());
    FImageType = 0;
  }
  const std::int64_t unit = GetSectorSize();
  // A started sector counts as a whole one: 5000 bytes at 2048 give 3, and margins of 2 and 1 make
  // 6. The clamp below turns a negative sum into 0.
  const std::int64_t sectors = (GetSourceBytes() + unit - 1) / unit + std::int64_t(FFrontMargin) + FRearMargin;
  info.Sectors = static_cast<std::uint32_t>(std::clamp<std::int64_t>(sectors, 0, INT32_MAX));
}

void TTreeImageTrack::LoadFromStream(orv::project::TProjectReader& s) {
  const int v = s.Version;
  std::string title;
  ReadAudioRecord(s, title);
  if (v >= 26) {
    FTrackKind = static_cast<std::uint8_t>(s.ReadU32());
    FFrontMargin = s.ReadI32();
    FRearMargin = s.ReadI32();
  }
  std::uint32_t sectorMode = 0;
  if (v >= 27) sectorMode = s.ReadU32();
  if (v >= 29) {
    FDataStart = s.ReadI64();
    FDataLength = s.ReadI64();
  } else if (v == 28) {
    // Version 28 stored both values in 32 bits, later versions in 64; reading the wrong width
    // would shift everything after them.
    FDataStart = s.ReadU32();
    FDataLength = s.ReadU32();
  }
  // The whole record is read: a value out of range makes the track unavailable, not the file.
  if (sectorMode >= static_cast<std::uint32_t>(SectorModeCount))
    throw ETrackUnavailable("The image track's sector mode " + std::to_string(sectorMode) + " is not known.");
  // Narrowed only after the range check, since a stored 256 would otherwise turn into mode 0.
  FSectorMode = static_cast<std::uint8_t>(sectorMode);
  if (FTrackKind == 4) FTrackKind = tkMode2;
  constexpr std::int64_t kMax = orv::project::TProjectReader::kMaxTrackBytes;
  if (FDataStart < 0 || FDataLength < 0 || FDataStart > kMax || FDataLength > kMax)
    throw ETrackUnavailable("The image track's data range is not valid.");
  FinishAudioLoad(title, v);
  // A volume found in the image names the track.
  if (FVolumeLabel != "-") {
    FTitle = FVolumeLabel;
    UpdateCaption();
  }
}

// Order and widths must match what LoadFromStream reads for version 29 and up; the one-byte kind
// and sector mode each take 32 bits.
void TTreeImageTrack::SaveToStream(orv::project::TProjectWriter& s) {
  WriteAudioRecord(s);
  s.WriteU32(FTrackKind);
  s.WriteI32(FFrontMargin);
  s.WriteI32(FRearMargin);
  s.WriteU32(FSectorMode);
  s.WriteI64(FDataStart);
  s.WriteI64(FDataLength);
}

TTreeCustomTrack::TTreeCustomTrack(TTreeVCD* project, int number, bool isNew)
    : TTreePersistentData(project, number, isNew) {
  FTrackType = ttCustom;
  FSectors = 0;
  UpdateCaption();
}

std::int32_t TTreeCustomTrack::GetSectorSize() const { return SectorModeBytes(FSectorMode); }
std::uint8_t TTreeCustomTrack::GetControlFlags() const { return IsAudioSectorMode(FSectorMode) ? 0 : 4; }
std::uint8_t TTreeCustomTrack::GetTrackMode() const { return TrackModeOf(FSectorMode); }
void TTreeCustomTrack::UpdateCaption() { SetCaption("Track " + std::to_string(FTrackNumber) + ": Custom track"); }

void TTreeCustomTrack::GetTrackInfo(TTrackInfo& info) {
  // Starts from a fresh record, so nothing from the caller's earlier use of it remains in fields
  // not set below.
  info = TTrackInfo{};
  info.Control = GetControlFlags();
  info.SectorSize = static_cast<std::uint16_t>(GetSectorSize());
  info.Sectors = FTrackLength;
  info.Pregap = static_cast<std::uint32_t>(FPregap);
  info.Postgap = static_cast<std::uint32_t>(FPostgap);
  info.SectorMode = FSectorMode;
}


