// Rendering the library's own sectors on demand: ISO 9660 (ECMA-119) and Joliet volume
// descriptors, path tables and directories, the El Torito boot record and catalog, and the UDF
// (ECMA-167 / OSTA UDF) volume structures, file set, file entries and directories.
#include "platform/zederu/Layout.h"

#include "platform/discrecords/IsoRecords.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/zederu/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace zederu {
namespace {

using namespace orv::discrec;

constexpr uint32_t kSector = 2048;
// The anchors announce each sequence as 16 x 2048 = 32768 bytes, so the room placed at FMainVds
// and FReserveVds has to agree with this count. RenderUdfVds fills the first six sectors; the rest
// stay zero.
constexpr uint32_t kUdfVds = 16;  // sectors of each volume descriptor sequence

void BE16(uint8_t* p, uint32_t v) { PutBE16(p, v); }

// Calendar fields in UTC as the date encoders want them: the full year, months from 1 to 12, and
// hundredths of a second in `centi`.
struct Broken {
  int year, month, day, hour, minute, second, centi;
};

// Takes a count of 100 ns units since 1601. Dividing by 10,000,000 gives seconds and subtracting
// 11644473600 moves the origin to 1970, so 116444736000000000 becomes 1970-01-01 00:00:00. Zero or
// a negative value also yields that date; callers that want another fallback must choose it before
// the call.
Broken FromFileTime(int64_t ft) {
  int64_t unixSeconds = ft / 10000000LL - 11644473600LL;
  int centi = static_cast<int>((ft % 10000000LL) / 100000LL);
  if (ft <= 0) { unixSeconds = 0; centi = 0; }
  // Files of a tree mostly share a few seconds: the last conversion is kept (gmtime_r takes the
  // time zone lock on every call).
  thread_local int64_t lastSeconds = INT64_MIN;
  thread_local struct tm tm {};
  // The kept conversion is keyed by whole seconds alone. The hundredths are worked out on each
  // call, so two files of the same second still get their own. INT64_MIN cannot come out of the
  // arithmetic above, which makes the first call of a thread convert.
  if (unixSeconds != lastSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    if (gmtime_r(&t, &tm) == nullptr) tm = {};
    lastSeconds = unixSeconds;
  }
  return Broken{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                std::max(0, centi)};
}

// Directory record dates, in UTC (offset 0).
TIsoShortDate IsoDate7(int64_t ft) {
  Broken b = FromFileTime(ft);
  return TIsoShortDate{b.year, b.month, b.day, b.hour, b.minute, b.second, 0};
}

// Volume dates: all zero digits when not specified.
TIsoLongDate IsoDate17(int64_t ft) {
  // Returns before the conversion, because FromFileTime would turn zero into a real date in 1970.
  if (ft <= 0) return TIsoLongDate{};
  Broken b = FromFileTime(ft);
  return TIsoLongDate{std::clamp(b.year, 1, 9999), b.month, b.day, b.hour, b.minute, b.second, b.centi, 0, true};
}

// UDF timestamps: type 1 (local time) with offset 0 = UTC.
TUdfTimestamp UdfTime(int64_t ft) {
  Broken b = FromFileTime(ft);
  TUdfTimestamp t;
  // The type sits in the top four bits and the offset from UTC in the low twelve: 0x1000 is type 1
  // with offset 0.
  t.typeAndTimezone = 0x1000;
  t.year = int16_t(std::clamp(b.year, 1, 9999));
  t.month = uint8_t(b.month); t.day = uint8_t(b.day); t.hour = uint8_t(b.hour);
  t.minute = uint8_t(b.minute); t.second = uint8_t(b.second); t.centiseconds = uint8_t(b.centi);
  return t;
}

// The implementation identifier with its suffix: OS class UNIX.
TUdfRegid Implementation() { return TUdfRegid::Make("*Orv zederu", {4, 0}); }

// A d-string's text cut to what its field holds: 8-bit characters or half as many 16-bit ones.
std::u16string Cut(const std::u16string& s, size_t narrow) {
  // With `narrow` = 30, a text of 8-bit characters keeps 30 of them, while a single wider
  // character anywhere in the text brings the limit down to 15.
  return s.substr(0, IsNarrow(s) ? narrow : narrow / 2);
}

// The parameter fields are fixed arrays that need not end in a zero when full, so the width bounds
// the search as well.
std::u16string FromFixed(const char16_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::u16string(p, n);
}

std::string FromFixed(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// An 8-bit volume text (UTF-8) as a- or d-characters, blank-padded to its width: one character
// for each character of the text, '_' for one that has none.
void IsoText(uint8_t* p, size_t width, const std::string& s, bool dchars) {
  // With `dchars` set, "Año 1" becomes "A_O_1"; without it the space is kept and the result is
  // "A_O 1". Letters are raised to upper case in both cases.
  std::memset(p, ' ', width);
  size_t out = 0;
  for (size_t i = 0; i < s.size() && out < width;) {
    size_t len = 1;
    uint32_t c = Utf8CodePoint(s, i, len);
    // Steps over the whole UTF-8 sequence, so that a character of several bytes costs one place in
    // the field and not one per byte.
    i += len;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!dchars) ok = ok || (c >= 0x20 && c < 0x7F);
    p[out++] = ok ? uint8_t(c) : '_';
  }
}

// Fills the field with big-endian 16-bit blanks, then writes the text over them, cutting what does
// not fit. An odd width leaves one byte that cannot hold a character and is set to zero: the
// 37-byte file identifiers take 18 characters and a zero.
void JolietText(uint8_t* p, size_t width, const std::u16string& s) {
  for (size_t i = 0; i + 1 < width; i += 2) BE16(p + i, ' ');
  if (width % 2) p[width - 1] = 0;
  for (size_t i = 0; i < s.size() && 2 * i + 1 < width; ++i) BE16(p + 2 * i, s[i]);
}

}  // namespace

