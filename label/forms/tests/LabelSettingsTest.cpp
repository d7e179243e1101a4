// The label fonts in the registry: value texts as written and as read, seen through the
// registry as another process would.
#include <gtest/gtest.h>

#include "label/forms/DocPropForm.h"
#include "label/forms/LabelSettings.h"
#include "platform/registry/tests/RegistryDump.h"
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

// "Save as default" of the label properties, as the program's end stores it: the chosen fonts are
// in the machine key when another process (the sqlite3 tool) looks; fonts left as stored write
// nothing.
TEST(LabelSettings, DefaultsChosenInThePropertiesAreSavedAtTheEnd) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string key = "Software\\Orv\\Discwright\\Label";
  TLabelSettings& settings = LabelSettings();
  // Whatever an earlier case of this process left: stored now, as a start would find it.
  settings.Load();
  SaveLabelSettings();
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    reg.DeleteKey("\\" + key);
  }
  EXPECT_FALSE(SaveLabelSettings()) << "unchanged fonts are not written";
  EXPECT_EQ(orv::test::DumpHive(key, true), "");

  TDocPropForm form;
  TLabelFont chosen = settings.TitleFont;
  chosen.Name = "DejaVu Sans";
  chosen.Size = 18;
  chosen.Style = TLabelFont::fsBold;
  chosen.Color = 0x0000FF;
  form.ChooseFont(1, chosen);
  EXPECT_EQ(settings.TitleFont.Name, "Arial") << "a chosen font is the dialog's until saved as default";
  form.SaveAsDefault();
  EXPECT_TRUE(SaveLabelSettings());
  const std::string dump = orv::test::DumpHive(key, true);
  EXPECT_NE(dump.find(key + "|TitleFont|1|" + orv::test::Hex("DejaVu Sans,18,1,$000000FF") + "\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find(key + "|ArtistFont|1|"), std::string::npos) << dump;
  EXPECT_FALSE(SaveLabelSettings());
  TLabelSettings fresh;
  fresh.Load();
  EXPECT_EQ(fresh.TitleFont, chosen);
}
