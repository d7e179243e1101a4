// A cue sheet and the file it names, loaded onto a virtual drive: a loaded disc or a clear
// error, never a crash. The input is the cue text up to the first NUL byte; the bytes after it
// are the file "data.bin" (also "data.wav") beside the cue.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "platform/vdrive/VDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = orv::fuzz::WorkDir();
  static const auto drives = orv::vdrive::DriveSet::Open(dir + "/vdrives");
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t cueSize = nul ? static_cast<std::size_t>(nul - data) : size;
  const std::uint8_t* rest = nul ? nul + 1 : data + size;
  const std::size_t restSize = static_cast<std::size_t>(data + size - rest);
  orv::fuzz::WriteFile(dir + "/disc.cue", data, cueSize);
  orv::fuzz::WriteFile(dir + "/data.bin", rest, restSize);
  orv::fuzz::WriteFile(dir + "/data.wav", rest, restSize);
  try {
    auto drive = drives->FindDrive("F");
    orv::vdrive::LoadCueImage(*drive, dir + "/disc.cue", true);
    drive->Tracks();
    drive->ReadCdText();
  } catch (const std::exception&) {
  }
  return 0;
}
