// A file of this library's readers (scan, tags), opened read-only and read with pread.
#pragma once

#include <cstdint>
#include <string>

class TReadOnlyFile {
 public:
  // Raises EFOpenError "Cannot open file %s" unless Name is a regular file that can be opened.
  explicit TReadOnlyFile(const std::string& name);
  ~TReadOnlyFile();
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

  std::int64_t Size() const { return FSize; }
  // Bytes read at Pos: fewer at the end of the file, 0 outside it. Raises EOSError on a read error.
  std::int64_t Read(std::int64_t pos, void* buffer, std::int64_t count) const;

 private:
  int FHandle = -1;
  std::int64_t FSize = 0;
};
