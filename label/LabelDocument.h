// The label document as the disc projects see it: a stream that follows the project part of a
// project file and begins with "DWLA". The label designer reads and writes its views and
// objects from it; the projects only load, keep and save it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Exception.h"

class ELabelFileError : public Exception {
 public:
  using Exception::Exception;
};

class TLabelDocument {
 public:
  static constexpr char kMagic[4] = {'D', 'W', 'L', 'A'};

  // Reads one document from Data (the rest of the stream from the label tail on). A wrong magic
  // raises ELabelFileError "Invalid label file". The document runs to the end of the stream.
  void LoadFromStream(const std::uint8_t* data, std::size_t size);
  void LoadFromStream(const std::vector<std::uint8_t>& bytes) { LoadFromStream(bytes.data(), bytes.size()); }
  // Appends the document.
  void SaveToStream(std::vector<std::uint8_t>& out) const;

  bool IsEmpty() const { return FBytes.empty(); }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

  // The text of the objects bound to a project field (1 title, 2 artist, 4 spine text); the
  // designer's views apply them to their text objects.
  void SetFieldText(int field, const std::string& text);
  std::string FieldText(int field) const;

 private:
  std::vector<std::uint8_t> FBytes;
  std::string FFieldTexts[5];
};
