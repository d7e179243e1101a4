/*
 * Emulates the Windows registry on two SQLite files, one for the user hive and one for the machine
 * hive. A TRegistry holds a root and at most one open key; paths are split and joined to the open
 * key by Target, and Resolve walks them row by row to a key id. Writes gather in a pending list
 * and reach the database in Flush, which runs on closing the key and before operations that need
 * the stored state. Reads look in that list first. Db() must run before a transaction or
 * statement, because it opens or switches the connection they use.
 */
#include "platform/registry/Registry.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <cwctype>
#include <locale.h>
#include <stdexcept>
#include <utility>

#include "platform/win/Paths.h"

// Layout of a hive database:
//   keys(id, parent, name, fold)   one row per key; parent 0 is the hive's root; `name` keeps the
//                                   case the key was created with, `fold` is the name case-folded
//                                   and unique among its siblings.
//   vals(key, name, fold, type, data)  one row per value of a key; `data` holds the bytes in the
//                                   little-endian form Windows uses (REG_SZ as UTF-8 without
//                                   terminator, REG_MULTI_SZ as NUL-terminated items plus a final NUL).
// Every statement binds names as parameters; no SQL is ever built from a name.

namespace {

// Read when a hive is opened, so a change does not reach a connection that is already open.
std::atomic<int> gBusyTimeoutMs{5000};

// PrepareHive stores this number as a literal in its "user_version=1" statement; the two must
// change together.
constexpr int kSchemaVersion = 1;
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;";

// ---- case folding ---------------------------------------------------------------------------

locale_t FoldLocale() {
  // Built once, on first use, and kept for the life of the process. Having its own locale makes
  // folding independent of the one the program has set. It is null when none of the three names
  // exists, and FoldName then changes ASCII letters only.
  static locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or returns -1 (and
// advances by one byte) for a byte that does not start a valid sequence.
long DecodeUtf8(const std::string& s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte such as 0x80 matches no case and gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // Keeps the payload bits of the first byte; the loop appends six from each later byte. C3 A9
  // gives 3, then (3 << 6) | 0x29 = 0xE9.
  long cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // Advancing by one byte rather than by len lets the byte that broke the sequence be tried as a
    // start of its own.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest code point allowed for each length. C0 80 decodes to 0, below 0x80, and is refused as
  // an overlong form; surrogates and values above 0x10FFFF are refused as well.
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

// The inverse of DecodeUtf8 for one code point, appended to out. 0xC9 becomes C3 89. The range is
// not checked here; FoldName limits it beforehand.
void EncodeUtf8(long cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace orv::registry {

// Produces the upper-case form under which keys and values are looked up, so "Café" and "CAFÉ"
// name the same entry. The result is stored in the fold columns: if the folding changes, rows
// written earlier may no longer be found.
std::string FoldName(const std::string& name) {
  locale_t loc = FoldLocale();
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t start = i;
    long cp = DecodeUtf8(name, i);
    if (cp < 0) {
      out += name[start];  // not UTF-8: kept as it is
      continue;
    }
    // ASCII is folded without the locale, so these letters give the same result on every system.
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
      continue;
    }
    long up = loc != nullptr ? static_cast<long>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
    // A result outside the Unicode range falls back to the unchanged character before it is
    // encoded.
    if (up <= 0 || up > 0x10FFFF) up = cp;
    EncodeUtf8(up, out);
  }
  return out;
}

// A negative value counts as 0, which means that a locked database is reported without waiting.
void SetBusyTimeout(int milliseconds) { gBusyTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }
int BusyTimeout() { return gBusyTimeoutMs; }

// Makes arbitrary text usable as one path component: "a\b" becomes "a%5Cb". Escaping '%' too keeps
// the result reversible by UnescapeKeyComponent. Bytes from 0x80 up pass through, so UTF-8 text
// stays intact, and empty text stays empty, which SplitKeyPath does not accept between separators.
std::string EscapeKeyComponent(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '%' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  // A component of only dots would mean "this key" or "the parent" to some readers.
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    // Each dot is replaced, so ".." becomes "%2E%2E" and passes the check in SplitKeyPath.
    for (std::size_t k = 0; k < out.size(); ++k) dots += "%2E";
    out = dots;
  }
  return out;
}

std::string UnescapeKeyComponent(const std::string& text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' followed by two hex digits is decoded. Anything else is copied, so "100%" comes
    // back unchanged.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits "\Software\Foo" into Software and Foo with absolute set. An empty path or a bare "\"
// succeeds with no components. On refusal the list is emptied, so no half-parsed path is left.
bool SplitKeyPath(const std::string& key, bool& absolute, std::vector<std::string>& components) {
  components.clear();
  absolute = !key.empty() && key[0] == '\\';
  std::size_t pos = absolute ? 1 : 0;
  std::size_t end = key.size();
  if (end > pos + 1 && key[end - 1] == '\\') --end;  // one trailing separator is tolerated
  if (pos >= end) return true;
  while (true) {
    std::size_t sep = key.find('\\', pos);
    if (sep == std::string::npos || sep > end) sep = end;
    std::string part = key.substr(pos, sep - pos);
    // An empty part comes from a doubled separator, as in "a\\b". "." and ".." are refused rather
    // than interpreted, so a path cannot climb out of its key.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
      components.clear();
      return false;
    }
    components.push_back(std::move(part));
    if (sep >= end) break;
    pos = sep + 1;
  }
  return true;
}

}  // namespace orv::registry

namespace {

using orv::registry::FoldName;

// Replaces "%s" by arg. The inserted text is not scanned again, so a '%' in a value name appears
// as it is.
std::string Format(const char* fmt, const std::string& arg) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += arg;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// For a value that exists but has the wrong type or size; a missing value gets the "Failed to get
// data" message from GetTyped.
[[noreturn]] void ReadError(const std::string& name) {
  throw ERegistryException(Format("Invalid data type for '%s'", name));
}

// A prepared statement, finalised when it goes out of scope.
class Stmt {
 public:
  // Keeps a reference to the file name for error messages, so that string must outlive the
  // statement. When preparing fails the destructor does not run, but SQLite has then left no
  // statement to finalise.
  Stmt(sqlite3* db, const char* sql, const std::string& file) : FDb(db), FFile(file) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }
  ~Stmt() { sqlite3_finalize(FStmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameter numbers start at 1, as in the ?1 of the SQL text. Returning the object allows
  // chained calls.
  Stmt& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of FoldName
    // may be passed.
    sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc);
  }
  // For statements whose rows do not matter; errors still throw through Step.
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(FStmt, col); }
  // Takes the length from SQLite instead of looking for a terminator, so NUL bytes inside a value
  // survive. SQLite returns a null pointer for an empty blob, which becomes an empty string.
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(FStmt, col);
    int n = sqlite3_column_bytes(FStmt, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }

  [[noreturn]] void Fail(int rc);

 private:
  sqlite3* FDb;
  const std::string& FFile;
  sqlite3_stmt* FStmt = nullptr;
};

// The database was locked by another connection: the opening sequence retries on it.
class ERegistryBusy : public ERegistryException {
 public:
  using ERegistryException::ERegistryException;
};

// Turns a SQLite result into an exception that names the file. The detail text comes from the
// connection, or from the code alone when there is none.
[[noreturn]] void ThrowDbError(sqlite3* db, int rc, const std::string& file) {
  std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Connections report extended codes, whose low byte is the primary one: SQLITE_BUSY_SNAPSHOT,
  // 517, gives 5, SQLITE_BUSY.
  int primary = rc & 0xFF;
  std::string msg;
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // A type of its own, since Db() retries on this case and passes the others on at once.
      throw ERegistryBusy("The registry database \"" + file + "\" is locked by another program (" + detail + ").");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      msg = "The registry database \"" + file + "\" is damaged (" + detail + ").";
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      msg = "The registry database \"" + file + "\" cannot be opened for writing (" + detail + ").";
      break;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      msg = "The registry database \"" + file + "\" cannot be written (" + detail + ").";
      break;
    default:
      msg = "The registry database \"" + file + "\" failed (" + detail + ").";
  }
  throw ERegistryException(msg);
}

