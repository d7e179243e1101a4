/*
 * Reads the UDF file tree of one session into nested TUdfNameNode records of name, size and first
 * data sector, and tests whether a Joliet name can be a shortened form of a longer one. The way in
 * runs from the anchor through a volume descriptor sequence to the partition and logical volume,
 * then by the file set to the root folder and down. Partition fields must be set before a block
 * number can be turned into a sector. Sectors come through one small buffer, and a broken
 * structure throws an internal failure that ends the whole read with a reason.
 */
#include "project/datatrack/SessionUdfNames.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/discrecords/UdfRecords.h"
#include "platform/zederu/JolietCut.h"

namespace orv::datatrack {

namespace {

using namespace orv::discrec;

constexpr std::int32_t kSector = 2048;
constexpr std::int32_t kAnchorOffset = 256;        // the anchor of a session's volume
constexpr std::uint32_t kMaxSequenceSectors = 64;  // descriptors read of a volume descriptor sequence
constexpr std::int32_t kChunk = 16;                // sectors read at once; file entries lie close
constexpr std::uint16_t kIndirectStrategy = 4096;

// Stays inside this unit: ReadSequence swallows it so that the reserve sequence gets its turn, and
// ReadUdfNames turns it into the caller's reason text.
struct TUdfReadFailure {
  std::string why;
};

[[noreturn]] void Fail(std::string why) { throw TUdfReadFailure{std::move(why)}; }

// Good for one Read: FFolders and FCount grow over the whole tree and are not reset. Source and
// step are held by reference and must outlive the reader.
class TUdfNameReader {
 public:
  TUdfNameReader(const TSessionSource& source, const std::function<void(const std::string&)>& step)
      : FSource(source), FStep(step) {}
  TUdfNameNode Read();

 private:
  const std::uint8_t* Sector(std::int64_t address);
  std::vector<std::uint8_t> Bytes(std::int64_t address, std::uint64_t count);
  std::int64_t Absolute(std::uint32_t block, std::uint16_t partition) const;
  TUdfFileEntry Entry(const TUdfLongAd& icb);
  std::vector<std::uint8_t> Data(const TUdfFileEntry& entry);
  std::int64_t FirstDataSector(const TUdfFileEntry& entry) const;
  void ReadFolder(const TUdfFileEntry& entry, TUdfNameNode& node, int level);
  bool ReadSequence(const TUdfExtentAd& extent, std::optional<TUdfPartition>& partition,
                    std::optional<TUdfLogicalVolume>& volume);

  const TSessionSource& FSource;
  const std::function<void(const std::string&)>& FStep;
  std::vector<std::uint8_t> FChunk;
  std::int64_t FChunkStart = -1;
  std::int32_t FChunkCount = 0;
  std::int64_t FPartitionStart = 0;
  std::uint32_t FPartitionLength = 0;
  std::uint16_t FPartitionRef = 0;       // the partition map that names the physical partition
  std::set<std::uint32_t> FFolders;      // folder entries read, so that a loop ends
  std::size_t FCount = 0;
};

// The pointer leads into FChunk and holds only until the next call that loads another chunk. Near
// the end the chunk shrinks: with DataEnd 1000, address 990 reads 10 sectors instead of 16.
// Addresses below DataStart are accepted; only the end and zero bound them.
const std::uint8_t* TUdfNameReader::Sector(std::int64_t address) {
  if (address < 0 || address >= FSource.DataEnd()) Fail("sector " + std::to_string(address) + " lies beyond the session");
  if (FChunkStart >= 0 && address >= FChunkStart && address < FChunkStart + FChunkCount)
    return FChunk.data() + (address - FChunkStart) * kSector;
  const auto at = static_cast<std::int32_t>(address);
  std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, FSource.DataEnd() - address));
  FChunk.resize(std::size_t(kChunk) * kSector);
  // A chunk reaching an unreadable sector is read again as the one sector asked for.
  if (!FSource.Read(at, count, FChunk.data())) {
    count = 1;
    if (!FSource.Read(at, 1, FChunk.data())) {
      // The failed read may have overwritten part of the buffer, so the old chunk must not be
      // found again; reading can go on after this when ReadSequence catches the failure.
      FChunkStart = -1;
      Fail("sector " + std::to_string(address) + " could not be read");
    }
  }
  FChunkStart = address;
  FChunkCount = count;
  return FChunk.data();
}

