/*
 * Keeps an object's Qt properties as values of a registry key, by default under HKEY_CURRENT_USER,
 * next to helpers for single values and for window placements as bytes. Load and Save hand a loop
 * over StoredProperties to WithOpenRegistry, which opens the key, runs the loop and then commits
 * or rolls back. ReadProperty and WriteProperty choose the stored form by KindOf, so a change of
 * form must be made in both. Nested opens are counted and share one FRegistry. A failed Load
 * leaves its reason in FLoadError, which blocks Save until a later Load succeeds.
 */
#include "base/settings/AppSett.h"

#include <QMetaEnum>
#include <QtDebug>

#include <cstring>
#include <memory>

#include "platform/vcl/Bytes.h"

namespace orv::settings {

namespace {

void PutLE32(QByteArray& out, std::uint32_t v) { orv::bytes::AppendLE(out, v, 4); }
// Works on a bare pointer into the array, so the caller must make sure that offset + 4 does not
// pass its end.
std::uint32_t GetLE32(const QByteArray& in, int offset) { return orv::bytes::GetLE32(in.constData() + offset); }

}  // namespace

// Writes eleven 32-bit little-endian fields, 44 bytes in all. DecodePlacement finds them by fixed
// offsets, so the order must stay the same in both. Negative coordinates survive the casts: -1 is
// stored as FF FF FF FF and read back as -1.
QByteArray EncodePlacement(const TWindowPlacement& p) {
  QByteArray out;
  PutLE32(out, p.length);
  PutLE32(out, p.flags);
  PutLE32(out, p.showCmd);
  for (std::int32_t v : p.ptMinPosition) PutLE32(out, static_cast<std::uint32_t>(v));
  for (std::int32_t v : p.ptMaxPosition) PutLE32(out, static_cast<std::uint32_t>(v));
  for (std::int32_t v : p.rcNormalPosition) PutLE32(out, static_cast<std::uint32_t>(v));
  return out;
}

bool DecodePlacement(const QByteArray& bytes, TWindowPlacement& p) {
  // Tested before p is touched: input of another size leaves p as it was, and the reads below stay
  // inside the array.
  if (bytes.size() != 44) return false;
  p.length = GetLE32(bytes, 0);
  p.flags = GetLE32(bytes, 4);
  p.showCmd = GetLE32(bytes, 8);
  for (int i = 0; i < 2; ++i) p.ptMinPosition[i] = static_cast<std::int32_t>(GetLE32(bytes, 12 + 4 * i));
  for (int i = 0; i < 2; ++i) p.ptMaxPosition[i] = static_cast<std::int32_t>(GetLE32(bytes, 20 + 4 * i));
  // Three header fields take 12 bytes and the two points 8 each, so the rectangle starts at 12 + 8
  // + 8 = 28 and its last field at 40.
  for (int i = 0; i < 4; ++i) p.rcNormalPosition[i] = static_cast<std::int32_t>(GetLE32(bytes, 28 + 4 * i));
  return true;
}

namespace {

void WarnWrongType(TQtRegistry& reg, const QString& name) {
  qWarning().noquote() << QStringLiteral("Registry key %1: value \"%2\" has the wrong type (%3); it is skipped")
                              .arg(reg.CurrentPath(), name)
                              .arg(reg.GetRawDataType(name));
}

}  // namespace

// Returns false and leaves value alone when the registry value is missing or is not text, so a
// caller can put its default there beforehand. A missing value is silent, a wrong type is logged.
bool ReadStringValue(TQtRegistry& reg, const QString& name, QString& value) {
  if (!reg.ValueExists(name)) return false;
  const TRegDataInfoType type = reg.GetDataType(name);
  if (type != rdString && type != rdExpandString) {
    WarnWrongType(reg, name);
    return false;
  }
  value = reg.ReadString(name);
  return true;
}

bool ReadBoolValue(TQtRegistry& reg, const QString& name, bool& value) {
  if (!reg.ValueExists(name)) return false;
  // A boolean here is a 4-byte REG_DWORD, unlike the boolean properties of TAppSettings, which are
  // stored as the text "True" or "False".
  if (reg.GetRawDataType(name) != REG_DWORD || reg.GetDataSize(name) != 4) {
    WarnWrongType(reg, name);
    return false;
  }
  value = reg.ReadBool(name);
  return true;
}

}  // namespace orv::settings

