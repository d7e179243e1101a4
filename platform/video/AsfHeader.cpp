#include "platform/video/AsfHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/fileio/InputFile.h"
#include "platform/vcl/Bytes.h"

namespace orv::video {

namespace {

using TGuid = std::array<std::uint8_t, 16>;

// GUIDs as they lie in the file (the first three fields little-endian).
// 75B22630-668E-11CF-A6D9-00AA0062CE6C
constexpr TGuid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
constexpr TGuid kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr std::size_t kHeaderObjectSize = 30;    // GUID, size, object count, two reserved bytes
constexpr std::size_t kObjectHeaderSize = 24;    // GUID, size
constexpr std::size_t kFilePropertiesSize = 104;
constexpr std::uint32_t kBroadcastFlag = 1;

// The first bytes of a file that are looked at: encoders write the File Properties Object first
// in the header, right after the Header Object's own 30 bytes; one further in than this (behind
// large metadata) is not looked for, and the file states nothing.
constexpr std::size_t kHeadBytes = 64 * 1024;

bool IsGuid(const std::uint8_t* p, const TGuid& g) { return std::memcmp(p, g.data(), g.size()) == 0; }

}  // namespace

std::int64_t AsfStatedLength(const std::uint8_t* head, std::size_t size, std::uint64_t fileSize) {
  if (!head || size < kHeaderObjectSize || !IsGuid(head, kHeaderObject)) return 0;
  // The Header Object holds every other header object; it lies whole within the file.
  const std::uint64_t headerSize = orv::bytes::GetLE64(head + 16);
  const std::uint64_t objects = orv::bytes::GetLE32(head + 24);
  if (headerSize < kHeaderObjectSize + kObjectHeaderSize || headerSize > fileSize) return 0;
  // Only what `head` holds is walked; every object ends within the Header Object, so `at` stays
  // within it, though not within `head` (nor far enough from 2^64 for sums to be safe).
  const std::uint64_t walked = std::min<std::uint64_t>(headerSize, size);
  std::uint64_t at = kHeaderObjectSize;
  for (std::uint64_t k = 0; k < objects && at <= walked && walked - at >= kObjectHeaderSize; ++k) {
    const std::uint8_t* o = head + at;
    const std::uint64_t objectSize = orv::bytes::GetLE64(o + 16);
    if (objectSize < kObjectHeaderSize || objectSize > headerSize - at) return 0;
    if (IsGuid(o, kFilePropertiesObject)) {
      if (objectSize < kFilePropertiesSize || walked - at < kFilePropertiesSize) return 0;
      // File ID (16 bytes) at 24, then file size, creation date and data packets at 40, 48, 56.
      const std::uint64_t playDuration = orv::bytes::GetLE64(o + 64);  // 100 ns, the preroll included
      const std::uint64_t preroll = orv::bytes::GetLE64(o + 80);       // milliseconds
      const std::uint32_t flags = orv::bytes::GetLE32(o + 88);
      if (flags & kBroadcastFlag) return 0;
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (playDuration > kMax || preroll > kMax / 10000 || playDuration <= preroll * 10000) return 0;
      return static_cast<std::int64_t>(playDuration - preroll * 10000);
    }
    at += objectSize;
  }
  return 0;
}

std::int64_t AsfFileStatedLength(const std::string& fileName) {
  try {
    const orv::fileio::InputFile file(fileName);
    std::vector<std::uint8_t> head(kHeadBytes);
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const std::int64_t fileSize = file.Size();
    return fileSize > 0 ? AsfStatedLength(head.data(), head.size(), static_cast<std::uint64_t>(fileSize)) : 0;
  } catch (const orv::fileio::FileError&) {
    return 0;  // unreadable here: the file states nothing this source can use
  }
}

}  // namespace orv::video
