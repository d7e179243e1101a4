/*
 * Helpers for driver tests: they make UDF images and discs, write to them through the driver's
 * Volume, copy a medium out to a plain image file and check that image by independent means. The
 * checks are the udfinfo tool, a kernel mount under qemu, and ImageWalker, which follows the
 * on-disc structures from the anchor down to each folder's parent link. The write settings live in
 * the global Driver, so they outlast the helper that set them. A test that writes calls
 * AllowWrites before it mounts and RestoreSettings once its volume is gone.
 */
#include "WriteTestUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/registry/Registry.h"

namespace orv::driver::test {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

namespace {
void UseSettings(uint32_t value) {
  Driver& g = Driver::Global();
  // The value is captured by copy, because the callback stays in the global driver long after this
  // call has returned.
  g.settingsSource = [value](uint32_t* v) {
    *v = value;
    return true;
  };
  // Clearing the flag marks the settings as not yet read; without it a value read earlier would
  // stay in force.
  g.settingsRead = false;
}
}  // namespace

// Writing depends on bit 0x10 of the settings being clear; ProtectWrites installs the default
// value unchanged. This helper also switches off the volume timer at mount, which ProtectWrites
// leaves alone and RestoreSettings switches on again.
void AllowWrites() {
  UseSettings(kDefaultQMSettings & ~0x10u);
  SetVolumeTimerAtMount(false);
}
void ProtectWrites() { UseSettings(kDefaultQMSettings); }
void RestoreSettings() {
  Driver& g = Driver::Global();
  g.settingsSource = nullptr;
  g.settingsRead = false;
  SetVolumeTimerAtMount(true);
}

// Puts the same value as AllowWrites into the registry instead of the callback. A failed ASSERT
// leaves only this function, so a caller that must stop has to check for a fatal failure itself.
void WritableSettingsInTheHive() {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
  reg.WriteInteger("QMSettings", static_cast<int32_t>(kDefaultQMSettings & ~0x10u));
}

// The file name is built from media type and block count alone, so "dvdram" with 20000 blocks
// gives dvdram-20000.udf. A second call with the same three values replaces the first image, even
// under another label. A failing tool is recorded as a test failure, but the path is still
// returned.
std::string Mkudffs(const std::string& dir, const std::string& mediaType, uint32_t blocks, const std::string& label) {
  const std::string img = dir + "/" + mediaType + "-" + std::to_string(blocks) + ".udf";
  fs::remove(img);
  auto r = RunCommand({FindTool("mkudffs"), "--media-type=" + mediaType, "--label=" + label, "--blocksize=2048", img,
                       std::to_string(blocks)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return img;
}

bool GoodRefusedAndEmptyDrives(const std::string& dir) {
  const std::string refused = RefusedVolumeImage(dir);
  // No refused image means false without a test failure, so the caller can tell this case from a
  // failed AddDrive only by the recorded failure.
  if (refused.empty()) return false;
  DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'E');
  DriveWithImage(refused, "dvd-rom", 'X');
  try {
    vdrive::DriveSet::Open()->AddDrive("H", vdrive::DriveType::Recorder);
  } catch (const std::exception& e) {
    // The comma operator records the failure first and then yields false as the return value.
    return ADD_FAILURE() << e.what(), false;
  }
  return true;
}

void ExportMedium(const vdrive::Drive& drive, const std::string& path) {
  const auto info = drive.GetDiscInformation();
  // A medium formatted for random writing holds only what its track covers.
  int32_t n = info.capacity;
  const auto tracks = drive.Tracks();
  // With a capacity of 2000 blocks and a last track that ends at block 1500, a complete disc is
  // exported as 1500 blocks. In other states, or without tracks, the full capacity is read.
  if (!tracks.empty() && info.state == vdrive::DiscState::Complete)
    n = std::min(n, tracks.back().start + tracks.back().length);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(2048 * 256);
  // Runs of zeros are left as holes: a large medium takes the disk space of what it holds.
  for (int32_t at = 0; at < n; at += 256) {
    const uint32_t count = static_cast<uint32_t>(std::min(256, n - at));
    // A DriveError is not caught here, so one unreadable block ends the export; ExportWrittenDisc
    // is the variant that puts zeros in such places.
    drive.ReadSectors(at, count, vdrive::SectorFormat::Mode1, buf.data(), buf.size());
    const std::streamsize bytes = static_cast<std::streamsize>(count) * 2048;
    // Only the bytes of this run are tested, since after a short last run the rest of the buffer
    // still holds the run before.
    if (std::all_of(buf.begin(), buf.begin() + bytes, [](char c) { return c == 0; }))
      out.seekp(bytes, std::ios::cur);
    else
      out.write(buf.data(), bytes);
  }
  out.close();
  // Seeking past the end does not lengthen a file, so an image that ends in zeros would come out
  // short. The stream is closed first so that its buffered bytes are in the file before the size
  // is set.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(n) * 2048);
}

// The disc from LBA 0 to its last recorded block, as a plain image; blocks a drive cannot read
// (run-out and link blocks, the space between sessions) are zeros.
void ExportWrittenDisc(const vdrive::Drive& d, const std::string& path) {
  int32_t end = 0;
  // Run-out blocks at a track's end are left off: a track at 0 with length 1000 and run-out 2 ends
  // the image at block 998. Without tracks the end stays 0 and the image is empty.
  for (const auto& t : d.Tracks()) end = std::max(end, t.start + t.length - t.runOut);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(64 * 2048);
  for (int32_t at = 0; at < end; at += 64) {
    const uint32_t n = static_cast<uint32_t>(std::min(64, end - at));
    try {
      d.ReadSectors(at, n, vdrive::SectorFormat::Mode1, buf.data(), buf.size());
    } catch (const vdrive::DriveError&) {
      // One bad block fails the whole run of 64, so the run is read again block by block. Each
      // pass fills or zeroes its own 2048 bytes, so nothing the failed read may have left in the
      // buffer reaches the image.
      for (uint32_t i = 0; i < n; ++i) {
        try {
          d.ReadSectors(at + static_cast<int32_t>(i), 1, vdrive::SectorFormat::Mode1, buf.data() + i * 2048, 2048);
        } catch (const vdrive::DriveError&) {
          std::fill(buf.begin() + i * 2048, buf.begin() + (i + 1) * 2048, 0);
        }
      }
    }
    // Runs of zeros stay holes of the image file, so that a large, mostly empty disc costs little.
    const size_t bytes = static_cast<size_t>(n) * 2048;
    if (std::all_of(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(bytes), [](char c) { return c == 0; }))
      out.seekp(static_cast<std::streamoff>(bytes), std::ios::cur);
    else
      out.write(buf.data(), static_cast<std::streamsize>(bytes));
  }
  out.close();
  std::filesystem::resize_file(path, static_cast<uintmax_t>(end) * 2048);
}

UdfinfoResult UdfinfoOf(const std::string& image) {
  UdfinfoResult res;
  auto r = RunCommand({FindTool("udfinfo"), image});
  res.exitCode = r.exitCode;
  res.warnings = r.err;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Only lines with a single pair are kept, split at the first '='. A line such as "start=0,
    // blocks=16, type=RESERVED" has a comma and is skipped, as its keys recur for every extent; a
    // label with a comma is skipped too.
    if (eq != std::string::npos && line.find(',') == std::string::npos) res.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return res;
}

::testing::AssertionResult UdfinfoReadsCleanly(const std::string& image, const std::string& numfiles) {
  // Not const, because operator[] inserts an empty string for a missing key. A missing "numfiles"
  // thus compares as empty and is reported as such.
  UdfinfoResult info = UdfinfoOf(image);
  // Any text on the error stream counts as a failure, even with exit code 0.
  if (info.exitCode == 0 && info.warnings.empty() && info.values["numfiles"] == numfiles)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "udfinfo of " << image << ": exit code " << info.exitCode << ", numfiles "
                                       << info.values["numfiles"] << " (expected " << numfiles << "), warnings:\n"
                                       << info.warnings;
}

// Compares checksums instead of contents: the expected bytes are summed here, the mounted files by
// the kernel check, and the two maps must match. Without the tools the check is passed over
// quietly on a developer's machine but fails under CI.
void ExpectKernelReads(const std::string& image, const std::map<std::string, std::string>& expected,
                       const std::vector<std::string>& listedOnly, const std::string& fsType,
                       const std::string& options) {
  const std::string check = orv::test::KernelMountCheck();
  if (check.empty() || FindTool("qemu-system-x86_64").empty() || FindTool("busybox").empty()) {
    if (orv::test::UnderCI()) ADD_FAILURE() << "kernel-mount-check cannot run here";
    return;
  }
  const std::string tmp = orv::test::MakeTempDir("kmc");
  // The sums of every expected file by one md5sum (thousands of files take one run, not one each).
  std::map<std::string, std::string> md5;
  std::vector<std::string> sum = {FindTool("md5sum")};
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : expected) {
    // The temporary files are named by index, so paths with folders or odd characters need no
    // handling; the index also leads back to the path.
    sum.push_back(tmp + "/" + std::to_string(paths.size()));
    orv::test::WriteFileBytes(sum.back(), bytes);
    paths.push_back(path);
  }
  // md5sum without file arguments would wait on standard input, so an empty map skips the run.
  if (!paths.empty()) {
    auto r = RunCommand(sum, 300);
    std::istringstream lines(r.out);
    std::string line;
    // md5sum prints its sums in argument order, so line i belongs to paths[i]. The check lists
    // names from the mount point, hence "/a.bin" becomes "./a.bin".
    for (size_t i = 0; i < paths.size() && std::getline(lines, line); ++i) md5["." + paths[i]] = line.substr(0, 32);
  }
  // With "unhide" the kernel also lists files marked hidden, which would otherwise be missing from
  // the comparison.
  auto r = orv::test::RunKernelMountCheck(image, fsType, options.empty() ? "unhide" : "unhide," + options);
  ASSERT_NE(r.out.find("KERNEL-OK"), std::string::npos) << r.out << r.err;
  std::map<std::string, std::string> seen;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find("  ");
    const size_t b = line.find("  ", a + 2);
    // A listing line is a 32-digit sum, two spaces, a middle field, two spaces and the path. The
    // search for the second gap starts at column 34, and whatever follows it is the path, spaces
    // included. Other output, such as kernel messages, fails this test and is dropped.
    if (a != 32 || b == std::string::npos) continue;
    seen[line.substr(b + 2)] = line.substr(0, 32);
  }
  for (const std::string& p : listedOnly) {
    EXPECT_EQ(seen.count("." + p), 1u) << p << " is not listed:\n" << r.out;
    // Taken out once found, so that the final comparison does not ask for a sum of it.
    seen.erase("." + p);
  }
  // Comparing whole maps catches missing files, changed contents and files nobody expected.
  EXPECT_EQ(seen, md5) << r.out;
}

