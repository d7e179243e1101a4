/*
 * Converts six parallel text lists to and from a block of 18-byte CD-Text packs. BuildPacks hands
 * the lists to the shared encoder, copies the resulting packs behind a 4-byte header and stores
 * their total length there. In the other direction CreateFromDevice fetches a block from the drive
 * and passes it to CreateFromBlock, which decodes it into a new object. Reading reports failure
 * through Valid, not by an exception; building reports cut texts in its result.
 */
#include "device/CDText.h"

#include "platform/fileio/SafeFile.h"
#include "platform/cdtext/CdTextPacks.h"
#include "platform/sectorcodec/SectorCodec.h"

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

// Commit comes after the last pack, so an exception in an earlier write skips it and ends in the
// handler below.
void WriteDiagnostic(const std::vector<Pack>& packs) {
  try {
    const std::string dir = orv::paths::StateDir();
    const std::string path = dir + "/CDTEXT.BIN";
    orv::fileio::TSafeFile f(path);
    for (const Pack& p : packs) f.Write(p.data(), p.size());
    f.Commit();
  } catch (const std::exception&) {
    // A developer diagnostic never fails the job.
  }
}

}  // namespace

namespace orv::engine {

// The CRC covers the 4 header bytes and 12 text bytes, not the stored CRC at bytes 16-17. The cast
// drops the upper bits that ~ sets when it widens the value to int.
std::uint16_t CDTextPackCRC(const std::uint8_t* pack) {
  return static_cast<std::uint16_t>(~orv::vdrive::codec::Crc16(pack, 16));
}

}  // namespace orv::engine

// Out-of-range reads give a null string, while Set throws. TrackCount limits the index too, so
// entries appended to a list directly stay hidden until TrackCount covers them.
QString TCDTextProperties::Get(const QStringList& list, int i) const {
  if (i < 0 || i > TrackCount || i >= list.size()) return QString();
  return list[i];
}

// Replaces an existing entry and does not grow the list, so SetTrackCount or an append must have
// made the entry first.
void TCDTextProperties::Set(QStringList& list, int i, const QString& text) {
  if (i < 0 || i >= list.size())
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  list[i] = text;
}

// Existing entries stay in front of the new blanks. On empty lists n = 12 gives 13 entries: the
// disc and 12 tracks.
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
  // The suite's one pack encoder. An entry without text (empty, or the one blank a new list
  // holds) is written empty, its zero byte alone, as readers expect of a missing text; a type
  // without any text is left out.
  orv::vdrive::cdtext::Block texts;
  texts.firstTrack = 1;
  // Entry 0 is the disc, so 13 titles give last track 12. An empty title list would give -1 and is
  // raised to 1.
  texts.lastTrack = static_cast<int>(std::clamp<qsizetype>(Titles.size() - 1, 1, 99));
  const QStringList* lists[kTextTypes] = {&Titles, &Performers, &Songwriters,
                                          &Composers, &Arrangers, &Messages};
  // Must keep the order of the lists table above, since one index picks the source and the target.
  std::vector<std::string>* fields[kTextTypes] = {&texts.title, &texts.performer, &texts.songwriter,
                                                  &texts.composer, &texts.arranger, &texts.message};
  for (int type = 0; type < kTextTypes; ++type)
    for (const QString& entry : *lists[type])
      fields[type]->push_back(entry == QStringLiteral(" ") ? std::string() : entry.toStdString());
  // The pack limit comes from the room behind the header: the default 36864 bytes give (36864 - 4)
  // / 18 = 2047 whole packs. The copy into the block below relies on this limit.
  const auto encoded = orv::vdrive::cdtext::Encode(texts, (blockSize - CDTextHeaderSize) / CDTextPackSize, false);

  std::vector<Pack> packs(encoded.packs.size() / CDTextPackSize);
  for (std::size_t i = 0; i < packs.size(); ++i)
    std::memcpy(packs[i].data(), encoded.packs.data() + i * CDTextPackSize, CDTextPackSize);
  for (std::size_t i = 0; i < packs.size(); ++i)
    std::memcpy(block + CDTextHeaderSize + i * CDTextPackSize, packs[i].data(), CDTextPackSize);
  const std::size_t length = packs.size() * CDTextPackSize;
  // High byte first: 256 packs are 4608 bytes, 0x1200, stored as 0x12, 0x00.
  block[0] = static_cast<std::uint8_t>(length >> 8);
  block[1] = static_cast<std::uint8_t>(length & 0xFF);
  if (writeDiagnostic) WriteDiagnostic(packs);
  result.PackCount = static_cast<int>(packs.size());
  result.Truncated = encoded.truncated;
  result.CutTexts = encoded.cutTexts;
  HasPacks = result.PackCount > 0;
  return result;
}