// Serves both descriptors, since they share one format: the primary one has type 1 and 8-bit
// texts, the Joliet one type 2, 16-bit texts and its own path tables and root directory. Sizes and
// addresses come from the finished layout, so placement must be complete before this runs.
void Layout::RenderPvd(uint8_t* p, bool joliet) {
  TIsoVolumeDescriptor d;
  d.type = joliet ? 2 : 1;
  // The field itself supplies the width. Only one of the two strings is used, and `dchars` has no
  // effect on the Joliet side.
  auto text = [&](auto& field, const std::string& s8, const std::u16string& s16, bool dchars) {
    if (joliet) JolietText(field.data(), field.size(), s16);
    else IsoText(field.data(), field.size(), s8, dchars);
  };
  const auto& P = FParams;
  std::u16string labelJ = FromFixed(P.VolumeLabelJ, 16);
  // Without a Joliet label the wide label stands in, cut to the 16 characters that fill the
  // 32-byte field.
  if (labelJ.empty()) labelJ = FromFixed(P.VolumeLabelW, 64).substr(0, 16);
  text(d.systemId, FromFixed(P.SystemName, 32), FromFixed(P.SystemNameJ, 16), false);
  text(d.volumeId, FromFixed(P.VolumeLabel, 32), labelJ, true);
  d.volumeSpaceSize = FVolumeSpace;
  if (joliet) std::memcpy(d.escapeSequences.data(), "%/E", 3);   // UCS-2 level 3
  d.logicalBlockSize = kSector;
  d.pathTableSize = joliet ? FJolPathBytes : FIsoPathBytes;
  // Placement counts sectors from the start of the track, but the disc structures hold absolute
  // addresses, so every location written here needs the track's start added.
  const uint32_t base = FParams.StartAddress;
  d.typeLPathTable = base + (joliet ? FJPathL : FPathL);
  d.typeMPathTable = base + (joliet ? FJPathM : FPathM);
  d.root.extent = base + (joliet ? FRoot->D().jolDir : FRoot->D().isoDir);
  d.root.dataLength = joliet ? FRoot->D().jolDirBytes : FRoot->D().isoDirBytes;
  d.root.date = IsoDate7(P.ModificationDate > 0 ? P.ModificationDate : FNow);
  text(d.volumeSetId, FromFixed(P.VolumeSetName, 128), FromFixed(P.VolumeSetNameJ, 64), true);
  text(d.publisherId, FromFixed(P.Publisher, 128), FromFixed(P.PublisherJ, 64), false);
  text(d.dataPreparerId, FromFixed(P.DataPreparer, 128), FromFixed(P.DataPreparerJ, 64), false);
  text(d.applicationId, FromFixed(P.Application, 128), FromFixed(P.ApplicationJ, 64), false);
  text(d.copyrightFileId, FromFixed(P.CopyrightFile, 37), FromFixed(P.CopyrightFileJ, 18), true);
  text(d.abstractFileId, FromFixed(P.AbstractFile, 37), FromFixed(P.AbstractFileJ, 18), true);
  text(d.bibliographicFileId, FromFixed(P.BibliographicFile, 37), FromFixed(P.BibliographicFileJ, 18), true);
  d.creation = IsoDate17(P.CreationDate > 0 ? P.CreationDate : FNow);
  d.modification = IsoDate17(P.ModificationDate > 0 ? P.ModificationDate : FNow);
  // Expiration and effective dates get no fallback to FNow, unlike the two above: zero has to
  // reach the disc as "not specified", or the volume would appear to expire at the moment it was
  // laid out.
  d.expiration = IsoDate17(P.ExpirationDate);
  d.effective = IsoDate17(P.EffectiveDate);
  // A CD-ROM XA disc says so at byte 1024 of the descriptor.
  if (FXA) std::memcpy(d.applicationUse.data() + (1024 - TIsoVolumeDescriptor::kOffApplicationUse), "CD-XA001", 8);
  d.Encode(p);
}

