// TSettingsObject: the authoring program's settings in the registry: folders, view flags, the
// recently used projects, the web menu, the help folder and the burning program's path. The main
// window (or a command-line host) creates one, loads it at start and saves it at the end.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One entry of the recent-project list.
struct TProjectPropObject {
  QString FileName;
  QString ProjectName;
  std::int32_t WorkMode = -1;
};

class TSettingsObject {
 public:
  QString WebHome;
  QStringList WebMenu;  // pairs of lines: caption, command
  QString TempFolder;
  QString ProjectFolder;
  QString BurnerPath;
  QString HelpFolder;
  QString VideoFolder;
  QString ImagesFolder;
  QString DefaultBackground;
  QString BackgroundFolder;
  QString ImageArchiveFolder;
  bool ShowCaptions = false;
  bool LargeIcons = false;
  bool ShowWelcomeForm = true;
  bool UseProjectWizard = true;
  std::vector<TProjectPropObject> ProjectList;
  std::uint8_t DefaultVideoStandard = 0;  // 0 PAL, 1 NTSC; not stored

  // Reads everything; missing values get their defaults (folders that are missing or name no
  // existing folder are replaced and written back).
  void Load();
  // Writes the recent-project list (one registry transaction: the list is replaced whole) and the
  // folders and flags.
  void Save() const;

  // The entry of a path, or null.
  const TProjectPropObject* FindProject(const QString& fileName) const;
  // Adds the project unless an entry has the path already.
  void AddProject(const QString& fileName, const QString& projectName, std::int32_t workMode);

  static constexpr const char* kUserProjectListKey = "Software\\Orv\\Reelmark\\ProjectList";
  static constexpr const char* kMachineKey = "SOFTWARE\\ORV\\REELMARK";
  static constexpr const char* kWebKey = "SOFTWARE\\ORV\\REELMARK\\WEB";
  static constexpr const char* kBurnerKey = "SOFTWARE\\ORV\\DISCWRIGHT";
  static constexpr const char* kHelpKey = "SOFTWARE\\MICROSOFT\\WINDOWS\\HELP";
  // The address the first web menu entry opens when the registry names none.
  static constexpr const char* kDefaultWebHome = "https://www.orv.example/reelmark";
};
