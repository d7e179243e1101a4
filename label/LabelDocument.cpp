#include "label/LabelDocument.h"

#include <cstring>

void TLabelDocument::LoadFromStream(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) throw ELabelFileError("Invalid label file");
  FBytes.assign(data, data + size);
}

void TLabelDocument::SaveToStream(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), FBytes.begin(), FBytes.end());
}

void TLabelDocument::SetFieldText(int field, const std::string& text) {
  if (field >= 0 && field < 5) FFieldTexts[field] = text;
}

std::string TLabelDocument::FieldText(int field) const {
  return field >= 0 && field < 5 ? FFieldTexts[field] : std::string();
}