void Layout::RenderBootRecord(uint8_t* p) {
  TIsoBootRecord::ElTorito(FParams.StartAddress + FCatalog).Encode(p);
}

// One sector holding the validation entry and, right behind it, the default entry that points at
// the boot image. The remainder stays zero.
void Layout::RenderBootCatalog(uint8_t* p) {
  std::memset(p, 0, kSector);
  TElToritoValidationEntry{}.Encode(p);   // platform 0 (80x86)
  TElToritoDefaultEntry e;
  if (FParams.BootEmulation == 2) {
    // The diskette type follows from the image size in 2048-byte sectors: 600 is 1.2 MB (type 1),
    // 720 is 1.44 MB (type 2), and any other size is recorded as 2.88 MB (type 3).
    e.media = FParams.BootSectors == 600 ? 1 : FParams.BootSectors == 720 ? 2 : 3;
  } else if (FParams.BootEmulation == 4) {
    e.media = 4;
  }
  e.loadSegment = 0;  // the default 0x7C0
  // System type: a hard-disk image's partition type (from its partition table); 0 otherwise.
  e.systemType = e.media == 4 ? uint8_t(FParams.BootSystemType) : 0;
  e.sectorCount = 1;
  // Without emulation the firmware loads the count given here, in 512-byte units, four to a
  // sector: an image of 4 sectors gives 16. The field has 16 bits, so larger counts stop at 65535.
  // Emulated media keep the count of 1 set above.
  if (e.media == 0) e.sectorCount = uint16_t(std::min<uint32_t>(FParams.BootSectors * 4, 0xFFFF));
  e.loadRba = FParams.StartAddress + (FBoot ? FBoot->start : 0);
  e.Encode(p + TElToritoValidationEntry::kSize);
}

void Layout::RenderPathTable(uint8_t* p, uint32_t index, bool joliet, bool msb) {
  // Rendered whole (path tables are small), then the wanted sector copied out.
  std::vector<uint8_t>& blob = FBlob;
  // Kinds 10 to 13 tell the four tables apart and stay clear of the kinds 0 to 2 that DirBlob uses
  // in the same buffer. A path table belongs to no single directory, hence the null node in the
  // key.
  int kind = 10 + (joliet ? 2 : 0) + (msb ? 1 : 0);
  if (FBlobKind != kind || FBlobNode != nullptr) {
    // The extra zeroed sector lets the last, partly filled sector of the table be copied in full,
    // with zeros behind the records.
    blob.assign(static_cast<size_t>((joliet ? FJolPathBytes : FIsoPathBytes) + kSector), 0);
    size_t pos = 0;
    for (Node* d : joliet ? FJolDirs : FDirs) {
      uint8_t id[256] = {0};
      size_t idLen;
      // The root is recorded with an identifier of one zero byte, which `id` already holds.
      if (d == FRoot) {
        idLen = 1;
      } else if (joliet) {
        idLen = std::min<size_t>(d->jolietName.size(), 127) * 2;
        for (size_t i = 0; i < idLen / 2; ++i) BE16(id + 2 * i, d->jolietName[i]);
      } else {
        idLen = std::min<size_t>(d->isoName.size(), 255);
        std::memcpy(id, d->isoName.data(), idLen);
      }
      TIsoPathRecord r;
      r.identifier = Bytes(id, idLen);
      r.extent = FParams.StartAddress + (joliet ? d->D().jolDir : d->D().isoDir);
      // A parent is named by its directory number, not its address. This works because FDirs and
      // FJolDirs are already in path-table order, matching isoNumber and jolNumber. The root is
      // its own parent, number 1.
      r.parent = uint16_t(d == FRoot ? 1 : (joliet ? d->parent->D().jolNumber : d->parent->D().isoNumber));
      const size_t n = r.Encode(blob.data() + pos, blob.size() - pos, msb);
      if (n == 0) throw LayoutError{ZDR_INTERNAL, "a path table outgrew the room laid out for it"};
      pos += n;
    }
    FBlobKind = kind;
    FBlobNode = nullptr;
  }
  size_t off = static_cast<size_t>(index) * kSector;
  if (off < blob.size()) std::memcpy(p, blob.data() + off, std::min<size_t>(kSector, blob.size() - off));
}

