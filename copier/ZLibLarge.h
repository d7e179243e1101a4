// Compressed large streams: the data of non-audio tracks written compressed into image and
// temporary files ("COMPRESSED-DATA" files: one zlib stream, RFC 1950 header, deflate data,
// Adler-32 check, holding the track's stored sectors one after the other) and read back.
//
// TLargeCompressionStream writes into a wrapped stream it does not own; Finish completes the zlib
// stream (its destructor finishes a stream nobody finished, but cannot report a failure, so the
// writers of track files call Finish). TLargeDecompressionStream reads from a wrapped stream; a
// stream that ends before its zlib end (a truncated file) or whose check fails raises
// EDecompressionError, so a damaged file never passes for a short one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/streams/Bigfiles.h"

class EZlibError : public Exception {
 public:
  using Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Compression levels by index: 0 none (zlib 0), 1 fastest (1), 2 default (-1), 3 maximum (9).
enum TCompressionLevel : int { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

struct TZStreamState;   // the zlib stream record

class TCustomZlibStream : public TLargeStream {
 public:
  ~TCustomZlibStream() override;
  std::function<void(TCustomZlibStream*)> OnProgress;

 protected:
  explicit TCustomZlibStream(TLargeStream& strm);
  TLargeStream& FStrm;               // the wrapped stream
  std::int64_t FStrmPos = 0;         // its position as this stream last left it
  std::unique_ptr<TZStreamState> FZRec;
  std::vector<std::uint8_t> FBuffer; // 65,536 bytes
};

class TLargeCompressionStream : public TCustomZlibStream {
 public:
  TLargeCompressionStream(int level, TLargeStream& dest);
  ~TLargeCompressionStream() override;   // finishes when Finish was not called (errors lost)

  // Compresses Count bytes; returns Count. Puts Dest back where it left it when moved.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Seek(0, soFromCurrent): the uncompressed bytes written so far; anything else raises
  // ECompressionError "Invalid stream operation". Read raises the same.
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t GetSize() override { return FTotalIn; }
  // Ends the zlib stream and writes what is left into Dest; raises on a failed write. Once.
  void Finish();

 private:
  void WriteOut(std::size_t n);
  std::int64_t FTotalIn = 0;
  bool FFinished = false;
};

class TLargeDecompressionStream : public TCustomZlibStream {
 public:
  explicit TLargeDecompressionStream(TLargeStream& source);
  // Moves Source back by the input not consumed, so it stands right after the compressed data.
  ~TLargeDecompressionStream() override;

  // Up to Count uncompressed bytes; fewer only at the end of the zlib stream. A source that ends
  // before the stream's end, or data zlib refuses, raises EDecompressionError.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // (0, soFromBeginning) restarts; forward seeks read and discard; others raise
  // EDecompressionError "Invalid stream operation". Returns the bytes delivered so far.
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Whether the zlib stream's end (with its check) was read.
  bool AtStreamEnd() const { return FStreamEnd; }

 private:
  std::int64_t FTotalOut = 0;
  bool FStreamEnd = false;
};
