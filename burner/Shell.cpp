/*
 * Keeps the projects as children of one tree node, which owns them; callers get plain pointers.
 * The list of their files is stored in the registry as numbered strings: LoadProjectList turns the
 * strings into nodes, and WriteProjectList replaces them all from the nodes. Both depend on an
 * unbroken count from 1. Adding a named project sorts the children again, so an index used with
 * Project may mean another project afterwards.
 */
#include "burner/Shell.h"

#include <sys/stat.h>

#include <cctype>
#include <exception>
#include <set>
#include <stdexcept>

#include "platform/registry/Registry.h"
#include "project/DDPImport.h"
#include "project/VCD.h"

const char* const kProjectListKey = "Software\\Orv\\Discwright\\5.0\\App\\VCD List";

TTreeVCDFiles::TTreeVCDFiles() { SetCaption("Projects"); }

// The cast is unchecked; it holds because the methods here insert TTreeVCD nodes and no other
// kind.
TTreeVCD* TTreeVCDFiles::Project(std::size_t i) const { return static_cast<TTreeVCD*>(Child(i)); }

TTreeVCD* TTreeVCDFiles::FindProject(const std::string& fileName) const {
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (Project(i)->SameFileName(fileName)) return Project(i);
  return nullptr;
}

TTreeVCD* TTreeVCDFiles::AddProject(const std::string& fileName) {
  auto* p = static_cast<TTreeVCD*>(InsertChild(std::make_unique<TTreeVCD>(fileName, false)));
  SortChildren();
  return p;
}

TTreeVCD* TTreeVCDFiles::NewProject(const std::string& fileName) {
  auto* p = static_cast<TTreeVCD*>(InsertChild(std::make_unique<TTreeVCD>(fileName, false)));
  p->MarkLoaded();
  p->Save();
  SortChildren();
  return p;
}

TTreeVCD* TTreeVCDFiles::NewUnnamedProject() {
  // Not sorted in, as there is no file name yet; a later sort may move the node.
  return static_cast<TTreeVCD*>(InsertChild(std::make_unique<TTreeVCD>(std::string(), true)));
}

std::size_t TTreeVCDFiles::LoadProjectList() {
  std::size_t added = 0;
  TRegistry reg;
  if (!reg.OpenKey(kProjectListKey, true)) return 0;
  std::set<std::string> seen;
  // The first missing number ends the list, so a value stored after a gap is not reached.
  for (int n = 1;; ++n) {
    const std::string name = std::to_string(n);
    try {
      if (!reg.ValueExists(name)) break;
      const std::string file = reg.ReadString(name);
      if (file.empty() || !seen.insert(file).second) continue;
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The set catches only exact repeats within the list; this also finds projects already in
      // the tree, by the looser comparison of SameFileName.
      if (FindProject(file)) continue;
      InsertChild(std::make_unique<TTreeVCD>(file, false));
      ++added;
    } catch (...) {
      // A value of another type or a project that cannot be made: the next number is read.
    }
  }
  SortChildren();
  return added;
}

void TTreeVCDFiles::WriteProjectList() const {
  TRegistry reg;
  // Without this, a list that shrank from five files to three would keep its old values "4" and
  // "5", and the next load would bring them back.
  reg.DeleteKey(kProjectListKey);
  if (!reg.OpenKey(kProjectListKey, true))
    throw std::runtime_error(std::string("The list of projects could not be written to the settings (") +
                             kProjectListKey + ").");
  int n = 0;
  for (std::size_t i = 0; i < ChildCount(); ++i) {
    const std::string& file = Project(i)->FFileName;
    if (file.empty()) continue;  // a project the wizard has not named yet
    // The number grows only for projects that are written, so skipping an unnamed one leaves no
    // gap for the loader to stop at.
    reg.WriteString(std::to_string(++n), file);
  }
}

void TTreeVCDFiles::SaveProjectList() {
  std::exception_ptr first;
  try {
    SaveProjects();
  } catch (...) {
    first = std::current_exception();
  }
  // Runs even after a failed save, which is why the exception is held until the list is on disk.
  WriteProjectList();
  if (first) std::rethrow_exception(first);
}

void TTreeVCDFiles::SaveProjects() {
  std::exception_ptr first;
  for (std::size_t i = 0; i < ChildCount(); ++i) {
    // A project opened read-only (its reason was shown when it was opened) has nothing to save.
    if (Project(i)->FReadOnly) continue;
    try {
      Project(i)->Save();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

namespace {
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "/a/x.tar.vcd" gives "x.tar". A name whose only dot comes first,
  // such as ".vcd", stays whole.
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

std::string TTreeVCDFiles::DDPProjectName(int day, int month, const std::string& folder) const {
  auto taken = [&](const std::string& name) {
    for (std::size_t i = 0; i < ChildCount(); ++i)
      if (SameIgnoringCase(BaseName(Project(i)->FFileName), name)) return true;
    // lstat does not follow links, so a link whose target is gone still takes the name.
    struct stat st {};
    return ::lstat((folder + "/" + name + ".vcd").c_str(), &st) == 0;
  };
  const std::string first = "ddp_" + std::to_string(day) + "_" + std::to_string(month);
  std::string name = first;
  // For day 5 and month 3 the names tried are "ddp_5_3", "ddp_5_3 (1)", "ddp_5_3 (2)" and so on
  // until one is free.
  for (int n = 1; taken(name); ++n) name = first + " (" + std::to_string(n) + ")";
  return name;
}

TTreeVCD* TTreeVCDFiles::ImportDDP(const std::string& ddpIdFile, const std::string& projectFile) {
  struct stat st {};
  if (::lstat(projectFile.c_str(), &st) == 0)
    throw std::runtime_error("The project file \"" + projectFile + "\" exists already; it is not overwritten.");
  std::unique_ptr<TTreeVCD> made = orv::project::CreateFromDDP(projectFile, ddpIdFile);
  made->MarkLoaded();
  made->RenumberTracks();
  made->Save();
  // The project joins the tree only after its save succeeded; if an earlier step throws, made
  // deletes it and the tree is unchanged.
  auto* project = static_cast<TTreeVCD*>(InsertChild(std::move(made)));
  SortChildren();
  return project;
}

void TTreeVCDFiles::RemoveProject(TTreeVCD* project) { DeleteChild(project); }
