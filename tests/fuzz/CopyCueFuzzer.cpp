// An image cue sheet of the copier and the data file it names: read whole or refused with its
// line, and every track it describes read to its end or refused, never a crash. The input is the
// cue text up to the first NUL byte; the bytes after it are the file "data.bin" beside the cue.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "copier/ConsoleDisplay.h"
#include "copier/CopyTrack.h"
#include "copier/CopyTrackList.h"
#include "copier/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = orv::fuzz::WorkDir();
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t cueSize = nul ? static_cast<std::size_t>(nul - data) : size;
  const std::uint8_t* rest = nul ? nul + 1 : data + size;
  orv::fuzz::WriteFile(dir + "/image.cue", data, cueSize);
  orv::fuzz::WriteFile(dir + "/data.bin", rest, static_cast<std::size_t>(data + size - rest));
  orv::copier::TConsoleDisplay display(nullptr, nullptr);
  TCopyProfile profile(QStringLiteral("\\fuzz"), false);
  try {
    TCopyTrackList list(nullptr, &display, nullptr, profile);
    list.ImageMode = 2;
    list.CueSheetName = dir + "/image.cue";
    list.Prepare();
    std::vector<std::uint8_t> buffer(2448 * 8), info(41 * 8);
    for (int i = 0; i < list.Count(); ++i) {
      TCopyCDTrack* t = list.CopyTrack(i);
      t->Prepare(false);
      t->Open(false, 0);
      for (int part = 0; part <= 2; ++part) {
        if (!t->PartStored(part)) continue;
        const std::int32_t length = part == 0 ? t->Pregap : part == 1 ? t->Length : t->Postgap;
        t->BeginPart(part);
        for (std::int32_t done = 0; done < length && done < 64;) {
          const std::int32_t n = std::min<std::int32_t>(8, length - done);
          done += t->ReadSectors(buffer.data(), n, t->SectorSize, info.data(), 41);
        }
        t->EndPart();
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
