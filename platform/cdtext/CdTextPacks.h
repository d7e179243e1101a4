// CD-Text packs of a lead-in (Red Book / MMC annex J): 18-byte packs, block 0, character code
// ISO 8859-1, with the size-information packs (0x8F) and CRC-16 (x^16+x^12+x^5+1, inverted,
// big-endian) at bytes 16-17. Used by the image loader and exporter and by the writing engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::vdrive::cdtext {

// UTF-8 → ISO 8859-1 ('?' for what it cannot hold), and back.
std::string ToLatin1(const std::string& s);
std::string FromLatin1(const std::string& s);

// Pack types of the texts handled here.
enum PackType : uint8_t {
  Title = 0x80,
  Performer = 0x81,
  Songwriter = 0x82,
  Composer = 0x83,
  Arranger = 0x84,
  Message = 0x85,
  UpcIsrc = 0x8E,
  SizeInfo = 0x8F,
};

// Texts of one block: entry 0 is the disc (album), entry n is track n. Text is UTF-8 here and is
// converted to ISO 8859-1 in the packs (characters outside it become '?').
struct Block {
  int firstTrack = 1;
  int lastTrack = 1;
  std::vector<std::string> title, performer, songwriter, composer, arranger, message;
};

// Encodes a block into packs (every pack with its CRC): the one CD-Text encoder of the suite (the
// writing engine, the image loader). Entries: 0 (the disc), then the tracks from firstTrack up
// to lastTrack or the vector's end, tracks beyond 99 cut. An empty text of a written type is an
// empty string, or one blank with `blankEmpty`; a type without text (blanks only with
// `blankEmpty`) is left out. At most `maxPacks` (and 256) packs, the three size-information
// packs included: texts that do not fit are cut, the one at the cut ending with its zero byte.
struct TEncoded {
  std::vector<uint8_t> packs;
  bool truncated = false;   // some text was cut or left out
  int cutTexts = 0;         // texts cut or left out
};
TEncoded Encode(const Block& block, size_t maxPacks = 256, bool blankEmpty = false);
std::vector<uint8_t> EncodePacks(const Block& block);   // Encode(block).packs
// The one CD-Text pack decoder of the suite (the image exporter, the writing engine's reader).
// Only text packs (0x80-0x85) and the size information (0x8F) of block 0 are read. A pack whose
// CRC is wrong is skipped and counted; a text it broke (its unterminated start and the tail that
// continues it in a later pack) is left out, never joined into a wrong one. A text that starts a
// pack belongs to the pack's track number; a text after another one to the next entry: after
// the disc's entry 0 the first track of the size information. Empty texts hold no entry of
// their own: an entry without text between two with text is an empty string, the list ends at
// the last text. Entries beyond 99 are dropped. Double-byte packs are counted, not read (their
// character sets are not ISO 8859-1).
struct TDecoded {
  Block block;              // lastTrack 0 when no size information was read
  int textPacks = 0;        // text packs read
  int crcErrors = 0;        // packs skipped for a wrong CRC
  int doubleBytePacks = 0;  // double-byte text packs left unread
};
TDecoded Decode(const uint8_t* packs, size_t count);
// Decode of the whole 18-byte packs; lastTrack, when no size information was read, is the last
// entry of titles or performers (at least 1).
Block DecodePacks(const std::vector<uint8_t>& packs);
// Whether a pack's CRC is right.
bool PackCrcOk(const uint8_t* pack18);

}  // namespace orv::vdrive::cdtext
