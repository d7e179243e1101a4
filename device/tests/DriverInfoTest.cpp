/*
 * Checks how TDriverInfoList finds registry entries under a branch by a device's driver
 * identification, reads their values with defaults, and deletes the ones a user made. The fixture
 * writes two entries before each test, so a test that deletes one does not affect the next.
 * Lookups go either straight by name or through a fake device whose GetDeviceInfo supplies the
 * identification.
 */
#include <gtest/gtest.h>

#include "device/DriverInfo.h"
#include "platform/registry/Registry.h"

namespace {

const char* const kBranch = "\\Software\\Orv\\VUVUdo\\Writer";

// A device whose driver identification is given.
class TFakeDevice final : public TComObject<IBlockDevice> {
 public:
  explicit TFakeDevice(const std::string& driverId) : FId(driverId) {}
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override {
    *info = TDeviceInfo{};
    orv::hw::SetFixedText(info->DriverId, FId);
    return HW_OK;
  }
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

 private:
  std::string FId;
};

struct DriverInfoFixture : ::testing::Test {
  void SetUp() override {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(std::string(kBranch) + "\\ABC", true));
    reg.WriteString("ID", "abc-driver");
    reg.WriteInteger("Speed", 8);
    reg.CloseKey();
    // The entry name has to be a prefix of the identification the fake recorder reports, so its
    // inner spaces must match that text exactly.
    ASSERT_TRUE(reg.OpenKey(std::string(kBranch) + "\\ORV     VIRTUAL REC", true));
    reg.WriteString("ID", "chosen");
    reg.WriteString("OrgID", "original");
    // Only this entry has User set, which is what makes it deletable; the ABC entry has no such
    // value.
    reg.WriteInteger("User", 1);
    reg.CloseKey();
  }
  TDriverInfoList list{kBranch};
};

TEST_F(DriverInfoFixture, EntriesMatchByCaseInsensitivePrefix) {
  std::unique_ptr<TDriverInfo> e = list.FindByName("abcdef 1.0");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetID(), "abc-driver");
  EXPECT_EQ(e->GetInteger("Speed", 1), 8);
  EXPECT_EQ(e->GetInteger("Missing", 7), 7);
  // The integer 8 reads as true; a value that is absent gives the default passed in.
  EXPECT_TRUE(e->GetBool("Speed", false));
  EXPECT_FALSE(e->GetBool("Missing", false));
  EXPECT_EQ(e->GetInteger("ID", 3), 3);   // a string is not an integer
  EXPECT_EQ(list.FindByName("AB"), nullptr);   // the entry name is longer than the identification
  EXPECT_EQ(list.FindByName("XYZ"), nullptr);
}

TEST_F(DriverInfoFixture, UserEntriesCanBeDeletedOthersNot) {
  ComPtr<IBlockDevice> user(new TFakeDevice("ORV     VIRTUAL RECORDER1.0 "));
  ComPtr<IBlockDevice> preset(new TFakeDevice("ABC RECORDER"));
  ComPtr<IBlockDevice> unknown(new TFakeDevice("NOBODY"));
  std::unique_ptr<TDriverInfo> e = list.FindByDevice(user.Get());
  ASSERT_NE(e, nullptr);
  // OrgID, where present, wins over ID, which holds "chosen" here.
  EXPECT_EQ(e->GetID(), "original");
  e.reset();
  EXPECT_TRUE(list.IsUserDefined(user.Get()));
  EXPECT_FALSE(list.IsUserDefined(preset.Get()));
  // A device with no entry counts as user-defined, yet there is nothing to delete for it, so
  // DeleteUserEntry answers false below.
  EXPECT_TRUE(list.IsUserDefined(unknown.Get()));
  EXPECT_FALSE(list.DeleteUserEntry(preset.Get()));
  EXPECT_FALSE(list.DeleteUserEntry(unknown.Get()));
  EXPECT_TRUE(list.DeleteUserEntry(user.Get()));
  EXPECT_EQ(list.FindByDevice(user.Get()), nullptr);
  EXPECT_NE(list.FindByDevice(preset.Get()), nullptr);
}

}  // namespace