TCDTextProperties TCDTextProperties::CreateFromBlock(const std::uint8_t* block, std::size_t size) {
  TCDTextProperties t;
  // Valid defaults to true, so it is cleared before the first early return.
  t.Valid = false;
  if (block == nullptr || size < CDTextHeaderSize) return t;
  // The shift binds tighter than the bitwise or: bytes 0x00, 0x38 give 56, which is 3 packs (54
  // bytes) plus 2.
  const std::size_t length = static_cast<std::size_t>(block[0]) << 8 | block[1];
  if (length <= 2) return t;
  // The length counts the bytes after itself: 2 reserved bytes and the packs (a block built by
  // BuildPacks counts the packs alone); both give the same number of whole packs.
  std::size_t count = length / CDTextPackSize;
  // The stored length is not relied on beyond the buffer: with size 40 at most (40 - 4) / 18 = 2
  // packs are decoded, whatever the header says.
  count = std::min(count, (size - CDTextHeaderSize) / CDTextPackSize);
  // The suite's one pack decoder; the lists end at their last text.
  const auto decoded = orv::vdrive::cdtext::Decode(block + CDTextHeaderSize, count);
  const std::vector<std::string>* fields[kTextTypes] = {
      &decoded.block.title, &decoded.block.performer, &decoded.block.songwriter,
      &decoded.block.composer, &decoded.block.arranger, &decoded.block.message};
  QStringList* lists[kTextTypes] = {&t.Titles, &t.Performers, &t.Songwriters,
                                    &t.Composers, &t.Arrangers, &t.Messages};
  qsizetype texts = 0;
  for (int type = 0; type < kTextTypes; ++type) {
    for (const std::string& entry : *fields[type]) lists[type]->append(QString::fromStdString(entry));
    texts += lists[type]->size();
  }
  // The sum over the six lists, not the number of tracks: 13 titles and 13 performers give 26. It
  // is at least as large as any single list up to the cap, so Get can reach those entries.
  t.TrackCount = static_cast<std::int16_t>(std::min<qsizetype>(texts, 0x7FFF));
  t.CRCErrors = decoded.crcErrors;
  t.Valid = decoded.textPacks > 0;
  t.HasPacks = t.Valid;
  return t;
}

// Reads twice: first the 4-byte header to learn the length, then the whole block. A second attempt
// is made just when the first one fails.
TCDTextProperties TCDTextProperties::CreateFromDevice(ICDRomDevice* device) {
  TCDTextProperties t;
  t.Valid = false;
  if (device == nullptr) return t;
  std::uint8_t header[4] = {};
  if (device->ReadCDText(4, header) != HW_OK && device->ReadCDText(4, header) != HW_OK) return t;
  const std::size_t length = static_cast<std::size_t>(header[0]) << 8 | header[1];
  if (length <= 2) return t;
  // The length field does not count its own 2 bytes, so a length of 56 needs a 58-byte buffer.
  std::vector<std::uint8_t> buffer(length + 2, 0);
  const auto size = static_cast<std::int32_t>(buffer.size());
  if (device->ReadCDText(size, buffer.data()) != HW_OK &&
      device->ReadCDText(size, buffer.data()) != HW_OK)
    return t;
  return CreateFromBlock(buffer.data(), buffer.size());
}
