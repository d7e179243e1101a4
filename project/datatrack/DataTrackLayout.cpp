/*
 * Turns the file tree of a data track into entries for the TUDFCreator library, which works out
 * where everything lies on the disc. BuildLayout drives a run: it fills the parameters, binds the
 * name callbacks, has TLayoutWalk send folders and files between StartAllFileDir and
 * EndAllFileDir, and then fetches the totals. The walk also decides the order or fixed places of
 * DVD files and what happens to missing sources. Questions, warnings and results travel through
 * the TLayoutContext, whose strings and boot entry the library parameters point into, so it must
 * outlive their use. LayoutSectors makes the same run unattended, for the sector count alone.
 */
#include "project/datatrack/DataTrackLayout.h"

#include "platform/fileio/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <cstring>
#include <ctime>

#include "base/settings/DWRSett.h"
#include "base/textcodec/TextCodec.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/PathUtil.h"
#include "base/appsettings/Settings.h"
#include "base/tools/Tools.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/ImageTrack.h"
#include "project/ConsoleAnswers.h"
#include "project/TextFormat.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackSources.h"
#include "platform/vcl/Bytes.h"
#include "platform/zederu/JolietCut.h"

namespace orv::datatrack {

using orv::project::FormatText;

const char* const kProcessingFolderText = "Processing folder \"%s\"...";
const char* const kMissingFileText = "The file \"%s\" does not exist. Should this file be deleted?";
// BuildLayout fills this with snprintf and two ints, unlike the %s texts, which go through
// FormatText. The two %d must stay in this order: sectors needed, then the track size.
const char* const kTrackSizeText =
    "The files in the track require more space (%d sectors) then the specified track size (%d "
    "sectors).\n\rDo you want to ignore this?";
const char* const kMissingFileLogText = "The file \"%s\" does not exist; it is not written to this disc.";
const char* const kLongNameText =
    "The name \"%s\" is longer than Joliet allows; it is written as \"%s\".";
const char* const kUdfCutText = "The name \"%s\" is longer than UDF allows; it is written as \"%s\".";
const char* const kLayoutFileErrorText = "The file \"%s\" (%s bytes) cannot be laid out on the disc: %s";
const char* const kLayoutFolderErrorText = "The folder \"%s\" cannot be laid out on the disc: %s";
const char* const kLayoutTrackErrorText =
    "The track (%s folders, %s files; the largest file \"%s\" has %s bytes) cannot be laid out with its file "
    "systems: %s";
const char* const kMissingFileDeletedText = "The file \"%s\" does not exist; it is deleted from the project.";
const char* const kPathLimitsText =
    "%s %s; %s written, but readers that keep strictly to these limits may not read %s.";

namespace {

// An entry of an earlier session: imported now, or read back so from the project file.
bool FromEarlierSession(const TFolderFile& e) { return (e.FFlags & ffImported) || e.FMultiSession; }

// Searches the whole subtree and stops at the first hit, so a folder made new in this project
// still counts as the earlier session's when one file deep inside it does. An empty folder gives
// false.
bool HoldsEarlierSession(const TTreeFileFolder& folder) {
  for (std::size_t i = 0; i < folder.FileCount(); ++i)
    if (FromEarlierSession(*folder.GetFileEntry(i))) return true;
  for (std::size_t i = 0; i < folder.SubFolderCount(); ++i)
    if (HoldsEarlierSession(*folder.SubFolder(i))) return true;
  return false;
}

constexpr std::uint32_t faHidden = 0x02, faSystem = 0x04, faDirectory = 0x10;
constexpr std::int32_t kStatusProcessingFolder = 41;
constexpr std::int64_t kFileTimeUnixOffset = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

// Names and volume texts are the project file's bytes (UTF-8, or Windows-1252 from files made
// on Windows): they become text here, once, before the layout library gets them.
std::u16string U16(const std::string& s) { return orv::text::TextFromFile(s).toStdU16String(); }
std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toUtf8().toStdString(); }
std::string Utf8(const std::string& s) { return orv::text::TextFromFile(s).toUtf8().toStdString(); }
std::string Upper(const std::string& s) { return orv::text::TextFromFile(s).toUpper().toUtf8().toStdString(); }
std::string Lower(const std::string& s) { return orv::text::TextFromFile(s).toLower().toUtf8().toStdString(); }

// Counts in units of 100 ns, so the nanoseconds are divided by 100 and the rest is dropped: 1 s
// and 250 ns give 10000002 plus the offset.
std::int64_t UnixToFileTime(std::time_t t, long nsec) {
  return static_cast<std::int64_t>(t) * 10000000LL + nsec / 100 + kFileTimeUnixOffset;
}

// The result keeps its dot, so callers compare with ".vob" and not "vob". Only the last dot
// counts: "A.B.VOB" gives ".VOB", and a name without a dot gives an empty string.
std::string Extension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The file systems the library lays out for the track.
std::uint32_t LayoutFileSystems(const TTreeDataTrack& track) {
  std::uint32_t fs = track.FFileSystems;
  // The low two bits hold the ISO 9660 level and 0x700 the UDF choices. Without an ISO level bit
  // 0x10 is cleared, and the ioUDF option is not looked at. With one, ioUDF adds 0x100 unless a
  // UDF bit is already set: 0x001 becomes 0x101, while 0x201 stays as it is.
  if ((fs & 3) == 0) fs &= ~0x10u;
  else if ((track.FISOOptions & ioUDF) && (fs & 0x700) == 0) fs |= 0x100;
  return fs;
}

// The name a file entry has on the disc (before any file system's own rules).
std::string DiscLongName(const TFolderFile& entry) {
  // A name given in the project wins over the last part of the source path.
  const std::string name = entry.FDestName.empty() ? FileNamePart(entry.FFileName) : entry.FDestName;
  return entry.FUpperCase ? Upper(name) : name;
}

// Asks the disk for the present size instead of using the FSize stored in the entry. A missing
// file, a folder or a device gives -1, while an empty file gives 0, so callers must test for a
// negative value and not for zero.
std::int64_t DiskSize(const TFolderFile& e) {
  struct stat st {};
  if (::stat(e.FFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Rounds up to whole sectors of 2048 bytes: 0 bytes take 0 sectors, 2048 take 1 and 2049 take 2.
std::uint32_t SectorsOf(std::int64_t bytes) { return static_cast<std::uint32_t>((bytes + 2047) / 2048); }

// Most significant byte first, as the IFO files store their numbers: 00 00 01 02 gives 258. The
// caller must have made sure that four bytes exist from the given place on.
std::uint32_t BE32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Reads Count bytes at Offset; false when the file gives fewer.
bool ReadAt(const std::string& path, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
  out.assign(count, 0);
  try {
    const orv::fileio::InputFile f(path);
    return f.ReadAt(static_cast<std::int64_t>(offset), out.data(), count) == count;
  } catch (const orv::fileio::FileError&) {
    return false;
  }
}

// Sets the order inside one DVD title set: the IFO (and anything unknown) first, then the VOB or
// AOB files, the BUP last.
int ExtensionRank(const std::string& shortName) {
  const std::string e = Lower(Extension(shortName));
  if (e == ".vob" || e == ".aob") return 1;
  if (e == ".bup") return 2;
  return 0;
}

// Compares the title set first, through the six leading characters ("VIDEO_", "VTS_01"), then the
// kind of file, then the part number. In "VTS_01_2.VOB" the character at index 7 is the "2". A
// short name with fewer characters counts as 0 there and sorts first.
int DvdCompare(const TFolderFile* a, const TFolderFile* b) {
  const int c = QString::compare(QString::fromUtf8(a->FShortName.substr(0, 6).c_str()),
                                 QString::fromUtf8(b->FShortName.substr(0, 6).c_str()), Qt::CaseInsensitive);
  if (c != 0) return c;
  const int ra = ExtensionRank(a->FShortName), rb = ExtensionRank(b->FShortName);
  if (ra != rb) return ra < rb ? -1 : 1;
  const char ca = a->FShortName.size() > 7 ? static_cast<char>(std::toupper(static_cast<unsigned char>(a->FShortName[7]))) : 0;
  const char cb = b->FShortName.size() > 7 ? static_cast<char>(std::toupper(static_cast<unsigned char>(b->FShortName[7]))) : 0;
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

void ResetDvdFields(TFolderFile& e) {
  // The position of an earlier session's entry tells where its data already lies, and
  // SendFileToLayout passes it on, so it must survive a new ordering.
  if (e.FMultiSession) return;
  e.FPriority = 0;
  e.FDVDKind = 0;
  e.FFixedPosition = false;
  e.FPosition = 0;
  e.FPositionRef = nullptr;
  e.FUpperCase = false;
}

// An ISO 9660 text of the primary volume descriptor: its field holds one byte a character, and
// a character beyond ASCII is written as '_' there. Each is mapped before the text is cut to the
// field, so that a label of 32 characters keeps all 32 however many bytes they take in UTF-8.
void CopyAnsi(char* field, std::size_t width, const std::string& fileText) {
  const std::string text = Utf8(fileText);
  // The rest of the field stays zero, but a text that fills the whole width leaves no terminating
  // zero: the field must be read by its width and not as a C string.
  std::memset(field, 0, width);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < width; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) field[n++] = static_cast<char>(c);
    else if (c >= 0xC0) field[n++] = '_';   // a character's lead byte; its other bytes are left out
  }
}

// Unlike CopyAnsi this keeps the last unit zero, so a field of 16 takes at most 15 UTF-16 units.
// When the cut would fall between the two halves of a surrogate pair, the first half is dropped as
// well.
void CopyWide(char16_t* field, std::size_t chars, const std::string& text) {
  std::fill_n(field, chars, u'\0');
  std::u16string w = U16(text);
  std::size_t n = std::min(chars - 1, w.size());
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] < 0xDC00) --n;  // no half pair
  std::copy_n(w.begin(), n, field);
}

// The numbers of the Win32 MessageBox. The functions below test for the Yes and No results only,
// so any other result, such as a closed box, counts as Cancel, or as No in AskYesNo.
constexpr unsigned kMbYesNoCancel = 0x03, kMbYesNo = 0x04, kMbIconWarning = 0x30, kMbDefButton3 = 0x200;
constexpr int kIdYes = 6, kIdNo = 7;
const char* const kMissingFileButtons =
    "\n\nYes deletes it from the project, No leaves it off this disc only, Cancel stops.";
const char* const kLongNameButtons = "\n\nYes: this name is cut. No: all names are cut without asking. Cancel stops.";

// The largest file entry below Folder (null when there is none).
const TFolderFile* LargestFile(const TTreeFileFolder& folder) {
  // Only a strictly larger file replaces the one found so far, so among equal sizes the first
  // wins, with a folder's own files looked at before its subfolders. The sizes are those in the
  // entries, which SendFileToLayout refreshes from the disk.
  const TFolderFile* largest = nullptr;
  for (std::size_t i = 0; i < folder.FileCount(); ++i)
    if (!largest || folder.GetFileEntry(i)->FSize > largest->FSize) largest = folder.GetFileEntry(i);
  for (std::size_t i = 0; i < folder.SubFolderCount(); ++i)
    if (const TFolderFile* sub = LargestFile(*folder.SubFolder(i)); sub && (!largest || sub->FSize > largest->FSize))
      largest = sub;
  return largest;
}

// What the library refused, as the user is told it: the library's own words, then Extra (what
// the user can do about it), then its code. The library's name stays out: it lays out ISO 9660
// and Joliet as well as UDF. Without its words the message (with the code) is all there is.
std::string LayoutFailure(const EUDFError& e, const std::string& extra = std::string()) {
  // With a reason "too big", an extra "split it" and code 7, the user reads "too big; split it
  // (layout error 7)".
  if (e.Reason().empty()) return extra.empty() ? e.what() : std::string(e.what()) + ": " + extra;
  return e.Reason() + (extra.empty() ? "" : "; " + extra) + " (layout error " + std::to_string(e.Code()) + ")";
}

// One text for the whole process, created on first use. It stays empty until SetLargeFileChoice is
// called, and LayoutFailure then adds nothing to its message.
std::string& LargeFileChoice() {
  static std::string text;
  return text;
}

// Without a display the warning is dropped, so callers need no check of their own.
void LogWarning(TStatusDisplay* d, const std::string& text) {
  if (d) d->SetText(skWarning, sfLog, QString::fromUtf8(text.c_str()));
}

// The missing-file question (Text) in a Yes/No/Cancel box captioned
// orv::project::kMissingFileCaption; Cancel is the default. Without a display: Skip.
TMissingFileAnswer AskMissingFile(TStatusDisplay* d, const std::string& text) {
  if (!d) return TMissingFileAnswer::Skip;
  const int answer = d->MessageBox(QString::fromUtf8((text + kMissingFileButtons).c_str()),
                                   QString::fromUtf8(orv::project::kMissingFileCaption),
                                   kMbYesNoCancel | kMbIconWarning | kMbDefButton3);
  if (answer == kIdYes) return TMissingFileAnswer::Delete;
  if (answer == kIdNo) return TMissingFileAnswer::Skip;
  return TMissingFileAnswer::Cancel;
}

// The long-name question (Text) in a Yes/No/Cancel box, Yes the default. Without a display: Cut.
enum class TLongNameAnswer { Cut, CutAll, Cancel };
TLongNameAnswer AskLongName(TStatusDisplay* d, const std::string& text) {
  if (!d) return TLongNameAnswer::Cut;
  const int answer = d->MessageBox(QString::fromUtf8((text + kLongNameButtons).c_str()), QStringLiteral("Long file name"),
                                   kMbYesNoCancel | kMbIconWarning);
  if (answer == kIdYes) return TLongNameAnswer::Cut;
  if (answer == kIdNo) return TLongNameAnswer::CutAll;
  return TLongNameAnswer::Cancel;
}

// The files the layout put beyond the path limits of ISO 9660 (8 directory levels, 255
// characters) or Joliet (240 characters), told once for the run with the first of them.
void TellPathLimits(TUDFCreator& creator, TStatusDisplay* display) {
  TUdfPathLimits limits{};
  if (!creator.GetPathLimits(limits) || limits.Files == 0) return;
  const bool one = limits.Files == 1;
  // The library hands back the Object pointer it was given. SendFileToLayout sets that to the
  // TFolderFile, which is what makes this cast valid; a folder's pointer here would be read as the
  // wrong type.
  const std::string first = limits.First ? static_cast<const TFolderFile*>(limits.First)->GetPathInTrack() : std::string();
  std::string where;
  // The parts are joined so that one sentence covers every limit passed. One file that is too deep
  // and also over Joliet's limit reads: "deeper than the 8 directory levels of ISO 9660 or on a
  // path longer than the 240 characters of Joliet".
  if (limits.DeepFiles) where = "deeper than the 8 directory levels of ISO 9660";
  if (limits.LongIsoPaths || limits.LongJolietPaths) {
    if (!where.empty()) where += " or ";
    where += one ? "on a path longer than " : "on paths longer than ";
    if (limits.LongIsoPaths) where += "the 255 characters of ISO 9660";
    if (limits.LongIsoPaths && limits.LongJolietPaths) where += " or ";
    if (limits.LongJolietPaths) where += "the 240 characters of Joliet";
  }
  const std::string who = one ? "The file \"" + Utf8(first) + "\" lies"
                              : std::to_string(limits.Files) + " files, the first \"" + Utf8(first) + "\", lie";
  LogWarning(display, FormatText(kPathLimitsText, {who, where, one ? "it is" : "they are", one ? "it" : "them"}));
}

}  // namespace

