// TAppSettings: the base of every settings object. A descendant declares its settings as
// Q_PROPERTYs; TAppSettings stores each one as a value of one registry key (named after the
// property) and reads it back, driven by the meta-object, so a descendant needs no code of its own.
//
// Declaring a setting:
//   Q_PROPERTY(bool DisableScreenSaver READ DisableScreenSaver WRITE SetDisableScreenSaver)
//   Q_CLASSINFO("default:DisableScreenSaver", "True")
// The class info is the declared default: an integer, enumeration or set property equal to it is
// deleted from the registry instead of written. Without one the property is always written.
// The text is a decimal number for integers, the element name for enumerations and booleans
// ("True"/"False"), the member names joined by "," for sets ("" = empty set).
// `STORED false` keeps a property out; a property without WRITE is neither written nor read.
//
// Storage by type: int/uint/char → REG_DWORD; bool and Q_ENUM enumerations → REG_SZ with the
// element's name; Q_FLAG sets (at most 32 members, one bit each) → REG_SZ with the member names in
// ascending bit order joined by ","; double/float → REG_BINARY of 8 bytes (IEEE double,
// little-endian); QString → REG_SZ; QStringList → a subkey named after the property with REG_SZ
// values "Item0", "Item1", ... Other types are ignored.
//
// One Load or Save is one registry transaction: two programs saving and loading the same
// settings at once never tear them, and a load sees one whole saved state. A Load that fails
// (the key cannot be opened, the hive is damaged or locked) keeps the current values and leaves
// a mark: Save then refuses (with the load's reason) instead of writing defaults over the stored
// settings, until a Load succeeds.
//
// Main thread only; worker threads read fields of loaded objects.
#pragma once

#include <functional>

#include <QMetaProperty>
#include <QObject>
#include <QString>

#include <cstdint>

#include "platform/registry/RegistryQt.h"

class QWidget;

// The window-placement record as the registry keeps it (44 bytes, little-endian), laid out as
// the Windows WINDOWPLACEMENT structure.
struct TWindowPlacement {
  std::uint32_t length = 44;
  std::uint32_t flags = 0;
  std::uint32_t showCmd = 1;     // SW_SHOWNORMAL
  std::int32_t ptMinPosition[2] = {-1, -1};
  std::int32_t ptMaxPosition[2] = {-1, -1};
  std::int32_t rcNormalPosition[4] = {0, 0, 0, 0};  // left, top, right, bottom
};
static_assert(sizeof(TWindowPlacement) == 44, "WINDOWPLACEMENT is 44 bytes");

constexpr std::uint32_t SW_HIDE = 0;
constexpr std::uint32_t SW_SHOWNORMAL = 1;
constexpr std::uint32_t SW_SHOWMINIMIZED = 2;
constexpr std::uint32_t SW_SHOWMAXIMIZED = 3;

namespace orv::settings {
// The 44 bytes of a placement record, and back (false when `bytes` is not 44 long).
QByteArray EncodePlacement(const TWindowPlacement& p);
bool DecodePlacement(const QByteArray& bytes, TWindowPlacement& p);

// A value of the open key that may be missing or stored with another type (a hive another
// program wrote): true with the value; false when missing, and false with a warning naming the
// key and the value when it has another type, so the caller keeps its default.
bool ReadStringValue(TQtRegistry& reg, const QString& name, QString& value);
bool ReadBoolValue(TQtRegistry& reg, const QString& name, bool& value);  // REG_DWORD
}  // namespace orv::settings

class TAppSettings : public QObject {
  Q_OBJECT

 public:
  // Stores the key path (below HKEY_CURRENT_USER); reads nothing.
  explicit TAppSettings(const QString& keyPath, QObject* parent = nullptr);
  ~TAppSettings() override;  // saves nothing

  // Sets the registry's root, switches lazy writing on and opens FKey, creating it; false when
  // it cannot be opened (a damaged or locked hive: the reason is kept for the next write).
  virtual bool OpenKey();
  virtual void Load();
  virtual void Save();
  virtual void Edit();

  // Nested opening of the registry: the first OpenRegistry creates FRegistry, opens the key and
  // begins a transaction (a write transaction unless forWriting is false: then nothing may be
  // written until the last close); the last CloseRegistry closes the key (flushing), commits and
  // frees it; an unbalanced close does nothing.
  void OpenRegistry(bool forWriting = true);
  void CloseRegistry();
  // Runs work between OpenRegistry and CloseRegistry. When work throws, the transaction is
  // rolled back (at the outermost close) and the exception passes on.
  void WithOpenRegistry(const std::function<void()>& work, bool forWriting = true);

  // Why the last Load failed; empty after a successful one.
  const QString& LoadError() const { return FLoadError; }

  // One property, by the rules above. Nothing for a property without WRITE.
  virtual void WriteProperty(const QMetaProperty& prop);
  virtual void ReadProperty(const QMetaProperty& prop);

  // The three members below work on windows: they are in base_settings_forms (AppSettForms.cpp).
  // Window placement of a form as the value "<object name>_Placement".
  void SaveFormPlacement(QWidget* form);
  // Applies a stored placement without showing the form: its normal geometry, and the maximised
  // state when it was closed maximised.
  void LoadFormPlacement(QWidget* form);
  // Positions and visibility of the tool bars of a tool-bar strip (a widget holding QToolBars),
  // below the subkey "Toolbar<object name>": "<bar>_X", "<bar>_Y" and "<bar>" (1 shown, 0 hidden).
  void SaveCoolBar(QWidget* coolBar);

  const QString& Key() const { return FKey; }
  HKEY RootKey() const { return FRootKey; }
  int OpenCount() const { return FOpenCount; }
  TQtRegistry* Registry() const { return FRegistry; }

  // The properties that take part, ancestors' first, in declaration order.
  QList<QMetaProperty> StoredProperties() const;

 protected:
  QString FKey;
  HKEY FRootKey = HKEY_CURRENT_USER;
  std::int32_t FOpenCount = 0;
  TQtRegistry* FRegistry = nullptr;  // owned while the registry is open

 private:
  bool HasDeclaredDefault(const QMetaProperty& prop, QString* text) const;
  bool KeyIsOpen() const;
  void RequireOpenKey() const;
  void ReopenSettingsKey(const QString& path);
  void WriteStringList(const QMetaProperty& prop, const QStringList& list);
  void ReadStringList(const QMetaProperty& prop);

  void FinishRegistry(bool commit);

  bool FKeyOpen = false;
  bool FFailed = false;  // an operation inside the open registry failed: roll back
  QString FOpenError;  // why the key could not be opened
  QString FLoadError;  // why the last Load failed
};
