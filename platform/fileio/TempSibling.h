// A temporary file beside the file it will replace, for writing a file whole and renaming it
// over its name at the end (plain C++).
#pragma once

#include <string>

namespace orv::fileio {

// Creates "<folder>/.<name>.<random>.part" beside `target`, exclusively, for reading and
// writing. Its permissions are those of an existing `target` (a replaced file keeps them), else
// 0644 less the umask. Returns the descriptor and sets `temp` to the name; on failure -1 with
// errno set and `temp` empty.
int CreateTempSibling(const std::string& target, std::string& temp);

}  // namespace orv::fileio