void SetLargeFileChoice(const std::string& text) { LargeFileChoice() = text; }

TFormatArgs TextArgs(const std::string& text) {
  TFormatArgs a;
  a.emplace_back(std::in_place_type<QString>, QString::fromUtf8(text.c_str(), static_cast<int>(text.size())));
  return a;
}

// Without a display nobody can answer, so the caller chooses the result in advance. BuildLayout
// passes false, which ends the run when the track size is too small.
bool AskYesNo(TStatusDisplay* d, const std::string& text, const std::string& caption, bool noDisplayAnswer) {
  if (!d) return noDisplayAnswer;
  return d->MessageBox(QString::fromUtf8(text.c_str()), QString::fromUtf8(caption.c_str()), kMbYesNo | kMbIconWarning) ==
         kIdYes;
}

std::int64_t LocalDateTimeToFileTime(double dateTime) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime find out itself whether summer time applied on that date; a fixed 0 would shift
  // summer dates by an hour in zones that have it.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // std::tm has no field for milliseconds, so they are added after the conversion: 250 ms become
  // 250000000 ns, which are 2500000 units of 100 ns.
  return UnixToFileTime(t, static_cast<long>(ms) * 1000000L);
}

std::uint16_t NameChecksum(const std::string& bytes) { return zederu::NameChecksum(bytes); }

