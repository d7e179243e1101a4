#include "platform/video/AsfHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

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

std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool IsGuid(const std::uint8_t* p, const TGuid& g) { return std::memcmp(p, g.data(), g.size()) == 0; }

}  // namespace

std::int64_t AsfStatedLength(const std::uint8_t* head, std::size_t size, std::uint64_t fileSize) {
  if (!head || size < kHeaderObjectSize || !IsGuid(head, kHeaderObject)) return 0;
  // The Header Object holds every other header object; it lies whole within the file.
  const std::uint64_t headerSize = Le(head + 16, 8);
  const std::uint64_t objects = Le(head + 24, 4);
  if (headerSize < kHeaderObjectSize + kObjectHeaderSize || headerSize > fileSize) return 0;
  // Only what `head` holds is walked; every object ends within the Header Object, so `at` stays
  // within it, though not within `head` (nor far enough from 2^64 for sums to be safe).
  const std::uint64_t walked = std::min<std::uint64_t>(headerSize, size);
  std::uint64_t at = kHeaderObjectSize;
  for (std::uint64_t k = 0; k < objects && at <= walked && walked - at >= kObjectHeaderSize; ++k) {
    const std::uint8_t* o = head + at;
    const std::uint64_t objectSize = Le(o + 16, 8);
    if (objectSize < kObjectHeaderSize || objectSize > headerSize - at) return 0;
    if (IsGuid(o, kFilePropertiesObject)) {
      if (objectSize < kFilePropertiesSize || walked - at < kFilePropertiesSize) return 0;
      // File ID (16 bytes) at 24, then file size, creation date and data packets at 40, 48, 56.
      const std::uint64_t playDuration = Le(o + 64, 8);  // 100 ns, the preroll included
      const std::uint64_t preroll = Le(o + 80, 8);       // milliseconds
      const std::uint32_t flags = static_cast<std::uint32_t>(Le(o + 88, 4));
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
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint8_t> head(kHeadBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const off_t fileSize = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return fileSize > 0 ? AsfStatedLength(head.data(), got, static_cast<std::uint64_t>(fileSize)) : 0;
}

}  // namespace orv::video
