/*
 * Checks how a settings object's properties get to the registry hive and back. A test sets
 * properties on TTestSettings and saves, then reads the hive as a text dump or through a plain
 * TRegistry; the other way round, it plants raw values and looks at what Load makes of them. Each
 * test works under a key named after itself, so values left by one do not reach another. The last
 * two tests do the same for window placements and toolbar positions, which lie beside or below the
 * same key.
 */
#include "base/settings/AppSett.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QToolBar>
#include <QWidget>

#include "TestSupport.h"
#include "AppSettTest.h"
#include "platform/win/Paths.h"
#include "platform/registry/tests/RegistryDump.h"

using orv::test::DumpHive;
using orv::test::Hex;

namespace {

// Works just while a test is running: outside one, current_test_info() gives a null pointer.
std::string TestKey() {
  return std::string("Software\\Tests\\") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

QString QTestKey() { return QString::fromStdString(TestKey()); }

// One line of the dump, as key|name|type|data in hex; type 1 is REG_SZ. An empty text leaves the
// last field empty, so the line ends in "|1|".
std::string Sz(const std::string& key, const std::string& name, const std::string& text) {
  return key + "|" + name + "|1|" + Hex(text) + "\n";
}

// Type 4 is REG_DWORD. The hex is passed in stored byte order, lowest byte first: 6 is "06000000".
std::string Dword(const std::string& key, const std::string& name, const std::string& hex) {
  return key + "|" + name + "|4|" + hex + "\n";
}

// For numbers known only at run time. The cast to unsigned keeps the shifts well defined for
// negative values: -7 is 0xFFFFFFF9 and gives the bytes F9 FF FF FF, while 258 gives 02 01 00 00.
std::string LeHex(int v) {
  const auto u = static_cast<std::uint32_t>(v);
  return Hex(std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                         static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)});
}

// Writes raw values below the test's key, as another program (or an older version) would.
TRegistry& RawKey(TRegistry& reg, const std::string& sub = "") {
  // EXPECT and not ASSERT, as ASSERT needs a function that returns void. The key is created when
  // missing, and reg stays open on it for the caller.
  EXPECT_TRUE(reg.OpenKey("\\" + TestKey() + (sub.empty() ? "" : "\\" + sub), true));
  return reg;
}

TEST(AppSettings, SavesEachKindAsAnotherProcessReadsIt) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string k = TestKey();
  TTestSettings s(QTestKey());
  s.Save();
  // Declared defaults are absent; properties without one are always written; 0.0 and the empty
  // text are not written; the read-only, unstored and 64-bit properties are left out.
  EXPECT_EQ(DumpHive(k), Sz(k, "Flag", "False") + Dword(k, "Number", "00000000") + Sz(k + "\\Items", "Item0", "default"));

  // Every value now differs from its default. Hidden and Big are set as well, to show that they
  // still stay out of the hive.
  s.SetNumber(-7);
  s.SetCounted(6);
  s.SetFlag(true);
  s.SetDisableScreenSaver(false);
  s.SetColor(TTestSettings::clBlue);
  s.SetOptions(TTestSettings::opD | TTestSettings::opB);
  s.SetRatio(0.5);
  s.SetName(QString::fromUtf8("Grüße"));
  s.SetItems({"x", "y"});
  s.SetHidden(9);
  s.SetBig(99);
  s.Save();
  // The set is written in the order its elements are declared, not the order they were combined
  // in. The double 0.5 is 0x3FE0000000000000, stored lowest byte first, hence the trailing E03F.
  EXPECT_EQ(DumpHive(k), Sz(k, "Color", "clBlue") + Dword(k, "Counted", "06000000") +
                             Sz(k, "DisableScreenSaver", "False") + Sz(k, "Flag", "True") +
                             Sz(k, "Name", "Grüße") + Dword(k, "Number", "F9FFFFFF") +
                             Sz(k, "Options", "opB,opD") + k + "|Ratio|3|000000000000E03F\n" +
                             Sz(k + "\\Items", "Item0", "x") + Sz(k + "\\Items", "Item1", "y"));

  // A second object starts from the defaults, so what matches here came from the hive. Hidden and
  // Big were never stored and remain 0.
  TTestSettings back(QTestKey());
  back.Load();
  EXPECT_EQ(back.Number(), -7);
  EXPECT_EQ(back.Counted(), 6);
  EXPECT_TRUE(back.Flag());
  EXPECT_FALSE(back.DisableScreenSaver());
  EXPECT_EQ(back.Color(), TTestSettings::clBlue);
  EXPECT_EQ(back.Options(), TTestSettings::opD | TTestSettings::opB);
  EXPECT_EQ(back.Ratio(), 0.5);
  EXPECT_EQ(back.Name(), QString::fromUtf8("Grüße"));
  EXPECT_EQ(back.Items(), (QStringList{"x", "y"}));
  EXPECT_EQ(back.Hidden(), 0);
  EXPECT_EQ(back.Big(), 0);

  // Back at the declared defaults: those values are deleted.
  back.SetCounted(5);
  back.SetDisableScreenSaver(true);
  back.SetColor(TTestSettings::clGreen);
  back.SetOptions(TTestSettings::opA);
  back.Save();
  const std::string dump = DumpHive(k);
  // The bars on both sides make the search match a whole value name rather than part of another
  // name or of the data.
  for (const char* gone : {"|Counted|", "|DisableScreenSaver|", "|Color|", "|Options|"}) {
    EXPECT_EQ(dump.find(gone), std::string::npos) << gone;
  }
}

