/*
 * Implements the data track: its record in the project file, its size, its file filter and the
 * mode it is written in. FSectors is a running total that holds the file blocks plus an upper
 * bound for the file systems' own structures; UpdateSizeOverhead replaces that second part by way
 * of FCountedOverhead. SaveToStream and LoadFromStream must agree field by field, with the version
 * number deciding which fields a file has. What concerns the written sectors goes by
 * WrittenDataType and not by FDataType.
 */
#include "project/DataTrack.h"

#include <sys/stat.h>

#include <algorithm>

#include <QString>

#include "base/tools/CDAudioWave.h"
#include "base/tools/PathUtil.h"
#include "project/VCD.h"

namespace {

// The same day and time ten years later (29 February becomes 28 February).
double TenYearsLater(double date) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(date, y, mo, d, h, mi, s, ms);
  // Ten years after a leap year is never a leap year (2024 gives 2034), so 29 February would be no
  // valid date there.
  if (mo == 2 && d == 29) d = 28;
  return EncodeDateTime(y + 10, mo, d, h, mi, s, ms);
}

// Counts code points and steps over continuation bytes (10xxxxxx), so the cut never splits a
// character: one character of "äb" is the two bytes of "ä".
std::string Utf8Prefix(const std::string& text, std::size_t characters) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < characters) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

}  // namespace

std::vector<std::string> TTreeDataTrack::DefaultExcludeList() {
  // TFileFilter uses these names only in filter mode 1, and keeps a name that stands here twice
  // only once.
  return {"WIN386.SWP", "PAGEFILE.SYS", "EA DATA. SF", "SWAPPER.DAT", "NET.ACC", "NET.AUD",
          "WIN386.SWP", "386SPART.PAR", "NETLOGON.CHG", "PAGEFILE.SYS", "HIBERFIL.SYS", "VMMHIBER.W9X"};
}

TTreeDataTrack::TTreeDataTrack(TTreeVCD* project, int number, bool isNew) : TTreeFileFolder(project, "") {
  FTrackType = ttData;
  FTrackNumber = static_cast<std::uint8_t>(number);
  FPregap = 150;
  FSectors = 0;
  UpdateSizeOverhead();
  FExcludeList = DefaultExcludeList();
  if (project && (project->FDiscType == 8 || project->FDiscType == 9)) FFileSystems = 0x0111;
  // A loaded track skips this block, as its label, dates and title come from LoadFromStream.
  // Project may be null, which gives a label made from an empty text.
  if (isNew) {
    FVolumeLabel = LimitedVolumeLabel(project ? project->GetCaption() : std::string());
    FCreationDate = Now();
    FModificationDate = FCreationDate;
    FExpirationDate = TenYearsLater(FCreationDate);
    FEffectiveDate = FCreationDate;   // the volume may be used from the time it is written
    Flags |= nfLoaded;
    FTitle = FVolumeLabel;
  }
  UpdateCaption();
}

std::string TTreeDataTrack::LimitedVolumeLabel(const std::string& text) {
  return Utf8Prefix(text, kVolumeLabelCharacters);
}

std::string TTreeDataTrack::GetInfoText() const {
  std::string text = FTitle.empty() ? GetCaption() : FTitle;
  // A negative sector count leaves out the size line.
  if (FSectors >= 0) text.append(1, '\n').append(SizeToText(FSectors * 2048));
  return text;
}

void TTreeDataTrack::SetTrackTitle(const std::string& title) {
  CheckProjectNotWriting(FProject);
  FTitle = title;
  UpdateCaption();
}

// Takes bits 2 and 8 of the value and ignores the others: 6 sets ioCopyPermitted and clears
// ioControl8.
void TTreeDataTrack::SetControlFlags(std::uint8_t value) {
  CheckProjectNotWriting(FProject);
  if (value & 2) FISOOptions |= ioCopyPermitted; else FISOOptions &= static_cast<std::uint16_t>(~ioCopyPermitted);
  if (value & 8) FISOOptions |= ioControl8; else FISOOptions &= static_cast<std::uint16_t>(~ioControl8);
}

