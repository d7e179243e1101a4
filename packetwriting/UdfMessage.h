// The file-manager extension's requests to the running control centre: "UDFMessage" with a
// command and a drive, sent on the control centre's instance channel (TInstanceChannel
// "QMCTRL"; the channel takes messages of the same user only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::qm {

// Commands: 1 format the drive, 2 finalize it after asking, 4098 finalize it without asking;
// 3 and 4 are taken and ignored.
inline constexpr uint32_t kUdfFormat = 1;
inline constexpr uint32_t kUdfFinalizeAsk = 2;
inline constexpr uint32_t kUdfFinalizeNow = 4098;

struct TUdfMessage {
  uint32_t Command = 0;
  uint32_t DriveIndex = 0;   // 0 = A:
};

// "UDFMessage <command> <drive index>".
std::string EncodeUdfMessage(const TUdfMessage& m);
// The message, or nothing when `text` is not one (a command line of a second start).
std::optional<TUdfMessage> DecodeUdfMessage(const std::string& text);

}  // namespace orv::qm
