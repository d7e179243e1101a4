// Any bytes as a video file: the MPEG checks of every work mode answer without crashing, reading
// beyond their buffers or giving a range outside the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "authoring/core/CheckFiles.h"
#include "authoring/core/VerifyLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/video.mpg";
  orv::fuzz::WriteFile(file, data, size);
  for (int mode : {0, 1, 2, 4}) {
    const auto c = orv::authoring::CheckMedia(QString::fromStdString(file), mode);
    if (c.Verdict == orv::authoring::TMediaVerdict::Ready &&
        (c.Range.MpegStart < 0 || c.Range.MpegEnd > static_cast<std::int64_t>(size) || c.Range.MpegEnd <= c.Range.MpegStart))
      std::abort();
    VerifyLog().Clear();
  }
  return 0;
}