// An empty text or 0.0 is left out while nothing is stored, but has to overwrite a value that is.
// Were it left out here too, the next Load would bring back "old text" and 2.5.
TEST(AppSettings, ClearedTextAndZeroFloatStayClearedAfterLoad) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string k = TestKey();
  TTestSettings s(QTestKey());
  s.SetName("old text");
  s.SetRatio(2.5);
  s.Save();
  s.SetName(QString());
  s.SetRatio(0.0);
  s.Save();
  const std::string dump = DumpHive(k);
  EXPECT_NE(dump.find(k + "|Name|1|\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(k + "|Ratio|3|0000000000000000\n"), std::string::npos) << dump;
  TTestSettings back(QTestKey());
  // Start values other than the stored ones, so that Load has to replace them with the empty text
  // and zero.
  back.SetName("default");
  back.SetRatio(1.0);
  back.Load();
  EXPECT_EQ(back.Name(), QString());
  EXPECT_EQ(back.Ratio(), 0.0);
}

TEST(AppSettings, StoredTextsAreParsedAsTheRulesSay) {
  TRegistry reg;
  RawKey(reg);
  reg.WriteString("Options", "opB,,opC");   // an empty piece ends the list
  reg.WriteString("Color", "clPurple");     // no longer an element
  reg.WriteString("FLAG", "tRuE");          // names of values and elements ignore case
  reg.CloseKey();
  TTestSettings s(QTestKey());
  s.Load();
  EXPECT_EQ(s.Options(), TTestSettings::TOptions(TTestSettings::opB));
  EXPECT_EQ(s.Color(), TTestSettings::clGreen);
  EXPECT_TRUE(s.Flag());

  // The same object loads again: opB from the first Load must be gone, since a stored set replaces
  // the current one and is not added to it.
  RawKey(reg);
  reg.WriteString("Options", " opc , bogus ,OPA");  // trimmed; unknown names skipped
  reg.WriteString("Color", "CLRED");
  reg.CloseKey();
  s.Load();
  EXPECT_EQ(s.Options(), TTestSettings::opA | TTestSettings::opC);
  EXPECT_EQ(s.Color(), TTestSettings::clRed);

  RawKey(reg);
  reg.WriteString("Options", "");  // the empty set
  reg.CloseKey();
  // A stored empty text means no options at all, which differs from a missing value, where the
  // default opA stands.
  s.Load();
  EXPECT_EQ(s.Options(), TTestSettings::TOptions());
}

TEST(AppSettings, StringListsShrinkAndAMissingSubkeyKeepsTheList) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string k = TestKey();
  TTestSettings s(QTestKey());
  s.Load();  // nothing stored: the default list stays
  EXPECT_EQ(s.Items(), QStringList{"default"});
  s.SetItems({"a", "b", "c"});
  s.Save();
  // The shorter list must also remove Item1 and Item2, or a later Load would read "b" and "c"
  // after "only".
  s.SetItems({"only"});
  s.Save();
  EXPECT_EQ(DumpHive(k + "\\Items"), Sz(k + "\\Items", "Item0", "only"));

  // An empty list keeps its subkey so that Load can tell it from a list never stored, which would
  // come back as "default".
  s.SetItems({});
  s.Save();  // the subkey exists, with no values
  TRegistry reg;
  EXPECT_TRUE(reg.KeyExists("\\" + k + "\\Items"));
  TTestSettings back(QTestKey());
  back.Load();
  EXPECT_EQ(back.Items(), QStringList());

  // A gap ends the list.
  RawKey(reg, "Items");
  reg.WriteString("Item0", "0");
  reg.WriteString("Item2", "2");
  reg.CloseKey();
  back.Load();
  EXPECT_EQ(back.Items(), QStringList{"0"});
}

