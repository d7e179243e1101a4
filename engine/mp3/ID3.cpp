/*
 * Reads ID3 tags out of a file into a list of frames and lets callers build or replace frames in
 * that list in memory. TID3TagV2::ReadTag checks the tag header, loads the body and hands the
 * unread part to TID3V2Frame::ReadFrame until the body ends or a frame fails. Without a usable
 * version 2 header it turns the version 1 block at the file's end into frames, through the same
 * Add methods callers use. Frames hold raw bytes, and text is decoded when GetText or GetComment
 * asks for it. Damage is reported as text in FProblem, not through ReadTag's result.
 */
#include "engine/mp3/ID3.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "base/textcodec/TextCodec.h"
#include "engine/mp3/ReadOnlyFile.h"

namespace {

constexpr std::size_t kV1Size = 128;
// The tag header, each frame header and the version 2.4 footer all have this size.
constexpr std::size_t kHeaderSize = 10;

// Encodes one code point in one to four bytes, e.g. U+20AC as E2 82 AC. Surrogates are not checked
// here; FromUtf16 replaces unpaired ones first.
std::string Utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// UTF-16 text (a byte-order mark decides the order, else BigEndian) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string FromUtf16(const std::uint8_t* p, std::size_t n, bool bigEndian) {
  std::size_t i = 0;
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    bigEndian = p[0] == 0xFE;
    i = 2;
  }
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return bigEndian ? (p[k] << 8) | p[k + 1] : p[k] | (p[k + 1] << 8);
  };
  std::string out;
  // An odd last byte is no full unit and is dropped.
  for (; i + 1 < n; i += 2) {
    std::uint32_t u = unit(i);
    // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. The test on i + 3 keeps the second unit inside the buffer.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    out += Utf8(u);
  }
  return out;
}

// Length of the text at P (N bytes) up to its terminator: one zero byte for encodings 0 and 3,
// a zero pair at an even offset for 1 and 2. TermSize receives the terminator's size (0 at the end).
std::size_t TextLength(int encoding, const std::uint8_t* p, std::size_t n, std::size_t& termSize) {
  const bool wide = encoding == 1 || encoding == 2;
  const std::size_t step = wide ? 2 : 1;
  // Stepping by whole units keeps the pairs aligned: in 41 00 00 01 the two zeros belong to
  // different characters and do not end the text.
  for (std::size_t i = 0; i + step <= n; i += step) {
    if (p[i] == 0 && (!wide || p[i + 1] == 0)) {
      termSize = step;
      return i;
    }
  }
  termSize = 0;
  return n;
}

// The byte order given for encodings 1 and 2 holds when the text has no byte-order mark. An
// encoding above 3 yields an empty string.
std::string DecodeText(int encoding, const std::uint8_t* p, std::size_t n) {
  switch (encoding) {
    case 0:
      return orv::text::TextFromFile(std::string(reinterpret_cast<const char*>(p), n)).toStdString();
    case 1:
      return FromUtf16(p, n, false);
    case 2:
      return FromUtf16(p, n, true);
    case 3:
      return orv::text::TextFromFile(std::string(reinterpret_cast<const char*>(p), n)).toStdString();
    default:
      return std::string();
  }
}

// Removes every 0 that follows a 255 (unsynchronisation, ID3v2 6.1).
std::vector<std::uint8_t> Resynchronise(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    // One zero goes for each 255, so FF 00 00 becomes FF 00. Running this twice over the same
    // bytes would therefore damage them.
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
  }
  return out;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  // The first byte is widened before the shift, as an int could not hold a value of 128 or more
  // moved up by 24 bits.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257. The result has a meaning when
// all four top bits are clear.
std::uint32_t SyncSafe32(const std::uint8_t* p) { return (p[0] << 21) | (p[1] << 14) | (p[2] << 7) | p[3]; }

// A version 1 field: its non-zero bytes, trimmed of blanks and control characters.
std::string V1Field(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) s += static_cast<char>(p[i]);
  }
  // Without the unsigned cast, bytes from 128 up would be negative where char is signed and be
  // trimmed as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return orv::text::TextFromFile(s.substr(start)).toStdString();
}

