/*
 * Tests the settings dialog, the wizard settings, the music file list and their behaviour on
 * damaged registry files. The dialog tests open the real dialog through TWizardSettings::Edit and
 * operate its widgets from a timer, while scripted file, folder and message boxes answer from a
 * queue. The code under test keeps its state in single instances and in the registry, so tests
 * free those instances to force a new read, and compare registry values as well as objects in
 * memory.
 */
#include "base/appsettings/SettingsDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "TestSupport.h"
#include "base/settings/DWRSett.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"

using orv::dialogs::TDialogService;

namespace {

// Registry values of a key ("" when the key is missing), to compare before and after.
QStringList Snapshot(HKEY root, const QString& key) {
  // Key values become "name=value" lines. A key without values gives the same empty list as a
  // missing key, and other types than numbers and strings appear only as "<bin>", so a change
  // inside binary data does not show.
  TQtRegistry reg(root);
  QStringList out;
  if (!reg.OpenKeyReadOnly(key)) return out;
  for (const QString& name : reg.GetValueNames()) {
    const auto type = reg.GetRawDataType(name);
    QString value = type == REG_DWORD ? QString::number(reg.ReadInteger(name))
                    : (type == REG_SZ || type == REG_EXPAND_SZ) ? reg.ReadString(name)
                                                                : QStringLiteral("<bin>");
    out << name + "=" + value;
  }
  return out;
}

// Gives each dialog test new settings objects, scripted system dialogs and services that count
// calls instead of acting. The virus engine and the warning switch keep their built-in services
// unless a test replaces them.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, because the replacements below are made on top of the built-in set.
    ResetSettingsServices();
    FinalizeGlobalSettings();
    // The next WizardSettings() call builds a new object with the declared defaults; it does not
    // call Load.
    FinalizeWizardSettings();
    TDialogService::Instance().SetScripted(true);
    auto& s = SettingsServices();
    s.TerminateApplication = [this] { ++terminated; };
    s.RunAutoInsertCheck = [this] { ++ainChecks; };
    // Offers three playback devices, of which the middle one lacks the 44.1 kHz stereo format, and
    // no recording device.
    s.WaveDevices = [](bool output) {
      QList<TWaveDeviceInfo> list;
      if (!output) return list;
      list << TWaveDeviceInfo{0, "Speakers with a very long product name beyond 31", true, {}}
           << TWaveDeviceInfo{1, "Mono only", false, {}} << TWaveDeviceInfo{2, "Headphones", true, {}};
      return list;
    };
  }
  void TearDown() override {
    TDialogService::Instance().SetScripted(false);
    // The replaced services capture this fixture, so they have to go before it is destroyed.
    ResetSettingsServices();
    FinalizeGlobalSettings();
    FinalizeWizardSettings();
  }
  // Runs Edit; `drive` runs on the open dialog, then OK or Cancel is pressed.
  void RunEdit(const std::function<void(QDialog*)>& drive, bool ok) {
    bool ran = false;
    // Queued before Edit, which blocks in the dialog's own event loop; that loop fires the timer
    // while the dialog is open. Capturing locals by reference works because Edit returns only
    // after the dialog has closed.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      ASSERT_EQ(dlg->windowTitle(), "Settings");
      drive(dlg);
      ran = true;
      if (ok)
        dlg->accept();
      else
        dlg->reject();
    });
    InstallSettingsDialog();
    WizardSettings().Edit();
    // Catches the case that the timer's function did not get as far as running the test's steps.
    EXPECT_TRUE(ran);
  }
  template <class W>
  static W* Find(QDialog* dlg, const char* name) {
    W* w = dlg->findChild<W*>(name);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns a pointer. The widget's name is added to the failure.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  int terminated = 0;
  int ainChecks = 0;
};