// Takes whole sectors and trims the last: 5000 bytes are 2048 + 2048 + 904. The count is reserved
// up front, so the caller has to bound it, as Data does with kMaxDirectoryBytes.
std::vector<std::uint8_t> TUdfNameReader::Bytes(std::int64_t address, std::uint64_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  for (std::int64_t s = address; out.size() < count; ++s) {
    const std::uint8_t* p = Sector(s);
    const std::size_t take = std::min<std::uint64_t>(kSector, count - out.size());
    out.insert(out.end(), p, p + take);
  }
  return out;
}

// With a partition at 272 of length 1000, block 5 is sector 277 and block 1000 fails. Before Read
// has set the partition its length is 0, so every block fails. Only the given block is checked;
// the sectors after it in an extent are bounded by Sector.
std::int64_t TUdfNameReader::Absolute(std::uint32_t block, std::uint16_t partition) const {
  if (partition != FPartitionRef) Fail("an entry lies in another partition (" + std::to_string(partition) + ")");
  if (block >= FPartitionLength) Fail("block " + std::to_string(block) + " lies beyond the partition");
  return FPartitionStart + block;
}

TUdfFileEntry TUdfNameReader::Entry(const TUdfLongAd& icb) {
  const std::int64_t at = Absolute(icb.location.block, icb.location.partition);
  const auto entry = TUdfFileEntry::Decode(TByteWindow(Sector(at), kSector));
  // A descriptor's tag records the block it was written for, so a mismatch means that the sector
  // holds something other than the entry asked for.
  if (!entry || entry->tag.location != icb.location.block)
    Fail("no file entry at sector " + std::to_string(at));
  if (entry->icbTag.strategyType == kIndirectStrategy)
    Fail("the file entry at sector " + std::to_string(at) + " is kept in a chain of entries");
  return *entry;
}

// Joins the folder's extents in their order and cuts them at the information length, since
// identifiers may run across sector and extent borders.
std::vector<std::uint8_t> TUdfNameReader::Data(const TUdfFileEntry& entry) {
  if (entry.informationLength > kMaxDirectoryBytes)
    Fail("a folder of " + std::to_string(entry.informationLength) + " bytes");
  const std::uint64_t length = entry.informationLength;
  std::vector<std::uint8_t> out;
  const auto take = [&](std::uint32_t type, std::uint32_t bytes, std::int64_t sector) {
    // Tested before the length, so a continuation fails the folder even when enough bytes have
    // been gathered.
    if (type == kUdfExtentNextExtent) Fail("a folder continues its extents elsewhere");
    if (out.size() >= length || bytes == 0) return;
    // For a folder of 3000 bytes in two extents of 2048, the second gives 952.
    const std::uint64_t want = std::min<std::uint64_t>(bytes, length - out.size());
    // An extent without recorded data reads as zeros, which keeps the bytes after it at their
    // right offsets.
    if (type != kUdfExtentRecorded) {
      out.insert(out.end(), want, 0);
      return;
    }
    const auto part = Bytes(sector, want);
    out.insert(out.end(), part.begin(), part.end());
  };
  switch (entry.icbTag.AdKind()) {
    case TUdfIcbTag::kEmbedded:
      out.assign(entry.embedded.begin(), entry.embedded.begin() + std::min<std::size_t>(entry.embedded.size(), length));
      break;
    case TUdfIcbTag::kShortAds:
      // A short descriptor names no partition, so the reader's own is used. Positions are resolved
      // for recorded extents only, as the others need not point at a valid block.
      for (const auto& ad : entry.shortAds)
        take(ad.Type(), ad.ByteCount(), ad.Type() == kUdfExtentRecorded ? Absolute(ad.position, FPartitionRef) : 0);
      break;
    case TUdfIcbTag::kLongAds:
      for (const auto& ad : entry.longAds)
        take(ad.Type(), ad.ByteCount(),
             ad.Type() == kUdfExtentRecorded ? Absolute(ad.location.block, ad.location.partition) : 0);
      break;
    default:
      Fail("a folder with extended allocation descriptors");
  }
  if (out.size() < length) Fail("a folder shorter than its entry says");
  return out;
}