// Returns the whole directory in one of three forms: kind 0 is ISO 9660, 1 is Joliet, 2 is UDF.
// Just one is kept, so reading a directory sector by sector encodes it once, and changing
// directory or form encodes afresh. The result refers to FBlob, which the next call for another
// directory or a path table overwrites; copy from it before rendering anything else.
const std::vector<uint8_t>& Layout::DirBlob(const Node& dir, int kind) {
  if (FBlobNode == &dir && FBlobKind == kind) return FBlob;
  FBlobNode = &dir;
  FBlobKind = kind;
  std::vector<uint8_t>& b = FBlob;
  const uint32_t base = FParams.StartAddress;
  if (kind == 0 || kind == 1) {
    bool joliet = kind == 1;
    b.assign(joliet ? dir.D().jolDirBytes : dir.D().isoDirBytes, 0);
    size_t pos = 0;
    // Appends one record at `pos`. The room in `b` was fixed during placement, so the record sizes
    // here must agree with what IsoDirBytes counted, including the XA extension and the version
    // suffix; a disagreement ends in an error and not in an overrun.
    auto record = [&](const Node* n, const uint8_t* id, size_t idLen, uint32_t loc, uint32_t len,
                      uint8_t flags, bool isDir) {
      const auto xa = TXaDirExtension{isDir ? TXaDirExtension::kDirectory
                                            : (n->Form2() ? TXaDirExtension::kForm2File : TXaDirExtension::kForm1File)}
                          .Encode();
      TIsoDirRecord r;
      r.identifier = Bytes(id, idLen);
      if (FXA) r.systemUse = Bytes(xa.data(), xa.size());
      const size_t recLen = r.Size();
      // A directory record may not cross a sector boundary. At position 2030 a 40-byte record
      // would end at 2070, so it starts at 2048 and the 18 bytes before it stay zero.
      if ((pos % kSector) + recLen > kSector) pos += kSector - pos % kSector;
      if (pos + recLen > b.size()) throw LayoutError{ZDR_INTERNAL, "a directory outgrew the room laid out for it"};
      r.extent = loc;
      r.dataLength = len;
      r.date = IsoDate7(n->mtime > 0 ? n->mtime : FNow);
      r.flags = flags;
      if (r.Encode(b.data() + pos, b.size() - pos) != recLen)
        throw LayoutError{ZDR_INTERNAL, "a directory record is longer than 255 bytes"};
      pos += recLen;
    };
    // The root has no parent node, so its second record points back to itself.
    const Node& parent = dir.parent ? *dir.parent : dir;
    // The identifiers of the two leading records are single bytes, 0 for the directory itself and
    // 1 for its parent, and these records come before all children.
    uint8_t dot = 0, dotdot = 1;
    record(&dir, &dot, 1, base + (joliet ? dir.D().jolDir : dir.D().isoDir),
           joliet ? dir.D().jolDirBytes : dir.D().isoDirBytes, kIsoFlagDirectory, true);
    record(&parent, &dotdot, 1, base + (joliet ? parent.D().jolDir : parent.D().isoDir),
           joliet ? parent.D().jolDirBytes : parent.D().isoDirBytes, kIsoFlagDirectory, true);
    for (const Node* c : joliet ? dir.D().jolOrder : dir.D().isoOrder) {
      uint8_t id[256];
      size_t idLen = 0;
      if (joliet) {
        for (char16_t ch : c->jolietName) { BE16(id + idLen, ch); idLen += 2; }
        // Names are stored without a version, so ";1" is added here, for files and never for
        // folders. It makes a Joliet identifier 4 bytes longer and an ISO one 2 bytes.
        if (FVersions && !c->isDir) { BE16(id + idLen, ';'); BE16(id + idLen + 2, '1'); idLen += 4; }
      } else {
        std::memcpy(id, c->isoName.data(), c->isoName.size());
        idLen = c->isoName.size();
        if (FVersions && !c->isDir) { id[idLen++] = ';'; id[idLen++] = '1'; }
      }
      // Bit 0x02 of the caller's attributes is the hidden bit; RenderUdfDir's entries honour the
      // same one.
      uint8_t hidden = (c->attributes & 0x02) ? kIsoFlagHidden : 0;
      if (c->isDir) {
        record(c, id, idLen, base + (joliet ? c->D().jolDir : c->D().isoDir),
               joliet ? c->D().jolDirBytes : c->D().isoDirBytes, uint8_t(kIsoFlagDirectory | hidden), true);
        continue;
      }
      uint64_t remaining = c->recordedBytes;
      uint32_t loc = c->Absolute(base);
      // Writes one record per extent, with the same name and the multi-extent flag on all but the
      // last. At level 3 a 5 GiB file gets a record of 4294965248 bytes, then one of 1073743872
      // bytes starting 2097151 sectors later. The test stands at the end so that an empty file
      // still gets its one record, of length zero.
      do {
        uint64_t part = std::min<uint64_t>(remaining, IsoExtentBytes());
        bool last = part == remaining;
        record(c, id, idLen, loc, uint32_t(part), uint8_t(hidden | (last ? 0 : kIsoFlagMultiExtent)), false);
        loc += uint32_t(part / kSector);
        remaining -= part;
      } while (remaining != 0);
    }
    return b;
  }
  // UDF directory: parent entry, then one identifier descriptor per child.
  b.assign(static_cast<size_t>((dir.D().udfDirBytes + kSector - 1) / kSector) * kSector, 0);
  // Descriptors follow each other without regard to sector boundaries, unlike the ISO records, so
  // `pos` is never moved up to the next sector.
  size_t pos = 0;
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  // Appends one file identifier. The tag carries the partition-relative block in which the
  // descriptor begins, hence `pos / kSector`; the ICB points to the target's file entry, not to
  // its data.
  auto fid = [&](const Node* target, const std::u16string& name, uint8_t chars) {
    uint8_t fi[300];
    TUdfFileIdentifier f;
    f.tag.version = ver;
    f.tag.location = Lbn(uint32_t(FParams.StartAddress + dir.D().udfDir + pos / kSector));
    f.characteristics = chars;
    f.identifier = Bytes(fi, EncodeDchars(fi, sizeof fi, name));
    f.icb.length = kSector;
    f.icb.location.block = Lbn(FParams.StartAddress + target->udfFe);
    f.icb.SetUniqueId(uint32_t(target->uniqueId));
    const size_t n = f.Encode(b.data() + pos, b.size() - pos);
    if (n == 0) throw LayoutError{ZDR_INTERNAL, "a directory outgrew the room laid out for it"};
    pos += n;
  };
  // As in the ISO form, the root serves as its own parent. The parent entry has an empty name and
  // must come first.
  const Node& parent = dir.parent ? *dir.parent : dir;
  fid(&parent, std::u16string(), kUdfFidParent | kUdfFidDirectory);
  for (const Node* c : dir.D().children) {
    uint8_t chars = c->isDir ? kUdfFidDirectory : 0;
    if (c->attributes & 0x02) chars |= kUdfFidHidden;
    fid(c, c->udfName, chars);
  }
  return b;
}

