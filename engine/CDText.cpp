#include "engine/CDText.h"

#include "platform/vdrive/SectorCodec.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/vcl/Exception.h"
#include "platform/win/Paths.h"

namespace {

constexpr int kTextTypes = 6;
constexpr int kSizePacks = 3;
constexpr int kMaxTextPacks = CDTextMaxPacks - kSizePacks;
constexpr int kLanguageEnglish = 9;

using Pack = std::array<std::uint8_t, CDTextPackSize>;

void SealPack(Pack& p) {
  std::uint16_t crc = orv::engine::CDTextPackCRC(p.data());
  p[16] = static_cast<std::uint8_t>(crc >> 8);
  p[17] = static_cast<std::uint8_t>(crc & 0xFF);
}

// ISO 8859-1 bytes of a text; characters outside it become '?'.
QByteArray ToLatin1(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) out.append(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
  // A zero byte would end the text early.
  out.replace('\0', '?');
  return out;
}

void WriteDiagnostic(const std::vector<Pack>& packs) {
  try {
    const std::string dir = orv::paths::StateDir();
    const std::string path = dir + "/CDTEXT.BIN";
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return;
    bool ok = true;
    for (const Pack& p : packs) ok = ok && std::fwrite(p.data(), 1, p.size(), f) == p.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
  } catch (const std::exception&) {
    // A developer diagnostic never fails the job.
  }
}

}  // namespace

namespace orv::engine {

std::uint16_t CDTextPackCRC(const std::uint8_t* pack) {
  return static_cast<std::uint16_t>(~orv::vdrive::codec::Crc16(pack, 16));
}

}  // namespace orv::engine

QString TCDTextProperties::Get(const QStringList& list, int i) const {
  if (i < 0 || i > TrackCount || i >= list.size()) return QString();
  return list[i];
}

void TCDTextProperties::Set(QStringList& list, int i, const QString& text) {
  if (i < 0 || i >= list.size())
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  list[i] = text;
}

void TCDTextProperties::SetTrackCount(int n) {
  if (n < 0) n = 0;
  TrackCount = static_cast<std::int16_t>(std::min(n, 0x7FFF));
  for (QStringList* l : {&Titles, &Performers, &Songwriters, &Composers, &Arrangers, &Messages})
    for (int k = 0; k <= n; ++k) l->append(QStringLiteral(" "));
}

TCDTextBuildResult TCDTextProperties::BuildPacks(std::uint8_t* block, std::size_t blockSize,
                                                 bool writeDiagnostic) {
  TCDTextBuildResult result;
  if (block == nullptr || blockSize < CDTextHeaderSize) return result;
  std::memset(block, 0, blockSize);
  const int capacity = static_cast<int>(
      std::min<std::size_t>((blockSize - CDTextHeaderSize) / CDTextPackSize, CDTextMaxPacks));
  const int textBudget = std::max(0, capacity - kSizePacks);

  const QStringList* lists[kTextTypes] = {&Titles, &Performers, &Songwriters,
                                          &Composers, &Arrangers, &Messages};
  std::vector<Pack> packs;
  int counts[16] = {};
  for (int type = 0; type < kTextTypes; ++type) {
    const QStringList& list = *lists[type];
    // Empty entries become one blank; a type of blanks only is not written.
    bool allBlank = true;
    QList<QByteArray> entries;
    for (const QString& s : list) {
      QByteArray b = s.isEmpty() ? QByteArray(" ") : ToLatin1(s);
      if (b != " ") allBlank = false;
      entries.append(b);
    }
    if (list.isEmpty() || allBlank) continue;
    // Entries beyond track 99 cannot be numbered.
    if (entries.size() > 100) {
      result.CutTexts += static_cast<int>(entries.size() - 100);
      result.Truncated = true;
      entries = entries.mid(0, 100);
    }
    // The type's byte stream: each entry followed by a zero byte, with the entry of each byte and
    // its position inside the entry.
    QByteArray stream;
    std::vector<int> entryOf, posOf;
    for (int e = 0; e < entries.size(); ++e) {
      const QByteArray& b = entries[e];
      for (int k = 0; k <= b.size(); ++k) {
        stream.append(k < b.size() ? b[k] : '\0');
        entryOf.push_back(e);
        posOf.push_back(k);
      }
    }
    int needed = static_cast<int>((stream.size() + 11) / 12);
    int budget = textBudget - static_cast<int>(packs.size());
    if (needed > budget) {
      result.Truncated = true;
      if (budget <= 0) {
        result.CutTexts += static_cast<int>(entries.size());
        continue;
      }
      // Cut the stream to the packs left; the text at the cut ends there with its zero byte.
      int keep = budget * 12;
      stream.truncate(keep);
      stream[keep - 1] = '\0';
      int lastEntry = entryOf[static_cast<std::size_t>(keep - 1)];
      bool lastComplete = posOf[static_cast<std::size_t>(keep - 1)] ==
                          entries[lastEntry].size();
      result.CutTexts += static_cast<int>(entries.size() - lastEntry - 1) + (lastComplete ? 0 : 1);
      needed = budget;
    }
    for (int p = 0; p < needed; ++p) {
      Pack pk{};
      const std::size_t first = static_cast<std::size_t>(p) * 12;
      pk[0] = static_cast<std::uint8_t>(CDTEXT_TITLE + type);
      pk[1] = static_cast<std::uint8_t>(entryOf[first]);
      pk[2] = static_cast<std::uint8_t>(packs.size());
      pk[3] = static_cast<std::uint8_t>(std::min(posOf[first], 15));
      for (std::size_t k = 0; k < 12 && first + k < static_cast<std::size_t>(stream.size()); ++k)
        pk[4 + k] = static_cast<std::uint8_t>(stream[static_cast<qsizetype>(first + k)]);
      SealPack(pk);
      packs.push_back(pk);
      ++counts[type];
    }
  }

  if (capacity >= kSizePacks) {
    counts[0x0F] = kSizePacks;
    std::uint8_t info[36] = {};
    info[0] = 0;  // character code ISO 8859-1
    info[1] = 1;
    info[2] = static_cast<std::uint8_t>(std::clamp<qsizetype>(Titles.size() - 1, 1, 99));
    info[3] = 0;
    for (int t = 0; t < 16; ++t) info[4 + t] = static_cast<std::uint8_t>(counts[t]);
    info[20] = static_cast<std::uint8_t>(packs.size() + kSizePacks - 1);
    info[28] = kLanguageEnglish;
    for (int k = 0; k < kSizePacks; ++k) {
      Pack pk{};
      pk[0] = CDTEXT_SIZEINFO;
      pk[1] = static_cast<std::uint8_t>(k);
      pk[2] = static_cast<std::uint8_t>(packs.size());
      std::memcpy(&pk[4], &info[12 * k], 12);
      SealPack(pk);
      packs.push_back(pk);
    }
  }

  for (std::size_t i = 0; i < packs.size(); ++i)
    std::memcpy(block + CDTextHeaderSize + i * CDTextPackSize, packs[i].data(), CDTextPackSize);
  const std::size_t length = packs.size() * CDTextPackSize;
  block[0] = static_cast<std::uint8_t>(length >> 8);
  block[1] = static_cast<std::uint8_t>(length & 0xFF);
  if (writeDiagnostic) WriteDiagnostic(packs);
  result.PackCount = static_cast<int>(packs.size());
  HasPacks = result.PackCount > 0;
  return result;
}