// Unlike Absolute this does not fail: embedded data, an empty file, or a first extent that is
// unrecorded or outside the partition gives -1, and the tree is still read.
std::int64_t TUdfNameReader::FirstDataSector(const TUdfFileEntry& entry) const {
  if (entry.icbTag.AdKind() == TUdfIcbTag::kShortAds && !entry.shortAds.empty()) {
    const auto& ad = entry.shortAds.front();
    if (ad.Type() == kUdfExtentRecorded && ad.ByteCount() > 0 && ad.position < FPartitionLength)
      return FPartitionStart + ad.position;
  }
  if (entry.icbTag.AdKind() == TUdfIcbTag::kLongAds && !entry.longAds.empty()) {
    const auto& ad = entry.longAds.front();
    if (ad.Type() == kUdfExtentRecorded && ad.ByteCount() > 0 && ad.location.partition == FPartitionRef &&
        ad.location.block < FPartitionLength)
      return FPartitionStart + ad.location.block;
  }
  return -1;
}

void TUdfNameReader::ReadFolder(const TUdfFileEntry& entry, TUdfNameNode& node, int level) {
  if (level > kMaxFolderLevel) Fail("the folders are nested too deeply");
  // The set covers the whole tree, so a folder reached by two paths fails as well, not only one
  // that contains itself.
  if (!FFolders.insert(entry.tag.location).second) Fail("a folder is listed twice (a loop)");
  if (FStep) FStep(node.Name);
  const std::vector<std::uint8_t> data = Data(entry);
  for (std::size_t at = 0; at < data.size();) {
    const auto fid = TUdfFileIdentifier::Decode(TByteWindow(data.data() + at, data.size() - at));
    if (!fid) Fail("a damaged file identifier in the folder at block " + std::to_string(entry.tag.location));
    // Moves on before the skip below; otherwise a parent or deleted identifier would be decoded
    // forever.
    at += fid->Size();
    // Following the parent identifier would lead back to a folder already in FFolders and be taken
    // for a loop.
    if (fid->characteristics & (kUdfFidParent | kUdfFidDeleted)) continue;
    const auto name = fid->Name();
    if (!name || name->empty()) Fail("a name that cannot be read in the folder at block " + std::to_string(entry.tag.location));
    // Counts files and folders of all levels together.
    if (++FCount > kMaxUdfNames) Fail("more than " + std::to_string(kMaxUdfNames) + " entries");
    TUdfNameNode child;
    child.Name = zederu::Utf8FromUtf16(*name);
    const TUdfFileEntry childEntry = Entry(fid->icb);
    if (fid->characteristics & kUdfFidDirectory) {
      child.Folder = true;
      ReadFolder(childEntry, child, level + 1);
    } else {
      child.DataStart = FirstDataSector(childEntry);
      child.Size = childEntry.informationLength;
    }
    node.Children.push_back(std::move(child));
  }
}

// The first descriptor of each kind that decodes is kept. The scan ends at the terminating
// descriptor, a bad tag, an unreadable sector or the cap: an extent of 32768 bytes gives 16
// sectors, one of 200 sectors only 64. What was found before a failure still counts.
bool TUdfNameReader::ReadSequence(const TUdfExtentAd& extent, std::optional<TUdfPartition>& partition,
                                  std::optional<TUdfLogicalVolume>& volume) {
  const std::uint32_t sectors = std::min<std::uint32_t>(kMaxSequenceSectors, extent.length / kSector);
  try {
    for (std::uint32_t i = 0; i < sectors; ++i) {
      const TByteWindow w(Sector(std::int64_t(extent.location) + i), kSector);
      const auto tag = TUdfTag::Decode(w);
      if (!tag) break;
      if (tag->id == std::uint16_t(TUdfTagId::Terminating)) break;
      if (tag->id == std::uint16_t(TUdfTagId::Partition) && !partition) partition = TUdfPartition::Decode(w);
      if (tag->id == std::uint16_t(TUdfTagId::LogicalVolume) && !volume) volume = TUdfLogicalVolume::Decode(w);
    }
  } catch (const TUdfReadFailure&) {
  }
  return partition && volume;
}

