/*
 * The tests write through TRegistry and check the result through the same object, a new one, the
 * sqlite3 program or the peer process named by REGISTRY_PEER. Values are pending until their key
 * closes, so a test closes the key, or lets the object go out of scope, before it looks from
 * outside. Tests that damage a hive point ORV_REGISTRY_DIR at a temporary directory and set the
 * old one again at the end; the lock test does the same with the process-wide busy timeout.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "platform/win/Paths.h"
#include "platform/registry/tests/RegistryDump.h"

using orv::test::DumpHive;
using orv::test::Hex;
using orv::test::HiveFile;
using orv::test::RunCommand;

namespace {

// "A0", "A1", ...: built by appending, since g++ 12 at -O3 misreads "A" + std::to_string(i) as an
// overlapping copy (-Werror=restrict).
std::string Numbered(char prefix, int i) {
  // The count comes first: this is one copy of the character. Numbered('A', 12) gives "A12".
  std::string name(1, prefix);
  name += std::to_string(i);
  return name;
}

// Each test works below a key of its own.
std::string TestKey() {
  // There is a current test only while one runs, so this must be called from within a test's body.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // There is no leading "\", because CurrentPath and DumpHive show paths in that form; callers put
  // one in front to open the key as an absolute path.
  return std::string("Software\\Tests\\") + info->name();
}

// Pins the stored bytes of each value type as well as the round trip, since other readers of the
// hive depend on that layout.
TEST(Registry, TypedValuesAsAnotherProcessSeesThem) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string key = TestKey();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + key, true));
    reg.WriteString("Sz", "Grüße");
    reg.WriteExpandString("Expand", "$HOME/x");
    reg.WriteInteger("Dword", -2);
    reg.WriteBool("Bool", true);
    reg.WriteInt64("Qword", 0x0102030405060708LL);
    reg.WriteFloat("Float", 1.5);
    const unsigned char bytes[] = {0, 1, 0xFF};
    reg.WriteBinaryData("Binary", bytes, 3);
    reg.WriteMultiString("Multi", {"a", "bc"});
    reg.WriteString("", "default value");
  }
  std::string k = key + "|";
  // The default value has an empty name and sorts first. Numbers are stored little-endian: -2 is
  // 0xFFFFFFFE and shows as FEFFFFFF, and the double 1.5 ends in F83F. Strings are stored without
  // a terminator, while the multi-string ends each item with a NUL and the list with one more; its
  // length of 6 is given because the literal would otherwise stop at the first NUL.
  EXPECT_EQ(DumpHive(key),
            k + "|1|" + Hex("default value") + "\n" +
            k + "Binary|3|0001FF\n" +
            k + "Bool|4|01000000\n" +
            k + "Dword|4|FEFFFFFF\n" +
            k + "Expand|2|" + Hex("$HOME/x") + "\n" +
            k + "Float|3|000000000000F83F\n" +
            k + "Multi|7|" + Hex(std::string("a\0bc\0\0", 6)) + "\n" +
            k + "Qword|11|0807060504030201\n" +
            k + "Sz|1|" + Hex("Grüße") + "\n");

  // The writing object is gone by now, so these reads come from the database and not from pending
  // values.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + key));
  EXPECT_EQ(reg.ReadString("Sz"), "Grüße");
  EXPECT_EQ(reg.ReadString("Expand"), "$HOME/x");
  EXPECT_EQ(reg.ReadInteger("Dword"), -2);
  EXPECT_TRUE(reg.ReadBool("Bool"));
  EXPECT_EQ(reg.ReadInt64("Qword"), 0x0102030405060708LL);
  EXPECT_EQ(reg.ReadFloat("Float"), 1.5);
  EXPECT_EQ(reg.ReadBinary("Binary"), (std::vector<std::uint8_t>{0, 1, 0xFF}));
  EXPECT_EQ(reg.ReadMultiString("Multi"), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(reg.GetDataType("Sz"), rdString);
  EXPECT_EQ(reg.GetDataType("Expand"), rdExpandString);
  EXPECT_EQ(reg.GetDataType("Dword"), rdInteger);
  EXPECT_EQ(reg.GetDataType("Float"), rdBinary);
  // The simplified types have no member for a multi-string; GetRawDataType is the call that tells
  // such types apart.
  EXPECT_EQ(reg.GetDataType("Multi"), rdUnknown);
  EXPECT_EQ(reg.GetRawDataType("Qword"), static_cast<std::uint32_t>(REG_QWORD));
  EXPECT_EQ(reg.GetRawDataType("Missing"), static_cast<std::uint32_t>(REG_NONE));
  EXPECT_EQ(reg.GetDataSize("Sz"), 8);  // 7 bytes of UTF-8 and the terminator
  EXPECT_EQ(reg.GetDataSize("Missing"), -1);

  unsigned char small[2];
  // Three stored bytes do not fit into two: the read raises instead of cutting the data short.
  EXPECT_THROW(reg.ReadBinaryData("Binary", small, 2), ERegistryException);
  try {
    reg.ReadInteger("Sz");
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Invalid data type for 'Sz'");
  }
  EXPECT_THROW(reg.ReadString("Missing"), ERegistryException);
  // The refusal comes from the write itself and does not wait for the key to close.
  EXPECT_THROW(reg.WriteString("Sz", "x"), ERegistryException);  // opened read-only
}

TEST(Registry, NamesCompareCaseInsensitivelyAndKeepTheirCase) {
  const std::string key = TestKey();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\" + key + "\\Ünïcode Ελλάς", true));
  reg.WriteString("Größe", "1");
  reg.WriteString("Zeta", "z");
  reg.WriteString("alpha", "a");
  reg.CloseKey();
  ASSERT_TRUE(reg.CreateKey("\\" + key + "\\beta"));
  ASSERT_TRUE(reg.CreateKey("\\" + key + "\\Alpha"));

  // Both small sigmas have the same capital, so a name stored with the final form is found with
  // the medial one.
  EXPECT_TRUE(reg.OpenKey("\\" + key + "\\üNÏCODE ελλάσ", false));  // final and medial sigma
  EXPECT_TRUE(reg.OpenKey("\\" + key + "\\üNÏCODE ΕΛΛΆΣ", false));
  // Simple upper-casing maps one code point to one, so "ß" stays "ß" and the name asked for has to
  // contain it too.
  EXPECT_EQ(reg.ReadString("GRÖßE"), "1");
  reg.WriteString("ZETA", "Z");  // overwrites, keeps the name's first case
  // Sorted by raw bytes, "alpha" would come last, as small letters follow capitals; the folded
  // order puts it first.
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"alpha", "Größe", "Zeta"}));
  EXPECT_EQ(reg.ReadString("zeta"), "Z");

  ASSERT_TRUE(reg.OpenKey("\\" + key, false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Alpha", "beta", "Ünïcode Ελλάς"}));
  // Creating a key that exists under another case succeeds and adds nothing, so the count stays at
  // three.
  EXPECT_TRUE(reg.CreateKey("ALPHA"));
  EXPECT_EQ(reg.GetKeyNames().size(), 3u);
}

TEST(Registry, KeyPathsCannotEscape) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\" + TestKey() + "\\Inner", true));
  // The last entry is two backslashes: the first makes the path absolute, and what follows still
  // leaves an empty component. A single "\" is a valid path to the root, which is why DeleteKey is
  // tested with it separately below.
  for (const char* bad : {"a\\\\b", "..", "a\\..\\b", ".", "\\..\\x", "a\\.\\b", "\\\\"}) {
    EXPECT_FALSE(reg.OpenKey(bad, true)) << bad;
    EXPECT_FALSE(reg.CreateKey(bad)) << bad;
    EXPECT_FALSE(reg.DeleteKey(bad)) << bad;
    EXPECT_FALSE(reg.KeyExists(bad)) << bad;
  }
  EXPECT_EQ(reg.CurrentPath(), TestKey() + "\\Inner");  // a refused path leaves the key open
  EXPECT_FALSE(reg.DeleteKey("\\"));                   // the root itself is never deleted

  // Text from a drive becomes exactly one component.
  const std::string ident = "ACME\\..\\CD 100%\x01";
  const std::string esc = orv::registry::EscapeKeyComponent(ident);
  // The dots stay as they are here because they are only part of a longer component, and the
  // separators around them are escaped.
  EXPECT_EQ(esc, "ACME%5C..%5CCD 100%25%01");
  EXPECT_EQ(orv::registry::UnescapeKeyComponent(esc), ident);
  // A component that is nothing but ".." would be refused in a path, so its dots are escaped as
  // well.
  EXPECT_EQ(orv::registry::EscapeKeyComponent(".."), "%2E%2E");
  ASSERT_TRUE(reg.OpenKey(esc, true));
  EXPECT_EQ(reg.CurrentPath(), TestKey() + "\\Inner\\" + esc);
}

TEST(Registry, RelativePathsSubkeysAndRecursiveDelete) {
  const std::string key = TestKey();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\" + key, true));
  EXPECT_FALSE(reg.HasSubKeys());
  // From the open key this creates A and then B below it; the trailing "\" does not show up in
  // CurrentPath.
  ASSERT_TRUE(reg.OpenKey("A\\B\\", true));  // relative to the open key, trailing "\" tolerated
  EXPECT_EQ(reg.CurrentPath(), key + "\\A\\B");
  reg.WriteInteger("x", 1);
  ASSERT_TRUE(reg.OpenKey("C", true));
  reg.WriteInteger("y", 2);
  ASSERT_TRUE(reg.OpenKey("\\" + key, false));
  EXPECT_TRUE(reg.HasSubKeys());
  EXPECT_TRUE(reg.KeyExists("a\\b\\c"));
  EXPECT_FALSE(reg.OpenKey("Missing", false));
  // A failed open leaves the previous key current, so the relative calls that follow still work
  // from it.
  EXPECT_EQ(reg.CurrentPath(), key);

  EXPECT_TRUE(reg.DeleteKey("A"));
  EXPECT_FALSE(reg.KeyExists("A"));
  EXPECT_FALSE(reg.DeleteKey("A"));
  // Looks in the tables themselves: values left behind by the deleted subkeys could not be seen
  // through TRegistry, since no path leads to them any more.
  EXPECT_EQ(orv::test::Sqlite(HiveFile(), "SELECT count(*) FROM vals v LEFT JOIN keys k ON k.id=v.key "
                                          "WHERE k.id IS NULL;"),
            "0\n");  // no orphaned values

  reg.WriteInteger("z", 3);
  EXPECT_TRUE(reg.ValueExists("Z"));
  // Lazy writing is on and the key has not been closed since the write, so lookup and deletion
  // have to take a pending value into account.
  EXPECT_TRUE(reg.DeleteValue("z"));
  EXPECT_FALSE(reg.ValueExists("z"));
  EXPECT_FALSE(reg.DeleteValue("z"));
}

TEST(Registry, LazyWritesReachTheDatabaseWhenTheKeyCloses) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string key = TestKey();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\" + key, true));
  reg.WriteInteger("Lazy", 7);
  EXPECT_EQ(reg.ReadInteger("Lazy"), 7);  // this object sees its own pending write
  // The key exists already, but the dump lists values only, so a pending write leaves it empty.
  EXPECT_EQ(DumpHive(key), "");
  reg.CloseKey();
  EXPECT_EQ(DumpHive(key), key + "|Lazy|4|07000000\n");

  reg.SetLazyWrite(false);
  ASSERT_TRUE(reg.OpenKey("\\" + key, false));
  reg.WriteInteger("Direct", 1);
  // The key is still open here: with lazy writing off, the value is in the database as soon as the
  // write returns.
  EXPECT_EQ(DumpHive(key), key + "|Direct|4|01000000\n" + key + "|Lazy|4|07000000\n");
}

TEST(Registry, ClassesRootLiesInTheMachineHive) {
  ORV_REQUIRE_TOOL("sqlite3");
  {
    // With no key open, a path without a leading "\" starts at the root, which for this root is
    // "Software\Classes" in the machine hive. The end of the block closes the key and flushes the
    // value.
    TRegistry reg(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("AudioCD\\shell", true));
    reg.WriteString("", "play");
  }
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Classes\\audiocd\\SHELL"));
  EXPECT_EQ(reg.ReadString(""), "play");
  EXPECT_EQ(DumpHive("Software\\Classes", true), "Software\\Classes\\AudioCD\\shell||1|" + Hex("play") + "\n");
  TRegistry user;
  EXPECT_FALSE(user.KeyExists("\\Software\\Classes\\AudioCD"));
}

// The peer opens and closes the key for each value, so the two processes' writes can interleave.
// Writing back a whole key from an older view would drop the other side's values; with 150 from
// each, all 300 must be there.
TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
  const std::string key = TestKey();
  const int count = 150;
  orv::test::CommandResult a, b;
  // RunCommand returns only when its process has ended, so each peer needs a thread for both to
  // run at once. The results are read only after the joins.
  std::thread ta([&] { a = RunCommand({REGISTRY_PEER, "write", "user", key, "A", std::to_string(count)}, 120); });
  std::thread tb([&] { b = RunCommand({REGISTRY_PEER, "write", "user", key, "B", std::to_string(count)}, 120); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + key));
  EXPECT_EQ(reg.GetValueNames().size(), 2u * count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(reg.ReadInteger(Numbered('A', i)), i);
    EXPECT_EQ(reg.ReadInteger(Numbered('B', i)), i);
  }
}

TEST(Registry, AnotherProcessReadsWhatWasWritten) {
  const std::string key = TestKey();
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("Text", "ÄÖÜ \\ value");
  }
  // The block above has flushed the value by now. The peer asks for "TEXT", so the
  // case-insensitive lookup is tested across processes too.
  auto r = RunCommand({REGISTRY_PEER, "read", "machine", key, "TEXT"}, 30);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ÄÖÜ \\ value");
}

TEST(Registry, DamagedDatabaseGivesAClearError) {
  const std::string dir = orv::test::MakeTempDir("damaged");
  // Taken before the variable changes, since the directory follows ORV_REGISTRY_DIR.
  const std::string old = orv::paths::RegistryDir();
  setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
  std::string garbage(8192, 'x');
  // The file does not start with SQLite's header, so it cannot be taken for a database.
  orv::test::WriteFileBytes(dir + "/user.db", "This is not a database at all. " + garbage);
  try {
    TRegistry reg;
    reg.OpenKey("Software", true);
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(e.Message().find(dir + "/user.db"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("damaged"), std::string::npos) << e.Message();
  }
  // A database whose pages were overwritten in the middle.
  setenv("ORV_REGISTRY_DIR", (dir + "/2").c_str(), 1);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Big", true));
    // 400 values of 200 characters make 80,000 bytes of text, enough to spread over many pages.
    for (int i = 0; i < 400; ++i) reg.WriteString(Numbered('v', i), std::string(200, 'a'));
  }
  {
    // Fold the write-ahead log into the file first so the damage is not hidden by it.
    ORV_REQUIRE_TOOL("sqlite3");
    auto r = RunCommand({orv::test::FindTool("sqlite3"), dir + "/2/user.db", "PRAGMA wal_checkpoint(TRUNCATE);"}, 30);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bytes = orv::test::ReadFileBytes(dir + "/2/user.db");
    ASSERT_GT(bytes.size(), 3 * 4096u);
    // The first 4096 bytes, with SQLite's header, stay intact, so the damage lies behind a valid
    // start of the file. The pattern is i * 7 cut to one byte: 4096 gives 0, 4097 gives 7, 4098
    // gives 14.
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    orv::test::WriteFileBytes(dir + "/2/user.db", bytes);
  }
  try {
    TRegistry reg;
    // Reading all the values reaches the overwritten part wherever it shows first. If OpenKey
    // returned false, the test would fail as well: damage must not look like a missing key.
    if (reg.OpenKey("Software\\Big", false)) {
      for (int i = 0; i < 400; ++i) reg.ReadString(Numbered('v', i));
      reg.GetValueNames();
    }
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(e.Message().find(dir + "/2/user.db"), std::string::npos) << e.Message();
  }
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

TEST(Registry, LockedDatabaseGivesAClearError) {
  const std::string key = TestKey();
  {
    // The key is created before the lock is taken, because later only opening an existing key can
    // succeed beside the holder.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + key, true));
  }
  const std::string dir = orv::test::MakeTempDir("lock");
  const std::string ready = dir + "/ready", release = dir + "/release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  orv::test::CommandResult held;
  // The limit of 150 seconds is longer than the peer's own alarm of 120, so a stuck peer ends by
  // itself first.
  std::thread holder([&] { held = RunCommand({REGISTRY_PEER, "hold", HiveFile(), ready, release}, 150); });
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(60)))
      << "the second process never took the lock";
  const int oldTimeout = orv::registry::BusyTimeout();
  // Set before the registry object below is made, since it applies to hives opened afterwards;
  // waiting 200 ms instead of the default 5000 keeps the expected failures short.
  orv::registry::SetBusyTimeout(200);
  bool threw = false;
  {
    TRegistry reg;
    // Reading, and opening an existing key, work beside a writer (write-ahead log); writing
    // waits, then fails clearly.
    EXPECT_TRUE(reg.OpenKey("\\" + key, true));
    // Creating a key writes at once, even with lazy writing on, so it meets the lock here; the
    // value written next fails only when its key closes.
    EXPECT_THROW(TRegistry().OpenKey("\\" + key + "\\New", true), ERegistryException);
    reg.WriteInteger("x", 1);
    try {
      reg.CloseKey();
    } catch (const ERegistryException& e) {
      threw = true;
      EXPECT_NE(e.Message().find(HiveFile()), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("locked"), std::string::npos) << e.Message();
    }
    // Opening the fifo for writing (and closing it) lets the holder go; without a reader (it has
    // ended already) the open fails at once instead of waiting.
    const int fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // Once the fifo is closed, the peer reads its end, rolls back and exits, so the lock is gone
    // when the join returns.
    holder.join();
    EXPECT_EQ(held.exitCode, 0) << held.err;
    // The pending value was kept and is written once the lock is gone.
    reg.CloseKey();
  }
  orv::registry::SetBusyTimeout(oldTimeout);
  // Checked apart from the handler, which would not run at all if the first close had wrongly
  // succeeded.
  EXPECT_TRUE(threw);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + key));
  EXPECT_EQ(reg.ReadInteger("x"), 1);
}

// "<prefix><n>", built by appending (GCC 12's -O3 restrict warning misfires on "literal" + string).
std::string Numbered(const char* prefix, int n) {
  // Serves prefixes longer than one character, such as a key path: "\Software\K" with 3 gives
  // "\Software\K3". A single character in quotes picks the other overload.
  std::string out = prefix;
  out += std::to_string(n);
  return out;
}

// A hive whose key tree was damaged by another program, in the ways that would send a walk down
// the tree round forever: each is refused as damaged, naming the file, and nothing hangs.
TEST(Registry, DamagedKeyTreesAreRefusedNamingTheFile) {
  ORV_REQUIRE_TOOL("sqlite3");
  struct Case {
    const char* name;
    const char* damage;  // SQL run by the sqlite3 program on a hive holding A\B\C
  };
  // Top-level keys have parent 0. A row with id 0 below C therefore closes a ring through A, B and
  // C, while the next two cases make rings that no longer hang from the root. The last leaves B
  // with a parent that does not exist.
  const Case cases[] = {
      {"a key with the root's id", "INSERT INTO keys(id, parent, name, fold) SELECT 0, id, 'Loop', 'LOOP' FROM keys WHERE name='C';"},
      {"a key that is its own parent", "UPDATE keys SET parent=id WHERE name='B';"},
      {"a loop of two keys", "UPDATE keys SET parent=(SELECT id FROM keys WHERE name='C') WHERE name='B';"},
      {"a key whose parent is gone", "DELETE FROM keys WHERE name='A';"},
  };
  const std::string old = orv::paths::RegistryDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new directory and so a fresh hive, and the damage of one cannot reach the
    // next.
    const std::string dir = orv::test::MakeTempDir("tree");
    setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
    {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
      reg.WriteInteger("x", 1);
    }
    auto r = RunCommand({"sqlite3", HiveFile(), std::string("PRAGMA wal_checkpoint(TRUNCATE);") + c.damage}, 30);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each step uses a new object and must raise by itself: a recursive delete, a walk along the
    // ring, and a lookup of a path outside the damaged branch.
    for (int step = 0; step < 3; ++step) {
      try {
        TRegistry reg;
        if (step == 0) reg.DeleteKey("\\A");
        if (step == 1) reg.OpenKey("\\A\\B\\C\\Loop\\A", false);
        if (step == 2) reg.KeyExists("\\Software");
        ADD_FAILURE() << "no exception in step " << step;
      } catch (const ERegistryException& e) {
        EXPECT_NE(e.Message().find(HiveFile()), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("damaged"), std::string::npos) << e.Message();
      }
    }
  }
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

TEST(Registry, ATruncatedHiveGivesAnErrorNamingTheFile) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string old = orv::paths::RegistryDir();
  const std::string dir = orv::test::MakeTempDir("cut");
  setenv("ORV_REGISTRY_DIR", dir.c_str(), 1);
  {
    TRegistry reg;
    for (int k = 0; k < 40; ++k) {
      // Opening the next key closes the one before, so the values are flushed key by key.
      ASSERT_TRUE(reg.OpenKey(Numbered("\\Software\\K", k), true));
      for (int i = 0; i < 20; ++i) reg.WriteString(Numbered("v", i), std::string(100, 'a'));
    }
  }
  // Without the checkpoint, pages cut from the main file could still be served from the
  // write-ahead log.
  auto r = RunCommand({"sqlite3", HiveFile(), "PRAGMA wal_checkpoint(TRUNCATE);"}, 30);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = orv::test::ReadFileBytes(HiveFile());
  ASSERT_GT(bytes.size(), 8 * 4096u);
  orv::test::WriteFileBytes(HiveFile(), bytes.substr(0, bytes.size() / 2));
  try {
    TRegistry reg;
    for (int k = 0; k < 40; ++k) {
      // A key reported as missing is passed over; what counts is that the walk over the damaged
      // hive raises at some point.
      if (!reg.OpenKey(Numbered("\\Software\\K", k), false)) continue;
      for (const std::string& name : reg.GetValueNames()) reg.ReadString(name);
    }
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(e.Message().find(HiveFile()), std::string::npos) << e.Message();
  }
  setenv("ORV_REGISTRY_DIR", old.c_str(), 1);
}

// Another process sees a transaction's changes all at once at its commit, and none after a
// rollback; a read transaction keeps seeing one state while another process writes.
TEST(Registry, TransactionsAreSeenWholeByAnotherProcess) {
  const std::string key = TestKey();
  // Each call starts a new process, which sees only committed data. The peer exits with 2 when the
  // key cannot be opened.
  auto peerRead = [&](const std::string& name) {
    return RunCommand({REGISTRY_PEER, "read", "user", "\\" + key, name}, 30);
  };
  TRegistry().DeleteKey("\\" + key);  // from an earlier run in this process
  {
    TRegistry reg;
    // Begun before OpenKey, so the creation of the key belongs to the transaction too.
    reg.BeginTransaction(true);
    ASSERT_TRUE(reg.OpenKey("\\" + key, true));
    reg.WriteString("First", "1");
    reg.CloseKey();  // flushed into the transaction, not yet committed
    reg.BeginTransaction(true);  // nested: the outer one commits
    ASSERT_TRUE(reg.OpenKey("\\" + key + "\\Sub", true));
    reg.WriteString("Second", "2");
    reg.CommitTransaction();
    // The inner commit only ends its own level; the changes become visible to others with the
    // outer one.
    EXPECT_TRUE(reg.InTransaction());
    EXPECT_NE(peerRead("First").exitCode, 0);  // the key itself is not there yet for others
    reg.CommitTransaction();
    EXPECT_FALSE(reg.InTransaction());
  }
  EXPECT_EQ(peerRead("First").out, "1");
  {
    TRegistry reg;
    reg.BeginTransaction(true);
    ASSERT_TRUE(reg.OpenKey("\\" + key, false));
    reg.WriteString("First", "changed");
    reg.DeleteKey("Sub");
    reg.RollbackTransaction();
    EXPECT_FALSE(reg.InTransaction());
    // The deleted subkey is back, and the key opened inside the transaction still serves reads
    // after the rollback. "First" reads "1" because its pending value was dropped as well.
    EXPECT_TRUE(reg.KeyExists("\\" + key + "\\Sub"));
    EXPECT_EQ(reg.ReadString("First"), "1");
  }
  {
    TRegistry reader;
    reader.BeginTransaction(false);
    ASSERT_TRUE(reader.OpenKey("\\" + key, false));
    EXPECT_EQ(reader.ReadString("First"), "1");
    // The peer writes W0 to W2 while the read transaction is open, and its success shows that a
    // reader does not block a writer.
    auto w = RunCommand({REGISTRY_PEER, "write", "user", "\\" + key, "W", "3"}, 30);
    EXPECT_EQ(w.exitCode, 0) << w.err;
    EXPECT_FALSE(reader.ValueExists("W0"));  // the state of the transaction's first read
    reader.CommitTransaction();
    // After the commit the same object reads the current state, without opening the key again.
    EXPECT_TRUE(reader.ValueExists("W2"));
  }
  {
    // Another hive cannot join a transaction.
    TRegistry reg;
    reg.BeginTransaction(false);
    EXPECT_TRUE(reg.KeyExists("\\" + key));
    // The transaction is still open after this refusal; the destructor rolls it back.
    EXPECT_THROW(reg.SetRootKey(HKEY_LOCAL_MACHINE), ERegistryException);
  }
}

TEST(Registry, EscapedComponentsAndCaseExactNamesStayApart) {
  struct Case {
    std::string text;
    std::string component;  // EscapeKeyComponent
  };
  const Case cases[] = {
      {"ACME CDRW", "ACME CDRW"},
      {"a\\b%c", "a%5Cb%25c"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 kept as it is
      {"caf\xE9", "caf%E9"},           // a byte that is not UTF-8
      {"caf\xE8", "caf%E8"},
      {"\xC3", "%C3"},                 // a cut sequence
      {"..", "%2E%2E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::registry::EscapeKeyComponent(c.text), c.component) << c.text;
    EXPECT_EQ(orv::registry::UnescapeKeyComponent(c.component), c.text) << c.text;
  }
  // Pairs that differ only in case, in plain letters and in "Ä" and "ä", and a pair that would
  // collide if "%" were not escaped: "/x/A" is stored as "=/x/%41" and "/x/%41" as "=/x/%2541".
  // The name "=" becomes "==".
  const std::string names[] = {"/home/u/Temp/DWR1.tmp", "/home/u/temp/DWR1.tmp", "/x/\xC3\x84", "/x/\xC3\xA4",
                               "/x/%41", "/x/A", "="};
  const std::string key = TestKey();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\" + key, true));
  // Each value holds its own original name, so the loop below can check the decoded name against
  // it.
  for (const std::string& n : names) reg.WriteString(orv::registry::CaseExactName(n), n);
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("\\" + key, false));
  // If two of the seven encoded names compared equal, the later write would replace the earlier
  // one and the count would be lower.
  EXPECT_EQ(reg.GetValueNames().size(), std::size(names));
  for (const std::string& stored : reg.GetValueNames()) {
    std::string back;
    ASSERT_TRUE(orv::registry::FromCaseExactName(stored, back)) << stored;
    EXPECT_EQ(reg.ReadString(stored), back);
  }
  std::string plain;
  // Without the leading "=" a name is not in the case-exact form, and the caller learns that from
  // the result.
  EXPECT_FALSE(orv::registry::FromCaseExactName("/home/u/x", plain));
}

}  // namespace
