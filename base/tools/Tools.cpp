/*
 * Turns durations, sector counts and bytes into text, swaps byte order, divides with rounding and
 * lets one program at a time work with jukeboxes. The text and arithmetic functions depend on
 * their arguments alone. The two jukebox functions share the mutex held in gJukeboxMutex and touch
 * it only under gJukeboxLock.
 */
#include "base/tools/Tools.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/win/NamedMutex.h"

void RaiseUserBreak() { throw EUserBreak("Operation Aborted."); }

namespace {

// Q rounded to the nearest integer, ties to even (Q = A / B, A >= 0, B > 0).
std::int64_t RoundDivEven(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b, r = a % b;
  // Doubling the remainder compares it with half of B without fractions: 25000 / 10000 gives q 2
  // and r 5000, a tie, so the even 2 stays, while 15000 goes from 1 to 2.
  if (2 * r > b || (2 * r == b && (q & 1))) ++q;
  return q;
}

std::unique_ptr<TNamedMutex> gJukeboxMutex;
std::mutex gJukeboxLock;

}  // namespace

std::string MillisecondsToText(std::int64_t milliseconds) {
  char text[64];
  if (milliseconds <= 1000) return std::string();
  if (milliseconds <= 61000) {
    std::snprintf(text, sizeof text, "%d Seconds", static_cast<int>(RoundDivEven(milliseconds, 10000) * 10));
  } else {
    std::snprintf(text, sizeof text, "%lld Minutes", static_cast<long long>(RoundDivEven(milliseconds, 60000)));
  }
  return text;
}

std::string SectorsToTimeText(std::int32_t sectors, bool withFrames) {
  char text[64];
  // 4574 sectors are 1 minute (4574 / 4500) and 60 seconds (4574 / 75), which % 60 turns into 0:
  // "1:00". n is where the frames are appended.
  int n = std::snprintf(text, sizeof text, "%d:%.2d", sectors / 4500, (sectors / 75) % 60);
  if (withFrames) std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ":%.2d", sectors % 75);
  return text;
}

std::string BytesToHexText(const void* bytes, std::size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::int32_t DivCeil(std::int32_t a, std::int32_t b) { return a / b + (a % b != 0 ? 1 : 0); }
std::int64_t DivCeil64(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::uint32_t SwapLong(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint16_t SwapWord(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

void SwapWordArray(void* buffer, std::size_t byteCount) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  // Comparing i + 1 keeps a count of 0 from wrapping, as byteCount - 1 would.
  for (std::size_t i = 0; i + 1 < byteCount; i += 2) std::swap(p[i], p[i + 1]);
}

void CheckJukeboxMutex(int changerCount) {
  std::lock_guard<std::mutex> lock(gJukeboxLock);
  if (changerCount <= 0 || gJukeboxMutex) return;
  auto mutex = std::make_unique<TNamedMutex>("ORV_JUKEBOX_APP");
  if (!mutex->Acquire())
    throw Exception(
        "Another application that uses jukeboxes is active.\nShutdown the other application and restart this "
        "application.");
  // Stored after Acquire succeeded, so a refused call leaves the pointer empty and the next call
  // tries again.
  gJukeboxMutex = std::move(mutex);  // held until the program ends
}

void ReleaseJukeboxMutex() {
  std::lock_guard<std::mutex> lock(gJukeboxLock);
  gJukeboxMutex.reset();
}
