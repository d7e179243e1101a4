// The five default label fonts of the program, kept in the registry (machine key
// "Software\Orv\Discwright\Label", one text value per font: "face,size,style,$colour").
#pragma once

#include <string>

#include "label/objects/GraphicObjects.h"

class TLabelSettings {
 public:
  TLabelFont ArtistFont, TitleFont, TrackFont, EdgeFont, DirFont;
  TLabelFont* Fonts[5] = {&ArtistFont, &TitleFont, &TrackFont, &EdgeFont, &DirFont};
  static constexpr const char* kValueNames[5] = {"ArtistFont", "TitleFont", "TrackFont", "EdgeFont", "DirFont"};

  TLabelSettings();
  void Load();
  // Raises Exception (naming the key) when the key or a value cannot be written.
  void Save() const;

  static std::string FontToText(const TLabelFont& font);
  // "face, size, style, colour"; fields that are no number take 12, 0 and 0; a leading "$"
  // is hexadecimal; a text without a comma gives itself to every remaining field.
  static TLabelFont FontFromText(const std::string& text);
};

// The program's instance, loaded on first use.
TLabelSettings& LabelSettings();
// Saves the program's instance at the end of the program, when its fonts differ from the stored
// ones ("Save as default" of the label properties); errors are shown in a message box. Answers
// whether the fonts were written.
bool SaveLabelSettings();