// The change for a CD-Extra is worked out on each call and not stored: SaveToStream writes
// FDataType itself, so the track falls back to its own type when the project is no longer a
// CD-Extra.
std::uint8_t TTreeDataTrack::WrittenDataType() const {
  // A CD-Extra's data session is CD-ROM XA: Mode 2 Form 1 sectors with XA directory records.
  return FDataType == 0 && FProject && FProject->FCDExtra ? 1 : FDataType;
}

std::uint8_t TTreeDataTrack::GetTrackMode() const {
  switch (WrittenDataType()) {
    case 0: return 2;
    case 1: case 4: case 5: return 3;
    default: return 0;
  }
}

void TTreeDataTrack::UpdateCaption() {
  SetCaption("Track " + std::to_string(FTrackNumber) + (FTitle.empty() ? std::string() : ": " + FTitle));
}

void TTreeDataTrack::GetTrackInfo(TTrackInfo& info) {
  info = TTrackInfo{};
  info.SectorSize = 2048;
  switch (WrittenDataType()) {
    case 0: info.TrackMode = 2; info.SectorMode = 0; break;
    case 1: info.TrackMode = 3; info.SectorMode = 4; break;
    case 4: info.TrackMode = 3; info.SectorMode = 13; info.SectorSize = 2336; break;
    default: break;
  }
  // Bit 4 marks a data track in the control field of a CD, and bit 2 permits copying.
  info.Control = (FISOOptions & ioCopyPermitted) ? 6 : 4;
  // The first track of a CD needs its two-second pre-gap of 150 sectors. The value is stored in
  // the track, so this query can change what is saved later.
  if (FTrackNumber == 1 && FPregap == 0) FPregap = 150;
  info.Pregap = static_cast<std::uint32_t>(FPregap);
  info.Postgap = static_cast<std::uint32_t>(FPostgap);
}

void TTreeDataTrack::SaveToStream(orv::project::TProjectWriter& s) {
  std::int32_t folders = 0, files = 0;
  CountContents(folders, files);
  // The generated AutoPlay file never reaches the project file.
  std::unique_ptr<TFolderFile> autorun;
  // CountContents has counted the AutoPlay entry, so the file count written below drops by one
  // when the entry is taken out.
  if (FAutorunFile) {
    autorun = FFiles.Remove(FAutorunFile);
    if (autorun) --files;
  }
  // The destructor puts the entry back on every way out, also when a write raises; otherwise
  // saving would lose it from the tree. It is declared after autorun and therefore runs while that
  // pointer still exists.
  struct PutBack {
    TTreeDataTrack* track;
    std::unique_ptr<TFolderFile>& entry;
    ~PutBack() { if (entry) track->FFiles.Insert(std::move(entry)); }
  } putBack{this, autorun};
  s.WriteU32(static_cast<std::uint32_t>(files));
  s.WriteU32(static_cast<std::uint32_t>(folders));
  SaveFolderRecord(s, false);
  // The label is written twice because the record has two places for it; the reader skips the
  // first.
  s.WriteShortString(FVolumeLabel);
  s.WriteShortString(FVolumeLabel);
  for (const std::string* text : {&FSystemName, &FVolumeSetName, &FPublisher, &FDataPreparer, &FApplication,
                                  &FCopyrightFile, &FAbstractFile, &FBibliographicFile})
    s.WriteShortString(*text);
  for (double d : {FCreationDate, FModificationDate, FExpirationDate, FEffectiveDate}) s.WriteDouble(d);
  s.WriteU8(FOptionByte);
  s.WriteU32(FFileSystems);
  s.WriteU16(FISOOptions);
  s.WriteU16(FDataType);
  s.WriteI32(FPregap);
  s.WriteI32(FPostgap);
  s.WriteShortString(FTitle);
  s.WriteShortString(FISRC);
  s.WriteU8(FBootEmulation);
  s.WriteU8(FBootDrive);
  s.WriteU8(FBootFromImage ? 1 : 0);
  s.WriteShortString(FBootImageFile);
  // The count comes first, then 4 + 4 + 2 = 10 bytes per import, the size LoadFromStream passes to
  // ReadCount.
  s.WriteU32(static_cast<std::uint32_t>(FImports.size()));
  for (const TMSImport& i : FImports) {
    s.WriteI32(i.Start);
    s.WriteI32(i.Length);
    s.WriteU16(i.Checksum);
  }
  s.WriteU8(FFilterMode);
  s.WriteU8(FExcludeHidden ? 1 : 0);
  s.WriteU8(FExcludeSystem ? 1 : 0);
  std::string text;
  // The list goes out as one string with a line end after each name; LoadFromStream splits it
  // again.
  for (const std::string& line : FExcludeList) text += line + "\r\n";
  s.WriteShortString(text);
  s.WriteU8(FAutorun ? 1 : 0);
  s.WriteShortString(FAutorunIcon);
  s.WriteShortString(FAutorunExe);
  s.WriteI32(FSessionStart);
  s.WriteU8(FSetTrackSize ? 1 : 0);
  s.WriteU32(FTrackSize);
}