TEST(AppSettings, AValueOfTheWrongTypeIsSkipped) {
  TRegistry reg;
  RawKey(reg);
  reg.WriteString("Number", "12");       // should be REG_DWORD
  reg.WriteInteger("Name", 3);           // should be REG_SZ
  reg.WriteString("Ratio", "1.5");       // should be 8 bytes of REG_BINARY
  reg.WriteInteger("Flag", 1);           // should be REG_SZ
  reg.WriteString("Color", "clBlue");    // right
  reg.CloseKey();
  // An item of the wrong type is passed over and reading goes on, unlike a missing number, which
  // ends the list. So Item0 is dropped and Item1 still arrives.
  RawKey(reg, "Items");
  reg.WriteInteger("Item0", 1);
  reg.WriteString("Item1", "kept");
  reg.CloseKey();
  TTestSettings s(QTestKey());
  s.SetName("default");
  ASSERT_NO_THROW(s.Load());
  EXPECT_EQ(s.Number(), 0);
  EXPECT_EQ(s.Name(), "default");
  EXPECT_EQ(s.Ratio(), 0.0);
  EXPECT_FALSE(s.Flag());
  EXPECT_EQ(s.Color(), TTestSettings::clBlue);
  EXPECT_EQ(s.Items(), QStringList{"kept"});
  // Skipping the bad values must leave no open of the registry behind.
  EXPECT_EQ(s.OpenCount(), 0);

  // Saving repairs the types.
  s.Save();
  RawKey(reg);
  EXPECT_EQ(reg.GetDataType("Number"), rdInteger);
  EXPECT_EQ(reg.GetDataType("Name"), rdString);
}

TEST(AppSettings, NestedOpensShareOneRegistry) {
  TTestSettings s(QTestKey());
  s.CloseRegistry();  // unbalanced: nothing happens
  EXPECT_EQ(s.OpenCount(), 0);
  s.OpenRegistry();
  TQtRegistry* reg = s.Registry();
  ASSERT_NE(reg, nullptr);
  s.SetNumber(4);
  // Save opens and closes within the outer open, so the count returns to 1, not 0, and the
  // registry object survives.
  s.Save();  // inside the outer open: writes are pending on the same object
  EXPECT_EQ(s.Registry(), reg);
  EXPECT_EQ(s.OpenCount(), 1);
  reg->WriteString("Extra", "own value");  // a descendant's own value under the same key
  s.CloseRegistry();
  EXPECT_EQ(s.Registry(), nullptr);
  // A registry object of its own, so it shows what reached the hive once the outermost close was
  // done.
  TRegistry check;
  RawKey(check);
  EXPECT_EQ(check.ReadInteger("Number"), 4);
  EXPECT_EQ(check.ReadString("Extra"), "own value");
}