namespace {
using namespace orv::discrec;

// Holds the whole image in memory and resolves addresses against it. FindVolume has to succeed
// before any address can be resolved. The tables and the result only grow, so an object serves one
// query; the two functions that use it each make a fresh one.
class ImageWalker {
 public:
  explicit ImageWalker(const std::string& image) : FBytes(orv::test::ReadFileBytes(image)) {}

  NonAllocatableSpace FindNonAllocatable() {
    NonAllocatableSpace out;
    if (!FindVolume()) return out;
    auto fsd = Descriptor(FFileSet);
    auto set = fsd ? TUdfFileSet::Decode(TByteWindow(fsd, 2048)) : std::nullopt;
    if (!set) return out;
    // A file set with a stream directory is searched there, under the name with the "*UDF "
    // prefix; otherwise the root folder is searched for the plain name. The flag is set before the
    // search, so it is valid even when found stays false.
    out.inStreams = set->streamDirectoryIcb.length != 0;
    const TUdfLbAddr folder = out.inStreams ? set->streamDirectoryIcb.location : set->rootIcb.location;
    const std::u16string wanted = out.inStreams ? u"*UDF Non-Allocatable Space" : u"Non-Allocatable Space";
    const uint8_t* d = Descriptor(folder);
    auto fe = d ? TUdfFileEntry::Decode(TByteWindow(d, 2048)) : std::nullopt;
    if (!fe) return out;
    if (out.inStreams && fe->icbTag.fileType != TUdfIcbTag::kStreamDirectory) return out;
    const std::vector<uint8_t> ids = Data(*fe, folder.partition);
    for (size_t pos = 0; pos + TUdfFileIdentifier::kFixedSize <= ids.size();) {
      auto fid = TUdfFileIdentifier::Decode(TByteWindow(ids.data() + pos, ids.size() - pos));
      if (!fid) break;
      // Advanced before the name is compared, so that the continue below moves on to the next
      // identifier.
      pos += fid->Size();
      if (fid->Name() != wanted) continue;
      const uint8_t* e = Descriptor(fid->icb.location);
      auto file = e ? TUdfFileEntry::Decode(TByteWindow(e, 2048)) : std::nullopt;
      if (!file) return out;
      out.found = true;
      out.characteristics = fid->characteristics;
      out.icbFlags = file->icbTag.flags;
      out.informationLength = file->informationLength;
      // Extents are given in partition blocks with their type, not as image sectors as in File.
      // The division drops a partial block: 5000 bytes count as 2 blocks.
      for (const auto& a : file->shortAds) out.extents.push_back({a.Type(), a.position, a.ByteCount() / 2048});
      for (const auto& a : file->longAds) out.extents.push_back({a.Type(), a.location.block, a.ByteCount() / 2048});
      return out;
    }
    return out;
  }