void Layout::RenderIsoDir(const Node& dir, bool joliet, uint32_t index, uint8_t* out) {
  const auto& b = DirBlob(dir, joliet ? 1 : 0);
  // Copies a full sector, which relies on isoDirBytes and jolDirBytes being whole multiples of
  // 2048 and on `index` lying inside the directory's region.
  std::memcpy(out, b.data() + static_cast<size_t>(index) * kSector, kSector);
}

void Layout::RenderUdfDir(const Node& dir, uint32_t index, uint8_t* out) {
  // DirBlob rounds the UDF form up to whole sectors, so a directory of 100 bytes still gives 2048
  // to copy.
  const auto& b = DirBlob(dir, 2);
  std::memcpy(out, b.data() + static_cast<size_t>(index) * kSector, kSector);
}

// The same anchor is recorded in more than one place, so the caller passes the absolute address of
// the copy being rendered. The tag must name the sector it is read from.
void Layout::RenderAvdp(uint8_t* p, uint32_t absolute) {
  TUdfAnchor a;
  a.tag.version = FUdfRev >= 0x0200 ? 3 : 2;
  a.tag.location = absolute;
  a.mainSequence = {kUdfVds * kSector, FParams.StartAddress + FMainVds};
  a.reserveSequence = {kUdfVds * kSector, FParams.StartAddress + FReserveVds};
  a.Encode(p);
}

