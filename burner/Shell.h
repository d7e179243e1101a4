// The projects node of the explorer tree (the program-wide start flags live with the tools).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/tools/StartFlags.h"
#include "project/ModelNode.h"

class TTreeVCD;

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
  // A new project without a file yet (the new-track wizard names it), last in the list.
  TTreeVCD* NewUnnamedProject();
  void SortProjects() { SortChildren(); }
  // Saves every loaded project but those opened read-only; raises the first failure after
  // trying all.
  void SaveProjectList();
  std::size_t ProjectCount() const { return ChildCount(); }
  TTreeVCD* Project(std::size_t i) const;
  void RemoveProject(TTreeVCD* project);
};