  ParentWalk Walk() {
    // FindVolume has already noted the problem, so the result can be returned as it is.
    if (!FindVolume()) return FResult;
    auto fsd = Descriptor(FFileSet);
    auto set = fsd ? TUdfFileSet::Decode(TByteWindow(fsd, 2048)) : std::nullopt;
    if (!set) {
      Problem("the file set does not read");
      return FResult;
    }
    const TUdfLbAddr root = set->rootIcb.location;
    std::vector<std::pair<uint32_t, uint16_t>> path;
    // The root is its own parent, so its parent identifier must name the root's own entry.
    Folder(root, root, "/", path);
    return FResult;
  }

 private:
  std::string FBytes;
  ParentWalk FResult;
  uint32_t FPartitionStart = 0, FPartitionLength = 0;
  // Index of the virtual map in the logical volume's list, which is the partition number addresses
  // use for it; -1 when there is none.
  int FVirtualRef = -1;
  // Maps a virtual block, the index, to a block of the partition.
  std::vector<uint32_t> FVat;
  // The starting value 1 makes every block its own packet, so the rounding in SectorOf changes
  // nothing on volumes without sparing.
  uint32_t FPacketLength = 1;
  std::map<uint32_t, uint32_t> FSpares;   // a spared packet's first partition block -> the spare's sector
  TUdfLbAddr FFileSet;

