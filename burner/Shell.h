// What the projects use of the burning program's shell: the program-wide start flags and the
// projects node of the explorer tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "project/ModelNode.h"

class TTreeVCD;

// True when the program was started by the automation system or with "/DDE" as first parameter.
extern bool StartedHidden;
// 0 normally, $51000 when started hidden; question boxes of writing jobs add it to their flags.
extern std::uint32_t ExtraBoxFlags;
// Sets both from the command line (Argv[1] compared without regard to case) and the automation
// start.
void InitStartFlags(int argc, const char* const* argv, bool startedByAutomation);

// The projects node: one project node per project file, each holding only its header until it
// is opened. Kept sorted by caption.
class TTreeVCDFiles : public orv::project::TModelNode {
 public:
  TTreeVCDFiles();
  // The project whose file name equals FileName (short forms, case ignored), or null.
  TTreeVCD* FindProject(const std::string& fileName) const;
  // A project node for an existing project file; the node is sorted in.
  TTreeVCD* AddProject(const std::string& fileName);
  // A new project file (made and saved at once, marked loaded).
  TTreeVCD* NewProject(const std::string& fileName);
  // Saves every loaded project but those opened read-only; raises the first failure after
  // trying all.
  void SaveProjectList();
  std::size_t ProjectCount() const { return ChildCount(); }
  TTreeVCD* Project(std::size_t i) const;
  void RemoveProject(TTreeVCD* project);
};
