// libzederu through its C entry points: call order and handles, hostile records, fixed and
// relative positions, priorities, Mode 2 sectors.
#include "platform/discrecords/IsoRecords.h"
#include "platform/zederu/ImageBuilder.h"
#include "platform/zederu/Utf8.h"
#include "platform/zederu/zederu.h"

#include "TestSupport.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using zederu::image::Item;

TUdfParams Params(uint32_t fs = ZDR_FS_JOLIET | 1, uint32_t sectorSize = 2048) {
  TUdfParams p{};
  p.FileSystems = fs;
  p.MediumType = 255;
  p.SectorSize = sectorSize;
  return p;
}

// A layout run that releases its handle.
struct Layout {
  uint32_t h;
  explicit Layout(const TUdfParams& p) : h(udfInit(&p)) {}
  ~Layout() { if (h != 0) udfDeInit(h); }
};

struct Entry {
  TUdfEntry e{};
  std::u16string name;
  std::string shortName;
  bool noNamePointer = false;
  Entry(void* object, bool dir, const std::u16string& n, uint64_t size = 0) : name(n) {
    e.Object = object;
    e.IsDirectory = dir ? 1 : 0;
    e.IsFile = dir ? 0 : 1;
    e.LongName = name.data();
    e.LongNameBytes = static_cast<uint16_t>(name.size() * 2);
    e.ShortName = shortName.c_str();
    e.Size = size;
  }
  const TUdfEntry* rec() {
    e.LongName = noNamePointer ? nullptr : name.data();
    e.ShortName = shortName.c_str();
    return &e;
  }
};

std::vector<TUdfFilePosition> Positions(uint32_t h) {
  std::vector<TUdfFilePosition> out;
  TUdfFilePosition p{};
  int32_t rc = udfGetFirstFilePosition(h, &p);
  while (rc == 0) {
    out.push_back(p);
    rc = udfGetNextFilePosition(h, &p);
  }
  EXPECT_EQ(rc, ZDR_NO_MORE_FILES);
  return out;
}

int objects[64];

TEST(ZederuApi, HandlesAndCallOrder) {
  EXPECT_EQ(udfInit(nullptr), 0u);
  TUdfInfos infos{};
  TUdfFilePosition pos{};
  uint8_t buf[2048];
  // Handles never issued or already released are answered, not followed.
  for (uint32_t bad : {0u, 0xDEADBEEFu}) {
    EXPECT_EQ(udfStartAllFileDir(bad), ZDR_BAD_HANDLE);
    EXPECT_EQ(udfGetInfos(bad, &infos), ZDR_BAD_HANDLE);
    EXPECT_EQ(udfGetFirstFilePosition(bad, &pos), ZDR_BAD_HANDLE);
    EXPECT_EQ(udfGetStartSectors(bad, 0, 1, buf), ZDR_BAD_HANDLE);
    EXPECT_EQ(udfConvertFileData(bad, nullptr, 0, 1, buf), ZDR_BAD_HANDLE);
    EXPECT_EQ(udfDeInit(bad), ZDR_BAD_HANDLE);
  }
  EXPECT_GE(udfGetVersion(), 2);

  TUdfParams p = Params();
  uint32_t h = udfInit(&p);
  ASSERT_NE(h, 0u);
  Entry f(&objects[0], false, u"a.txt", 10);
  EXPECT_EQ(udfSendFileDir(h, f.rec()), ZDR_BAD_SEQUENCE);
  EXPECT_EQ(udfGetInfos(h, &infos), ZDR_BAD_SEQUENCE);
  EXPECT_EQ(udfStartAllFileDir(h), 0);
  EXPECT_EQ(udfStartAllFileDir(h), ZDR_BAD_SEQUENCE);
  EXPECT_EQ(udfSendFileDir(h, f.rec()), 0);
  EXPECT_EQ(udfGetStartSectors(h, 0, 1, buf), ZDR_BAD_SEQUENCE);
  EXPECT_EQ(udfEndAllFileDir(h), 0);
  EXPECT_EQ(udfSendFileDir(h, f.rec()), ZDR_BAD_SEQUENCE);
  EXPECT_EQ(udfGetInfos(h, nullptr), ZDR_BAD_ARGUMENT);
  ASSERT_EQ(udfGetInfos(h, &infos), 0);
  EXPECT_EQ(udfGetStartSectors(h, infos.StartSectors, 1, buf), ZDR_BAD_SECTOR_RANGE);
  EXPECT_EQ(udfGetStartSectors(h, 0xFFFFFFFFu, 2, buf), ZDR_BAD_SECTOR_RANGE);
  EXPECT_EQ(udfGetEndSectors(h, 0, 1, buf), ZDR_BAD_SECTOR_RANGE);
  EXPECT_EQ(udfDeInit(h), 0);
  EXPECT_EQ(udfDeInit(h), ZDR_BAD_HANDLE);
  EXPECT_EQ(udfGetInfos(h, &infos), ZDR_BAD_HANDLE);
}

