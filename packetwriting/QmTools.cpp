#include "packetwriting/QmTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "driver/control/ControlSocket.h"
#include "platform/registry/Registry.h"
#include "platform/win/NamedMutex.h"

namespace orv::qm {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string WithoutExtension(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StripLeadingBackslash(const std::string& key) {
  return !key.empty() && key[0] == '\\' ? key.substr(1) : key;
}

std::mutex& NameLock() {
  static std::mutex m;
  return m;
}

std::string& ProductNameStore() {
  static std::string name;
  return name;
}

bool& ProductNameRead() {
  static bool read = false;
  return read;
}

constexpr char kBuiltinHandler[] = "{fbeb8a05-beee-4442-804e-409d6c4515e9}";
constexpr char kCdBurningKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CD Burning";
constexpr const char* kHandlerKinds[] = {"ContextMenuHandlers", "FolderExtensions", "PropertySheetHandlers"};

}  // namespace

const std::string& SettingsKey() {
  static const std::string key = "\\System\\CurrentControlSet\\Services\\kelvor\\settings";
  return key;
}

const std::string& DrivesKey() {
  static const std::string key = SettingsKey() + "\\Drives";
  return key;
}

const std::string& UserKey() {
  static const std::string key = "\\Software\\ORV\\Quillmark";
  return key;
}

bool SameKeyPath(const std::string& a, const std::string& b) {
  return orv::registry::FoldName(StripLeadingBackslash(a)) == orv::registry::FoldName(StripLeadingBackslash(b));
}

const std::string& ProductName() {
  std::lock_guard<std::mutex> g(NameLock());
  if (!ProductNameRead()) {
    ProductNameRead() = true;
    ProductNameStore() = "Quillmark";
    try {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly(SettingsKey()) && reg.GetDataType("Appname") == rdString) {
        const std::string name = reg.ReadString("Appname");
        if (!name.empty()) ProductNameStore() = name;
      }
    } catch (const std::exception&) {
      // An unreadable registry keeps the default name.
    }
  }
  return ProductNameStore();
}

void ReloadProductName() {
  {
    std::lock_guard<std::mutex> g(NameLock());
    ProductNameRead() = false;
  }
  ProductName();
}

std::vector<TProgramItem>& SiblingPrograms() {
  static std::vector<TProgramItem> table = {{"qmctrl.exe", ""},   {"discwright.exe", ""}, {"copyloom.exe", ""},
                                            {"safemark.exe", ""}, {"reelmark.exe", ""},   {"Tunemark.exe", ""}};
  return table;
}

std::string ProgramMutexName(const TProgramItem& item, size_t row) {
  // Rows 5 and 6 (indexes 4 and 5) name their mutex as the found file is written.
  struct stat st{};
  if (row >= 4 && !item.Path.empty() && ::stat(item.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return WithoutExtension(item.Path);
  return Upper(WithoutExtension(item.FileName));
}

bool AnyDiscProgramRuns() {
  const auto& table = SiblingPrograms();
  for (size_t row = 1; row < table.size(); ++row)
    if (TNamedMutex::Exists(ProgramMutexName(table[row], row))) return true;
  return false;
}

bool ControlCentreRuns() { return TNamedMutex::Exists(kControlCentreMutex); }

namespace {
std::vector<std::string>& InstalledList() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

void BuildInstalledPrograms() {
  auto& list = InstalledList();
  list.clear();
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    std::string apps;
    if (reg.OpenKeyReadOnly("\\Software\\ORV\\VUVUdo") && reg.GetDataType("InstalledApps") == rdString)
      apps = reg.ReadString("InstalledApps");
    std::stringstream names(apps);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name.empty()) continue;
      TRegistry app(HKEY_LOCAL_MACHINE);
      if (!app.OpenKeyReadOnly("\\Software\\ORV\\" + name)) continue;
      if (app.GetDataType("ProgPath") == rdString) list.push_back(app.ReadString("ProgPath"));
      for (int i = 0; i <= 10; ++i) {
        const std::string value = "ProgModule" + std::to_string(i);
        if (app.GetDataType(value) == rdString) list.push_back(app.ReadString(value));
      }
    }
  } catch (const std::exception&) {
    // Keys that cannot be read are skipped.
  }
  for (auto& row : SiblingPrograms()) {
    row.Path.clear();
    for (const auto& path : list)
      if (Upper(FileNameOf(path)) == Upper(row.FileName)) row.Path = path;
  }
}

