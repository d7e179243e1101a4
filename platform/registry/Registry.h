// The registry, kept in SQLite: one database per hive under orv::paths::RegistryDir()
// ("user.db" for HKEY_CURRENT_USER, "machine.db" for HKEY_LOCAL_MACHINE; HKEY_CLASSES_ROOT is
// machine "Software\Classes"). Keys are paths of components separated by "\"; key and value names
// compare case-insensitively and keep the case they were created with. Values are typed as on
// Windows. Plain C++ (UTF-8 std::string): the driver reads it too.
//
// TRegistry is the access object the settings classes use, with the class library's semantics:
// a root key, one open current key, lazy writing (changes are flushed when the key is closed),
// and ERegistryException on failures that the class library raises for.
//
// Transactions: between BeginTransaction and CommitTransaction every operation of the object is
// one transaction of its hive, so other processes see all of its changes or none, and its reads
// see one state of the hive however others write meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Exception.h"

using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// Value types, with the Windows numbers.
enum TRegDataType : std::uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

// The class library's simplified view of a value's type (GetDataType).
enum TRegDataInfoType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Raised for a registry failure: a database that cannot be opened or written (the message names
// the file and says why), a value read with the wrong type ("Invalid data type for '%s'"), a
// buffer too small for binary data.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry {
 public:
  TRegistry();                      // root HKEY_CURRENT_USER, no key open, lazy write on
  explicit TRegistry(HKEY rootKey);
  ~TRegistry();                     // closes the key (flushing lazy writes)
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const;
  void SetRootKey(HKEY root);       // closes an open key first
  bool LazyWrite() const;
  void SetLazyWrite(bool lazy);
  const std::string& CurrentPath() const;

  // Opens a key: an absolute path starts with "\" (relative to the root), otherwise the path is
  // relative to the current key. Returns false when the key is missing and CanCreate is false.
  // Empty, "." and ".." components are refused (false). A hive that cannot be opened (damaged,
  // locked beyond the busy timeout, not writable) raises ERegistryException naming the file.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();                  // flushes pending writes
  bool CreateKey(const std::string& key);
  bool DeleteKey(const std::string& key);   // the key with all its subkeys and values
  bool KeyExists(const std::string& key);
  bool HasSubKeys();

  // Names in a stable order: case-insensitive alphabetical.
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  bool ValueExists(const std::string& name);
  bool DeleteValue(const std::string& name);
  TRegDataInfoType GetDataType(const std::string& name);
  std::uint32_t GetRawDataType(const std::string& name);  // REG_* or REG_NONE when missing
  int GetDataSize(const std::string& name);                // -1 when missing

  // Reads raise ERegistryException when the value is missing or of another type, as the class
  // library does; callers test ValueExists first where a missing value is normal.
  std::string ReadString(const std::string& name);        // REG_SZ or REG_EXPAND_SZ
  std::int32_t ReadInteger(const std::string& name);      // REG_DWORD
  bool ReadBool(const std::string& name);                  // REG_DWORD, non-zero = true
  double ReadFloat(const std::string& name);               // REG_BINARY of 8 bytes
  std::int64_t ReadInt64(const std::string& name);        // REG_QWORD
  std::vector<std::uint8_t> ReadBinary(const std::string& name);  // REG_BINARY
  // Copies at most bufSize bytes; raises when the stored data is larger. Returns the size.
  int ReadBinaryData(const std::string& name, void* buffer, int bufSize);
  std::vector<std::string> ReadMultiString(const std::string& name);  // REG_MULTI_SZ

  void WriteString(const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteBool(const std::string& name, bool value);
  void WriteFloat(const std::string& name, double value);
  void WriteInt64(const std::string& name, std::int64_t value);
  void WriteBinaryData(const std::string& name, const void* buffer, int size);
  void WriteMultiString(const std::string& name, const std::vector<std::string>& values);

  // A transaction of the root key's hive. `write` takes the hive's write lock at once (waiting
  // for other writers up to the busy timeout); a read transaction sees the hive as it was at its
  // first read and must not write. Begin calls nest: the outermost one decides, the matching
  // last Commit flushes pending values and commits. Rollback undoes the whole transaction,
  // pending values included, whatever the nesting. Changing the root key inside one raises.
  // The destructor rolls back a transaction left open.
  void BeginTransaction(bool write);
  void CommitTransaction();
  void RollbackTransaction();
  bool InTransaction() const;

 private:
  struct Impl;
  Impl* FImpl;
};

namespace orv::registry {

// Escapes text that comes from outside (a drive's identification, a medium's maker) so that it is
// one key-name component: "\" and "%" become "%5C" and "%25", control characters and bytes that
// are not part of valid UTF-8 "%XX" (so two texts differing in one such byte stay apart). Valid
// UTF-8 text without those characters is kept as it is.
std::string EscapeKeyComponent(const std::string& text);
std::string UnescapeKeyComponent(const std::string& text);

// Value names compare without case; a name whose case matters (a file path) is stored in this
// form, which keeps names that differ only in case apart: "=" followed by the name with "%",
// upper-case letters A-Z, control characters and every byte from 0x80 written as "%XX".
std::string CaseExactName(const std::string& name);
// The name back from that form; false when `stored` is not in it (a name stored plainly).
bool FromCaseExactName(const std::string& stored, std::string& name);

// The form in which key and value names are compared: Unicode simple upper-casing of each code
// point (as the Windows registry compares), bytes that are not UTF-8 kept as they are.
std::string FoldName(const std::string& name);

// Splits a key path at "\": `absolute` when it starts with "\"; one trailing "\" is tolerated.
// False (and no components) when a component is empty, "." or "..", or holds a NUL.
bool SplitKeyPath(const std::string& key, bool& absolute, std::vector<std::string>& components);

// How long an operation waits for another process that holds the hive's write lock before it
// raises ERegistryException (default 5000 ms). Applies to hives opened afterwards.
void SetBusyTimeout(int milliseconds);
int BusyTimeout();

}  // namespace orv::registry
