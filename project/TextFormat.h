// Filling the "%s" places of the system's texts, in order. Arguments are inserted as they are
// (a "%s" inside an argument is not filled again); places without an argument stay as written.
#pragma once

#include <initializer_list>
#include <string>

namespace orv::project {

inline std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  std::size_t from = 0;
  for (const std::string& arg : args) {
    const std::size_t at = pattern.find("%s", from);
    if (at == std::string::npos) break;
    out.append(pattern, from, at - from);
    out += arg;
    from = at + 2;
  }
  out.append(pattern, from, std::string::npos);
  return out;
}

}  // namespace orv::project
