// The engine's settings taken from the program's global and device settings.
#include <gtest/gtest.h>

#include "base/settings/DWRSett.h"
#include "engine/EngineSettings.h"
#include "engine/tests/EngineDoubles.h"
#include "tests/support/TestSupport.h"

using namespace orv::enginetest;

TEST(EngineSettingsBinding, CopiesGlobalAndDeviceSettings) {
  const std::string dir = orv::test::MakeTempDir("binding");
  TFakeRecorder::TOptions o;
  o.Name = "BINDING RECORDER";
  ComPtr<TFakeRecorder> recorder(new TFakeRecorder(dir + "/r.img", o));
  {
    // The settings are stored under the same name the fake recorder reports, so ReadDeviceSettings
    // finds them from the recorder alone.
    auto dev = GlobalSettings().CreateDevSettings(std::string("BINDING RECORDER"));
    dev->SetWriteCDText(false);
    dev->SetWriteISRC(true);
    dev->Save();
  }
  GlobalSettings().SetWriteSectorCount(20);
  GlobalSettings().SetDeveloper(true);
  orv::engine::UseProgramSettings({ComPtr<ICDRDevice>(recorder.Get())});
  const auto g = orv::engine::EngineGlobalSettings();
  EXPECT_EQ(g.WriteSectorCount, 20);
  EXPECT_TRUE(g.Developer);
  EXPECT_EQ(g.WriteBuffers, GlobalSettings().WriteBuffers());
  const auto d = orv::engine::ReadDeviceSettings(recorder.Get());
  EXPECT_FALSE(d.WriteCDText);
  EXPECT_TRUE(d.WriteISRC);
  // Nothing above sets this value, so the check covers a setting that was left alone.
  EXPECT_TRUE(d.UseBurnProof);
  // What UseProgramSettings installed belongs to the whole process and would outlast the recorder,
  // so both the global values and the device reader are replaced with empty ones before the test
  // ends.
  orv::engine::SetEngineGlobalSettings({});
  orv::engine::SetDeviceSettingsReader({});
}
