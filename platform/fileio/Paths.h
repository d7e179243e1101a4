// The folder and the name of a path, one way for every layer (plain C++, header only).
#pragma once

#include <string>

namespace orv::fileio {

// The folder that holds `path`: "." for a bare name, "/" for a name in the root ("/x"), else
// everything before the last slash ("a/b/c" -> "a/b").
inline std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `name` inside `folder`, with one slash between them ("/" + "x" -> "/x", "a/" + "x" -> "a/x").
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The part of `path` after its last slash (all of it when it has none).
inline std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace orv::fileio
