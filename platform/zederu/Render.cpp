// Rendering the library's own sectors on demand: ISO 9660 (ECMA-119) and Joliet volume
// descriptors, path tables and directories, the El Torito boot record and catalog, and the UDF
// (ECMA-167 / OSTA UDF) volume structures, file set, file entries and directories.
#include "platform/zederu/Layout.h"

#include "platform/sectorcodec/SectorCodec.h"
#include "platform/zederu/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace zederu {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kUdfVds = 16;  // sectors of each volume descriptor sequence

void LE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void LE32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void LE64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
void BE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void BE32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }
void Both16(uint8_t* p, uint32_t v) { LE16(p, v); BE16(p + 2, v); }
void Both32(uint8_t* p, uint32_t v) { LE32(p, v); BE32(p + 4, v); }

struct Broken {
  int year, month, day, hour, minute, second, centi;
};

Broken FromFileTime(int64_t ft) {
  int64_t unixSeconds = ft / 10000000LL - 11644473600LL;
  int centi = static_cast<int>((ft % 10000000LL) / 100000LL);
  if (ft <= 0) { unixSeconds = 0; centi = 0; }
  // Files of a tree mostly share a few seconds: the last conversion is kept (gmtime_r takes the
  // time zone lock on every call).
  thread_local int64_t lastSeconds = INT64_MIN;
  thread_local struct tm tm {};
  if (unixSeconds != lastSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    if (gmtime_r(&t, &tm) == nullptr) tm = {};
    lastSeconds = unixSeconds;
  }
  return Broken{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                std::max(0, centi)};
}

// ECMA-119 9.1.5: seven bytes, years since 1900, UTC (offset 0).
void IsoDate7(uint8_t* p, int64_t ft) {
  Broken b = FromFileTime(ft);
  int year = std::clamp(b.year - 1900, 0, 255);
  p[0] = uint8_t(year); p[1] = uint8_t(b.month); p[2] = uint8_t(b.day);
  p[3] = uint8_t(b.hour); p[4] = uint8_t(b.minute); p[5] = uint8_t(b.second); p[6] = 0;
}

// ECMA-119 8.4.26.1: seventeen bytes of digits; all zero digits when not specified.
void IsoDate17(uint8_t* p, int64_t ft) {
  if (ft <= 0) {
    std::memset(p, '0', 16);
    p[16] = 0;
    return;
  }
  Broken b = FromFileTime(ft);
  char buf[32];
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", std::clamp(b.year, 1, 9999), b.month,
           b.day, b.hour, b.minute, b.second, b.centi);
  std::memcpy(p, buf, 16);
  p[16] = 0;
}

// ECMA-167 1/7.3: timestamp, type 1 (local time) with offset 0 = UTC.
void UdfTime(uint8_t* p, int64_t ft) {
  Broken b = FromFileTime(ft);
  LE16(p, 0x1000);
  LE16(p + 2, uint32_t(std::clamp(b.year, 1, 9999)));
  p[4] = uint8_t(b.month); p[5] = uint8_t(b.day); p[6] = uint8_t(b.hour);
  p[7] = uint8_t(b.minute); p[8] = uint8_t(b.second); p[9] = uint8_t(b.centi);
  p[10] = 0; p[11] = 0;
}

