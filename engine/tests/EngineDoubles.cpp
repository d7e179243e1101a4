/*
 * Supplies reproducible track data and records status output for tests of the writing engine.
 * BeginPart places a track's read position, and ReadSectors fills buffers from there, with
 * generated sectors or file bytes, then moves the position on. Sector builds the generated bytes
 * without touching that position, so a test can work out what to expect at any time. The display
 * collects status lines through Add under one mutex, and its queries look at copies.
 */
#include "engine/tests/EngineDoubles.h"

#include "platform/sectorcodec/SectorCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/tools/Tools.h"
#include "engine/SectorModes.h"

namespace orv::enginetest {

// ---------------------------------------------------------------------------------------------
// Pattern track

TPatternTrack::TPatternTrack(std::uint32_t seed, std::int32_t mode, std::int32_t length,
                             std::int32_t session)
    : Seed(seed) {
  SectorMode = mode;
  SectorSize = orv::engine::SectorModeSize(mode);
  Length = length;
  Session = session;
  // Audio is tested first, then Mode 1; what remains counts as Mode 2 and gets 4. Control 4 on the
  // next line is the data-track bit of the CD Q channel.
  DataKind = orv::engine::IsAudioMode(mode) ? 1 : orv::engine::IsMode1(mode) ? 2 : 4;
  Control = orv::engine::IsAudioMode(mode) ? 0 : 4;
  Reopenable = true;
}

void TPatternTrack::UseFile(const std::string& path) {
  FFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FFile < 0) throw std::runtime_error("cannot open " + path);
}

void TPatternTrack::BeginPart(std::int32_t part) {
  ++PartsBegun;
  const std::int32_t p = HasPregapData ? Pregap : 0;
  // With 150 pre-gap sectors stored and a Length of 1000, the parts start at 0, 150 and 1150.
  // Without stored pre-gap data the data part starts at 0.
  FPosition = part == tpPregap ? 0 : part == tpData ? p : p + Length;
}

// Goes through FillSector even after UseFile, so the result matches ReadSectors only for a track
// without a file.
std::vector<std::uint8_t> TPatternTrack::Sector(std::int32_t position) const {
  std::vector<std::uint8_t> s(static_cast<std::size_t>(SectorSize));
  FillSector(s.data(), SectorSize, position);
  return s;
}

