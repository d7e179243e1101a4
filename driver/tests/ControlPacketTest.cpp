// Random packets on the control socket, with a drive whose volume is mounted behind it: every
// packet is answered once, in bounded time, and the volume still serves afterwards. The build
// compiles the socket and the request handlers of this program with AddressSanitizer, so a read
// or write past a record fails the case.
#include <gtest/gtest.h>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"
#include "platform/vdrive/VDrive.h"

// Leaks are not what this program looks for (the driver keeps its global records to the end).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orv::driver::test {
namespace {

TEST(ControlPacketTest, RandomPacketsAreEachAnsweredAndTheVolumeServesOn) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  AllowWrites();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 8000), "dvd-ram", 'E');
  Volume v(drive, 'E');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  {
    ControlInterface control;
    ControlServer server(control);
    server.Start(dir + "/run/orvqm.sock");
    ControlClient client(server.Path());
    const uint32_t handle = client.Register(0x7FFFF);
    ASSERT_NE(handle, 0u);
    SendRandomControlPackets(client, handle, 20261215, 20000, 'E' - 'A');
  }
  VolumeReport report;
  EXPECT_EQ(v.Describe(&report), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  RestoreSettings();
}

}  // namespace
}  // namespace orv::driver::test
