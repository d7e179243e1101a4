/*
 * Reads and writes whole files as byte vectors, makes silent CD audio waves, and loads a project
 * file with preset answers in place of a user.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/tools/CDAudioWave.h"
#include "project/ProjectQuestions.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace testing_project {

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string s = orv::test::ReadFileBytes(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  orv::test::WriteFileBytes(path, std::string(b.begin(), b.end()));
}

// A CD audio sector is 2352 bytes, so 10 sectors give the header followed by 23520 zero bytes.
inline void WriteWave(const std::string& path, std::uint32_t sectors) {
  TWaveHeader h;
  MakeCDAudioWaveHeader(sectors * 2352, h);
  std::string bytes(h.begin(), h.end());
  bytes.append(sectors * 2352, '\0');
  orv::test::WriteFileBytes(path, bytes);
}

// A project read from a file, with its questions answered without a window.
struct Loaded {
  // Declared before project, which is given its address, so that it is destroyed after the
  // project.
  orv::project::TFixedAnswers answers;
  std::unique_ptr<TTreeVCD> project;
  bool ok = false;
  explicit Loaded(const std::string& file) {
    project = std::make_unique<TTreeVCD>(file, false);
    project->SetQuestions(&answers);
    ok = project->LoadChildren();
  }
};

}  // namespace testing_project
