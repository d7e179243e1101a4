// CD-Text of one disc (block 0): six text lists and their conversion to and from the 18-byte
// packs of the CD-Text standard.
//
// Pack block (the layout a drive returns and the cue sheet carries):
//   +0 big-endian length = packs x 18 + 2 (the bytes after this field), +2 two zero bytes,
//   +4 the packs.
// Pack: +0 type, +1 track number (entry of the pack's first text byte; 0, 1, 2 for size packs),
//   +2 sequence number (0-based over the block), +3 bits 0-3 character position (15 when 15 or
//   more), bits 4-6 block number, bit 7 double-byte; +4 twelve text bytes; +16 CRC-16 (polynomial
//   0x1021, initial 0, over bytes 0-15, inverted, high byte first).
//
// Texts are written with character code 0 (ISO 8859-1): characters outside it become "?". The
// double-byte flag is never set (the suite runs with a UTF-8 locale). A block holds at most 256
// packs (the sequence number is 8 bits): texts beyond that are cut, and BuildPacks says so.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/orvhw/OrvHw.h"

constexpr std::size_t CDTextPackSize = 18;
constexpr std::size_t CDTextHeaderSize = 4;
constexpr int CDTextMaxPacks = 256;
// Bytes the producer of a pack block allocates (zero-filled).
constexpr std::size_t CDTextBlockSize = 36864;

// Pack types.
enum : std::uint8_t {
  CDTEXT_TITLE = 0x80, CDTEXT_PERFORMER = 0x81, CDTEXT_SONGWRITER = 0x82,
  CDTEXT_COMPOSER = 0x83, CDTEXT_ARRANGER = 0x84, CDTEXT_MESSAGE = 0x85, CDTEXT_SIZEINFO = 0x8F,
};

namespace orv::engine {
// CRC of one pack as stored at bytes 16-17 (already inverted).
std::uint16_t CDTextPackCRC(const std::uint8_t* pack);
}  // namespace orv::engine

// What BuildPacks produced.
struct TCDTextBuildResult {
  int PackCount = 0;        // packs written (text and size packs)
  bool Truncated = false;   // some text did not fit and was cut or left out
  int CutTexts = 0;         // entries cut or left out
};

class TCDTextProperties {
 public:
  // Create: six empty lists, Valid true.
  TCDTextProperties() = default;
  // CreateFromDevice: reads the disc's CD-Text (ReadCDText, each read tried twice).
  static TCDTextProperties CreateFromDevice(ICDRomDevice* device);
  // Parses a pack block as a drive returns it, reading nothing beyond `size` bytes, with
  // cdtext::Decode (packs with a wrong CRC are counted in CRCErrors and left out).
  static TCDTextProperties CreateFromBlock(const std::uint8_t* block, std::size_t size);

  QStringList Titles;        // 0x80; entry 0 the disc, entry n track n
  QStringList Performers;    // 0x81
  QStringList Songwriters;   // 0x82
  QStringList Composers;     // 0x83
  QStringList Arrangers;     // 0x84
  QStringList Messages;      // 0x85
  std::int16_t TrackCount = 0;  // after reading: the number of texts read
  bool Valid = true;            // after reading: at least one pack was parsed
  bool HasPacks = false;        // packs were read or built
  int CRCErrors = 0;            // packs read whose CRC did not match (their texts left out)

  // TrackCount := n, and n + 1 entries of one blank appended to each list.
  void SetTrackCount(int n);

  QString GetTitle(int i) const { return Get(Titles, i); }
  QString GetPerformer(int i) const { return Get(Performers, i); }
  QString GetSongwriter(int i) const { return Get(Songwriters, i); }
  QString GetComposer(int i) const { return Get(Composers, i); }
  QString GetArranger(int i) const { return Get(Arrangers, i); }
  QString GetMessage(int i) const { return Get(Messages, i); }
  void SetTitle(int i, const QString& text) { Set(Titles, i, text); }
  void SetPerformer(int i, const QString& text) { Set(Performers, i, text); }
  void SetSongwriter(int i, const QString& text) { Set(Songwriters, i, text); }
  void SetComposer(int i, const QString& text) { Set(Composers, i, text); }
  void SetArranger(int i, const QString& text) { Set(Arrangers, i, text); }
  void SetMessage(int i, const QString& text) { Set(Messages, i, text); }

  // Encodes the lists into the pack block (blockSize bytes, at least the header; the block is
  // zero-filled first). With writeDiagnostic (the global Developer switch) the packs are also
  // written to "CDTEXT.BIN" in the state folder: exactly packs x 18 bytes.
  TCDTextBuildResult BuildPacks(std::uint8_t* block, std::size_t blockSize = CDTextBlockSize,
                                bool writeDiagnostic = false);

 private:
  QString Get(const QStringList& list, int i) const;
  static void Set(QStringList& list, int i, const QString& text);
};
