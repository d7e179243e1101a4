// The CD-audio check of a wave file's header takes any bytes: a data size and a position at the
// first sample, or -1.
#include <cstdint>
#include <cstdlib>

#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TLargeMemoryStream stream;
  stream.Write(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  const std::int32_t dataSize = CheckCDAudioWave(stream);
  if (dataSize >= 0 && stream.GetPosition() > static_cast<std::int64_t>(size)) std::abort();
  return 0;
}
