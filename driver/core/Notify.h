// Messages to the listeners of the control interface, posted without waiting; a bounded copy of
// the last ones is kept for the daemon's log and the tests. The listeners live above the core
// (driver/control/Control.h): the control interface hands its entry points in once, at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/records/ControlRecords.h"

namespace orv::driver {

// The message types under the names the driver's code posts them by; the numbers are the
// records' own (MessageType).
inline constexpr uint32_t MSG_REPAIR_OFFER = RepairOffer;
inline constexpr uint32_t MSG_READ_DIR_PROGRESS = ReadDirProgress;
inline constexpr uint32_t MSG_READ_DIR_START = ReadDirStart;
inline constexpr uint32_t MSG_READ_DIR_END = ReadDirEnd;
inline constexpr uint32_t MSG_FINALIZE_PROGRESS = FinalizeProgress;
inline constexpr uint32_t MSG_FINALIZE_END = FinalizeEnd;
inline constexpr uint32_t MSG_WRITE_ERROR = WriteError;
inline constexpr uint32_t MSG_SPARE_AREA_ERROR = SpareAreaError;
inline constexpr uint32_t MSG_DRIVE_ICON = DriveIcon;
inline constexpr uint32_t MSG_MEDIUM_ARRIVED = MediumArrived;

struct PostedMessage {
  uint32_t driveIndex = 0;
  uint32_t type = 0;
  uint32_t value = 0;
};

void PostMessage(uint32_t driveIndex, uint32_t type, uint32_t value = 0);
// A message with a payload of its own (the first u32 of the payload is kept for the log).
void PostPayload(uint32_t driveIndex, uint32_t type, const uint8_t* payload, size_t length);
// A name in a payload's text field of `width` bytes: UTF-8, cut at a character boundary so that
// it ends in a zero within the field.
void PutMessageText(uint8_t* field, size_t width, std::u16string_view text);
// The messages posted since the last call (at most the last 256).
std::vector<PostedMessage> TakeMessages();

// Where posted messages go and who asks for them: the control interface's listeners. Set by the
// control interface when its program starts; until then (and in a program without it) messages
// reach no listener and no listener wants any.
struct MessageListeners {
  void (*post)(const NotifyMessage& m) = nullptr;
  bool (*anyWants)(uint32_t typeBits) = nullptr;
};
void SetMessageListeners(const MessageListeners& listeners);
// Whether a listener wants one of the message types of `typeBits` (bit n for type n).
bool AnyListenerWants(uint32_t typeBits);

}  // namespace orv::driver
