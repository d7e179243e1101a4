// The label document (a .lbl file or the label tail of a project file): any bytes. A document that loads must save and load
// again to the same bytes; anything else must be refused with the label or list error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "label/LabelDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TLabelDocument doc;
  try {
    TLabelReader r(data, size);
    doc.LoadFromStream(r);
  } catch (const ELabelFileError&) {
    return 0;
  } catch (const EGraphicListError&) {
    return 0;
  }
  const std::vector<std::uint8_t> once = doc.SaveToBytes();
  TLabelDocument again;
  again.LoadFromStream(once);
  if (again.SaveToBytes() != once) std::abort();
  return 0;
}