// ECMA-167 1/7.2.1 charspec: CS0, "OSTA Compressed Unicode".
void Charspec(uint8_t* p) {
  p[0] = 0;
  std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

// OSTA UDF 2.1.5 regid with an identifier suffix.
void RegId(uint8_t* p, const char* id, const uint8_t* suffix, size_t suffixLen) {
  std::memset(p, 0, 32);
  std::memcpy(p + 1, id, std::min<size_t>(strlen(id), 23));
  if (suffixLen > 0) std::memcpy(p + 24, suffix, std::min<size_t>(suffixLen, 8));
}

bool Narrow(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// OSTA compressed unicode: compression id 8 or 16, then the characters. Returns the length.
size_t Dchars(uint8_t* p, const std::u16string& s, size_t room) {
  if (s.empty() || room < 2) return 0;
  bool narrow = Narrow(s);
  p[0] = narrow ? 8 : 16;
  size_t n = 1;
  for (char16_t c : s) {
    if (narrow) {
      if (n + 1 > room) break;
      p[n++] = uint8_t(c);
    } else {
      if (n + 2 > room) break;
      p[n++] = uint8_t(c >> 8);
      p[n++] = uint8_t(c);
    }
  }
  return n;
}

// A dstring field of `len` bytes: the last byte holds the used length.
void Dstring(uint8_t* p, size_t len, const std::u16string& s) {
  std::memset(p, 0, len);
  size_t n = Dchars(p, s, len - 1);
  p[len - 1] = uint8_t(n);
}

using orv::vdrive::codec::Crc16;

// ECMA-167 3/7.2 descriptor tag over a descriptor of `total` bytes starting at p.
void Tag(uint8_t* p, uint16_t id, uint16_t version, uint32_t location, size_t total) {
  LE16(p, id);
  LE16(p + 2, version);
  p[4] = 0;
  p[5] = 0;
  LE16(p + 6, 0);  // serial number
  uint32_t crcLen = uint32_t(total - 16);
  LE16(p + 8, Crc16(p + 16, crcLen));
  LE16(p + 10, crcLen);
  LE32(p + 12, location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) if (i != 4) sum = uint8_t(sum + p[i]);
  p[4] = sum;
}

std::u16string FromFixed(const char16_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::u16string(p, n);
}

std::string FromFixed(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// An 8-bit volume text (UTF-8) as a- or d-characters, blank-padded to its width: one character
// for each character of the text, '_' for one that has none.
void IsoText(uint8_t* p, size_t width, const std::string& s, bool dchars) {
  std::memset(p, ' ', width);
  size_t out = 0;
  for (size_t i = 0; i < s.size() && out < width;) {
    size_t len = 1;
    uint32_t c = Utf8CodePoint(s, i, len);
    i += len;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!dchars) ok = ok || (c >= 0x20 && c < 0x7F);
    p[out++] = ok ? uint8_t(c) : '_';
  }
}

void JolietText(uint8_t* p, size_t width, const std::u16string& s) {
  for (size_t i = 0; i + 1 < width; i += 2) BE16(p + i, ' ');
  if (width % 2) p[width - 1] = 0;
  for (size_t i = 0; i < s.size() && 2 * i + 1 < width; ++i) BE16(p + 2 * i, s[i]);
}

}  // namespace

void Layout::RenderPvd(uint8_t* p, bool joliet) {
  std::memset(p, 0, kSector);
  p[0] = joliet ? 2 : 1;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = 1;
  auto text = [&](size_t off, size_t width, const std::string& s8, const std::u16string& s16, bool d) {
    if (joliet) JolietText(p + off, width, s16);
    else IsoText(p + off, width, s8, d);
  };
  const auto& P = FParams;
  std::u16string labelJ = FromFixed(P.VolumeLabelJ, 16);
  if (labelJ.empty()) labelJ = FromFixed(P.VolumeLabelW, 64).substr(0, 16);
  text(8, 32, FromFixed(P.SystemName, 32), FromFixed(P.SystemNameJ, 16), false);
  text(40, 32, FromFixed(P.VolumeLabel, 32), labelJ, true);
  Both32(p + 80, FVolumeSpace);
  if (joliet) std::memcpy(p + 88, "%/E", 3);
  Both16(p + 120, 1);
  Both16(p + 124, 1);
  Both16(p + 128, kSector);
  Both32(p + 132, joliet ? FJolPathBytes : FIsoPathBytes);
  uint32_t base = FParams.StartAddress;
  LE32(p + 140, base + (joliet ? FJPathL : FPathL));
  BE32(p + 148, base + (joliet ? FJPathM : FPathM));
  // Root directory record.
  uint8_t* r = p + 156;
  r[0] = 34;
  Both32(r + 2, base + (joliet ? FRoot->D().jolDir : FRoot->D().isoDir));
  Both32(r + 10, joliet ? FRoot->D().jolDirBytes : FRoot->D().isoDirBytes);
  IsoDate7(r + 18, P.ModificationDate > 0 ? P.ModificationDate : FNow);
  r[25] = 2;
  Both16(r + 28, 1);
  r[32] = 1;
  text(190, 128, FromFixed(P.VolumeSetName, 128), FromFixed(P.VolumeSetNameJ, 64), true);
  text(318, 128, FromFixed(P.Publisher, 128), FromFixed(P.PublisherJ, 64), false);
  text(446, 128, FromFixed(P.DataPreparer, 128), FromFixed(P.DataPreparerJ, 64), false);
  text(574, 128, FromFixed(P.Application, 128), FromFixed(P.ApplicationJ, 64), false);
  text(702, 37, FromFixed(P.CopyrightFile, 37), FromFixed(P.CopyrightFileJ, 18), true);
  text(739, 37, FromFixed(P.AbstractFile, 37), FromFixed(P.AbstractFileJ, 18), true);
  text(776, 37, FromFixed(P.BibliographicFile, 37), FromFixed(P.BibliographicFileJ, 18), true);
  IsoDate17(p + 813, P.CreationDate > 0 ? P.CreationDate : FNow);
  IsoDate17(p + 830, P.ModificationDate > 0 ? P.ModificationDate : FNow);
  IsoDate17(p + 847, P.ExpirationDate);
  IsoDate17(p + 864, P.EffectiveDate);
  p[881] = 1;
  if (FXA) std::memcpy(p + 1024, "CD-XA001", 8);
}

void Layout::RenderBootRecord(uint8_t* p) {
  std::memset(p, 0, kSector);
  p[0] = 0;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = 1;
  std::memcpy(p + 7, "EL TORITO SPECIFICATION", 23);
  LE32(p + 71, FParams.StartAddress + FCatalog);
}

void Layout::RenderBootCatalog(uint8_t* p) {
  std::memset(p, 0, kSector);
  // Validation entry: header 1, platform 0 (80x86), key bytes 55 AA; the 16-bit words sum to 0.
  p[0] = 1;
  p[0x1E] = 0x55;
  p[0x1F] = 0xAA;
  uint32_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum += uint32_t(p[i] | (p[i + 1] << 8));
  LE16(p + 0x1C, uint32_t(0x10000 - (sum & 0xFFFF)) & 0xFFFF);
  // Initial/default entry.
  uint8_t* e = p + 32;
  e[0] = 0x88;
  uint8_t media = 0;
  if (FParams.BootEmulation == 2) {
    media = FParams.BootSectors == 600 ? 1 : FParams.BootSectors == 720 ? 2 : 3;
  } else if (FParams.BootEmulation == 4) {
    media = 4;
  }
  e[1] = media;
  LE16(e + 2, 0);  // load segment: the default 0x7C0
  // System type: a hard-disk image's partition type (from its partition table); 0 otherwise.
  e[4] = media == 4 ? uint8_t(FParams.BootSystemType) : 0;
  uint32_t count = 1;
  if (media == 0) count = std::min<uint32_t>(FParams.BootSectors * 4, 0xFFFF);
  LE16(e + 6, count);
  LE32(e + 8, FParams.StartAddress + (FBoot ? FBoot->start : 0));
}

void Layout::RenderPathTable(uint8_t* p, uint32_t index, bool joliet, bool msb) {
  // Rendered whole (path tables are small), then the wanted sector copied out.
  std::vector<uint8_t>& blob = FBlob;
  int kind = 10 + (joliet ? 2 : 0) + (msb ? 1 : 0);
  if (FBlobKind != kind || FBlobNode != nullptr) {
    blob.assign(static_cast<size_t>((joliet ? FJolPathBytes : FIsoPathBytes) + kSector), 0);
    size_t pos = 0;
    for (Node* d : joliet ? FJolDirs : FDirs) {
      uint8_t* r = blob.data() + pos;
      size_t idLen;
      if (d == FRoot) {
        idLen = 1;
        r[8] = 0;
      } else if (joliet) {
        idLen = d->jolietName.size() * 2;
        for (size_t i = 0; i < d->jolietName.size(); ++i) BE16(r + 8 + 2 * i, d->jolietName[i]);
      } else {
        idLen = d->isoName.size();
        std::memcpy(r + 8, d->isoName.data(), idLen);
      }
      r[0] = uint8_t(idLen);
      uint32_t loc = FParams.StartAddress + (joliet ? d->D().jolDir : d->D().isoDir);
      uint32_t parent = d == FRoot ? 1 : (joliet ? d->parent->D().jolNumber : d->parent->D().isoNumber);
      if (msb) { BE32(r + 2, loc); BE16(r + 6, parent); } else { LE32(r + 2, loc); LE16(r + 6, parent); }
      pos += 8 + idLen + (idLen % 2);
    }
    FBlobKind = kind;
    FBlobNode = nullptr;
  }
  size_t off = static_cast<size_t>(index) * kSector;
  if (off < blob.size()) std::memcpy(p, blob.data() + off, std::min<size_t>(kSector, blob.size() - off));
}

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
    auto record = [&](const Node* n, const uint8_t* id, size_t idLen, uint32_t loc, uint32_t len,
                      uint8_t flags, bool isDir) {
      size_t recLen = 33 + idLen + ((idLen % 2) == 0 ? 1 : 0) + (FXA ? 14 : 0);
      if ((pos % kSector) + recLen > kSector) pos += kSector - pos % kSector;
      if (pos + recLen > b.size()) throw LayoutError{ZDR_INTERNAL, "a directory outgrew the room laid out for it"};
      uint8_t* r = b.data() + pos;
      r[0] = uint8_t(recLen);
      Both32(r + 2, loc);
      Both32(r + 10, len);
      IsoDate7(r + 18, n->mtime > 0 ? n->mtime : FNow);
      r[25] = flags;
      Both16(r + 28, 1);
      r[32] = uint8_t(idLen);
      std::memcpy(r + 33, id, idLen);
      if (FXA) {
        uint8_t* x = r + 33 + idLen + ((idLen % 2) == 0 ? 1 : 0);
        BE16(x + 4, isDir ? 0x8D55 : (n->Form2() ? 0x1555 : 0x0D55));
        x[6] = 'X';
        x[7] = 'A';
      }
      pos += recLen;
    };
    const Node& parent = dir.parent ? *dir.parent : dir;
    uint8_t dot = 0, dotdot = 1;
    record(&dir, &dot, 1, base + (joliet ? dir.D().jolDir : dir.D().isoDir),
           joliet ? dir.D().jolDirBytes : dir.D().isoDirBytes, 2, true);
    record(&parent, &dotdot, 1, base + (joliet ? parent.D().jolDir : parent.D().isoDir),
           joliet ? parent.D().jolDirBytes : parent.D().isoDirBytes, 2, true);
    for (const Node* c : joliet ? dir.D().jolOrder : dir.D().isoOrder) {
      uint8_t id[256];
      size_t idLen = 0;
      if (joliet) {
        for (char16_t ch : c->jolietName) { BE16(id + idLen, ch); idLen += 2; }
        if (FVersions && !c->isDir) { BE16(id + idLen, ';'); BE16(id + idLen + 2, '1'); idLen += 4; }
      } else {
        std::memcpy(id, c->isoName.data(), c->isoName.size());
        idLen = c->isoName.size();
        if (FVersions && !c->isDir) { id[idLen++] = ';'; id[idLen++] = '1'; }
      }
      uint8_t hidden = (c->attributes & 0x02) ? 1 : 0;
      if (c->isDir) {
        record(c, id, idLen, base + (joliet ? c->D().jolDir : c->D().isoDir),
               joliet ? c->D().jolDirBytes : c->D().isoDirBytes, uint8_t(2 | hidden), true);
        continue;
      }
      uint64_t remaining = c->recordedBytes;
      uint32_t loc = c->Absolute(base);
      do {
        uint64_t part = std::min<uint64_t>(remaining, IsoExtentBytes());
        bool last = part == remaining;
        record(c, id, idLen, loc, uint32_t(part), uint8_t(hidden | (last ? 0 : 0x80)), false);
        loc += uint32_t(part / kSector);
        remaining -= part;
      } while (remaining != 0);
    }
    return b;
  }
  // UDF directory: parent entry, then one identifier descriptor per child (ECMA-167 4/14.4).
  b.assign(static_cast<size_t>((dir.D().udfDirBytes + kSector - 1) / kSector) * kSector, 0);
  size_t pos = 0;
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  auto fid = [&](const Node* target, const std::u16string& name, uint8_t chars) {
    uint8_t* f = b.data() + pos;
    uint8_t fi[300];
    size_t lfi = Dchars(fi, name, sizeof fi);
    size_t len = (38 + lfi + 3) / 4 * 4;
    LE16(f + 16, 1);
    f[18] = chars;
    f[19] = uint8_t(lfi);
    LE32(f + 20, kSector);
    LE32(f + 24, Lbn(FParams.StartAddress + target->udfFe));
    LE16(f + 28, 0);
    LE32(f + 32, uint32_t(target->uniqueId));  // UDF 2.3.4.3: unique id in the ICB's use bytes
    LE16(f + 36, 0);
    std::memcpy(f + 38, fi, lfi);
    Tag(f, 257, ver, Lbn(uint32_t(FParams.StartAddress + dir.D().udfDir + pos / kSector)), len);
    pos += len;
  };
  const Node& parent = dir.parent ? *dir.parent : dir;
  fid(&parent, std::u16string(), 0x0A);
  for (const Node* c : dir.D().children) {
    uint8_t chars = c->isDir ? 0x02 : 0;
    if (c->attributes & 0x02) chars |= 0x01;
    fid(c, c->udfName, chars);
  }
  return b;
}

