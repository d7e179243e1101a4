/*
 * Loads and saves the program's settings through TRegistry. Load rebuilds the recent-project list
 * from the user hive, then reads the web menu, folders and flags from the machine hive in one
 * writable transaction, because missing values are filled in as it goes. The help folder and
 * burner path are read after that commit and are never written here. Save stores the project list
 * in one transaction and the folders and flags in a second one.
 */
#include "authoring/core/SettingsObject.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/IniFiles32.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <iostream>

namespace {

// Gives text only for the two string types; a value of another type yields an empty string instead
// of reaching ReadString.
QString Str(TRegistry& reg, const std::string& name) {
  if (reg.GetRawDataType(name) != REG_SZ && reg.GetRawDataType(name) != REG_EXPAND_SZ) return QString();
  return QString::fromStdString(reg.ReadString(name));
}

// A folder value: taken when present and naming an existing folder, else the replacement, which
// is written back.
QString FolderValue(TRegistry& reg, const char* name, const QString& replacement) {
  const QString v = Str(reg, name);
  if (!v.isEmpty() && FolderExists(v)) return v;
  reg.WriteString(name, replacement.toStdString());
  return replacement;
}

// The default applies only when the value is absent. A DWORD is read as a bool; text counts as
// false when it is blank or "0" after trimming, so " 0 " is false and "no" is true.
bool FlagValue(TRegistry& reg, const char* name, bool defaultValue, bool writeDefault) {
  if (reg.ValueExists(name)) {
    if (reg.GetRawDataType(name) == REG_DWORD) return reg.ReadBool(name);
    return Str(reg, name).trimmed() != QLatin1String("0") && !Str(reg, name).trimmed().isEmpty();
  }
  if (writeDefault) reg.WriteBool(name, defaultValue);
  return defaultValue;
}

}  // namespace

// Compares paths exactly, so two spellings of one file are two entries. The pointer refers into
// ProjectList and must not be kept across AddProject or Load, which may move or clear the entries.
const TProjectPropObject* TSettingsObject::FindProject(const QString& fileName) const {
  for (const auto& p : ProjectList)
    if (p.FileName == fileName) return &p;
  return nullptr;
}

void TSettingsObject::AddProject(const QString& fileName, const QString& projectName, std::int32_t workMode) {
  if (FindProject(fileName)) return;
  ProjectList.push_back({fileName, projectName, workMode});
}

