// The registry tests' second process.
//   write <user|machine> <key> <prefix> <count>   writes DWORD values <prefix>0.. one key open at a time
//   read <user|machine> <key> <name>              prints a string value
//   hold <database file> <ready file> <release fifo>
//                                                 holds the database's write lock until the test
//                                                 opens and closes <release fifo> (at most two
//                                                 minutes); <ready file> says it holds it
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry/Registry.h"

namespace {

HKEY Root(const char* name) { return std::strcmp(name, "machine") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

int Hold(const char* file, const std::string& ready, const std::string& release) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file, &db) != SQLITE_OK) return 3;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 4;
  FILE* f = std::fopen(ready.c_str(), "w");
  if (f == nullptr) return 5;
  std::fclose(f);
  // Blocks until the test opens the fifo for writing and closes it; the alarm ends a process
  // whose test went away (the lock goes with the process).
  alarm(120);
  const int fd = open(release.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 6;
  char c;
  while (read(fd, &c, 1) > 0) {
  }
  close(fd);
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
