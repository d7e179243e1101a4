// The virus-scan engine binding (absent here, and through a test double) and the check of the
// desktop's automatic mounting (gsettings with a private key-file store, read back by gsettings
// as another process).
#include <gtest/gtest.h>

#include <QCheckBox>

#include <cstdlib>
#include <cstring>
#include <map>

#include "base/appsettings/SettingsDlg.h"
#include "device/periphery/AIWarn.h"
#include "device/periphery/NSEVirusScanner.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The engine double

struct TFakeEngine {
  int Opens = 0, Closes = 0, Inits = 0, Exits = 0;
  std::uint32_t InitResult = 0, InfoResult = 0, ExitResult = 0;
  std::string BinaryDefs, MacroDefs;
  std::vector<std::string> Missing;   // symbols the library lacks
  const char* Types = "EXE|COM|DOC";
};
TFakeEngine gEngine;

// The file names are copied into strings at once, because the record only carries pointers that
// need not outlive the call. Both must be non-null, since a std::string cannot be assigned from a
// null pointer.
std::uint32_t FakeInit(TNseInitRecord* r, std::uint32_t* handle, std::uint32_t*) {
  ++gEngine.Inits;
  gEngine.BinaryDefs = r->BinaryDefinitions;
  gEngine.MacroDefs = r->MacroDefinitions;
  *handle = 7;
  return gEngine.InitResult;
}
// Accepts only the handle FakeInit gave out and a record whose Size is 78; anything else gets
// 0x10005 and no data. The record is filled before InfoResult is returned, so a failure has to be
// told by the code alone.
std::uint32_t FakeInfo(std::uint32_t handle, std::uint32_t, TNseEngineInfo* info) {
  if (handle != 7 || info->Size != 78) return 0x10005;
  std::strncpy(info->Buffer, gEngine.Types, info->BufferSize - 1);
  info->Version = 0x0412;
  info->KnownViruses = 51234;
  info->BinaryDate = static_cast<std::uint16_t>((26 << 9) | (3 << 5) | 14);   // 2006-03-14
  // Packed as above: year 25 + 1980 = 2005 from bit 9 up, month 12 in bits 5 to 8, day 1 in bits 0
  // to 4, expected back as 2005-12-01.
  info->MacroDate = static_cast<std::uint16_t>((25 << 9) | (12 << 5) | 1);
  return gEngine.InfoResult;
}
std::uint32_t FakeExit(std::uint32_t, std::uint32_t) {
  ++gEngine.Exits;
  return gEngine.ExitResult;
}

// Gives each test a fresh gEngine and a loader that hands out the double's functions in place of a
// real library. gEngine is global because the entry points are plain function pointers and can
// carry no state of their own.
struct VirusBinding : ::testing::Test {
  void SetUp() override {
    gEngine = TFakeEngine{};
    static int token;
    VirusLibraryLoader() = {[](const std::string& name) -> void* {
                              if (name != kVirusLibraryName) return nullptr;
                              ++gEngine.Opens;
                              return &token;
                            },
                            [](void*, const char* symbol) -> void* {
                              for (const auto& m : gEngine.Missing) if (m == symbol) return nullptr;
                              if (std::strcmp(symbol, "DLLNseInit") == 0) return reinterpret_cast<void*>(&FakeInit);
                              if (std::strcmp(symbol, "DLLNseGetEngineInfo") == 0) return reinterpret_cast<void*>(&FakeInfo);
                              if (std::strcmp(symbol, "DLLNseExit") == 0) return reinterpret_cast<void*>(&FakeExit);
                              return nullptr;
                            },
                            [](void*) { ++gEngine.Closes; }};
    // An NsePath left by another test would otherwise decide the definition folder here.
    TRegistry(HKEY_LOCAL_MACHINE).DeleteKey("\\SOFTWARE\\NORMAN DATA DEFENSE SYSTEMS");
  }
  void TearDown() override { ResetVirusLibraryLoader(); }
};

// Runs without the fixture, on the default loader, so it holds only where no libnsedll.so can be
// found on the library path.
TEST(VirusEngine, AbsentEngineIsNotAvailable) {
  ResetVirusLibraryLoader();
  try {
    TNSEVirusScanner scanner;
    FAIL() << "a scanner without an engine";
  } catch (const EVirusError& e) {
    EXPECT_EQ(e.Message(), "The virus support library (NSEDLL.DLL) could not be loaded");
  }
  EXPECT_FALSE(VirusLibraryLoaded());
  EXPECT_EQ(VirusLibraryUseCount(), 0);
  // The settings dialog's service reports it the same way.
  InstallPeripheryServices();
  EXPECT_THROW(SettingsServices().ReadVirusEngineInfo(), EVirusError);
  ResetSettingsServices();
}

