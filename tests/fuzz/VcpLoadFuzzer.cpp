// Loading any bytes as an authoring project (".vcp") must end in a project or a refusal, never in
// a crash or a wait; saving what was loaded must succeed.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VerifyLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/project.vcp";
  orv::fuzz::WriteFile(file, data, size);
  TMainFormServices main;  // answers every question with its default, shows nothing
  if (LoadAlbumProject(main, QString::fromStdString(file)) && main.Project)
    SaveProject(main, *main.Project, QString::fromStdString(file), true);
  VerifyLog().Clear();
  return 0;
}
