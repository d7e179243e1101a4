/*
 * Turns in-memory project descriptions into bytes, low byte first, in the layout of a requested
 * format version. WriteProject writes the header, then walks the order string and hands each track
 * to its writer; data tracks recurse through folders down to entries, and an image track starts
 * with a full audio track record. The writers append to one shared Bytes buffer, so the order of
 * the calls is the layout, and the version v decides which fields appear and how wide they are.
 */
#include "Fixtures.h"

#include <cstring>

namespace fixture {

// The bit pattern is copied with memcpy because reading a double through an integer pointer would
// break the aliasing rules.
void Bytes::dbl(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  i64(static_cast<std::int64_t>(bits));
}

void WriteEntry(Bytes& w, int v, const File& f) {
  w.u8(f.multiSession);
  w.str(f.fileName);
  w.str(f.shortName);
  if (v >= 32) w.str(f.destName);
  w.u32(f.attributes);
  // The size takes 64 bits from version 34 and 32 bits from 10 to 33, where only the low half of a
  // larger size survives.
  if (v >= 34) w.i64(f.size);
  else if (v >= 10) w.u32(static_cast<std::uint32_t>(f.size));
  if (v >= 10) w.dbl(f.date);
  // The fixed flag counts only from version 25; before that, multiSession alone decides whether a
  // position is written.
  const bool fixed = v >= 25 && f.fixed;
  if (v >= 25) {
    w.u8(f.fixed);
    w.u32(static_cast<std::uint32_t>(f.subheader));
    w.u32(static_cast<std::uint32_t>(f.extra));
  }
  if (v < 10 && (f.multiSession || fixed)) {
    w.u32(static_cast<std::uint32_t>(f.size));
    w.dbl(f.date);
  }
  if (f.multiSession || fixed) w.u32(f.position);
  if (v >= 20) w.u32(static_cast<std::uint32_t>(f.priority));
}

// The root is written with withNames false, so its record starts at the date; the recursion passes
// true for the folders below it. Subfolders come before files, each list after its count.
void WriteFolder(Bytes& w, int v, const Folder& f, bool withNames) {
  if (withNames) {
    w.str(f.name);
    w.str(f.shortName);
  }
  w.u32(f.dosDate);
  w.u32(static_cast<std::uint32_t>(f.subs.size()));
  for (const Folder& s : f.subs) WriteFolder(w, v, s, true);
  w.u32(static_cast<std::uint32_t>(f.files.size()));
  for (const File& e : f.files) WriteEntry(w, v, e);
}

namespace {
// Adds to the caller's totals, which must start at zero. The root itself is not counted: a root
// with one subfolder holding two files gives folders 1, files 2.
void Count(const Folder& f, std::uint32_t& folders, std::uint32_t& files) {
  files += static_cast<std::uint32_t>(f.files.size());
  for (const Folder& s : f.subs) {
    ++folders;
    Count(s, folders, files);
  }
}
}  // namespace

void WriteDataTrack(Bytes& w, int v, const DataTrack& t) {
  if (v > 8) {
    std::uint32_t folders = 0, files = 0;
    Count(t.root, folders, files);
    w.u32(files);
    w.u32(folders);
  }
  WriteFolder(w, v, t.root, false);
  w.str(t.volumeLabel);
  w.str(t.volumeLabel);
  for (const std::string& s : t.strings) w.str(s);
  for (double d : t.dates) w.dbl(d);
  w.u8(t.optionByte);
  if (v > 30) w.u32(t.fileSystems);
  if (v > 7) w.u16(t.isoOptions);
  if (v > 10) w.u16(t.dataType);
  if (v > 11) {
    w.u32(static_cast<std::uint32_t>(t.pregap));
    w.u32(static_cast<std::uint32_t>(t.postgap));
  }
  if (v > 12) {
    w.str(t.title);
    w.str(t.isrc);
  }
  if (v > 15) {
    w.u8(t.bootEmulation);
    w.u8(t.bootDrive);
    w.u8(t.bootFromImage);
    w.str(t.bootImage);
  }
  if (v > 17) {
    w.u32(static_cast<std::uint32_t>(t.imports.size()));
    for (const auto& [s, l, c] : t.imports) {
      w.u32(static_cast<std::uint32_t>(s));
      w.u32(static_cast<std::uint32_t>(l));
      w.u16(c);
    }
  }
  if (v > 18) {
    w.u8(t.filterMode);
    w.u8(t.excludeHidden);
    w.u8(t.excludeSystem);
    w.str(t.excludeText);
    w.u8(t.autorun);
    w.str(t.autorunIcon);
    w.str(t.autorunExe);
  }
  if (v > 23) w.u32(static_cast<std::uint32_t>(t.sessionStart));
  if (v > 24) {
    w.u8(t.setTrackSize);
    w.u32(t.trackSize);
  }
}

void WriteAudioTrack(Bytes& w, int v, const AudioTrack& t) {
  w.str(t.fileName);
  w.u8(t.copy);
  w.u8(t.preEmphasis);
  if (v >= 12) {
    w.u32(static_cast<std::uint32_t>(t.pregap));
    w.u32(static_cast<std::uint32_t>(t.postgap));
  }
  if (v >= 13) {
    w.str(t.title);
    w.str(t.isrc);
  }
  if (v >= 17) {
    w.u8(t.fromCD);
    // The three source fields exist only when the flag is set, so the record's length depends on
    // it.
    if (t.fromCD) {
      w.str("CDID");
      w.u32(1000);
      w.u8(3);
    }
  }
  if (v >= 21) {
    w.u32(static_cast<std::uint32_t>(t.indexes.size()));
    for (auto i : t.indexes) w.u32(static_cast<std::uint32_t>(i));
  }
  if (v >= 22) {
    // title, performer, songwriter, composer, message (arranger follows from 23)
    w.str(t.cdText[0]);
    w.str(t.cdText[1]);
    w.str(t.cdText[2]);
    w.str(t.cdText[3]);
    w.str(t.cdText[4]);
  }
  if (v >= 23) w.str(t.cdText[5]);
  if (v >= 33) {
    w.u8(t.pregapUser);
    w.u8(t.postgapUser);
  }
}

void WriteImageTrack(Bytes& w, int v, const ImageTrack& t) {
  WriteAudioTrack(w, v, t.audio);
  if (v >= 26) {
    w.u32(t.kind);
    w.u32(static_cast<std::uint32_t>(t.front));
    w.u32(static_cast<std::uint32_t>(t.rear));
  }
  if (v >= 27) w.u32(t.sectorMode);
  // Start and length are absent up to version 27, 32 bits wide in 28 alone, and 64 bits wide from
  // 29.
  if (v >= 29) {
    w.i64(t.start);
    w.i64(t.length);
  } else if (v == 28) {
    w.u32(static_cast<std::uint32_t>(t.start));
    w.u32(static_cast<std::uint32_t>(t.length));
  }
}

std::vector<std::uint8_t> WriteProject(int v, const Project& p) {
  Bytes w;
  w.raw("VCD", 3);
  w.u16(static_cast<std::uint16_t>(v));
  // Holds the place of the length at offset 5, after 3 signature bytes and 2 version bytes.
  if (v >= 15) w.u32(0);
  if (v >= 30) {
    w.u16(50);
    for (auto c : p.counts) w.u8(c);
    w.u16(p.writeCount);
    w.dbl(p.lastWritten);
    w.u32(p.capacity);
    w.u8(p.discType);
    w.u8(p.mediumKind);
    w.u8(p.mediumSize);
    // The field is always 24 bytes: a shorter recorder name is padded with zeros, a longer one is
    // cut.
    char id[24] = {};
    std::memcpy(id, p.recorder.data(), std::min<std::size_t>(24, p.recorder.size()));
    w.raw(id, 24);
    w.raw(p.address, 3);
  }
  if (v >= 12) w.u8(p.cdExtra);
  if (v >= 13) {
    w.str(p.title);
    w.str(p.artist);
    w.str(p.upc);
  }
  if (v >= 23)
    for (const std::string& s : p.cdText) w.str(s);
  w.u32(static_cast<std::uint32_t>(p.order.size()));
  for (char k : p.order) {
    switch (k) {
      case 'd': w.u8(1); WriteDataTrack(w, v, p.data); break;
      case 'a': w.u8(5); WriteAudioTrack(w, v, p.audio); break;
      case 'i': w.u8(6); WriteImageTrack(w, v, p.image); break;
      case 'c': w.u8(7); break;
      default: w.u8(static_cast<std::uint8_t>(k)); break;  // a kind byte as given
    }
  }
  if (v >= 15) {
    // The length can be known only now, and it counts the whole buffer, header included.
    const auto n = static_cast<std::uint32_t>(w.b.size());
    for (int i = 0; i < 4; ++i) w.b[5 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  }
  return w.b;
}

const std::vector<int>& Milestones() {
  static const std::vector<int> v = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                     22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  return v;
}

}  // namespace fixture
