#include "burner/Shell.h"

#include <exception>

#include "project/VCD.h"

TTreeVCDFiles::TTreeVCDFiles() { SetCaption("Projects"); }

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
  return static_cast<TTreeVCD*>(InsertChild(std::make_unique<TTreeVCD>(std::string(), true)));
}

void TTreeVCDFiles::SaveProjectList() {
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

void TTreeVCDFiles::RemoveProject(TTreeVCD* project) { DeleteChild(project); }
