// Loading any bytes as a project file must end in a project or a clear error, never in a crash,
// and saving what was loaded must succeed or raise EVCDWriteError.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "project/VCD.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/project.vcd";
  orv::fuzz::WriteFile(file, data, size);
  TTreeVCD project(file, false);
  orv::project::TFixedAnswers answers;
  project.SetQuestions(&answers);
  if (project.LoadChildren()) {
    try {
      project.Save();
    } catch (const EVCDWriteError&) {
    }
  }
  return 0;
}