// A salt of zero or less asks for the plain cut form, with salt 0.
std::u16string CutJolietName(const std::u16string& name, std::size_t limit, int salt) {
  return zederu::CutJolietName(name, limit, salt > 0 ? static_cast<std::uint64_t>(salt) : 0);
}

bool IsFileIncluded(const TTreeDataTrack& track, const TFolderFile& entry) { return track.IsFileIncluded(entry); }

TSourceFacts StatSource(const std::string& path) {
  TSourceFacts f;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted. For anything else the
  // facts go back with Regular unset, which callers take as "file missing".
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
  f.Regular = true;
  f.Size = st.st_size;
  f.WriteTime = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  f.AccessTime = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  // AT_EACCESS tests with the effective user, the one that file opens go by. The error code is
  // stored because errno belongs to the thread, and GatherSourceFacts may run this on another
  // thread than the one that reports it.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) f.ReadError = errno;
  return f;
}

// Returns false only when the source is not a regular file, and then nothing has been sent. A
// source that may not be read, or an entry the library refuses, throws with the file's name. Facts
// passed in Known save a second look at the disk; with null they are fetched here.
bool SendFileToLayout(TFolderFile& entry, TUDFCreator& creator, const TTreeDataTrack& track, const TSourceFacts* known,
                      bool readsSources) {
  entry.FCollected = false;
  TUdfEntry r{};
  r.Object = &entry;
  r.IsDirectory = 0;
  r.IsFile = 1;
  // Upper case is for the names on the disc only: the source path keeps its case.
  std::string shortName = entry.FUpperCase ? Upper(entry.FShortName) : entry.FShortName;
  const std::u16string wide = U16(DiscLongName(entry));
  // The entry points into the local strings shortName and wide, so neither may change or go out of
  // scope before SendFileDir returns.
  r.ShortName = shortName.c_str();
  r.LongName = wide.data();
  // The length is in bytes and has 16 bits, so it is capped at the largest even value. Without the
  // cap a name of 40000 units, 80000 bytes, would wrap to 14464.
  r.LongNameBytes = static_cast<std::uint16_t>(std::min<std::size_t>(wide.size() * 2, 0xFFFE));
  r.Priority = static_cast<std::uint32_t>(entry.FPriority);
  std::uint16_t flags = 0;
  if (entry.FSubheaderType == shtVCDDataFile) flags |= ZDR_ENTRY_FORM2;
  if (entry.FSubheaderType == shtVCDFile) flags |= ZDR_ENTRY_VCDDIR;
  flags |= static_cast<std::uint16_t>(entry.FDVDKind & 0xFFF8);
  // Bit 0x80 marks a place taken from the IFO files: OrderVideoByIFO sets 0x88, 0x90 or 0xA0. The
  // kinds from OrderByName (8, 16, 32, 64) lack it, so those files go by priority and no position
  // is passed for them here.
  if (entry.FDVDKind & 0x80) {
    r.PositionRef = entry.FPositionRef;
    r.Position = entry.FPosition;
  }
  const bool imported = FromEarlierSession(entry);
  // Tested first, because the data is already on the disc: size, date and position come from the
  // project's entry, and the source file is not looked at even if it still exists.
  if (imported) {
    const std::int64_t t = LocalDateTimeToFileTime(entry.FDate);
    r.CreationTime = r.LastWriteTime = r.LastAccessTime = t;
    r.Attributes = (entry.FFlags & ffHidden) ? faHidden : 0;
    r.Size = static_cast<std::uint32_t>(entry.FSize);
    r.Position = entry.FPosition;
    flags |= ZDR_ENTRY_IMPORTED;
  } else if (entry.FTemporary) {
    // Size and date of a temporary entry come from the entry itself, with no look at the disk, so
    // it cannot be reported as missing. GatherSourceFacts leaves these entries out for the same
    // reason.
    const std::int64_t t = LocalDateTimeToFileTime(entry.FDate);
    r.CreationTime = r.LastWriteTime = r.LastAccessTime = t;
    r.Attributes = 0;
    r.Size = static_cast<std::uint32_t>(entry.FSize);
  } else {
    const TSourceFacts facts = known ? *known : StatSource(entry.FFileName);
    if (!facts.Regular) return false;
    // A file the job may not read would stop the writing once the disc is begun, and spoil a
    // write-once disc: refused here, before anything is written.
    if (readsSources && facts.ReadError != 0)
      throw EUDFError(FormatText(kLayoutFileErrorText, {entry.FFileName, std::to_string(facts.Size),
                                                        "it cannot be read (" + std::string(std::strerror(facts.ReadError)) + ")"}));
    r.CreationTime = facts.WriteTime;
    r.LastWriteTime = r.CreationTime;
    r.LastAccessTime = facts.AccessTime;
    r.Attributes = entry.FAttributes;
    r.Size = static_cast<std::uint64_t>(facts.Size);
    // The file may have changed since it was added. Taking over its present size keeps the entry
    // in step with what the layout was given, also for LargestFile and its message later.
    entry.FSize = facts.Size;
    if (entry.FFixedPosition) r.Position = entry.FPosition;
  }
  // Comes after all three cases so that the track's date replaces the times of imported and
  // temporary entries too.
  if (track.FISOOptions & ioSameDate) {
    const std::int64_t t = LocalDateTimeToFileTime(track.FDate);
    r.CreationTime = r.LastWriteTime = r.LastAccessTime = t;
  }
  r.Flags = flags;
  try {
    creator.SendFileDir(r);
  } catch (const EUDFError& e) {
    // The library's code alone does not say which file it refused.
    throw EUDFError(FormatText(kLayoutFileErrorText, {entry.FFileName, std::to_string(r.Size), LayoutFailure(e)}));
  }
  return true;
}