TEST_F(SettingsDialog, CancelLeavesTheRegistryAndSettingsUntouched) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("paths"));
  const QStringList globalBefore = Snapshot(HKEY_CURRENT_USER, kGlobalSettingsKey);
  const QStringList tipsBefore = Snapshot(HKEY_CURRENT_USER, "Software\\Orv\\Discwright\\Tips");
  const QStringList ainBefore = Snapshot(HKEY_CURRENT_USER, "Software\\Orv\\Discwright");
  // Read before the dialog opens, to be compared with the folder after Cancel has undone the
  // change.
  const QString dataPathBefore = GlobalSettings().GetDataPath(1);
  // Answers the folder dialog that the Modify button opens further down.
  TDialogService::Instance().QueueFolderAnswer(dir);
  RunEdit(
      [&](QDialog* dlg) {
        Find<QCheckBox>(dlg, "cbShowWelcome")->setChecked(false);
        Find<QCheckBox>(dlg, "cbAINWarning")->setChecked(false);
        Find<QCheckBox>(dlg, "cbShowDescPanels")->setChecked(true);
        Find<QRadioButton>(dlg, "rbASPI")->setChecked(true);
        auto* paths = Find<QTreeWidget>(dlg, "lvPaths");
        // The selection has to come first: it enables the Modify button, and click() on a disabled
        // button does nothing.
        paths->topLevelItem(1)->setSelected(true);
        Find<QPushButton>(dlg, "btnModify")->click();
        EXPECT_EQ(QDir(paths->topLevelItem(1)->text(1)).absolutePath(), dir);  // shown at once
      },
      false);
  // The three keys cover all that OK would write: global settings, welcome box and warning switch.
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, kGlobalSettingsKey), globalBefore);
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Orv\\Discwright\\Tips"), tipsBefore);
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Orv\\Discwright"), ainBefore);
  EXPECT_FALSE(WizardSettings().FShowDescPanels);
  EXPECT_EQ(GlobalSettings().GetDataPath(1), dataPathBefore);  // the cancelled folder is taken back
  // Only the OK branch of FormClose can ask for a restart.
  EXPECT_EQ(terminated, 0);
}

TEST_F(SettingsDialog, OkSavesChangesWarnsOnInterfaceChangeAndEnds) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("projects"));
  TDialogService::Instance().QueueFolderAnswer(dir);
  RunEdit(
      [&](QDialog* dlg) {
        EXPECT_TRUE(Find<QCheckBox>(dlg, "cbShowWelcome")->isChecked());  // missing value: checked
        Find<QCheckBox>(dlg, "cbShowWelcome")->setChecked(false);
        Find<QCheckBox>(dlg, "cbShowDescPanels")->setChecked(true);
        // click() and not setChecked, since only the clicked signal runs the slot that enables the
        // group.
        Find<QCheckBox>(dlg, "UseStdWaveEditCheckBox")->click();  // other editor
        EXPECT_TRUE(Find<QWidget>(dlg, "gbOtherEditor")->isEnabled());
        TDialogService::Instance().QueueFileAnswer({"/opt/editor/wavedit"});
        Find<QPushButton>(dlg, "WaveSearchBtn")->click();
        Find<QRadioButton>(dlg, "rbASPI")->setChecked(true);  // default is DUZAZ (1)
        auto* play = Find<QComboBox>(dlg, "cbPlayDevice");
        ASSERT_EQ(play->count(), 2);  // the mono-only device is not listed
        EXPECT_EQ(play->itemText(0), QString("Speakers with a very long product name beyond 31").left(31));
        // Entry 1 is "Headphones", whose device number is 2, because the mono device between them
        // is left out. The position, 1, is what gets stored and is checked below.
        play->setCurrentIndex(1);
        auto* paths = Find<QTreeWidget>(dlg, "lvPaths");
        // No row is selected when the dialog opens.
        EXPECT_FALSE(Find<QPushButton>(dlg, "btnModify")->isEnabled());
        paths->topLevelItem(1)->setSelected(true);
        Find<QPushButton>(dlg, "btnModify")->click();
      },
      true);
  TQtRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Orv\\Discwright\\Tips"));
  EXPECT_FALSE(reg.ReadBool("ShowAtAppStart"));
  // The wizard settings are checked in the live object: the dialog changes them in memory and does
  // not save them.
  EXPECT_TRUE(WizardSettings().FShowDescPanels);
  EXPECT_FALSE(WizardSettings().FUseStdWavEditor);
  EXPECT_EQ(WizardSettings().FWaveEditPath, "/opt/editor/wavedit");
  // The global settings were saved: a fresh load sees them.
  FinalizeGlobalSettings();
  EXPECT_EQ(GlobalSettings().ASPIType(), 0);
  EXPECT_EQ(GlobalSettings().PlayDevice(), 1);
  EXPECT_EQ(QDir(GlobalSettings().GetDataPath(1)).absolutePath(), dir);
  // The interface change asks for a restart.
  const auto requests = TDialogService::Instance().Requests();
  // The folder and file dialogs came earlier, so the restart message is the last request.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Caption, "Warning");
  EXPECT_EQ(requests.back().Text,
            "Some changed settings require to restart the program.\n\nThe program will be closed now and you "
            "have to restart it yourself.");
  EXPECT_EQ(terminated, 1);
}

