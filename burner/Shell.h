// The projects node of the explorer tree (the program-wide start flags live with the tools).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/tools/StartFlags.h"
#include "project/ModelNode.h"

class TTreeVCD;

// Where the project list is kept (below HKEY_CURRENT_USER).
extern const char* const kProjectListKey;  // "...\\5.0\\App\\VCD List"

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
  // A project of a DDP set (the identification file DDPIdFile, the others beside it), saved as
  // ProjectFile and sorted in. Raises when a file of the set is missing or does not fit, or when
  // ProjectFile exists already (it is never overwritten).
  TTreeVCD* ImportDDP(const std::string& ddpIdFile, const std::string& projectFile);
  // The name of a project made from a DDP set on Day/Month in Folder: "ddp_<day>_<month>", with
  // " (n)" added while a project of the list or a file of the folder has the name.
  std::string DDPProjectName(int day, int month, const std::string& folder) const;
  // Saves every loaded project but those opened read-only; raises the first failure after
  // trying all.
  void SaveProjects();
  // The list of project files kept across starts (HKEY_CURRENT_USER kProjectListKey, string
  // values "1", "2", ... in the order of the node). Loading adds a project for every listed
  // file that exists and was not listed before; a value that cannot be read or a file whose
  // project cannot be made is left out and the next number read. Returns the projects added.
  std::size_t LoadProjectList();
  // Saves every project (SaveProjects) and writes the list anew, also when a project could not
  // be saved; raises the first failure after the list was written.
  void SaveProjectList();
  // Writes the list anew without saving the projects.
  void WriteProjectList() const;
  std::size_t ProjectCount() const { return ChildCount(); }
  TTreeVCD* Project(std::size_t i) const;
  void RemoveProject(TTreeVCD* project);
};
