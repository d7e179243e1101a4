// The label fonts in the registry: value texts as written and as read, seen through the
// registry as another process would.
#include <gtest/gtest.h>

#include "label/forms/LabelSettings.h"
#include "platform/registry/Registry.h"

TEST(LabelSettings, ValueTextsAreRead) {
  struct Case { const char* text; const char* name; int size; int style; std::int32_t color; };
  const Case cases[] = {
      {"", "Arial", 12, 0, 0},
      {"Arial,12,0,$00000000", "Arial", 12, 0, 0},
      {"Times New Roman, 14 , 3, $00FF0000", "Times New Roman", 14, 3, 0xFF0000},
      {"Courier,9,2,$00aBcDeF", "Courier", 9, 2, 0xABCDEF},
      {"Courier,9,2,$", "Courier", 9, 2, 0},       // "$" without digits is black
      {"Courier,big,x,red", "Courier", 12, 0, 0},  // fields that are no number take their defaults
      {"Verdana", "Verdana", 12, 0, 0},            // no comma: the text for every field
      {"Verdana,10", "Verdana", 10, 10, 10},
      {"Arial,12,0,255", "Arial", 12, 0, 255},
  };
  for (const Case& c : cases) {
    const TLabelFont f = TLabelSettings::FontFromText(c.text);
    EXPECT_EQ(f.Name, c.name) << c.text;
    EXPECT_EQ(f.Size, c.size) << c.text;
    EXPECT_EQ(f.Style, c.style) << c.text;
    EXPECT_EQ(f.Color, c.color) << c.text;
  }
}

TEST(LabelSettings, SavedFontsAreInTheMachineKeyAndLoadBack) {
  TLabelSettings s;
  s.TitleFont.Name = "DejaVu Serif";
  s.TitleFont.Size = 20;
  s.TitleFont.Style = TLabelFont::fsBold | TLabelFont::fsItalic;
  s.TitleFont.Color = 0x00FF00;
  s.Save();
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orv\\Discwright\\Label"));
  EXPECT_EQ(reg.ReadString("TitleFont"), "DejaVu Serif,20,3,$0000FF00");
  EXPECT_EQ(reg.ReadString("ArtistFont"), "Arial,12,0,$00000000");
  reg.CloseKey();
  TLabelSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.TitleFont, s.TitleFont);
  EXPECT_EQ(loaded.DirFont, s.DirFont);
}
