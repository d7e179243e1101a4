// The session import over a hostile disc: the input replaces the sectors of a small ISO 9660
// session from its volume descriptors on (sector 16 upwards, the rest of the session kept), and
// the import must end in a tree or an error, never in a crash, an endless loop or unbounded
// memory.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "project/ConsoleAnswers.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/SessionImport.h"
#include "project/datatrack/tests/SessionImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/session.vcd";
  sessionimage::TImage image = sessionimage::MakeImage(size % 2 == 0);
  const std::size_t room = image.Bytes.size() - 16 * sessionimage::kSector;
  std::copy_n(data, std::min(size, room), image.Sector(16));
  TTreeVCD project(file, false);
  orv::project::TFixedAnswers answers;
  project.SetQuestions(&answers);
  project.MarkLoaded();
  TTreeDataTrack* track = project.AddDataTrack();
  orv::datatrack::TSessionSource source;
  source.Read = [&image](std::int32_t address, std::int32_t count, std::uint8_t* buffer) {
    if (address < 0 || count < 0 || std::size_t(address) + std::size_t(count) > sessionimage::kSectors) return false;
    std::copy_n(image.Sector(std::size_t(address)), std::size_t(count) * sessionimage::kSector, buffer);
    return true;
  };
  source.Length = sessionimage::kSectors;
  source.TrackNumber = 1;
  try {
    orv::datatrack::ReadSession(*track, source, nullptr, false);
  } catch (const std::exception&) {
  }
  project.SetQuestions(nullptr);
  return 0;
}