// Covers both directions of the switch. Off to on runs the check once; the second edit, on to off,
// must leave the counter at 1.
TEST_F(SettingsDialog, AutoInsertCheckRunsOnlyWhenTheWarningIsSwitchedOn) {
  // Goes through the built-in service, so the starting state is a real registry value.
  SettingsServices().SetAutoInsertWarningOff(true);
  RunEdit([&](QDialog* dlg) { Find<QCheckBox>(dlg, "cbAINWarning")->setChecked(true); }, true);
  EXPECT_EQ(ainChecks, 1);
  EXPECT_FALSE(SettingsServices().IsAutoInsertWarningOff());
  RunEdit([&](QDialog* dlg) { Find<QCheckBox>(dlg, "cbAINWarning")->setChecked(false); }, true);
  EXPECT_EQ(ainChecks, 1);
  EXPECT_TRUE(SettingsServices().IsAutoInsertWarningOff());
  EXPECT_EQ(terminated, 0);  // nothing needed a restart
}

TEST_F(SettingsDialog, NoVirusEngineDisablesScanningAndShowsWhy) {
  // The setting asks for scanning, yet the built-in engine service throws, so the dialog has to
  // override it.
  WizardSettings().FVirusScanFiles = true;
  RunEdit(
      [&](QDialog* dlg) {
        auto* scan = Find<QCheckBox>(dlg, "cbVirusScanFiles");
        EXPECT_FALSE(scan->isChecked());
        EXPECT_FALSE(scan->isEnabled());
        EXPECT_FALSE(Find<QCheckBox>(dlg, "cbVirusScanDocs")->isEnabled());
        // The final full stop comes from the dialog's text, not from the exception.
        EXPECT_EQ(Find<QLabel>(dlg, "lblVirusError")->text(),
                  "Virus scanning is not available because the following error occured:\n\n"
                  "The virus support library (NSEDLL.DLL) could not be loaded.");
        // isHidden looks at the panel's own state, while isVisible would also need each of its
        // parents, including its tab page, to be showing.
        EXPECT_FALSE(Find<QWidget>(dlg, "pnlVirusError")->isHidden());
      },
      true);
  // OK takes over the unchecked box, so the setting that was true at the start is now false.
  EXPECT_FALSE(WizardSettings().FVirusScanFiles);
}

TEST_F(SettingsDialog, EngineInformationAndScanOptions) {
  SettingsServices().ReadVirusEngineInfo = [] {
    TVirusEngineInfo info;
    // Deliberately unsorted: the dialog sorts the list, so "COM" has to come first.
    info.FileTypes = {"EXE", "COM", "DOC"};
    info.Version = 0x0502;
    info.KnownViruses = 12345;
    info.BinaryDefinitions = QDate(2003, 4, 1);
    info.MacroDefinitions = QDate(2003, 5, 1);
    return info;
  };
  // One option differs from the main box, to show that the stored value survives the handler that
  // first checks all four.
  WizardSettings().FVirusScanDocs = false;
  RunEdit(
      [&](QDialog* dlg) {
        EXPECT_EQ(Find<QLabel>(dlg, "lblEngineVersion")->text(), "5.2");
        EXPECT_EQ(Find<QListWidget>(dlg, "lbFileTypes")->item(0)->text(), "COM");
        EXPECT_TRUE(Find<QCheckBox>(dlg, "cbVirusScanFiles")->isChecked());
        EXPECT_FALSE(Find<QCheckBox>(dlg, "cbVirusScanDocs")->isChecked());
        Find<QCheckBox>(dlg, "cbVirusScanFiles")->click();  // off: options off and disabled
        EXPECT_FALSE(Find<QCheckBox>(dlg, "cbVirusScanExact")->isEnabled());
        Find<QCheckBox>(dlg, "cbVirusScanFiles")->click();  // on: options on
        EXPECT_TRUE(Find<QCheckBox>(dlg, "cbVirusScanDocs")->isChecked());
      },
      true);
  // The option began as false, but switching scanning off and on checked it, and OK stored that.
  EXPECT_TRUE(WizardSettings().FVirusScanDocs);
}

