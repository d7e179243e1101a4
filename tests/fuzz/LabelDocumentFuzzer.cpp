// The label document behind a project file: any bytes load or raise ELabelFileError, and what
// loaded saves again and answers its field texts.
#include <cstdint>
#include <vector>

#include "label/LabelDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TLabelDocument doc;
  try {
    doc.LoadFromStream(data, size);
  } catch (const ELabelFileError&) {
    return 0;
  }
  for (int field : {1, 2, 4}) {
    doc.FieldText(field);
    doc.SetFieldText(field, "fuzz");
  }
  std::vector<std::uint8_t> out;
  doc.SaveToStream(out);
  return 0;
}
