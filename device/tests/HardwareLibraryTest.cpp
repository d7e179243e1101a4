#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "base/tools/Tools.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Exception.h"
#include "platform/win/NamedMutex.h"

namespace {

std::string LoadError(std::uint32_t callerValue, const std::string& folder) {
  try {
    LoadHardwareLibrary(1, callerValue, folder);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(loaded)";
}

TEST(HardwareLibrary, InitResultsBecomeTheDesignTexts) {
  const std::string fake = ORV_FAKE_ORVHW_DIR;
  EXPECT_EQ(LoadError(2, fake),
            "Driver initialization error:\nProgramming interface could not be initialized.");
  EXPECT_EQ(LoadError(3, fake), "Driver initialization error:\nWrong driver version.");
  EXPECT_EQ(LoadError(7, fake), "Driver initialization error:\nUndefined error.");
  EXPECT_FALSE(HardwareLibraryLoaded());
  EXPECT_FALSE(HardwareDevices());
}

TEST(HardwareLibrary, AMissingLibraryNamesTheSystemError) {
  const std::string empty = orv::test::MakeTempDir("nolib");
  const std::string text = LoadError(0, empty);
  EXPECT_EQ(text.rfind("Driver initialization error:\n", 0), 0u) << text;
  EXPECT_NE(text.find("libORVHW.so"), std::string::npos) << text;
}

TEST(HardwareLibrary, LoadKeepsListsAndKindAndReloadUsesThem) {
  LoadHardwareLibrary(4, 0, ORV_FAKE_ORVHW_DIR);
  ASSERT_TRUE(HardwareLibraryLoaded());
  EXPECT_EQ(HardwareLibraryKind(), 104u);
  ASSERT_TRUE(HardwareDevices());
  ASSERT_TRUE(HardwareChangers());
  EXPECT_EQ(HardwareDevices()->GetCount(), 0);
  EXPECT_NE(HardwareLibraryFile().find("fakeorvhw/libORVHW.so"), std::string::npos);
  ComPtr<IHardwareList> held = HardwareDevices();
  ReloadHardwareLibrary();   // loads with the kind in use (104), the library answers 204
  EXPECT_EQ(HardwareLibraryKind(), 204u);
  EXPECT_EQ(held->GetCount(), 0);   // a late holder still works: the code stays mapped
  held = nullptr;
  UnloadHardwareLibrary();
  EXPECT_FALSE(HardwareLibraryLoaded());
  EXPECT_FALSE(HardwareChangers());
  UnloadHardwareLibrary();   // twice is harmless
}

// The stand-in library answers a caller value of 0x1000 + n with n changers.
constexpr std::uint32_t WithChangers = 0x1000;

// Changers serve one program at a time: while another program holds the changer mutex a binding
// with changers fails (and leaves no library bound); one without changers loads. Once bound with
// changers the program holds the mutex, also across a reload.
TEST(HardwareLibrary, ChangersAreBoundByOneProgramAtATime) {
  const std::string fake = ORV_FAKE_ORVHW_DIR;
  ReleaseJukeboxMutex();  // this program holds none yet
  TNamedMutex other("ORV_JUKEBOX_APP");
  ASSERT_TRUE(other.Acquire()) << "the changer mutex is held before the test";  // another program

  EXPECT_EQ(LoadError(WithChangers + 1, fake),
            "Another application that uses jukeboxes is active.\nShutdown the other application and "
            "restart this application.");
  EXPECT_FALSE(HardwareLibraryLoaded());
  EXPECT_FALSE(HardwareChangers());

  EXPECT_EQ(LoadError(WithChangers + 0, fake), "(loaded)");   // no changers: both programs run
  UnloadHardwareLibrary();

  other.Release();
  EXPECT_EQ(LoadError(WithChangers + 2, fake), "(loaded)");
  EXPECT_EQ(HardwareChangers()->GetCount(), 2);
  EXPECT_TRUE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  ReloadHardwareLibrary();                                     // a reload keeps the mutex
  EXPECT_TRUE(HardwareLibraryLoaded());
  UnloadHardwareLibrary();
  EXPECT_FALSE(other.Acquire()) << "the program holds the changer mutex until it ends";
}

}  // namespace