// Renders one sector of a descriptor sequence, `index` choosing the descriptor. Main and reserve
// sequences carry the same contents; `reserve` changes only the address in the tag. These tags
// hold absolute addresses, because the sequences are found before the partition is known.
void Layout::RenderUdfVds(uint32_t index, bool reserve, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  const uint32_t loc = FParams.StartAddress + (reserve ? FReserveVds : FMainVds) + index;
  const auto& P = FParams;
  std::u16string label = FromFixed(P.VolumeLabelW, 64);
  if (label.empty()) label = FromFixed(P.VolumeLabelJ, 16);
  int64_t created = P.CreationDate > 0 ? P.CreationDate : FNow;
  const uint8_t revLo = uint8_t(FUdfRev), revHi = uint8_t(FUdfRev >> 8);
  switch (index) {
    case 0: {
      TUdfPrimaryVolume d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.volumeId = Cut(label, 30);
      // The volume set identifier starts with 16 unique hexadecimal digits.
      char hex[17];
      // Eight digits from the creation time in seconds since 1601, kept to its low 32 bits, and
      // eight from the track's total. A creation time of 1970-01-01 with a total of 1000 gives
      // "B6109100000003E8".
      snprintf(hex, sizeof hex, "%08X%08X", uint32_t(created / 10000000), uint32_t(FTotal));
      std::u16string vsid(hex, hex + 16);
      vsid += FromFixed(P.VolumeSetNameW, 64);
      // The digits count towards the limit. If the name has a character beyond 8 bits, the whole
      // text stops at 63 characters, leaving 47 for the name.
      d.volumeSetId = Cut(vsid, 126);
      d.recorded = UdfTime(created);
      d.implementationId = Implementation();
      d.Encode(p);
      break;
    }
    case 1: {
      TUdfImplementationUseVolume d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.sequenceNumber = 1;
      d.implementationId = TUdfRegid::Make(kUdfLvInfoId, {revLo, revHi, 4, 0});
      d.logicalVolumeId = Cut(label, 126);
      d.lvImplementationId = Implementation();
      d.Encode(p);
      break;
    }
    case 2: {
      TUdfPartition d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.sequenceNumber = 2;
      d.contents = TUdfRegid::Make(FUdfRev >= 0x0200 ? "+NSR03" : "+NSR02");
      d.accessType = TUdfPartition::kAccessReadOnly;
      // Everything recorded through Lbn is relative to this start, so the two have to use the same
      // FPartStart.
      d.start = FPartStart;
      d.length = FPartitionLength;
      d.implementationId = Implementation();
      d.Encode(p);
      break;
    }
    case 3: {
      TUdfLogicalVolume d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.sequenceNumber = 3;
      d.logicalVolumeId = Cut(label, 126);
      d.blockSize = kSector;
      d.domainId = TUdfRegid::Make(kUdfDomainId, {revLo, revHi, kUdfHardWriteProtect | kUdfSoftWriteProtect});
      // Two sectors: the file set descriptor and the terminator that RenderUdfFsd writes at index
      // 1. The integrity sequence below has the same shape.
      d.fileSetLocation.length = 2 * kSector;
      d.fileSetLocation.location.block = Lbn(FParams.StartAddress + FFsd);
      d.implementationId = Implementation();
      d.integritySequence = {2 * kSector, FParams.StartAddress + FLvid};
      d.maps.push_back(TUdfPartitionMap::Physical(0));
      d.Encode(p, kSector);
      break;
    }
    case 4: {
      TUdfUnallocatedSpace d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.sequenceNumber = 4;
      d.Encode(p, kSector);
      break;
    }
    case 5: {
      TUdfTerminating d;
      d.tag.version = ver;
      d.tag.location = loc;
      d.Encode(p);
      break;
    }
    default:
      break;
  }
}

