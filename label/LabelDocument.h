// The label document: the layout block that places the inlay and the disc label on the sheet,
// and the object lists of the three views (inlay front, inlay back, disc). It is the ".lbl" file
// and the label tail that follows the project part of a project file.
//
// Reading is all or nothing: a document is read whole into scratch lists and only then appended
// to the views (and its layout block and version taken), so a damaged or truncated document
// changes nothing. A wrong magic or a newer version raises ELabelFileError "Invalid label file";
// anything else that does not fit (a length running past the end or past its record, a cut-off
// list, an unknown object class) raises EGraphicListError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "label/objects/GraphicObjects.h"
#include "platform/vcl/Exception.h"

class ELabelFileError : public Exception {
 public:
  using Exception::Exception;
};

class TLabelDocument {
 public:
  static constexpr char kMagic[4] = {'D', 'W', 'L', 'A'};
  static constexpr std::uint16_t kVersion = 1;
  static constexpr std::size_t kLayoutSize = 47;

  // Offsets in the layout block (little-endian; positions in tenths of a millimetre from the
  // top-left corner of the printable area).
  enum TLayoutField : std::size_t {
    loInlayFrontLeft = 0, loInlayFrontTop = 4, loInlayBackLeft = 8, loInlayBackTop = 12,
    loFoldable = 16, loBackOnFront = 17, loInlayFormat = 18, loDiscLabelFormat = 22,
    loReserved1 = 26, loReserved2 = 30, loReserved3 = 34, loDiscLabelLeft = 38, loDiscLabelTop = 42,
    loPrintSubsidiaryLines = 46
  };

  // A new document: default layout block, the views' subsidiary lines and disc circles.
  TLabelDocument();

  void LoadFromStream(TLabelReader& r);
  void LoadFromStream(const std::vector<std::uint8_t>& bytes);
  void SaveToStream(TLabelWriter& w) const;
  std::vector<std::uint8_t> SaveToBytes() const;
  // ".lbl" files; saving writes a temporary file beside the target and renames it over.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

  // Sets the text of every text object of the three views bound to Field; returns how many.
  int SetFieldText(int field, const std::string& bytes);
  // Front-page objects (those right of the fold, track lines and folder names) follow the
  // inlay kind: visible for a foldable inlay, hidden otherwise.
  void UpdateFrontPageObjects();
  // Centres the hole on the disc outline after either changed size.
  void SetDiscDiameters(std::int32_t outer, std::int32_t inner);

  std::int32_t LayoutI32(TLayoutField f) const;
  void SetLayoutI32(TLayoutField f, std::int32_t v);
  std::uint8_t LayoutU8(TLayoutField f) const { return FLayout[f]; }
  void SetLayoutU8(TLayoutField f, std::uint8_t v) { FLayout[f] = v; }
  const std::array<std::uint8_t, kLayoutSize>& Layout() const { return FLayout; }
  bool Foldable() const { return FLayout[loFoldable] != 0; }

  std::uint16_t Version = kVersion;
  TGraphicObjectList FrontView, BackView, DiscView;
  TGraphicObjectList* Views[3] = {&FrontView, &BackView, &DiscView};
  TGraphicShape* DiscOutline = nullptr;
  TGraphicShape* DiscHole = nullptr;

 private:
  std::array<std::uint8_t, kLayoutSize> FLayout{};
};