namespace {

// The kind decides the stored form: Integer is a REG_DWORD, Float an 8-byte REG_BINARY, StringList
// a subkey, and Boolean, Enumeration, Set and String are text.
enum class Kind { Ignored, Integer, Boolean, Enumeration, Set, Float, String, StringList };

Kind KindOf(const QMetaProperty& prop) {
  // Qt reports a flag type as an enumeration type too, so this test must come first or sets would
  // be stored as a single element.
  if (prop.isFlagType()) return Kind::Set;
  if (prop.isEnumType()) return Kind::Enumeration;
  switch (prop.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return Kind::Integer;
    case QMetaType::Bool:
      return Kind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
      return Kind::Float;
    case QMetaType::QString:
      return Kind::String;
    case QMetaType::QStringList:
      return Kind::StringList;
    default:
      return Kind::Ignored;  // wide characters, 64-bit integers, other objects
  }
}

// Looks a name up among an enumeration's element names, ignoring case.
bool LookupName(const QMetaEnum& e, const QString& name, int& value) {
  // The first match wins, and value is written only on a match, so callers keep what they had in
  // it otherwise.
  for (int i = 0; i < e.keyCount(); ++i) {
    if (name.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
      value = e.value(i);
      return true;
    }
  }
  return false;
}

// The bit number of a one-bit value, or -1.
int BitOf(unsigned value) {
  // value & (value - 1) clears the lowest set bit: 8 & 7 is 0, so 8 passes and gives 3, while 6 &
  // 5 is 4 and gives -1. Zero must be refused here too, because the loop below would find no bit
  // to stop at.
  if (value == 0 || (value & (value - 1)) != 0) return -1;
  int bit = 0;
  while ((value >> bit) != 1u) ++bit;
  return bit;
}

// Joins the element names from the lowest bit up: bits 5 with elements A = 1 and C = 4 give "A,C".
// Bits without an element of their own are left out, and no bits give an empty text.
QString SetToText(const QMetaEnum& e, unsigned bits) {
  QString text;
  for (int bit = 0; bit < 32; ++bit) {
    if ((bits & (1u << bit)) == 0) continue;
    const char* name = e.valueToKey(static_cast<int>(1u << bit));
    if (name == nullptr) continue;
    text += QLatin1String(name);
    text += QLatin1Char(',');
  }
  if (!text.isEmpty()) text.chop(1);
  return text;
}

// The reverse of SetToText, tolerant of case and of blanks around names. Unknown names are passed
// over; an empty text gives 0, and "A,,C" gives A alone.
unsigned TextToSet(const QMetaEnum& e, const QString& text) {
  unsigned bits = 0;
  for (const QString& raw : text.split(QLatin1Char(','))) {
    QString piece = raw.trimmed();
    if (piece.isEmpty()) break;  // an empty piece ends the list
    int value = 0;
    if (LookupName(e, piece, value)) {
      // An element that stands for zero or for several bits gives -1 here and adds nothing.
      int bit = BitOf(static_cast<unsigned>(value));
      if (bit >= 0 && bit < 32) bits |= 1u << bit;
    }
  }
  return bits;
}

const char* BoolName(bool b) { return b ? "True" : "False"; }

// The ordinal value of an integer, boolean, enumeration or set property.
int Ordinal(const QVariant& v, Kind kind) {
  if (kind == Kind::Boolean) return v.toBool() ? 1 : 0;
  if (kind == Kind::Set) return static_cast<int>(v.toUInt());
  return v.toInt();
}

}  // namespace

TAppSettings::TAppSettings(const QString& keyPath, QObject* parent)
    : QObject(parent), FKey(keyPath), FRootKey(HKEY_CURRENT_USER) {}

TAppSettings::~TAppSettings() {
  FOpenCount = 0;
  delete FRegistry;  // its destructor flushes what is pending
  FRegistry = nullptr;
}

// Needs FRegistry to exist. A registry error does not leave this method: it ends up in FOpenError
// and in the false result, so that a program can start with its defaults.
bool TAppSettings::OpenKey() {
  FRegistry->SetRootKey(FRootKey);
  FRegistry->SetLazyWrite(true);
  FKeyOpen = false;
  FOpenError.clear();
  try {
    FKeyOpen = FRegistry->OpenKey(QStringLiteral("\\") + FKey, true);
    if (!FKeyOpen) FOpenError = QStringLiteral("Failed to open the registry key \"%1\"").arg(FKey);
  } catch (const ERegistryException& e) {
    // Reads then find nothing (the defaults stay); writes raise this reason.
    FOpenError = QString::fromStdString(e.Message());
    qWarning().noquote() << "Settings" << FKey << "cannot be read:" << FOpenError;
  }
  return FKeyOpen;
}