// ---- The walk -------------------------------------------------------------------------------

TLayoutWalk::TLayoutWalk(TTreeDataTrack& track, TUDFCreator& creator, TLayoutContext& context)
    : FTrack(track), FCreator(creator), FContext(context),
      FVersion(context.LibraryVersion > 0 ? context.LibraryVersion : UdfGetVersion()),
      FUdf((LayoutFileSystems(track) & 0x700) != 0),
      FFilter(track) {}

// Only tells the user; the name sent to the library is not changed here. The warning is given when
// zederu::UdfName returns something other than the full name.
void TLayoutWalk::TellUdfCut(const std::string& name) {
  // A name of at most 127 bytes has at most 127 units: UDF takes it whole.
  if (!FUdf || !FContext.ReadsSources || name.size() <= 127) return;
  const std::u16string wide = U16(name), udf = zederu::UdfName(wide);
  if (udf != wide) LogWarning(FContext.Display, FormatText(kUdfCutText, {Utf8(name), U8(udf)}));
}

void TLayoutWalk::OrderByName(TTreeFileFolder& folder, std::vector<TFolderFile*>& entries, std::int32_t top) {
  (void)folder;
  // A stable sort, so entries that DvdCompare finds equal keep their order in the folder.
  std::stable_sort(entries.begin(), entries.end(), [](const TFolderFile* a, const TFolderFile* b) { return DvdCompare(a, b) < 0; });
  std::int32_t priority = top;
  for (TFolderFile* e : entries) {
    if (e->FMultiSession) continue;
    // The first file gets the highest number: with a top of 100000, VIDEO_TS.IFO gets 100000,
    // VIDEO_TS.VOB 99999, VIDEO_TS.BUP 99998 and VTS_01_0.IFO 99997. Entries of an earlier session
    // are passed over and use up no number.
    e->FPriority = priority--;
    e->FUpperCase = true;
    // Other extensions keep the kind 0 that ResetDvdFields gave them, which is why OrderFolder
    // must call that first.
    const std::string ext = Lower(Extension(e->FShortName));
    if (ext == ".ifo") e->FDVDKind = 8;
    else if (ext == ".vob") e->FDVDKind = 32;
    else if (ext == ".bup") e->FDVDKind = 16;
    else if (ext == ".aob") e->FDVDKind = 64;
  }
}

