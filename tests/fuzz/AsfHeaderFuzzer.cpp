// Any bytes as the start of an ASF file, of any stated file size: the length its header states
// is read without reading beyond the bytes, and is never negative.
#include <cstdint>
#include <cstdlib>

#include "platform/video/AsfHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::uint64_t fileSize : {static_cast<std::uint64_t>(size), std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    if (orv::video::AsfStatedLength(data, size, fileSize) < 0) std::abort();
  }
  return 0;
}