// Sector 0 is the integrity descriptor and sector 1 its terminator. The counts and the next unique
// id are those left by the finished layout.
void Layout::RenderUdfLvid(uint32_t index, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  uint32_t loc = FParams.StartAddress + FLvid + index;
  if (index == 1) {
    TUdfTerminating t;
    t.tag.version = ver;
    t.tag.location = loc;
    t.Encode(p);
    return;
  }
  TUdfLogicalVolumeIntegrity d;
  d.tag.version = ver;
  d.tag.location = loc;
  d.recorded = UdfTime(FParams.ModificationDate > 0 ? FParams.ModificationDate : FNow);
  // Marks the volume as properly closed, which goes with the zero free space below: nothing is
  // left to be written in the partition.
  d.integrityType = TUdfLogicalVolumeIntegrity::kClose;
  d.nextUniqueId = FNextUniqueId;
  d.freeSpace = {0};
  d.size = {FPartitionLength};
  d.implementationId = Implementation();
  d.numberOfFiles = FFileCount;
  d.numberOfDirectories = FDirCount;
  d.minReadRevision = d.minWriteRevision = d.maxWriteRevision = FUdfRev;
  d.Encode(p, kSector);
}

void Layout::RenderUdfFsd(uint32_t index, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  // Unlike the volume descriptors, the file set lies inside the partition, so its tag and the
  // root's ICB use partition-relative blocks.
  uint32_t loc = Lbn(FParams.StartAddress + FFsd + index);
  if (index == 1) {
    TUdfTerminating t;
    t.tag.version = ver;
    t.tag.location = loc;
    t.Encode(p);
    return;
  }
  const auto& P = FParams;
  std::u16string label = FromFixed(P.VolumeLabelW, 64);
  if (label.empty()) label = FromFixed(P.VolumeLabelJ, 16);
  TUdfFileSet d;
  d.tag.version = ver;
  d.tag.location = loc;
  d.recorded = UdfTime(P.CreationDate > 0 ? P.CreationDate : FNow);
  d.logicalVolumeId = Cut(label, 126);
  d.fileSetId = Cut(label, 30);
  // Fifteen characters fit the 32-byte field even when they take 16 bits each: 30 bytes of text,
  // plus the compression byte and the length byte.
  d.copyrightFileId = FromFixed(P.CopyrightFileJ, 18).substr(0, 15);
  d.abstractFileId = FromFixed(P.AbstractFileJ, 18).substr(0, 15);
  d.rootIcb.length = kSector;
  d.rootIcb.location.block = Lbn(P.StartAddress + FRoot->udfFe);
  d.domainId = TUdfRegid::Make(kUdfDomainId, {uint8_t(FUdfRev), uint8_t(FUdfRev >> 8),
                                              kUdfHardWriteProtect | kUdfSoftWriteProtect});
  d.Encode(p);
}

// Describes one file or folder in a single block: attributes, times and the list of extents
// holding its data. For a folder the data is the directory that RenderUdfDir produces.
void Layout::RenderUdfFe(const Node& n, uint8_t* p) {
  std::memset(p, 0, kSector);
  TUdfFileEntry e;
  e.tag.version = FUdfRev >= 0x0200 ? 3 : 2;
  e.tag.location = Lbn(FParams.StartAddress + n.udfFe);
  // Strategy 4, one entry, long allocation descriptors.
  e.icbTag.strategyType = 4;
  e.icbTag.maxEntries = 1;
  e.icbTag.fileType = n.isDir ? TUdfIcbTag::kDirectory : TUdfIcbTag::kFile;
  e.icbTag.flags = TUdfIcbTag::kLongAds;
  // Five bits each for others, group and owner, from the low end. Read is 4 and execute (search)
  // is 1, so folders have 5 three times over (0x14A5) and files 4 (0x1084).
  e.permissions = n.isDir ? 0x14A5 : 0x1084;  // read (and search) for everyone
  uint32_t links = 1;
  // A folder is referred to by its entry in the parent and by the parent entry of each subfolder:
  // one with 3 subfolders and 10 files has 4 links.
  if (n.isDir) for (const Node* c : n.D().children) if (c->isDir) ++links;
  e.linkCount = uint16_t(links);
  const uint64_t length = n.isDir ? n.D().udfDirBytes : n.recordedBytes;
  e.informationLength = length;
  int64_t mtime = n.mtime > 0 ? n.mtime : FNow;
  e.accessTime = UdfTime(n.atime > 0 ? n.atime : mtime);
  e.modificationTime = UdfTime(mtime);
  e.attributeTime = e.modificationTime;
  e.implementationId = Implementation();
  e.uniqueId = n.uniqueId;
  // Allocation descriptors: one per extent of at most 2^30 - 2048 bytes.
  uint64_t blocks = 0;
  uint64_t remaining = length;
  uint32_t loc = n.isDir ? FParams.StartAddress + n.D().udfDir : n.Absolute(FParams.StartAddress);
  while (remaining != 0) {
    // The top two bits of the 32-bit length hold the extent type, zero for recorded data, so a
    // length must stay below 2^30. The limit is also a whole number of blocks, which lets the next
    // extent begin right behind. A 3 GiB file takes three extents of 524287 blocks and one of 3,
    // 1572864 in all; an empty file takes none.
    uint64_t part = std::min<uint64_t>(remaining, 0x3FFFF800ull);
    TUdfLongAd ad;
    ad.length = uint32_t(part);
    ad.location.block = Lbn(loc);
    e.longAds.push_back(ad);
    uint32_t partBlocks = uint32_t((part + kSector - 1) / kSector);
    loc += partBlocks;
    blocks += partBlocks;
    remaining -= part;
  }
  e.blocksRecorded = blocks;
  // The extents sit inside the one block of the entry, so a long enough list cannot be encoded and
  // is reported here.
  if (e.Encode(p, kSector) == 0) throw LayoutError{ZDR_INTERNAL, "a file entry outgrew its block"};
}