void TTreeDataTrack::LoadFromStream(orv::project::TProjectReader& s) {
  // Each test on the version guards fields that older files lack. Reading one of them for such a
  // file would shift all that follows, and a skipped field keeps the value it had before the load
  // unless an else branch sets it.
  const int v = s.Version;
  // Ends the progress display also when a read raises, but only if it was begun.
  struct Progress {
    TTreeVCD* project;
    bool on = false;
    ~Progress() { if (on && project) project->EndReadProgress(); }
  } progress{FProject};
  if (v > 8) {
    const std::uint32_t files = s.ReadU32();
    const std::uint32_t folders = s.ReadU32();
    // The total restarts from the file blocks with no overhead counted, so that UpdateSizeOverhead
    // further down adds the whole overhead once.
    FSectors = GetTreeCounts().FileBlocks;
    FCountedOverhead = 0;
    if (FProject) {
      FProject->BeginReadProgress(static_cast<std::int32_t>(files), static_cast<std::int32_t>(folders));
      progress.on = true;
    }
  }
  LoadFolderRecord(s, false, 0);
  s.ReadShortString();  // the first copy of the volume label; the second one counts
  FVolumeLabel = s.ReadShortString();
  for (std::string* text : {&FSystemName, &FVolumeSetName, &FPublisher, &FDataPreparer, &FApplication,
                            &FCopyrightFile, &FAbstractFile, &FBibliographicFile})
    *text = s.ReadShortString();
  for (double* d : {&FCreationDate, &FModificationDate, &FExpirationDate, &FEffectiveDate}) *d = s.ReadDouble();
  FOptionByte = s.ReadU8();
  if (v > 30) FFileSystems = s.ReadU32();
  if (v > 7) FISOOptions = s.ReadU16();
  // Files below version 31 carry no FFileSystems value, so whether Joliet is wanted is taken from
  // the ISO options.
  if (v < 31 && !(FISOOptions & ioJoliet)) FFileSystems &= ~std::uint32_t(fsJoliet);
  if (v > 10) {
    const std::uint16_t type = s.ReadU16();
    // The field has 16 bits but the member 8, so the high byte is tested before the cast: 257
    // would otherwise pass as type 1.
    if ((type >> 8) != 0 || !(type == 0 || type == 1 || type == 4 || type == 5))
      throw EVCDReadError("The project file is damaged: data type " + std::to_string(type) +
                          " of a data track is not known.");
    FDataType = static_cast<std::uint8_t>(type);
    if (FProject && FProject->FMediumKind == 3) FDataType = 1;
  }
  if (v > 11) {
    FPregap = s.ReadI32();
    FPostgap = s.ReadI32();
  }
  if (v > 12) {
    FTitle = s.ReadShortString();
    FISRC = s.ReadShortString();
  } else {
    FTitle = FVolumeLabel;
  }
  if (v > 15) {
    FBootEmulation = s.ReadU8();
    FBootDrive = s.ReadU8();
    FBootFromImage = s.ReadU8() != 0;
    FBootImageFile = s.ReadShortString();
    if (FBootEmulation != 0 && FBootFromImage) {
      struct stat st {};
      // A missing image gives -1, which adds (-1 + 2047) / 2048 = 0 sectors; one of 1,474,560
      // bytes adds 720.
      const std::int64_t size = ::stat(FBootImageFile.c_str(), &st) == 0 ? st.st_size : -1;
      FSectors += (size + 2047) / 2048;
    }
  }
  if (v > 17) {
    const std::uint32_t n = s.ReadCount(orv::project::kMaxImports, 10, "an import count");
    FImports.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      TMSImport imp;
      imp.Start = s.ReadI32();
      imp.Length = s.ReadI32();
      imp.Checksum = s.ReadU16();
      FImports.push_back(imp);
    }
  }
  if (v > 18) {
    FFilterMode = s.ReadU8();
    FExcludeHidden = s.ReadU8() != 0;
    FExcludeSystem = s.ReadU8() != 0;
    const std::string text = s.ReadShortString();
    FExcludeList.clear();
    std::size_t start = 0;
    // CR, LF or the pair ends a line, so "A\r\nB\r\n" gives "A" and "B" without an empty name at
    // the end. Empty lines in between are kept here and passed over by TFileFilter.
    while (start < text.size()) {
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      FExcludeList.push_back(text.substr(start, end - start));
      start = end;
      if (start < text.size() && text[start] == '\r') ++start;
      if (start < text.size() && text[start] == '\n') ++start;
    }
    FAutorun = s.ReadU8() != 0;
    FAutorunIcon = s.ReadShortString();
    FAutorunExe = s.ReadShortString();
  }
  // Must follow the fields SizeOverhead depends on: file systems, ISO options, data type and
  // AutoPlay. It must also come before the fixed track size below, which replaces the computed
  // total.
  UpdateSizeOverhead();
  if (v > 23) {
    FSessionStart = s.ReadI32();
    FSectors += FSessionStart;
  }
  if (v > 24) {
    FSetTrackSize = s.ReadU8() != 0;
    FTrackSize = s.ReadU32();
    // A fixed size replaces the whole sum, including the session start added just before.
    if (FSetTrackSize) FSectors = FTrackSize;
  }
  UpdateCaption();
}