TEST(AppSettings, DamagedHiveKeepsTheDefaultsAndSavingSaysWhy) {
  const std::string dir = orv::test::MakeTempDir("damaged");
  const std::string old = orv::paths::RegistryDir();
  // The variable holds for the whole process, so the earlier folder is put back at the end for the
  // tests that follow.
  setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
  orv::test::WriteFileBytes(dir + "/user.db", std::string(4096, '\x5A'));
  TTestSettings s(QTestKey());
  s.SetNumber(11);
  ASSERT_NO_THROW(s.Load());
  EXPECT_EQ(s.Number(), 11);
  // Caught by hand because the message matters too: it has to name the damaged file.
  try {
    s.Save();
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(e.Message().find(dir + "/user.db"), std::string::npos) << e.Message();
  }
  // The exception left Save midway, yet its open must have been undone.
  EXPECT_EQ(s.OpenCount(), 0);
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

// A Load that failed leaves the values as they were (defaults), and a Save must not write them
// over the stored settings, even once the hive can be read again; the next good Load clears it.
TEST(AppSettings, AFailedLoadIsNotWrittenBack) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string dir = orv::test::MakeTempDir("failedload");
  const std::string old = orv::paths::RegistryDir();
  setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
  {
    TTestSettings stored(QTestKey());
    stored.SetNumber(42);
    stored.Save();
  }
  const std::string file = dir + "/user.db";
  auto sql = [&](const std::string& statement) {
    auto r = orv::test::RunCommand({"sqlite3", file, statement}, 30);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  // This extra row makes the stored keys unreadable for Load while the file itself remains a valid
  // database, so one DELETE can mend it.
  sql("INSERT INTO keys(id, parent, name, fold) VALUES(0, 1, 'Loop', 'LOOP');");
  TTestSettings s(QTestKey());
  ASSERT_NO_THROW(s.Load());
  EXPECT_EQ(s.Number(), 0);  // the default
  EXPECT_NE(s.LoadError().toStdString().find(file), std::string::npos) << s.LoadError().toStdString();
  sql("DELETE FROM keys WHERE id=0;");  // the hive is readable again
  // The object still holds the default 0, and writing it would destroy the stored 42. The refusal
  // comes from the earlier failed Load, as the hive itself is fine by now.
  EXPECT_THROW(s.Save(), ERegistryException);
  TRegistry reg;
  RawKey(reg);
  EXPECT_EQ(reg.ReadInteger("Number"), 42);
  s.Load();
  EXPECT_TRUE(s.LoadError().isEmpty());
  EXPECT_EQ(s.Number(), 42);
  s.SetNumber(43);
  EXPECT_NO_THROW(s.Save());
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

TEST(AppSettings, FormPlacementRestoresMaximisedWithoutShowing) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string k = TestKey();
  TTestSettings s(QTestKey());
  {
    QWidget form;
    form.setObjectName("MainForm");
    // Set before maximising, so this is the rectangle the window returns to, and the one expected
    // in the stored placement.
    form.setGeometry(100, 120, 400, 300);
    form.show();
    form.setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(form.isMaximized());
    s.SaveFormPlacement(&form);
  }
  const std::string dump = DumpHive(k);
  // 44 bytes: length 44, flags 0, SW_SHOWMAXIMIZED, ...
  EXPECT_NE(dump.find(k + "|MainForm_Placement|3|2C0000000000000003000000"), std::string::npos) << dump;
  TRegistry reg;
  RawKey(reg);
  std::vector<std::uint8_t> bytes = reg.ReadBinary("MainForm_Placement");
  // ASSERT, because the next step reads exactly 44 bytes from the buffer.
  ASSERT_EQ(bytes.size(), 44u);
  TWindowPlacement p;
  ASSERT_TRUE(orv::settings::DecodePlacement(QByteArray(reinterpret_cast<const char*>(bytes.data()), 44), p));
  EXPECT_EQ(p.rcNormalPosition[0], 100);
  EXPECT_EQ(p.rcNormalPosition[1], 120);
  // The last two numbers are the right and bottom edges, not width and height: 100 + 400 = 500 and
  // 120 + 300 = 420.
  EXPECT_EQ(p.rcNormalPosition[2], 500);
  EXPECT_EQ(p.rcNormalPosition[3], 420);
  reg.CloseKey();

  QWidget restored;
  restored.setObjectName("MainForm");
  s.LoadFormPlacement(&restored);
  EXPECT_FALSE(restored.isVisible());
  EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
  // A window that has not been shown may have no normal geometry yet; its plain geometry is
  // compared then.
  EXPECT_EQ(restored.normalGeometry().isEmpty() ? restored.geometry() : restored.normalGeometry(),
            QRect(100, 120, 400, 300));
  restored.show();
  EXPECT_TRUE(restored.isMaximized());

  // A normal window comes back normal; a form without a stored placement is left alone.
  QWidget normal;
  normal.setObjectName("Other");
  normal.setGeometry(10, 20, 200, 100);
  s.SaveFormPlacement(&normal);
  QWidget other;
  other.setObjectName("Other");
  s.LoadFormPlacement(&other);
  EXPECT_FALSE(other.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(other.geometry(), QRect(10, 20, 200, 100));
  QWidget unknown;
  unknown.setObjectName("Unknown");
  unknown.setGeometry(1, 2, 30, 40);
  s.LoadFormPlacement(&unknown);
  EXPECT_EQ(unknown.geometry(), QRect(1, 2, 30, 40));
}

TEST(AppSettings, CoolBarValuesInBandOrder) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string k = TestKey();
  QWidget strip;
  strip.setObjectName("CoolBar1");
  auto* layout = new QHBoxLayout(&strip);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* first = new QToolBar(&strip);
  first->setObjectName("tbMain");
  auto* second = new QToolBar(&strip);
  second->setObjectName("tbTools");
  layout->addWidget(first);
  layout->addWidget(second);
  strip.resize(400, 40);
  strip.show();
  // A hidden toolbar is stored with 0 under its own name, a visible one with 1.
  second->hide();
  first->move(0, 0);

  TTestSettings s(QTestKey());
  // The outer open makes SaveCoolBar and Save share one registry object. SaveCoolBar writes to a
  // subkey, so it has to return to the settings key, or Number would land among the toolbars.
  s.OpenRegistry();
  s.SaveCoolBar(&strip);
  s.SetNumber(3);
  s.Save();  // the registry is back on the settings key
  s.CloseRegistry();
  const std::string t = k + "\\ToolbarCoolBar1";
  // The layout decides where the second toolbar lies, so its expected position is taken from the
  // widget.
  EXPECT_EQ(DumpHive(t), Dword(t, "tbMain", "01000000") + Dword(t, "tbMain_X", "00000000") +
                             Dword(t, "tbMain_Y", "00000000") + Dword(t, "tbTools", "00000000") +
                             Dword(t, "tbTools_X", LeHex(second->x())) + Dword(t, "tbTools_Y", LeHex(second->y())));
  TRegistry reg;
  RawKey(reg);
  EXPECT_EQ(reg.ReadInteger("Number"), 3);
}

}  // namespace