// DVD-Video placement from the IFO files. Every value read is checked against the files'
// sizes; false (nothing changed) when the folder is not consistent.
bool TLayoutWalk::OrderVideoByIFO(TTreeFileFolder& folder) {
  // A planned place, with Start in sectors counted from the beginning of VIDEO_TS.IFO. Plans are
  // collected here and copied to the entries only after the last check, which is how a false
  // return leaves the entries untouched.
  struct Place {
    TFolderFile* Entry;
    std::uint64_t Start;
    std::uint64_t Sectors;
    std::int32_t Kind;
  };
  std::vector<Place> places;
  TFolderFile* vmgIfo = folder.FindFile("VIDEO_TS.IFO");
  if (!vmgIfo) return false;
  const std::int64_t vmgSize = DiskSize(*vmgIfo);
  std::vector<std::uint8_t> head;
  if (vmgSize < 1024 || !ReadAt(vmgIfo->FFileName, 0, 1024, head)) return false;
  // Sector numbers from the head of VIDEO_TS.IFO: the last sector of the video manager, the start
  // of its menu VOB and the start of the title table. They count from the start of this file; a 0
  // for the menu means that there is none.
  const std::uint32_t last = BE32(head, 12), vm = BE32(head, 192), tt = BE32(head, 196);
  places.push_back({vmgIfo, 0, SectorsOf(vmgSize), 0x88});
  std::vector<std::uint8_t> table;
  // Widened to 64 bits before multiplying: a damaged sector number of 0x200000 would otherwise
  // give the offset 0 and pass for a valid one.
  const std::uint64_t ttAt = std::uint64_t(tt) * 2048;
  if (tt == 0 || !ReadAt(vmgIfo->FFileName, ttAt, 8, table)) return false;
  // The table starts with a header of 8 bytes whose first two hold the number of titles; records
  // of 12 bytes follow. Three titles therefore need 36 bytes from ttAt + 8. More than 99 titles is
  // taken as a damaged file.
  const std::uint32_t titles = (std::uint32_t(table[0]) << 8) | table[1];
  std::vector<std::uint8_t> records;
  if (titles > 99 || (titles > 0 && !ReadAt(vmgIfo->FFileName, ttAt + 8, titles * 12u, records))) return false;
  // Plans a place for a file if the folder has it. A file that is not there is no error: the
  // result is true and nothing is appended, so a caller may use places.back() only when it knows
  // that the file exists.
  auto add = [&](const std::string& name, std::uint64_t start, std::int32_t kind, bool bup, std::uint64_t setEnd) {
    TFolderFile* e = folder.FindFile(name);
    if (!e) return true;
    const std::int64_t size = DiskSize(*e);
    if (size < 0) return false;
    const std::uint64_t n = SectorsOf(size);
    if (bup) {
      // A BUP is placed from the end, so that its last sector is the last of its set: with setEnd
      // 999 and 10 sectors it starts at 990. This test keeps the unsigned subtraction below from
      // wrapping when the backup is larger than the room before setEnd.
      if (setEnd + 1 < n) return false;
      start = setEnd + 1 - n;
    }
    places.push_back({e, start, n, kind});
    return true;
  };
  if (vm != 0 && !add("VIDEO_TS.VOB", vm, 0xA0, false, 0)) return false;
  if (!add("VIDEO_TS.BUP", 0, 0x90, true, last)) return false;
  std::vector<std::pair<int, std::uint32_t>> sets;  // title set number, start
  for (std::uint32_t i = 0; i < titles; ++i) {
    // In a title record byte 6 is the title set number and bytes 8 to 11 its start sector.
    const std::uint32_t s = BE32(records, i * 12 + 8);
    const int v = records[i * 12 + 6];
    bool seen = false;
    // Several titles may share one title set, which must be planned once only. Two titles that
    // both name set 1 at sector 3000 are fine and the second is skipped; set 1 at 3000 and again
    // at 3100 refuses the whole folder.
    for (auto& [sv, ss] : sets) {
      if (sv == v) {
        if (ss != s) return false;  // one title set at two places
        seen = true;
      }
    }
    if (seen) continue;
    sets.emplace_back(v, s);
    char base[16];
    std::snprintf(base, sizeof base, "VTS_%.2d", v);
    TFolderFile* ifo = folder.FindFile(std::string(base) + "_0.IFO");
    if (!ifo) continue;
    const std::int64_t ifoSize = DiskSize(*ifo);
    std::vector<std::uint8_t> vts;
    // A title set must have a number from 1 up, start behind the video manager's last sector and
    // have an IFO of at least one full sector to read the head from.
    if (v < 1 || s <= last || ifoSize < 2048 || !ReadAt(ifo->FFileName, 0, 2048, vts)) return false;
    // These three count from the start of the title set, not of the disc folder, so s is added to
    // each before use: a set at 3000 whose last sector is 9999 ends at 12999.
    const std::uint32_t l = BE32(vts, 12), m = BE32(vts, 192), t = BE32(vts, 196);
    // Remembers where this set's places begin, so that the range check at the end of the loop
    // covers them and not the files planned earlier.
    const std::size_t setFirst = places.size();
    places.push_back({ifo, s, SectorsOf(ifoSize), 0x88});
    const std::uint64_t setEnd = std::uint64_t(s) + l;
    if (m != 0 && !add(std::string(base) + "_0.VOB", std::uint64_t(s) + m, 0xA0, false, 0)) return false;
    std::uint64_t at = std::uint64_t(s) + t;
    for (int k = 1; k < 10; ++k) {
      TFolderFile* vob = folder.FindFile(std::string(base) + "_" + std::to_string(k) + ".VOB");
      if (!vob) break;
      if (t == 0 || !add(std::string(base) + "_" + std::to_string(k) + ".VOB", at, 0xA0, false, 0)) return false;
      // The title VOBs follow each other without a gap: one that starts at 5000 with 524288
      // sectors puts the next at 529288. The VOB was found just above, so add has appended it and
      // places.back() is that file.
      at += places.back().Sectors;
    }
    if (!add(std::string(base) + "_0.BUP", 0, 0x90, true, setEnd)) return false;
    // Everything of the title set lies inside it.
    for (std::size_t i = setFirst; i < places.size(); ++i)
      if (places[i].Start < s || places[i].Start + places[i].Sectors > setEnd + 1) return false;
  }
  // Nothing of the video manager runs past its last sector, and no two files overlap.
  for (const Place& p : places)
    if (p.Start <= last && p.Start + p.Sectors > std::uint64_t(last) + 1) return false;
  // Once sorted by start, each file need only be compared with its neighbour: a file at 0 with 10
  // sectors followed by one at 8 is an overlap.
  std::vector<Place> sorted = places;
  std::sort(sorted.begin(), sorted.end(), [](const Place& a, const Place& b) { return a.Start < b.Start; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].Start < sorted[i - 1].Start + sorted[i - 1].Sectors) return false;
  // FPosition has 32 bits, and a larger start would be cut by the cast below. Index 0 needs no
  // test, because VIDEO_TS.IFO is planned at 0 and the smallest start is therefore 0.
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].Start >= 0xFFFFFFFFull) return false;
  // Nothing can fail from here on. VIDEO_TS.IFO is the reference for all the others and so has
  // none itself.
  for (const Place& p : places) {
    p.Entry->FFixedPosition = true;
    p.Entry->FPosition = static_cast<std::uint32_t>(p.Start);
    p.Entry->FPositionRef = p.Entry == vmgIfo ? nullptr : vmgIfo;
    p.Entry->FDVDKind = p.Kind;
    p.Entry->FUpperCase = true;
  }
  return true;
}

// Works on a copy of the folder's entry pointers, so the project's own order stays as it is. After
// OrderByName the returned list is sorted; after OrderVideoByIFO it keeps the tree order, and the
// fields of the entries carry the places.
std::vector<TFolderFile*> TLayoutWalk::OrderFolder(TTreeFileFolder& folder, bool& dvd) {
  std::vector<TFolderFile*> entries;
  for (std::size_t i = 0; i < folder.FileCount(); ++i) entries.push_back(folder.GetFileEntry(i));
  dvd = false;
  const std::string caption = Upper(folder.GetName());
  // The track itself is a folder too, and its name is no path on the disc: a track called
  // "VIDEO_TS" must not be ordered as DVD video.
  if (&folder == static_cast<TTreeFileFolder*>(&FTrack)) return entries;
  if (caption == "VIDEO_TS") {
    dvd = true;
    for (TFolderFile* e : entries) ResetDvdFields(*e);
    // Library versions up to 1 get priorities by name; later ones get exact places from the IFO
    // files, with the order by name as the fallback when those are not consistent.
    if (FVersion <= 1) {
      OrderByName(folder, entries, 100000);
    } else {
      TFolderFile* vmg = folder.FindFile("VIDEO_TS.IFO");
      if (vmg && !entries.empty() && entries.back() != vmg && !OrderVideoByIFO(folder)) {
        for (TFolderFile* e : entries) ResetDvdFields(*e);
        OrderByName(folder, entries, 100000);
      }
    }
  } else if (caption == "AUDIO_TS") {
    dvd = true;
    for (TFolderFile* e : entries) ResetDvdFields(*e);
    // Starts below the 100000 of VIDEO_TS, so where both folders are ordered by name each video
    // file outranks the audio files as long as VIDEO_TS has no more than 50000 of them.
    OrderByName(folder, entries, 50000);
  }
  return entries;
}