  void Problem(const std::string& p) { FResult.problems.push_back(p); }
  uint32_t Blocks() const { return static_cast<uint32_t>(FBytes.size() / 2048); }
  // Null for a sector beyond the image; a partial block at the end of the file is not counted.
  const uint8_t* Sector(uint32_t s) const {
    return s < Blocks() ? reinterpret_cast<const uint8_t*>(FBytes.data()) + static_cast<size_t>(s) * 2048 : nullptr;
  }
  // Turns a partition address into an image sector. Virtual blocks go through the table first, so
  // the length check applies to the real block. With a partition start of 288, virtual block 3
  // mapped to 100 gives sector 388.
  bool SectorOf(TUdfLbAddr a, uint32_t* sector) const {
    uint32_t b = a.block;
    if (static_cast<int>(a.partition) == FVirtualRef) {
      if (b >= FVat.size() || FVat[b] == 0xFFFFFFFF) return false;
      b = FVat[b];
    }
    if (b >= FPartitionLength) return false;
    *sector = FPartitionStart + b;
    // A packet the drive refused lies in the spare packet the sparing table maps it to.
    const uint32_t packet = b / FPacketLength * FPacketLength;
    // With packets of 32 blocks, block 100 lies in the packet that starts at 96; if that one is
    // spared to sector 5000, the block is read from 5004.
    if (const auto spare = FSpares.find(packet); spare != FSpares.end()) *sector = spare->second + (b - packet);
    return true;
  }
  const uint8_t* Descriptor(TUdfLbAddr a) const {
    uint32_t s = 0;
    return SectorOf(a, &s) ? Sector(s) : nullptr;
  }

  // Fills the fields SectorOf needs, in order of dependence: anchor, descriptors, partition maps,
  // then the virtual table, which is read using the partition start.
  bool FindVolume() {
    std::optional<TUdfAnchor> anchor;
    for (uint32_t s = 256; s < Blocks() && !anchor; ++s) {
      auto t = TUdfTag::Decode(TByteWindow(Sector(s), 512), TUdfTagId::AnchorPointer);
      // An anchor counts only if its tag names the sector it was found in, so a copy lying
      // elsewhere as file data is not taken for one.
      if (t && t->location == s) anchor = TUdfAnchor::Decode(TByteWindow(Sector(s), 512));
    }
    if (!anchor) {
      Problem("no anchor");
      return false;
    }
    std::optional<TUdfLogicalVolume> lv;
    bool partition = false;
    for (uint32_t i = 0; i < anchor->mainSequence.length / 2048; ++i) {
      const uint8_t* b = Sector(anchor->mainSequence.location + i);
      if (!b) break;
      // When a descriptor occurs more than once in the sequence, the last one read wins.
      if (auto p = TUdfPartition::Decode(TByteWindow(b, 2048))) {
        FPartitionStart = p->start;
        FPartitionLength = p->length;
        partition = true;
      } else if (auto l = TUdfLogicalVolume::Decode(TByteWindow(b, 2048))) {
        lv = l;
      }
    }
    if (!lv || !partition) {
      Problem("no partition or logical volume descriptor");
      return false;
    }
    for (size_t i = 0; i < lv->maps.size(); ++i) {
      if (lv->maps[i].kind == TUdfPartitionMap::Kind::Virtual) FVirtualRef = static_cast<int>(i);
      if (lv->maps[i].kind == TUdfPartitionMap::Kind::Sparable) LoadSparingTable(lv->maps[i]);
    }
    FFileSet = lv->fileSetLocation.location;
    if (FVirtualRef >= 0 && !LoadVat()) {
      Problem("no virtual allocation table");
      return false;
    }
    return true;
  }