const std::vector<std::string>& InstalledPrograms() { return InstalledList(); }

bool DisableBuiltinBurning() {
  try {
    TRegistry classes(HKEY_CLASSES_ROOT);
    for (const char* kind : kHandlerKinds) {
      const std::string key = std::string("\\Drive\\shellex\\") + kind + "\\" + kBuiltinHandler;
      if (classes.KeyExists(key)) classes.DeleteKey(key);
    }
    TRegistry user(HKEY_CURRENT_USER);
    if (!user.OpenKeyReadOnly(kCdBurningKey)) return false;
    const std::string drive = user.GetDataType("CD Recorder Drive") == rdString ? user.ReadString("CD Recorder Drive") : "";
    user.CloseKey();
    if (!user.OpenKey(UserKey(), true)) return false;
    user.WriteString("CD Recorder Drive", drive);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool EnableBuiltinBurning() {
  try {
    std::string saved;
    TRegistry user(HKEY_CURRENT_USER);
    if (user.OpenKeyReadOnly(UserKey()) && user.GetDataType("CD Recorder Drive") == rdString)
      saved = user.ReadString("CD Recorder Drive");
    user.CloseKey();
    TRegistry classes(HKEY_CLASSES_ROOT);
    for (const char* kind : kHandlerKinds)
      classes.CreateKey(std::string("\\Drive\\shellex\\") + kind + "\\" + kBuiltinHandler);
    if (!user.OpenKey(kCdBurningKey, true)) return false;
    if (!saved.empty()) user.WriteString("CD Recorder Drive", saved);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string MountPointOf(uint8_t driveIndex) {
  for (const orv::driver::ServedMount& m : orv::driver::ServedMounts())
    if (m.letter == DriveLetter(driveIndex)) return m.folder;
  return std::string();
}

void RefreshDrive(const std::string& dir) {
  // The drive's mount gets its time stamps touched: file managers that watch it read it again.
  // Only the mount the drive's own daemon named, never another daemon's mount of the same letter.
  // The touch goes on a thread of its own: the daemon serves a mount's requests one after the
  // other, and a create on a blank disc holds that mount while it waits for this very program to
  // prepare the disc, so a touch made by the caller (the handler of a drive message, on the main
  // thread) would hold up the preparation until the daemon gave up waiting. It goes by path,
  // without opening the folder: such a create also holds the root's lock in the kernel, which the
  // touch waits for, and a touch waiting with the folder open would have the preparation (which
  // needs every file of the drive closed) refused.
  if (dir.empty()) return;
  std::thread([dir] { ::utimensat(AT_FDCWD, dir.c_str(), nullptr, 0); }).detach();
}

std::string SizeText(uint64_t b) {
  char text[64];
  if (b < 1024) {
    std::snprintf(text, sizeof text, "%llu Bytes", static_cast<unsigned long long>(b));
    return text;
  }
  const double k = static_cast<double>(b) / 1024.0;
  if (k < 900) {
    std::snprintf(text, sizeof text, "%.0f KB", k);
    return text;
  }
  const double m = k / 1024.0;
  if (m < 100) std::snprintf(text, sizeof text, "%.2f MB", m);
  else if (m < 900) std::snprintf(text, sizeof text, "%.0f MB", m);
  else std::snprintf(text, sizeof text, "%.2f GB", m / 1024.0);
  return text;
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  return IncludeTrailingDelimiter(folder) + (!relative.empty() && relative[0] == '/' ? relative.substr(1) : relative);
}

}  // namespace orv::qm
