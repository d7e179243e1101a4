#include "project/datatrack/DataTrackSources.h"

#include "platform/fileio/InputFile.h"
#include "platform/zederu/BootPartition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/tools/CDAudioWave.h"
#include "base/streams/ExtStream.h"
#include "project/datatrack/DataTrackLayout.h"
#include "platform/vcl/Exception.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/TextFormat.h"

namespace orv::datatrack {

const char* const kAutorunExistsText =
    "An autoplay file already exists in the root folder of the vororod UD.\n\n\nDo you want to keep this file?";
const char* const kBootSourceMissingText = "The boot image \"%s\" cannot be read.";
const char* const kBootPartitionText = "The boot image \"%s\" %s.";

namespace {
constexpr const char* kAutorunName = "Autorun.inf";

// Size of a boot image file in bytes; -1 when it cannot be opened or is no regular file (a
// FIFO is refused at once; a boot drive is chosen as a drive, not named as an image).
std::int64_t SourceSize(const std::string& path) {
  if (path.empty()) return -1;
  return orv::fileio::RegularFileSize(path);
}

// The boot source as messages name it: the image file, or the drive letter.
std::string BootSourceShown(const TTreeDataTrack& track) {
  if (track.FBootFromImage) return track.FBootImageFile;
  return std::string(1, static_cast<char>('A' + (track.FBootDrive % 26))) + ":";
}
}  // namespace

TMemFolderFile::TMemFolderFile() {
  FTemporary = true;
  FFlags |= ffTemporary;
  FStream.SetSize(1048576);
}

void TMemFolderFile::SetContents(const std::string& text) {
  FStream.SetSize(0);
  FStream.SetPosition(0);
  FStream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  FStream.SetPosition(0);
  FSize = static_cast<std::int64_t>(text.size());
}

void TMemFolderFile::ReleaseSource() {
  // The contents are ours: no disk file to delete.
  RemoveAndFree();
}

TDirectIOFolderFile::TDirectIOFolderFile(std::int32_t drive) : FDrive(drive) {
  FFileName = "Hard disk Image";
  FShortName = "BOOT.IMG";
  FTemporary = true;
  // The medium's size as the device reports it; -1 without a device or medium.
  FSize = -1;
  const std::string path = DrivePath(drive);
  if (path.empty()) return;
  try {
    TDirectIOStream stream(path);
    FSize = stream.SectorCount() * stream.SectorSize();
  } catch (const std::exception&) {
    FSize = -1;
  }
}

std::string TDirectIOFolderFile::DrivePath(std::int32_t drive) {
  if (drive < 0 || drive > 25) return {};
  const std::string var = "ORV_BOOT_DRIVE_" + std::to_string(drive);
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  if (drive <= 1) return "/dev/fd" + std::to_string(drive);
  return {};
}

TEntrySource OpenEntrySource(TFolderFile& entry) {
  TEntrySource source;
  if (auto* mem = dynamic_cast<TMemFolderFile*>(&entry)) {
    mem->FStream.SetPosition(0);
    source.Stream = &mem->FStream;
    return source;
  }
  if (auto* drive = dynamic_cast<TDirectIOFolderFile*>(&entry)) {
    source.Owned = std::make_unique<TDirectIOStream>(TDirectIOFolderFile::DrivePath(drive->FDrive));
    source.Stream = source.Owned.get();
    return source;
  }
  source.Owned = std::make_unique<TLargeFileStream>(entry.FFileName, FILE_FLAG_SEQUENTIAL_SCAN, fmOpenRead | fmShareDenyNone);
  source.Stream = source.Owned.get();
  return source;
}

std::string AutorunText(const std::string& exe, const std::string& icon) {
  // A path with blanks needs one pair of quotes to reach the shell as one word.
  const std::string open = exe.find(' ') != std::string::npos ? "\"" + exe + "\"" : exe;
  return "[autorun]\r\nopen=" + open + "\r\nicon=" + icon + "\r\n";
}

void AddAutorunFile(TTreeDataTrack& track, TStatusDisplay* disp) {
  if (!track.FAutorun) return;
  if (TFolderFile* existing = track.FindFile(kAutorunName)) {
    // The generated file of an earlier run is replaced without asking.
    if (existing != track.FAutorunFile) {
      if (AskYesNo(disp, kAutorunExistsText, "Warning", true)) return;
    }
    if (existing == track.FAutorunFile) track.FAutorunFile = nullptr;
    existing->RemoveAndFree();
  }
  auto entry = std::make_unique<TMemFolderFile>();
  entry->FFileName = kAutorunName;
  entry->FShortName = "AUTORUN.INF";
  entry->FFolder = &track;
  entry->FDate = Now();
  entry->SetContents(AutorunText(track.FAutorunExe, track.FAutorunIcon));
  track.FAutorunFile = track.FFiles.Insert(std::move(entry));
}

std::unique_ptr<TFolderFile> CreateBootEntry(const TTreeDataTrack& track) {
  if (track.FBootEmulation == 0) return nullptr;
  std::unique_ptr<TFolderFile> entry;
  if (track.FBootFromImage) {
    entry = TFolderFile::Create(track.FBootImageFile, nullptr);
    entry->FSize = SourceSize(track.FBootImageFile);
  } else {
    entry = std::make_unique<TDirectIOFolderFile>(track.FBootDrive);
  }
  // A size of -1 (no medium, unreadable file) would give a meaningless sector count.
  if (entry->FSize <= 0) throw Exception(orv::project::FormatText(kBootSourceMissingText, {BootSourceShown(track)}));
  return entry;
}

std::uint32_t BootSystemType(const TTreeDataTrack& track, TFolderFile& bootEntry) {
  std::uint8_t mbr[512] = {};
  std::int64_t got = 0;
  {
    TEntrySource source = OpenEntrySource(bootEntry);
    while (got < static_cast<std::int64_t>(sizeof mbr)) {
      const std::int64_t n = source.Stream->Read(mbr + got, static_cast<std::int64_t>(sizeof mbr) - got);
      if (n <= 0) break;
      got += n;
    }
  }
  std::string why;
  const int type = zederu::BootPartitionType(mbr, static_cast<std::size_t>(got), why);
  if (type < 0) throw Exception(orv::project::FormatText(kBootPartitionText, {BootSourceShown(track), why}));
  return static_cast<std::uint32_t>(type);
}

std::string FileSystemsSummary(std::uint32_t fs) { return TTreeDataTrack::FileSystemsText(fs); }

void AddDataTrackSummary(TTreeDataTrack& track, std::vector<std::string>& lines) { track.AddSummary(lines); }

}  // namespace orv::datatrack