// Two scanners one after the other open and close the library twice. Two alive together share one
// open, which makes three opens and three closes in all, while each scanner ends its own engine: 1
// + 1 + 2 = 4 exits.
TEST_F(VirusBinding, LoadsOncePerUseAndFreesAtTheEnd) {
  {
    TNSEVirusScanner a;
  }
  {
    TNSEVirusScanner b;
  }
  EXPECT_EQ(gEngine.Opens, 2);
  EXPECT_EQ(gEngine.Closes, 2);
  {
    TNSEVirusScanner a;
    TNSEVirusScanner b;
    EXPECT_EQ(VirusLibraryUseCount(), 2);
  }
  EXPECT_EQ(gEngine.Opens, 3);
  EXPECT_EQ(gEngine.Closes, 3);
  EXPECT_EQ(gEngine.Exits, 4);
  EXPECT_FALSE(VirusLibraryLoaded());
  ReleaseVirusLibrary();   // below zero stays zero
  EXPECT_EQ(VirusLibraryUseCount(), 0);
}

TEST_F(VirusBinding, EngineInformationAndDefinitionFiles) {
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\NORMAN DATA DEFENSE SYSTEMS", true));
    reg.WriteString("NsePath", "/opt/nse");
  }
  const TVirusEngineInfo info = ReadNseEngineInfo();
  EXPECT_EQ(gEngine.BinaryDefs, "/opt/nse/nvcbin.def");
  EXPECT_EQ(gEngine.MacroDefs, "/opt/nse/nvcmacro.def");
  EXPECT_EQ(info.FileTypes, (QStringList{"DOC", "COM", "EXE"}));
  EXPECT_EQ(info.Version, 0x0412);
  EXPECT_EQ(info.KnownViruses, 51234);
  EXPECT_EQ(info.BinaryDefinitions, QDate(2006, 3, 14));
  EXPECT_EQ(info.MacroDefinitions, QDate(2005, 12, 1));
  // The scanner used inside ReadNseEngineInfo is gone when it returns, so the values checked above
  // must not depend on the library still being loaded.
  EXPECT_EQ(gEngine.Closes, 1);
}

