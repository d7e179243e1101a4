// File entries whose data is not an ordinary disk file (contents in memory, the raw contents of
// a drive), reading any entry's source, the AutoPlay file, the boot entry and the file-system
// summary of a data track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/Bigfiles.h"
#include "project/FolderFile.h"

class TStatusDisplay;
class TTreeDataTrack;

namespace orv::datatrack {

// An entry whose contents live in memory (the generated "Autorun.inf"). Temporary: released
// (removed from its folder and freed) after writing.
class TMemFolderFile : public TFolderFile {
 public:
  TMemFolderFile();
  TLargeMemoryStream FStream;
  // Empties the stream, writes Text, rewinds; FSize becomes the text's length.
  void SetContents(const std::string& text);
  void ReleaseSource() override;
};

// The raw contents of a drive (a boot image read straight from a floppy or partition). Drive is
// the drive number (0 = A:); on this system drive n is the device named by DrivePath(n).
class TDirectIOFolderFile : public TFolderFile {
 public:
  explicit TDirectIOFolderFile(std::int32_t drive);
  std::int32_t FDrive;
  // The device of drive n: $ORV_BOOT_DRIVE_<n> when set (tests, other layouts), else /dev/fd<n>
  // for A: and B:, else empty.
  static std::string DrivePath(std::int32_t drive);
};

// An entry's read stream. Memory entries lend their own stream (Owned is null); other entries
// get a new stream that Owned keeps.
struct TEntrySource {
  TLargeStream* Stream = nullptr;
  std::unique_ptr<TLargeStream> Owned;
};
TEntrySource OpenEntrySource(TFolderFile& entry);

// The AutoPlay text: "[autorun]\r\nopen=%s\r\nicon=%s\r\n"; a program path with blanks is
// enclosed in one pair of double quotes.
std::string AutorunText(const std::string& exe, const std::string& icon);

// Step 1 of a layout run: the "Autorun.inf" entry in the root folder when AutoPlay is on. An
// existing user file of that name is kept when the display's question answers Yes (or there is
// no display to ask).
void AddAutorunFile(TTreeDataTrack& track, TStatusDisplay* display);

// The boot image entry of the track (null without boot emulation). Refuses a boot source
// whose size cannot be determined (drive without medium, unreadable file) with an exception.
std::unique_ptr<TFolderFile> CreateBootEntry(const TTreeDataTrack& track);
// The partition type a hard-disk emulation entry records: the one used partition of the boot
// source's master boot record. Refuses a source without one, or with none or several used
// partitions (no computer boots it), with an exception naming it.
std::uint32_t BootSystemType(const TTreeDataTrack& track, TFolderFile& bootEntry);

// The lines the track adds to a job summary.
void AddDataTrackSummary(TTreeDataTrack& track, std::vector<std::string>& lines);
std::string FileSystemsSummary(std::uint32_t fileSystems);

extern const char* const kAutorunExistsText;
extern const char* const kBootSourceMissingText;
extern const char* const kBootPartitionText;  // "The boot image "%s" %s."

}  // namespace orv::datatrack