void Stmt::Fail(int rc) { ThrowDbError(FDb, rc, FFile); }

// One value written but not yet stored. Entries are matched by fold; name supplies the spelling if
// the row is new.
struct Pending {
  std::string name;
  std::string fold;
  std::uint32_t type;
  std::string data;
};

// Appends the lowest byte first, whatever the byte order of the machine: 258 in four bytes gives
// 02 01 00 00.
void PutLE(std::string& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The input must hold at least `bytes` bytes; the readers check the size beforehand. The cast to
// unsigned char keeps a byte such as 0xFF from spreading its sign into the higher bits.
std::uint64_t GetLE(const std::string& in, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[k])) << (8 * k);
  return v;
}

}  // namespace

// The state behind a TRegistry. The entries in pending belong to keyPath under root, so they have
// to be flushed before either of these changes.
struct TRegistry::Impl {
  HKEY root = HKEY_CURRENT_USER;
  bool lazy = true;
  // Cannot be derived from keyPath, since the root itself can be open with an empty path.
  bool open = false;
  bool readOnly = false;
  std::vector<std::string> keyPath;  // components of the open key, below the root
  std::string currentPath;           // the same joined with "\"
  std::vector<Pending> pending;      // lazily written values of the open key

  // Opened on first need, one hive at a time. dbMachine tells which hive it is and has a meaning
  // only while db is set.
  sqlite3* db = nullptr;
  bool dbMachine = false;
  std::string dbFile;

