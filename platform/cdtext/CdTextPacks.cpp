#include "platform/cdtext/CdTextPacks.h"

#include "platform/sectorcodec/SectorCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orv::vdrive::cdtext {

std::string ToLatin1(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += c == 0 ? '?' : static_cast<char>(c);   // a zero byte would end the text early
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      unsigned cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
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

void SetCrc(uint8_t* p) {
  const uint16_t crc = static_cast<uint16_t>(~codec::Crc16(p, 16));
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

TEncoded Encode(const Block& block, size_t maxPacks, bool blankEmpty) {
  TEncoded result;
  const int capacity = static_cast<int>(std::min<size_t>(maxPacks, 256));
  const int textBudget = std::max(0, capacity - 3);
  std::vector<uint8_t>& out = result.packs;
  std::array<int, 16> packCount{};
  int seq = 0;
  const uint8_t types[] = {Title, Performer, Songwriter, Composer, Arranger, Message};
  for (uint8_t type : types) {
    const std::vector<std::string>& f = *Field(const_cast<Block&>(block), type);
    // The entries of this type: 0 (the disc), then the tracks from the first on; 99 at most.
    std::vector<int> entries;
    const int last = std::max(block.lastTrack, static_cast<int>(f.size()) - 1);
    for (int e = 0; e <= last; ++e)
      if (e == 0 || e >= block.firstTrack) entries.push_back(e);
    std::vector<std::string> texts;
    bool any = false;
    for (int e : entries) {
      std::string t = e < static_cast<int>(f.size()) ? ToLatin1(f[static_cast<size_t>(e)]) : std::string();
      const bool blank = t.empty() || (blankEmpty && t.size() == 1 && t[0] == ' ');
      if (!blank) any = true;
      texts.push_back(blankEmpty && t.empty() ? std::string(1, ' ') : std::move(t));
    }
    if (!any) continue;
    int kept = static_cast<int>(entries.size());
    while (kept > 0 && entries[static_cast<size_t>(kept - 1)] > 99) --kept;
    if (kept < static_cast<int>(entries.size())) {
      int beyond = 0;   // texts the vector holds beyond track 99
      for (size_t k = static_cast<size_t>(kept); k < entries.size(); ++k)
        if (entries[k] < static_cast<int>(f.size())) ++beyond;
      result.cutTexts += beyond;
      result.truncated = result.truncated || beyond > 0;
      entries.resize(static_cast<size_t>(kept));
      texts.resize(static_cast<size_t>(kept));
    }
    // The text stream: each entry followed by a zero byte; for each byte its entry (index into
    // `entries`) and its position inside the entry.
    std::string stream;
    std::vector<int> entryOf, posOf;
    for (size_t k = 0; k < texts.size(); ++k) {
      for (size_t i = 0; i <= texts[k].size(); ++i) {
        entryOf.push_back(static_cast<int>(k));
        posOf.push_back(static_cast<int>(i));
      }
      stream += texts[k];
      stream += '\0';
    }
    int needed = static_cast<int>((stream.size() + 11) / 12);
    const int budget = textBudget - seq;
    if (needed > budget) {
      result.truncated = true;
      if (budget <= 0) {
        result.cutTexts += static_cast<int>(texts.size());
        continue;
      }
      // Cut to the packs left: the text at the cut ends there with its zero byte.
      const size_t keep = static_cast<size_t>(budget) * 12;
      stream.resize(keep);
      stream[keep - 1] = '\0';
      const int lastEntry = entryOf[keep - 1];
      const bool complete = posOf[keep - 1] == static_cast<int>(texts[static_cast<size_t>(lastEntry)].size());
      result.cutTexts += static_cast<int>(texts.size()) - lastEntry - 1 + (complete ? 0 : 1);
      needed = budget;
    }
    for (int n = 0; n < needed; ++n) {
      const size_t pos = static_cast<size_t>(n) * 12;
      uint8_t p[18] = {};
      p[0] = type;
      p[1] = static_cast<uint8_t>(entries[static_cast<size_t>(entryOf[pos])]);
      p[2] = static_cast<uint8_t>(seq++);
      // Characters of the entry in earlier packs (15 means 15 or more); block 0, single bytes.
      p[3] = static_cast<uint8_t>(std::min(posOf[pos], 15));
      std::memcpy(p + 4, stream.data() + pos, std::min<size_t>(12, stream.size() - pos));
      SetCrc(p);
      out.insert(out.end(), p, p + 18);
      ++packCount[type - 0x80];
    }
  }
  if (capacity >= 3) {
    // Size information: three packs of 12 bytes of a 36-byte record.
    uint8_t info[36] = {};
    info[0] = 0x00;  // character code ISO 8859-1
    info[1] = static_cast<uint8_t>(block.firstTrack);
    info[2] = static_cast<uint8_t>(std::clamp(block.lastTrack, 1, 99));
    info[3] = 0x00;  // no copyright flags
    packCount[SizeInfo - 0x80] = 3;
    for (int t = 0; t < 16; ++t) info[4 + t] = static_cast<uint8_t>(packCount[static_cast<size_t>(t)]);
    info[20] = static_cast<uint8_t>(seq + 2);  // last sequence number of block 0
    info[28] = 0x09;                           // language code of block 0: English
    for (int k = 0; k < 3; ++k) {
      uint8_t p[18] = {};
      p[0] = SizeInfo;
      p[1] = static_cast<uint8_t>(k);
      p[2] = static_cast<uint8_t>(seq++);
      std::memcpy(p + 4, info + 12 * k, 12);
      SetCrc(p);
      out.insert(out.end(), p, p + 18);
    }
  }
  return result;
}

std::vector<uint8_t> EncodePacks(const Block& block) { return Encode(block).packs; }

TDecoded Decode(const uint8_t* packs, size_t count) {
  TDecoded d;
  Block& b = d.block;
  b.firstTrack = 1;
  b.lastTrack = 0;
  // The size information first: it names the track that follows the disc's entry.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packs + i * 18;
    if (p[0] == SizeInfo && p[1] == 0 && (p[3] & 0x70) == 0 && PackCrcOk(p)) {
      b.firstTrack = p[5];
      b.lastTrack = p[6];
      break;
    }
  }
  constexpr int kTypes = Message - Title + 1;
  std::array<std::string, kTypes> text;   // the text being collected, in ISO 8859-1
  std::array<int, kTypes> track{};        // its entry
  std::array<bool, kTypes> broken{};      // it lost a pack
  bool lost = false;                      // a text pack was skipped since the last one read
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packs + i * 18;
    if (!PackCrcOk(p)) {
      ++d.crcErrors;
      lost = true;
      continue;
    }
    if (p[0] < Title || p[0] > Message || (p[3] & 0x70) != 0) continue;
    if ((p[3] & 0x80) != 0) {
      ++d.doubleBytePacks;
      lost = true;   // as for a damaged pack: no text is joined across it
      continue;
    }
    ++d.textPacks;
    const int t = p[0] - Title;
    std::vector<std::string>& list = *Field(b, p[0]);
    // After a skipped pack, a text still open lost its end, and a pack continuing a text
    // (characters stored before) holds the tail of one that lost its start: both are left out.
    if (lost) {
      text[t].clear();
      broken[t] = (p[3] & 0x0F) != 0;
      lost = false;
    }
    const uint8_t* bytes = p + 4;
    for (int k = 0; k < 12;) {
      if (text[t].empty())
        track[t] = k == 0 ? (p[1] & 0x7F) : (track[t] == 0 ? std::max(1, b.firstTrack) : track[t] + 1);
      int z = k;
      while (z < 12 && bytes[z] != 0) ++z;
      text[t].append(reinterpret_cast<const char*>(bytes + k), static_cast<size_t>(z - k));
      if (z == 12) break;  // continues in the next pack
      if (!broken[t] && !text[t].empty() && track[t] <= 99) {
        if (static_cast<int>(list.size()) <= track[t]) list.resize(static_cast<size_t>(track[t]) + 1);
        list[static_cast<size_t>(track[t])] = FromLatin1(text[t]);
      }
      broken[t] = false;
      text[t].clear();
      k = z + 1;
    }
  }
  return d;
}

Block DecodePacks(const std::vector<uint8_t>& packs) {
  Block b = Decode(packs.data(), packs.size() / 18).block;
  if (b.lastTrack == 0) {
    b.lastTrack = static_cast<int>(std::max(b.title.size(), b.performer.size())) - 1;
    if (b.lastTrack < 1) b.lastTrack = 1;
  }
  return b;
}

}  // namespace orv::vdrive::cdtext