// Only the outermost call creates the registry object and begins the transaction; nested calls
// just raise the count, and their forWriting has no effect. Each call needs one matching
// CloseRegistry or FinishRegistry.
void TAppSettings::OpenRegistry(bool forWriting) {
  if (FOpenCount == 0) {
    FRegistry = new TQtRegistry();
    FFailed = false;
    if (OpenKey()) {
      try {
        FRegistry->BeginTransaction(forWriting);
      } catch (const ERegistryException& e) {
        // Without a transaction the key counts as not open, so reads are skipped and writes raise
        // FOpenError.
        FKeyOpen = false;
        FOpenError = QString::fromStdString(e.Message());
        qWarning().noquote() << "Settings" << FKey << "cannot be read:" << FOpenError;
      }
    }
  }
  ++FOpenCount;
}

void TAppSettings::CloseRegistry() { FinishRegistry(true); }

void TAppSettings::FinishRegistry(bool commit) {
  if (FOpenCount <= 0) return;
  // The mark stays until the next outermost open, so one failed level rolls back the work of all
  // levels, even if the outer ones close normally.
  if (!commit) FFailed = true;
  --FOpenCount;
  if (FOpenCount > 0) return;
  // The local pointer takes over the object and the members are reset first, so an exception below
  // still frees it and leaves this object ready for another open.
  std::unique_ptr<TQtRegistry> reg(FRegistry);
  FRegistry = nullptr;
  FKeyOpen = false;
  if (FFailed) {
    reg->RollbackTransaction();
    return;
  }
  // A failure to flush or commit propagates to the caller (the transaction is rolled back).
  try {
    // Closed while the transaction is still open, so that an error in closing takes the rollback
    // path as well.
    reg->CloseKey();
    if (reg->InTransaction()) reg->CommitTransaction();
  } catch (...) {
    reg->RollbackTransaction();
    throw;
  }
}

void TAppSettings::WithOpenRegistry(const std::function<void()>& work, bool forWriting) {
  // Stays outside the try: the count is raised last in OpenRegistry, so if that throws there is no
  // level to finish.
  OpenRegistry(forWriting);
  try {
    work();
  } catch (...) {
    FinishRegistry(false);
    throw;
  }
  // Also outside the try, since a failing close has already lowered the count and a second
  // FinishRegistry would take away an outer level.
  CloseRegistry();
}

void TAppSettings::Load() {
  try {
    WithOpenRegistry(
        [&] {
          if (!KeyIsOpen()) {
            // Nothing can be read: the values stay, and a Save must not write them over the
            // stored settings.
            FLoadError = FOpenError.isEmpty() ? QStringLiteral("The settings key cannot be opened") : FOpenError;
            return;
          }
          for (const QMetaProperty& prop : StoredProperties()) ReadProperty(prop);
          FLoadError.clear();
        },
        false);
  } catch (const std::exception& e) {
    // Remembered before it is passed on, so that a caller who handles the exception still cannot
    // Save over settings that were read in part.
    FLoadError = QString::fromUtf8(e.what());
    throw;
  }
}

void TAppSettings::Save() {
  if (!FLoadError.isEmpty()) {
    throw ERegistryException("The settings \"" + FKey.toStdString() +
                             "\" were not saved: they could not be loaded (" + FLoadError.toStdString() +
                             "), and saving would overwrite the stored ones.");
  }
  // An exception from one property rolls back those written before it, so the stored settings do
  // not end up half old and half new.
  WithOpenRegistry([&] {
    for (const QMetaProperty& prop : StoredProperties()) WriteProperty(prop);
  });
}

void TAppSettings::Edit() {}

QList<QMetaProperty> TAppSettings::StoredProperties() const {
  QList<QMetaProperty> out;
  const QMetaObject* mo = metaObject();
  // Starting after QObject's own properties leaves out objectName; those of classes between
  // QObject and the actual one are included.
  for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
    QMetaProperty prop = mo->property(i);
    if (prop.isStored() && prop.isWritable() && KindOf(prop) != Kind::Ignored) out.append(prop);
  }
  return out;
}

