// A processing-item file (".cci"): read whole or refused naming its line, never a crash; what was
// read is written back and reads again as the same items.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "copier/CopyMods.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  TModificationList list;
  try {
    list.LoadFromStrings(lines);
  } catch (const std::exception&) {
    if (list.Count() != 0) std::abort();   // nothing half-read stays
    return 0;
  }
  const std::vector<std::string> saved = list.SaveToStrings();
  TModificationList again;
  again.LoadFromStrings(saved);
  if (again.SaveToStrings() != saved) std::abort();
  std::uint8_t sector[2352] = {};
  int at = -1;
  while (auto m = list.FindItem(mkPatch, -1000000, at, 2000000000, &at)) static_cast<TModPatch&>(*m).ApplyTo(sector, 2352);
  return 0;
}
