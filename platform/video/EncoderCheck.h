// Which of the named FFmpeg encoders this build's libraries carry ("mpeg1video", "mpeg2video",
// "mp2"): the authoring program's start asks before it offers any conversion.
#pragma once

#include <string>
#include <vector>

namespace orv::video {

// The names among Encoders that the linked libavcodec has no encoder for, in their order.
std::vector<std::string> MissingEncoders(const std::vector<std::string>& encoders);
// The linked libavcodec's version text ("59.37.100").
std::string CodecLibraryVersion();

}  // namespace orv::video
