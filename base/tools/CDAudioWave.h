// ISO 9660 recording dates and the RIFF/WAVE header of CD audio (44,100 Hz, 16 bits, stereo).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/tools/DateTime.h"

class TLargeStream;

// 7-byte ISO 9660 recording date (ECMA-119 9.1.5): years since 1900, month, day, hour, minute,
// second, offset from Greenwich in 15-minute units (ignored here).
using TISODate = std::array<std::uint8_t, 7>;
// An invalid date or time gives the current date and time.
TDateTime ISODateToDateTime(const TISODate& record);
// Writes bytes 0 to 5; byte 6 is left unchanged.
void DateTimeToISODate(TISODate& record, TDateTime dateTime);

// The 44-byte canonical header of CD audio, little-endian.
constexpr std::size_t kWaveHeaderSize = 44;
using TWaveHeader = std::array<std::uint8_t, kWaveHeaderSize>;
void MakeCDAudioWaveHeader(std::uint32_t dataSize, TWaveHeader& header);

// Checks a RIFF/WAVE file for CD audio (PCM, 2 channels, 44,100 Hz, 16 bits) and finds its
// "data" chunk, skipping other chunks (before the format chunk as well) by their size and the
// pad byte of odd-sized ones. Returns the size of the sample data with the stream at the first
// sample, or -1 when the file is no CD-audio wave file (also when the data is 2 GiB or more).
std::int32_t CheckCDAudioWave(TLargeStream& stream);