namespace {

// Rounds up to whole sectors: 0 bytes take 0, 2048 take 1 and 2049 take 2.
std::int64_t SectorsFor(std::int64_t bytes) { return (bytes + 2047) / 2048; }

// The sectors of the directory extents of one tree: Bytes of records in all, Folders extents
// each rounded up, and no record crossing a sector, so each sector leaves less than the longest
// record unused.
std::int64_t DirectorySectors(std::int64_t bytes, std::int64_t folders, std::int64_t longestRecord) {
  // With a longest record of 46 bytes, 2002 bytes of a sector are sure to be used. 4,668 bytes in
  // one folder then give 3 sectors, plus 1 for rounding up that folder's extent, so 4.
  const std::int64_t room = 2048 - longestRecord;
  return (bytes + room - 1) / room + folders;
}

}  // namespace

// The layout puts the system area and the volume descriptors first, with UDF its anchor at 256
// and the partition from 257 on; after them the path tables, directories, UDF descriptor
// sequences and file entries, then the files; one sector closes the track. Every name is bounded
// by the longest one its file system takes (ISO 9660 level 1: 12 characters, higher levels 31,
// Joliet 64 UTF-16 units, UDF 255 bytes), so renaming changes no bound.
std::int64_t TTreeDataTrack::SizeOverhead() const {
  // An empty track with ISO level 1 alone, no versions and no XA gets 22 fixed sectors, 2 for the
  // root directory and 2 for the path tables, 26 in all. The result is an upper bound, not the
  // exact size of the layout.
  const TTreeCounts& c = GetTreeCounts();
  const std::int64_t folders = c.Folders + 1;  // with the root
  // The AutoPlay file the layout adds to the root: one sector of text.
  const std::int64_t autorun = FAutorun ? 1 : 0;
  const std::int64_t files = c.Entries + autorun;
  const std::int64_t entries = files + c.Folders;
  const std::int64_t records = c.Records + autorun + c.Folders;
  const std::uint8_t dataType = WrittenDataType();
  // XA adds 14 bytes to each directory record.
  const std::int64_t xa = (dataType == 1 || dataType == 4 || dataType == 5) ? 14 : 0;
  const bool versions = dataType == 5 || (FISOOptions & ioFileVersions);
  const std::uint32_t isoLevel = FFileSystems & fsISOLevelMask;
  const bool udf = (FFileSystems & fsUDFMask) != 0;
  // The system area and descriptors (with UDF, all below the partition), a boot catalog, the
  // closing sector.
  std::int64_t sectors = (udf ? 257 : 16 + 4) + 1 + 1 + autorun;
  auto isoTree = [&](std::int64_t longestId, std::int64_t pathEntry) {
    // A directory record is 33 bytes plus the name and at most one padding byte. Each folder also
    // holds the records for itself and its parent, 34 bytes each, which are added separately.
    const std::int64_t record = 33 + longestId + 1 + xa;
    sectors += DirectorySectors(records * record + folders * 2 * (34 + xa), folders, record);
    sectors += 2 * SectorsFor(folders * pathEntry);  // the L and M path tables
  };
  // Two more characters make room for the version suffix ";1". A path table entry has 8 bytes
  // before the name, and names there are folder names.
  if (isoLevel != 0) isoTree((isoLevel == 1 ? 12 : 31) + (versions ? 2 : 0), 8 + 32);
  // Joliet names take two bytes per character unit, so 64 units need 128 bytes.
  if (FFileSystems & fsJoliet) isoTree(2 * 64, 8 + 2 * 64);
  if (udf) {
    // A UDF identifier has 38 fixed bytes, one for the character encoding and the name, rounded up
    // to a multiple of 4: 294 becomes 296.
    constexpr std::int64_t kLongestIdentifier = (38 + 1 + 255 + 3) / 4 * 4;
    sectors += 2 * 16 + 2 + 2;  // the two descriptor sequences, integrity, file set
    sectors += folders + files;  // a file entry per folder and file
    // UDF identifiers may cross a sector border, so the longest record is given as 0 and whole
    // sectors count. The 40 bytes per folder are its parent entry.
    sectors += DirectorySectors(folders * 40 + entries * kLongestIdentifier, folders, 0);
  }
  return sectors;
}