void Layout::RenderIsoDir(const Node& dir, bool joliet, uint32_t index, uint8_t* out) {
  const auto& b = DirBlob(dir, joliet ? 1 : 0);
  std::memcpy(out, b.data() + static_cast<size_t>(index) * kSector, kSector);
}

void Layout::RenderUdfDir(const Node& dir, uint32_t index, uint8_t* out) {
  const auto& b = DirBlob(dir, 2);
  std::memcpy(out, b.data() + static_cast<size_t>(index) * kSector, kSector);
}

void Layout::RenderAvdp(uint8_t* p, uint32_t absolute) {
  std::memset(p, 0, 512);
  LE32(p + 16, kUdfVds * kSector);
  LE32(p + 20, FParams.StartAddress + FMainVds);
  LE32(p + 24, kUdfVds * kSector);
  LE32(p + 28, FParams.StartAddress + FReserveVds);
  Tag(p, 2, FUdfRev >= 0x0200 ? 3 : 2, absolute, 512);
}

void Layout::RenderUdfVds(uint32_t index, bool reserve, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  const uint32_t loc = FParams.StartAddress + (reserve ? FReserveVds : FMainVds) + index;
  const auto& P = FParams;
  std::u16string label = FromFixed(P.VolumeLabelW, 64);
  if (label.empty()) label = FromFixed(P.VolumeLabelJ, 16);
  uint8_t implSuffix[8] = {4, 0};  // OS class UNIX
  const char* impl = "*Orv zederu";
  int64_t created = P.CreationDate > 0 ? P.CreationDate : FNow;
  switch (index) {
    case 0: {  // Primary Volume Descriptor (3/10.1)
      LE32(p + 16, 0);
      LE32(p + 20, 0);
      std::u16string pvdLabel = label.substr(0, Narrow(label) ? 30 : 15);
      Dstring(p + 24, 32, pvdLabel);
      LE16(p + 56, 1);
      LE16(p + 58, 1);
      LE16(p + 60, 2);
      LE16(p + 62, 2);
      LE32(p + 64, 1);
      LE32(p + 68, 1);
      // The volume set identifier starts with 16 unique hexadecimal digits (UDF 2.2.2.5).
      char hex[17];
      snprintf(hex, sizeof hex, "%08X%08X", uint32_t(created / 10000000), uint32_t(FTotal));
      std::u16string vsid(hex, hex + 16);
      vsid += FromFixed(P.VolumeSetNameW, 64);
      Dstring(p + 72, 128, vsid.substr(0, Narrow(vsid) ? 126 : 63));
      Charspec(p + 200);
      Charspec(p + 264);
      RegId(p + 344, "", nullptr, 0);
      UdfTime(p + 376, created);
      RegId(p + 388, impl, implSuffix, 2);
      LE16(p + 488, 0);
      Tag(p, 1, ver, loc, 512);
      break;
    }
    case 1: {  // Implementation Use Volume Descriptor (3/10.4, UDF 2.2.7)
      LE32(p + 16, 1);
      uint8_t lvSuffix[8] = {uint8_t(FUdfRev), uint8_t(FUdfRev >> 8), 4, 0};
      RegId(p + 20, "*UDF LV Info", lvSuffix, 4);
      Charspec(p + 52);
      Dstring(p + 116, 128, label.substr(0, Narrow(label) ? 126 : 63));
      RegId(p + 352, impl, implSuffix, 2);
      Tag(p, 4, ver, loc, 512);
      break;
    }
    case 2: {  // Partition Descriptor (3/10.5)
      LE32(p + 16, 2);
      LE16(p + 20, 1);
      LE16(p + 22, 0);
      RegId(p + 24, FUdfRev >= 0x0200 ? "+NSR03" : "+NSR02", nullptr, 0);
      LE32(p + 184, 1);  // read-only
      LE32(p + 188, FPartStart);
      LE32(p + 192, FPartitionLength);
      RegId(p + 196, impl, implSuffix, 2);
      Tag(p, 5, ver, loc, 512);
      break;
    }
    case 3: {  // Logical Volume Descriptor (3/10.6)
      LE32(p + 16, 3);
      Charspec(p + 20);
      Dstring(p + 84, 128, label.substr(0, Narrow(label) ? 126 : 63));
      LE32(p + 212, kSector);
      uint8_t domainSuffix[8] = {uint8_t(FUdfRev), uint8_t(FUdfRev >> 8), 0x03};  // hard+soft write-protect
      RegId(p + 216, "*OSTA UDF Compliant", domainSuffix, 3);
      LE32(p + 248, 2 * kSector);          // long_ad of the file set descriptor
      LE32(p + 252, Lbn(FParams.StartAddress + FFsd));
      LE16(p + 256, 0);
      LE32(p + 264, 6);
      LE32(p + 268, 1);
      RegId(p + 272, impl, implSuffix, 2);
      LE32(p + 432, 2 * kSector);          // integrity sequence
      LE32(p + 436, FParams.StartAddress + FLvid);
      p[440] = 1;                          // type 1 partition map
      p[441] = 6;
      LE16(p + 442, 1);
      LE16(p + 444, 0);
      Tag(p, 6, ver, loc, 446);
      break;
    }
    case 4:  // Unallocated Space Descriptor (3/10.8)
      LE32(p + 16, 4);
      LE32(p + 20, 0);
      Tag(p, 7, ver, loc, 24);
      break;
    case 5:  // Terminating Descriptor
      Tag(p, 8, ver, loc, 512);
      break;
    default:
      break;
  }
}

