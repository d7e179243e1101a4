// Random packets on the control socket, with a drive whose volume is mounted behind it: every
// packet is answered once, in bounded time, and the volume still serves afterwards. The build
// compiles the socket and the request handlers of this program with AddressSanitizer, so a read
// or write past a record fails the case.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/ControlSocket.h"
#include "driver/Driver.h"
#include "driver/Front.h"
#include "platform/vdrive/VDrive.h"

// Leaks are not what this program looks for (the driver keeps its global records to the end).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orv::driver::test {
namespace {

using namespace std::chrono_literals;

// The codes a client sends, and some it does not.
const uint32_t kCodes[] = {CTL_REGISTER_LISTENER, CTL_UNREGISTER_LISTENER, CTL_FORMAT_VOLUME,  CTL_CLOSE_MEDIUM,
                           CTL_ERASE_MEDIUM,      CTL_FORMAT_MEDIUM,       CTL_QUERY_OPERATION, CTL_CANCEL_OPERATION,
                           CTL_ACKNOWLEDGE_MESSAGE, CTL_FETCH_MESSAGE,     CTL_QUERY_DEVICE_INFO, CTL_SET_DEVICE_INFO,
                           CTL_REPAIR_VOLUME,     CTL_DEFRAGMENT_VOLUME,   CTL_QUERY_MOUNT_POINT, CONTROL_SIGNAL,
                           0xA0112050,            0xA01120FC,              0xFFFFFFFF};
// Record lengths around each record's own, and the head alone.
const size_t kLengths[] = {0, 1, 8, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 39, 40, 41,
                           49, 50, 51, 51, 52, 53, 55, 56, 57, 93, 94, 95, 190, 191, 192, 323, 324,
                           325, 535, 536, 537, 983, 984, 985, 1016, 1017};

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
    std::mt19937 random(20261215);
    std::vector<uint8_t> packet, in(2048);
    for (int i = 0; i < 20000; ++i) {
      const uint32_t code = kCodes[random() % std::size(kCodes)];
      const size_t length = kLengths[random() % std::size(kLengths)];
      packet.assign(8 + length, 0);
      std::memcpy(packet.data(), &code, 4);
      // Mostly zeros with a few random bytes, so that sub-types, steps and classes come near the
      // values the handlers tell apart; the header names this client's listener and drive E
      // most of the time.
      for (size_t k = 8; k < packet.size(); ++k)
        if (random() % 4 == 0) packet[k] = static_cast<uint8_t>(random() % (random() % 2 ? 10 : 256));
      if (length >= 5 && code != CTL_UNREGISTER_LISTENER && random() % 4) {
        std::memcpy(packet.data() + 8, &handle, 4);
        packet[12] = static_cast<uint8_t>(random() % 8 ? 4 : random() % 30);
      }
      SCOPED_TRACE("packet " + std::to_string(i) + ": code " + std::to_string(code) + ", " + std::to_string(length) +
                   " bytes");
      ASSERT_EQ(::send(client.Fd(), packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
      // The answer; a listener's signal (a head of code 0 alone) may come before it.
      ssize_t n = 0;
      uint32_t answered = CONTROL_SIGNAL;
      while (n == 0 || (n == 8 && answered == CONTROL_SIGNAL)) {
        pollfd p{client.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        n = ::recv(client.Fd(), in.data(), in.size(), 0);
        ASSERT_GE(n, 8);
        ASSERT_LE(n, 8 + 1024);
        std::memcpy(&answered, in.data(), 4);
      }
    }
  }
  VolumeReport report;
  EXPECT_EQ(v.Describe(&report), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  RestoreSettings();
}

}  // namespace
}  // namespace orv::driver::test
