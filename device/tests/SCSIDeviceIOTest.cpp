/*
 * Checks how TSCSIDeviceIO reads disc and track records from a drive whose answers are extreme or
 * sparse. The fake drive claims a chosen number of tracks, refuses several other queries, and
 * counts the track requests, so the tests can see both the stored result and what was asked of the
 * drive.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/SCSIDeviceIO.h"
#include "tests/support/FakeDrive.h"

namespace {

// A drive whose disc information claims `tracks` tracks; it counts the track records asked for.
class TClaimingDrive final : public TFakeDrive {
 public:
  explicit TClaimingDrive(int tracks) : TFakeDrive("claiming", true), FTracks(tracks) {}
  int TrackQueries = 0;
  int HighestTrack = 0;

  std::int32_t IsReady() override { return 1; }
  std::int32_t QueryInfo(void*) override { return HW_NOT_SUPPORTED; }
  std::int32_t GetCapabilities(TCapabilities*) override { return HW_NOT_SUPPORTED; }
  std::int32_t ReadCDText(std::int32_t, std::uint8_t*) override { return HW_FAILED; }
  std::int32_t GetReadProc(TProcEntry<TReadProc>*) override { return HW_NOT_SUPPORTED; }
  std::int32_t GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info, std::int32_t) override {
    ++TrackQueries;
    HighestTrack = std::max(HighestTrack, track);
    *info = orv::hw::TTrackInfo{};
    info->TrackNumber = static_cast<std::uint8_t>(track);
    // The -1 lets the blank-disc test see that TSCSIDeviceIO hands out negative gaps as 0.
    info->Pregap = -1;
    info->Postgap = -1;
    return HW_OK;
  }
  std::int32_t GetDiskInfo(TDiscInfo* info, std::int32_t) override {
    *info = TDiscInfo{};
    info->TrackCount = static_cast<std::uint8_t>(FTracks);
    info->Status = FTracks ? dsComplete : dsBlank;
    return HW_OK;
  }

 private:
  int FTracks;
};

TEST(SCSIDeviceIO, TrackCountsFromADriveStopAt99) {
  // 255 is the largest count the one-byte TrackCount field can hold. A CD has at most 99 tracks,
  // so the queries must end at track 99 whatever the drive claims.
  ComPtr<TClaimingDrive> drive(new TClaimingDrive(255));
  TSCSIDeviceIO io(drive.Get());
  EXPECT_EQ(io.ReadDiskInfo(0, 0, false), HW_OK);
  EXPECT_EQ(drive->TrackQueries, 99);
  EXPECT_EQ(drive->HighestTrack, 99);
  EXPECT_EQ(io.TrackRecords[99].TrackNumber, 99);
  EXPECT_TRUE(io.TocValid);
  EXPECT_EQ(io.DiscId, 0) << "no table of contents: no id";
}

TEST(SCSIDeviceIO, ABlankDiscReadsNoTracksAndNoTOCGivesMinusOne) {
  ComPtr<TClaimingDrive> blank(new TClaimingDrive(0));
  TSCSIDeviceIO io(blank.Get());
  EXPECT_EQ(io.ReadDiskInfo(0, 0, false), HW_OK);
  EXPECT_EQ(blank->TrackQueries, 0);
  EXPECT_TRUE(io.TocValid);
  EXPECT_EQ(io.DiscId, 0);
  // The third argument decides here: with true the same blank disc leaves DiscId at -1, with false
  // at 0.
  EXPECT_EQ(io.ReadDiskInfo(0, 0, true), HW_OK);
  EXPECT_EQ(io.DiscId, -1);
  orv::hw::TTrackInfo rec{};
  ASSERT_TRUE(io.GetTrackInfo(3, 0, rec));
  EXPECT_EQ(rec.Pregap, 0);
  EXPECT_EQ(rec.Postgap, 0);
}

}  // namespace