TEST(ZederuApi, RefusesParametersItCannotBuild) {
  struct Case {
    const char* what;
    std::function<void(TUdfParams&)> change;
  } cases[] = {
      {"sector size", [](TUdfParams& p) { p.SectorSize = 2352; }},
      {"no file system", [](TUdfParams& p) { p.FileSystems = ZDR_FS_JOLIET; }},
      {"unknown UDF revision", [](TUdfParams& p) { p.FileSystems = 1 | 0x0500; }},
      {"boot without object", [](TUdfParams& p) { p.BootSectors = 4; }},
      {"floppy of odd size", [](TUdfParams& p) { p.BootSectors = 5; p.BootEmulation = 2; p.BootObject = &objects[0]; }},
      {"unknown emulation", [](TUdfParams& p) { p.BootSectors = 4; p.BootEmulation = 3; p.BootObject = &objects[0]; }},
      {"boot without ISO 9660", [](TUdfParams& p) { p.FileSystems = ZDR_FS_UDF102; p.BootSectors = 4; p.BootObject = &objects[0]; }},
      {"system type over a byte", [](TUdfParams& p) { p.BootSectors = 4; p.BootEmulation = 4; p.BootObject = &objects[0]; p.BootSystemType = 0x183; }},
  };
  for (auto& c : cases) {
    TUdfParams p = Params();
    c.change(p);
    uint32_t h = udfInit(&p);
    EXPECT_EQ(h, 0u) << c.what;
    if (h) udfDeInit(h);
  }
}

// Hostile entry records: each gives its error code, at the call named, and never a crash.
TEST(ZederuApi, HostileEntriesGiveErrors) {
  static char unterminated[300];
  std::memset(unterminated, 'A', sizeof unterminated);
  std::u16string huge(5000, u'x');
  struct Case {
    const char* what;
    uint32_t fs;
    std::function<void(Entry&)> change;
    int32_t atSend;  // expected result of udfSendFileDir
    int32_t atEnd;   // expected result of udfEndAllFileDir (when the send succeeded)
  } cases[] = {
      {"directory and file", 1, [](Entry& e) { e.e.IsDirectory = 1; }, ZDR_BAD_ENTRY, 0},
      {"neither", 1, [](Entry& e) { e.e.IsFile = 0; }, ZDR_BAD_ENTRY, 0},
      {"kind 2", 1, [](Entry& e) { e.e.IsFile = 2; }, ZDR_BAD_ENTRY, 0},
      {"no object", 1, [](Entry& e) { e.e.Object = nullptr; }, ZDR_BAD_ENTRY, 0},
      {"odd name length", 1, [](Entry& e) { e.e.LongNameBytes = 3; }, ZDR_BAD_ENTRY, 0},
      {"name pointer missing", 1, [](Entry& e) { e.noNamePointer = true; e.e.LongNameBytes = 8; }, ZDR_BAD_ENTRY, 0},
      {"no name at all", 1, [](Entry& e) { e.name.clear(); e.e.LongNameBytes = 0; }, ZDR_BAD_ENTRY, 0},
      {"name of 5000 characters", 1, [&](Entry& e) { e.name = huge; e.e.LongNameBytes = 10000; }, ZDR_BAD_ENTRY, 0},
      {"short name without terminator", 1, [](Entry& e) { e.shortName.assign(unterminated, 300); }, 0, 0},
      {"Form 2 on a 2048-byte track", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_FORM2; }, ZDR_FORM2_ON_MODE1, 0},
      {"imported and relative", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_IMPORTED | ZDR_ENTRY_RELATIVE; }, ZDR_BAD_ENTRY, 0},
      {"imported over 4 GiB", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_IMPORTED; e.e.Size = 1ull << 33; }, ZDR_BAD_ENTRY, 0},
      {"absurd size", 3, [](Entry& e) { e.e.Size = 1ull << 60; }, ZDR_FILE_TOO_LARGE, 0},
      {"over 4 GiB at ISO level 2", 2, [](Entry& e) { e.e.Size = 5ull << 30; }, 0, ZDR_FILE_TOO_LARGE},
      {"over the UDF file entry's extents", ZDR_FS_UDF102, [](Entry& e) { e.e.Size = 1ull << 45; }, 0, ZDR_FILE_TOO_LARGE},
      {"reference to an unknown object", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_RELATIVE; e.e.PositionRef = &objects[40]; }, 0, ZDR_BAD_REFERENCE},
      {"reference to itself", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_RELATIVE; e.e.PositionRef = e.e.Object; e.e.Position = 1; }, 0, ZDR_BAD_REFERENCE},
      {"fixed inside the descriptors", 1, [](Entry& e) { e.e.Position = 16; }, 0, ZDR_POSITION_CONFLICT},
      {"imported inside the track", 1, [](Entry& e) { e.e.Flags = ZDR_ENTRY_IMPORTED; e.e.Position = 500; }, 0, ZDR_POSITION_CONFLICT},
  };
  for (auto& c : cases) {
    TUdfParams p = Params(c.fs);
    Layout run(p);
    ASSERT_NE(run.h, 0u) << c.what;
    ASSERT_EQ(udfStartAllFileDir(run.h), 0);
    Entry e(&objects[1], false, u"file.bin", 4096);
    c.change(e);
    EXPECT_EQ(udfSendFileDir(run.h, e.rec()), c.atSend) << c.what;
    if (c.atSend == 0) {
      EXPECT_EQ(udfEndAllFileDir(run.h), c.atEnd) << c.what;
    }
  }
}

