// A split-image descriptor: any text opens as an image (or a plain file) or raises a stream
// error naming the file, and reading and seeking it never crash. The parts it may list, "s.I01"
// to "s.I03", lie beside it.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/streams/Bigfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    const std::string d = orv::fuzz::WorkDir();
    const std::vector<std::uint8_t> full(1000, 0x5A), last(300, 0xA5);
    orv::fuzz::WriteFile(d + "/s.I01", full.data(), full.size());
    orv::fuzz::WriteFile(d + "/s.I02", full.data(), full.size());
    orv::fuzz::WriteFile(d + "/s.I03", last.data(), last.size());
    return d;
  }();
  const std::string image = dir + "/s.img";
  orv::fuzz::WriteFile(image, data, size);
  try {
    TFilelistStream::IsFilelist(image);
    TFilelistStream in(image, 1000, fmOpenRead);
    const std::int64_t total = in.GetSize();
    std::vector<std::uint8_t> buffer(333);
    std::int64_t read = 0;
    while (read < 65536) {
      const std::int64_t n = in.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
      if (n <= 0) break;
      read += n;
    }
    for (std::int64_t at : {std::int64_t{0}, total / 2, total, total + 5}) {
      in.Seek(at, soFromBeginning);
      in.Read(buffer.data(), 17);
    }
    in.Seek(-3, soFromEnd);
    in.Seek(2, soFromCurrent);
  } catch (const std::exception&) {
  }
  return 0;
}