// Looks up the source files of a large tree on several threads before the walk, which then finds
// the results in FFacts instead of waiting for the disk at each file.
void TLayoutWalk::GatherSourceFacts(TTreeFileFolder& root) {
  // The entries SendFileToLayout looks up on disk, in tree order.
  std::vector<TFolderFile*> entries;
  std::vector<TTreeFileFolder*> folders{&root};
  while (!folders.empty()) {
    TTreeFileFolder* folder = folders.back();
    folders.pop_back();
    for (std::size_t i = 0; i < folder->SubFolderCount(); ++i) folders.push_back(folder->SubFolder(i));
    for (std::size_t i = 0; i < folder->FileCount(); ++i) {
      TFolderFile* e = folder->FFiles.Items(i);
      // Must agree with the cases of SendFileToLayout: imported and temporary entries are not
      // looked up on disk there, so facts about them would be wasted work.
      if (!(e->FFlags & ffImported) && !e->FMultiSession && !e->FTemporary) entries.push_back(e);
    }
  }
  constexpr std::size_t kPerThread = 1024, kBatch = 256;
  // One thread for each full 1024 files, at most 4: 2047 files give 1 and are left to the walk,
  // 2048 give 2, 5000 give 4.
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(4, entries.size() / kPerThread));
  if (threads < 2) return;  // a small tree: looked up as it is walked
  std::vector<TSourceFacts> facts(entries.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each thread claims the next 256 entries through the atomic counter and writes only to those
    // slots of facts. The vector has its full size beforehand, so no lock is needed.
    for (std::size_t from; (from = next.fetch_add(kBatch)) < entries.size();)
      for (std::size_t i = from; i < std::min(from + kBatch, entries.size()); ++i) facts[i] = StatSource(entries[i]->FFileName);
  };
  std::vector<std::thread> pool;
  try {
    // Counts from 1 because the calling thread works as well. The exception must be caught here:
    // leaving with started threads not yet joined would end the program.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: this one does the rest.
  }
  work();
  // The results may be read only after every thread has finished.
  for (auto& t : pool) t.join();
  FFacts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) FFacts.emplace(entries[i], facts[i]);
}

// Sends the folder itself first, then its subfolders by recursion, then its files, since the
// library needs a parent before what lies in it. The track stands for the root: it is not sent as
// an entry, and its parent pointer is null.
void TLayoutWalk::SendFolder(TTreeFileFolder& folder) {
  const bool isTrack = &folder == static_cast<TTreeFileFolder*>(&FTrack);
  std::string name = folder.GetName();
  std::string shortName = folder.FShortName;
  if (FContext.Display) FContext.Display->ShowStatusArgs(skProgressNoLog, kStatusProcessingFolder, StatusDeviceNone, TextArgs(Utf8(name)));
  const std::string upper = Upper(name);
  if (!isTrack && (upper == "VIDEO_TS" || upper == "AUDIO_TS")) name = shortName = upper;
  bool dvd = false;
  std::vector<TFolderFile*> entries = OrderFolder(folder, dvd);
  void* self = isTrack ? nullptr : static_cast<void*>(&folder);
  if (!isTrack) {
    // The library gets raw pointers to these names, so the walk keeps them for its whole life.
    // Each string is held by its own unique_ptr because a growing vector moves its elements, and a
    // short text stored inside a moved string would change its address.
    FShortNames.push_back(std::make_unique<std::string>(shortName));
    FLongNames.push_back(std::make_unique<std::u16string>(U16(name)));
    TUdfEntry r{};
    r.Object = self;
    r.IsDirectory = 1;
    const std::int64_t t = LocalDateTimeToFileTime(folder.FDate);
    r.CreationTime = r.LastWriteTime = r.LastAccessTime = t;
    r.Attributes = faDirectory;
    r.ShortName = FShortNames.back()->c_str();
    r.LongName = FLongNames.back()->data();
    r.LongNameBytes = static_cast<std::uint16_t>(FLongNames.back()->size() * 2);
    // Entered before the folder is sent, so that it is known if the library asks for its name at
    // once. GetISOName and GetJolietName take a pointer missing from this map for a TFolderFile.
    FFolders[self] = &folder;
    try {
      FCreator.SendFileDir(r);
    } catch (const EUDFError& e) {
      throw EUDFError(FormatText(kLayoutFolderErrorText, {Utf8(folder.GetPath()), LayoutFailure(e)}));
    }
    // A folder of an earlier session keeps its names (asked only of a name that may be cut).
    if (FUdf && FContext.ReadsSources && name.size() > 127 && !HoldsEarlierSession(folder)) TellUdfCut(name);
  }
  FCreator.SetParentDirectory(self);
  for (std::size_t i = 0; i < folder.SubFolderCount(); ++i) {
    SendFolder(*folder.SubFolder(i));
    // The recursion left the subfolder as the current parent; without this the next subfolder and
    // this folder's files would land inside it.
    FCreator.SetParentDirectory(self);
  }
  TTreeVCD* project = FTrack.FProject;
  // Runs over the list from OrderFolder and not the folder itself, so removing a missing file from
  // the project below does not disturb the loop.
  for (TFolderFile* entry : entries) {
    ++FProgress;
    if (FContext.Display) {
      FContext.Display->SetProgress(FProgress, 0);
      if (FContext.Display->IsCancelled()) RaiseUserBreak();
    }
    // Comes after the progress count, so files left out by the filter still move the display on.
    if (!FFilter.Includes(*entry)) continue;
    const auto known = FFacts.find(entry);
    if (SendFileToLayout(*entry, FCreator, FTrack, known != FFacts.end() ? &known->second : nullptr,
                         FContext.ReadsSources)) {
      if (FUdf && FContext.ReadsSources && !FromEarlierSession(*entry)) TellUdfCut(DiscLongName(*entry));
      continue;
    }
    // The source file is missing.
    auto leaveOff = [&] {
      FContext.MissingFiles.push_back(entry->FFileName);
      LogWarning(FContext.Display, FormatText(kMissingFileLogText, {entry->FFileName}));
    };
    // Tested before the delete setting, so an unattended run removes no missing file from the
    // project; it only notes and skips it.
    if (FContext.Unattended) {
      leaveOff();
      continue;
    }
    // Set by an earlier "delete all" answer or by the project. The entry then goes without a
    // question and without a log line.
    if (project && project->FDeleteMissingFiles) {
      entry->RemoveAndFree();
      continue;
    }
    // The caller's own dialog is preferred to the display's box. Only that dialog can answer
    // DeleteAll, as the box offers no such button.
    const TMissingFileAnswer answer = FContext.AskMissingFile
                                          ? FContext.AskMissingFile(*entry)
                                          : AskMissingFile(FContext.Display, FormatText(kMissingFileText, {Utf8(entry->FFileName)}));
    switch (answer) {
      case TMissingFileAnswer::DeleteAll:
        if (project) project->FDeleteMissingFiles = true;
        [[fallthrough]];
      case TMissingFileAnswer::Delete:
        // Logged before the removal, because the entry and its file name no longer exist
        // afterwards.
        LogWarning(FContext.Display, FormatText(kMissingFileDeletedText, {entry->FFileName}));
        entry->RemoveAndFree();
        break;
      case TMissingFileAnswer::Skip:
        leaveOff();
        break;
      case TMissingFileAnswer::Cancel:
        RaiseUserBreak();
    }
  }
}

// Gives the library the stored short name in upper case, with every byte outside A-Z, 0-9, dot and
// underscore turned into an underscore: "Read-1.txt" becomes "READ_1.TXT". It works on UTF-8
// bytes, so a letter beyond ASCII gives several underscores. The length is not changed, and a null
// object gives an empty name.
void TLayoutWalk::GetISOName(bool& cancel, uint32_t extra, void* object, std::string& name) {
  (void)cancel;
  (void)extra;
  std::string shortName;
  if (auto it = FFolders.find(object); it != FFolders.end()) shortName = it->second->FShortName;
  else if (object) shortName = static_cast<TFolderFile*>(object)->FShortName;
  std::string out = Upper(FileNamePart(shortName));
  for (char& c : out) {
    const bool ok = c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!ok) c = '_';
  }
  name = out;
}

