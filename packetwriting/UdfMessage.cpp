/*
 * Writes a request as three blank-separated words and reads such text back strictly, giving
 * nothing for text of another shape.
 */
#include "packetwriting/UdfMessage.h"

#include <cstdio>
#include <sstream>

namespace orv::qm {

namespace {
constexpr char kTag[] = "UDFMessage";
}

std::string EncodeUdfMessage(const TUdfMessage& m) {
  return std::string(kTag) + " " + std::to_string(m.Command) + " " + std::to_string(m.DriveIndex);
}

std::optional<TUdfMessage> DecodeUdfMessage(const std::string& text) {
  std::istringstream in(text);
  std::string tag;
  long long command = -1, drive = -1;
  if (!(in >> tag) || tag != kTag || !(in >> command >> drive)) return std::nullopt;
  std::string rest;
  if (in >> rest) return std::nullopt;
  // Both numbers were read as signed 64-bit, so "-1" or 4294967296 is caught here instead of
  // wrapping in the casts below.
  if (command < 0 || command > 0xFFFFFFFFll || drive < 0 || drive > 25) return std::nullopt;
  return TUdfMessage{static_cast<uint32_t>(command), static_cast<uint32_t>(drive)};
}

}  // namespace orv::qm
