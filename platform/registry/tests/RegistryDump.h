// Reads a hive through the sqlite3 program, a second process that knows nothing of our code:
// one line per value, "<key path>|<value name>|<type>|<data in hex>", sorted.
#pragma once

#include <string>

#include "TestSupport.h"
#include "platform/win/Paths.h"

namespace orv::test {

inline std::string HiveFile(bool machine = false) {
  return orv::paths::RegistryDir() + (machine ? "/machine.db" : "/user.db");
}

inline std::string Sqlite(const std::string& file, const std::string& sql) {
  CommandResult r = RunCommand({"sqlite3", "-batch", "-noheader", file, sql}, 30);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Values below `keyPrefix` (a key path as stored, "" for all), with paths relative to the hive.
inline std::string DumpHive(const std::string& keyPrefix = "", bool machine = false) {
  std::string sql =
      "WITH RECURSIVE p(id, path) AS (SELECT id, name FROM keys WHERE parent=0 "
      "UNION SELECT k.id, p.path || '\\' || k.name FROM keys k JOIN p ON k.parent=p.id) "
      "SELECT p.path, v.name, v.type, hex(v.data) FROM vals v JOIN p ON p.id=v.key "
      "WHERE substr(p.path, 1, " + std::to_string(keyPrefix.size()) + ")='" + keyPrefix +
      "' ORDER BY 1, 2;";
  return Sqlite(HiveFile(machine), sql);
}

// The hex form sqlite3 prints of a UTF-8 text.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace orv::test
