// Messages to the listeners of the control interface (driver/Control.h), posted without waiting;
// a bounded copy of the last ones is kept for the daemon's log and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::driver {

inline constexpr uint32_t MSG_REPAIR_OFFER = 1;
inline constexpr uint32_t MSG_READ_DIR_PROGRESS = 6;
inline constexpr uint32_t MSG_READ_DIR_START = 7;
inline constexpr uint32_t MSG_READ_DIR_END = 8;
inline constexpr uint32_t MSG_FINALIZE_PROGRESS = 10;
inline constexpr uint32_t MSG_FINALIZE_END = 11;
inline constexpr uint32_t MSG_WRITE_ERROR = 15;
inline constexpr uint32_t MSG_DRIVE_ICON = 16;
inline constexpr uint32_t MSG_MEDIUM_ARRIVED = 17;

struct PostedMessage {
  uint32_t driveIndex = 0;
  uint32_t type = 0;
  uint32_t value = 0;
};

void PostMessage(uint32_t driveIndex, uint32_t type, uint32_t value = 0);
// The messages posted since the last call (at most the last 256).
std::vector<PostedMessage> TakeMessages();

}  // namespace orv::driver
