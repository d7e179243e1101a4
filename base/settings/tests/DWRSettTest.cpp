#include "base/settings/DWRSett.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/settings/tests/SettingsWriters.h"
#include "platform/registry/tests/RegistryDump.h"
#include "platform/win/Paths.h"

using orv::test::DumpHive;
using orv::test::Hex;

namespace {

const std::string kKey = "Software\\Orv\\Discwright\\5.0";

// Each test starts with no settings stored and no GlobalSettings.
class GlobalSettingsTest : public testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    FinalizeGlobalSettings();
    TRegistry user;
    user.DeleteKey("\\Software\\Orv");
    TRegistry machine(HKEY_LOCAL_MACHINE);
    machine.DeleteKey("\\Software\\Orv");
  }
  static void RegisterProgram(const std::string& sub, const std::string& path) {
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Orv\\Discwright" + sub, true));
    machine.WriteString("ProgPath", path);
  }
  // The default folders lie in the user's data folder, never beside the program.
  static QString UserFolder(const char* name) {
    return QString::fromStdString(orv::paths::XdgDataHome()) + "/orv/" + name;
  }
};

std::string Sz(const std::string& key, const std::string& name, const std::string& text) {
  return key + "|" + name + "|1|" + Hex(text) + "\n";
}
std::string Dword(const std::string& key, const std::string& name, const std::string& hex) {
  return key + "|" + name + "|4|" + hex + "\n";
}

TEST_F(GlobalSettingsTest, SavedValuesAsTheSqliteProgramShowsThem) {
  ORV_REQUIRE_TOOL("sqlite3");
  TGlobalSettings& g = GlobalSettings();
  g.Save();
  const std::string temp = orv::paths::TempDir();
  const std::string dp = kKey + "\\DataPath";
  EXPECT_EQ(DumpHive(kKey),
            Dword(kKey, "ASPIType", "01000000") + Sz(kKey, "EjectAfterWrite", "True") +
                Dword(kKey, "PlayDevice", "00000000") + Dword(kKey, "RecordDevice", "00000000") +
                Sz(kKey, "RezeroBeforeVerify", "True") + Sz(kKey, "RezeroDevices", "True") +
                Sz(kKey, "ShutDownAfterWrite", "False") + Dword(kKey, "WriteBuffers", "64000000") +
                Dword(kKey, "WriteSectorCount", "1A000000") + Sz(dp, "Item0", temp) +
                Sz(dp, "Item1", UserFolder("Projects").toStdString()) +
                Sz(dp, "Item2", UserFolder("Audio").toStdString()) +
                Sz(dp, "Item3", UserFolder("Labels").toStdString()));
  // The declared defaults are absent; the empty list's subkey exists.
  EXPECT_EQ(orv::test::Sqlite(orv::test::HiveFile(),
                              "SELECT name FROM keys WHERE parent=(SELECT k.id FROM keys k WHERE k.name='5.0') "
                              "ORDER BY name;"),
            "DataPath\nTempFiles\n");

  // Changed away from the declared defaults they are written.
  g.SetAfterSimulation(asDirect);
  g.SetDisableScreenSaver(false);
  g.SetDeveloper(true);
  g.SetODSLog(true);
  g.Save();
  const std::string dump = DumpHive(kKey);
  for (const std::string& line : {Sz(kKey, "AfterSimulation", "asDirect"), Sz(kKey, "DisableScreenSaver", "False"),
                                  Sz(kKey, "Developer", "True"), Sz(kKey, "ODSLog", "True")}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  FinalizeGlobalSettings();
  EXPECT_EQ(GlobalSettings().AfterSimulation(), asDirect);
  EXPECT_FALSE(GlobalSettings().DisableScreenSaver());
  EXPECT_TRUE(GlobalSettings().Developer());
}

TEST_F(GlobalSettingsTest, WriteBuffersAndRestartFlag) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + kKey, true));
    reg.WriteInteger("ASPIType", 0);
    reg.WriteInteger("WriteBuffers", 7);
  }
  TGlobalSettings& g = GlobalSettings();
  EXPECT_EQ(g.ASPIType(), 0);
  EXPECT_FALSE(g.RestartRequired());  // loading went through the setter, then was cleared
  EXPECT_EQ(g.WriteBuffers(), 20);    // raised on loading, too
  g.SetWriteBuffers(5);
  EXPECT_EQ(g.WriteBuffers(), 20);
  g.SetWriteBuffers(64);
  EXPECT_EQ(g.WriteBuffers(), 64);
  g.SetASPIType(0);
  EXPECT_FALSE(g.RestartRequired());
  g.SetASPIType(1);
  EXPECT_TRUE(g.RestartRequired());
  g.SetRestartRequired(false);
  g.SetASPIType(1);
  EXPECT_FALSE(g.RestartRequired());
}

