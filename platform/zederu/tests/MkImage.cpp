// zederu-mkimage [--fs LIST] [--label TEXT] [--boot FILE --emulation none|floppy|hdd] TREE OUT.img
// Lays out the folder TREE with libzederu and writes the track's sectors to OUT.img.
// LIST: comma-separated from iso1 iso2 iso3 joliet udf102 udf150 udf200 udf201.
#include "platform/zederu/ImageBuilder.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns 2 so that main can end with `return Usage(...)`; a failed scan or build ends with 1
// instead, so a caller can tell the two apart.
int Usage(const char* msg) {
  std::fprintf(stderr, "zederu-mkimage: %s\n"
               "usage: zederu-mkimage [--fs LIST] [--label TEXT] [--boot FILE --emulation "
               "none|floppy|hdd] TREE OUT.img\n", msg);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zederu::image::Options o;
  std::string tree, out, emulation = "none";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves `i` past it, so the loop does not read it
    // again as an option or path; null when the option came last.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--fs") {
      const char* v = value("--fs");
      if (!v) return Usage("--fs needs a list");
      // The list replaces the default selection, and a later --fs replaces an earlier one.
      o.fileSystems = 0;
      std::string list = v;
      size_t start = 0;
      // `<=` lets an empty last item through: for "iso1," `start` reaches 5, the size, and the
      // empty name is refused as unknown.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string t = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (t == "iso1" || t == "iso2" || t == "iso3") {
          // The low two bits hold one level, so they are cleared first: "iso1,iso2" gives 2, where
          // a plain OR would give 3. The UDF revisions below replace each other in the same way.
          o.fileSystems = (o.fileSystems & ~3u) | static_cast<uint32_t>(t[3] - '0');
        } else if (t == "joliet") { o.fileSystems |= ZDR_FS_JOLIET;
        } else if (t == "udf102") { o.fileSystems = (o.fileSystems & ~0x700u) | ZDR_FS_UDF102;
        } else if (t == "udf150") { o.fileSystems = (o.fileSystems & ~0x700u) | ZDR_FS_UDF150;
        } else if (t == "udf200") { o.fileSystems = (o.fileSystems & ~0x700u) | ZDR_FS_UDF200;
        } else if (t == "udf201") { o.fileSystems = (o.fileSystems & ~0x700u) | ZDR_FS_UDF201;
        } else { return Usage(("unknown file system '" + t + "'").c_str()); }
        // Without this stop, npos + 1 would wrap to 0 and the list would be read again from its
        // start.
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // Checked after the whole list, so "joliet,iso1" is as good as "iso1,joliet".
      if ((o.fileSystems & ZDR_FS_JOLIET) && (o.fileSystems & 3) == 0) {
        return Usage("joliet needs an ISO 9660 level");
      }
    } else if (a == "--label") {
      const char* v = value("--label");
      if (!v) return Usage("--label needs a text");
      o.label = v;
    } else if (a == "--boot") {
      const char* v = value("--boot");
      if (!v) return Usage("--boot needs a file");
      o.bootFile = v;
    } else if (a == "--emulation") {
      const char* v = value("--emulation");
      if (!v) return Usage("--emulation needs none, floppy or hdd");
      emulation = v;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (tree.empty()) {
      tree = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage("too many arguments");
    }
  }
  if (tree.empty() || out.empty()) return Usage("TREE and OUT.img are required");
  // Translated after the loop, so --boot and --emulation may come in either order; the word is
  // checked even without --boot.
  if (emulation == "none") o.bootEmulation = 0;
  else if (emulation == "floppy") o.bootEmulation = 2;
  else if (emulation == "hdd") o.bootEmulation = 4;
  else return Usage("--emulation must be none, floppy or hdd");
  try {
    // An item left out is only reported; the run goes on and can still return 0.
    auto root = zederu::image::ScanFolder(tree, [](const std::string& path, const char* kind) {
      std::fprintf(stderr, "zederu-mkimage: left out %s: it is %s\n", path.c_str(), kind);
    });
    zederu::image::Build(*root, o, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zederu-mkimage: %s\n", e.what());
    return 1;
  }
  return 0;
}
