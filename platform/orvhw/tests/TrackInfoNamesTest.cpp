// The hardware library's track record (orv::hw::TTrackInfo) and the disc project's track record
// (::TTrackInfo) in one translation unit: both headers must be includable together, and each
// name must reach its own record.
#include <gtest/gtest.h>

#include <type_traits>

#include "platform/orvhw/OrvHw.h"
#include "project/PersistentData.h"

namespace {

static_assert(!std::is_same_v<TTrackInfo, orv::hw::TTrackInfo>);
static_assert(sizeof(orv::hw::TTrackInfo) == 42);
static_assert(std::is_same_v<decltype(&ICDRomDevice::GetTrackInfo),
                             std::int32_t (ICDRomDevice::*)(std::int32_t, orv::hw::TTrackInfo*,
                                                            std::int32_t)>);
static_assert(std::is_same_v<decltype(&TTreePersistentData::GetTrackInfo),
                             void (TTreePersistentData::*)(TTrackInfo&)>);

TEST(TrackInfoNames, DriveAndProjectRecordsMeetInOneUnit) {
  // A drive's Mode 1 track as the library stores it, carried over into the project's record.
  orv::hw::TTrackInfo drive{};
  drive.TrackNumber = 2;
  drive.TrackKind = tkMode1;
  drive.Control = 4;
  drive.Start = 15000;
  drive.Length = 3000;
  drive.Postgap = -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&drive);
  EXPECT_EQ(bytes[5], 0x98);  // 15000 = 0x3A98, little-endian at +5
  EXPECT_EQ(bytes[6], 0x3A);

  TTrackInfo project;
  EXPECT_EQ(project.Sectors, 0u);
  EXPECT_EQ(project.SectorSize, 0);
  project.TrackMode = drive.TrackKind;
  project.Control = drive.Control;
  project.Sectors = static_cast<std::uint32_t>(drive.Length.Get());
  EXPECT_EQ(project.TrackMode, 2);
  EXPECT_EQ(project.Control, 4);
  EXPECT_EQ(project.Sectors, 3000u);
  EXPECT_EQ(drive.Postgap.Get(), -1);
}

}  // namespace
