// libFuzzer target: loading any bytes as a project file must end in a project or a clear error,
// never in a crash, and saving what was loaded must succeed or raise EVCDWriteError.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "project/VCD.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = [] {
    char name[] = "/tmp/vcdfuzzXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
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