TEST_F(GlobalSettingsTest, DataPathsDefaultToTheUsersDataFolder) {
  TGlobalSettings g(QString::fromStdString(kKey));
  ASSERT_EQ(g.DataPath().size(), 4);
  EXPECT_EQ(g.DataPath()[0], QString::fromStdString(orv::paths::TempDir()));
  EXPECT_EQ(g.GetDataPath(0), QString::fromStdString(orv::paths::TempDir()));
  const char* const names[] = {"", "Projects", "Audio", "Labels"};
  for (int kind = 1; kind <= 3; ++kind) {
    EXPECT_EQ(g.DataPath()[kind], UserFolder(names[kind])) << kind;
    EXPECT_FALSE(QFileInfo(UserFolder(names[kind])).exists()) << "made before it is asked for";
    // Asked for, the folder is made, and the user can write into it.
    EXPECT_EQ(g.GetDataPath(kind), UserFolder(names[kind])) << kind;
    EXPECT_TRUE(QFileInfo(UserFolder(names[kind])).isDir()) << kind;
    EXPECT_TRUE(QFileInfo(UserFolder(names[kind])).isWritable()) << kind;
    EXPECT_FALSE(g.GetDataPath(kind).startsWith(QString::fromStdString(orv::paths::ProgramDir()))) << kind;
  }
  // The root keeps its separator; other folders are stored without one.
  g.SetDataPath(0, "/");
  EXPECT_EQ(g.DataPath()[0], "/");
  EXPECT_EQ(g.GetDataPath(0), "/");
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("projects"));
  g.SetDataPath(1, dir + "//");
  EXPECT_EQ(g.DataPath()[1], dir);
  EXPECT_EQ(g.GetDataPath(1), dir);
  // A chosen folder that is gone gives the kind's default, not the program's folder.
  g.SetDataPath(2, dir + "/missing");
  EXPECT_EQ(g.GetDataPath(2), UserFolder("Audio"));
  EXPECT_THROW(g.GetDataPath(4), EListError);
  EXPECT_THROW(g.SetDataPath(-1, "/"), EListError);

  // A stored list with fewer entries than kinds.
  g.SetDataPathList({"/"});
  EXPECT_EQ(g.GetDataPath(0), "/");
  EXPECT_THROW(g.GetDataPath(3), EListError);
  g.SetDataPathList({});
  EXPECT_EQ(g.GetDataPath(3), UserFolder("Labels"));  // an empty list is filled first
  // Entries stored empty by earlier versions resolve to the defaults.
  g.SetDataPathList({"", "", "", ""});
  EXPECT_EQ(g.GetDataPath(1), UserFolder("Projects"));

  EXPECT_EQ(g.GetDataPathName(0), "Temporary directory");
  EXPECT_EQ(g.GetDataPathName(1), "Default project directory");
  EXPECT_EQ(g.GetDataPathName(2), "Audio samples directory");
  EXPECT_EQ(g.GetDataPathName(3), "CD Label directory");
  EXPECT_EQ(g.GetDataPathName(9), "Data directory");
}

TEST_F(GlobalSettingsTest, ProgramPaths) {
  const QString running = QString::fromStdString(orv::paths::ProgramFile());
  const std::string name = QFileInfo(running).fileName().toStdString();
  TGlobalSettings g(QString::fromStdString(kKey));
  EXPECT_EQ(g.GetProgPath(0), QString());
  EXPECT_EQ(g.GetProgPath(7), QString());

  // Same file name, other folder: the running program's path.
  RegisterProgram("", "/opt/elsewhere/" + name);
  EXPECT_EQ(g.GetProgPath(0), running);
  // Another case of the name: the registered path.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, name);
  RegisterProgram("", "/opt/elsewhere/" + upper);
  EXPECT_EQ(g.GetProgPath(0), QString::fromStdString("/opt/elsewhere/" + upper));
  RegisterProgram("\\Copy", "/opt/copy/copyloom");
  EXPECT_EQ(g.GetProgPath(1), "/opt/copy/copyloom");

  // A registered program's folder is no data folder: an installed program cannot write there.
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("prog"));
  RegisterProgram("", dir.toStdString() + "/discwright");
  TGlobalSettings registered(QString::fromStdString(kKey));
  EXPECT_EQ(registered.DataPath()[1], UserFolder("Projects"));
  EXPECT_EQ(registered.GetDataPath(3), UserFolder("Labels"));

  // A value of another type reads as not registered.
  {
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Orv\\Discwright", false));
    machine.WriteInteger("ProgPath", 1);
  }
  EXPECT_EQ(g.GetProgPath(0), QString());
}