bool TAppSettings::HasDeclaredDefault(const QMetaProperty& prop, QString* text) const {
  const QMetaObject* mo = metaObject();
  // The default is declared as class information: for a property Speed the entry is named
  // "default:Speed" and its value is the default as text.
  int index = mo->indexOfClassInfo((QByteArray("default:") + prop.name()).constData());
  if (index < 0) return false;
  *text = QString::fromUtf8(mo->classInfo(index).value());
  return true;
}

bool TAppSettings::KeyIsOpen() const { return FRegistry != nullptr && FKeyOpen; }

void TAppSettings::RequireOpenKey() const {
  if (KeyIsOpen()) return;
  throw ERegistryException(FOpenError.isEmpty() ? std::string("The settings key is not open")
                                                : FOpenError.toStdString());
}

void TAppSettings::ReopenSettingsKey(const QString& path) {
  // The result goes into FKeyOpen, so if the way back fails, later properties are not read from or
  // written to the wrong key.
  FKeyOpen = FRegistry->OpenKey(QStringLiteral("\\") + path, true);
}

void TAppSettings::WriteProperty(const QMetaProperty& prop) {
  if (!prop.isWritable()) return;
  const Kind kind = KindOf(prop);
  if (kind == Kind::Ignored) return;
  // ReadProperty skips quietly when the key is not open, but a write must raise, or Save would
  // seem to have worked.
  RequireOpenKey();
  const QString name = QString::fromLatin1(prop.name());
  const QVariant value = prop.read(this);
  TQtRegistry& reg = *FRegistry;

  switch (kind) {
    case Kind::Integer:
    case Kind::Boolean:
    case Kind::Enumeration:
    case Kind::Set: {
      const int ordinal = Ordinal(value, kind);
      QString defText;
      if (HasDeclaredDefault(prop, &defText)) {
        int def = 0;
        bool known = true;
        if (kind == Kind::Integer) {
          def = defText.toInt(&known);
        } else if (kind == Kind::Boolean) {
          def = defText.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        } else if (kind == Kind::Enumeration) {
          known = LookupName(prop.enumerator(), defText, def);
        } else {
          def = static_cast<int>(TextToSet(prop.enumerator(), defText));
        }
        // A value equal to its declared default is not kept, and an older stored one is removed.
        // Load leaves a property without a stored value as it is, so the declared default must
        // match the value the object starts with. A default that cannot be parsed counts as none,
        // and the value is written.
        if (known && ordinal == def) {
          if (reg.ValueExists(name)) reg.DeleteValue(name);
          return;
        }
      }
      if (kind == Kind::Integer) {
        reg.WriteInteger(name, ordinal);
      } else if (kind == Kind::Boolean) {
        reg.WriteString(name, QLatin1String(BoolName(ordinal != 0)));
      } else if (kind == Kind::Enumeration) {
        const char* key = prop.enumerator().valueToKey(ordinal);
        // The value stored earlier stays in this case, as there is no name to write.
        if (key == nullptr) {
          qWarning().noquote() << "Settings" << FKey << ": property" << name << "holds no element of its enumeration";
          return;
        }
        reg.WriteString(name, QLatin1String(key));
      } else {
        // A set without elements is stored as an empty text, which reads back as 0; this is how
        // clearing a set with a non-empty default is kept.
        reg.WriteString(name, SetToText(prop.enumerator(), static_cast<unsigned>(ordinal)));
      }
      return;
    }
    case Kind::Float: {
      const double v = value.toDouble();
      if (v == 0.0) {
        // 0.0 is not written; a different stored value is overwritten so that the next Load does
        // not bring it back.
        bool stale = reg.ValueExists(name) &&
                     !(reg.GetRawDataType(name) == REG_BINARY && reg.GetDataSize(name) == 8 &&
                       reg.ReadFloat(name) == 0.0);
        // With 2.5 stored, 0.0 goes on to overwrite it; with nothing stored, nothing is written.
        if (!stale) return;
      }
      reg.WriteFloat(name, v);
      return;
    }
    case Kind::String: {
      const QString s = value.toString();
      if (s.isEmpty()) {
        // Same for a cleared text: only a stored non-empty value is overwritten.
        bool stale = reg.ValueExists(name) &&
                     !(reg.GetDataType(name) == rdString && reg.ReadString(name).isEmpty());
        if (!stale) return;
      }
      reg.WriteString(name, s);
      return;
    }
    case Kind::StringList:
      WriteStringList(prop, value.toStringList());
      return;
    case Kind::Ignored:
      return;
  }
}