  // The newest copy of a sparable partition's sparing table (its highest sequence number).
  void LoadSparingTable(const TUdfPartitionMap& map) {
    // SectorOf divides by the packet length, so zero must never reach the field.
    if (map.packetLength == 0) return;
    FPacketLength = map.packetLength;
    std::optional<TUdfSparingTable> newest;
    for (const uint32_t at : map.sparingTableLocations) {
      // Computed in 64 bits so a large location cannot wrap round; a copy that reaches past the
      // image is passed over and the others are still tried.
      if (static_cast<uint64_t>(at) * 2048 + map.sparingTableSize > FBytes.size()) continue;
      auto t = TUdfSparingTable::Decode(TByteWindow(Sector(at), map.sparingTableSize));
      if (t && (!newest || t->sequenceNumber > newest->sequenceNumber)) newest = std::move(t);
    }
    if (!newest) return;
    // Values from 0xFFFFFFF0 up are marks for entries that stand for no packet, so they must not
    // become keys.
    for (const auto& e : newest->entries)
      if (e.original < 0xFFFFFFF0) FSpares[e.original] = e.mapped;
  }

  // The newest table: the last block of the image holding a table entry.
  bool LoadVat() {
    // Looks only near the end, going backwards: with 1000 blocks it tries sectors 999 down to 937.
    // The decrement happens inside the condition, so an empty image ends the loop before any
    // sector is read.
    for (uint32_t s = Blocks(); s-- > 0 && s + 64 > Blocks();) {
      auto fe = TUdfFileEntry::Decode(TByteWindow(Sector(s), 2048));
      if (!fe || fe->icbTag.fileType != TUdfIcbTag::kVat) continue;
      // 0xFFFF tells Data to count blocks straight from the partition start, because the table
      // that SectorOf would need is the one being read.
      const std::vector<uint8_t> raw = Data(*fe, 0xFFFF);
      if (raw.size() < 152) return false;
      const uint16_t header = GetLE16(raw.data());
      // The first two bytes give the header's length and the 4-byte entries follow it: a header of
      // 152 in 164 bytes leaves 3 entries, for virtual blocks 0 to 2.
      for (size_t i = header; i + 4 <= raw.size(); i += 4) FVat.push_back(GetLE32(raw.data() + i));
      return true;
    }
    return false;
  }

  // The entry's data; short descriptors lie in the entry's own partition.
  std::vector<uint8_t> Data(const TUdfFileEntry& fe, uint16_t ownPartition) {
    std::vector<uint8_t> out;
    auto append = [&](TUdfLbAddr at, uint32_t bytes) {
      // Each block is resolved on its own, since neighbours in an extent may lie far apart after
      // virtual mapping or sparing.
      for (uint32_t done = 0; done < bytes; done += 2048, ++at.block) {
        uint32_t s = 0;
        const uint8_t* b = ownPartition == 0xFFFF ? Sector(FPartitionStart + at.block)
                                                  : SectorOf(at, &s) ? Sector(s) : nullptr;
        if (!b) {
          Problem("an extent lies outside the image");
          return;
        }
        out.insert(out.end(), b, b + std::min<uint32_t>(2048, bytes - done));
      }
    };
    if (fe.icbTag.AdKind() == TUdfIcbTag::kEmbedded) return fe.embedded;
    // Only extents of type 0, the recorded ones, add bytes to the result.
    for (const auto& a : fe.shortAds)
      if (a.Type() == 0) append({a.position, ownPartition}, a.ByteCount());
    for (const auto& a : fe.longAds)
      if (a.Type() == 0) append(a.location, a.ByteCount());
    // Cuts the unused tail of the last block. The minimum means this can only shorten: data lost
    // to an unreadable extent is not made up with zeros.
    out.resize(std::min<uint64_t>(out.size(), fe.informationLength));
    return out;
  }