TEST_F(GlobalSettingsTest, DeviceSettingsKeys) {
  ORV_REQUIRE_TOOL("sqlite3");
  // The identification is the text at offset 9 of the device information record.
  std::uint8_t info[64] = {};
  const char shortId[] = "ACME    CDRW 12x";
  std::memcpy(info + 9, shortId, sizeof shortId - 1);
  EXPECT_EQ(DeviceIdentification(info, sizeof info), QString(shortId));
  const std::string full40 = "VENDOR  PRODUCT 1234567890 REV 1.0      ";
  ASSERT_EQ(full40.size(), 40u);
  std::memcpy(info + 9, full40.data(), 40);
  info[49] = 'X';  // beyond the 40 characters
  EXPECT_EQ(DeviceIdentification(info, sizeof info), QString::fromStdString(full40));
  EXPECT_EQ(DeviceIdentification(info, 20), QString::fromStdString(full40.substr(0, 11)));
  const std::uint8_t latin[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 0xE9, 0x80, 0};
  EXPECT_EQ(DeviceIdentification(latin, sizeof latin), QString::fromUtf8("C\xC3\xA9\xE2\x82\xAC"));

  TGlobalSettings& g = GlobalSettings();
  auto dev = g.CreateDevSettings(std::string(shortId));
  EXPECT_EQ(dev->WriteSpeed(), -1);
  dev->SetWriteSpeed(8);
  dev->Save();
  auto trailing = g.CreateDevSettings(QString::fromStdString(full40));
  trailing->Save();
  auto evil = g.CreateDevSettings(std::string("..\\..\\5.0"));
  evil->SetWriteCDText(false);
  evil->Save();

  const std::string devices = kKey + "\\Devices\\";
  const std::string dump = DumpHive(devices);
  // Every property is written; the names are the identification, blanks kept, "\" escaped.
  const std::string a = devices + shortId;
  EXPECT_NE(dump.find(Dword(a, "WriteSpeed", "08000000")), std::string::npos) << dump;
  EXPECT_NE(dump.find(Dword(a, "ReadAudioSpeed", "FFFFFFFF")), std::string::npos);
  EXPECT_NE(dump.find(Sz(a, "UseBurnProof", "True")), std::string::npos);
  EXPECT_NE(dump.find(Sz(devices + full40, "WriteCDText", "True")), std::string::npos) << dump;
  EXPECT_NE(dump.find(Sz(devices + "..%5C..%5C5.0", "WriteCDText", "False")), std::string::npos) << dump;
  int lines = 0;
  for (char c : dump) lines += c == '\n';
  EXPECT_EQ(lines, 3 * 12);
  // Nothing landed in the global key.
  EXPECT_EQ(DumpHive(kKey + "|").find("WriteCDText"), std::string::npos);

  auto again = g.CreateDevSettings(std::string(shortId));
  EXPECT_EQ(again->WriteSpeed(), 8);
}

TEST_F(GlobalSettingsTest, AdministratorIsRootOrAMemberOfTheConfiguredGroup) {
  if (geteuid() == 0) {
    EXPECT_TRUE(IsAdministrator());
    return;
  }
  EXPECT_FALSE(IsAdministrator());  // nothing configured
  group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  TRegistry machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey("\\Software\\Orv\\Discwright", true));
  machine.WriteString("AdministratorsGroup", own->gr_name);
  machine.CloseKey();
  EXPECT_TRUE(IsAdministrator());
  ASSERT_TRUE(machine.OpenKey("\\Software\\Orv\\Discwright", true));
  machine.WriteString("AdministratorsGroup", "no-such-group-orv");
  machine.CloseKey();
  EXPECT_FALSE(IsAdministrator());
}

TEST_F(GlobalSettingsTest, AWrongTypedValueDoesNotStopStartUp) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + kKey, true));
    reg.WriteString("WriteBuffers", "lots");
    reg.WriteInteger("EjectAfterWrite", 0);
    reg.WriteString("ShutDownAfterWrite", "True");
  }
  TGlobalSettings* g = nullptr;
  ASSERT_NO_THROW(g = &GlobalSettings());
  EXPECT_EQ(g->WriteBuffers(), 100);
  EXPECT_TRUE(g->EjectAfterWrite());
  EXPECT_TRUE(g->ShutDownAfterWrite());
  EXPECT_FALSE(CanChangeAutoPlay);
  DebugLog("%d buffers", g->WriteBuffers());
}