// The identifier's first letter sits in the lowest byte, the order in which ReadFrame packs it:
// "TIT2" is 0x32544954.
std::string IdText(std::uint32_t id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((id >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

// ---- TID3TagV1 ----

TID3TagV1::TID3TagV1(const std::string& fileName) : FStream(std::make_unique<TReadOnlyFile>(fileName)) {}

TID3TagV1::~TID3TagV1() = default;

// The block is the file's last 128 bytes. On false, for a short file or a missing "TAG" mark, the
// fields keep their former values.
bool TID3TagV1::ReadTag() {
  const std::int64_t size = FStream->Size();
  std::uint8_t b[kV1Size];
  if (size < static_cast<std::int64_t>(kV1Size) || FStream->Read(size - kV1Size, b, kV1Size) != kV1Size) return false;
  if (std::memcmp(b, "TAG", 3) != 0) return false;
  Title = V1Field(b + 3, 30);
  Artist = V1Field(b + 33, 30);
  Album = V1Field(b + 63, 30);
  // All four characters must be digits; a blank or partly filled year gives -1.
  Year = std::all_of(b + 93, b + 97, [](std::uint8_t c) { return c >= '0' && c <= '9'; })
             ? (b[93] - '0') * 1000 + (b[94] - '0') * 100 + (b[95] - '0') * 10 + (b[96] - '0')
             : -1;
  Comment = V1Field(b + 97, 30);
  Genre = b[127] < 126 ? b[127] : -1;
  return true;
}

// ---- TID3V2Frame ----

TID3V2Frame::TID3V2Frame(bool unsync) : FUnsync(unsync), FData(1, 0) {}

// Parses the frame at data, with available bytes left in the tag. On entry bytesRead is the
// frame's offset, used in the messages; it advances on success alone. False with an empty problem
// means padding or too few bytes for a header, false with a text means damage. After a failure
// some members may already be set, so the frame must be discarded.
bool TID3V2Frame::ReadFrame(const std::uint8_t* data, std::size_t available, int major, std::size_t& bytesRead,
                            std::string& problem) {
  problem.clear();
  if (available < kHeaderSize || data[0] == 0) return false;  // padding
  const std::size_t at = bytesRead;
  for (int i = 0; i < 4; ++i) {
    if (!((data[i] >= 'A' && data[i] <= 'Z') || (data[i] >= '0' && data[i] <= '9'))) {
      problem = "the frame identifier at offset " + std::to_string(at) + " is not valid";
      return false;
    }
  }
  FFrameID = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  // The same bytes mean different sizes: 00 00 02 01 is 257 in version 2.4 and 513 in 2.3.
  const std::uint32_t size = major >= 4 ? SyncSafe32(data + 4) : BigEndian32(data + 4);
  const std::uint8_t status = data[8];
  const std::uint8_t format = data[9];
  bool group = false;
  bool dataLength = false;
  bool frameUnsync = false;
  if (major >= 4) {
    if ((data[4] | data[5] | data[6] | data[7]) & 0x80) {
      problem = "frame " + GetID() + " at offset " + std::to_string(at) + " has a damaged size";
      return false;
    }
    // The masks are the bits outside the flags read below; version 2.3 places its flags elsewhere
    // and so has its own masks.
    if ((status & 0x8F) != 0 || (format & 0xB0) != 0) {
      problem = "frame " + GetID() + " at offset " + std::to_string(at) + " has undefined flags";
      return false;
    }
    FTagAlterPreservation = (status & 0x40) != 0;
    FFileAlterPreservation = (status & 0x20) != 0;
    FReadOnly = (status & 0x10) != 0;
    group = (format & 0x40) != 0;
    FCompression = (format & 0x08) != 0;
    FEncryption = (format & 0x04) != 0;
    frameUnsync = (format & 0x02) != 0;
    dataLength = (format & 0x01) != 0;
  } else {
    if ((status & 0x1F) != 0 || (format & 0x1F) != 0) {
      problem = "frame " + GetID() + " at offset " + std::to_string(at) + " has undefined flags";
      return false;
    }
    FTagAlterPreservation = (status & 0x80) != 0;
    FFileAlterPreservation = (status & 0x40) != 0;
    FReadOnly = (status & 0x20) != 0;
    FCompression = (format & 0x80) != 0;
    FEncryption = (format & 0x40) != 0;
    group = (format & 0x20) != 0;
  }
  // The subtraction cannot wrap, since fewer than kHeaderSize available bytes were turned away at
  // the start.
  if (size > available - kHeaderSize) {
    problem = "frame " + GetID() + " at offset " + std::to_string(at) + " claims " + std::to_string(size) +
              " bytes, but only " + std::to_string(available - kHeaderSize) + " are left in the tag";
    return false;
  }
  // The grouping byte and the data length indicator belong to the frame's size.
  const std::size_t extra = (group ? 1u : 0u) + (dataLength ? 4u : 0u);
  if (size < extra) {
    problem = "frame " + GetID() + " at offset " + std::to_string(at) + " is shorter than its flags say";
    return false;
  }
  const std::uint8_t* body = data + kHeaderSize;
  FGroupId = group ? body[0] : -1;
  body += extra;
  std::size_t n = size - extra;
  std::vector<std::uint8_t> resynced;
  // Version 2.3 bodies were already resynchronised as a whole in TID3TagV2::ReadTag, so doing it
  // here too would remove genuine zeros.
  if (major >= 4 && (frameUnsync || FUnsync)) {
    resynced = Resynchronise(body, n);
    body = resynced.data();
    n = resynced.size();
  }
  FSize = static_cast<std::int32_t>(n);
  FData.assign(body, body + n);
  // FData is always one zero byte longer than FSize; FSize counts the contents without it.
  FData.push_back(0);
  // Advances by the stored size, not by n: resynchronising may have shortened the data, and the
  // next frame would be looked for too early.
  bytesRead += kHeaderSize + size;
  return true;
}

std::string TID3V2Frame::GetID() const { return IdText(FFrameID); }

// A groupId of -1 means no group. Compression and encryption are cleared along with the flags
// given.
void TID3V2Frame::SetFlags(bool tagAlter, bool fileAlter, std::int32_t groupId, bool unsync, bool readOnly) {
  FTagAlterPreservation = tagAlter;
  FFileAlterPreservation = fileAlter;
  FGroupId = groupId;
  FUnsync = unsync;
  FReadOnly = readOnly;
  FCompression = false;
  FEncryption = false;
}

// Returns the number of bytes copied, or -1 with dest untouched when it is too small. An empty
// frame gives 0.
std::int32_t TID3V2Frame::GetData(void* dest, std::int32_t destSize) const {
  if (destSize < FSize) return -1;
  if (FSize > 0) std::memcpy(dest, FData.data(), static_cast<std::size_t>(FSize));
  return FSize;
}

// Copies the bytes; a negative size counts as 0. The source must not lie in this frame's own
// FData, which is overwritten.
void TID3V2Frame::SetData(std::uint32_t id, std::int32_t size, const void* bytes) {
  FFrameID = id;
  FSize = std::max(size, 0);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  FData.assign(p, p + FSize);
  FData.push_back(0);
}

// The first byte names the encoding. The text ends at the first terminator, or at the end of the
// data when there is none.
std::string TID3V2Frame::GetText() const {
  if (FSize < 1) return std::string();
  const int encoding = FData[0];
  std::size_t term = 0;
  const std::size_t n = TextLength(encoding, FData.data() + 1, static_cast<std::size_t>(FSize) - 1, term);
  return DecodeText(encoding, FData.data() + 1, n);
}

// Stores encoding byte 0, the text and a closing zero, so "abc" makes a frame of 5 bytes.
void TID3V2Frame::SetText(std::uint32_t id, const std::string& text) {
  std::string data(1, '\0');
  data += text;
  data += '\0';
  SetData(id, static_cast<std::int32_t>(data.size()), data.data());
}

void TID3V2Frame::SetNumber(std::uint32_t id, std::int32_t n) { SetText(id, std::to_string(n)); }

// The result is FSize in every case and does not tell whether a comment was found. Both strings
// stay empty below 4 bytes.
std::int32_t TID3V2Frame::GetComment(std::string& description, std::string& text) const {
  description.clear();
  text.clear();
  if (FSize < 4) return FSize;
  const int encoding = FData[0];
  const std::uint8_t* p = FData.data() + 4;  // after the encoding byte and the language
  std::size_t rest = static_cast<std::size_t>(FSize) - 4;
  std::size_t term = 0;
  const std::size_t n = TextLength(encoding, p, rest, term);
  description = DecodeText(encoding, p, n);
  // No terminator means the description took all the remaining bytes, so there is no text.
  if (term == 0) return FSize;
  p += n + term;
  rest -= n + term;
  text = DecodeText(encoding, p, TextLength(encoding, p, rest, term));
  return FSize;
}

// The layout GetComment reads: encoding 0, language "eng", description, zero, text, zero.
// Description "x" with text "hello" takes 12 bytes.
void TID3V2Frame::SetComment(std::uint32_t id, const std::string& description, const std::string& text) {
  std::string data(1, '\0');
  data += "eng" + description;
  data += '\0';
  data += text;
  data += '\0';
  SetData(id, static_cast<std::int32_t>(data.size()), data.data());
}

// ---- TID3TagV2 ----

TID3TagV2::TID3TagV2(const std::string& fileName)
    : FStream(std::make_unique<TReadOnlyFile>(fileName)), FFileName(fileName) {
  // Asked once, at construction; a file that does not exist counts as read-only too.
  FFileReadOnly = ::access(fileName.c_str(), W_OK) != 0;
}

TID3TagV2::~TID3TagV2() = default;

// Returns true on every path; callers learn of damage from FProblem and find the frames read
// before it in FFrames. Calling it again starts afresh and destroys the former frames.
bool TID3TagV2::ReadTag() {
  FFrames.clear();
  FProblem.clear();
  FTagSize = 0;
  FUnsync = FExtendedHeader = FExperimental = false;
  std::uint8_t h[kHeaderSize];
  const std::int64_t fileSize = FStream->Size();
  const bool hasHeader = FStream->Read(0, h, kHeaderSize) == kHeaderSize && std::memcmp(h, "ID3", 3) == 0;
  const int major = hasHeader ? h[3] : 0;
  const bool sizeValid = hasHeader && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
  // Version 2.4 defines a fourth flag, 0x10 for the footer, which in 2.3 counts as undefined.
  const std::uint8_t undefinedFlags = major == 4 ? 0x0F : 0x1F;
  if (hasHeader && sizeValid && (major == 3 || major == 4) && h[4] != 0xFF && (h[5] & undefinedFlags) == 0) {
    FUnsync = (h[5] & 0x80) != 0;
    FExtendedHeader = (h[5] & 0x40) != 0;
    FExperimental = (h[5] & 0x20) != 0;
    std::int64_t size = SyncSafe32(h + 6);
    // The header's size leaves out header and footer: 257 makes a tag of 267 bytes, or 277 with a
    // footer. It stays the claimed size even if the file turns out shorter.
    FTagSize = static_cast<std::int32_t>(size + kHeaderSize + ((major == 4 && (h[5] & 0x10) != 0) ? kHeaderSize : 0));
    if (size + static_cast<std::int64_t>(kHeaderSize) > fileSize) {
      FProblem = "the tag claims " + std::to_string(size) + " bytes, more than the file holds";
      // Not negative, because a full header was read. The frames that are there can still be
      // parsed.
      size = fileSize - static_cast<std::int64_t>(kHeaderSize);
    }
    std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
    body.resize(static_cast<std::size_t>(FStream->Read(kHeaderSize, body.data(), static_cast<std::int64_t>(body.size()))));
    // Must come before any size is used: in version 2.3 the sizes count the bytes after
    // resynchronisation.
    if (major == 3 && FUnsync) body = Resynchronise(body.data(), body.size());
    std::size_t pos = 0;
    if (FExtendedHeader) {
      // Version 2.3: a size without its own 4 bytes; 2.4: a sync-safe size that includes them.
      const std::size_t n = body.size() < 4 ? SIZE_MAX : major == 4 ? SyncSafe32(body.data()) : 4 + std::size_t{BigEndian32(body.data())};
      // A body under 4 bytes has n at SIZE_MAX and always ends here. A stored size of 6 skips 10
      // bytes in version 2.3 and 6 in 2.4, where 6 is the least allowed.
      if (n > body.size() || (major == 4 && n < 6)) {
        if (FProblem.empty()) FProblem = "the extended header is larger than the tag";
        return true;
      }
      pos = n;
    }
    // Each success moves pos by at least a header, so the loop ends. A failed frame stops it, as
    // the next one's start is then unknown.
    while (pos < body.size()) {
      auto frame = std::make_unique<TID3V2Frame>(FUnsync);
      std::string problem;
      if (!frame->ReadFrame(body.data() + pos, body.size() - pos, major, pos, problem)) {
        // The first problem stands; a cut-off tag noted above is not overwritten by the frame
        // error it leads to.
        if (!problem.empty() && FProblem.empty()) FProblem = problem;
        break;
      }
      FFrames.push_back(std::move(frame));
    }
    return true;
  }
  // The problem remains set even when the version 1 block below supplies frames.
  if (hasHeader) {
    FProblem = major == 2 ? "ID3 version 2.2 tags are not read"
                          : "the ID3 version 2 header is damaged or of an unknown version (" + std::to_string(major) + ")";
  }
  // No version 2 tag: the version 1 block, when there is one.
  TID3TagV1 v1(FFileName);
  if (v1.ReadTag()) {
    AddTextFrame(ID3FrameID("TALB"), v1.Album);
    AddCommentFrame(ID3FrameID("COMM"), "", v1.Comment);
    AddTextFrame(ID3FrameID("TIT2"), v1.Title);
    // A genre of -1 gets no frame; 17 becomes the text "(17)".
    if (v1.Genre >= 0) {
      std::string genre(1, '(');
      genre += std::to_string(v1.Genre);
      genre += ')';
      AddTextFrame(ID3FrameID("TCON"), genre);
    }
    AddNumberFrame(ID3FrameID("TYER"), v1.Year);
    AddTextFrame(ID3FrameID("TPE1"), v1.Artist);
  }
  return true;
}

// Searches from the back, so the last of several frames with the same identifier wins. The tag
// owns the frame, and the pointer dies when ReadTag or Place removes it.
TID3V2Frame* TID3TagV2::FindFrame(std::uint32_t id) const {
  for (auto it = FFrames.rbegin(); it != FFrames.rend(); ++it) {
    if ((*it)->FFrameID == id) return it->get();
  }
  return nullptr;
}

// Puts the frame where the first match stood and erases later matches, or appends it: a new A in A
// B A C gives A B C. Replaced frames are destroyed, along with pointers to them.
TID3V2Frame* TID3TagV2::Place(std::unique_ptr<TID3V2Frame> frame, const std::function<bool(const TID3V2Frame&)>& same) {
  // Taken before the move, which leaves frame empty.
  TID3V2Frame* result = frame.get();
  bool placed = false;
  for (auto it = FFrames.begin(); it != FFrames.end();) {
    if (!same(**it)) {
      ++it;
    } else if (!placed) {
      *it = std::move(frame);
      placed = true;
      ++it;
    } else {
      it = FFrames.erase(it);
    }
  }
  if (!placed) FFrames.push_back(std::move(frame));
  return result;
}

TID3V2Frame* TID3TagV2::AddFrame(std::unique_ptr<TID3V2Frame> frame) {
  const std::uint32_t id = frame->FFrameID;
  return Place(std::move(frame), [id](const TID3V2Frame& other) { return other.FFrameID == id; });
}

// Comments count as the same when identifier and decoded description agree, so comments with
// different descriptions stand side by side. The language is not compared.
TID3V2Frame* TID3TagV2::AddComment(std::unique_ptr<TID3V2Frame> frame) {
  const std::uint32_t id = frame->FFrameID;
  std::string description, text;
  frame->GetComment(description, text);
  return Place(std::move(frame), [&](const TID3V2Frame& other) {
    std::string otherDescription, otherText;
    // The comma runs GetComment first, filling otherDescription before it is compared.
    return other.FFrameID == id && (other.GetComment(otherDescription, otherText), otherDescription == description);
  });
}

TID3V2Frame* TID3TagV2::AddTextFrame(std::uint32_t id, const std::string& text) {
  auto frame = std::make_unique<TID3V2Frame>(false);
  frame->SetFlags(true, true, -1, false, false);
  frame->SetText(id, text);
  return AddFrame(std::move(frame));
}

// Goes through AddComment, because AddFrame would remove every other comment with this identifier.
TID3V2Frame* TID3TagV2::AddCommentFrame(std::uint32_t id, const std::string& description, const std::string& text) {
  auto frame = std::make_unique<TID3V2Frame>(false);
  frame->SetFlags(true, true, -1, false, false);
  frame->SetComment(id, description, text);
  return AddComment(std::move(frame));
}

// The number is stored as decimal text, 1998 as "1998", and replaces any frame with the same
// identifier.
TID3V2Frame* TID3TagV2::AddNumberFrame(std::uint32_t id, std::int32_t n) {
  auto frame = std::make_unique<TID3V2Frame>(false);
  frame->SetFlags(true, true, -1, false, false);
  frame->SetNumber(id, n);
  return AddFrame(std::move(frame));
}
