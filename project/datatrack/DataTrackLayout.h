// Handing a data track's folder tree to the file-system layout library: the file filter, the
// entry records of folders and files, the DVD-Video and DVD-Audio ordering, the name requests
// and the layout run of a whole track (parameter record, walk, infos, fixed-size check).
//
// The data track node keeps only its data; everything a layout run needs besides the node (the
// status display, how missing files and over-long names are handled) travels in TLayoutContext.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/StatusDisplay.h"
#include "engine/UDFCreator.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"

class TFolderFile;
class TStatusDisplay;
class TTreeDataTrack;
class TTreeFileFolder;
class TTreePersistentData;

namespace orv::datatrack {

// Answers of the missing-file question ("The file "%s" does not exist. Should this file be
// deleted?"). Skip leaves the file off this disc and keeps it in the project.
enum class TMissingFileAnswer { Delete, DeleteAll, Cancel, Skip };

// Everything of one layout run that is not the node's data.
struct TLayoutContext {
  TStatusDisplay* Display = nullptr;  // progress, status and cancel; may be null
  // An unattended layout (automation jobs whose client hid the question, the size count):
  // missing source files are left out of this disc only, logged one line each, and stay in the
  // project.
  bool Unattended = false;
  // The missing-file question; without it the question goes to the display (a box with Yes =
  // delete from the project, No = leave off this disc, Cancel = stop; caption
  // orv::project::kMissingFileCaption), without a display the file is left off and logged.
  std::function<TMissingFileAnswer(const TFolderFile& entry)> AskMissingFile;
  // The long-name dialog: Name is the long name; returns false for Cancel, else Answer and
  // CutAll (the "Cut all filenames" box). Without it every name is cut.
  std::function<bool(const std::string& name, std::string& answer, bool& cutAll)> AskLongName;
  // Layout library version; 0 asks the library (UdfGetVersion).
  int LibraryVersion = 0;
  // The files are read next (a writing job, an image being saved), not only counted: a source
  // the job may not read is refused before anything is written, and UDF names that are cut are
  // told.
  bool ReadsSources = false;
  // Sectors the track writes behind the layout as the volume's own (a disc track's post-gap,
  // whose last sector holds the last UDF anchor); the ISO volume space counts them.
  std::uint32_t TrailingSectors = 0;
  // Filled by the run: the source paths of the files left out because they were missing.
  std::vector<std::string> MissingFiles;
  // The boot image entry of the run (null without booting) and the temporary folder handed to
  // the library; both live until the next run.
  std::unique_ptr<TFolderFile> BootEntry;
  std::string TempPath;
};

// The file filter of the track: hidden and system attributes, then the exclude patterns.
bool IsFileIncluded(const TTreeDataTrack& track, const TFolderFile& entry);

// What the layout takes of a source file on disk.
struct TSourceFacts {
  bool Regular = false;  // it exists and is a regular file (links followed)
  std::int64_t Size = 0;
  std::int64_t WriteTime = 0, AccessTime = 0;  // FILETIME
  int ReadError = 0;     // errno when this process may not read it (0: it may)
};
TSourceFacts StatSource(const std::string& path);

// Hands one file entry to the library; false (nothing sent) when its source file is missing.
// `known`: its source's facts gathered beforehand, or null to look them up here. `readsSources`:
// a source this process may not read is refused (EUDFError naming it).
bool SendFileToLayout(TFolderFile& entry, TUDFCreator& creator, const TTreeDataTrack& track,
                      const TSourceFacts* known = nullptr, bool readsSources = false);

// One layout walk. Keeps the names and records alive while the library may ask for them.
class TLayoutWalk {
 public:
  TLayoutWalk(TTreeDataTrack& track, TUDFCreator& creator, TLayoutContext& context);
  // SendToLayout of a folder: its record (unless it is the track), its subfolders, its files.
  void SendFolder(TTreeFileFolder& folder);
  // Looks up the source files of the folder's tree on a few threads at once, ahead of
  // SendFolder, which then takes their facts from here (a look-up each is what a walk over a
  // tree of many small files spent most of its time on).
  void GatherSourceFacts(TTreeFileFolder& folder);
  // Name request handlers (bound to the creator's events by BuildLayout).
  void GetISOName(bool& cancel, uint32_t extra, void* object, std::string& name);
  void GetJolietName(bool& cancel, uint32_t extra, void* object, std::u16string& name);