void TSettingsObject::Load() {
  // Recent projects: read in one snapshot; files that are gone or not readable drop out (the list
  // is written back whole by Save).
  ProjectList.clear();
  {
    TRegistry reg(HKEY_CURRENT_USER);
    reg.BeginTransaction(false);
    if (reg.OpenKeyReadOnly(kUserProjectListKey)) {
      // Reading stops at the first missing number, while an entry that is skipped does not end it.
      // Save therefore has to number the list from 0 without gaps.
      for (int n = 0;; ++n) {
        const std::string name = "Project" + std::to_string(n);
        if (!reg.ValueExists(name)) break;
        const QString path = Str(reg, name);
        if (path.isEmpty() || !QFileInfo(path).isFile() || FindProject(path)) continue;
        // Caught per entry, so one project file that fails to read does not cost the rest of the
        // list.
        try {
          TIniFile32 ini(path);
          AddProject(path, ini.ReadString(QStringLiteral("General"), QStringLiteral("ProjectName"), QStringLiteral("none")),
                     ini.ReadInteger(QStringLiteral("General"), QStringLiteral("WorkMode"), -1));
        } catch (const std::exception& e) {
          std::cerr << "reelmark: the recent project \"" << path.toStdString() << "\" is left out: " << e.what() << "\n";
        }
      }
    }
    reg.CommitTransaction();
  }

  TRegistry reg(HKEY_LOCAL_MACHINE);
  reg.BeginTransaction(true);
  WebMenu.clear();
  if (reg.OpenKey(kWebKey, true)) {
    // Numbering starts at 2 because EXEC1 holds the home address, read below. Both values of a
    // pair must exist, which keeps WebMenu an even number of lines.
    for (int n = 2;; ++n) {
      const std::string item = "ITEM" + std::to_string(n), exec = "EXEC" + std::to_string(n);
      if (!reg.ValueExists(item) || !reg.ValueExists(exec)) break;
      WebMenu << Str(reg, item) << Str(reg, exec);
    }
    if (reg.ValueExists("EXEC1")) {
      WebHome = Str(reg, "EXEC1");
    } else {
      reg.WriteString("EXEC1", kDefaultWebHome);
      WebHome = QString::fromLatin1(kDefaultWebHome);
    }
    reg.CloseKey();
  }
  // The temporary folder of the suite survives a reboot, unlike the system's.
  const QString temp = QString::fromStdString(orv::paths::TempDir());
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty() || !FolderExists(documents)) documents = QString::fromStdString(orv::paths::Home());
  if (reg.OpenKey(kMachineKey, true)) {
    TempFolder = FolderValue(reg, "TEMPFOLDER", temp);
    VideoFolder = FolderValue(reg, "VIDEOFOLDER", temp);
    ImagesFolder = FolderValue(reg, "IMAGESFOLDER", temp);
    BackgroundFolder = FolderValue(reg, "BACKGROUNDFOLDER", temp);
    ImageArchiveFolder = FolderValue(reg, "IMAGEARCHIVEFOLDER", temp);
    ProjectFolder = FolderValue(reg, "PROJECTFOLDER", documents);
    const QString background = Str(reg, "DEFAULTBACKGROUND");
    // Unlike the folders, a missing picture gets no replacement; the setting just becomes empty.
    DefaultBackground = QFileInfo(background).isFile() ? background : QString();
    ShowWelcomeForm = FlagValue(reg, "SHOWWELCOMEFORM", true, true);
    UseProjectWizard = FlagValue(reg, "USEPROJECTWIZARD", true, true);
    // These two flags fall back to false without being written back; they first reach the registry
    // through Save.
    LargeIcons = FlagValue(reg, "LARGEICONS", false, false);
    ShowCaptions = FlagValue(reg, "SHOWCAPTIONS", false, false);
    reg.CloseKey();
  }
  reg.CommitTransaction();

  // The same object reads on: one open of the hive (its journal, schema and key-tree checks) serves
  // the whole load.
  HelpFolder.clear();
  BurnerPath.clear();
  if (reg.OpenKeyReadOnly(kHelpKey)) {
    // The value is named after the program file: an executable called reelmark looks up
    // "reelmark.HLP", whose text is the folder. HelpFolder stays empty unless that folder really
    // contains the file.
    const QString helpName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QStringLiteral(".HLP");
    const QString folder = Str(reg, helpName.toStdString());
    if (!folder.isEmpty() && QFileInfo(JoinPath(folder, helpName)).isFile()) HelpFolder = folder;
    reg.CloseKey();
  }
  if (reg.OpenKeyReadOnly(kBurnerKey)) {
    BurnerPath = Str(reg, "PROGPATH");
    reg.CloseKey();
  }
}

void TSettingsObject::Save() const {
  {
    TRegistry reg(HKEY_CURRENT_USER);
    reg.BeginTransaction(true);
    // Dropping the key first removes leftover numbers. If five projects were stored and three
    // remain, Project3 and Project4 would otherwise be read back by the next Load.
    reg.DeleteKey(kUserProjectListKey);
    if (!reg.OpenKey(kUserProjectListKey, true)) {
      // Rolling back undoes the deletion, so the previous list survives. The exception also leaves
      // the machine settings below unwritten.
      reg.RollbackTransaction();
      throw Exception(std::string("The recent project list could not be written (HKEY_CURRENT_USER\\") +
                      kUserProjectListKey + ").");
    }
    for (std::size_t i = 0; i < ProjectList.size(); ++i)
      reg.WriteString("Project" + std::to_string(i), ProjectList[i].FileName.toStdString());
    reg.CloseKey();
    reg.CommitTransaction();
  }
  TRegistry reg(HKEY_LOCAL_MACHINE);
  reg.BeginTransaction(true);
  // The key is not created here; Load opens it with creation allowed, so Load is expected to have
  // run first.
  if (reg.OpenKey(kMachineKey, false)) {
    reg.WriteString("TEMPFOLDER", TempFolder.toStdString());
    reg.WriteString("PROJECTFOLDER", ProjectFolder.toStdString());
    reg.WriteString("VIDEOFOLDER", VideoFolder.toStdString());
    reg.WriteString("IMAGESFOLDER", ImagesFolder.toStdString());
    reg.WriteString("BACKGROUNDFOLDER", BackgroundFolder.toStdString());
    reg.WriteString("IMAGEARCHIVEFOLDER", ImageArchiveFolder.toStdString());
    reg.WriteString("DEFAULTBACKGROUND", DefaultBackground.toStdString());
    reg.WriteBool("SHOWWELCOMEFORM", ShowWelcomeForm);
    reg.WriteBool("USEPROJECTWIZARD", UseProjectWizard);
    reg.WriteBool("LARGEICONS", LargeIcons);
    reg.WriteBool("SHOWCAPTIONS", ShowCaptions);
    reg.CloseKey();
  }
  reg.CommitTransaction();
}