TEST_F(SettingsDialog, DeviceListsSelectTheStoredIndexOrTheFirst) {
  // Set in memory only; positions 0 and 1 exist, so 2 has to fall back to 0.
  GlobalSettings().SetPlayDevice(2);  // only two suitable devices
  SettingsServices().WaveDevices = [](bool output) {
    QList<TWaveDeviceInfo> list;
    if (output) list << TWaveDeviceInfo{0, "A", true, {}} << TWaveDeviceInfo{1, "B", true, {}};
    return list;
  };
  RunEdit(
      [&](QDialog* dlg) {
        EXPECT_EQ(Find<QComboBox>(dlg, "cbPlayDevice")->currentIndex(), 0);
        auto* record = Find<QComboBox>(dlg, "cbRecordDevice");
        // With no input device the box holds just this message and is disabled.
        EXPECT_EQ(record->currentText(), "No record device found");
        EXPECT_FALSE(record->isEnabled());
      },
      false);
}

TEST(WizardSettings, DefaultsLimitsAndCatalogPath) {
  FinalizeWizardSettings();
  EXPECT_TRUE(TWizardSettings::DefaultBigIcons(1024));
  EXPECT_FALSE(TWizardSettings::DefaultBigIcons(800));
  // A separate object, not the shared instance. Its constructor looks for the catalogue, so every
  // new object below sees the registry and the files as they are at that moment.
  TWizardSettings s;
  // Without a shared catalogue: one in the user's data folder, so found titles have a home.
  const QString own = QString::fromStdString(orv::paths::XdgDataHome()) + "/orv/Titles/BigCatal.cat";
  EXPECT_EQ(s.CatalogPath, own);
  EXPECT_EQ(s.TreeWidth(), 195);
  // 19 and 801 are the nearest values outside the range. A rejected value is not clamped: the
  // default 195 stays.
  for (int ignored : {10, 19, 801}) {
    s.SetTreeWidth(ignored);
    EXPECT_EQ(s.TreeWidth(), 195);
  }
  // Both limits, 20 and 800, are themselves accepted.
  s.SetTreeWidth(20);
  EXPECT_EQ(s.TreeWidth(), 20);
  s.SetTreeWidth(800);
  EXPECT_EQ(s.TreeWidth(), 800);

  const QString cddb = QString::fromStdString(orv::test::MakeTempDir("cddb"));
  {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Orv\\VUVUdo\\paths", true));
    reg.WriteString("CDDBPath", cddb);
  }
  // Naming a folder in the registry is not enough; without index file number 1 in it the user's
  // own catalogue is kept.
  EXPECT_EQ(TWizardSettings().CatalogPath, own);  // the named folder holds no index
  // The shared folder's index, whichever case its name was written in.
  for (const char* name : {"CDDB001.DWI", "Cddb001.dwi"}) {
    QFile marker(cddb + "/" + name);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_EQ(TWizardSettings().CatalogPath, cddb + "/BigCatal.cat") << name;
    // Removed before the next round, so that each spelling has to be found by itself.
    ASSERT_TRUE(QFile::remove(cddb + "/" + name));
  }
}

TEST(WizardSettings, SaveWritesEveryPropertyAndLoadReadsThemBack) {
  FinalizeWizardSettings();
  {
    TWizardSettings s;
    s.FDisplaySummary = TWizardSettings::dsNever;
    s.FWaveEditPath = "/usr/bin/audacity";
    s.FOptFileCount = 8;  // equal to the default, still written
    s.Save();
  }
  TQtRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(TWizardSettings::DefaultKeyPath()));
  // The enumeration is stored by the name of its value, not as a number.
  EXPECT_EQ(reg.ReadString("DisplaySummary"), "dsNever");
  EXPECT_TRUE(reg.ValueExists("OptFileCount"));
  EXPECT_TRUE(reg.ValueExists("VirusScanDefaultFileTypes"));
  // A new object starts with the defaults, and its constructor does not read the properties, so
  // the values below can only come from Load.
  TWizardSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.FDisplaySummary, TWizardSettings::dsNever);
  EXPECT_EQ(loaded.FWaveEditPath, "/usr/bin/audacity");
}

