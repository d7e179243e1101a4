// The exported entry points of one encoder library; ORV_ENCODER_TARGET names its disc target.
#include "platform/video/MpegEncoder.h"

extern "C" {

__attribute__((visibility("default"))) std::int32_t MPEGEncode(TEncoderParams* params) {
  return orv::video::RunMpegEncode(params, orv::video::TDiscTarget::ORV_ENCODER_TARGET);
}

__attribute__((visibility("default"))) const char* MPEGEncodeLastError(void) {
  return orv::video::LastEncodeError();
}

}