void Layout::RenderUdfLvid(uint32_t index, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  uint32_t loc = FParams.StartAddress + FLvid + index;
  if (index == 1) {
    Tag(p, 8, ver, loc, 512);
    return;
  }
  UdfTime(p + 16, FParams.ModificationDate > 0 ? FParams.ModificationDate : FNow);
  LE32(p + 28, 1);  // closed
  LE64(p + 40, FNextUniqueId);
  LE32(p + 72, 1);
  LE32(p + 76, 46);
  LE32(p + 80, 0);                   // free space
  LE32(p + 84, FPartitionLength);    // size
  uint8_t* iu = p + 88;
  uint8_t implSuffix[8] = {4, 0};
  RegId(iu, "*Orv zederu", implSuffix, 2);
  LE32(iu + 32, FFileCount);
  LE32(iu + 36, FDirCount);
  LE16(iu + 40, FUdfRev);
  LE16(iu + 42, FUdfRev);
  LE16(iu + 44, FUdfRev);
  Tag(p, 9, ver, loc, 88 + 46);
}

void Layout::RenderUdfFsd(uint32_t index, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  uint32_t loc = Lbn(FParams.StartAddress + FFsd + index);
  if (index == 1) {
    Tag(p, 8, ver, loc, 512);
    return;
  }
  const auto& P = FParams;
  std::u16string label = FromFixed(P.VolumeLabelW, 64);
  if (label.empty()) label = FromFixed(P.VolumeLabelJ, 16);
  UdfTime(p + 16, P.CreationDate > 0 ? P.CreationDate : FNow);
  LE16(p + 28, 3);
  LE16(p + 30, 3);
  LE32(p + 32, 1);
  LE32(p + 36, 1);
  Charspec(p + 48);
  Dstring(p + 112, 128, label.substr(0, Narrow(label) ? 126 : 63));
  Charspec(p + 240);
  Dstring(p + 304, 32, label.substr(0, Narrow(label) ? 30 : 15));
  Dstring(p + 336, 32, FromFixed(P.CopyrightFileJ, 18).substr(0, 15));
  Dstring(p + 368, 32, FromFixed(P.AbstractFileJ, 18).substr(0, 15));
  LE32(p + 400, kSector);
  LE32(p + 404, Lbn(P.StartAddress + FRoot->udfFe));
  uint8_t domainSuffix[8] = {uint8_t(FUdfRev), uint8_t(FUdfRev >> 8), 0x03};
  RegId(p + 416, "*OSTA UDF Compliant", domainSuffix, 3);
  Tag(p, 256, ver, loc, 512);
}