// Applies only the difference to the last overhead, so the file blocks stay as they are and a
// repeated call changes nothing. Turning AutoPlay on in an empty level 1 track raises the overhead
// from 26 to 27 and FSectors by 1. FCountedOverhead must always be the amount contained in
// FSectors.
void TTreeDataTrack::UpdateSizeOverhead() {
  const std::int64_t overhead = SizeOverhead();
  FSectors += overhead - FCountedOverhead;
  FCountedOverhead = overhead;
}

// Builds the filter, with all its patterns in upper case, for this one entry; for many entries one
// TFileFilter can be kept and asked repeatedly.
bool TTreeDataTrack::IsFileIncluded(const TFolderFile& entry) const { return TFileFilter(*this).Includes(entry); }

namespace {

std::u32string UpperCase(const std::string& text) {
  // In UTF-32 one element is one code point, so "?" stands for a whole character and not for a
  // byte of it.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdU32String();
}

// Text against a pattern of "*" (any run) and "?" (any one character): walks both once and
// goes back only to the last "*" seen, to let it take one character more.
template <typename Char>
bool WildcardMatch(const Char* text, std::size_t n, const std::u32string& pattern) {
  const std::size_t m = pattern.size();
  std::size_t t = 0, p = 0, starAt = std::u32string::npos, starText = 0;
  while (t < n) {
    // The star is tested before the plain comparison, so a "*" in the pattern is always a
    // wildcard.
    if (p < m && pattern[p] == U'*') {
      starAt = p++;
      starText = t;
    } else if (p < m && (pattern[p] == U'?' || pattern[p] == static_cast<char32_t>(text[t]))) {
      ++p;
      ++t;
    } else if (starAt != std::u32string::npos) {
      // For "ABAC" against "*AC", the "A" matches at first but "B" does not fit "C"; the star then
      // takes "A" and after it "B", and the rest "AC" matches.
      p = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < m && pattern[p] == U'*') ++p;
  // With the text used up, what is left of the pattern must have been stars only.
  return p == m;
}

}  // namespace

TFileFilter::TFileFilter(const TTreeDataTrack& track)
    : FExcludeHidden(track.FExcludeHidden), FExcludeSystem(track.FExcludeSystem) {
  // In other modes the name list is ignored, while the hidden and system exclusions still apply.
  // The patterns are a copy, so a later change of the track's list needs a new filter.
  if (track.FFilterMode != 1) return;
  for (const std::string& line : track.FExcludeList) {
    if (line.empty()) continue;
    std::u32string pattern = UpperCase(line);
    if (std::find(FPatterns.begin(), FPatterns.end(), pattern) == FPatterns.end())
      FPatterns.push_back(std::move(pattern));
  }
}

// An entry is left out by the first rule that hits: hidden, system, then a pattern. Patterns are
// compared with the name part alone, never with the folders of the path.
bool TFileFilter::Includes(const TFolderFile& entry) const {
  constexpr std::uint32_t faHidden = 0x02, faSystem = 0x04;
  if (FExcludeHidden && (entry.FAttributes & faHidden)) return false;
  if (FExcludeSystem && (entry.FAttributes & faSystem)) return false;
  if (FPatterns.empty()) return true;
  const std::string& path = entry.FFileName;
  const std::size_t start = FileNamePartStart(path);
  // An ASCII name upper-cases byte by byte (as Unicode upper-cases those characters); others go
  // through Unicode's rules.
  char ascii[256];
  // Names over 256 bytes also take the Unicode way, since they do not fit the buffer; the shortcut
  // saves a conversion per file.
  const std::size_t n = path.size() - start;
  bool isAscii = n <= sizeof ascii;
  for (std::size_t i = 0; isAscii && i < n; ++i) {
    const auto c = static_cast<unsigned char>(path[start + i]);
    if (c & 0x80) isAscii = false;
    ascii[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  if (isAscii) {
    const auto* text = reinterpret_cast<const unsigned char*>(ascii);
    for (const std::u32string& pattern : FPatterns)
      if (WildcardMatch(text, n, pattern)) return false;
    return true;
  }
  const std::u32string text = UpperCase(path.substr(start));
  for (const std::u32string& pattern : FPatterns)
    if (WildcardMatch(text.data(), text.size(), pattern)) return false;
  return true;
}

// Lists the file systems as in "ISO9660 Level 1; Joliet". The UDF part is compared as one value,
// not bit by bit, and an unknown value adds nothing.
std::string TTreeDataTrack::FileSystemsText(std::uint32_t fs) {
  std::string list;
  auto add = [&list](const std::string& s) {
    if (!list.empty()) list += "; ";
    list += s;
  };
  if (fs & fsISOLevelMask) add("ISO9660 Level " + std::to_string(fs & fsISOLevelMask));
  if (fs & fsJoliet) add("Joliet");
  switch (fs & fsUDFMask) {
    case fsUDF102: add("UDF 1.02"); break;
    case fsUDF150: add("UDF 1.50"); break;
    case fsUDF200: add("UDF 2.00"); break;
    case fsUDF201: add("UDF 2.01"); break;
    default: break;
  }
  return list;
}

void TTreeDataTrack::CloseSources() {
  // Runs from the last entry to the first, testing before it decrements, so the unsigned index
  // never goes below 0.
  for (std::size_t i = FileCount(); i-- > 0;) {
    TFolderFile* e = GetFileEntry(i);
    if (!e->FTemporary) continue;
    // SaveToStream takes a non-null FAutorunFile as an entry to leave out, so the pointer is
    // cleared before the source behind it is released.
    if (e == FAutorunFile) FAutorunFile = nullptr;
    e->ReleaseSource();
  }
}

void TTreeDataTrack::AddSummary(std::vector<std::string>& lines) {
  lines.push_back(" Datatrack");
  lines.push_back("   File systems: " + FileSystemsText(FFileSystems));
}


bool ImportMatchesTrack(const TMSImport& import, const orv::hw::TTrackInfo& track) {
  // The track record's Start is where its pre-gap begins; the import holds the first data sector.
  const std::int64_t pregap = std::max<std::int32_t>(0, track.Pregap);
  const std::int64_t length = track.Length;
  // With a track start of 10,000 and a pre-gap of 150, an import at 10,150 of equal length is an
  // exact match.
  if (std::int64_t(import.Start) == std::int64_t(track.Start) + pregap && import.Length == length) return true;
  // Otherwise the length alone decides, wherever the import starts: for a track of 5,000 sectors,
  // 4,700 to 5,300 match and 4,699 does not. The 64-bit sums cannot overflow.
  return std::int64_t(import.Length) >= length - 300 && std::int64_t(import.Length) <= length + 300;
}
