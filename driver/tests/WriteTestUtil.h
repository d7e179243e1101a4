// Helpers of the write tests: writable settings, mkudffs volumes, the medium read back as a plain
// image, udfinfo's report, the kernel's reading of an image, and the tree changes the name side
// makes (new nodes through the storage interface), so that the storage side is tested on its own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/front/Front.h"
#include "driver/records/Records.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {

// The packet-writing settings without write protection (every medium type mounted).
void AllowWrites();
void ProtectWrites();
void RestoreSettings();
// For a daemon in another process: the settings value in the machine hive, written without the
// write protection bit, as the install writes it.
void WritableSettingsInTheHive();

std::string Mkudffs(const std::string& dir, const std::string& mediaType, uint32_t blocks, const std::string& label = "W");
// Drives a daemon cannot mount beside one it can: a DVD-RAM volume of mkudffs in drive E, a volume
// the driver refuses in X (RefusedVolumeImage) and an empty recorder H, made in `dir`. False, with
// a failure added, when one cannot be made.
bool GoodRefusedAndEmptyDrives(const std::string& dir);
// The medium in the drive as a plain image of 2048-byte sectors (as many as the medium holds).
void ExportMedium(const vdrive::Drive& drive, const std::string& path);
// A write-once disc from LBA 0 to its last recorded block; blocks a drive cannot read (run-out
// and link blocks, the space between sessions) are zeros.
void ExportWrittenDisc(const vdrive::Drive& drive, const std::string& path);

struct UdfinfoResult {
  int exitCode = -1;
  std::map<std::string, std::string> values;
  std::string warnings;   // what udfinfo wrote to standard error
};
UdfinfoResult UdfinfoOf(const std::string& image);
// udfinfo reads the image with success and without a warning, and counts `numfiles` files.
::testing::AssertionResult UdfinfoReadsCleanly(const std::string& image, const std::string& numfiles);

// The kernel mount check lists every expected file with its md5 (skipped when it is missing).
// Paths in `listedOnly` must be listed, whatever their content.
// `fsType`: the kernel's driver that reads it ("udf" or "iso9660").
// `options`: further mount options (e.g. "sbsector=N" for a later session).
void ExpectKernelReads(const std::string& image, const std::map<std::string, std::string>& expected,
                       const std::vector<std::string>& listedOnly = {}, const std::string& fsType = "udf",
                       const std::string& options = "");

// Each file's entry as the walk found it: its file type, size and allocation descriptors (type
// 0 recorded, 1 allocated but not recorded), with absolute sectors.
struct AllocatedExtent {
  uint32_t type = 0;
  uint32_t sector = 0;
  uint32_t bytes = 0;
};
struct FileAllocation {
  uint8_t fileType = 0;
  uint64_t size = 0;
  std::vector<AllocatedExtent> extents;
};

// An own reading of a UDF image (rewritable, sparable through its sparing table, or with a
// virtual allocation table) that walks every folder and checks each one's parent identifier: it
// must name the entry of the folder it was reached from (the root: itself). A folder met twice on
// its own path ends the walk there as a problem too.
struct ParentWalk {
  std::vector<std::string> problems;
  size_t folders = 0, files = 0;
  std::map<std::string, FileAllocation> allocations;   // by path (on volumes without a VAT)
};
ParentWalk WalkParentLinks(const std::string& image);

// The volume's non-allocatable space file of an image, found where UDF puts it: "Non-Allocatable
// Space" in the root (1.50), or "*UDF Non-Allocatable Space" in the file set's system stream
// folder (2.00 on). Extents as (extent type, partition block, blocks).
struct NonAllocatableSpace {
  bool found = false, inStreams = false;
  uint8_t characteristics = 0;
  uint16_t icbFlags = 0;
  uint64_t informationLength = 0;
  struct Run {
    uint32_t type, block, blocks;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> extents;
};
NonAllocatableSpace FindNonAllocatableSpace(const std::string& image);

VCB& VcbOf(Volume& v);
// A new node under the folder `parent`, made as the name side makes one.
bool AddFile(Volume& v, const std::string& parent, const std::string& name);
bool AddFolder(Volume& v, const std::string& parent, const std::string& name);
// A blank CD-R in drive `letter` formatted as a write-once volume (UDF 2.01, `label`) by the driver
// in this process and written back, holding `folders` folders below the root (/g0, /g0/d1 ...
// /g0/d99, /g1 ...: groups of 100) and `files` empty files spread over the groups (/g0/f0, /g1/f1
// ...). A walk of it counts folders + 1 folders (the root) and `files` files.
std::shared_ptr<vdrive::Drive> FolderTreeCdr(char letter, unsigned folders, unsigned files, const std::string& label);
// A blank CD-R put into `drive` (drive `letter`), formatted as a write-once volume ("Kept") and
// written in two commits: /kept.bin holding `kept`, then /late.bin. The block of the last
// allocation table, the one that names late.bin (0 after a failure): once it does not read, a
// mount finds no table, and a repair finds the one before it, which names kept.bin.
uint32_t WriteOnceVolumeOfTwoCommits(const std::shared_ptr<vdrive::Drive>& drive, char letter, const std::string& kept);

std::string RandomBytes(size_t n, unsigned seed);
// A sparse file: random bytes at each (offset, length) piece, the first seeded with seed + 1,
// the next with seed + 2 and so on; holes between. False when a piece could not be written.
bool WriteSparseFile(const std::string& path, const std::vector<std::pair<uint64_t, size_t>>& pieces, unsigned seed);
// The md5 sum of a file, by the outside tool (empty when it fails).
std::string Md5Of(const std::string& path);
// Opens with write access (cached, or non-cached) and writes `bytes` at `offset` in one request.
nt::NTSTATUS WriteAt(Volume& v, const std::string& path, uint64_t offset, const std::string& bytes, bool nonCached);
// The whole content in `chunk`-byte requests from offset 0.
nt::NTSTATUS WriteWhole(Volume& v, const std::string& path, const std::string& bytes, size_t chunk, bool nonCached);
nt::NTSTATUS FlushPath(Volume& v, const std::string& path);

}  // namespace orv::driver::test
