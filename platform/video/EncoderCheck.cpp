/*
 * Queries the linked libavcodec by encoder name and for its version, without opening a codec.
 */
#include "platform/video/EncoderCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

std::vector<std::string> orv::video::MissingEncoders(const std::vector<std::string>& encoders) {
  std::vector<std::string> missing;
  // A missing name given twice is listed twice.
  for (const std::string& name : encoders)
    if (!avcodec_find_encoder_by_name(name.c_str())) missing.push_back(name);
  return missing;
}

std::string orv::video::CodecLibraryVersion() {
  // Major, minor and micro share one integer: 0x3B2564 gives "59.37.100".
  const unsigned v = avcodec_version();
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}
