// A disc project with one data track for the tests, made from folders on disk. The header names
// no project type beyond the track, so engine-side tests can use it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TTreeDataTrack;
class TTreeVCD;

namespace dttest {

struct TDtProject {
  TDtProject();
  ~TDtProject();
  std::string dir;                 // private folder of the test
  TTreeDataTrack* track = nullptr;
  TTreeVCD* project = nullptr;
  // Adds the contents of a disk folder to the track's root.
  void AddContents(const std::string& path);
  void SetFileSystems(std::uint32_t fs);
  void SetLabel(const std::string& label);
  void SetFixedSize(std::uint32_t sectors);
  void SetDataType(std::uint8_t type);
  // Marks a root file as a "VCD Data File" (Mode 2 Form 2 sectors).
  void SetISRC(const std::string& isrc);
  void SetForm2(const std::string& name);
  void SetAutorun(const std::string& exe, const std::string& icon);
  void SetBootImage(const std::string& file, std::uint8_t emulation);
  // The collected marks of the root's files, in list order.
  std::string CollectedMarks() const;
  // Saves the project file (for the command-line test).
  void Save();
  std::string ProjectFile() const;

 private:
  std::unique_ptr<TTreeVCD> FOwned;
};

// Writes Size bytes of a pattern that depends on Seed.
void WritePattern(const std::string& path, std::size_t size, unsigned seed);

}  // namespace dttest