void TPatternTrack::FillSector(std::uint8_t* sector, std::int32_t size, std::int32_t position) const {
  for (std::int32_t i = 0; i < size; ++i) sector[i] = PatternByte(Seed, position, i);
  // Position counts from the stored pre-gap, the address from the data: with DataAddress 0 and a
  // pre-gap of 150, position 0 is LBA -150 and position 150 is LBA 0.
  const std::int32_t lba = DataAddress - (HasPregapData ? Pregap : 0) + position;
  // Raw Mode 1 sectors are whole sectors, as a drive reads them back: sync, header, EDC and
  // parity around the pattern's user data.
  if (SectorMode == 16 && size == 2352) orv::vdrive::codec::EncodeMode1(sector, lba);
  // Modes that carry the header or the XA sub-header carry valid ones: the sector's address and
  // mode, and a Form 1 data sub-header.
  const bool header = SectorMode == 1 || SectorMode == 3 || SectorMode == 6 || SectorMode == 8;
  if (header) {
    std::uint8_t syncHeader[16];
    orv::vdrive::codec::WriteSyncHeader(syncHeader, lba, SectorMode <= 3 ? 1 : 2);
    // Skips the 12 sync bytes, which these modes don't carry, and overwrites the first four
    // pattern bytes with the address and mode.
    std::memcpy(sector, syncHeader + 12, 4);
  }
  if (SectorMode >= 5 && SectorMode <= 8) {
    // The four sub-header bytes stand twice, as XA requires; 0x08 is the data bit of the submode
    // byte. They follow the header in modes 6 and 8 and open the sector in 5 and 7.
    static const std::uint8_t form1[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    std::memcpy(sector + (header ? 4 : 0), form1, sizeof form1);
  }
}

std::int32_t TPatternTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count,
                                        std::int32_t sectorSize, std::uint8_t*, std::int32_t) {
  if (count > LargestRead) LargestRead = count;
  // The range is half open: FailAt 103 stops a read of 8 from 96, FailAt 104 does not. The throw
  // comes before the position moves, so repeating the read fails again. The default -1 never
  // matches.
  if (FailAt >= FPosition && FailAt < FPosition + count)
    throw ECDReadError("Error reading " + std::to_string(count) + " sectors from position " +
                       std::to_string(FPosition) + " in track 1");
  if (FFile >= 0) {
    const std::int32_t p = HasPregapData ? Pregap : 0;
    const std::int64_t first = FPosition - p;
    const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(sectorSize);
    // The file holds the data part alone, so pre-gap and post-gap read as zeros. The first sector
    // decides for the whole request, which must therefore stay within one part.
    if (first < 0 || first >= Length) {
      std::memset(buffer, 0, bytes);
    } else {
      std::size_t done = 0;
      while (done < bytes) {
        // pread may deliver less than asked, so the loop continues at the byte reached. End of
        // file returns 0 and counts as an error, which keeps a file that is too short from passing
        // as data.
        const ssize_t n = ::pread(FFile, buffer + done, bytes - done,
                                  static_cast<off_t>(first * sectorSize + static_cast<std::int64_t>(done)));
        if (n <= 0) throw ECDReadError("short read");
        done += static_cast<std::size_t>(n);
      }
    }
  } else {
    for (std::int32_t s = 0; s < count; ++s)
      FillSector(buffer + static_cast<std::size_t>(s) * sectorSize, sectorSize, FPosition + s);
  }
  FPosition += count;
  SectorsRead += count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// Display

void TTestDisplay::Add(int kind, int flags, int device, std::int32_t code, const QString& text) {
  std::lock_guard<std::mutex> l(FLock);
  FLines.push_back({kind, flags, device, code, text});
}

std::vector<TTestDisplay::Line> TTestDisplay::Lines() {
  std::lock_guard<std::mutex> l(FLock);
  return FLines;
}

std::vector<std::string> TTestDisplay::Exceptions() {
  std::lock_guard<std::mutex> l(FLock);
  return FExceptions;
}

bool TTestDisplay::HasText(const QString& text) {
  // Lines returns a copy, so the lock is not held while the texts are compared.
  for (const auto& line : Lines())
    if (line.text == text) return true;
  return false;
}

bool TTestDisplay::HasCode(std::int32_t code, int device) {
  for (const auto& line : Lines())
    if (line.code == code && (device == -99 || line.device == device)) return true;
  return false;
}

void TTestDisplay::ShowStatusEx(int kind, int flags, int device, std::int32_t code) {
  Add(kind, flags, device, code, FormatStatusText(code, {}));
}

void TTestDisplay::ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                                    std::int32_t code) {
  // Code 34 (the time remaining) keeps its milliseconds as the text.
  QString text;
  // For code 34 a missing first argument, or one that is not a 64-bit integer, leaves the text
  // empty, but the line is still recorded.
  if (code != 34) text = FormatStatusText(code, args);
  else if (!args.empty() && std::holds_alternative<std::int64_t>(args[0]))
    text = QString::number(std::get<std::int64_t>(args[0]));
  Add(kind, flags, device, code, text);
}

void TTestDisplay::SetText(int kind, int flags, const QString& text) { Add(kind, flags, -1, 0, text); }

void TTestDisplay::ShowException(const std::exception& e) {
  std::lock_guard<std::mutex> l(FLock);
  FExceptions.push_back(e.what());
}

void TTestDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  const std::int32_t at = CancelAtProgress.load();
  // Reaching the limit is enough: with 500, a report of exactly 500 cancels. Later reports don't
  // clear the flag.
  if (at >= 0 && totalPosition >= at) Cancelled = true;
}

}  // namespace orv::enginetest
