// Test doubles of the writing engine: track sources that deliver a reproducible pattern, a track
// list and a status display that records what it is told. The recorder that keeps what it is sent
// is the tests' device fake, TFakeRecorder of tests/support/FakeDrive.h.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "tests/support/FakeDrive.h"

namespace orv::enginetest {

// The byte a pattern track delivers at `offset` of sector `sector` (counted from the start of its
// pre-gap) of the track with `seed`.
inline std::uint8_t PatternByte(std::uint32_t seed, std::int32_t sector, std::int32_t offset) {
  std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(sector) * 40503u ^
                    static_cast<std::uint32_t>(offset) * 2246822519u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x);
}

// A track source delivering a pattern (or, with a file, the file's bytes).
class TPatternTrack : public TCreateCDTrack {
 public:
  TPatternTrack(std::uint32_t seed, std::int32_t mode, std::int32_t length, std::int32_t session = 1);
  // Reads its sectors from a file instead (sector i at i × SectorSize).
  void UseFile(const std::string& path);

  std::int32_t FailAt = -1;            // ReadSectors fails reaching this position
  // The address its first data sector is meant for: the headers its sectors carry name it, as an
  // image made for that place of the disc does (a recorder writes given headers as they are).
  std::int32_t DataAddress = 0;
  std::atomic<std::int64_t> SectorsRead{0};
  std::atomic<std::int32_t> LargestRead{0};   // most sectors one ReadSectors call asked for
  std::uint32_t Seed;

  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override { FPosition = 0; }
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                           std::uint8_t* infoArea, std::int32_t infoStep) override;
  void EndPart() override { ++PartsEnded; }
  std::atomic<int> PartsBegun{0}, PartsEnded{0};

  // The bytes of sector `position` (from the pre-gap start).
  std::vector<std::uint8_t> Sector(std::int32_t position) const;
  // The pattern bytes of one sector (a whole encoded sector for raw Mode 1).
  void FillSector(std::uint8_t* sector, std::int32_t size, std::int32_t position) const;

 private:
  std::int32_t FPosition = 0;   // position from the pre-gap start
  int FFile = -1;
};

class TTestTrackList : public TCreateTrackList {
 public:
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
};

// A status display for tests: keeps every text (with its kind and device) and can cancel.
class TTestDisplay : public TStatusDisplay {
 public:
  struct Line {
    int kind;
    int flags;
    int device;
    std::int32_t code;
    QString text;
  };
  // Cancels once the job's progress passes this many sectors (-1: never).
  std::atomic<std::int32_t> CancelAtProgress{-1};

  std::vector<Line> Lines();
  std::vector<std::string> Exceptions();
  bool HasText(const QString& text);
  bool HasCode(std::int32_t code, int device = -99);

  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                        std::int32_t code) override;
  void SetText(int kind, int flags, const QString& text) override;
  void ShowException(const std::exception& e) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  int MessageBox(const QString&, const QString&, unsigned) override { return 1; }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

 private:
  void Add(int kind, int flags, int device, std::int32_t code, const QString& text);
  std::mutex FLock;
  std::vector<Line> FLines;
  std::vector<std::string> FExceptions;
};

// The recording recorder double is the one device fake of the tests (tests/support/FakeDrive.h).
using orv::test::TFakeRecorder;
using orv::test::TFakeTrack;

}  // namespace orv::enginetest