  ~Impl() { CloseDb(); }

  void CloseDb() {
    // sqlite3_close_v2 also accepts a connection with statements still alive and releases it after
    // the last of them.
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }

  // HKEY_CLASSES_ROOT shares the machine file, so switching between it and HKEY_LOCAL_MACHINE
  // keeps the connection.
  bool RootIsMachine() const { return root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT; }

  // Components of a path below the root, as stored in the hive (HKEY_CLASSES_ROOT lies below
  // machine "Software\Classes").
  std::vector<std::string> HivePath(const std::vector<std::string>& below) const {
    std::vector<std::string> out;
    if (root == HKEY_CLASSES_ROOT) out = {"Software", "Classes"};
    out.insert(out.end(), below.begin(), below.end());
    return out;
  }

  void Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    // SQLite allocated this text. It can be freed first because ThrowDbError reads the message
    // from the connection.
    sqlite3_free(err);
    if (rc != SQLITE_OK) ThrowDbError(db, rc, dbFile);
  }

  // Returns the connection for the current root, opening or replacing it when needed. Resolve, Txn
  // and Exec use the db member directly, so their callers come through here first.
  sqlite3* Db() {
    if (root != HKEY_CURRENT_USER && !RootIsMachine()) {
      throw ERegistryException("Unknown registry root key");
    }
    if (db != nullptr && dbMachine == RootIsMachine()) return db;
    CloseDb();
    std::string dir = orv::paths::RegistryDir();
    dbMachine = RootIsMachine();
    dbFile = dir + (dbMachine ? "/machine.db" : "/user.db");
    try {
      orv::paths::EnsureDir(dir, 0700);
    } catch (const std::exception& e) {
      throw ERegistryException("The registry database \"" + dbFile + "\" cannot be created (" + e.what() + ").");
    }
    // SQLite can hand back a handle even when opening fails. It is closed here after its message
    // has been read, and the db member is set only on success.
    sqlite3* h = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection, so one TRegistry must not be used by
    // two threads at the same time.
    int rc = sqlite3_open_v2(dbFile.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string detail = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
      sqlite3_close_v2(h);
      throw ERegistryException("The registry database \"" + dbFile + "\" cannot be opened (" + detail + ").");
    }
    db = h;
    sqlite3_busy_timeout(db, gBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Switching to WAL and creating the schema can meet another process doing the same on a new
    // hive; some of those steps answer "locked" at once instead of waiting, so the sequence is
    // tried again within the busy timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gBusyTimeoutMs);
    // With the default of 5000 ms the sequence is repeated every 10 ms or so until the deadline.
    // An attempt begun just before it can still wait inside SQLite for the busy timeout.
    for (;;) {
      try {
        PrepareHive();
        return db;
      } catch (const ERegistryBusy&) {
        if (std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        // Without closing, the next Db() call would find db set and return a connection whose hive
        // was not prepared.
        CloseDb();
        throw;
      } catch (...) {
        CloseDb();
        throw;
      }
    }
  }

  // WAL journal, synchronous mode and the schema of a newly made hive.
  void PrepareHive() {
    {
      // Reading the schema finds a file that is not a database before anything is changed.
      Exec("PRAGMA user_version");
      Exec("PRAGMA journal_mode=WAL");
      // Unlike the WAL mode, which stays with the file, this setting belongs to the connection and
      // is needed at every opening.
      Exec("PRAGMA synchronous=NORMAL");
      int version = 0;
      {
        Stmt s(db, "PRAGMA user_version", dbFile);
        if (s.Step()) version = static_cast<int>(s.Int(0));
      }
      if (version < kSchemaVersion) {
        // Two processes can both have read version 0 on a new file. The write lock lets one go
        // first, and IF NOT EXISTS makes the second run change nothing.
        Exec("BEGIN IMMEDIATE");
        try {
          Exec(kSchema);
          Exec("PRAGMA user_version=1");
          Exec("COMMIT");
        } catch (...) {
          // Calls SQLite directly, so a failing rollback cannot replace the exception being passed
          // on.
          sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
          throw;
        }
      } else if (version > kSchemaVersion) {
        throw ERegistryException("The registry database \"" + dbFile +
                                 "\" was written by a newer version of the program.");
      }
    }
  }

  // A transaction that rolls back unless committed.
  class Txn {
   public:
    Txn(Impl& impl, bool write) : FImpl(impl) {
      // A writer takes the write lock at the start, so it cannot read first and then fail to
      // upgrade. A plain BEGIN gives the reads inside it one consistent view of the hive.
      impl.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ~Txn() {
      // The destructor must not throw, so the result is ignored. Statements declared after the
      // transaction are destroyed before it and are therefore finalised by now.
      if (!FDone) sqlite3_exec(FImpl.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
      FImpl.Exec("COMMIT");
      // Set only after COMMIT succeeded; when it throws, the destructor still rolls back.
      FDone = true;
    }

   private:
    Impl& FImpl;
    bool FDone = false;
  };

  // The id of a key (0 = the hive's root), or -1 when missing and not created. Runs inside a
  // transaction of the caller.
  std::int64_t Resolve(const std::vector<std::string>& below, bool create) {
    // Each found id becomes the parent for the next part: Software is looked up under 0, and Foo
    // under the id of Software. Parts are matched by their folded name.
    std::int64_t id = 0;
    for (const std::string& part : HivePath(below)) {
      std::string fold = FoldName(part);
      std::int64_t next = -1;
      {
        Stmt s(db, "SELECT id FROM keys WHERE parent=?1 AND fold=?2", dbFile);
        s.Bind(1, id).Bind(2, fold);
        if (s.Step()) next = s.Int(0);
      }
      if (next < 0) {
        // The first gap ends a pure lookup. With create set, this part and the ones after it are
        // inserted in the caller's spelling, which needs a write transaction.
        if (!create) return -1;
        Stmt ins(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)", dbFile);
        ins.Bind(1, id).Bind(2, part).Bind(3, fold).Run();
        next = sqlite3_last_insert_rowid(db);
      }
      id = next;
    }
    return id;
  }

  // Path components for `key` given relative to the open key (or absolute); false when refused.
  bool Target(const std::string& key, std::vector<std::string>& out) const {
    // With Software open, "Foo" gives Software\Foo and "\Foo" gives Foo. An empty key names the
    // open key, or the root when none is open.
    bool absolute = false;
    std::vector<std::string> parts;
    if (!orv::registry::SplitKeyPath(key, absolute, parts)) return false;
    out.clear();
    if (!absolute && open) out = keyPath;
    out.insert(out.end(), parts.begin(), parts.end());
    return true;
  }

  // The pointer is valid only until pending is next changed.
  const Pending* FindPending(const std::string& fold) const {
    for (const Pending& p : pending) {
      if (p.fold == fold) return &p;
    }
    return nullptr;
  }

  // The stored type and bytes of a value of the open key; false when missing.
  bool GetValue(const std::string& name, std::uint32_t& type, std::string& data) {
    if (!open) return false;
    std::string fold = FoldName(name);
    // An unsaved write wins over the stored row, so a value can be read back before it is flushed.
    // This path does not touch the database.
    if (const Pending* p = FindPending(fold)) {
      type = p->type;
      data = p->data;
      return true;
    }
    Db();
    Txn t(*this, false);
    std::int64_t id = Resolve(keyPath, false);
    if (id < 0) return false;
    Stmt s(db, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2", dbFile);
    s.Bind(1, id).Bind(2, fold);
    if (!s.Step()) return false;
    type = static_cast<std::uint32_t>(s.Int(0));
    data = s.Text(1);
    return true;
  }

  // Stores the whole pending list in one transaction: either all of its values arrive or none
  // does.
  void Flush() {
    if (pending.empty()) return;
    Db();
    Txn t(*this, true);
    // Creates the key again if another program has deleted it since it was opened.
    std::int64_t id = Resolve(keyPath, true);
    for (const Pending& p : pending) {
      // On conflict only type and data change, so writing "VERSION" over a stored "Version" keeps
      // the old spelling.
      Stmt s(db,
             "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
             "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
             dbFile);
      s.Bind(1, id).Bind(2, p.name).Bind(3, p.fold).Bind(4, static_cast<std::int64_t>(p.type)).BindBlob(5, p.data);
      s.Run();
    }
    t.Commit();
    // Cleared only after the commit, so a failed flush keeps the values for another try.
    pending.clear();
  }

  // The common path of the Write methods. A second write to the same name replaces the waiting
  // entry instead of adding one. Without lazy mode the value is stored before the call returns,
  // and database errors surface here.
  void Put(const std::string& name, std::uint32_t type, std::string data) {
    if (!open || readOnly) throw ERegistryException(Format("Failed to set data for '%s'", name));
    std::string fold = FoldName(name);
    bool replaced = false;
    for (Pending& p : pending) {
      if (p.fold == fold) {
        p.type = type;
        p.data = std::move(data);
        replaced = true;
        break;
      }
    }
    if (!replaced) pending.push_back(Pending{name, fold, type, std::move(data)});
    if (!lazy) Flush();
  }

  // The bytes of a value that must exist and have one of `types`.
  std::string GetTyped(const std::string& name, std::initializer_list<std::uint32_t> types) {
    std::uint32_t type;
    std::string data;
    if (!GetValue(name, type, data)) throw ERegistryException(Format("Failed to get data for '%s'", name));
    for (std::uint32_t t : types) {
      if (t == type) return data;
    }
    ReadError(name);
  }

  // The root, having no parts, gives an empty string.
  static std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += '\\';
      out += p;
    }
    return out;
  }
};

TRegistry::TRegistry() : FImpl(new Impl) {}

TRegistry::TRegistry(HKEY rootKey) : FImpl(new Impl) { FImpl->root = rootKey; }

// An exception must not leave a destructor, so a failed save is only printed and the values are
// lost. A caller that has to know about the failure calls CloseKey first.
TRegistry::~TRegistry() {
  try {
    CloseKey();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "registry: changes of key \"%s\" were not saved: %s\n", FImpl->currentPath.c_str(),
                 e.what());
  }
  delete FImpl;
}

HKEY TRegistry::RootKey() const { return FImpl->root; }

void TRegistry::SetRootKey(HKEY root) {
  // Closing comes first so that waiting values go to the old root's hive. If that throws, the root
  // stays as it was.
  CloseKey();
  FImpl->root = root;
}

bool TRegistry::LazyWrite() const { return FImpl->lazy; }

// Switching lazy mode off does not write by itself; values already waiting go out with the next
// flush.
void TRegistry::SetLazyWrite(bool lazy) { FImpl->lazy = lazy; }

const std::string& TRegistry::CurrentPath() const { return FImpl->currentPath; }

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::vector<std::string> target;
  // The path is resolved now, while the open key it may be relative to is still known. On a false
  // return that key stays open.
  if (!FImpl->Target(key, target)) return false;
  FImpl->Db();
  bool exists;
  {
    Impl::Txn t(*FImpl, false);
    exists = FImpl->Resolve(target, false) >= 0;
  }
  if (!exists) {
    // Only a missing key takes the hive's write lock.
    if (!canCreate) return false;
    Impl::Txn t(*FImpl, true);
    // Looks again under the write lock, so a key another program created in the meantime is
    // reused.
    FImpl->Resolve(target, true);
    t.Commit();
  }
  // Flushes the previous key in a transaction of its own. The ones above have ended by now, which
  // matters because SQLite does not nest BEGIN.
  CloseKey();
  FImpl->keyPath = std::move(target);
  FImpl->currentPath = Impl::Join(FImpl->keyPath);
  FImpl->open = true;
  FImpl->readOnly = false;
  return true;
}