void Layout::RenderUdfFe(const Node& n, uint8_t* p) {
  std::memset(p, 0, kSector);
  const uint16_t ver = FUdfRev >= 0x0200 ? 3 : 2;
  // ICB tag (4/14.6): strategy 4, one entry, long allocation descriptors.
  LE16(p + 20, 4);
  LE16(p + 24, 1);
  p[27] = n.isDir ? 4 : 5;
  LE16(p + 34, 1);
  LE32(p + 36, 0xFFFFFFFF);
  LE32(p + 40, 0xFFFFFFFF);
  LE32(p + 44, n.isDir ? 0x14A5 : 0x1084);  // read (and search) for everyone
  uint32_t links = 1;
  if (n.isDir) for (const Node* c : n.D().children) if (c->isDir) ++links;
  LE16(p + 48, links);
  uint64_t length = n.isDir ? n.D().udfDirBytes : n.recordedBytes;
  LE64(p + 56, length);
  int64_t mtime = n.mtime > 0 ? n.mtime : FNow;
  UdfTime(p + 72, n.atime > 0 ? n.atime : mtime);
  UdfTime(p + 84, mtime);
  UdfTime(p + 96, mtime);
  LE32(p + 108, 1);
  uint8_t implSuffix[8] = {4, 0};
  RegId(p + 128, "*Orv zederu", implSuffix, 2);
  LE64(p + 160, n.uniqueId);
  LE32(p + 168, 0);
  // Allocation descriptors: one per extent of at most 2^30 - 2048 bytes.
  uint8_t* ad = p + 176;
  uint32_t adBytes = 0;
  uint64_t blocks = 0;
  uint64_t remaining = length;
  uint32_t loc = n.isDir ? FParams.StartAddress + n.D().udfDir : n.Absolute(FParams.StartAddress);
  while (remaining != 0) {
    uint64_t part = std::min<uint64_t>(remaining, 0x3FFFF800ull);
    LE32(ad, uint32_t(part));
    LE32(ad + 4, Lbn(loc));
    LE16(ad + 8, 0);
    uint32_t partBlocks = uint32_t((part + kSector - 1) / kSector);
    loc += partBlocks;
    blocks += partBlocks;
    remaining -= part;
    ad += 16;
    adBytes += 16;
  }
  LE64(p + 64, blocks);
  LE32(p + 172, adBytes);
  Tag(p, 261, ver, Lbn(FParams.StartAddress + n.udfFe), 176 + adBytes);
}

void Layout::RenderUser(uint32_t sector, uint8_t* out, uint8_t& submode, bool& form2) {
  std::memset(out, 0, kSector);
  form2 = false;
  submode = 0x08;
  const Region* r = Find(sector);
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
      out[0] = 255;
      std::memcpy(out + 1, "CD001", 5);
      out[6] = 1;
      submode = 0x89;
      break;
    case RegionKind::Bea: out[1] = 0; std::memcpy(out + 1, "BEA01", 5); out[6] = 1; break;
    case RegionKind::Nsr:
      std::memcpy(out + 1, FUdfRev >= 0x0200 ? "NSR03" : "NSR02", 5);
      out[6] = 1;
      break;
    case RegionKind::Tea: std::memcpy(out + 1, "TEA01", 5); out[6] = 1; break;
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
    case RegionKind::File: break;
  }
}

}  // namespace zederu
