#include "base/appsettings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QVariant>
#include <QtDebug>

#include "base/settings/DWRSett.h"
#include "base/titledb/CDDBUtil.h"
#include "platform/win/Paths.h"
#include "base/tools/PathUtil.h"
#include "platform/registry/RegistryQt.h"

namespace {

const QString kCatalogKey = QStringLiteral("Software\\Orv\\VUVUdo\\paths");

std::unique_ptr<TWizardSettings>& WizardSettingsInstance() {
  static std::unique_ptr<TWizardSettings> instance;
  return instance;
}

std::function<void(TWizardSettings&)>& Editor() {
  static std::function<void(TWizardSettings&)> editor;
  return editor;
}

// The primary screen's width, read through the properties of the window application object, so
// that the settings need no window library (0 without one).
int PrimaryScreenWidth() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 0;
  auto* screen = qvariant_cast<QObject*>(app->property("primaryScreen"));
  return screen ? screen->property("geometry").toRect().width() : 0;
}

}  // namespace

void SetWizardSettingsEditor(std::function<void(TWizardSettings&)> editor) { Editor() = std::move(editor); }

// ---------------------------------------------------------------------------------------------
// TMusicCache

QString TMusicCache::KeyPath() { return TWizardSettings::DefaultKeyPath() + QStringLiteral("\\MusicCache"); }

void TMusicCache::Load() {
  // A damaged hive or a value of another type leaves the list without those entries (with a
  // warning): the list is a convenience and must not keep the settings from coming up.
  try {
    TQtRegistry reg(HKEY_CURRENT_USER);
    reg.BeginTransaction(false);
    if (reg.OpenKey(KeyPath(), false)) {
      for (int i = 0;; ++i) {
        const QString name = QString::number(i);
        if (!reg.ValueExists(name)) break;
        QString file;
        if (orv::settings::ReadStringValue(reg, name, file)) append(file);
      }
    }
    reg.CommitTransaction();
  } catch (const ERegistryException& e) {
    qWarning().noquote() << "The list of music files cannot be read:" << QString::fromStdString(e.Message());
  }
  Check();
}

void TMusicCache::Check() {
  removeIf([](const QString& file) { return !QFileInfo::exists(file); });
}

void TMusicCache::Save() const {
  TQtRegistry reg(HKEY_CURRENT_USER);
  reg.BeginTransaction(true);
  if (reg.KeyExists(KeyPath())) reg.DeleteKey(KeyPath());
  if (!reg.OpenKey(KeyPath(), true)) throw ERegistryException("Failed to open the registry key " + KeyPath().toStdString());
  for (int i = 0; i < size(); ++i) reg.WriteString(QString::number(i), at(i));
  reg.CloseKey();
  reg.CommitTransaction();
}

// ---------------------------------------------------------------------------------------------
// TWizardSettings

TWizardSettings::TWizardSettings(const QString& keyPath, QObject* parent)
    : TAppSettings(keyPath, parent), FMusicCache(std::make_unique<TMusicCache>()) {
  FMusicCache->Load();
  FBigIcons = DefaultBigIcons(PrimaryScreenWidth());
  FShowCaptions = FBigIcons;
  // The local title catalogue: beside the shared CDDB files when the machine names a folder
  // holding their index, else in the user's data folder, where found titles are kept in its
  // user file (".usr") from the first lookup on.
  CatalogPath = DefaultCatalogPath();
  try {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(kCatalogKey)) {
      QString folder;
      orv::settings::ReadStringValue(reg, QStringLiteral("CDDBPath"), folder);
      if (!folder.isEmpty() && QFileInfo::exists(QString::fromStdString(IndexFileName(folder.toStdString(), 1))))
        CatalogPath = QString::fromStdString(JoinPath(folder.toStdString(), "BigCatal.cat"));
    }
  } catch (const ERegistryException& e) {
    qWarning().noquote() << "The shared title catalogue cannot be found:" << QString::fromStdString(e.Message());
  }
}

QString TWizardSettings::DefaultCatalogPath() {
  return QString::fromStdString(orv::paths::UserDataDir()) + QStringLiteral("/Titles/BigCatal.cat");
}

TWizardSettings::~TWizardSettings() = default;

void TWizardSettings::SetTreeWidth(int value) {
  if (value >= 20 && value <= 800) FTreeWidth = value;
}

void TWizardSettings::Load() {
  TAppSettings::Load();
  const QString oldName = QStringLiteral("ScrSaveDeactivate");
  try {
    TQtRegistry reg(FRootKey);
    QString old;
    if (!reg.OpenKey(FKey, false) || !orv::settings::ReadStringValue(reg, oldName, old)) return;
    if (old.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 && GlobalSettings().DisableScreenSaver()) {
      GlobalSettings().SetDisableScreenSaver(false);
      GlobalSettings().Save();
    }
    reg.DeleteValue(oldName);
  } catch (const std::exception& e) {
    // The old value stays for the next start; the box shows the writing setting meanwhile.
    qWarning("The write dialog's former screen-saver choice was not carried over: %s", e.what());
  }
}

QString TWizardSettings::GetDataPath(int kind) { return GlobalSettings().GetDataPath(kind); }

void TWizardSettings::SetDataPath(int kind, const QString& folder) { GlobalSettings().SetDataPath(kind, folder); }

void TWizardSettings::Edit() {
  if (Editor()) Editor()(*this);
}

TWizardSettings& WizardSettings() {
  auto& instance = WizardSettingsInstance();
  if (!instance) instance = std::make_unique<TWizardSettings>();
  return *instance;
}

TMusicCache& MusicCache() { return *WizardSettings().MusicCache(); }

void FinalizeWizardSettings() { WizardSettingsInstance().reset(); }
