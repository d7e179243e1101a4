// The exported entry points of the encoder libraries. The four libraries hold the same code; each
// tells its disc target by its own file name.
#include "platform/video/MpegEncoder.h"

#include <dlfcn.h>

#include <cstring>

namespace {

bool TargetOfThisLibrary(orv::video::TDiscTarget& target) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&TargetOfThisLibrary), &info) == 0 || info.dli_fname == nullptr) return false;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* file = slash != nullptr ? slash + 1 : info.dli_fname;
  using orv::video::TDiscTarget;
  const TDiscTarget byType[] = {TDiscTarget::VideoCD, TDiscTarget::VideoCD, TDiscTarget::SuperVideoCD,
                                TDiscTarget::Still, TDiscTarget::Dvd};
  for (std::int32_t type = 0; type < 5; ++type)
    if (std::strcmp(file, orv::video::EncoderLibraryFile(type)) == 0) {
      target = byType[type];
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t MPEGEncode(TEncoderParams* params) {
  orv::video::TDiscTarget target{};
  if (!TargetOfThisLibrary(target)) return orv::video::FailEncode("This encoder library has an unknown file name.");
  return orv::video::RunMpegEncode(params, target);
}

__attribute__((visibility("default"))) const char* MPEGEncodeLastError(void) {
  return orv::video::LastEncodeError();
}

}