// Like OpenKey but without creating anything. The flag then makes writes throw and DeleteValue
// return false.
bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  std::vector<std::string> target;
  if (!FImpl->Target(key, target)) return false;
  FImpl->Db();
  {
    Impl::Txn t(*FImpl, false);
    if (FImpl->Resolve(target, false) < 0) return false;
  }
  CloseKey();
  FImpl->keyPath = std::move(target);
  FImpl->currentPath = Impl::Join(FImpl->keyPath);
  FImpl->open = true;
  FImpl->readOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  if (!FImpl->open) return;
  // Has to precede the clearing, since Flush needs keyPath. If it throws, the key stays open with
  // its values still waiting.
  FImpl->Flush();
  FImpl->open = false;
  FImpl->readOnly = false;
  FImpl->keyPath.clear();
  FImpl->currentPath.clear();
}

// Creates missing parents too and returns true for a key that already exists. The open key does
// not change. A path that leads to the root itself is refused.
bool TRegistry::CreateKey(const std::string& key) {
  std::vector<std::string> target;
  if (!FImpl->Target(key, target) || target.empty()) return false;
  FImpl->Db();
  Impl::Txn t(*FImpl, true);
  FImpl->Resolve(target, true);
  t.Commit();
  return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
  std::vector<std::string> target;
  if (!FImpl->Target(key, target) || target.empty()) return false;
  // Values still waiting would otherwise be flushed later, and Flush would create the deleted key
  // again.
  if (FImpl->open) FImpl->Flush();
  FImpl->Db();
  Impl::Txn t(*FImpl, true);
  std::int64_t id = FImpl->Resolve(target, false);
  if (id <= 0) return false;
  // UNION, not UNION ALL: in a damaged hive whose keys form a cycle the walk still ends.
  static const char* const kTree =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT keys.id FROM keys JOIN sub ON keys.parent=sub.id) ";
  {
    // Values go first: the walk finds the subtree through the rows of keys, which the second
    // statement removes.
    Stmt s(FImpl->db, (std::string(kTree) + "DELETE FROM vals WHERE key IN sub").c_str(), FImpl->dbFile);
    s.Bind(1, id).Run();
  }
  {
    Stmt s(FImpl->db, (std::string(kTree) + "DELETE FROM keys WHERE id IN sub").c_str(), FImpl->dbFile);
    s.Bind(1, id).Run();
  }
  t.Commit();
  return true;
}

