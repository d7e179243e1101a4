#include <gtest/gtest.h>

#include <cstring>

#include "device/SCSIDeviceIO.h"

namespace {

// A drive whose disc information claims `tracks` tracks; it counts the track records asked for.
class TClaimingDrive final : public TComObject<ICDRomDevice> {
 public:
  explicit TClaimingDrive(int tracks) : FTracks(tracks) {}
  int TrackQueries = 0;
  int HighestTrack = 0;

  std::int32_t GetDeviceInfo(TDeviceInfo*) override { return HW_OK; }
  std::int32_t Lock() override { return HW_OK; }
  std::int32_t Unlock() override { return HW_OK; }
  std::int32_t SetMediaEvents(bool) override { return HW_OK; }
  std::int32_t SetMonitor(bool) override { return HW_OK; }
  std::int32_t IsReady() override { return 1; }
  std::int32_t Reset() override { return HW_OK; }
  std::int32_t Eject() override { return HW_OK; }
  std::int32_t GetLastError(TSenseData*) override { return HW_OK; }
  std::int32_t LoadMedium() override { return HW_OK; }
  std::int32_t QueryInfo(void*) override { return HW_NOT_SUPPORTED; }
  std::int32_t GetCapabilities(TCapabilities*) override { return HW_NOT_SUPPORTED; }
  std::int32_t CorrectGaps(TDiscInfo*, std::int32_t) override { return HW_OK; }
  std::int32_t GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info, std::int32_t) override {
    ++TrackQueries;
    HighestTrack = std::max(HighestTrack, track);
    *info = orv::hw::TTrackInfo{};
    info->TrackNumber = static_cast<std::uint8_t>(track);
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
  bool GetTOC(TTOC*) override { return false; }
  std::int32_t ReadCDText(std::int32_t, std::uint8_t*) override { return HW_FAILED; }
  std::int32_t SetReadMode(const orv::hw::TTrackInfo*, std::int32_t) override { return HW_OK; }
  std::int32_t GetReadProc(TProcEntry<TReadProc>*) override { return HW_NOT_SUPPORTED; }
  bool SetReadSpeed(std::int32_t) override { return true; }
  std::int32_t SetReadRetries(std::int32_t) override { return HW_OK; }
  std::int32_t GetAudioStatus(TAudioStatus*) override { return HW_NOT_SUPPORTED; }
  std::int32_t PlayAudio(std::int32_t, std::int32_t) override { return HW_NOT_SUPPORTED; }
  std::int32_t ExecuteRequest(void*) override { return HW_NOT_SUPPORTED; }

 private:
  int FTracks;
};

TEST(SCSIDeviceIO, TrackCountsFromADriveStopAt99) {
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
  EXPECT_EQ(io.ReadDiskInfo(0, 0, true), HW_OK);
  EXPECT_EQ(io.DiscId, -1);
  orv::hw::TTrackInfo rec{};
  ASSERT_TRUE(io.GetTrackInfo(3, 0, rec));
  EXPECT_EQ(rec.Pregap, 0);
  EXPECT_EQ(rec.Postgap, 0);
}

}  // namespace