  // Records where a file lies, as image sectors. The partition start is added directly, without
  // SectorOf, so the figures hold only without a virtual map, which is why Folder calls this just
  // in that case; spared packets appear at their original place.
  void File(TUdfLbAddr at, const std::string& path) {
    const uint8_t* d = Descriptor(at);
    auto fe = d ? TUdfFileEntry::Decode(TByteWindow(d, 2048)) : std::nullopt;
    if (!fe) {
      Problem(path + ": the file's entry does not read");
      return;
    }
    FileAllocation& a = FResult.allocations[path];
    a.fileType = fe->icbTag.fileType;
    a.size = fe->informationLength;
    for (const auto& ad : fe->shortAds) a.extents.push_back({ad.Type(), FPartitionStart + ad.position, ad.ByteCount()});
    for (const auto& ad : fe->longAds)
      a.extents.push_back({ad.Type(), FPartitionStart + ad.location.block, ad.ByteCount()});
  }

  // Visits a folder and all below it, checking that each parent identifier names the entry the
  // walk came from. The vector holds the folders from the root to here, so a folder that contains
  // itself is reported instead of recursing forever.
  void Folder(TUdfLbAddr at, TUdfLbAddr parent, const std::string& path, std::vector<std::pair<uint32_t, uint16_t>>& above) {
    for (const auto& [b, p] : above)
      if (b == at.block && p == at.partition) {
        Problem(path + " is a folder of its own path");
        return;
      }
    const uint8_t* d = Descriptor(at);
    auto fe = d ? TUdfFileEntry::Decode(TByteWindow(d, 2048)) : std::nullopt;
    if (!fe) {
      Problem(path + ": the folder's entry does not read");
      return;
    }
    ++FResult.folders;
    const std::vector<uint8_t> ids = Data(*fe, at.partition);
    bool sawParent = false;
    // Every way out after this point must reach the pop_back at the end, so the loop below leaves
    // with break and not return.
    above.push_back({at.block, at.partition});
    for (size_t pos = 0; pos + TUdfFileIdentifier::kFixedSize <= ids.size();) {
      auto fid = TUdfFileIdentifier::Decode(TByteWindow(ids.data() + pos, ids.size() - pos));
      if (!fid) {
        Problem(path + ": an identifier does not read at " + std::to_string(pos));
        // The size of an unreadable identifier is unknown, so the next one cannot be found.
        break;
      }
      pos += fid->Size();
      // Tested first, so a deleted parent identifier does not count as the folder's parent link.
      if (fid->characteristics & kUdfFidDeleted) continue;
      if (fid->characteristics & kUdfFidParent) {
        sawParent = true;
        if (!(fid->icb.location == parent))
          Problem(path + ": the parent identifier names block " + std::to_string(fid->icb.location.block) +
                  " of partition " + std::to_string(fid->icb.location.partition) + ", the parent's entry is block " +
                  std::to_string(parent.block) + " of partition " + std::to_string(parent.partition));
        continue;
      }
      const auto name = fid->Name();
      // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
      const std::string child = path + (path == "/" ? "" : "/") + (name ? ToUtf8(*name) : std::string("?"));
      if (fid->characteristics & kUdfFidDirectory) {
        Folder(fid->icb.location, at, child, above);
        continue;
      }
      ++FResult.files;
      if (FVirtualRef < 0) File(fid->icb.location, child);
    }
    above.pop_back();
    if (!sawParent) Problem(path + " has no parent identifier");
  }
};
}  // namespace

ParentWalk WalkParentLinks(const std::string& image) { return ImageWalker(image).Walk(); }
NonAllocatableSpace FindNonAllocatableSpace(const std::string& image) { return ImageWalker(image).FindNonAllocatable(); }

// Reaches the VCB through the device of a handle on the root folder, so the volume must be able to
// open its root. The handle is closed again before returning; callers fetch the VCB anew after a
// remount.
VCB& VcbOf(Volume& v) {
  Volume::Handle* h = nullptr;
  EXPECT_EQ(v.Open("/", Volume::Want::Folder, &h), nt::STATUS_SUCCESS);
  VCB* vcb = VcbOfDevice(h->device);
  v.Close(h);
  return *vcb;
}

