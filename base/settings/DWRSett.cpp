/*
 * Keeps the program-wide and per-drive settings on top of TAppSettings, with what surrounds them:
 * default folders, registered program paths, a group check and a debug log switched by a setting.
 * GlobalSettings builds the single instance on first call, loads it and only then publishes it
 * through an atomic pointer, which DebugLog reads. A drive's registry key is derived from its
 * identification, and its Load may fall back to an older key for the same drive. Machine-wide
 * values come from HKEY_LOCAL_MACHINE, where a registry failure ends in an empty path or false,
 * not an exception.
 */
#include "base/settings/DWRSett.h"
#include "platform/fileio/Paths.h"

#include <grp.h>
#include <unistd.h>

#include <QFileInfo>
#include <QtDebug>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/textcodec/TextCodec.h"
#include "base/tools/DWRUtil.h"
#include "platform/vcl/Exception.h"
#include "platform/win/Paths.h"

namespace {

const QString kProgramKey = QStringLiteral("\\Software\\Orv\\Discwright");

// A folder without its trailing separators; the root stays "/".
QString RemoveSlash(const QString& path) {
  return QString::fromStdString(orv::paths::StripTrailingSlashes(path.toStdString()));
}

// The part after the last "/": "/opt/x/copyloom" gives "copyloom". Without a slash the whole text
// is the name.
QString FileNameOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

[[noreturn]] void ListIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Owns the instance and is used by GlobalSettings and FinalizeGlobalSettings; DebugLog goes
// through the atomic copy below, which stays null until loading is over.
std::unique_ptr<TGlobalSettings> gGlobalSettings;
std::atomic<TGlobalSettings*> gGlobalSettingsPtr{nullptr};

}  // namespace

// ---- TGlobalSettings ------------------------------------------------------------------------

TGlobalSettings::TGlobalSettings(const QString& keyPath, QObject* parent) : TAppSettings(keyPath, parent) {
  // Fills the list before any Load, so the folders have defaults even when no settings are read.
  InitDataPaths();
  // The other defaults are the members' initialisers. The Audio-CD autoplay verb is left alone:
  // CanChangeAutoPlay is false on this system.
}

TGlobalSettings::~TGlobalSettings() = default;

std::unique_ptr<TDevSettings> TGlobalSettings::CreateDevSettings(const QString& identification) {
  auto settings = std::make_unique<TDevSettings>(identification);
  settings->Load();
  return settings;
}

// Unlike the QString overload, this one receives the raw bytes, so it can tell apart
// identifications that are not UTF-8 and find their older key.
std::unique_ptr<TDevSettings> TGlobalSettings::CreateDevSettings(const std::string& identification) {
  auto settings = std::make_unique<TDevSettings>(identification);
  settings->Load();
  return settings;
}

// Setting the present value again leaves the restart flag alone. Loading also comes through here,
// so a stored 2 over the initial 1 raises the flag, and GlobalSettings clears it afterwards.
void TGlobalSettings::SetASPIType(int v) {
  if (v == FASPIType) return;
  FASPIType = v;
  FRestartRequired = true;
}

void TGlobalSettings::SetWriteBuffers(int v) { FWriteBuffers = v < 20 ? 20 : v; }

QString TGlobalSettings::GetProgPath(int kind) {
  if (kind != 0 && kind != 1) return QString();
  QString path;
  try {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    const QString key = kind == 0 ? kProgramKey : kProgramKey + QStringLiteral("\\Copy");
    const QString name = QStringLiteral("ProgPath");
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return QString();
    if (reg.GetDataType(name) != rdString && reg.GetDataType(name) != rdExpandString) return QString();
    path = reg.ReadString(name);
  } catch (const ERegistryException& e) {
    qWarning().noquote() << "Cannot read the program path:" << QString::fromStdString(e.Message());
    return QString();
  }
  // Only the file names are compared: with "/opt/a/copyloom" registered and "/usr/bin/copyloom"
  // running, the answer is the running one.
  const QString running = QString::fromStdString(orv::paths::ProgramFile());
  if (!path.isEmpty() && FileNameOf(path) == FileNameOf(running)) return running;
  return path;
}

QString TGlobalSettings::GetDataPath(int kind) {
  if (FDataPath.isEmpty()) InitDataPaths();
  // The bound is the list's present size, not four, because SetDataPathList may have replaced the
  // list with a shorter or longer one.
  if (kind < 0 || kind >= FDataPath.size()) ListIndexError(kind);
  const QString entry = RemoveSlash(FDataPath[kind]);
  if (!entry.isEmpty() && QFileInfo(entry).isDir()) return entry;
  const QString folder = DefaultDataPath(kind);
  try {
    // Mode 0700 leaves a newly made folder to its owner alone.
    orv::paths::EnsureDir(folder.toStdString(), 0700);
  } catch (const std::exception& e) {
    // The folder is named all the same: whoever writes into it reports the failure with its name.
    qWarning().noquote() << "The default folder cannot be made:" << e.what();
  }
  return folder;
}

QString TGlobalSettings::DefaultDataPath(int kind) {
  if (kind == 0) {
    try {
      return RemoveSlash(QString::fromStdString(orv::paths::TempDir()));
    } catch (const std::exception& e) {
      qWarning().noquote() << "No temporary folder:" << e.what();
      return QStringLiteral("/tmp");
    }
  }
  // Kind 0 has returned by now, so the table starts at kind 1: kind 3 takes index 2, "Labels". Any
  // other kind gets "Data".
  static const char* const kFolders[] = {"Projects", "Audio", "Labels"};
  const char* name = kind >= 1 && kind <= 3 ? kFolders[kind - 1] : "Data";
  return QString::fromStdString(orv::paths::UserDataDir()) + QLatin1Char('/') + QLatin1String(name);
}

