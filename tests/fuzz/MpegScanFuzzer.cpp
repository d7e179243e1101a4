// An MP3 file of any bytes: the frame scan (full and quick) and the ID3 tags of versions 1 and 2
// end in a result, never a crash, a hang or a read outside the file.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "engine/mp3/ID3.h"
#include "engine/mp3/MpegAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/scan.mp3";
  orv::fuzz::WriteFile(file, data, size);
  for (bool quick : {false, true}) {
    TMpegFileInfo info;
    if (ReadMpegFileInfo(file, info, quick) == 0) {
      if (info.DataStart > size || info.FrameCount < 0) std::abort();
      if (!quick && (info.DataBytes < 0 || static_cast<std::uint64_t>(info.DataBytes) > size)) std::abort();
    }
  }
  try {
    TID3TagV2 tag(file);
    tag.ReadTag();
    for (const auto& frame : tag.Frames()) (void)frame->GetText();
    TID3TagV1 v1(file);
    v1.ReadTag();
  } catch (const std::exception&) {
  }
  return 0;
}