void TLayoutWalk::GetJolietName(bool& cancel, uint32_t extra, void* object, std::u16string& name) {
  std::string longName;
  // A file or folder of an earlier session had its Joliet name cut when that session was
  // written: it is cut the same way again, not asked about. A folder is the earlier session's
  // when it holds something of it.
  bool imported = false;
  if (auto it = FFolders.find(object); it != FFolders.end()) {
    longName = it->second->GetName();
    imported = HoldsEarlierSession(*it->second);
  } else if (object) {
    auto* e = static_cast<TFolderFile*>(object);
    longName = e->FDestName.empty() ? FileNamePart(e->FFileName) : e->FDestName;
    imported = FromEarlierSession(*e);
  }
  // The library's limit counts only between 6 and 63; any other value means 64. So 40 stays 40,
  // while 0 and 100 both give 64. The limit is in UTF-16 units and not bytes.
  const std::size_t limit = extra > 5 && extra < 64 ? extra : 64;
  TTreeVCD* project = FTrack.FProject;
  // Without a project there is nowhere to keep an answer, so names are cut without asking.
  bool cutAll = imported || (project ? project->FCutAllNames : true);
  std::u16string answer;
  if (!cutAll && !FContext.AskLongName && !FContext.Unattended && FContext.Display && U16(longName).size() > limit) {
    // Without a dialog of its own, the job's display asks: the cut form, or all names cut.
    const std::string cut = U8(CutJolietName(U16(longName), limit));
    switch (AskLongName(FContext.Display, FormatText(kLongNameText, {Utf8(longName), cut}))) {
      case TLongNameAnswer::Cancel: cancel = true; return;
      // Kept in the project, so the names that follow skip the question. The name asked about is
      // cut just as for Yes.
      case TLongNameAnswer::CutAll: if (project) project->FCutAllNames = true; break;
      case TLongNameAnswer::Cut: break;
    }
    answer = U16(cut);
  } else if (!cutAll && FContext.AskLongName && !FContext.Unattended) {
    std::string chosen;
    if (!FContext.AskLongName(longName, chosen, cutAll)) {
      cancel = true;
      return;
    }
    if (project) project->FCutAllNames = cutAll;
    answer = U16(chosen);
    // The user's own choice may still be too long, so it goes through the same cut.
    if (answer.size() > limit) answer = CutJolietName(answer, limit);
  } else {
    answer = CutJolietName(U16(longName), limit);
  }
  // The library keeps the names of a folder unique: a cut name taken there moves on to the
  // next salted checksum of the same form.
  name = answer;
}

// ---- The layout run -------------------------------------------------------------------------

std::uint32_t FixedLayoutSize(const TTreeDataTrack& track) {
  // Added up in 64 bits and limited at the end, so that large gaps and images stop at the greatest
  // 32-bit value instead of wrapping to a small track.
  std::uint64_t a = std::uint64_t(track.FTrackSize) + static_cast<std::uint32_t>(track.FPostgap);
  TTreeVCD* project = track.FProject;
  // The Mode 2 data track of a video disc reserves the space of the image tracks behind it: its
  // volume then ends where the disc ends (the track's own post-gap is counted once, each image
  // track as the job writes it: its gaps, margins and whole sectors of its data).
  if (track.WrittenDataType() == 4 && track.FTrackNumber == 1 && project && project->GetTrackCount() > 1) {
    bool after = false;
    for (std::size_t i = 0; i < project->GetTrackCount(); ++i) {
      TTreePersistentData* t = project->GetTrack(i);
      // Only tracks behind this one count, so the flag goes up when the loop meets the track
      // itself.
      if (t == &track) { after = true; continue; }
      if (!after || t->FTrackType != ttImage) continue;
      auto* image = dynamic_cast<TTreeImageTrack*>(t);
      if (!image) continue;
      // A sector size of at least 1 keeps the division below from failing, and an unknown,
      // negative byte count adds nothing.
      const std::int64_t ss = std::max<std::int32_t>(1, image->GetSectorSize());
      const std::int64_t bytes = std::max<std::int64_t>(0, image->GetSourceBytes());
      // Negative gaps and margins count as 0, and a started sector counts whole: a pre-gap of 150
      // and 2352001 bytes in sectors of 2352 add 150 + 1001 = 1151.
      a += std::uint64_t(std::max(0, image->FPregap)) + std::max(0, image->FFrontMargin) +
           std::uint64_t((bytes + ss - 1) / ss) + std::max(0, image->FRearMargin) + std::max(0, image->FPostgap);
    }
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 0xFFFFFFFFu));
}

TUdfParams MakeLayoutParams(const TTreeDataTrack& track, std::uint32_t discKind, std::uint32_t discCapacity,
                            std::uint32_t startAddress) {
  TUdfParams p{};
  p.FileSystems = LayoutFileSystems(track);
  p.MediumType = discKind;
  p.DiscCapacity = discCapacity;
  p.StartAddress = startAddress;
  // A size of 0 tells the library that the track has no fixed size.
  p.FixedTrackSize = track.FSetTrackSize ? FixedLayoutSize(track) : 0;
  p.SectorSize = track.WrittenDataType() == 4 ? 2336 : 2048;
  if (track.WrittenDataType() == 1 || track.WrittenDataType() == 4 || track.WrittenDataType() == 5) p.ModeFlags |= ZDR_MODE_XA;
  if (track.WrittenDataType() == 5 || (track.FISOOptions & ioFileVersions)) p.ModeFlags |= ZDR_MODE_VERSIONS;
  // The same texts are handed over in several forms, each cut to its own field. For a wide field
  // the number includes the closing zero, so the Joliet label below holds 15 units, while the ISO
  // 9660 label holds a full 32 characters.
  CopyWide(p.VolumeLabelW, 64, track.FVolumeLabel);
  CopyWide(p.VolumeSetNameW, 64, track.FVolumeSetName);
  CopyAnsi(p.VolumeLabel, 32, track.FVolumeLabel);
  CopyAnsi(p.SystemName, 32, track.FSystemName);
  CopyAnsi(p.VolumeSetName, 128, track.FVolumeSetName);
  CopyAnsi(p.Publisher, 128, track.FPublisher);
  CopyAnsi(p.DataPreparer, 128, track.FDataPreparer);
  CopyAnsi(p.Application, 128, track.FApplication);
  CopyAnsi(p.CopyrightFile, 37, track.FCopyrightFile);
  CopyAnsi(p.AbstractFile, 37, track.FAbstractFile);
  CopyAnsi(p.BibliographicFile, 37, track.FBibliographicFile);
  CopyWide(p.VolumeLabelJ, 16, track.FVolumeLabel);
  CopyWide(p.SystemNameJ, 16, track.FSystemName);
  CopyWide(p.VolumeSetNameJ, 64, track.FVolumeSetName);
  CopyWide(p.PublisherJ, 64, track.FPublisher);
  CopyWide(p.DataPreparerJ, 64, track.FDataPreparer);
  CopyWide(p.ApplicationJ, 64, track.FApplication);
  CopyWide(p.CopyrightFileJ, 18, track.FCopyrightFile);
  CopyWide(p.AbstractFileJ, 18, track.FAbstractFile);
  CopyWide(p.BibliographicFileJ, 18, track.FBibliographicFile);
  // A date of 0 means that none was set and stays 0; converted, it would turn into a real point in
  // time.
  auto date = [](double d) { return d == 0 ? std::int64_t(0) : LocalDateTimeToFileTime(d); };
  p.CreationDate = date(track.FCreationDate);
  p.ModificationDate = date(track.FModificationDate);
  p.ExpirationDate = date(track.FExpirationDate);
  p.EffectiveDate = date(track.FEffectiveDate);
  return p;
}

