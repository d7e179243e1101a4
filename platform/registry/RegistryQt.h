// TRegistry for Qt code: the same object with QString, QStringList and QByteArray in place of
// UTF-8 std::string, std::vector<std::string> and byte vectors. The QString methods hide the
// std::string ones of the base (so a string literal is never ambiguous); call them through
// `base()` where a std::string is at hand.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/registry/Registry.h"

namespace orv::registry {

// The registry's strings are UTF-8, which is what toStdString produces.
inline std::string ToUtf8(const QString& s) { return s.toStdString(); }
// Bytes that are not valid UTF-8 turn into replacement characters here, so such a text cannot be
// converted back to what was stored. Where each byte counts, stay with the std::string methods.
inline QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

// Keeps order, duplicates and empty strings, so a list of names stays in the order the registry
// returned it. An empty vector gives an empty list.
inline QStringList ToQStringList(const std::vector<std::string>& v) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(v.size()));
  for (const std::string& s : v) out.append(QString::fromStdString(s));
  return out;
}

inline std::vector<std::string> ToStdList(const QStringList& l) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(l.size()));
  for (const QString& s : l) out.push_back(s.toStdString());
  return out;
}

// The inner call gets a std::string and so picks the std::string overload instead of calling
// itself. Both overloads are visible side by side here, unlike the class methods, so pass a
// QString and not a bare literal.
inline QString EscapeKeyComponent(const QString& text) {
  return FromUtf8(EscapeKeyComponent(ToUtf8(text)));
}

}  // namespace orv::registry

// Holds no state of its own: each method converts its arguments, calls the base method of the same
// name and converts the result. Methods without string parameters or results, such as CloseKey,
// HasSubKeys and the transaction calls, are inherited unchanged.
class TQtRegistry : public TRegistry {
 public:
  using TRegistry::TRegistry;

  // The base methods are not virtual, so a call through this reference reaches the std::string
  // versions on the same open key.
  TRegistry& base() { return *this; }

  // Returns a converted copy, where the base returns a reference. The TRegistry:: prefix is
  // needed, since without it the method would call itself.
  QString CurrentPath() const { return QString::fromStdString(TRegistry::CurrentPath()); }

  bool OpenKey(const QString& key, bool canCreate) { return TRegistry::OpenKey(key.toStdString(), canCreate); }
  bool OpenKeyReadOnly(const QString& key) { return TRegistry::OpenKeyReadOnly(key.toStdString()); }
  bool CreateKey(const QString& key) { return TRegistry::CreateKey(key.toStdString()); }
  bool DeleteKey(const QString& key) { return TRegistry::DeleteKey(key.toStdString()); }
  bool KeyExists(const QString& key) { return TRegistry::KeyExists(key.toStdString()); }

  // Here too the qualified name prevents endless recursion, because both versions take no
  // arguments.
  QStringList GetKeyNames() { return orv::registry::ToQStringList(TRegistry::GetKeyNames()); }
  QStringList GetValueNames() { return orv::registry::ToQStringList(TRegistry::GetValueNames()); }

  bool ValueExists(const QString& name) { return TRegistry::ValueExists(name.toStdString()); }
  bool DeleteValue(const QString& name) { return TRegistry::DeleteValue(name.toStdString()); }
  TRegDataInfoType GetDataType(const QString& name) { return TRegistry::GetDataType(name.toStdString()); }
  std::uint32_t GetRawDataType(const QString& name) { return TRegistry::GetRawDataType(name.toStdString()); }
  // Counts stored bytes and not QString characters: "Grüße" has 5 characters but gives 8, with 7
  // bytes of UTF-8 and the terminator.
  int GetDataSize(const QString& name) { return TRegistry::GetDataSize(name.toStdString()); }

  QString ReadString(const QString& name) {
    return QString::fromStdString(TRegistry::ReadString(name.toStdString()));
  }
  std::int32_t ReadInteger(const QString& name) { return TRegistry::ReadInteger(name.toStdString()); }
  bool ReadBool(const QString& name) { return TRegistry::ReadBool(name.toStdString()); }
  double ReadFloat(const QString& name) { return TRegistry::ReadFloat(name.toStdString()); }
  std::int64_t ReadInt64(const QString& name) { return TRegistry::ReadInt64(name.toStdString()); }
  QByteArray ReadBinary(const QString& name) {
    std::vector<std::uint8_t> v = TRegistry::ReadBinary(name.toStdString());
    // The constructor copies the bytes, so the result outlives the local vector; the explicit size
    // keeps zero bytes inside the data.
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
  }
  int ReadBinaryData(const QString& name, void* buffer, int bufSize) {
    return TRegistry::ReadBinaryData(name.toStdString(), buffer, bufSize);
  }
  QStringList ReadMultiString(const QString& name) {
    return orv::registry::ToQStringList(TRegistry::ReadMultiString(name.toStdString()));
  }

  void WriteString(const QString& name, const QString& value) {
    TRegistry::WriteString(name.toStdString(), value.toStdString());
  }
  void WriteExpandString(const QString& name, const QString& value) {
    TRegistry::WriteExpandString(name.toStdString(), value.toStdString());
  }
  void WriteInteger(const QString& name, std::int32_t value) { TRegistry::WriteInteger(name.toStdString(), value); }
  void WriteBool(const QString& name, bool value) { TRegistry::WriteBool(name.toStdString(), value); }
  void WriteFloat(const QString& name, double value) { TRegistry::WriteFloat(name.toStdString(), value); }
  void WriteInt64(const QString& name, std::int64_t value) { TRegistry::WriteInt64(name.toStdString(), value); }
  void WriteBinaryData(const QString& name, const void* buffer, int size) {
    TRegistry::WriteBinaryData(name.toStdString(), buffer, size);
  }
  // Takes the length from the array, so embedded zero bytes are written as well.
  void WriteBinaryData(const QString& name, const QByteArray& data) {
    TRegistry::WriteBinaryData(name.toStdString(), data.constData(), static_cast<int>(data.size()));
  }
  void WriteMultiString(const QString& name, const QStringList& values) {
    TRegistry::WriteMultiString(name.toStdString(), orv::registry::ToStdList(values));
  }
};
