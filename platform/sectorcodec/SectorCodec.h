// CD sector and subchannel encoding as a recorder does it (ECMA-130 / Red Book).
//
// Raw sector layout (2352 bytes): 12 sync bytes (00 FF×10 00), 4 header bytes (BCD minute,
// second, frame of LBA + 150, then the mode), then by mode:
//   Mode 1:       2048 user data @16, EDC @2064 (over bytes 0-2063), 8 zero, P parity @2076 (172),
//                 Q parity @2248 (104)
//   Mode 2 Form 1: subheader @16 (8 bytes, 4 repeated), 2048 user data @24, EDC @2072 (over
//                 16-2071), P/Q parity as Mode 1 computed with the header taken as zero
//   Mode 2 Form 2: subheader @16, 2324 user data @24, EDC @2348 (over 16-2347; zero = none)
//   Mode 2 formless: 2336 user data @16
// EDC is the CRC-32 with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1 (LSB first), stored
// little-endian; the parity bytes are the RSPC P (86 columns of 24) and Q (52 diagonals of 43)
// words over GF(2^8) with x^8+x^4+x^3+x^2+1.
//
// Subchannel (96 bytes raw, one byte per of 96 positions, bit 7 = P ... bit 0 = W). Q (12 bytes):
// control/ADR, 9 bytes of mode data, CRC-16 (x^16+x^12+x^5+1, inverted, big-endian).
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::vdrive::codec {

// LBA → BCD MSF of the absolute time (LBA + 150), as in a sector header.
void LbaToBcdMsf(int32_t lba, uint8_t out[3]);
uint8_t ToBcd(int v);
int FromBcd(uint8_t b);

// EDC over `n` bytes: by carry-less multiplication where the processor has it, else by tables.
uint32_t ComputeEdc(const uint8_t* data, size_t n);
// The table form alone (what ComputeEdc falls back to), open so both forms can be compared.
uint32_t ComputeEdcPortable(const uint8_t* data, size_t n);

// Writes sync and header (address and mode byte) into sector[0..15].
void WriteSyncHeader(uint8_t* sector, int32_t lba, uint8_t mode);

// Completes a raw sector whose user data (and subheader for Mode 2) is in place: writes sync,
// header, EDC and ECC as the mode asks.
void EncodeMode1(uint8_t* sector, int32_t lba);
void EncodeMode2Form1(uint8_t* sector, int32_t lba);
void EncodeMode2Form2(uint8_t* sector, int32_t lba);
void EncodeMode2Formless(uint8_t* sector, int32_t lba);
// P and Q parity only (bytes 2076-2351); with zeroHeader the header counts as zero (Mode 2).
// 32 bytes at a time where the processor has AVX2, else 16.
void ComputeEcc(uint8_t* sector, bool zeroHeader);
// The 16-byte form alone (what ComputeEcc falls back to), open so both forms can be compared.
void ComputeEccPortable(uint8_t* sector, bool zeroHeader);

// Checks a raw sector: sync, EDC and ECC for Mode 1 and Mode 2 Form 1, EDC (when not zero) for
// Form 2. Audio or formless data (no sync) fails. The reason of a failure goes to *why when given.
bool CheckSector(const uint8_t* sector, std::string* why = nullptr);

// CRC-16 with the CCITT polynomial x^16+x^12+x^5+1 and initial value 0, not inverted: the one
// definition of the suite (the Q channel and CD-Text packs store it inverted, UDF descriptor tags
// as it is).
uint16_t Crc16(const uint8_t* data, size_t n);

// CRC-16 of the Q channel over its first 10 bytes (already inverted, ready to store big-endian).
uint16_t QCrc(const uint8_t* q10);

// Q channel contents (12 bytes with CRC):
// Mode 1 position: track (BCD; 0xAA lead-out), index (BCD), relative time (in the pre-gap counting
// down to the track start), absolute time.
void MakeQPosition(uint8_t q[12], uint8_t control, int track, int index, int32_t relative,
                   int32_t lba);
// Mode 2 catalog number (13 digits), with the absolute frame.
void MakeQCatalog(uint8_t q[12], uint8_t control, const std::string& mcn, int32_t lba);
// Mode 3 ISRC (12 characters), with the absolute frame.
void MakeQIsrc(uint8_t q[12], uint8_t control, const std::string& isrc, int32_t lba);
// Interleaves P (all 12 bytes 0xFF when `pause`, else 0) and Q into 96 raw subchannel bytes
// (R-W zero).
void MakeRawSubchannel(uint8_t out[96], bool pause, const uint8_t q[12]);
// Extracts Q (12 bytes) and the P flag (any P bit set) from raw subchannel.
void SplitRawSubchannel(const uint8_t in[96], uint8_t q[12], bool* pause);

}  // namespace orv::vdrive::codec