bool TRegistry::KeyExists(const std::string& key) {
  std::vector<std::string> target;
  if (!FImpl->Target(key, target)) return false;
  FImpl->Db();
  Impl::Txn t(*FImpl, false);
  return FImpl->Resolve(target, false) >= 0;
}

// Reads the whole name list to answer, so a caller that needs the names as well should call
// GetKeyNames directly.
bool TRegistry::HasSubKeys() { return !GetKeyNames().empty(); }

// Lists direct children only. With no key open keyPath is empty, so the children of the root are
// listed.
std::vector<std::string> TRegistry::GetKeyNames() {
  std::vector<std::string> out;
  FImpl->Db();
  Impl::Txn t(*FImpl, false);
  std::int64_t id = FImpl->Resolve(FImpl->keyPath, false);
  if (id < 0) return out;
  Stmt s(FImpl->db, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold, name", FImpl->dbFile);
  s.Bind(1, id);
  while (s.Step()) out.push_back(s.Text(0));
  return out;
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> out;
  if (!FImpl->open) return out;
  // Puts waiting values into the table so that the query lists them as well.
  FImpl->Flush();
  FImpl->Db();
  Impl::Txn t(*FImpl, false);
  std::int64_t id = FImpl->Resolve(FImpl->keyPath, false);
  if (id < 0) return out;
  Stmt s(FImpl->db, "SELECT name FROM vals WHERE key=?1 ORDER BY fold, name", FImpl->dbFile);
  s.Bind(1, id);
  while (s.Step()) out.push_back(s.Text(0));
  return out;
}

// Waiting values count as existing. With no key open the answer is false.
bool TRegistry::ValueExists(const std::string& name) {
  std::uint32_t type;
  std::string data;
  return FImpl->GetValue(name, type, data);
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (!FImpl->open || FImpl->readOnly) return false;
  // Stores waiting writes first; one left in the list would bring the value back at the next
  // flush.
  FImpl->Flush();
  FImpl->Db();
  Impl::Txn t(*FImpl, true);
  std::int64_t id = FImpl->Resolve(FImpl->keyPath, false);
  if (id < 0) return false;
  Stmt s(FImpl->db, "DELETE FROM vals WHERE key=?1 AND fold=?2", FImpl->dbFile);
  s.Bind(1, id).Bind(2, FoldName(name)).Run();
  // Counts the rows of the DELETE just run, so it is 0 when the name was not there.
  bool deleted = sqlite3_changes(FImpl->db) > 0;
  t.Commit();
  return deleted;
}

// A missing value arrives as REG_NONE and gives rdUnknown, as do stored types without a case here,
// such as REG_QWORD and REG_MULTI_SZ.
TRegDataInfoType TRegistry::GetDataType(const std::string& name) {
  switch (GetRawDataType(name)) {
    case REG_SZ:
      return rdString;
    case REG_EXPAND_SZ:
      return rdExpandString;
    case REG_DWORD:
      return rdInteger;
    case REG_BINARY:
      return rdBinary;
    default:
      return rdUnknown;
  }
}

// REG_NONE can mean a missing value or one stored with that type; ValueExists tells them apart.
std::uint32_t TRegistry::GetRawDataType(const std::string& name) {
  std::uint32_t type;
  std::string data;
  return FImpl->GetValue(name, type, data) ? type : static_cast<std::uint32_t>(REG_NONE);
}

// "abc" is stored in 3 bytes and reported as 4, a REG_DWORD as 4, and a missing value as -1.
int TRegistry::GetDataSize(const std::string& name) {
  std::uint32_t type;
  std::string data;
  if (!FImpl->GetValue(name, type, data)) return -1;
  // Strings count their terminator, as the Windows registry does.
  return static_cast<int>(data.size()) + ((type == REG_SZ || type == REG_EXPAND_SZ) ? 1 : 0);
}


// Text of type REG_EXPAND_SZ is returned as stored, with its variables unexpanded.
std::string TRegistry::ReadString(const std::string& name) {
  return FImpl->GetTyped(name, {REG_SZ, REG_EXPAND_SZ});
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
  std::string d = FImpl->GetTyped(name, {REG_DWORD});
  // Makes sure GetLE has its four bytes. The unsigned result is then read as signed, so FF FF FF
  // FF gives -1.
  if (d.size() != 4) ReadError(name);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(d, 4)));
}