// Every settings object comes up on a damaged hive or beside a value of the wrong type: a value
// of the wrong type is skipped and its default kept; a damaged hive keeps the defaults, and
// saving says which file is damaged instead of writing the defaults over it.
TEST(SettingsObjects, DamagedOrWronglyTypedHivesKeepTheDefaults) {
  // The tool is used to alter the registry's database file from outside.
  ORV_REQUIRE_TOOL("sqlite3");
  // Describes one settings object: where its value lives, the default that must survive, and how
  // to load and save it. This lets one loop put each object through each kind of damage.
  struct Object {
    const char* name;
    QString key;
    QString value;  // an integer property of the object
    int def;
    std::function<int()> load;
    std::function<void()> save;
  };
  const QString global = QStringLiteral("Software\\Orv\\Discwright\\5.0");
  const Object objects[] = {
      {"global settings", global, "WriteSectorCount", 26,
       [] {
         // Frees the instance so that the value is read from the hive prepared for this round.
         FinalizeGlobalSettings();
         return GlobalSettings().WriteSectorCount();
       },
       [] { GlobalSettings().Save(); }},
      {"device settings", global + "\\Devices\\DRIVE X", "HardwareReadRetries", 3,
       [] { return GlobalSettings().CreateDevSettings(QStringLiteral("DRIVE X"))->HardwareReadRetries(); },
       [] { GlobalSettings().CreateDevSettings(QStringLiteral("DRIVE X"))->Save(); }},
      {"wizard settings", TWizardSettings::DefaultKeyPath(), "OptFileCount", 8,
       [] {
         FinalizeWizardSettings();
         // Needed here, because creating the instance reads the music list but not the properties.
         WizardSettings().Load();
         return WizardSettings().FOptFileCount;
       },
       [] { WizardSettings().Save(); }},
      {"music files", TMusicCache::KeyPath(), "0", 0,
       [] {
         // Creating the wizard settings loads the list. For this object the text "/not/a/number"
         // has the right type, but no such file exists, so Check drops the entry and the size is
         // 0.
         FinalizeWizardSettings();
         return static_cast<int>(MusicCache().size());
       },
       [] { MusicCache().Save(); }},
  };
  enum Damage { WrongType, Truncated, KeyWithTheRootsId };
  // Restored at the end, since the loop points the whole process at other registry folders.
  const std::string old = orv::paths::RegistryDir();
  for (Damage damage : {WrongType, Truncated, KeyWithTheRootsId}) {
    for (const Object& o : objects) {
      SCOPED_TRACE(std::string(o.name) + ", damage " + std::to_string(damage));
      const std::string dir = orv::test::MakeTempDir("hive");
      const std::string file = dir + "/user.db";
      setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
      // Freed after the folder was switched, so that the next access builds the objects from the
      // new hive.
      FinalizeGlobalSettings();
      FinalizeWizardSettings();
      {
        TQtRegistry reg;
        // Enough keys that a cut file loses pages the key tree needs.
        for (int k = 0; k < 200; ++k) ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Filler\\K%1").arg(k), true));
        ASSERT_TRUE(reg.OpenKey("\\" + o.key, true));
        reg.WriteString(o.value, QStringLiteral("/not/a/number"));
        reg.WriteInteger(QStringLiteral("WrongTypeNeighbour"), 1);
      }
      // Moves what is still in SQLite's write-ahead log into the main file and empties the log.
      // Otherwise the cut below could miss data that lives only in the log.
      auto r = orv::test::RunCommand({"sqlite3", file, "PRAGMA wal_checkpoint(TRUNCATE);"}, 30);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      if (damage == Truncated) {
        // Keeps the first 2 * 4096 = 8192 bytes; the filler keys make the file much longer than
        // that.
        orv::test::WriteFileBytes(file, orv::test::ReadFileBytes(file).substr(0, 2 * 4096));
      } else if (damage == KeyWithTheRootsId) {
        // Adds a key with id 0 whose parent is the key with the highest id, so the file is still a
        // readable database but its key tree is inconsistent.
        r = orv::test::RunCommand(
            {"sqlite3", file, "INSERT INTO keys(id, parent, name, fold) SELECT 0, max(id), 'Loop', 'LOOP' FROM keys;"}, 30);
        ASSERT_EQ(r.exitCode, 0) << r.err;
      }
      // None of the defaults (26, 3, 8 and 0) is -1, so a load that yields nothing cannot pass by
      // chance.
      int value = -1;
      ASSERT_NO_THROW(value = o.load());
      EXPECT_EQ(value, o.def);
      if (damage == WrongType) {
        // A single wrongly typed value does not block saving; only a damaged file does.
        EXPECT_NO_THROW(o.save());
      } else {
        // Saving has to throw, and the message has to contain the path of the damaged file.
        // Another type of exception is not caught here and fails the test.
        try {
          o.save();
          ADD_FAILURE() << "saving over a damaged hive";
        } catch (const ERegistryException& e) {
          EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
        }
      }
    }
  }
  FinalizeGlobalSettings();
  FinalizeWizardSettings();
  // The instances were freed just above, so their next use reads the former folder again.
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

TEST(MusicCache, LoadDropsMissingFilesAndSaveReplacesTheKey) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("music"));
  const QString present = dir + "/a.wav";
  // The content does not matter, as the list only asks whether the file exists.
  orv::test::WriteFileBytes(present.toStdString(), "RIFF");
  TMusicCache cache;
  // Saved as "0", "1" and "2". Loading reads all three and then drops the missing one, which
  // leaves the same file twice: duplicates are kept.
  cache << present << dir + "/gone.wav" << present;
  cache.Save();
  TMusicCache loaded;
  loaded.Load();
  EXPECT_EQ(loaded, (QStringList{present, present}));
  TMusicCache empty;
  // Saving an empty list still replaces the key, so the three earlier values are gone and the next
  // Load stops at the missing "0".
  empty.Save();
  TMusicCache again;
  again.Load();
  EXPECT_TRUE(again.isEmpty());
}

