// The ISO 9660 and Joliet bridge image (see Bridge.h).
#include "driver/udf/Bridge.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <cstring>
#include <ctime>

#include "driver/udf/UdfPrimitives.h"
#include "platform/discrecords/IsoRecords.h"
#include "platform/discrecords/UdfRecords.h"

namespace orv::driver {

using namespace orv::nt;

using namespace orv::discrec;

namespace {

// Every location in the plan and the image counts blocks of this size, and so do the files' own
// start sectors, which go into the records unscaled.
constexpr uint32_t kBlock = 2048;
constexpr size_t kJolietNameBytes = 128;

// A node takes part only if it is a folder or a file and has no flag set outside bits 0-5 and
// 16-18. The same test decides for both trees, so they hold the same nodes.
bool TakesPart(const DIR_NODE& n) {
  // Bits 16-18 hold the entry's allocation descriptor form (7 on a node made since the mount,
  // until its entry is built): they say nothing about taking part.
  constexpr uint32_t kAllocationForm = 0x70000;
  const uint32_t kind = n.flags & 3;
  return (kind == NF_FOLDER || kind == NF_FILE) && (n.flags & ~(0x3Fu | kAllocationForm)) == 0;
}

// The short name as 8-bit text (characters beyond one byte become '_').
std::vector<uint8_t> IsoName(const DIR_NODE& n) {
  std::vector<uint8_t> out;
  for (char16_t c : n.shortName) out.push_back(c < 0x100 ? static_cast<uint8_t>(c) : '_');
  // An identifier needs at least one byte, so an empty short name becomes "_".
  if (out.empty()) out.push_back('_');
  return out;
}

// The long name as big-endian UTF-16, cut to 64 characters without splitting a pair.
std::vector<uint8_t> JolietName(const DIR_NODE& n) {
  size_t units = std::min(n.name.size(), kJolietNameBytes / 2);
  // With 65 or more units and a high surrogate at index 63, the cut moves from 64 to 63 so that no
  // half pair is left at the end. A name that fits is taken unchanged, even if it ends in a lone
  // surrogate.
  if (units < n.name.size() && units > 0 && n.name[units - 1] >= 0xD800 && n.name[units - 1] < 0xDC00) --units;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < units; ++i) {
    out.push_back(static_cast<uint8_t>(n.name[i] >> 8));
    out.push_back(static_cast<uint8_t>(n.name[i]));
  }
  if (out.empty()) out.push_back(0);
  return out;
}

// Sizing, sorting and writing all take names from here, so the planned sizes match the bytes
// written later. The map holds only the ISO names that had to change; other nodes get their name
// worked out anew on each call.
std::vector<uint8_t> NameOf(const BridgePlan& plan, const DIR_NODE& n, bool joliet) {
  if (joliet) return JolietName(n);
  auto it = plan.isoNames.find(&n);
  return it != plan.isoNames.end() ? it->second : IsoName(n);
}

std::string Upper(const std::vector<uint8_t>& name) {
  std::string u(name.begin(), name.end());
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Short names are made from a hash of the long name, so two of a folder can meet: the later ones
// get a number in place of the end of their base name ("REPORT~1.TXT" -> "REPORT~2.TXT"), so that
// a reader of the ISO tree alone finds each file by a name of its own.
void MakeIsoNamesUnique(BridgePlan& plan, const std::vector<const DIR_NODE*>& children) {
  // All the original names are reserved before any number is given out, so a new name can't take
  // one that a later child already has.
  std::set<std::string> taken;
  for (const DIR_NODE* c : children) taken.insert(Upper(IsoName(*c)));
  std::set<std::string> seen;
  for (const DIR_NODE* c : children) {
    const std::vector<uint8_t> name = IsoName(*c);
    // The first child with a given name keeps it; only the later ones go on to be renumbered.
    if (seen.insert(Upper(name)).second) continue;
    // The extension starts at the first dot and keeps it. Without a dot it is empty and the whole
    // name is the base.
    const auto dot = std::find(name.begin(), name.end(), '.');
    const std::vector<uint8_t> base(name.begin(), dot), ext(dot, name.end());
    for (uint32_t n = 1; n < 1000000; ++n) {
      const std::string number = std::string(1, '~').append(std::to_string(n));
      // Base and number together stay within 8 characters. "~2" leaves 6 of the base, so
      // "REPORT~1" gives "REPORT~2", while "~10" leaves 5. The loop's limit keeps the number to 7
      // characters, so one character of the base still fits.
      std::vector<uint8_t> candidate(base.begin(), base.begin() + std::min(base.size(), 8 - std::min<size_t>(8, number.size())));
      candidate.insert(candidate.end(), number.begin(), number.end());
      candidate.insert(candidate.end(), ext.begin(), ext.end());
      const std::string key = Upper(candidate);
      if (taken.count(key)) continue;
      taken.insert(key);
      seen.insert(key);
      plan.isoNames[c] = candidate;
      break;
    }
  }
}

// Planning measures directories with this before any record exists, so it must give the same size
// as TIsoDirRecord::Size() does for the finished record. The XA extension therefore has to be
// counted here whenever the writer adds it.
size_t RecordSize(size_t nameLength, bool xa) {
  return TIsoDirRecord::SizeFor(nameLength, xa ? TXaDirExtension::kSize : 0);
}

// Compares upcased code units, and a name that is a prefix of another comes first. Names that
// differ only in case count as equal, and the stable sort then leaves them in the folder's own
// order.
bool CaseLess(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = UpcaseChar(a[i]), y = UpcaseChar(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The extents a file's records name, (absolute block, byte length) in file order, together
// covering the file's bytes: each recorded extent cut into pieces of at most the plan's record
// limit (a record's length is 32 bits), and the file's unrecorded stretches (holes, read as
// zeros) as records naming the image's run of zero blocks, as often as the stretch needs. A file
// of no bytes is one record (0, 0). `base` is where the image lies.
std::vector<std::pair<uint32_t, uint32_t>> FileRecords(const BridgePlan& plan, const DIR_NODE& f, uint32_t base) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Data kept inside a file's entry is copied to a block of its own, so one record is enough.
  // While the directories are being sized the block number is still a placeholder, and only the
  // presence of the map entry matters.
  auto in = plan.inlineBlock.find(&f);
  if (in != plan.inlineBlock.end()) {
    out.emplace_back(base + in->second, static_cast<uint32_t>(f.CommittedSize()));
    return out;
  }
  const uint64_t zeroBytes = static_cast<uint64_t>(plan.zeroBlocks) * kBlock;
  uint64_t at = 0;
  const auto zeros = [&](uint64_t until) {
    // Without a zero run there is nothing to point at, and the zeroBytes test also keeps the loop
    // from running forever. With a run of 2 blocks, a hole of 5 blocks becomes records of 4096,
    // 4096 and 2048 bytes, all naming the same start block.
    while (at < until && zeroBytes) {
      const uint64_t n = std::min({until - at, zeroBytes, static_cast<uint64_t>(plan.maxRecordBytes)});
      out.emplace_back(base + plan.zeroLocation, static_cast<uint32_t>(n));
      at += n;
    }
  };
  for (const Extent& e : f.extents) {
    // Extents are taken in list order and must ascend by file offset. One that is of another kind,
    // starts at or past the committed size, or starts before the bytes already covered is passed
    // over, and what it alone covers then reads as zeros.
    if (e.kind != 0 || e.fileOffset >= f.CommittedSize() || e.fileOffset < at) continue;
    zeros(e.fileOffset);
    const uint64_t end = std::min<uint64_t>(f.CommittedSize(), e.fileOffset + e.length);
    for (uint64_t piece = 0; e.fileOffset + piece < end;) {
      const uint64_t n = std::min<uint64_t>(end - e.fileOffset - piece, plan.maxRecordBytes);
      // The record limit is a whole number of blocks, so each piece starts on a block boundary.
      // With a limit of 4096, an extent of 10000 bytes at sector 50 gives (50, 4096), (52, 4096)
      // and (54, 1808).
      out.emplace_back(e.startSector + static_cast<uint32_t>(piece / kBlock), static_cast<uint32_t>(n));
      piece += n;
    }
    at = end;
  }
  // Committed bytes after the last recorded extent are a hole as well.
  zeros(f.CommittedSize());
  if (out.empty()) out.emplace_back(0, 0);
  // Extents that follow each other on the medium too are one record, as far as the limit allows:
  // readers bound the records of a file (the Linux kernel reads 100), so the fewer the better.
  const uint32_t zeroAt = base + plan.zeroLocation;
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& r : out) {
    if (!merged.empty()) {
      auto& last = merged.back();
      // Records of the zero run stay separate, because they repeat the same blocks instead of
      // continuing them. The earlier record must also fill its last block, or the joined one would
      // take in stray bytes: (100, 4096) and (102, 1000) become (100, 5096).
      if (last.first != zeroAt && r.first != zeroAt && last.second % kBlock == 0 &&
          last.first + last.second / kBlock == r.first && uint64_t(last.second) + r.second <= plan.maxRecordBytes) {
        last.second += r.second;
        continue;
      }
    }
    merged.push_back(r);
  }
  return merged;
}

// Only the number of records is wanted, so base 0 will do. The plan's zeroBlocks, maxRecordBytes
// and inlineBlock entries must be set before the call, since they decide how many records a file
// takes.
size_t FileRecordCount(const BridgePlan& plan, const DIR_NODE& f) { return FileRecords(plan, f, 0).size(); }

// The longest stretch of a file that no recorded extent covers and all such stretches together,
// in bytes.
std::pair<uint64_t, uint64_t> Holes(const DIR_NODE& f) {
  uint64_t at = 0, longest = 0, all = 0;
  for (const Extent& e : f.extents) {
    // This is the same test as in FileRecords, so both see the same holes. For 10000 committed
    // bytes with one extent of 2048 bytes at offset 2048, the holes are 2048 and 5904 bytes: the
    // longest is 5904, all together 7952.
    if (e.kind != 0 || e.fileOffset >= f.CommittedSize() || e.fileOffset < at) continue;
    longest = std::max(longest, e.fileOffset - at);
    all += e.fileOffset - at;
    at = std::min<uint64_t>(f.CommittedSize(), e.fileOffset + e.length);
  }
  return {std::max(longest, f.CommittedSize() - at), all + f.CommittedSize() - at};
}

// Bytes of a directory with records that never cross a block boundary.
struct DirCursor {
  uint32_t bytes;
  void Add(size_t record) {
    // A record that would run over the block's end starts in the next block instead. At 2000
    // bytes, a record of 60 would end in block 1, so it is placed at 2048 and the cursor moves to
    // 2108.
    if (bytes / kBlock != (bytes + record - 1) / kBlock) bytes = (bytes / kBlock + 1) * kBlock;
    bytes += static_cast<uint32_t>(record);
  }
  // Even an empty directory takes one block.
  uint32_t Blocks() const { return std::max<uint32_t>(1, (bytes + kBlock - 1) / kBlock); }
};

// Repeats the walk of WriteDirectory without writing, so order, names and record counts must match
// there. If the writer needed more blocks than are counted here, it would run into whatever lies
// behind the directory.
uint32_t DirectoryBlocks(const BridgePlan& plan, const BridgeFolder& folder, bool joliet) {
  // Starts behind the records for the folder itself and its parent, which have identifiers of one
  // byte.
  DirCursor c{static_cast<uint32_t>(2 * RecordSize(1, plan.xa))};
  for (const DIR_NODE* child : joliet ? folder.jolietOrder : folder.isoOrder) {
    const size_t r = RecordSize(NameOf(plan, *child, joliet).size(), plan.xa);
    const size_t count = child->IsFolder() ? 1 : FileRecordCount(plan, *child);
    for (size_t i = 0; i < count; ++i) c.Add(r);
  }
  return c.Blocks();
}

// Pre-order: a folder, then its subfolders after its own blocks.
void AssignLocations(BridgeFolder& f, bool joliet, uint32_t* next) {
  if (joliet) {
    f.jolietLocation = *next;
    *next += f.jolietBlocks;
  } else {
    f.isoLocation = *next;
    *next += f.isoBlocks;
  }
  for (BridgeFolder* s : joliet ? f.jolietSubfolders : f.isoSubfolders) AssignLocations(*s, joliet, next);
}

// The folders level by level, each level in the order of a depth-first walk.
std::vector<std::vector<BridgeFolder*>> Levels(BridgeFolder& root, bool joliet) {
  std::vector<std::vector<BridgeFolder*>> levels{{&root}};
  while (true) {
    std::vector<BridgeFolder*> next;
    for (BridgeFolder* f : levels.back())
      for (BridgeFolder* s : joliet ? f->jolietSubfolders : f->isoSubfolders) next.push_back(s);
    if (next.empty()) break;
    levels.push_back(std::move(next));
  }
  return levels;
}

uint32_t PathTableBytes(const BridgePlan& plan, BridgeFolder& root, bool joliet) {
  // The root's record: 8 fixed bytes, a name of one byte and one byte of padding. The loop
  // therefore starts at level 1.
  uint32_t bytes = 10;
  const auto levels = Levels(root, joliet);
  for (size_t l = 1; l < levels.size(); ++l)
    for (BridgeFolder* f : levels[l]) bytes += static_cast<uint32_t>(TIsoPathRecord::SizeFor(NameOf(plan, *f->node, joliet).size()));
  return bytes;
}

// Numbers start at 1 with the root and follow the order of the path table, so a folder's number is
// its position there. The two trees sort differently and need separate numbers. 16 bits are enough
// because PlanBridge refuses more than 65535 folders.
void NumberFolders(BridgeFolder& root, bool joliet) {
  uint16_t number = 0;
  for (const auto& level : Levels(root, joliet))
    for (BridgeFolder* f : level) (joliet ? f->jolietNumber : f->isoNumber) = ++number;
}

void WritePathTables(const BridgePlan& plan, BridgeFolder& root, bool joliet, uint32_t base, uint8_t* lTable, uint8_t* mTable, size_t room) {
  size_t pos = 0;
  static const uint8_t kRootName[1] = {0};
  for (const auto& level : Levels(root, joliet))
    for (BridgeFolder* f : level) {
      // The root appears as a single zero byte, not under the name of its node.
      const std::vector<uint8_t> name = f == &root ? std::vector<uint8_t>(kRootName, kRootName + 1) : NameOf(plan, *f->node, joliet);
      TIsoPathRecord r;
      r.extent = base + (joliet ? f->jolietLocation : f->isoLocation);
      // The root counts as its own parent, number 1.
      r.parent = f->parent ? (joliet ? f->parent->jolietNumber : f->parent->isoNumber) : 1;
      r.identifier = Bytes(name.data(), name.size());
      // The L table is little-endian and the M table big-endian. A record has the same length in
      // both, so the position moves on only once, after the second is written.
      r.Encode(lTable + pos, room - pos, false);
      pos += r.Encode(mTable + pos, room - pos, true);
    }
}

void PutRecord(uint8_t* dir, DirCursor& c, const TIsoDirRecord& r) {
  const size_t size = r.Size();
  c.Add(size);
  // Add may have skipped to the next block first, so the record's place is counted back from the
  // new end. The skipped bytes stay zero because RenderBridge starts from a zeroed image, and
  // readers take a zero length byte as the end of that block's records.
  r.Encode(dir + c.bytes - size, size);
}

// Writes one directory and then, by recursion, those below it, each at the place AssignLocations
// gave it. `base` goes only into the block numbers stored in records; the position in `image` is
// relative.
void WriteDirectory(const BridgePlan& plan, const BridgeFolder& f, bool joliet, uint32_t base, uint8_t* image) {
  const uint32_t location = joliet ? f.jolietLocation : f.isoLocation;
  uint8_t* dir = image + static_cast<size_t>(location) * kBlock;
  const auto xaBytes = [](uint16_t attributes) { return TXaDirExtension{attributes, 0}.Encode(); };
  const auto folderXa = xaBytes(TXaDirExtension::kDirectory), fileXa = xaBytes(TXaDirExtension::kForm1File);
  const Bytes noXa;
  DirCursor c{0};
  static const uint8_t kDot[1] = {0}, kDotDot[1] = {1};
  // The root has no parent, so its second record points back to the root itself.
  const BridgeFolder& parent = f.parent ? *f.parent : f;
  for (int i = 0; i < 2; ++i) {
    const BridgeFolder& which = i == 0 ? f : parent;
    TIsoDirRecord r;
    r.extent = base + (joliet ? which.jolietLocation : which.isoLocation);
    r.dataLength = (joliet ? which.jolietBlocks : which.isoBlocks) * kBlock;
    r.date = TIsoShortDate{1900, 0, 0, 0, 0, 0, 0};
    r.flags = kIsoFlagDirectory;
    r.identifier = Bytes(i == 0 ? kDot : kDotDot, 1);
    r.systemUse = plan.xa ? Bytes(folderXa.data(), folderXa.size()) : noXa;
    PutRecord(dir, c, r);
  }
  for (const DIR_NODE* child : joliet ? f.jolietOrder : f.isoOrder) {
    const std::vector<uint8_t> name = NameOf(plan, *child, joliet);
    TIsoDirRecord r;
    uint8_t date[7];
    IsoDate7(child->creationTime, date);
    r.date = TIsoShortDate::Decode(date);
    r.identifier = Bytes(name.data(), name.size());
    if (child->IsFolder()) {
      // The lookup finds an entry because PlanBridge queues each folder it puts in a child list
      // and enters it in byNode.
      const BridgeFolder& sub = *plan.byNode.at(child);
      r.extent = base + (joliet ? sub.jolietLocation : sub.isoLocation);
      r.dataLength = (joliet ? sub.jolietBlocks : sub.isoBlocks) * kBlock;
      r.flags = kIsoFlagDirectory;
      r.systemUse = plan.xa ? Bytes(folderXa.data(), folderXa.size()) : noXa;
      PutRecord(dir, c, r);
      continue;
    }
    r.systemUse = plan.xa ? Bytes(fileXa.data(), fileXa.size()) : noXa;
    const auto records = FileRecords(plan, *child, base);
    for (size_t i = 0; i < records.size(); ++i) {
      r.extent = records[i].first;
      r.dataLength = records[i].second;
      // A file of several records repeats its name in each, and all but the last carry the
      // multi-extent flag. With three records the flags are set, set and clear, which is how a
      // reader knows where the file ends.
      r.flags = i + 1 < records.size() ? kIsoFlagMultiExtent : 0;
      PutRecord(dir, c, r);
    }
  }
  for (const BridgeFolder* s : joliet ? f.jolietSubfolders : f.isoSubfolders) WriteDirectory(plan, *s, joliet, base, image);
}

// The field is 32 bytes wide: 16 big-endian UTF-16 units for Joliet or 32 single-byte characters
// for ISO. A longer label is cut, a shorter one is followed by zeros.
void DescriptorText(const std::u16string& label, bool joliet, uint8_t* out) {
  std::memset(out, 0, 32);
  if (joliet) {
    for (size_t i = 0; i < label.size() && i < 16; ++i) {
      out[2 * i] = static_cast<uint8_t>(label[i] >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(label[i]);
    }
  } else {
    for (size_t i = 0; i < label.size() && i < 32; ++i) out[i] = label[i] < 0x100 ? static_cast<uint8_t>(label[i]) : '_';
  }
}

void BuildVolumeDescriptor(const BridgePlan& plan, bool joliet, uint32_t base, uint32_t volumeBlocks,
                           const std::u16string& label, const std::vector<uint8_t>& marker, uint8_t* out) {
  const BridgeFolder& root = *plan.folders[0];
  TIsoVolumeDescriptor d;
  d.type = joliet ? 2 : 1;
  FillText(kBridgeSystemId, d.systemId.data(), d.systemId.size());
  DescriptorText(label, joliet, d.volumeId.data());
  d.volumeSpaceSize = volumeBlocks;
  if (joliet) {
    // Readers recognise a supplementary descriptor as Joliet by this escape sequence; without it
    // they would not take the names as UTF-16.
    d.escapeSequences[0] = 0x25;
    d.escapeSequences[1] = 0x2F;
    d.escapeSequences[2] = 0x40;
  }
  const uint32_t pathBlocks = joliet ? plan.jolietPathBlocks : plan.isoPathBlocks;
  // The tables follow the head blocks in the order ISO L, ISO M, Joliet L, Joliet M. With 1 block
  // per ISO table and 2 per Joliet table they start at 0, 1, 2 and 4 behind the head. RenderBridge
  // must write them in the same order.
  const uint32_t lTable = base + kBridgeHeadBlocks + (joliet ? 2 * plan.isoPathBlocks : 0);
  d.pathTableSize = joliet ? plan.jolietPathBytes : plan.isoPathBytes;
  d.typeLPathTable = d.optionalTypeLPathTable = lTable;
  d.typeMPathTable = d.optionalTypeMPathTable = lTable + pathBlocks;
  d.root.extent = base + (joliet ? root.jolietLocation : root.isoLocation);
  d.root.dataLength = (joliet ? root.jolietBlocks : root.isoBlocks) * kBlock;
  d.root.date = TIsoShortDate{1900, 0, 0, 0, 0, 0, 0};
  FillText("", d.volumeSetId.data(), d.volumeSetId.size());
  FillText("", d.publisherId.data(), d.publisherId.size());
  FillText("", d.dataPreparerId.data(), d.dataPreparerId.size());
  FillText(kBridgeApplicationId, d.applicationId.data(), d.applicationId.size());
  FillText("", d.copyrightFileId.data(), d.copyrightFileId.size());
  FillText("", d.abstractFileId.data(), d.abstractFileId.size());
  FillText("", d.bibliographicFileId.data(), d.bibliographicFileId.size());
  uint8_t date[17];
  IsoDate17(root.node->creationTime, date);
  d.creation = *TIsoLongDate::Decode(date);
  IsoDate17(root.node->lastWriteTime, date);
  d.modification = *TIsoLongDate::Decode(date);
  IsoDate17(root.node->lastAccessTime, date);
  d.expiration = d.effective = *TIsoLongDate::Decode(date);
  // Only the primary descriptor carries the marker, cut to the width of the application use field.
  if (!joliet && !marker.empty())
    std::memcpy(d.applicationUse.data(), marker.data(), std::min(marker.size(), d.applicationUse.size()));
  d.Encode(out);
  // Written straight into the encoded sector, so it has to come after Encode. Offset 1024 lies
  // inside the application use field, which starts at 883, so on an XA image the marker has 141
  // bytes before this signature.
  if (plan.xa) std::memcpy(out + 1024, "CD-XA001", 8);
}

}  // namespace

// Pads with spaces and writes no terminator; text longer than the field is cut.
void FillText(const std::string& text, uint8_t* out, size_t width) {
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), std::min(text.size(), width));
}