TEST_F(VirusBinding, ErrorsAreRaisedAndReleaseTheLibrary) {
  struct Case { std::uint32_t code; const char* text; };
  // 0x2A has no text of its own and is shown as its hexadecimal digits.
  for (const Case& c : {Case{0x10014, "NSE API Error:\nDEF file too new"}, Case{0x2A, "NSE API Error:\n2A"},
                        Case{0x10000, "NSE API Error:\nNo NSE.DLL found"}}) {
    gEngine.InitResult = c.code;
    try {
      TNSEVirusScanner scanner;
      ADD_FAILURE() << "no error";
    } catch (const EVirusError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
    EXPECT_FALSE(VirusLibraryLoaded());
  }
  // The constructor must succeed now, so that the failure comes from the information call alone.
  gEngine.InitResult = 0;
  gEngine.InfoResult = 0x10013;
  TNSEVirusScanner scanner;
  TNseEngineInfo info;
  EXPECT_THROW(scanner.GetEngineInfo(info), EVirusError);
}

// The missing exit function is noticed after the open but before an engine starts: one open, one
// close, no init. An engine that could not be ended again is thus not started.
TEST_F(VirusBinding, ALibraryWithoutACalledEntryPointIsNotUsed) {
  gEngine.Missing = {"DLLNseExit"};
  EXPECT_THROW(TNSEVirusScanner scanner, EVirusError);
  EXPECT_FALSE(VirusLibraryLoaded());
  EXPECT_EQ(gEngine.Opens, 1);
  EXPECT_EQ(gEngine.Closes, 1);
  EXPECT_EQ(gEngine.Inits, 0);
}

// ---------------------------------------------------------------------------------------------
// Automatic mounting

// gsettings of another process over the same key-file store.
std::string GSettingsGet() {
  // The text keeps the line end gsettings prints, which is why the expected values end in a
  // newline. A failed call gives a text starting with "error: ", which matches neither value.
  auto r = orv::test::RunCommand({orv::test::FindTool("gsettings"), "get", "org.gnome.desktop.media-handling", "automount"});
  return r.exitCode == 0 ? r.out : "error: " + r.err;
}
// Returns void because ASSERT_EQ needs it; a failure ends this helper and marks the test failed,
// but does not stop the caller.
void GSettingsSet(bool on) {
  auto r = orv::test::RunCommand({orv::test::FindTool("gsettings"), "set", "org.gnome.desktop.media-handling", "automount",
                                  on ? "true" : "false"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The environment set here is inherited by the gsettings processes started later, so they and this
// process work on the same store.
struct AutoInsert : ::testing::Test {
  void SetUp() override {
    ORV_REQUIRE_TOOL("gsettings");
    // A private store in this process's XDG_CONFIG_HOME: the desktop of the user is not touched.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    const auto schema = orv::test::RunCommand({orv::test::FindTool("gsettings"), "list-keys", "org.gnome.desktop.media-handling"});
    if (schema.exitCode != 0) GTEST_SKIP() << "the media-handling schema is not installed";
    ResetDesktopAutoMount();
    ResetSettingsServices();
  }
};

// Each case sets the desktop value and the warning switch, lets the callback play the user, and
// reads both back. Automounting goes off only when the dialog is accepted with the box cleared;
// the choice in cbDontShow is stored on Cancel too. Where no dialog is expected, the answer and
// ticks are unused and both settings must stay as they were.
TEST_F(AutoInsert, DialogSwitchesTheDesktopSettingOffOrLeavesIt) {
  struct Case {
    const char* what;
    bool automount, warningOff;
    bool shown;
    int answer;          // QDialog result
    bool untick, dontShow;
    const char* after;   // gsettings afterwards
    bool warningAfter;
  };
  const Case cases[] = {
      {"OK with the box cleared", true, false, true, QDialog::Accepted, true, false, "false\n", false},
      {"OK with the box kept", true, false, true, QDialog::Accepted, false, true, "true\n", true},
      {"Cancel stores only the warning switch", true, false, true, QDialog::Rejected, true, true, "true\n", true},
      {"warning switched off", true, true, false, 0, false, false, "true\n", true},
      {"automount off", false, false, false, 0, false, false, "false\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GSettingsSet(c.automount);
    SettingsServices().SetAutoInsertWarningOff(c.warningOff);
    bool shown = false;
    CheckAutoInsertNotification([&](TAutoInsertDlg& dlg) {
      shown = true;
      EXPECT_EQ(dlg.windowTitle(), "Warning");
      EXPECT_TRUE(dlg.cbAutoInsert->isChecked());
      if (c.untick) dlg.cbAutoInsert->setChecked(false);
      dlg.cbDontShow->setChecked(c.dontShow);
      return c.answer;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(GSettingsGet(), c.after);
    EXPECT_EQ(SettingsServices().IsAutoInsertWarningOff(), c.warningAfter);
  }
}

TEST_F(AutoInsert, ADesktopWithoutTheSettingCountsAsOff) {
  DesktopAutoMount().Get = [] { return std::optional<bool>(); };
  SettingsServices().SetAutoInsertWarningOff(false);
  bool shown = false;
  CheckAutoInsertNotification([&](TAutoInsertDlg&) { shown = true; return 0; });
  EXPECT_FALSE(shown);
  EXPECT_FALSE(SettingsServices().IsAutoInsertWarningOff());
}

TEST_F(AutoInsert, AFailedChangeIsTold) {
  DesktopAutoMount().Get = [] { return std::optional<bool>(true); };
  DesktopAutoMount().Set = [](bool) { return false; };
  SettingsServices().SetAutoInsertWarningOff(false);
  auto& service = orv::dialogs::TDialogService::Instance();
  service.SetScripted(true);
  // The dialog service is a shared instance that may already hold requests, so only the growth by
  // one is checked.
  const std::size_t before = service.Requests().size();
  CheckAutoInsertNotification([](TAutoInsertDlg& dlg) {
    dlg.cbAutoInsert->setChecked(false);
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_EQ(service.Requests().size(), before + 1);
  EXPECT_TRUE(service.Requests().back().Text.contains(QStringLiteral("could not be switched off")));
  ResetDesktopAutoMount();
}

}  // namespace
