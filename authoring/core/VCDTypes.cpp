/*
 * Conversions between sector numbers, packed BCD and wait codes that clamp most out-of-range input
 * instead of failing.
 */
#include "authoring/core/VCDTypes.h"

#include <algorithm>

std::uint8_t ByteToBcd(std::uint8_t value) {
  value = std::min<std::uint8_t>(value, 99);
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

std::uint8_t BcdToByte(std::uint8_t bcd) { return static_cast<std::uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }

TMsf FramesToMSF(std::int32_t a) {
  a = std::max(a, 0);
  // Frame 20000 becomes 4 minutes (20000 / 4500), 26 seconds (266 % 60) and 50 frames.
  return {ByteToBcd(static_cast<std::uint8_t>(std::min(a / 4500, 99))), ByteToBcd(static_cast<std::uint8_t>((a / 75) % 60)),
          ByteToBcd(static_cast<std::uint8_t>(a % 75))};
}

TMsf LBAToMSF(std::int32_t lba) { return FramesToMSF(lba + 150); }

std::int32_t MSFToLBA(const TMsf& msf) {
  return BcdToByte(msf[0]) * 4500 + BcdToByte(msf[1]) * 75 + BcdToByte(msf[2]) - 150;
}

std::uint8_t EncodeWaitTime(std::int32_t t) {
  if (t < 0) t = 0;
  if (t <= 60) return static_cast<std::uint8_t>(t);
  // 75 seconds give 61; 2000 give 254, so 255 stays free for endless waiting.
  if (t <= 2000) return static_cast<std::uint8_t>(60 + (t - 60) / 10);
  return 255;
}