 private:
  std::vector<TFolderFile*> OrderFolder(TTreeFileFolder& folder, bool& dvd);
  bool OrderVideoByIFO(TTreeFileFolder& folder);
  void OrderByName(TTreeFileFolder& folder, std::vector<TFolderFile*>& entries, std::int32_t top);
  // Logs a name that UDF takes only cut, and the form it is written in.
  void TellUdfCut(const std::string& name);

  TTreeDataTrack& FTrack;
  TUDFCreator& FCreator;
  TLayoutContext& FContext;
  int FVersion;
  bool FUdf;            // the layout writes a UDF file system
  TFileFilter FFilter;  // the track's filter, read once for the run
  std::int32_t FProgress = 0;
  std::unordered_map<void*, TTreeFileFolder*> FFolders;        // folder objects sent
  std::unordered_map<const TFolderFile*, TSourceFacts> FFacts;  // from GatherSourceFacts
  std::vector<std::unique_ptr<std::string>> FShortNames;       // kept during the run
  std::vector<std::unique_ptr<std::u16string>> FLongNames;
};

// The layout run of a track (BuildLayout): AutoPlay file and boot entry, parameter record, the
// walk, infos, the fixed-size question. Returns the library's infos.
TUdfInfos BuildLayout(TTreeDataTrack& track, TUDFCreator& creator, std::uint32_t discKind,
                      std::uint32_t discCapacity, std::uint32_t startAddress, TLayoutContext& context);

// The sectors the track takes on the disc: a layout run of its tree as it is now (directories,
// descriptors and each file's rounding included), the sectors an image of it has.
std::uint32_t LayoutSectors(TTreeDataTrack& track);

// The parameter record of the track (BuildLayout step 6-7) without boot fields; for tests.
TUdfParams MakeLayoutParams(const TTreeDataTrack& track, std::uint32_t discKind,
                            std::uint32_t discCapacity, std::uint32_t startAddress);

// The sectors the layout reserves for a fixed-size track (BuildLayout step 2).
std::uint32_t FixedLayoutSize(const TTreeDataTrack& track);

// How the user makes a track take files over 4 GiB, added to the layout error of such a file on
// ISO 9660 level 1 or 2 (the library's words name the file systems that take it: ISO 9660 level 3,
// UDF without ISO 9660). Empty (nothing added) unless a program sets it: a command line names its
// own options.
void SetLargeFileChoice(const std::string& text);

// The status-display argument list of one text.
TFormatArgs TextArgs(const std::string& text);
// A Yes/No question on the display with the warning icon; true for Yes. Without a display:
// NoDisplayAnswer.
bool AskYesNo(TStatusDisplay* display, const std::string& text, const std::string& caption, bool noDisplayAnswer);

// CRC-16 (polynomial $1021, initial 0) of the bytes, as the long-name dialog shows it.
std::uint16_t NameChecksum(const std::string& bytes);
// The cut Joliet name of the long-name dialog (zederu::CutJolietName, the form the layout
// library gives every cut name): the first Limit - 5 - length(ext) characters, "#", the checksum
// as four upper-case hexadecimal digits, the extension. Salt > 0 gives the checksum of the name
// followed by "#" and Salt (for names taken already).
std::u16string CutJolietName(const std::u16string& name, std::size_t limit = 64, int salt = 0);

// Local date-time (days since 1899-12-30) to FILETIME (UTC); a file time to FILETIME.
std::int64_t LocalDateTimeToFileTime(double dateTime);

// Resource texts.
extern const char* const kProcessingFolderText;   // status 41
extern const char* const kMissingFileText;         // "The file "%s" does not exist. ..."
extern const char* const kTrackSizeText;           // "The files in the track require more ..."
extern const char* const kMissingFileLogText;      // the log line of a file left off the disc
extern const char* const kMissingFileDeletedText;
extern const char* const kLongNameText;
// Layout errors with what the library refused: a file (path, size), a folder (path), the track.
extern const char* const kLayoutFileErrorText;
extern const char* const kLayoutFolderErrorText;
extern const char* const kLayoutTrackErrorText;            // "The name "%s" is longer than Joliet allows; ..."  // the log line of a file deleted from the project

}  // namespace orv::datatrack