namespace {
// Dates are broken down in the machine's local time zone. False means the time can't be expressed
// as a calendar date.
bool LocalTime(int64_t time, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(SystemTimeToUnixNs(time) / 1000000000);
  return localtime_r(&t, out) != nullptr;
}
}  // namespace

void IsoDate7(int64_t time, uint8_t* out) {
  std::tm tm{};
  // The year is stored in one byte counted from 1900, so 1900 to 2155 fit. Any other time becomes
  // seven zero bytes, which stands for no date.
  if (!LocalTime(time, &tm) || tm.tm_year < 0 || tm.tm_year > 255) {
    std::memset(out, 0, 7);
    return;
  }
  TIsoShortDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0}.Encode(out);
}

void IsoDate17(int64_t time, uint8_t* out) {
  std::tm tm{};
  TIsoLongDate d;
  // The year has four digits, so only 1 to 9999 can be written. Outside that range the fields are
  // left as constructed.
  if (LocalTime(time, &tm) && tm.tm_year >= -1899 && tm.tm_year <= 8099) {
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    d.specified = true;
  }
  d.Encode(out);
}

// Lays out the whole image without rendering it. The steps build on each other: names, then sorted
// orders, subfolder lists, path table sizes, the zero run, directory sizes, and last the
// locations. After a failure the plan is only partly filled.
NTSTATUS PlanBridge(const DIR_NODE& root, bool xa, uint16_t udfRevision, const BridgeBlockReader& read,
                    BridgePlan* plan, uint32_t maxRecordBytes) {
  *plan = BridgePlan{};
  plan->xa = xa;
  // Rounds down to whole blocks, but to no less than one: 5000 becomes 4096 and 100 becomes 2048.
  // FileRecords relies on this to start each piece on a block boundary.
  plan->maxRecordBytes = std::max(kBlock, maxRecordBytes / kBlock * kBlock);
  plan->udfRevision = udfRevision;
  // The folders, each with its children that take part in both orders.
  std::vector<std::pair<const DIR_NODE*, BridgeFolder*>> pending{{&root, nullptr}};
  std::vector<const DIR_NODE*> inlineFiles;
  uint64_t longestHole = 0, mostHoleBytes = 0;
  while (!pending.empty()) {
    // Copied out before the pop, which destroys the element. The root is the first to be taken, so
    // it ends up as folders[0], which the rest of the code relies on.
    auto [node, parent] = pending.back();
    pending.pop_back();
    // Each folder is allocated on its own, so the pointers kept in byNode, in `parent` and in the
    // subfolder lists stay valid while the vector grows.
    auto f = std::make_unique<BridgeFolder>();
    f->node = node;
    f->parent = parent;
    plan->byNode[node] = f.get();
    for (const auto& c : node->children) {
      if (c->flags & NF_DOT) continue;
      if (!TakesPart(*c)) {
        // Names that can't be shown in the bridge are reported to the caller, except those of
        // deleted nodes.
        if (!(c->flags & NF_DELETED)) plan->leftOut.push_back(c->name);
        continue;
      }
      f->isoOrder.push_back(c.get());
      // Folders are queued for their own turn. A file whose first extent starts partway into a
      // block can't be named by a directory record, which only knows whole blocks, so its data is
      // set aside for copying. Any other file only adds to the hole figures.
      if (c->IsFolder()) pending.emplace_back(c.get(), f.get());
      else if (!c->extents.empty() && c->extents.front().kind == 0 && c->extents.front().offsetInBlock && c->fileSize)
        inlineFiles.push_back(c.get());
      else {
        const auto [longest, all] = Holes(*c);
        longestHole = std::max(longestHole, longest);
        mostHoleBytes = std::max(mostHoleBytes, all);
      }
    }
    f->jolietOrder = f->isoOrder;
    // Must come before the ISO sort, which orders by the final names, including the renumbered
    // ones.
    MakeIsoNamesUnique(*plan, f->isoOrder);
    std::stable_sort(f->isoOrder.begin(), f->isoOrder.end(), [&](const DIR_NODE* a, const DIR_NODE* b) {
      return Upper(NameOf(*plan, *a, false)) < Upper(NameOf(*plan, *b, false));
    });
    std::stable_sort(f->jolietOrder.begin(), f->jolietOrder.end(),
                     [](const DIR_NODE* a, const DIR_NODE* b) { return CaseLess(a->name, b->name); });
    plan->folders.push_back(std::move(f));
    if (plan->folders.size() > 0xFFFF) return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Needs a pass of its own, because byNode is complete only once all folders have been visited.
  // Following the sorted child lists gives the subfolders the same order.
  for (auto& f : plan->folders) {
    for (const DIR_NODE* c : f->isoOrder)
      if (c->IsFolder()) f->isoSubfolders.push_back(plan->byNode.at(c));
    for (const DIR_NODE* c : f->jolietOrder)
      if (c->IsFolder()) f->jolietSubfolders.push_back(plan->byNode.at(c));
  }
  BridgeFolder& r = *plan->folders[0];
  plan->isoPathBytes = PathTableBytes(*plan, r, false);
  plan->jolietPathBytes = PathTableBytes(*plan, r, true);
  plan->isoPathBlocks = (plan->isoPathBytes + kBlock - 1) / kBlock;
  plan->jolietPathBlocks = (plan->jolietPathBytes + kBlock - 1) / kBlock;
  NumberFolders(r, false);
  NumberFolders(r, true);
  // The in-entry data first gets its block numbers (after the directories, placed below).
  for (size_t i = 0; i < inlineFiles.size(); ++i) plan->inlineBlock[inlineFiles[i]] = 0;
  // Holes get their records now too: the zero run's size sets how many each takes. It is at least
  // kBridgeZeroBlocks (or the longest hole), and long enough that no file's holes take more than
  // kBridgeHoleRecords records of it, within the record limit.
  const uint64_t wanted = std::max<uint64_t>(kBridgeZeroBlocks, (mostHoleBytes / kBridgeHoleRecords + kBlock - 1) / kBlock);
  // The run is never longer than the longest hole needs, so a volume without holes gets none. If
  // the longest hole is 5000 bytes, 3 blocks are the most it can take.
  plan->zeroBlocks = static_cast<uint32_t>(
      std::min({wanted, (longestHole + kBlock - 1) / kBlock, static_cast<uint64_t>(plan->maxRecordBytes / kBlock)}));
  // Has to follow the choice of zeroBlocks and the inline entries, since both change how many
  // records a file takes and so how large its directory is.
  for (auto& f : plan->folders) {
    f->isoBlocks = DirectoryBlocks(*plan, *f, false);
    f->jolietBlocks = DirectoryBlocks(*plan, *f, true);
    plan->isoDirBlocks += f->isoBlocks;
    plan->jolietDirBlocks += f->jolietBlocks;
  }
  // Each tree has two path tables, L and M. The ISO directories come next, then the Joliet ones,
  // the copied inline data and finally the zero run.
  uint32_t next = kBridgeHeadBlocks + 2 * plan->isoPathBlocks + 2 * plan->jolietPathBlocks;
  AssignLocations(r, false, &next);
  AssignLocations(r, true, &next);
  std::vector<uint8_t> block(kBlock);
  for (const DIR_NODE* f : inlineFiles) {
    const Extent& e = f->extents.front();
    if (!read(e.startSector, block.data())) return STATUS_DISK_CORRUPT_ERROR;
    // Takes no more than the block holds behind the offset: at offset 500, a file of 3000 bytes
    // yields 1548.
    const size_t n = std::min<uint64_t>(f->fileSize, kBlock - std::min<uint32_t>(e.offsetInBlock, kBlock));
    // Replaces the placeholder with the real location. Each such file takes a full block, however
    // small it is.
    plan->inlineBlock[f] = next++;
    plan->inlineData.emplace_back(f, std::vector<uint8_t>(block.begin() + e.offsetInBlock, block.begin() + e.offsetInBlock + n));
  }
  // The zero run comes last, so RenderBridge can end its buffer right before it.
  plan->zeroLocation = next;
  next += plan->zeroBlocks;
  plan->totalBlocks = next;
  return STATUS_SUCCESS;
}

// `base` is the absolute block where the image will lie, and it goes into the stored block
// numbers. The plan itself stays relative and is not changed.
std::vector<uint8_t> RenderBridge(const BridgePlan& plan, uint32_t base, uint32_t volumeBlocks,
                                  const std::u16string& label, const std::vector<uint8_t>& marker) {
  // The buffer stops where the zero run begins, although totalBlocks counts that run too. Starting
  // from zeros matters: gaps between records and the unused ends of blocks are never written.
  std::vector<uint8_t> image(static_cast<size_t>(plan.zeroLocation) * kBlock, 0);
  uint8_t* at = image.data();
  // ISO 9660 puts the volume descriptors from sector 16 on, closed by a terminator. The UDF
  // recognition sequence follows directly, so the head must cover at least blocks 0 to 21.
  BuildVolumeDescriptor(plan, false, base, volumeBlocks, label, marker, at + 16 * kBlock);
  BuildVolumeDescriptor(plan, true, base, volumeBlocks, label, marker, at + 17 * kBlock);
  TIsoDescriptorHeader{static_cast<uint8_t>(TIsoDescriptorType::Terminator), 1}.Encode(at + 18 * kBlock);
  // UDF 2.00 and later announce themselves with NSR03, earlier revisions with NSR02. The
  // identifier has to stand between BEA01 and TEA01.
  const char* nsr = plan.udfRevision >= 0x0200 ? "NSR03" : "NSR02";
  const char* sequence[3] = {"BEA01", nsr, "TEA01"};
  for (int i = 0; i < 3; ++i) TUdfVolumeStructure{sequence[i]}.Encode(at + (19 + i) * kBlock);
  BridgeFolder& root = *plan.folders[0];
  uint32_t pos = kBridgeHeadBlocks;
  const size_t isoRoom = static_cast<size_t>(plan.isoPathBlocks) * kBlock, jRoom = static_cast<size_t>(plan.jolietPathBlocks) * kBlock;
  // Positions and block counts here must agree with the table addresses that BuildVolumeDescriptor
  // stores, as readers find the tables only through those.
  WritePathTables(plan, root, false, base, at + pos * kBlock, at + (pos + plan.isoPathBlocks) * kBlock, isoRoom);
  pos += 2 * plan.isoPathBlocks;
  WritePathTables(plan, root, true, base, at + pos * kBlock, at + (pos + plan.jolietPathBlocks) * kBlock, jRoom);
  WriteDirectory(plan, root, false, base, at);
  WriteDirectory(plan, root, true, base, at);
  for (const auto& [node, bytes] : plan.inlineData)
    std::memcpy(at + static_cast<size_t>(plan.inlineBlock.at(node)) * kBlock, bytes.data(), bytes.size());
  return image;
}

}  // namespace orv::driver