namespace {
// Puts a node straight into the driver's directory tree, doing the bookkeeping by hand: links,
// depth, counters and dirty marks. It all happens while the volume's main resource is held.
bool AddNode(Volume& v, const std::string& parent, const std::string& name, bool folder) {
  VCB& vcb = VcbOf(v);
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT;
  ctx.vcb = &vcb;
  nt::ResourceGuard g(*vcb.mainResource, true);
  DIR_NODE* at = vcb.root.get();
  std::stringstream parts(parent);
  std::string part;
  while (std::getline(parts, part, '/')) {
    // A leading slash gives an empty first part; skipping it means "/" stays at the root and "/g0"
    // takes one step.
    if (part.empty()) continue;
    at = FindChild(&ctx, vcb, *at, FromUtf8(part));
    if (!at) return false;
  }
  // Started only once the parent is found, and before the first change to the tree.
  if (BeginVolumeUpdate(&ctx, vcb) != nt::STATUS_SUCCESS) return false;
  std::unique_ptr<DIR_NODE> n = folder ? CreateFolderNode(vcb, FromUtf8(name), true) : CreateFileNode(vcb, FromUtf8(name));
  n->flags = folder ? NF_FOLDER : NF_FILE;
  if (folder) n->flags |= NF_LOADED;
  n->attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  n->uniqueId = NextUniqueId(vcb);
  n->depth = static_cast<uint16_t>(at->depth + 1);
  // A new folder node may already come with children, whose depth follows from the node's own, so
  // that has to be set first.
  for (auto& c : n->children) c->depth = static_cast<uint16_t>(n->depth + 1);
  n->parent = at;
  const int64_t now = CurrentSystemTime();
  SetNodeTimes(*n, now, now, now);
  // The move below empties n, so the plain pointer is kept for marking the node dirty.
  DIR_NODE* raw = n.get();
  at->children.push_back(std::move(n));
  if (folder) {
    ++vcb.numberOfFolders;
    // A subfolder's parent identifier refers back to this folder and counts as a link to it; a
    // file has none.
    ++at->linkCount;
  } else {
    ++vcb.numberOfFiles;
  }
  // Both need writing: the node for its new entry, the parent for the identifier that names it.
  MarkNodeDirty(vcb, raw);
  MarkParentDirty(vcb, raw);
  return true;
}
}  // namespace

bool AddFile(Volume& v, const std::string& parent, const std::string& name) { return AddNode(v, parent, name, false); }
bool AddFolder(Volume& v, const std::string& parent, const std::string& name) { return AddNode(v, parent, name, true); }