TUdfNameNode TUdfNameReader::Read() {
  const std::int64_t anchorAt = std::int64_t(FSource.DataStart) + kAnchorOffset;
  const auto anchor = TUdfAnchor::Decode(TByteWindow(Sector(anchorAt), kSector));
  if (!anchor) Fail("no anchor at sector " + std::to_string(anchorAt));
  std::optional<TUdfPartition> partition;
  std::optional<TUdfLogicalVolume> volume;
  if (!ReadSequence(anchor->mainSequence, partition, volume)) {
    // Drops a half-found pair, so that a partition of the main sequence is not combined with a
    // volume of the reserve one.
    partition.reset();
    volume.reset();
    if (!ReadSequence(anchor->reserveSequence, partition, volume))
      Fail("no partition and logical volume descriptors");
  }
  // Absolute adds block numbers to sectors unscaled, which holds only when a block is one sector.
  if (volume->blockSize != kSector) Fail("blocks of " + std::to_string(volume->blockSize) + " bytes");
  const TUdfLongAd& fileSetAt = volume->fileSetLocation;
  // The partition in an address is an index into the maps, not the partition's own number; the map
  // links the two.
  if (fileSetAt.location.partition >= volume->maps.size()) Fail("no partition map for the file set");
  const TUdfPartitionMap& map = volume->maps[fileSetAt.location.partition];
  if (map.kind != TUdfPartitionMap::Kind::Physical)
    Fail("its files lie in a virtual, sparable or metadata partition, which is not read here");
  if (map.partitionNumber != partition->number) Fail("the partition map names another partition");
  // These three must be set before the first Absolute or Entry call below.
  FPartitionRef = fileSetAt.location.partition;
  FPartitionStart = partition->start;
  FPartitionLength = partition->length;

  const std::int64_t fileSetSector = Absolute(fileSetAt.location.block, fileSetAt.location.partition);
  const auto fileSet = TUdfFileSet::Decode(TByteWindow(Sector(fileSetSector), kSector));
  if (!fileSet) Fail("no file set descriptor at sector " + std::to_string(fileSetSector));
  const TUdfFileEntry root = Entry(fileSet->rootIcb);
  if (root.icbTag.fileType != TUdfIcbTag::kDirectory) Fail("the root is no folder");
  TUdfNameNode node;
  node.Folder = true;
  ReadFolder(root, node, 0);
  return node;
}

// Whether a Joliet name's character stands for the long name's: the same, or "_" for one Joliet
// does not take (and for any other a program may have replaced).
bool SameChars(std::u16string_view joliet, std::u16string_view long_) {
  // The underscore counts on the Joliet side only: "a_b" stands for "a:b", but "a:b" does not
  // stand for "a_b".
  if (joliet.size() != long_.size()) return false;
  for (std::size_t i = 0; i < joliet.size(); ++i)
    if (joliet[i] != long_[i] && joliet[i] != u'_') return false;
  return true;
}

}  // namespace

// All or nothing: a failure anywhere gives no tree, and why is written only then. Other
// exceptions, such as one thrown by step, pass through.
std::optional<TUdfNameNode> ReadUdfNames(const TSessionSource& source, std::string& why,
                                         const std::function<void(const std::string&)>& step) {
  try {
    TUdfNameReader reader(source, step);
    return reader.Read();
  } catch (const TUdfReadFailure& failure) {
    why = failure.why;
    return std::nullopt;
  }
}

bool IsJolietFormOf(const std::u16string& jolietName, const std::u16string& longName) {
  if (SameChars(jolietName, longName)) return true;
  if (jolietName.size() >= longName.size()) return false;
  // The suite's cut form for 64 units (62 where a version follows), with the number a cut form
  // taken in its folder moves on to.
  constexpr std::uint64_t kSalts = 8;
  for (const std::size_t limit : {std::size_t(64), std::size_t(62)}) {
    // A limit counts only if the long name exceeds it: one of 63 units is tried at 62 but not at
    // 64.
    if (longName.size() <= limit || jolietName.size() > limit) continue;
    for (std::uint64_t salt = 0; salt <= kSalts; ++salt)
      if (SameChars(jolietName, zederu::CutJolietName(longName, limit, salt))) return true;
  }
  // Other programs keep the start of the name (64 units, or up to 103 with their long option).
  constexpr std::size_t kShortestCut = 30;
  // The minimum keeps short common beginnings from matching: "Report" is no form of "Report 2",
  // while the first 64 units of a 90-unit name are.
  return jolietName.size() >= kShortestCut && SameChars(jolietName, std::u16string_view(longName).substr(0, jolietName.size()));
}

}  // namespace orv::datatrack
