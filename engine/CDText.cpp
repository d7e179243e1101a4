/*
 * Converts between six lists of disc texts and a binary CD-Text block, which is a header followed
 * by fixed-size packs. On the way out, SetTrackCount makes room, Set fills entries and BuildPacks
 * encodes them into the caller's buffer. On the way in, CreateFromDevice fetches a block from a
 * drive and passes it to CreateFromBlock, which works out the pack count and lets Parse rebuild
 * the lists. In each list, index 0 stands for the whole disc and index n for track n.
 */
#include "engine/CDText.h"

#include "base/streams/SafeSave.h"
#include "platform/vdrive/CdTextPacks.h"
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

using Pack = std::array<std::uint8_t, CDTextPackSize>;

void WriteDiagnostic(const std::vector<Pack>& packs) {
  try {
    const std::string dir = orv::paths::StateDir();
    const std::string path = dir + "/CDTEXT.BIN";
    orv::streams::TSafeFile f(path);
    for (const Pack& p : packs) f.Write(p.data(), p.size());
    f.Commit();
  } catch (const std::exception&) {
    // A developer diagnostic never fails the job.
  }
}

}  // namespace

namespace orv::engine {

std::uint16_t CDTextPackCRC(const std::uint8_t* pack) {
  // The checksum covers the first 16 bytes and is stored inverted, high byte first, in bytes 16
  // and 17, where Parse compares it.
  return static_cast<std::uint16_t>(~orv::vdrive::codec::Crc16(pack, 16));
}

}  // namespace orv::engine

QString TCDTextProperties::Get(const QStringList& list, int i) const {
  // TrackCount itself is a valid index because entry 0 is the disc; a bad index reads as empty
  // here, while Set throws.
  if (i < 0 || i > TrackCount || i >= list.size()) return QString();
  return list[i];
}

void TCDTextProperties::Set(QStringList& list, int i, const QString& text) {
  if (i < 0 || i >= list.size())
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  list[i] = text;
}

// Set only replaces existing entries, so this must run first. With n = 2 each list gains three
// blanks: the disc and two tracks.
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
  // The suite's one pack encoder; an empty entry is written as one blank.
  orv::vdrive::cdtext::Block texts;
  texts.firstTrack = 1;
  // Titles alone decides the track range: 13 entries are the disc plus 12 tracks, so lastTrack is
  // 12.
  texts.lastTrack = static_cast<int>(std::clamp<qsizetype>(Titles.size() - 1, 1, 99));
  const QStringList* lists[kTextTypes] = {&Titles, &Performers, &Songwriters,
                                          &Composers, &Arrangers, &Messages};
  std::vector<std::string>* fields[kTextTypes] = {&texts.title, &texts.performer, &texts.songwriter,
                                                  &texts.composer, &texts.arranger, &texts.message};
  for (int type = 0; type < kTextTypes; ++type)
    for (const QString& entry : *lists[type]) fields[type]->push_back(entry.toStdString());
  // The limit is the number of whole packs that fit behind the header; what did not fit is
  // reported through Truncated and CutTexts.
  const auto encoded = orv::vdrive::cdtext::Encode(texts, (blockSize - CDTextHeaderSize) / CDTextPackSize, true);

  std::vector<Pack> packs(encoded.packs.size() / CDTextPackSize);
  for (std::size_t i = 0; i < packs.size(); ++i)
    std::memcpy(packs[i].data(), encoded.packs.data() + i * CDTextPackSize, CDTextPackSize);
  for (std::size_t i = 0; i < packs.size(); ++i)
    std::memcpy(block + CDTextHeaderSize + i * CDTextPackSize, packs[i].data(), CDTextPackSize);
  // Stored high byte first: 40 packs of 18 bytes are 720, written as 0x02 and 0xD0.
  const std::size_t length = packs.size() * CDTextPackSize;
  block[0] = static_cast<std::uint8_t>(length >> 8);
  block[1] = static_cast<std::uint8_t>(length & 0xFF);
  if (writeDiagnostic) WriteDiagnostic(packs);
  result.PackCount = static_cast<int>(packs.size());
  result.Truncated = encoded.truncated;
  result.CutTexts = encoded.cutTexts;
  HasPacks = result.PackCount > 0;
  return result;
}

