/*
 * Converts between the text lists of a Block and CD-Text packs of 18 bytes: four header bytes, 12
 * bytes of text and a CRC. Encoding joins the texts of one type into a NUL-separated stream, cuts
 * it into packs and ends with three size packs; decoding rebuilds the streams and splits them
 * again. Lists are indexed by track number, with entry 0 for the disc. Texts are UTF-8 in a Block
 * and ISO 8859-1 in the packs.
 */
#include "platform/vdrive/CdTextPacks.h"

#include "platform/vdrive/SectorCodec.h"

#include <array>
#include <cstring>

namespace orv::vdrive::cdtext {

// Two-byte sequences are decoded and kept when below 0x100: C3 A9 gives 3 << 6 | 0x29 = E9. Higher
// code points become a question mark.
std::string ToLatin1(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      unsigned cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
      // A longer sequence, or a lead byte cut off at the end, becomes one question mark: the
      // continuation bytes after it are skipped with it.
      out += '?';
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string FromLatin1(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// CRC over the first 16 bytes with polynomial 0x1021, starting from 0, stored inverted with the
// high byte first. It has to run after the header and text are in place.
void SetCrc(uint8_t* p) {
  uint16_t crc = 0;
  for (int i = 0; i < 16; ++i) {
    crc ^= static_cast<uint16_t>(p[i]) << 8;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  crc = static_cast<uint16_t>(~crc);
  p[16] = static_cast<uint8_t>(crc >> 8);
  p[17] = static_cast<uint8_t>(crc);
}

std::vector<std::string>* Field(Block& b, uint8_t type) {
  switch (type) {
    case Title: return &b.title;
    case Performer: return &b.performer;
    case Songwriter: return &b.songwriter;
    case Composer: return &b.composer;
    case Arranger: return &b.arranger;
    case Message: return &b.message;
    default: return nullptr;
  }
}

}  // namespace

bool PackCrcOk(const uint8_t* pack) {
  uint8_t copy[18];
  std::memcpy(copy, pack, 18);
  SetCrc(copy);
  return copy[16] == pack[16] && copy[17] == pack[17];
}

std::vector<uint8_t> EncodePacks(const Block& in) {
  Block block = in;
  const int entries = block.lastTrack + 1;
  std::vector<uint8_t> out;
  std::array<int, 16> packCount{};
  uint8_t seq = 0;
  const uint8_t types[] = {Title, Performer, Songwriter, Composer, Arranger, Message};
  for (uint8_t type : types) {
    std::vector<std::string>* f = Field(block, type);
    bool any = false;
    for (const auto& s : *f) any = any || !s.empty();
    if (!any) continue;
    // The text stream of this type: entry 0 (disc), then tracks first..last, each NUL-ended.
    std::string stream;
    std::vector<int> entryOf;  // entry number at each stream byte
    for (int e = 0; e < entries; ++e) {
      if (e != 0 && e < block.firstTrack) continue;
      std::string t = e < static_cast<int>(f->size()) ? ToLatin1((*f)[e]) : std::string();
      for (size_t i = 0; i <= t.size(); ++i) entryOf.push_back(e);
      stream += t;
      stream += '\0';
    }
    size_t pos = 0;
    while (pos < stream.size()) {
      uint8_t p[18] = {};
      p[0] = type;
      p[1] = static_cast<uint8_t>(entryOf[pos]);
      p[2] = seq++;
      // Characters of the current entry already in earlier packs (0-15; 15 means 15 or more).
      int before = 0;
      // A text of 30 characters starting a stream is cut at 12 and 24: its second pack stores 12
      // here and its third stores 15, the cap for 24.
      for (size_t k = pos; k > 0 && entryOf[k - 1] == entryOf[pos]; --k) ++before;
      p[3] = static_cast<uint8_t>(before > 15 ? 15 : before);  // block 0, single-byte characters
      size_t n = std::min<size_t>(12, stream.size() - pos);
      std::memcpy(p + 4, stream.data() + pos, n);
      pos += n;
      SetCrc(p);
      out.insert(out.end(), p, p + 18);
      ++packCount[type - 0x80];
    }
  }
  // Size information: three packs of 12 bytes of a 36-byte record.
  uint8_t info[36] = {};
  info[0] = 0x00;  // character code ISO 8859-1
  info[1] = static_cast<uint8_t>(block.firstTrack);
  info[2] = static_cast<uint8_t>(block.lastTrack);
  info[3] = 0x00;  // no copyright flags
  packCount[SizeInfo - 0x80] = 3;
  for (int t = 0; t < 16; ++t) info[4 + t] = static_cast<uint8_t>(packCount[t]);
  // The three size packs take seq, seq + 1 and seq + 2: after five text packs (0 to 4) the last
  // number is 7.
  info[20] = static_cast<uint8_t>(seq + 2);  // last sequence number of block 0
  info[28] = 0x09;                           // language code of block 0: English
  for (int k = 0; k < 3; ++k) {
    uint8_t p[18] = {};
    p[0] = SizeInfo;
    p[1] = static_cast<uint8_t>(k);
    p[2] = seq++;
    std::memcpy(p + 4, info + 12 * k, 12);
    SetCrc(p);
    out.insert(out.end(), p, p + 18);
  }
  return out;
}

Block DecodePacks(const std::vector<uint8_t>& packs) {
  Block b;
  b.firstTrack = 1;
  b.lastTrack = 0;
  std::array<std::string, 16> streams;
  std::array<int, 16> firstEntry{};
  std::array<bool, 16> seen{};
  for (size_t off = 0; off + 18 <= packs.size(); off += 18) {
    const uint8_t* p = packs.data() + off;
    if (!PackCrcOk(p)) continue;
    if (p[0] < 0x80 || p[0] > 0x8F) continue;
    if ((p[3] & 0x70) != 0) continue;  // other blocks
    int t = p[0] - 0x80;
    if (p[0] == SizeInfo) {
      if (p[1] == 0) {
        b.firstTrack = p[5];
        b.lastTrack = p[6];
      }
      continue;
    }
    // Only the first pack of a type tells where its stream begins; from there entries are counted
    // by their NULs.
    if (!seen[t]) {
      seen[t] = true;
      firstEntry[t] = p[1] & 0x7F;
    }
    streams[t].append(reinterpret_cast<const char*>(p + 4), 12);
  }
  for (int t = 0; t < 16; ++t) {
    if (!seen[t]) continue;
    std::vector<std::string>* f = Field(b, static_cast<uint8_t>(0x80 + t));
    if (!f) continue;
    int entry = firstEntry[t];
    std::string cur;
    for (char c : streams[t]) {
      if (c != '\0') {
        cur += c;
        continue;
      }
      if (entry > 99) break;
      if (static_cast<int>(f->size()) <= entry) f->resize(entry + 1);
      (*f)[entry] = FromLatin1(cur);
      cur.clear();
      // Follows EncodePacks, which leaves out the numbers between the disc entry and the first
      // track: with first track 5 the entries run 0, 5, 6.
      entry = entry == 0 ? std::max(1, b.firstTrack) : entry + 1;
      // The zeros that fill up the last pack would otherwise count as further empty entries.
      if (b.lastTrack > 0 && entry > b.lastTrack) break;
    }
  }
  // No size pack gave the last track, so it follows from the longer of the title and performer
  // lists, less the disc entry, and is at least 1.
  if (b.lastTrack == 0) {
    b.lastTrack = static_cast<int>(std::max(b.title.size(), b.performer.size())) - 1;
    if (b.lastTrack < 1) b.lastTrack = 1;
  }
  return b;
}

}  // namespace orv::vdrive::cdtext