void TCDTextProperties::Parse(const std::uint8_t* packs, int count) {
  QByteArray running[kTextTypes];
  QStringList* lists[kTextTypes] = {&Titles, &Performers, &Songwriters,
                                    &Composers, &Arrangers, &Messages};
  int parsed = 0;
  int firstBlock = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = packs + static_cast<std::size_t>(i) * CDTextPackSize;
    if (firstBlock < 0) firstBlock = (p[3] >> 4) & 7;
    if (p[0] < CDTEXT_TITLE || p[0] > CDTEXT_MESSAGE) continue;
    if (((p[3] >> 4) & 7) != firstBlock) continue;
    const std::uint16_t crc = static_cast<std::uint16_t>(p[16] << 8 | p[17]);
    if (crc != orv::engine::CDTextPackCRC(p)) ++CRCErrors;
    ++parsed;
    const int type = p[0] - CDTEXT_TITLE;
    QByteArray& text = running[type];
    const std::uint8_t* bytes = p + 4;
    int k = 0;
    while (k < 12) {
      int z = k;
      while (z < 12 && bytes[z] != 0) ++z;
      text.append(reinterpret_cast<const char*>(bytes + k), z - k);
      if (z == 12) break;  // continues in the next pack
      if (text.isEmpty()) break;  // an empty text ends the scan of this pack
      lists[type]->append(QString::fromLatin1(text));
      text.clear();
      if (TrackCount < 0x7FFF) ++TrackCount;
      k = z + 1;
    }
  }
  Valid = parsed > 0;
  HasPacks = parsed > 0;
}

TCDTextProperties TCDTextProperties::CreateFromBlock(const std::uint8_t* block, std::size_t size) {
  TCDTextProperties t;
  t.Valid = false;
  if (block == nullptr || size < CDTextHeaderSize) return t;
  const std::size_t length = static_cast<std::size_t>(block[0]) << 8 | block[1];
  if (length <= 2) return t;
  // The length counts the bytes after itself: 2 reserved bytes and the packs (a block built by
  // BuildPacks counts the packs alone); both give the same number of whole packs.
  std::size_t count = length / CDTextPackSize;
  count = std::min(count, (size - CDTextHeaderSize) / CDTextPackSize);
  t.Parse(block + CDTextHeaderSize, static_cast<int>(count));
  return t;
}

TCDTextProperties TCDTextProperties::CreateFromDevice(ICDRomDevice* device) {
  TCDTextProperties t;
  t.Valid = false;
  if (device == nullptr) return t;
  std::uint8_t header[4] = {};
  if (device->ReadCDText(4, header) != HW_OK && device->ReadCDText(4, header) != HW_OK) return t;
  const std::size_t length = static_cast<std::size_t>(header[0]) << 8 | header[1];
  if (length <= 2) return t;
  std::vector<std::uint8_t> buffer(length + 2, 0);
  const auto size = static_cast<std::int32_t>(buffer.size());
  if (device->ReadCDText(size, buffer.data()) != HW_OK &&
      device->ReadCDText(size, buffer.data()) != HW_OK)
    return t;
  return CreateFromBlock(buffer.data(), buffer.size());
}