// Leaves a CD-R with two files, each committed by its own dismount, and returns the sector of the
// table found at the last mount. Zero means some step failed.
uint32_t WriteOnceVolumeOfTwoCommits(const std::shared_ptr<vdrive::Drive>& drive, char letter, const std::string& kept) {
  drive->ClearFaults();
  drive->RemoveMedium();
  drive->InsertBlank(*vdrive::MediumKindFromName("cd-r"));
  uint32_t lastTable = 0;
  AllowWrites();
  {
    Volume v(drive, letter);
    // The chain stops at the first failing step, so the VCB below is looked at only when the
    // volume is mounted again.
    const bool written = FormatVolume(v, 2, 0x0201, "Kept") == nt::STATUS_SUCCESS && AddFile(v, "/", "kept.bin") &&
                         WriteWhole(v, "/kept.bin", kept, 65536, false) == nt::STATUS_SUCCESS &&
                         v.Dismount() == nt::STATUS_SUCCESS && v.Mount() == nt::STATUS_SUCCESS &&
                         AddFile(v, "/", "late.bin") &&
                         WriteWhole(v, "/late.bin", RandomBytes(30000, 42), 65536, false) == nt::STATUS_SUCCESS &&
                         v.Dismount() == nt::STATUS_SUCCESS && v.Mount() == nt::STATUS_SUCCESS;
    EXPECT_TRUE(written);
    if (written) {
      VCB& vcb = VcbOf(v);
      // previousVat counts from the partition's start, so adding that start gives a sector of the
      // disc.
      lastTable = vcb.partitions.front().start + vcb.previousVat;
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  RestoreSettings();
  return lastTable;
}

std::shared_ptr<vdrive::Drive> FolderTreeCdr(char letter, unsigned folders, unsigned files, const std::string& label) {
  AllowWrites();
  auto d = BlankDrive("cd-r", letter);
  {
    Volume v(d, letter);
    EXPECT_EQ(FormatVolume(v, 2, 0x0201, label), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    // Names and paths are appended: g++ 12 at -O3 warns of overlaps in "g" + std::to_string(...).
    const auto name = [](char letter, unsigned n) { return std::string(1, letter).append(std::to_string(n)); };
    const auto group = [&](unsigned i) { return name('g', i / 100); };
    const auto groupPath = [&](unsigned i) { return std::string(1, '/').append(group(i)); };
    // Every hundredth folder is a group in the root, and the rest go into the group of their
    // hundred. With 250 folders, g0, g1 and g2 are made from 0, 100 and 200, and d101 lies in /g1.
    for (unsigned i = 0; i < folders; ++i) {
      const bool made = i % 100 == 0 ? AddFolder(v, "/", group(i)) : AddFolder(v, groupPath(i), name('d', i));
      EXPECT_TRUE(made) << i;
      // Later folders may need this one as their parent, so going on would only repeat the
      // failure.
      if (!made) break;
    }
    const unsigned groups = (folders + 99) / 100;
    // Files are dealt round the groups: with 3 groups, file 4 gives 4 % 3 * 100 = 100 and lands in
    // /g1 as f4. Testing groups first keeps the remainder from dividing by zero when no folders
    // were asked for.
    for (unsigned i = 0; groups && i < files; ++i)
      EXPECT_TRUE(AddFile(v, groupPath(i % groups * 100), name('f', i))) << i;
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  RestoreSettings();
  return d;
}

// An empty string means md5sum failed, so a caller comparing two sums should first see that they
// are not empty.
std::string Md5Of(const std::string& path) {
  auto r = orv::test::RunCommand({orv::test::FindTool("md5sum"), path}, 300);
  return r.exitCode == 0 ? r.out.substr(0, 32) : std::string();
}

// The same seed gives the same bytes, and a shorter request is a prefix of a longer one, so
// expected contents can be made again instead of kept.
std::string RandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the lowest bits of such a generator repeat after a few steps. Seed 0
    // starts at x = 1, steps to 0x41C67EA6 and gives 0xC6.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

nt::NTSTATUS WriteAt(Volume& v, const std::string& path, uint64_t offset, const std::string& bytes, bool nonCached) {
  Volume::Handle* h = nullptr;
  nt::NTSTATUS s = v.Open(path, Volume::Want::File, &h, 0x1 | 0x2 | 0x4 | 0x80 | 0x100000, 0x7, nonCached);
  if (!nt::NT_SUCCESS(s)) return s;
  // The length is passed in 32 bits, so one call can carry less than 4 GiB.
  s = v.Write(h, offset, static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
  v.Close(h);
  return s;
}

nt::NTSTATUS WriteWhole(Volume& v, const std::string& path, const std::string& bytes, size_t chunk, bool nonCached) {
  Volume::Handle* h = nullptr;
  nt::NTSTATUS s = v.Open(path, Volume::Want::File, &h, 0x1 | 0x2 | 0x4 | 0x80 | 0x100000, 0x7, nonCached);
  if (!nt::NT_SUCCESS(s)) return s;
  // The chunk must not be zero, or the loop would never advance. 150000 bytes in chunks of 65536
  // are written as 65536, 65536 and 18928. Empty contents write nothing and return the status of
  // the open.
  for (size_t at = 0; at < bytes.size() && nt::NT_SUCCESS(s); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    s = v.Write(h, at, static_cast<uint32_t>(n), reinterpret_cast<const uint8_t*>(bytes.data() + at));
  }
  v.Close(h);
  return s;
}

nt::NTSTATUS FlushPath(Volume& v, const std::string& path) {
  Volume::Handle* h = nullptr;
  // Want::Any lets the same helper flush a file or a folder.
  nt::NTSTATUS s = v.Open(path, Volume::Want::Any, &h);
  if (!nt::NT_SUCCESS(s)) return s;
  s = v.Flush(h);
  v.Close(h);
  return s;
}

bool WriteSparseFile(const std::string& path, const std::vector<std::pair<uint64_t, size_t>>& pieces, unsigned seed) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& [at, n] : pieces) {
    // The seed is raised before use, so the first piece holds RandomBytes(n, seed + 1) and the
    // next one seed + 2; a test must count the same way to check them.
    const std::string bytes = RandomBytes(n, ++seed);
    // Writing at an offset leaves the gaps between pieces as holes. After a failed piece the later
    // writes are skipped.
    ok = ok && ::pwrite(fd, bytes.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  // Close comes first in the expression so that the descriptor is released even after a failed
  // write; its own result counts because a write error may surface only there.
  return ::close(fd) == 0 && ok;
}

}  // namespace orv::driver::test