TUdfInfos BuildLayout(TTreeDataTrack& track, TUDFCreator& creator, std::uint32_t discKind,
                      std::uint32_t discCapacity, std::uint32_t startAddress, TLayoutContext& context) {
  TStatusDisplay* disp = context.Display;
  AddAutorunFile(track, disp);
  context.BootEntry = CreateBootEntry(track);

  TLayoutWalk walk(track, creator, context);
  bool nameCancelled = false;
  // The library reports a cancelled name question as a failure like any other. The flag records
  // that the user caused it, so that the handlers below can tell the two apart.
  creator.OnWideName = [&walk, &nameCancelled](TUDFCreator*, bool& cancel, uint32_t extra, void* obj, std::u16string& name) {
    walk.GetJolietName(cancel, extra, obj, name);
    if (cancel) nameCancelled = true;
  };
  creator.OnAnsiName = [&walk](TUDFCreator*, bool& cancel, uint32_t extra, void* obj, std::string& name) {
    walk.GetISOName(cancel, extra, obj, name);
  };
  // The callbacks hold references to locals of this function, while the creator belongs to the
  // caller and lives on. They are removed on every way out, exceptions included. Declared after
  // walk and nameCancelled, this object is destroyed before them.
  struct Unbind {
    TUDFCreator& c;
    ~Unbind() {
      c.OnWideName = nullptr;
      c.OnAnsiName = nullptr;
    }
  } unbind{creator};

  track.FLayoutSectorSize = track.WrittenDataType() == 4 ? 2336 : 2048;
  TTrackInfo info;
  track.GetTrackInfo(info);
  try {
    context.TempPath = AddBackslash(GlobalSettings().GetDataPath(0).toStdString(), '/');
  } catch (const std::exception&) {
    context.TempPath = "/tmp/";  // the library keeps no files of its own; the path is informative
  }
  if (context.TempPath.size() > 261) context.TempPath.resize(261);

  TUdfParams p = MakeLayoutParams(track, discKind, discCapacity, startAddress);
  // The sector size that the track itself reports wins over the one derived from its data type; 0
  // means that it reports none.
  p.SectorSize = info.SectorSize ? info.SectorSize : p.SectorSize;
  // Points into the context's string, which must not be changed from here on; the shortening to
  // 261 characters therefore comes first.
  p.TempPath = context.TempPath.c_str();
  p.TrailingSectors = context.TrailingSectors;
  if (context.BootEntry) {
    p.BootSectors = static_cast<std::uint32_t>((context.BootEntry->FSize + 2047) / 2048);
    p.BootEmulation = track.FBootEmulation == 1 ? 2 : 4;
    // The context keeps ownership of the boot entry, and the library gets only a plain pointer to
    // it.
    p.BootObject = context.BootEntry.get();
    if (p.BootEmulation == 4) p.BootSystemType = BootSystemType(track, *context.BootEntry);
  }
  creator.Init(p);
  TUdfInfos infos{};
  try {
    creator.StartAllFileDir();
    if (disp) {
      // "Preparing image...": no file is scanned here, whatever the scan setting says.
      disp->ShowStatus(skStatus, 33, StatusDeviceNone);
      disp->ShowStatus(skProgress, 0, StatusDeviceNone);
      std::int32_t folders = 0, files = 0;
      track.CountContents(folders, files);
      disp->SetTrackTotal(files);
      disp->SetProgress(0, 0);
      disp->SetTotal(-1);
    }
    // Must come before the walk, which looks into FFacts at each file.
    walk.GatherSourceFacts(track);
    walk.SendFolder(track);
    // A failure here concerns the track as a whole, so the message gives the counts and the
    // largest file to help find the cause. Refusals during the walk already name their file or
    // folder and stay outside this inner block.
    try {
      creator.EndAllFileDir();
    } catch (const EUDFError& e) {
      // Passed on unwrapped, so that the outer handler turns it into a user break and not an error
      // message.
      if (nameCancelled) throw;
      std::int32_t folders = 0, files = 0;
      track.CountContents(folders, files);
      const TFolderFile* largest = LargestFile(track);
      // A file over 4 GiB on ISO 9660 level 1 or 2: how the user chooses what takes it.
      const std::uint32_t isoLevel = p.FileSystems & 3;
      const bool largeFile = e.Code() == ZDR_FILE_TOO_LARGE && (isoLevel == 1 || isoLevel == 2);
      const std::string why = LayoutFailure(e, largeFile ? LargeFileChoice() : std::string());
      throw EUDFError(FormatText(kLayoutTrackErrorText,
                                 {std::to_string(folders), std::to_string(files),
                                  largest ? largest->FFileName : std::string(),
                                  std::to_string(largest ? largest->FSize : 0), why}));
    }
    if (context.ReadsSources) TellPathLimits(creator, disp);
    creator.GetInfos(infos);
    if (disp) disp->ShowStatus(skProgressNoLog, 0, StatusDeviceNone);
  } catch (const EUDFError&) {
    // A cancelled name question ends the layout as the user asked; every other library failure
    // is reported with its code.
    if (nameCancelled) RaiseUserBreak();
    throw;
  }
  // Can be tested only now, as the space needed is known once the library has finished. The
  // question is about going on regardless; without a Yes the run ends as a user break.
  if (track.FSetTrackSize && track.FTrackSize < infos.TotalSectors) {
    char text[400];
    std::snprintf(text, sizeof text, kTrackSizeText, static_cast<int>(infos.TotalSectors), static_cast<int>(track.FTrackSize));
    if (!AskYesNo(disp, text, "Warning", false)) RaiseUserBreak();
  }
  return infos;
}

std::uint32_t LayoutSectors(TTreeDataTrack& track) {
  TUDFCreator creator;
  TLayoutContext context;
  context.Unattended = true;  // a count: files missing now are simply not counted
  // Closes the track's sources on every way out, also when the layout throws.
  struct Release {
    TTreeDataTrack& track;
    ~Release() { track.CloseSources(); }
  } release{track};
  // Without a project the capacity is passed as 0.
  const std::uint32_t capacity = track.FProject ? track.FProject->FSizeCapacity : 0;
  // A track holding an earlier session's files is laid out where the new session begins (its
  // imported files lie before it).
  const std::uint32_t start = track.FImports.empty() ? 0 : static_cast<std::uint32_t>(std::max(0, track.FSessionStart));
  return BuildLayout(track, creator, 0, capacity, start, context).TotalSectors;
}

}  // namespace orv::datatrack
