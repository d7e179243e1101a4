// Streams over data that is not read through ordinary file calls.
//
// TMappedFileStream: a whole file readable as memory through a read-only mapping (the project
// file reader and the local title database read through it). Construction fails with
// EFOpenError when the file cannot be opened or mapped; an empty file gives an empty stream.
//
// TDirectIOStream: the raw sectors of a drive. On Linux the drive is a block device or an image
// file of one, always opened read-only. Positions are counted in whole sectors: Seek divides
// the byte offset by the sector size, Read reads Count / sector size whole sectors from the
// current sector and advances by them. A medium whose sector size cannot be determined (or is 0)
// fails at construction.
#pragma once

#include <cstdint>
#include <string>

#include "base/streams/Bigfiles.h"

class TMappedFileStream {
 public:
  explicit TMappedFileStream(const std::string& fileName);
  ~TMappedFileStream();
  TMappedFileStream(const TMappedFileStream&) = delete;
  TMappedFileStream& operator=(const TMappedFileStream&) = delete;

  // The memory stream's operations over the mapped view.
  std::int64_t Read(void* buffer, std::int64_t count);
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin);
  // Writes nothing: the view is read-only.
  std::int64_t Write(const void* buffer, std::int64_t count);
  void ReadBuffer(void* buffer, std::int64_t count);  // EReadError "Stream read error"

  const std::uint8_t* Memory() const { return FMemory; }
  std::int64_t Size() const { return FSize; }
  std::int64_t Position() const { return FPosition; }
  void SetPosition(std::int64_t pos) { Seek(pos, soFromBeginning); }

 private:
  int FFile = -1;                       // the file (the mapping needs no handle of its own)
  const std::uint8_t* FMemory = nullptr;  // the mapped view, nullptr for an empty file
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

class TDirectIOStream : public TLargeStream {
 public:
  // Opens a block device (sector size and count from the device) or an image file (sectors of
  // SectorSize bytes, default 512; a trailing partial sector is not part of the medium).
  // Raises EFOpenError "Cannot open file %s" when it cannot be opened, Exception when its sector
  // size is 0 or unknown.
  explicit TDirectIOStream(const std::string& device, std::int32_t sectorSize = 0);
  ~TDirectIOStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  // Writing is not offered: returns 0.
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  std::int32_t SectorSize() const { return FSectorSize; }
  std::int64_t SectorCount() const { return FSectorCount; }

 private:
  int FHandle = -1;
  std::int64_t FPosition = 0;     // current position in sectors
  std::int64_t FSectorCount = 0;
  std::int32_t FDrive = -1;       // no drive letters here; kept for the record's shape
  std::int32_t FSectorSize = 0;
};