// Dispatches a track-relative sector to the renderer of the region it falls in. `out` must have
// room for 2048 bytes and is cleared first, so renderers that fill just part of a sector leave
// zeros behind. `submode` and `form2` are the values the Mode 2 sub-header needs.
void Layout::RenderUser(uint32_t sector, uint8_t* out, uint8_t& submode, bool& form2) {
  std::memset(out, 0, kSector);
  form2 = false;
  submode = 0x08;
  const Region* r = Find(sector);
  // A sector outside every region becomes an empty Form 2 sector, with no data bit in its
  // sub-mode.
  if (r == nullptr) {
    form2 = true;
    submode = 0;
    return;
  }
  uint32_t index = sector - r->start;
  bool last = index + 1 == r->count;
  switch (r->kind) {
    case RegionKind::Zero: break;
    case RegionKind::IsoPvd: RenderPvd(out, false); break;
    case RegionKind::JolietSvd: RenderPvd(out, true); break;
    case RegionKind::BootRecord: RenderBootRecord(out); break;
    case RegionKind::Terminator:
      TIsoTerminator::Encode(out);
      // 0x89 is the data bit 0x08 with end of record 0x01 and end of file 0x80. The last sector of
      // each ISO and Joliet directory is marked the same way.
      submode = 0x89;
      break;
    case RegionKind::Bea: TUdfVolumeStructure{"BEA01"}.Encode(out); break;
    case RegionKind::Nsr: TUdfVolumeStructure{FUdfRev >= 0x0200 ? "NSR03" : "NSR02"}.Encode(out); break;
    case RegionKind::Tea: TUdfVolumeStructure{"TEA01"}.Encode(out); break;
    case RegionKind::BootCatalog: RenderBootCatalog(out); break;
    case RegionKind::IsoPathL: RenderPathTable(out, index, false, false); break;
    case RegionKind::IsoPathM: RenderPathTable(out, index, false, true); break;
    case RegionKind::JolPathL: RenderPathTable(out, index, true, false); break;
    case RegionKind::JolPathM: RenderPathTable(out, index, true, true); break;
    case RegionKind::IsoDir:
      RenderIsoDir(*r->node, false, index, out);
      if (last) submode = 0x89;
      break;
    case RegionKind::JolDir:
      RenderIsoDir(*r->node, true, index, out);
      if (last) submode = 0x89;
      break;
    case RegionKind::UdfAvdp: RenderAvdp(out, FParams.StartAddress + sector); break;
    case RegionKind::UdfMainVds: RenderUdfVds(index, false, out); break;
    case RegionKind::UdfReserveVds: RenderUdfVds(index, true, out); break;
    case RegionKind::UdfLvid: RenderUdfLvid(index, out); break;
    case RegionKind::UdfFsd: RenderUdfFsd(index, out); break;
    case RegionKind::UdfFe: RenderUdfFe(*r->node, out); break;
    case RegionKind::UdfDirData: RenderUdfDir(*r->node, index, out); break;
    // File contents come from the caller, so the sector is left zero here.
    case RegionKind::File: break;
  }
}

}  // namespace zederu
