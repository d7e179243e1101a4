/*
 * Compresses and decompresses between a caller's memory and a wrapped stream, with one buffer that
 * holds compressed bytes in either direction. When writing, deflate fills the buffer and WriteOut
 * empties it; when reading, Read refills it once inflate has used it up. FStrmPos records where
 * the wrapped stream was left, so its owner may move it between calls. A compression stream takes
 * Write calls until Finish and refuses them afterwards.
 */
#include "copier/ZLibLarge.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

// The record is held by pointer because zlib's internal state points back to it, so its address
// must not change. The zeroed fields make zlib use its default allocators.
struct TZStreamState {
  z_stream z{};
};

namespace {
constexpr std::size_t kBufferSize = 65536;
constexpr std::int64_t kDiscardPiece = 4096;

// An index outside the enum gets zlib's default level, just as clDefault does.
int ZLevel(int level) {
  switch (level) {
    case clNone: return 0;
    case clFastest: return 1;
    case clMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}
}  // namespace

TCustomZlibStream::TCustomZlibStream(TLargeStream& strm)
    : FStrm(strm), FStrmPos(strm.GetPosition()), FZRec(std::make_unique<TZStreamState>()),
      FBuffer(kBufferSize) {}

TCustomZlibStream::~TCustomZlibStream() = default;

// ---------------------------------------------------------------------------------------------

TLargeCompressionStream::TLargeCompressionStream(int level, TLargeStream& dest) : TCustomZlibStream(dest) {
  z_stream& z = FZRec->z;
  // Output space is set before the first deflate, and WriteOut renews it whenever it runs out, so
  // deflate is not entered with a full buffer.
  z.next_out = FBuffer.data();
  z.avail_out = static_cast<uInt>(FBuffer.size());
  if (deflateInit(&z, ZLevel(level)) != Z_OK) throw ECompressionError("error");
}

TLargeCompressionStream::~TLargeCompressionStream() {
  if (!FFinished) {
    try {
      Finish();
    } catch (...) {
    }
  }
  deflateEnd(&FZRec->z);
}

void TLargeCompressionStream::WriteOut(std::size_t n) {
  if (n == 0) return;
  if (FStrm.GetPosition() != FStrmPos) FStrm.SetPosition(FStrmPos);
  FStrm.WriteBuffer(FBuffer.data(), static_cast<std::int64_t>(n));
  FStrmPos = FStrm.GetPosition();
  FZRec->z.next_out = FBuffer.data();
  FZRec->z.avail_out = static_cast<uInt>(FBuffer.size());
  if (OnProgress) OnProgress(this);
}

std::int64_t TLargeCompressionStream::Write(const void* buffer, std::int64_t count) {
  if (FFinished) throw ECompressionError("Invalid stream operation");
  z_stream& z = FZRec->z;
  auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t left = count;
  while (left > 0) {
    // zlib counts in a 32-bit uInt while count has 64 bits, so the input goes in pieces of at most
    // 1 GiB: 2.5 GiB takes three rounds.
    const uInt piece = static_cast<uInt>(std::min<std::int64_t>(left, 1 << 30));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = piece;
    while (z.avail_in > 0) {
      if (deflate(&z, Z_NO_FLUSH) < 0) throw ECompressionError("error");
      // Only a full buffer is written here. Smaller output stays in the buffer or inside zlib
      // until a later Write or Finish.
      if (z.avail_out == 0) WriteOut(FBuffer.size());
    }
    in += piece;
    left -= piece;
  }
  FTotalIn += count;
  return count;
}

void TLargeCompressionStream::Finish() {
  if (FFinished) return;
  // Set before the work, so after a failure here the destructor does not try to finish the stream
  // a second time.
  FFinished = true;
  z_stream& z = FZRec->z;
  z.next_in = nullptr;
  z.avail_in = 0;
  for (;;) {
    const int rc = deflate(&z, Z_FINISH);
    // Z_BUF_ERROR only means that no progress was possible in this call, so the loop goes on until
    // Z_STREAM_END.
    if (rc < 0 && rc != Z_BUF_ERROR) throw ECompressionError("error");
    if (rc == Z_STREAM_END) break;
    if (z.avail_out == 0) WriteOut(FBuffer.size());
  }
  // The last part is the used share of the buffer: with 65,000 of 65,536 bytes still free, 536 are
  // written.
  WriteOut(FBuffer.size() - z.avail_out);
}

std::int64_t TLargeCompressionStream::Seek(std::int64_t offset, std::uint16_t origin) {
  if (offset == 0 && origin == soFromCurrent) return FTotalIn;
  throw ECompressionError("Invalid stream operation");
}

std::int64_t TLargeCompressionStream::Read(void*, std::int64_t) {
  throw ECompressionError("Invalid stream operation");
}

// ---------------------------------------------------------------------------------------------

TLargeDecompressionStream::TLargeDecompressionStream(TLargeStream& source) : TCustomZlibStream(source) {
  z_stream& z = FZRec->z;
  z.next_in = FBuffer.data();
  z.avail_in = 0;
  if (inflateInit(&z) != Z_OK) throw EDecompressionError("error");
}

TLargeDecompressionStream::~TLargeDecompressionStream() {
  try {
    // The source is read a buffer at a time, so it may stand past the compressed data. With 100
    // bytes unused it goes back by 100.
    if (FZRec->z.avail_in > 0) FStrm.Seek(-static_cast<std::int64_t>(FZRec->z.avail_in), soFromCurrent);
  } catch (...) {
  }
  inflateEnd(&FZRec->z);
}

std::int64_t TLargeDecompressionStream::Read(void* buffer, std::int64_t count) {
  z_stream& z = FZRec->z;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count && !FStreamEnd) {
    // Refilled only when empty, as unused input from the last call comes first. Running out before
    // the zlib end is an error, not a short read.
    if (z.avail_in == 0) {
      if (FStrm.GetPosition() != FStrmPos) FStrm.SetPosition(FStrmPos);
      const std::int64_t got = FStrm.Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size()));
      if (got <= 0)
        throw EDecompressionError("The compressed data ends before the end of its stream.");
      FStrmPos = FStrm.GetPosition();
      z.next_in = FBuffer.data();
      z.avail_in = static_cast<uInt>(got);
      if (OnProgress) OnProgress(this);
    }
    const uInt room = static_cast<uInt>(std::min<std::int64_t>(count - done, 1 << 30));
    z.next_out = out + done;
    z.avail_out = room;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
      throw EDecompressionError("error");
    // inflate lowers avail_out by what it produced, so the difference is this round's output. It
    // can be 0 while zlib has only taken in header bytes.
    done += room - z.avail_out;
    if (rc == Z_STREAM_END) FStreamEnd = true;
  }
  FTotalOut += done;
  return done;
}

