// ID3 tags of MP3 files, read only: version 1 (the 128-byte block at the end of the file) and
// version 2.3 and 2.4 (the frame list at the start).
//
// Text comes out as UTF-8: ISO-8859-1 frames and version 1 fields as the suite reads 8-bit text
// of files (UTF-8 when valid, else Windows-1252), UTF-16 (with byte-order mark, or big-endian)
// and UTF-8 frames converted. Files are always opened read-only.
//
// A damaged tag is never trusted: the header's size is bounded by the file, a frame larger than
// the bytes left in the tag, or with flag bits the version does not define, ends the list, and
// Problem() says what was refused (frames read before it stay). A version 2.2 tag (three-letter
// frames) is not read and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TReadOnlyFile;

// The identifier of a frame as a 32-bit number of its four characters in file order.
constexpr std::uint32_t ID3FrameID(const char (&id)[5]) {
  return static_cast<std::uint8_t>(id[0]) | (static_cast<std::uint8_t>(id[1]) << 8) |
         (static_cast<std::uint8_t>(id[2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24);
}

class TID3TagV1 {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TID3TagV1(const std::string& fileName);
  ~TID3TagV1();
  TID3TagV1(const TID3TagV1&) = delete;
  TID3TagV1& operator=(const TID3TagV1&) = delete;

  // True when the last 128 bytes begin with "TAG" (false for a file shorter than that); the
  // fields are then filled.
  bool ReadTag();

  std::string Title, Artist, Album;
  std::int32_t Year = -1;   // -1 when not four decimal digits
  std::string Comment;
  std::int32_t Genre = -1;  // 0 to 125, else -1

 private:
  std::unique_ptr<TReadOnlyFile> FStream;
};

class TID3V2Frame {
 public:
  explicit TID3V2Frame(bool unsync);

  // Reads one frame of a tag of version Major (3 or 4) from Data (Available bytes left in the
  // tag); BytesRead grows by the bytes taken. False with Problem set for a damaged frame, false
  // with an empty Problem at padding.
  bool ReadFrame(const std::uint8_t* data, std::size_t available, int major, std::size_t& bytesRead,
                 std::string& problem);

  std::uint32_t ID() const { return FFrameID; }
  std::string GetID() const;
  std::int32_t Size() const { return FSize; }
  void SetFlags(bool tagAlter, bool fileAlter, std::int32_t groupId, bool unsync, bool readOnly);
  // Copies the data; returns the size, -1 when DestSize is smaller.
  std::int32_t GetData(void* dest, std::int32_t destSize) const;
  void SetData(std::uint32_t id, std::int32_t size, const void* bytes);
  // A text frame's text (after the encoding byte, up to its terminator or the end).
  std::string GetText() const;
  void SetText(std::uint32_t id, const std::string& text);
  void SetNumber(std::uint32_t id, std::int32_t n);
  // A comment frame's description and text; returns the size.
  std::int32_t GetComment(std::string& description, std::string& text) const;
  void SetComment(std::uint32_t id, const std::string& description, const std::string& text);

  std::uint32_t FFrameID = 0;
  std::int32_t FSize = 0;
  bool FUnsync = false;
  bool FTagAlterPreservation = false;
  bool FFileAlterPreservation = false;
  bool FReadOnly = false;
  bool FCompression = false;
  bool FEncryption = false;
  std::int32_t FGroupId = -1;
  std::vector<std::uint8_t> FData;  // FSize + 1 bytes, the last 0
};

class TID3TagV2 {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TID3TagV2(const std::string& fileName);
  ~TID3TagV2();
  TID3TagV2(const TID3TagV2&) = delete;
  TID3TagV2& operator=(const TID3TagV2&) = delete;

  // Reads the version 2 tag, or, when the file has none, the version 1 block as frames (TALB,
  // COMM, TIT2, TCON, TYER, TPE1). Always true; see Problem().
  bool ReadTag();
  // What was refused in the tag read last; empty when nothing was.
  const std::string& Problem() const { return FProblem; }

  // The last frame with the identifier; nullptr when none.
  TID3V2Frame* FindFrame(std::uint32_t id) const;
  TID3V2Frame* AddFrame(std::unique_ptr<TID3V2Frame> frame);
  TID3V2Frame* AddComment(std::unique_ptr<TID3V2Frame> frame);
  TID3V2Frame* AddTextFrame(std::uint32_t id, const std::string& text);
  TID3V2Frame* AddCommentFrame(std::uint32_t id, const std::string& description, const std::string& text);
  TID3V2Frame* AddNumberFrame(std::uint32_t id, std::int32_t n);

  const std::vector<std::unique_ptr<TID3V2Frame>>& Frames() const { return FFrames; }
  std::int32_t TagSize() const { return FTagSize; }

 private:
  // Puts Frame in place of every frame Same accepts (at the first one's place), else at the end.
  TID3V2Frame* Place(std::unique_ptr<TID3V2Frame> frame, const std::function<bool(const TID3V2Frame&)>& same);

  std::vector<std::unique_ptr<TID3V2Frame>> FFrames;
  std::unique_ptr<TReadOnlyFile> FStream;
  std::string FFileName;
  std::int32_t FTagSize = 0;
  bool FUnsync = false;
  bool FExtendedHeader = false;
  bool FExperimental = false;
  bool FFileReadOnly = false;
  std::string FProblem;
};