TEST(ZederuApi, HostileTreesGiveErrors) {
  TUdfParams p = Params();
  {  // a parent that was never sent
    Layout run(p);
    udfStartAllFileDir(run.h);
    EXPECT_EQ(udfSetParentDirectory(run.h, &objects[9]), ZDR_UNKNOWN_FOLDER);
    EXPECT_EQ(udfSendFileDir(run.h, nullptr), ZDR_BAD_ARGUMENT);
  }
  {  // the same object twice
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry a(&objects[1], false, u"a");
    Entry b(&objects[1], false, u"b");
    EXPECT_EQ(udfSendFileDir(run.h, a.rec()), 0);
    EXPECT_EQ(udfSendFileDir(run.h, b.rec()), ZDR_DUPLICATE_OBJECT);
  }
  {  // two references that point at each other
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry a(&objects[1], false, u"a", 2048);
    Entry b(&objects[2], false, u"b", 2048);
    a.e.Flags = b.e.Flags = ZDR_ENTRY_RELATIVE;
    a.e.PositionRef = &objects[2];
    b.e.PositionRef = &objects[1];
    EXPECT_EQ(udfSendFileDir(run.h, a.rec()), 0);
    EXPECT_EQ(udfSendFileDir(run.h, b.rec()), 0);
    EXPECT_EQ(udfEndAllFileDir(run.h), ZDR_BAD_REFERENCE);
  }
  {  // a hundred thousand nested folders: no recursion to overflow; the ISO 9660 path table
     // cannot number them, UDF alone can
    for (uint32_t fs : {1u, uint32_t(ZDR_FS_UDF102)}) {
      TUdfParams q = Params(fs);
      Layout run(q);
      udfStartAllFileDir(run.h);
      std::vector<int> deep(100000);
      for (auto& d : deep) {
        Entry e(&d, true, u"d");
        ASSERT_EQ(udfSendFileDir(run.h, e.rec()), 0);
        ASSERT_EQ(udfSetParentDirectory(run.h, &d), 0);
      }
      EXPECT_EQ(udfEndAllFileDir(run.h), fs == 1 ? ZDR_BAD_ENTRY : 0);
    }
  }
  {  // two fixed files on the same sectors
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry a(&objects[1], false, u"a", 10 * 2048);
    Entry b(&objects[2], false, u"b", 2048);
    a.e.Position = 300;
    b.e.Position = 305;
    udfSendFileDir(run.h, a.rec());
    udfSendFileDir(run.h, b.rec());
    EXPECT_EQ(udfEndAllFileDir(run.h), ZDR_POSITION_CONFLICT);
  }
}

