// The names a session's UDF file system gives its files and folders, read beside the session's
// ISO 9660 or Joliet tree. Joliet holds at most 64 characters of a name and replaces some
// characters; UDF holds the whole name. An import that read Joliet alone would write the earlier
// session's files into the new session's UDF under their cut Joliet names, so a UDF reader (the
// Linux kernel among them) would find them renamed. The import looks each file up here by where
// its data lies, and each folder by its name.
//
// Everything read is bounded: the volume descriptor sequence, the size of a directory, the depth
// of the tree, the number of entries; a structure that loops or points outside the disc ends the
// read with a reason, and the import then keeps the Joliet names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/datatrack/SessionImport.h"

namespace orv::datatrack {

struct TUdfNameNode {
  std::string Name;                // UTF-8; empty for the root
  bool Folder = false;
  std::int64_t DataStart = -1;     // a file's first data sector on the disc (-1: no data or embedded)
  std::uint64_t Size = 0;          // a file's length in bytes
  std::vector<TUdfNameNode> Children;
};

// The most entries read from one volume, against a tree that never ends.
constexpr std::size_t kMaxUdfNames = 1u << 20;

// The UDF tree of the session whose data starts at Source.DataStart (anchor at DataStart + 256,
// a physical partition), or nullopt with Why set when there is none or it cannot be read.
// Step is called with the name of each folder before it is read (its progress; it may raise a
// cancel, which passes on).
std::optional<TUdfNameNode> ReadUdfNames(const TSessionSource& source, std::string& why,
                                         const std::function<void(const std::string&)>& step = nullptr);

// Whether JolietName is the name a Joliet tree gives a file or folder whose whole name is
// LongName: the same name; the suite's cut form (the start of the name, "#", a checksum, the
// extension), also with the number a taken cut form gets; or, as other programs cut, the start of
// the long name. Characters Joliet does not take may stand as "_".
bool IsJolietFormOf(const std::u16string& jolietName, const std::u16string& longName);

}  // namespace orv::datatrack