void TGlobalSettings::SetDataPath(int kind, const QString& folder) {
  if (FDataPath.isEmpty()) InitDataPaths();
  if (kind < 0 || kind >= FDataPath.size()) ListIndexError(kind);
  FDataPath[kind] = RemoveSlash(folder);
}

QString TGlobalSettings::GetDataPathName(int kind) const {
  switch (kind) {
    case 0:
      return QStringLiteral("Temporary directory");
    case 1:
      return QStringLiteral("Default project directory");
    case 2:
      return QStringLiteral("Audio samples directory");
    case 3:
      return QStringLiteral("CD Label directory");
    default:
      return QStringLiteral("Data directory");
  }
}

void TGlobalSettings::InitDataPaths() {
  // Appends without clearing, so the list must be empty on entry; the callers here see to that.
  // Otherwise the kinds would no longer match their indexes.
  for (int kind = 0; kind < 4; ++kind) FDataPath.append(DefaultDataPath(kind));
}

// ---- TDevSettings ---------------------------------------------------------------------------

namespace {

QString DevicesKey(const std::string& identification) {
  return kGlobalSettingsKey + QStringLiteral("\\Devices\\") +
         QString::fromStdString(orv::registry::EscapeKeyComponent(identification));
}

}  // namespace

TDevSettings::TDevSettings(const QString& identification, QObject* parent)
    : TAppSettings(DevicesKey(identification.toStdString()), parent) {}

TDevSettings::TDevSettings(const std::string& identification, QObject* parent)
    : TAppSettings(DevicesKey(identification), parent) {
  // The round trip through QString replaces invalid UTF-8 with U+FFFD, so the two keys differ only
  // for an identification that is not valid UTF-8. Otherwise FLegacyKey stays empty and Load skips
  // the lookup.
  const QString legacy = DevicesKey(QString::fromStdString(identification).toStdString());
  if (legacy != FKey) FLegacyKey = legacy;
}

void TDevSettings::Load() {
  if (!FLegacyKey.isEmpty()) {
    bool useLegacy = false;
    try {
      TQtRegistry reg;
      // The older key counts only while the new one does not exist; once settings are saved under
      // the new key, that one wins.
      useLegacy = !reg.KeyExists(QStringLiteral("\\") + FKey) && reg.KeyExists(QStringLiteral("\\") + FLegacyKey);
    } catch (const ERegistryException&) {
      // The Load below meets the same failure and records it.
    }
    if (useLegacy) {
      // Read where the settings were; they are saved under the new key.
      const QString key = FKey;
      FKey = FLegacyKey;
      try {
        TAppSettings::Load();
      } catch (...) {
        // FKey is put back on failure too, or a later Save would go to the older key.
        FKey = key;
        throw;
      }
      FKey = key;
      return;
    }
  }
  TAppSettings::Load();
}

// ---- unit-level -----------------------------------------------------------------------------

TGlobalSettings& GlobalSettings() {
  if (!gGlobalSettings) {
    auto settings = std::make_unique<TGlobalSettings>(kGlobalSettingsKey);
    try {
      settings->Load();
    } catch (const std::exception& e) {
      // The program starts with the defaults; saving reports the problem again.
      qWarning().noquote() << "The settings cannot be loaded:" << e.what();
    }
    settings->SetRestartRequired(false);  // loading ASPIType went through its setter
    gGlobalSettings = std::move(settings);
    gGlobalSettingsPtr = gGlobalSettings.get();
  }
  return *gGlobalSettings;
}

void FinalizeGlobalSettings() {
  // Cleared before the object is freed, so that a DebugLog call starting from here on finds null
  // and returns.
  gGlobalSettingsPtr = nullptr;
  gGlobalSettings.reset();
}

bool IsAdministrator() {
  if (geteuid() == 0) return true;
  try {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    const QString name = QStringLiteral("AdministratorsGroup");
    if (!reg.OpenKeyReadOnly(kProgramKey) || reg.GetDataType(name) != rdString) return false;
    const std::string group = reg.ReadString(name).toStdString();
    if (group.empty()) return false;
    std::vector<char> buf(16384);
    // The word struct is needed: the local string named group hides the type.
    struct group gr;
    struct group* found = nullptr;
    // An unknown group returns 0 with found left null, so both results are tested.
    if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    // Tested separately because POSIX leaves open whether getgroups includes the effective group.
    if (getegid() == found->gr_gid) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // The first call only asked for the number. Should this one fail with -1, the loop does not
    // run and the answer is false.
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
      if (groups[static_cast<std::size_t>(i)] == found->gr_gid) return true;
    }
  } catch (...) {
  }
  return false;
}

QString DeviceIdentification(const std::uint8_t* info, std::size_t size) {
  // A record needs at least 10 bytes to hold any text. With 36 bytes the text ends by offset 36,
  // at most 27 bytes; with 96 it ends by offset 49.
  if (info == nullptr || size <= 9) return QString();
  std::size_t end = 9;
  while (end < size && end < 9 + 40 && info[end] != 0) ++end;
  // UTF-8, else (a drive made for Windows) Windows-1252.
  return orv::text::TextFromFile(std::string(reinterpret_cast<const char*>(info + 9), end - 9));
}

void DebugLog(const char* format, ...) {
  TGlobalSettings* settings = gGlobalSettingsPtr;
  if (settings == nullptr || !settings->ODSLog()) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut; the last byte of buf is kept for the terminating zero.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  DebugOutput(buf);
}