// Video CD control files and segments at the sectors asked for, on a Mode 2 track; free files
// fill in around them; every file's first sector is handed out in ascending order.
TEST(ZederuApi, FixedPositionsLandWhereAsked) {
  TUdfParams p = Params(1, 2336);
  p.ModeFlags = ZDR_MODE_XA | ZDR_MODE_VERSIONS;
  Layout run(p);
  ASSERT_NE(run.h, 0u);
  udfStartAllFileDir(run.h);
  Entry vcd(&objects[20], true, u"VCD");
  Entry seg(&objects[21], true, u"SEGMENT");
  ASSERT_EQ(udfSendFileDir(run.h, vcd.rec()), 0);
  ASSERT_EQ(udfSendFileDir(run.h, seg.rec()), 0);
  struct Fixed { const char16_t* name; uint32_t at; uint64_t size; void* parent; uint16_t flags; } fixed[] = {
      {u"PSD.VCD", 184, 3000, &objects[20], ZDR_ENTRY_VCDDIR},
      {u"LOT.VCD", 152, 65536, &objects[20], ZDR_ENTRY_VCDDIR},
      {u"ENTRIES.VCD", 151, 2048, &objects[20], ZDR_ENTRY_VCDDIR},
      {u"INFO.VCD", 150, 2048, &objects[20], ZDR_ENTRY_VCDDIR},
      {u"ITEM0001.MPG", 1500, 100 * 2324, &objects[21], ZDR_ENTRY_FORM2},
      {u"ITEM0002.MPG", 1650, 10 * 2324 + 1, &objects[21], ZDR_ENTRY_FORM2},
  };
  int i = 0;
  for (auto& f : fixed) {
    udfSetParentDirectory(run.h, f.parent);
    Entry e(&objects[i++], false, f.name, f.size);
    e.e.Position = f.at;
    e.e.Flags = f.flags;
    ASSERT_EQ(udfSendFileDir(run.h, e.rec()), 0);
  }
  udfSetParentDirectory(run.h, nullptr);
  Entry freeFile(&objects[30], false, u"readme.txt", 5000);
  ASSERT_EQ(udfSendFileDir(run.h, freeFile.rec()), 0);
  ASSERT_EQ(udfEndAllFileDir(run.h), 0);
  TUdfInfos infos{};
  ASSERT_EQ(udfGetInfos(run.h, &infos), 0);
  auto pos = Positions(run.h);
  ASSERT_EQ(pos.size(), 7u);
  std::map<void*, uint32_t> at;
  for (size_t k = 0; k < pos.size(); ++k) {
    at[pos[k].Object] = pos[k].FirstSector;
    if (k != 0) {
      EXPECT_LT(pos[k - 1].FirstSector, pos[k].FirstSector);
    }
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(at[&objects[k]], fixed[k].at) << k;
  EXPECT_LT(at[&objects[30]], 150u);  // the free file fills the hole before the control files
  EXPECT_EQ(infos.TotalSectors, 1650u + 11u + 1u);
  EXPECT_EQ(infos.StartSectors, pos.front().FirstSector);

  // Sector 16 is the primary volume descriptor in a Form 1 sector with its sub-header.
  std::vector<uint8_t> s(2336);
  ASSERT_EQ(udfGetStartSectors(run.h, 16, 1, s.data()), 0);
  EXPECT_EQ(s[2], 0x08);
  EXPECT_EQ(std::memcmp(s.data(), s.data() + 4, 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 8 + 1, "CD001", 5), 0);
  EXPECT_EQ(std::memcmp(s.data() + 8 + 1024, "CD-XA001", 8), 0);
  // EDC: CRC-32 (reversed 0xD8018001) over sub-header and data, stored little-endian.
  auto edc = [](const uint8_t* d, size_t n) {
    uint32_t r = 0;
    for (size_t k = 0; k < n; ++k) {
      r ^= d[k];
      for (int b = 0; b < 8; ++b) r = (r >> 1) ^ ((r & 1) ? 0xD8018001u : 0);
    }
    return r;
  };
  uint32_t stored = s[2056] | (s[2057] << 8) | (s[2058] << 16) | (uint32_t(s[2059]) << 24);
  EXPECT_EQ(stored, edc(s.data(), 2056));
  // P and Q parity: every codeword's two syndromes are zero (check matrix rows 1...1 and
  // a^(n-1)...a^0 over GF(2^8) with x^8+x^4+x^3+x^2+1), the header counting as zero.
  std::vector<uint8_t> raw(2340, 0);
  std::memcpy(raw.data() + 4, s.data(), 2336);
  auto mul = [](uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
      b >>= 1;
    }
    return r;
  };
  auto syndromesZero = [&](const std::vector<size_t>& idx) {
    uint8_t s0 = 0, s1 = 0;
    for (size_t k = 0; k < idx.size(); ++k) {
      s0 ^= raw[idx[k]];
      s1 = static_cast<uint8_t>(mul(s1, 2) ^ raw[idx[k]]);  // Horner: sum c_k a^(n-1-k)
    }
    return s0 == 0 && s1 == 0;
  };
  int badP = 0, badQ = 0;
  for (size_t major = 0; major < 86; ++major) {
    std::vector<size_t> idx;
    for (size_t m = 0; m < 26; ++m) idx.push_back(major + 86 * m);
    badP += !syndromesZero(idx);
  }
  for (size_t major = 0; major < 52; ++major) {
    std::vector<size_t> idx;
    for (size_t m = 0; m < 43; ++m) idx.push_back(((major >> 1) * 86 + (major & 1) + 88 * m) % 2236);
    idx.push_back(2236 + major);
    idx.push_back(2236 + 52 + major);
    badQ += !syndromesZero(idx);
  }
  EXPECT_EQ(badP, 0);
  EXPECT_EQ(badQ, 0);

  // The last sector of a Form 2 segment: sub-header Form 2 with end of record and file; the
  // caller's data stays, EDC over 2332 bytes.
  std::vector<uint8_t> f(2336, 0);
  std::memset(f.data() + 8, 0x5A, 2324);
  ASSERT_EQ(udfConvertFileData(run.h, &objects[4], 1599, 1, f.data()), 0);
  EXPECT_EQ(f[2], 0x20 | 0x81);
  EXPECT_EQ(f[8 + 2323], 0x5A);
  stored = f[2332] | (f[2333] << 8) | (f[2334] << 16) | (uint32_t(f[2335]) << 24);
  EXPECT_EQ(stored, edc(f.data(), 2332));
  // A gap sector is an empty Form 2 sector.
  std::vector<uint8_t> g(2336, 0xEE);
  ASSERT_EQ(udfConvertFileData(run.h, &objects[4], 1000, 1, g.data()), 0);
  EXPECT_EQ(g[2], 0x20);
  EXPECT_EQ(g[100], 0);
}