TEST_F(GlobalSettingsTest, IdentificationsDifferingInOneNonUtf8ByteHaveTheirOwnSettings) {
  TGlobalSettings& g = GlobalSettings();
  const std::string first = "DRIVE \xE9 1", second = "DRIVE \xE8 1";
  // Settings stored before bytes that are not UTF-8 were kept apart: under the replaced text.
  {
    TDevSettings old(QString::fromStdString(first));
    old.SetWriteSpeed(4);
    old.Save();
  }
  auto a = g.CreateDevSettings(first);
  EXPECT_EQ(a->WriteSpeed(), 4);  // still read
  EXPECT_NE(a->Key(), QString::fromStdString(kKey + "\\Devices\\") + QString::fromStdString(first));
  a->SetWriteSpeed(16);
  a->Save();
  auto b = g.CreateDevSettings(second);
  EXPECT_NE(a->Key(), b->Key());
  b->SetWriteSpeed(2);
  b->Save();
  EXPECT_EQ(g.CreateDevSettings(first)->WriteSpeed(), 16);
  EXPECT_EQ(g.CreateDevSettings(second)->WriteSpeed(), 2);
  EXPECT_TRUE(a->Key().endsWith(QStringLiteral("DRIVE %E9 1"))) << qPrintable(a->Key());
  // A UTF-8 identification keeps the key it always had.
  EXPECT_EQ(g.CreateDevSettings(std::string("DRIVE \xC3\xA9"))->Key(),
            TDevSettings(QString::fromUtf8("DRIVE \xC3\xA9")).Key());
}

// Points the registry (of this process and the programs it starts) at a folder on a memory file
// system while it lives, where the machine has one.
class TRegistryInMemory {
 public:
  TRegistryInMemory() {
    const char* old = std::getenv("ORV_REGISTRY_DIR");
    FOld = old ? old : "";
    char dir[] = "/dev/shm/orv-registry-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(dir) != nullptr) {
      FDir = dir;
      setenv("ORV_REGISTRY_DIR", dir, 1);
    }
  }
  ~TRegistryInMemory() {
    FinalizeGlobalSettings();
    setenv("ORV_REGISTRY_DIR", FOld.c_str(), 1);
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }

 private:
  std::string FOld, FDir;
};

TEST_F(GlobalSettingsTest, TwoProgramsSavingAndLoadingAtOnceNeverTearTheSettings) {
  ORV_REQUIRE_TOOL("sqlite3");
  // The case is about two writers taking turns at the hive's lock, not about the disk or the
  // processor: the hive is kept in memory, and each writer does its 1,000 rounds or as many as
  // fit in a minute side by side with the other (on a machine busy with a build beside the tests
  // a round takes several times as long), at least 100.
  TRegistryInMemory memory;
  const std::vector<std::string> rounds{"1000", "60"};
  orv::test::CommandResult a, b;
  std::thread ta([&] { a = orv::test::RunCommand({SETTINGS_PEER, "saveload", "A", rounds[0], rounds[1]}, 300); });
  std::thread tb([&] { b = orv::test::RunCommand({SETTINGS_PEER, "saveload", "B", rounds[0], rounds[1]}, 300); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(b.exitCode, 0) << b.err;
  for (const auto* r : {&a, &b}) {
    int done = 0;
    EXPECT_EQ(std::sscanf(r->out.c_str(), "rounds %d", &done), 1) << r->out;
    EXPECT_GE(done, 100) << "too few rounds side by side to show anything";
  }

  // What is stored is one writer's list, as a program that knows nothing of ours reads it.
  const std::string stored = orv::test::Sqlite(
      orv::test::HiveFile(),
      "SELECT group_concat(v.data, ',') FROM (SELECT v.data FROM vals v JOIN keys k ON v.key=k.id "
      "JOIN keys p ON k.parent=p.id WHERE k.name='TempFiles' AND p.name='5.0' ORDER BY v.name) v;");
  EXPECT_TRUE(stored == orv::test::WriterList('A').join(',').toStdString() + "\n" ||
              stored == orv::test::WriterList('B').join(',').toStdString() + "\n")
      << stored;
  TGlobalSettings loaded(QString::fromStdString(kKey));
  loaded.Load();
  EXPECT_FALSE(orv::test::WriterOf(loaded).isEmpty()) << qPrintable(orv::test::DescribeState(loaded));
}

}  // namespace