// Any non-zero number counts as true. A missing value throws instead of giving false.
bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

// A double is kept as 8 bytes of REG_BINARY, so the size check is the only sign that the data can
// be one. The bits are copied, not converted.
double TRegistry::ReadFloat(const std::string& name) {
  std::string d = FImpl->GetTyped(name, {REG_BINARY});
  if (d.size() != 8) ReadError(name);
  std::uint64_t bits = GetLE(d, 8);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::int64_t TRegistry::ReadInt64(const std::string& name) {
  std::string d = FImpl->GetTyped(name, {REG_QWORD});
  if (d.size() != 8) ReadError(name);
  return static_cast<std::int64_t>(GetLE(d, 8));
}

std::vector<std::uint8_t> TRegistry::ReadBinary(const std::string& name) {
  std::string d = FImpl->GetTyped(name, {REG_BINARY});
  return std::vector<std::uint8_t>(d.begin(), d.end());
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize) {
  std::string d = FImpl->GetTyped(name, {REG_BINARY});
  // A buffer that is too small throws before anything is copied; the data is not truncated.
  if (bufSize < 0 || d.size() > static_cast<std::size_t>(bufSize)) ReadError(name);
  if (!d.empty()) std::memcpy(buffer, d.data(), d.size());
  return static_cast<int>(d.size());
}

std::vector<std::string> TRegistry::ReadMultiString(const std::string& name) {
  std::string d = FImpl->GetTyped(name, {REG_MULTI_SZ});
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Takes the stored bytes "a", NUL, "bc", NUL, NUL apart: items at 0 and 2, then an empty one at
  // 5 that stops the loop. Data without a final NUL still yields its last item.
  while (pos < d.size()) {
    std::size_t nul = d.find('\0', pos);
    if (nul == std::string::npos) nul = d.size();
    if (nul == pos) break;  // the empty item ends the list
    out.push_back(d.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // Cuts the text at its first NUL, as a C string would end there. Without one, find returns npos
  // and the whole text is kept.
  FImpl->Put(name, REG_SZ, value.substr(0, value.find('\0')));
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  FImpl->Put(name, REG_EXPAND_SZ, value.substr(0, value.find('\0')));
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  std::string d;
  PutLE(d, static_cast<std::uint32_t>(value), 4);
  FImpl->Put(name, REG_DWORD, std::move(d));
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteFloat(const std::string& name, double value) {
  std::uint64_t bits;
  // Copies the bits so that ReadFloat restores exactly the same double.
  std::memcpy(&bits, &value, 8);
  std::string d;
  PutLE(d, bits, 8);
  FImpl->Put(name, REG_BINARY, std::move(d));
}

void TRegistry::WriteInt64(const std::string& name, std::int64_t value) {
  std::string d;
  PutLE(d, static_cast<std::uint64_t>(value), 8);
  FImpl->Put(name, REG_QWORD, std::move(d));
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
  // A null buffer is accepted only with size 0, which stores an empty value.
  if (size < 0 || (size > 0 && buffer == nullptr)) {
    throw ERegistryException(Format("Failed to set data for '%s'", name));
  }
  FImpl->Put(name, REG_BINARY, std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(size)));
}

// {"a", "", "bc"} is stored as "a", NUL, "bc", NUL, NUL, so it reads back as two items. An empty
// list becomes a single NUL and reads back empty.
void TRegistry::WriteMultiString(const std::string& name, const std::vector<std::string>& values) {
  std::string d;
  for (const std::string& v : values) {
    std::string item = v.substr(0, v.find('\0'));
    if (item.empty()) continue;  // an empty item would end the list
    d += item;
    d += '\0';
  }
  d += '\0';
  FImpl->Put(name, REG_MULTI_SZ, std::move(d));
}