TEST(WizardSettings, OtherWaveEditorGetsTheFileAsOneArgument) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("editor"));
  const QString script = dir + "/editor.sh";
  // The script writes each argument followed by "|", so the number of bars shows how many
  // arguments arrived.
  orv::test::WriteFileBytes(script.toStdString(),
                            "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s|' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args.txt\"\n");
  // The script is started directly as a program and therefore needs the execute permission.
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  TWizardSettings s;
  s.FUseStdWavEditor = false;
  s.FWaveEditPath = script;
  // The blanks would split the name, and the ";" and "$(id)" would run commands, if a shell ever
  // parsed it.
  const QString tricky = dir + "/my track; touch " + dir + "/pwned $(id).wav";
  ASSERT_TRUE(s.EditWaveFile(tricky));
  // The editor renames its finished output into place: once the file is there it is complete.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return QFile::exists(dir + "/args.txt"); }, std::chrono::seconds(60)));
  // The complete name with a single "|" at its end proves one unchanged argument.
  EXPECT_EQ(QString::fromStdString(orv::test::ReadFileBytes((dir + "/args.txt").toStdString())), tricky + "|");
  EXPECT_FALSE(QFile::exists(dir + "/pwned"));
}

// The write dialog's screen-saver box was once kept in the application settings; loading them
// carries an unchecked box into the writing setting the box edits now, and drops the old value.
TEST(WizardSettingsLoad, CarriesTheFormerScreenSaverBoxOver) {
  // Only a stored "False" changes anything, and only if the setting is on (first case). "True"
  // leaves the setting as it was, even when it is off, and with no stored value Load returns
  // early.
  struct Case {
    const char* stored;  // the former value ("" none)
    bool before, after;  // DisableScreenSaver before and after loading
  } const cases[] = {
      {"False", true, false}, {"True", true, true}, {"True", false, false}, {"", true, true}, {"False", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.stored << "' " << c.before);
    GlobalSettings().SetDisableScreenSaver(c.before);
    // Stored as well, because the check below reads the setting back from the registry.
    GlobalSettings().Save();
    {
      TQtRegistry reg;
      ASSERT_TRUE(reg.OpenKey(TWizardSettings::DefaultKeyPath(), true));
      // Nothing is written for the empty case; the value from the round before was already deleted
      // by Load.
      if (*c.stored) reg.WriteString(QStringLiteral("ScrSaveDeactivate"), QString::fromLatin1(c.stored));
    }
    TWizardSettings settings;
    settings.Load();
    EXPECT_EQ(GlobalSettings().DisableScreenSaver(), c.after);
    // A second object reads the stored state, so a change made only in the shared instance's
    // memory would be noticed.
    TGlobalSettings fresh(kGlobalSettingsKey);
    fresh.Load();
    EXPECT_EQ(fresh.DisableScreenSaver(), c.after) << "as stored";
    TQtRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(TWizardSettings::DefaultKeyPath()));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("ScrSaveDeactivate")));
    // Saving writes the declared properties, and the former value is not among them, so it must
    // not come back.
    settings.Save();
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("ScrSaveDeactivate"))) << "not written again";
  }
  // The last case leaves the setting off; this switches it on again and stores it.
  GlobalSettings().SetDisableScreenSaver(true);
  GlobalSettings().Save();
}

}  // namespace