void TAppSettings::WriteStringList(const QMetaProperty& prop, const QStringList& list) {
  const QString name = QString::fromLatin1(prop.name());
  TQtRegistry& reg = *FRegistry;
  const QString remembered = reg.CurrentPath();
  // The old subkey goes first, because reading runs until an item is missing: after shortening
  // three items to one, Item1 and Item2 would otherwise come back. An empty list still creates the
  // subkey, so Load can tell it from a list never saved.
  if (reg.KeyExists(name)) reg.DeleteKey(name);
  if (!reg.OpenKey(name, true)) {
    ReopenSettingsKey(remembered);
    throw ERegistryException("Failed to set data for '" + name.toStdString() + "'");
  }
  for (int i = 0; i < list.size(); ++i) reg.WriteString(QStringLiteral("Item%1").arg(i), list[i]);
  reg.CloseKey();
  // The other properties use the same registry object, so it must stand on the settings key again.
  ReopenSettingsKey(remembered);
}

void TAppSettings::ReadProperty(const QMetaProperty& prop) {
  if (!prop.isWritable()) return;
  const Kind kind = KindOf(prop);
  if (kind == Kind::Ignored || !KeyIsOpen()) return;
  const QString name = QString::fromLatin1(prop.name());
  TQtRegistry& reg = *FRegistry;
  // Must come before the ValueExists test: a list lives in a subkey, not in a value of that name.
  if (kind == Kind::StringList) {
    ReadStringList(prop);
    return;
  }
  if (!reg.ValueExists(name)) return;

  // A value of another type than the property's is skipped: the settings load at start-up and
  // one bad value must not keep the program from starting.
  const std::uint32_t type = reg.GetRawDataType(name);
  const int size = reg.GetDataSize(name);
  bool typeOk = false;
  switch (kind) {
    case Kind::Integer:
      typeOk = type == REG_DWORD && size == 4;
      break;
    case Kind::Float:
      typeOk = type == REG_BINARY && size == 8;
      break;
    // Boolean, Enumeration, Set and String are all stored as text.
    default:
      typeOk = type == REG_SZ || type == REG_EXPAND_SZ;
  }
  if (!typeOk) {
    qWarning().noquote() << QStringLiteral("Settings %1: value \"%2\" has the wrong type (%3); the current value is kept")
                                .arg(FKey, name)
                                .arg(type);
    return;
  }

  switch (kind) {
    case Kind::Integer:
      prop.write(this, reg.ReadInteger(name));
      return;
    case Kind::Boolean: {
      const QString text = reg.ReadString(name);
      // Text other than these two words leaves the property unchanged, as an unknown enumeration
      // name does below.
      if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        prop.write(this, true);
      } else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        prop.write(this, false);
      }
      return;
    }
    case Kind::Enumeration: {
      int v = 0;
      if (LookupName(prop.enumerator(), reg.ReadString(name), v)) prop.write(this, v);
      return;
    }
    case Kind::Set:
      // Unlike an enumeration, a set is written even when no name is known, and is then empty.
      prop.write(this, static_cast<int>(TextToSet(prop.enumerator(), reg.ReadString(name))));
      return;
    case Kind::Float:
      prop.write(this, reg.ReadFloat(name));
      return;
    case Kind::String:
      prop.write(this, reg.ReadString(name));
      return;
    default:
      return;
  }
}

void TAppSettings::ReadStringList(const QMetaProperty& prop) {
  const QString name = QString::fromLatin1(prop.name());
  TQtRegistry& reg = *FRegistry;
  const QString remembered = reg.CurrentPath();
  if (!reg.OpenKey(name, false)) return;  // no subkey: the list keeps its content
  QStringList list;
  for (int i = 0;; ++i) {
    const QString item = QStringLiteral("Item%1").arg(i);
    // The first missing number ends the list, so items after a gap are not read.
    if (!reg.ValueExists(item)) break;
    if (reg.GetDataType(item) != rdString && reg.GetDataType(item) != rdExpandString) {
      qWarning().noquote() << QStringLiteral("Settings %1: value \"%2\\%3\" has the wrong type; it is skipped")
                                  .arg(FKey, name, item);
      // Later items move up: with Item1 of a wrong type, Item0 and Item2 become entries 0 and 1.
      continue;
    }
    list.append(reg.ReadString(item));
  }
  reg.CloseKey();
  ReopenSettingsKey(remembered);
  prop.write(this, list);
}
