// The registry tests' second process.
//   write <user|machine> <key> <prefix> <count>   writes DWORD values <prefix>0.. one key open at a time
//   read <user|machine> <key> <name>              prints a string value
//   hold <database file> <ready file> <release file>
//                                                 holds the database's write lock until <release
//                                                 file> exists (at most 20 s); <ready file> says it holds it
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry/Registry.h"

namespace {

HKEY Root(const char* name) { return std::strcmp(name, "machine") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int Hold(const char* file, const std::string& ready, const std::string& release) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file, &db) != SQLITE_OK) return 3;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 4;
  FILE* f = std::fopen(ready.c_str(), "w");
  if (f == nullptr) return 5;
  std::fclose(f);
  for (int i = 0; i < 2000 && !Exists(release); ++i) usleep(10000);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write" && argc == 6) {
      int count = std::atoi(argv[5]);
      for (int i = 0; i < count; ++i) {
        TRegistry reg(Root(argv[2]));
        if (!reg.OpenKey(argv[3], true)) return 2;
        reg.WriteInteger(std::string(argv[4]) + std::to_string(i), i);
        reg.CloseKey();
      }
      return 0;
    }
    if (cmd == "read" && argc == 5) {
      TRegistry reg(Root(argv[2]));
      if (!reg.OpenKeyReadOnly(argv[3])) return 2;
      std::printf("%s", reg.ReadString(argv[4]).c_str());
      return 0;
    }
    if (cmd == "hold" && argc == 5) return Hold(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the source\n");
  return 64;
}