void TCDTextProperties::Parse(const std::uint8_t* packs, int count) {
  // One unfinished text per type is kept across packs, since a text may span several.
  QByteArray running[kTextTypes];
  int textTrack[kTextTypes] = {};   // track of the text being collected
  QStringList* lists[kTextTypes] = {&Titles, &Performers, &Songwriters,
                                    &Composers, &Arrangers, &Messages};
  int parsed = 0;
  int firstBlock = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = packs + static_cast<std::size_t>(i) * CDTextPackSize;
    // Bits 4 to 6 of byte 3 hold the block number, so 0x1A means block 1. The first pack fixes the
    // block to read, and packs of other blocks are passed over so that their texts do not mix in.
    if (firstBlock < 0) firstBlock = (p[3] >> 4) & 7;
    if (p[0] < CDTEXT_TITLE || p[0] > CDTEXT_MESSAGE) continue;
    if (((p[3] >> 4) & 7) != firstBlock) continue;
    const std::uint16_t crc = static_cast<std::uint16_t>(p[16] << 8 | p[17]);
    // A mismatch is only counted; the pack's text is still used.
    if (crc != orv::engine::CDTextPackCRC(p)) ++CRCErrors;
    ++parsed;
    const int type = p[0] - CDTEXT_TITLE;
    QByteArray& text = running[type];
    const std::uint8_t* bytes = p + 4;
    int k = 0;
    while (k < 12) {
      // A text that begins here belongs to the pack's track when it starts the pack, else to the
      // track after the text before it.
      if (text.isEmpty()) textTrack[type] = k == 0 ? p[1] : textTrack[type] + 1;
      int z = k;
      while (z < 12 && bytes[z] != 0) ++z;
      text.append(reinterpret_cast<const char*>(bytes + k), z - k);
      // No terminator was found, so the text stays in running and the next pack of this type
      // extends it. A text still open after the last pack is not stored.
      if (z == 12) break;  // continues in the next pack
      if (!text.isEmpty()) {
        // Empty texts (a track without this text, and the zeros after the last text) are stored
        // only as the blanks before a later text, so every text lands at its own track.
        while (lists[type]->size() < textTrack[type]) {
          // With one entry present and a text for track 3, two empty entries go in first, so the
          // text lands at index 3.
          lists[type]->append(QString());
          if (TrackCount < 0x7FFF) ++TrackCount;
        }
        lists[type]->append(QString::fromLatin1(text));
        text.clear();
        if (TrackCount < 0x7FFF) ++TrackCount;
      }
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
  // The stored length may claim more than the buffer holds, so the smaller count wins and Parse
  // stays inside the buffer.
  count = std::min(count, (size - CDTextHeaderSize) / CDTextPackSize);
  t.Parse(block + CDTextHeaderSize, static_cast<int>(count));
  return t;
}

TCDTextProperties TCDTextProperties::CreateFromDevice(ICDRomDevice* device) {
  TCDTextProperties t;
  t.Valid = false;
  if (device == nullptr) return t;
  std::uint8_t header[4] = {};
  // Four bytes are enough to learn the length. The second call runs only if the first fails,
  // giving each read one retry.
  if (device->ReadCDText(4, header) != HW_OK && device->ReadCDText(4, header) != HW_OK) return t;
  const std::size_t length = static_cast<std::size_t>(header[0]) << 8 | header[1];
  if (length <= 2) return t;
  // The length excludes its own two bytes, hence the 2 added here.
  std::vector<std::uint8_t> buffer(length + 2, 0);
  const auto size = static_cast<std::int32_t>(buffer.size());
  if (device->ReadCDText(size, buffer.data()) != HW_OK &&
      device->ReadCDText(size, buffer.data()) != HW_OK)
    return t;
  return CreateFromBlock(buffer.data(), buffer.size());
}
