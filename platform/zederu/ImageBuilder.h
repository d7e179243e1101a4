// Feeds a folder tree to libzederu through the same records the suite uses and writes the track's
// sectors to an image file, reading each file from its source when its sectors come up (the way
// the data track creator reads a track). Used by zederu-mkimage, the tests and the benchmark.
#pragma once

#include "platform/zederu/zederu.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zederu::image {

struct Item {
  bool isDir = false;
  std::string name;        // UTF-8 name on the disc
  std::string shortName;   // 8.3 name (may be empty)
  std::string source;      // file: path of its data (empty: zeros of `size` bytes, or see folder)
  const std::string* folder = nullptr;  // file read by ScanFolder: its folder's path (the data is
                                        // "folder/name"; kept once per folder, not per file)
  uint64_t size = 0;
  int64_t mtime = 0;       // FILETIME, UTC
  uint16_t flags = 0;      // ZDR_ENTRY_*
  uint32_t priority = 0;
  uint32_t position = 0;
  Item* positionRef = nullptr;
  std::vector<std::unique_ptr<Item>> children;
  std::unique_ptr<std::deque<std::string>> folders;  // root of ScanFolder: the paths `folder` names

  // Where a file's data is read from; empty: zeros.
  std::string SourcePath() const { return folder != nullptr ? *folder + "/" + name : source; }

  Item* AddDir(const std::string& n);
  Item* AddFile(const std::string& n, const std::string& src, uint64_t sz);
};

struct Options {
  uint32_t fileSystems = ZDR_FS_JOLIET | 1;
  uint32_t sectorSize = 2048;
  uint32_t modeFlags = 0;
  uint32_t startAddress = 0;
  std::string label = "CDROM";
  std::string bootFile;
  uint32_t bootEmulation = 0;  // 0 none, 2 floppy, 4 hard disk (the image needs a partition table)
  // Volume dates (FILETIME, UTC); 0: now for creation and modification, unset for the others.
  int64_t creationDate = 0, modificationDate = 0, expirationDate = 0, effectiveDate = 0;
};

struct Result {
  TUdfInfos infos{};
  std::vector<std::pair<const Item*, uint32_t>> positions;  // file, first sector
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a folder of the local disk into a tree (root: an unnamed folder item). An entry that is
// neither a file nor a folder (a FIFO, socket or device) cannot go on a disc: it is handed to
// `leftOut` with what it is, or without that routine stops the scan as an error.
std::unique_ptr<Item> ScanFolder(
    const std::string& path,
    const std::function<void(const std::string& path, const char* kind)>& leftOut = nullptr);

// Lays out `root` and writes the track to `out`. A regular file (or a new one) is written as
// "OUT.part" beside it, sparse where the track is zero, and renamed over it when complete; a
// device or other special file is written into directly, from its start.
Result Build(const Item& root, const Options& options, const std::string& out);

int64_t FileTimeNow();

}  // namespace zederu::image