std::int64_t TLargeDecompressionStream::Seek(std::int64_t offset, std::uint16_t origin) {
  if (offset == 0 && origin == soFromBeginning) {
    z_stream& z = FZRec->z;
    if (inflateReset(&z) != Z_OK) throw EDecompressionError("error");
    z.next_in = FBuffer.data();
    z.avail_in = 0;
    FStrm.SetPosition(0);
    FStrmPos = 0;
    FTotalOut = 0;
    FStreamEnd = false;
    return 0;
  }
  std::int64_t skip = -1;
  if (origin == soFromCurrent && offset >= 0) skip = offset;
  else if (origin == soFromBeginning && offset > FTotalOut) skip = offset - FTotalOut;
  if (skip < 0) throw EDecompressionError("Invalid stream operation");
  std::uint8_t scratch[kDiscardPiece];
  while (skip > 0) {
    // With 10,000 bytes delivered, a seek to 15,000 from the beginning skips 5,000, read as 4,096
    // and 904. If the data ends first, the returned position is smaller than the one asked for.
    const std::int64_t got = Read(scratch, std::min(skip, kDiscardPiece));
    if (got <= 0) break;
    skip -= got;
  }
  return FTotalOut;
}

std::int64_t TLargeDecompressionStream::Write(const void*, std::int64_t) {
  throw EDecompressionError("Invalid stream operation");
}
