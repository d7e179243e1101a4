// Disc addresses and numbers of the Video CD control files: packed BCD, logical block addresses
// and their minute-second-frame form (75 frames a second, 150 frames before sector 0), the wait
// time code of play sequences, and big-endian numbers.
#pragma once

#include <array>
#include <cstdint>

using TMsf = std::array<std::uint8_t, 3>;  // minute, second, frame, each packed BCD

std::uint8_t ByteToBcd(std::uint8_t value);  // 0..99
std::uint8_t BcdToByte(std::uint8_t bcd);
// An address: minute (LBA + 150) div 4500, second ((LBA + 150) div 75) mod 60, frame mod 75.
TMsf LBAToMSF(std::int32_t lba);
std::int32_t MSFToLBA(const TMsf& msf);
// The same from a frame count that already includes the 150-frame offset.
TMsf FramesToMSF(std::int32_t frames);
// The play sequence wait code of a time in seconds: t up to 60, 60 + (t - 60) div 10 up to 2000,
// else 255 (for ever).
std::uint8_t EncodeWaitTime(std::int32_t seconds);

inline void PutBE16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t GetBE16(const std::uint8_t* at) { return (std::uint32_t(at[0]) << 8) | at[1]; }