// Files placed relative to a reference (DVD-Video) keep their offsets; the group goes where all
// of it fits; higher priorities come first; empty and imported files get no position.
TEST(ZederuApi, RelativeGroupsPrioritiesAndEmptyFiles) {
  TUdfParams p = Params(1 | ZDR_FS_UDF102);
  p.StartAddress = 1000;
  Layout run(p);
  udfStartAllFileDir(run.h);
  Entry low(&objects[0], false, u"low.bin", 3 * 2048);
  Entry high(&objects[1], false, u"high.bin", 2048);
  high.e.Priority = 100;
  Entry empty(&objects[2], false, u"empty", 0);
  Entry imported(&objects[3], false, u"old.bin", 4096);
  imported.e.Flags = ZDR_ENTRY_IMPORTED;
  imported.e.Position = 200;  // an earlier session's extent below the track start
  Entry anchor(&objects[4], false, u"VIDEO_TS.IFO", 2 * 2048);
  anchor.e.Flags = ZDR_ENTRY_RELATIVE | ZDR_ENTRY_DVD_IFO;
  Entry vob(&objects[5], false, u"VIDEO_TS.VOB", 5 * 2048);
  vob.e.Flags = ZDR_ENTRY_RELATIVE | ZDR_ENTRY_DVD_VOB;
  vob.e.Position = 4;
  vob.e.PositionRef = &objects[4];
  Entry bup(&objects[6], false, u"VIDEO_TS.BUP", 2 * 2048);
  bup.e.Flags = ZDR_ENTRY_RELATIVE | ZDR_ENTRY_DVD_BUP;
  bup.e.Position = 9;
  bup.e.PositionRef = &objects[4];
  for (Entry* e : {&low, &high, &empty, &imported, &vob, &anchor, &bup}) {
    ASSERT_EQ(udfSendFileDir(run.h, e->rec()), 0);
  }
  ASSERT_EQ(udfEndAllFileDir(run.h), 0);
  auto pos = Positions(run.h);
  ASSERT_EQ(pos.size(), 5u);
  std::map<void*, uint32_t> at;
  for (auto& x : pos) at[x.Object] = x.FirstSector;
  EXPECT_EQ(pos.front().Object, &objects[1]);
  EXPECT_EQ(at[&objects[5]], at[&objects[4]] + 4);
  EXPECT_EQ(at[&objects[6]], at[&objects[4]] + 9);
  EXPECT_EQ(at.count(&objects[2]), 0u);
  EXPECT_EQ(at.count(&objects[3]), 0u);
}

// A Form 2 link file (imported) whose data lie after the track, in a later track of the disc (a
// Video CD's MPEG track), is taken; one whose data would lie inside the track's own sectors is
// refused. (Other imported files must lie before the track: "imported inside the track" above.)
TEST(ZederuApi, LinksIntoLaterTracksAreTakenAndLinksIntoTheTrackRefused) {
  for (const uint32_t position : {5000u, 20u}) {
    SCOPED_TRACE(position);
    TUdfParams p = Params(1);
    p.SectorSize = 2336;
    p.ModeFlags |= ZDR_MODE_XA;
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry file(&objects[0], false, u"a.bin", 3 * 2048);
    Entry link(&objects[1], false, u"AVSEQ01.DAT", 2324 * 100);
    link.e.Flags = ZDR_ENTRY_IMPORTED | ZDR_ENTRY_FORM2;
    link.e.Position = position;
    for (Entry* e : {&file, &link}) ASSERT_EQ(udfSendFileDir(run.h, e->rec()), 0);
    if (position == 5000u) {
      ASSERT_EQ(udfEndAllFileDir(run.h), 0);
      EXPECT_LT(Positions(run.h).back().FirstSector, 5000u);
    } else {
      EXPECT_EQ(udfEndAllFileDir(run.h), ZDR_POSITION_CONFLICT);
    }
  }
}

// Name requests: a Joliet name over 64 characters is asked for; a cancel ends the layout; an
// ISO level 1 name is asked for as an 8-bit name.
TEST(ZederuApi, NameRequests) {
  struct Seen {
    std::vector<uint32_t> kinds, extras;
    bool cancel = false;
  } seen;
  auto routine = [](TUdfNameRequest* r) {
    auto* s = static_cast<Seen*>(r->UserValue);
    s->kinds.push_back(r->Kind);
    s->extras.push_back(r->Extra);
    if (s->cancel) r->Cancel = -1;
  };
  TUdfParams p = Params(1 | ZDR_FS_JOLIET);
  p.UserValue = &seen;
  p.NameRoutine = routine;
  {
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry e(&objects[0], false, std::u16string(80, u'n') + u".txt", 1);
    ASSERT_EQ(udfSendFileDir(run.h, e.rec()), 0);
    ASSERT_EQ(seen.kinds.size(), 2u);
    EXPECT_EQ(seen.kinds[0], 0u);
    EXPECT_EQ(seen.extras[0], 64u);
    EXPECT_EQ(seen.kinds[1], 1u);
    EXPECT_EQ(seen.extras[1], 12u);
  }
  seen.cancel = true;
  {
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry e(&objects[0], false, std::u16string(80, u'n'), 1);
    EXPECT_EQ(udfSendFileDir(run.h, e.rec()), ZDR_CANCELLED);
  }
}

// The track may start anywhere on the disc: descriptors carry absolute addresses, positions stay
// counted from the track's first sector.
TEST(ZederuApi, AddressesAreAbsolute) {
  TUdfParams p = Params(1);
  p.StartAddress = 20000;
  Layout run(p);
  udfStartAllFileDir(run.h);
  Entry e(&objects[0], false, u"a.bin", 2048);
  udfSendFileDir(run.h, e.rec());
  Entry fixed(&objects[1], false, u"b.bin", 2048);
  fixed.e.Position = 20100;
  udfSendFileDir(run.h, fixed.rec());
  ASSERT_EQ(udfEndAllFileDir(run.h), 0);
  auto pos = Positions(run.h);
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[1].FirstSector, 100u);
  std::vector<uint8_t> pvd(2048);
  ASSERT_EQ(udfGetStartSectors(run.h, 16, 1, pvd.data()), 0);
  auto descriptor = orv::discrec::TIsoVolumeDescriptor::Decode(orv::discrec::TByteWindow(pvd.data(), pvd.size()));
  ASSERT_TRUE(descriptor);
  EXPECT_GE(descriptor->root.extent, 20016u);
  uint32_t space = descriptor->volumeSpaceSize;
  TUdfInfos infos{};
  udfGetInfos(run.h, &infos);
  EXPECT_EQ(space, 20000u + infos.TotalSectors);
}

}  // namespace

namespace {

// The directory records of one name in an ISO 9660 directory sector: their data lengths.
std::vector<uint32_t> RecordLengths(const std::vector<uint8_t>& dir, const std::string& id) {
  using namespace orv::discrec;
  std::vector<uint32_t> out;
  for (size_t pos = 0; pos < dir.size();) {
    auto r = TIsoDirRecord::Decode(TByteWindow(dir.data() + pos, dir.size() - pos));
    if (!r) break;
    pos += r->Size();
    if (std::string(reinterpret_cast<const char*>(r->identifier.data()), r->identifier.size()) == id)
      out.push_back(r->dataLength);
  }
  return out;
}

// Levels 1 and 2 record a file of up to 4 GiB - 1 in one extent; level 3 splits what is larger
// than 4 GiB - 2048 into extents of whole sectors.
TEST(ZederuApi, FileUpToFourGiBIsOneExtentBelowLevelThree) {
  struct Case {
    uint32_t level;
    uint64_t size;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {1, 0xFFFFF800ull, {0xFFFFF800u}},
      {1, 0xFFFFF801ull, {0xFFFFF801u}},
      {2, 0xFFFFFFFFull, {0xFFFFFFFFu}},
      {3, 0xFFFFF800ull, {0xFFFFF800u}},
      {3, 0xFFFFF801ull, {0xFFFFF800u, 1u}},
      {3, 0xFFFFFFFFull, {0xFFFFF800u, 0x7FFu}},
  };
  for (const auto& c : cases) {
    TUdfParams p = Params(c.level);
    Layout run(p);
    udfStartAllFileDir(run.h);
    Entry e(&objects[0], false, u"BIG.BIN", c.size);
    ASSERT_EQ(udfSendFileDir(run.h, e.rec()), 0);
    ASSERT_EQ(udfEndAllFileDir(run.h), 0) << c.level << " " << c.size;
    std::vector<uint8_t> pvd(2048), dir(2048);
    ASSERT_EQ(udfGetStartSectors(run.h, 16, 1, pvd.data()), 0);
    uint32_t root = pvd[158] | (pvd[159] << 8) | (pvd[160] << 16) | (uint32_t(pvd[161]) << 24);
    ASSERT_EQ(udfGetStartSectors(run.h, root, 1, dir.data()), 0);
    EXPECT_EQ(RecordLengths(dir, "BIG.BIN"), c.lengths) << "level " << c.level << ", " << c.size << " bytes";
  }
}

std::string LastError(uint32_t h) {
  char text[512];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(udfGetLastError(h, text, sizeof text), 0);
  return text;
}

// A failed call leaves a text naming the file or folder and the limit crossed.
TEST(ZederuApi, FailuresSayWhatAndWhere) {
  struct Case {
    const char* what;
    uint32_t fs;
    std::function<int32_t(uint32_t)> run;  // returns the failing call's result
    int32_t code;
    std::vector<std::string> says;
  } cases[] = {
      {"file too large for level 2", 2,
       [](uint32_t h) {
         Entry d(&objects[10], true, u"Videos");
         udfSendFileDir(h, d.rec());
         udfSetParentDirectory(h, &objects[10]);
         Entry f(&objects[0], false, u"film.mkv", 5ull << 30);
         udfSendFileDir(h, f.rec());
         return udfEndAllFileDir(h);
       },
       ZDR_FILE_TOO_LARGE,
       {"\"/Videos/film.mkv\"", "5,368,709,120 bytes", "level 2", "4,294,967,295", "level 3 takes larger files",
        "UDF without ISO 9660"}},
      {"70,000 folders on ISO 9660", 1,
       [](uint32_t h) {
         static std::vector<int> many(70000);
         for (auto& d : many) {
           Entry e(&d, true, u"d");
           udfSendFileDir(h, e.rec());
         }
         return udfEndAllFileDir(h);
       },
       ZDR_BAD_ENTRY, {"70,001 folders", "65,535"}},
      {"two fixed files on the same sectors", 1,
       [](uint32_t h) {
         Entry a(&objects[1], false, u"first.bin", 10 * 2048);
         Entry b(&objects[2], false, u"second.bin", 2048);
         a.e.Position = 300;
         b.e.Position = 305;
         udfSendFileDir(h, a.rec());
         udfSendFileDir(h, b.rec());
         return udfEndAllFileDir(h);
       },
       ZDR_POSITION_CONFLICT, {"\"/first.bin\"", "\"/second.bin\"", "300-309", "305-305"}},
      {"object sent twice", 1,
       [](uint32_t h) {
         Entry a(&objects[1], false, u"a.txt");
         Entry b(&objects[1], false, u"b.txt");
         udfSendFileDir(h, a.rec());
         return udfSendFileDir(h, b.rec());
       },
       ZDR_DUPLICATE_OBJECT, {"\"/b.txt\"", "sent before"}},
      {"too large for a UDF file entry", ZDR_FS_UDF102,
       [](uint32_t h) {
         Entry f(&objects[0], false, u"huge.bin", 1ull << 45);
         udfSendFileDir(h, f.rec());
         return udfEndAllFileDir(h);
       },
       ZDR_FILE_TOO_LARGE, {"\"/huge.bin\"", "35,184,372,088,832 bytes", "UDF", "117 extents"}},
      {"sectors outside the leading area", 1,
       [](uint32_t h) {
         udfEndAllFileDir(h);
         uint8_t buf[2048];
         return udfGetStartSectors(h, 5000, 1, buf);
       },
       ZDR_BAD_SECTOR_RANGE, {"udfGetStartSectors", "5,000"}},
  };
  for (auto& c : cases) {
    TUdfParams p = Params(c.fs);
    Layout run(p);
    ASSERT_EQ(udfStartAllFileDir(run.h), 0);
    EXPECT_EQ(LastError(run.h), "") << c.what;
    EXPECT_EQ(c.run(run.h), c.code) << c.what;
    std::string text = LastError(run.h);
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << c.what << ": " << text;
  }
  // Refused parameters: the text of the thread's last failed udfInit (handle 0).
  TUdfParams p = Params();
  p.BootSectors = 5;
  p.BootEmulation = 2;
  p.BootObject = &objects[0];
  EXPECT_EQ(udfInit(&p), 0u);
  EXPECT_NE(LastError(0).find("floppy"), std::string::npos) << LastError(0);
  // Unknown handles and missing buffers are answered; a short buffer cuts on a character.
  char small[8];
  EXPECT_EQ(udfGetLastError(0xDEADBEEFu, small, sizeof small), ZDR_BAD_HANDLE);
  EXPECT_EQ(udfGetLastError(0, small, 0), ZDR_BAD_ARGUMENT);
  EXPECT_EQ(udfGetLastError(0, nullptr, 10), ZDR_BAD_ARGUMENT);
  Layout run(Params(2));
  udfStartAllFileDir(run.h);
  Entry f(&objects[0], false, u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5ull << 30);
  udfSendFileDir(run.h, f.rec());
  EXPECT_EQ(udfEndAllFileDir(run.h), ZDR_FILE_TOO_LARGE);
  char nine[9];  // 'file "/é' and the first byte of the next é: cut before that é
  ASSERT_EQ(udfGetLastError(run.h, nine, sizeof nine), 0);
  EXPECT_EQ(std::string(nine), "file \"/");
  char ten[10];
  ASSERT_EQ(udfGetLastError(run.h, ten, sizeof ten), 0);
  EXPECT_EQ(std::string(ten), "file \"/\xC3\xA9");
}

// Files beyond ISO 9660's eight directory levels or 255-character paths, or Joliet's
// 240-character paths, are laid out and counted (the caller tells the user): each count on both
// sides of its limit, the version suffix, the first such file, and UDF alone counting nothing.
TEST(ZederuApi, PathLimitsAreCounted) {
  const std::u16string folder31(31, u'd'), folder60(60, u'j');
  struct Case {
    const char* what;
    uint32_t fs;
    bool versions;
    std::vector<std::u16string> folders;  // nested, the first in the root
    std::vector<std::u16string> files;    // in the deepest folder
    uint32_t files_, deep, iso, joliet;
  } cases[] = {
      {"seven folders: eight levels", 2 | ZDR_FS_JOLIET, false, std::vector<std::u16string>(7, u"d"), {u"f.txt"}, 0, 0, 0, 0},
      {"eight folders: nine levels", 2 | ZDR_FS_JOLIET, false, std::vector<std::u16string>(8, u"d"), {u"f.txt", u"g.txt"}, 2, 2, 0, 0},
      {"eight folders on level 1", 1, false, std::vector<std::u16string>(8, u"d"), {u"f.txt"}, 1, 1, 0, 0},
      // 7 x (31 + 1) + 31 = 255 characters; the version makes it 257.
      {"ISO path of 255", 2, false, std::vector<std::u16string>(7, folder31), {std::u16string(27, u'f') + u".txt"}, 0, 0, 0, 0},
      {"ISO path of 257 with versions", 2, true, std::vector<std::u16string>(7, folder31),
       {std::u16string(27, u'f') + u".txt"}, 1, 0, 1, 0},
      // 3 x (60 + 1) + 57 = 240 Joliet characters; ISO 9660 cuts the names to 31.
      {"Joliet path of 240", 2 | ZDR_FS_JOLIET, false, std::vector<std::u16string>(3, folder60),
       {std::u16string(53, u'f') + u".txt"}, 0, 0, 0, 0},
      {"Joliet path of 241", 2 | ZDR_FS_JOLIET, false, std::vector<std::u16string>(3, folder60),
       {std::u16string(54, u'f') + u".txt"}, 1, 0, 0, 1},
      {"forty folders", 2 | ZDR_FS_JOLIET | ZDR_FS_UDF201, false, std::vector<std::u16string>(40, u"folder0000"),
       {u"deepfile.txt"}, 1, 1, 1, 1},
      {"forty folders on UDF alone", ZDR_FS_UDF201, false, std::vector<std::u16string>(40, u"folder0000"),
       {u"deepfile.txt"}, 0, 0, 0, 0},
  };
  static int folders[64], files[4];
  for (const auto& c : cases) {
    TUdfParams p = Params(c.fs);
    if (c.versions) p.ModeFlags |= ZDR_MODE_VERSIONS;
    Layout run(p);
    ASSERT_EQ(udfStartAllFileDir(run.h), 0);
    TUdfPathLimits limits{};
    EXPECT_EQ(udfGetPathLimits(run.h, &limits), ZDR_BAD_SEQUENCE) << c.what;
    // A shallow file first: it is never the first one counted.
    Entry top(&files[3], false, u"top.txt", 10);
    ASSERT_EQ(udfSendFileDir(run.h, top.rec()), 0);
    for (size_t i = 0; i < c.folders.size(); ++i) {
      Entry d(&folders[i], true, c.folders[i]);
      ASSERT_EQ(udfSendFileDir(run.h, d.rec()), 0) << c.what;
      ASSERT_EQ(udfSetParentDirectory(run.h, &folders[i]), 0);
    }
    for (size_t i = 0; i < c.files.size(); ++i) {
      Entry f(&files[i], false, c.files[i], 100);
      ASSERT_EQ(udfSendFileDir(run.h, f.rec()), 0) << c.what;
    }
    ASSERT_EQ(udfEndAllFileDir(run.h), 0) << c.what << ": " << LastError(run.h);
    ASSERT_EQ(udfGetPathLimits(run.h, &limits), 0) << c.what;
    EXPECT_EQ(limits.Files, c.files_) << c.what;
    EXPECT_EQ(limits.DeepFiles, c.deep) << c.what;
    EXPECT_EQ(limits.LongIsoPaths, c.iso) << c.what;
    EXPECT_EQ(limits.LongJolietPaths, c.joliet) << c.what;
    EXPECT_EQ(limits.First, c.files_ ? static_cast<void*>(&files[0]) : nullptr) << c.what;
    // The tree is laid out whole all the same: every file has its place.
    EXPECT_EQ(Positions(run.h).size(), c.files.size() + 1) << c.what;
    EXPECT_EQ(udfGetPathLimits(run.h, nullptr), ZDR_BAD_ARGUMENT);
  }
  TUdfPathLimits limits{};
  EXPECT_EQ(udfGetPathLimits(0xDEADBEEFu, &limits), ZDR_BAD_HANDLE);
}

// Utf16Less orders as operator< does, wherever two names first differ (inside or after the
// eight-byte steps) and whatever the byte order of the differing units (U+0100 after U+00FF, a
// surrogate before U+E000).
TEST(ZederuText, Utf16OrderIsCodeUnitOrder) {
  const std::u16string base = u"jjjjjjjjjjjjjjjjjjjj";
  std::vector<std::u16string> names = {u"", u"j", base, base + u"~1.txt", base + u"~10.txt"};
  for (char16_t unit : {char16_t(0x00FF), char16_t(0x0100), char16_t(0xD800), char16_t(0xE000), u'a', u'z'})
    for (size_t at : {0, 1, 3, 4, 5, 7, 8, 11, 16, 19, 20}) {
      std::u16string n = base;
      if (at < n.size()) n[at] = unit; else n += unit;
      names.push_back(n);
      names.push_back(n.substr(0, at + 1));
    }
  for (const auto& a : names)
    for (const auto& b : names)
      EXPECT_EQ(zederu::Utf16Less(a, b), a < b) << zederu::Utf8FromUtf16(a) << " / " << zederu::Utf8FromUtf16(b);
}

// The one UTF-8 reader: well-formed sequences become their character, every other byte stands
// for the Latin-1 character of its number (never a lone surrogate or a different character).
TEST(ZederuText, Utf8ReaderTakesMalformedBytesOneByOne) {
  struct Case {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"plain.txt", u"plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"},
      {"latin1_\xE9t\xE9.txt", u"latin1_\u00e9t\u00e9.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80\xBF", u"\u0080\u00bf"},                  // stray continuation bytes
      {"\xE6\x97", u"\u00e6\u0097"},                  // cut short at the end
      {"\xE6" "a" "\x97", u"\u00e6a\u0097"},          // lead byte without continuation
      {"\xC0\xAF", u"\u00c0\u00af"},                  // overlong '/'
      {"\xE0\x80\xAF", u"\u00e0\u0080\u00af"},        // overlong, three bytes
      {"\xF0\x80\x80\xAF", u"\u00f0\u0080\u0080\u00af"},
      {"\xED\xA0\x80", u"\u00ed\u00a0\u0080"},        // a surrogate's encoding
      {"\xF4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // past U+10FFFF
      {"\xFF\xFE", u"\u00ff\u00fe"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(zederu::Utf16FromUtf8(c.in) == c.out) << c.in;
    EXPECT_EQ(zederu::Utf8FromUtf16(zederu::Utf16FromUtf8(c.in)).find('\xED'), std::string::npos) << c.in;
  }
}

}  // namespace
