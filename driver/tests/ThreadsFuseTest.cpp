// The daemon where the system refuses it threads (its address space or thread limit reached): it
// goes on serving on the threads it has, and what it took is on the medium after a remount.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;

// Every file below `root`, by its path under it: its size and a digest of its bytes (a failed
// comparison of the bytes themselves would print them all).
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = ReadFileBytes(e.path().string());
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    files[fs::relative(e.path(), root).string()] = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(h);
  }
  if (ec) files["(not listed)"] = ec.message();
  return files;
}

// The daemon's address space limited as `prlimit --pid PID --as=...` limits it: `headroomKiB`
// above what it maps now. At 128 MiB that leaves no room for the stacks of the threads it starts
// later; at 0 neither for those nor for any memory its allocator has not yet mapped. `lift`: the
// limit taken away again.
void LimitAddressSpace(pid_t pid, bool lift = false, unsigned long long headroomKiB = 128 * 1024) {
  const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmSize:");
  ASSERT_NE(at, std::string::npos) << status;
  const unsigned long long kb = std::strtoull(status.c_str() + at + 7, nullptr, 10);
  // The soft limit: the hard one stays, so that it can be lifted again without privileges.
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &limit), 0) << strerror(errno);
  const rlim_t wanted = static_cast<rlim_t>((kb + headroomKiB) * 1024);
  limit.rlim_cur = lift ? limit.rlim_max : std::min<rlim_t>(limit.rlim_max, wanted);
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0) << strerror(errno);
}

// True when every line of `err` is a refusal for want of memory or threads (ENOMEM, EAGAIN).
bool OnlyRefusedForResources(const std::string& err) {
  size_t from = 0;
  while (from < err.size()) {
    const size_t end = std::min(err.find('\n', from), err.size());
    const std::string line = err.substr(from, end - from);
    if (!line.empty() && line.find("Cannot allocate memory") == std::string::npos &&
        line.find("Resource temporarily unavailable") == std::string::npos)
      return false;
    from = end + 1;
  }
  return true;
}

// A copy of a large file and 300 small ones while the daemon cannot start threads: every start
// refused (the daemon honours a test switch at each start), or its address space limited (where
// memory is refused too, a write may answer ENOMEM: the copy is then made again once the limit
// is lifted). The daemon keeps serving, the copy ends whole,
// the unmount writes everything back (exit 0), and after a remount every file reads back as
// copied.
TEST(ThreadsFuseTest, ACopyWhileNoThreadCanBeStartedEndsWholeAndTheDaemonGoesOn) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = dir + "/src", refuse = dir + "/no-threads";
  fs::create_directories(src + "/small");
  orv::test::WriteFileBytes(src + "/big.bin", RandomBytes(48u << 20, 7));
  for (int i = 0; i < 300; ++i)
    orv::test::WriteFileBytes(src + "/small/f" + std::to_string(i), RandomBytes(500 + 97 * i, 100 + i));
  const auto expected = FilesBelow(src);
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "address space limited" : "every thread start refused");
    const std::string work = dir + (limited ? "/limited" : "/refused");
    fs::create_directories(work);
    // The daemon reads the switch's name from its environment at its start.
    if (!limited) ::setenv("ORV_THREAD_FAULT_FILE", refuse.c_str(), 1);
    Served s = Serve(work, kMedia[0], 'T', 60000);
    ::unsetenv("ORV_THREAD_FAULT_FILE");
    if (limited) {
      ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(s.daemon->Pid()));
    } else {
      orv::test::WriteFileBytes(refuse, "");
    }
    auto r = RunCommand({"cp", "-rT", src, s.mnt + "/copy"}, 600);
    if (limited && r.exitCode != 0) {
      // Memory the limit refused is answered as such (ENOMEM), never with the daemon's end; once
      // the limit is lifted the copy made again ends whole.
      EXPECT_TRUE(OnlyRefusedForResources(r.err)) << r.err << s.daemon->Output();
      ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(s.daemon->Pid(), true));
      r = RunCommand({"cp", "-rT", src, s.mnt + "/copy"}, 600);
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Served still; where every start was refused it said what it could not start (under the
    // limit, whether a start meets it depends on what the daemon mapped before).
    EXPECT_TRUE(Mounted(s.mnt));
    EXPECT_EQ(FilesBelow(s.mnt + "/copy"), expected);
    if (!limited) {
      EXPECT_TRUE(s.daemon->WaitFor("a thread could not be started", 5)) << s.daemon->Output();
    }
    EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
    fs::remove(refuse);
    s.daemon = StartDaemon(kMedia[0], 'T', s.mnt);
    EXPECT_EQ(FilesBelow(s.mnt + "/copy"), expected);
    EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  }
}

// The paths a failed copy names in its errors ("cp: error writing '/m/copy/big.bin': Cannot
// allocate memory"), as `cp` quotes them.
std::set<std::string> NamedInErrors(const std::string& err) {
  std::set<std::string> named;
  size_t from = 0;
  while ((from = err.find('\'', from)) != std::string::npos) {
    const size_t end = err.find('\'', from + 1);
    if (end == std::string::npos) break;
    named.insert(err.substr(from + 1, end - from - 1));
    from = end + 1;
  }
  return named;
}

// A copy of a file of 100 MiB and 300 small ones while the daemon's address space is limited to
// what it maps now (`prlimit --as` at its VmSize): its allocator meets refusals wherever it needs
// memory it has not mapped yet (a request's buffers, the cache's pages, a thread's stack). Each
// request that meets one is answered ENOMEM and the daemon serves on: once the limit is lifted
// a write and a read succeed, the unmount writes everything back, and after a remount every file
// the copy did not report failed reads back as copied.
TEST(ThreadsFuseTest, ACopyThatMeetsRefusedMemoryIsAnsweredEnomemAndTheDaemonServesOn) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = dir + "/src";
  fs::create_directories(src + "/small");
  orv::test::WriteFileBytes(src + "/big.bin", RandomBytes(100u << 20, 11));
  for (int i = 0; i < 300; ++i)
    orv::test::WriteFileBytes(src + "/small/f" + std::to_string(i), RandomBytes(500 + 97 * i, 400 + i));
  const auto expected = FilesBelow(src);
  Served s = Serve(dir, kMedia[0], 'T', 70000);
  // A daemon that has served a while (its session's request buffer is made at its first request).
  orv::test::WriteFileBytes(s.mnt + "/before.txt", "served before\n");
  ASSERT_EQ(ReadFileBytes(s.mnt + "/before.txt"), "served before\n");
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(s.daemon->Pid(), false, 0));
  const std::string copy = s.mnt + "/copy";
  const auto r = RunCommand({"cp", "-rT", src, copy}, 600);
  // Refusals are answered as such (ENOMEM, or EAGAIN for a thread), never by the daemon's end.
  EXPECT_TRUE(OnlyRefusedForResources(r.err)) << r.err << s.daemon->Output();
  EXPECT_TRUE(s.daemon->WaitFor("memory could not be had for ", 5)) << r.err << s.daemon->Output();
  const std::set<std::string> failed = NamedInErrors(r.err);
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(s.daemon->Pid(), true));
  ASSERT_TRUE(Mounted(s.mnt)) << s.daemon->Output();
  orv::test::WriteFileBytes(s.mnt + "/after.txt", "served on\n");
  EXPECT_EQ(ReadFileBytes(s.mnt + "/after.txt"), "served on\n");
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  const std::string said = "copy: exit " + std::to_string(r.exitCode) + ", " + r.err + "\ndaemon:\n" + s.daemon->Output();

  s.daemon = StartDaemon(kMedia[0], 'T', s.mnt);
  EXPECT_EQ(ReadFileBytes(s.mnt + "/after.txt"), "served on\n");
  const auto copied = FilesBelow(copy);
  ASSERT_EQ(copied.count("(not listed)"), 0u) << copied.begin()->second << "\n" << said << s.daemon->Output();
  for (const auto& [path, digest] : expected) {
    // A file the copy reported failed (or a folder of it) may be missing or short.
    bool reported = false;
    for (fs::path p = copy + "/" + path; !reported; p = p.parent_path()) {
      reported = failed.count(p.string()) != 0;
      if (p == fs::path(copy)) break;
    }
    if (reported) continue;
    const auto it = copied.find(path);
    EXPECT_TRUE(it != copied.end() && it->second == digest)
        << path << ": " << (it == copied.end() ? "missing" : it->second) << "\n" << said;
  }
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

// The stack the C library gives each thread the daemon starts (its soft stack limit), in KiB; 0
// when that limit is not a number.
unsigned long long ThreadStackKiB(pid_t pid) {
  const std::string limits = ReadFileBytes("/proc/" + std::to_string(pid) + "/limits");
  const size_t at = limits.find("Max stack size");
  if (at == std::string::npos) return 0;
  return std::strtoull(limits.c_str() + at + 14, nullptr, 10) / 1024;
}

// A file closed and then left alone on drive `letter`, served on `mnt`: true once the daemon
// says its idle write-back left nothing unwritten (asked with `qmcmd settings`, bounded); what it
// said last in *said.
const char kIdleText[] = "closed, then left alone\n";
bool IdleFileWrittenBack(char letter, const std::string& mnt, std::string* said) {
  const std::string T(1, letter);
  orv::test::WriteFileBytes(mnt + "/idle.txt", kIdleText);
  for (int i = 0; i < 60; ++i) {
    *said = RunQmcmd({"settings", T}).out;
    if (said->find(T + ": file system on") != std::string::npos && said->find("unwritten data") == std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

// After the daemon's end (kill -9 included): the file IdleFileWrittenBack wrote is on the medium.
void ExpectIdleFileAfterRemount(char letter, const std::string& mnt) {
  EXPECT_FALSE(Mounted(mnt));
  auto again = StartDaemon(kMedia[0], letter, mnt);
  EXPECT_TRUE(fs::exists(mnt + "/idle.txt"));
  if (fs::exists(mnt + "/idle.txt")) {
    EXPECT_EQ(ReadFileBytes(mnt + "/idle.txt"), kIdleText);
  }
  EXPECT_EQ(Unmount(*again, mnt), 0) << again->Log();
}

// The daemon's address space limited before its session reads its first request: room for the
// stacks of the two threads the session starts (its own and the medium watch) and half a MiB
// more, not for a request buffer of a MiB (the work queue's workers, which would take that room
// when the volume timer first ticks, are refused by the test switch meanwhile). Held by a second
// drive in use (never let go, so that it is not served), the daemon has mounted T and waits for
// that drive when the limit comes. Every access to the mount is then answered (served, or refused
// for want of memory), none left waiting; once the limit is lifted a file is written and read,
// SIGTERM ends the daemon, and after a remount every file written is there.
TEST(ThreadsFuseTest, MemoryRefusedBeforeTheFirstRequestLeavesNoAccessWaiting) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string mnt = dir + "/mnt", other = dir + "/other", noWorkers = dir + "/no-workers";
  ReadyDrive(dir, kMedia[0], 'T');
  auto held = BlankDrive("dvd-ram", 'K');
  held->Reserve();
  fs::create_directories(mnt);
  fs::create_directories(other);
  orv::test::WriteFileBytes(noWorkers, "a worker of the work queue\n");
  ::setenv("ORV_THREAD_FAULT_FILE", noWorkers.c_str(), 1);
  Daemon d({{'T', mnt}, {'K', other}});
  ::unsetenv("ORV_THREAD_FAULT_FILE");
  ASSERT_TRUE(d.WaitFor("drive T mounted on")) << d.Log();
  ASSERT_TRUE(d.WaitFor("waiting up to")) << d.Log();
  const unsigned long long stack = ThreadStackKiB(d.Pid());
  ASSERT_GT(stack, 0u) << "the daemon's threads take their stacks from a stack limit that is a number";
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(d.Pid(), false, 2 * stack + 512));
  // Said once the session has started (under the limit the socket's own thread is refused).
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  EXPECT_NE(d.Output().find("drive K is not served"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Output().find("drive T is not served"), std::string::npos) << d.Log();
  // The limit was met (by a thread's stack, not the test switch).
  EXPECT_NE(d.Output().find("(Resource temporarily unavailable); going on without it"), std::string::npos)
      << d.Log();
  // The file is written by cp, which fails when its close does: the close writes the file's
  // cached data, and a close refused memory answers ENOMEM (a shell's redirection would not say so).
  bool writtenUnder = false;
  const std::string underSource = dir + "/under.txt";
  orv::test::WriteFileBytes(underSource, "under the limit\n");
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"stat", mnt}, {"ls", mnt}, {"cp", underSource, mnt + "/under.txt"}}) {
    const auto r = RunCommand(argv, 30);
    EXPECT_NE(r.exitCode, -1) << argv[0] << " was left waiting\n" << d.Log();
    if (r.exitCode > 0) {
      EXPECT_TRUE(OnlyRefusedForResources(r.err)) << argv[0] << ": " << r.err;
    }
    writtenUnder = argv[0] == "cp" && r.exitCode == 0;
  }
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(d.Pid(), true));
  fs::remove(noWorkers);
  orv::test::WriteFileBytes(mnt + "/after.txt", "served on\n");
  EXPECT_EQ(ReadFileBytes(mnt + "/after.txt"), "served on\n");
  ASSERT_EQ(::kill(d.Pid(), SIGTERM), 0);
  EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
  EXPECT_FALSE(Mounted(mnt));
  EXPECT_FALSE(Mounted(other));
  auto again = StartDaemon(kMedia[0], 'T', mnt);
  EXPECT_EQ(ReadFileBytes(mnt + "/after.txt"), "served on\n");
  if (writtenUnder) {
    const bool there = fs::exists(mnt + "/under.txt");
    EXPECT_TRUE(there) << d.Log() << again->Log();
    if (there) {
      EXPECT_EQ(ReadFileBytes(mnt + "/under.txt"), "under the limit\n") << d.Log() << again->Log();
    }
  }
  EXPECT_EQ(Unmount(*again, mnt), 0) << again->Log();
}

// The volume timer whose arm the system refuses memory (a test switch refuses it where it is
// set): at the volume's mount, or at a tick once the daemon has served a while. When memory is
// had again the timer is set again: a file closed and then left alone is written back by the idle
// write-back (asked of the daemon, and there after kill -9 and a remount).
TEST(ThreadsFuseTest, AVolumeTimerRefusedMemoryIsSetAgainAndWritesTheIdleVolumeBack) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* name;
    bool atTheMount;   // else once the daemon serves
  };
  int n = 0;
  for (const Case& c : {Case{"refused at the mount", true}, Case{"refused at a tick", false}}) {
    SCOPED_TRACE(c.name);
    const char letter = static_cast<char>('T' + n++);
    const std::string dir = orv::test::MakeTempDir();
    const std::string refuse = dir + "/no-memory", refused = "memory could not be had for the volume's timer";
    if (c.atTheMount) orv::test::WriteFileBytes(refuse, "the volume's timer\n");
    ::setenv("ORV_MEMORY_FAULT_FILE", refuse.c_str(), 1);
    Served s = Serve(dir, kMedia[0], letter);
    ::unsetenv("ORV_MEMORY_FAULT_FILE");
    if (!c.atTheMount) orv::test::WriteFileBytes(refuse, "the volume's timer\n");
    ASSERT_TRUE(s.daemon->WaitFor(refused, 10)) << s.daemon->Output();
    fs::remove(refuse);
    std::string settings;
    EXPECT_TRUE(IdleFileWrittenBack(letter, s.mnt, &settings)) << settings << s.daemon->Output();
    ASSERT_EQ(::kill(s.daemon->Pid(), SIGKILL), 0);
    s.daemon->WaitExit(60);
    RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", s.mnt}, 10);
    ExpectIdleFileAfterRemount(letter, s.mnt);
  }
}

// Memory refused while the drive is asked about its medium (a test switch refuses it where the
// drive answers, as a drive that cannot get the memory for its answer would): at the change check
// every request makes, or at the verify that a drive not ready for a moment asks for (its device
// record, refused from before that moment until after the verifies of the requests below). Each request of that time fails for want of memory, and none takes the refusal for
// another medium in the drive: the volume stays. A file held open for writing across the refusals
// is written on and closed and, with another closed before, reads back; the unmount writes both
// (exit 0), and they are there after a remount.
TEST(ThreadsFuseTest, MemoryRefusedWhileTheDriveIsAskedForItsMediumKeepsTheVolume) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* name;
    const char* refused;   // the switch file's points
    bool notReadyFirst;    // the drive not ready a moment first: the next request verifies
  };
  int row = 0;
  for (const Case& c : {Case{"at the change check", "the drive's media-change check\nthe drive's device record\n", false},
                        Case{"at the verify after the drive was not ready", "the drive's device record\n", true}}) {
    SCOPED_TRACE(c.name);
    const char letter = static_cast<char>('T' + row++);
    const std::string dir = orv::test::MakeTempDir();
    const std::string refuse = dir + "/no-memory";
    ::setenv("ORV_MEMORY_FAULT_FILE", refuse.c_str(), 1);
    Served s = Serve(dir, kMedia[0], letter);
    ::unsetenv("ORV_MEMORY_FAULT_FILE");
    orv::test::WriteFileBytes(s.mnt + "/before.txt", "closed before\n");
    const int held = ::open((s.mnt + "/held.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(held, 0) << strerror(errno);
    ASSERT_EQ(::write(held, "first half, ", 12), 12);
    orv::test::WriteFileBytes(refuse, c.refused);
    if (c.notReadyFirst) {
      s.drive->AddFault(vdrive::Fault{vdrive::FaultKind::NotReady, std::nullopt, {}, 1});
      const auto r = RunCommand({"touch", s.mnt + "/while-not-ready"}, 30);
      EXPECT_NE(r.exitCode, 0) << "a drive that is not ready took a create\n" << s.daemon->Output();
      s.drive->ClearFaults();
    }
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"stat", s.mnt + "/absent-1"},
                                                 {"touch", s.mnt + "/new-1"},
                                                 {"mkdir", s.mnt + "/folder-1"},
                                                 {"cat", s.mnt + "/before.txt"}}) {
      SCOPED_TRACE(argv[0]);
      const auto r = RunCommand(argv, 30);
      EXPECT_NE(r.exitCode, -1) << argv[0] << " was left waiting\n" << s.daemon->Output();
      // stat of an absent name fails either way; the others only for want of memory.
      if (r.exitCode > 0 && argv[0] != "stat") {
        EXPECT_TRUE(OnlyRefusedForResources(r.err)) << r.err << s.daemon->Output();
      }
    }
    EXPECT_TRUE(s.daemon->WaitFor("memory could not be had for a request to the drive", 10)) << s.daemon->Output();
    fs::remove(refuse);
    EXPECT_EQ(::write(held, "second half\n", 12), 12) << strerror(errno) << s.daemon->Output();
    EXPECT_EQ(::close(held), 0) << strerror(errno) << s.daemon->Output();
    EXPECT_EQ(ReadFileBytes(s.mnt + "/before.txt"), "closed before\n") << s.daemon->Output();
    EXPECT_EQ(ReadFileBytes(s.mnt + "/held.txt"), "first half, second half\n") << s.daemon->Output();
    EXPECT_EQ(s.daemon->Output().find("the medium left the drive"), std::string::npos) << s.daemon->Output();
    EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
    auto again = StartDaemon(kMedia[0], letter, s.mnt);
    EXPECT_EQ(ReadFileBytes(s.mnt + "/before.txt"), "closed before\n") << again->Log();
    EXPECT_EQ(ReadFileBytes(s.mnt + "/held.txt"), "first half, second half\n") << again->Log();
    EXPECT_EQ(Unmount(*again, s.mnt), 0) << again->Log();
  }
}

// Memory refused while a request of the control socket has the drive's medium probed (a test
// switch refuses the medium's track table): each request fails for want of memory, told in the
// log, and the daemon serves on. A format probes once it gave the volume up; the info of the
// drive, without a volume then, probes for its answer. Once memory is there again the drive is
// described and the volume, mounted afresh, holds the file written before.
TEST(ThreadsFuseTest, MemoryRefusedWhileAControlRequestProbesTheMediumFailsThatRequestOnly) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string refuse = dir + "/no-memory";
  ::setenv("ORV_MEMORY_FAULT_FILE", refuse.c_str(), 1);
  Served s = Serve(dir, kMedia[2], 'T');
  ::unsetenv("ORV_MEMORY_FAULT_FILE");
  orv::test::WriteFileBytes(s.mnt + "/kept.txt", "written before\n");
  orv::test::WriteFileBytes(refuse, "the medium's track table\n");
  struct Case {
    std::vector<std::string> args;
    const char* refusedAt;   // where the daemon tells the refusal
  };
  for (const Case& c : {Case{{"format", "T", "--class", "2", "--udf", "2.01"}, "the probe of a medium"},
                        Case{{"info", "T"}, "a control request"}}) {
    SCOPED_TRACE(c.args[0]);
    const size_t from = s.daemon->Output().size();
    const auto r = RunQmcmd(c.args, 60);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err << s.daemon->Output();
    EXPECT_TRUE(s.daemon->WaitFor(std::string("memory could not be had for ") + c.refusedAt, 10, from))
        << s.daemon->Output();
  }
  fs::remove(refuse);
  const auto info = RunQmcmd({"info", "T"}, 60);
  EXPECT_EQ(info.exitCode, 0) << info.out << info.err << s.daemon->Output();
  EXPECT_NE(info.out.find("medium: "), std::string::npos) << info.out;
  EXPECT_EQ(ReadFileBytes(s.mnt + "/kept.txt"), "written before\n") << s.daemon->Output();
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

// A drive handed to the running daemon while the system refuses it threads is refused naming the
// threads, not as by a daemon that is ending, and the daemon's own drive is served on. Once
// threads start again the same hand-over is served.
TEST(ThreadsFuseTest, ADriveHandedOverWhileNoThreadCanBeStartedIsRefusedWithItsReason) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string refuse = dir + "/no-threads", orvqm = std::string(ORV_BINARY_DIR) + "/bin/orvqm";
  ::setenv("ORV_THREAD_FAULT_FILE", refuse.c_str(), 1);
  Served s = Serve(dir, kMedia[0], 'T');
  ::unsetenv("ORV_THREAD_FAULT_FILE");
  fs::create_directories(dir + "/g/mnt");
  const auto g = ReadyDrive(dir + "/g", kMedia[0], 'G');
  const std::string mntG = dir + "/g/mnt";
  s.daemon->AlsoServes(mntG);

  orv::test::WriteFileBytes(refuse, "");
  auto r = RunCommand({orvqm, "--mount", "G=" + mntG}, 60);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Refused at the connection (no thread serves it) or at the drive's session: either way the
  // answer names the threads.
  EXPECT_TRUE(r.err.find("drive G is not served: the daemon cannot start the drive's threads") != std::string::npos ||
              r.err.find("closed the connection without an answer but did not end (it may be unable to start threads") !=
                  std::string::npos)
      << r.err;
  // Never first told as a daemon that ends: it goes on.
  EXPECT_EQ(r.err.find("the running daemon is ending"), std::string::npos) << r.err;
  EXPECT_FALSE(Mounted(mntG));
  EXPECT_TRUE(Mounted(s.mnt));

  fs::remove(refuse);
  r = RunCommand({orvqm, "--mount", "G=" + mntG}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err << s.daemon->Output();
  EXPECT_TRUE(Mounted(mntG));
  r = RunCommand({orv::test::FindTool("fusermount3"), "-u", mntG}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
}

// Threads refused while the daemon starts: every start from the mount of its volume to the
// session's start (a second drive, held by this process, keeps the daemon waiting between the
// two), the thread that waits for signals alone, the volume timer's alone. A file closed and then
// left alone is written back by the volume's idle timer (it is there after kill -9 and a
// remount), and SIGTERM ends the daemon, writing back. Where the timer thread cannot be started
// at all the drive is not served, as a drive whose session's threads are refused.
TEST(ThreadsFuseTest, ThreadsRefusedWhileTheDaemonStartsLeaveTheIdleWriteBackAndSignalsWorking) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* name;
    const char* refused;   // the fault file's lines: the purposes refused, "" every start
    bool untilTheSessions;  // refused from the start until the volume is mounted, then lifted
    bool served;
    bool endedBySignal;     // else by kill -9, after the idle write-back
  };
  int n = 0;
  for (const Case& c : {Case{"every start refused from the mount to the session's start", "", true, true, false},
                        Case{"every start refused from the mount to the session's start, then SIGTERM", "", true, true,
                             true},
                        Case{"the thread that waits for signals refused", "the signals\n", false, true, true},
                        Case{"the volume timer's thread refused", "the timers\n", false, false, false}}) {
    SCOPED_TRACE(c.name);
    // Drives of their own for each case: T and K, then U and L, ...
    const char letter = static_cast<char>('T' + n), second = static_cast<char>('K' + n);
    const std::string T(1, letter);
    ++n;
    const std::string dir = orv::test::MakeTempDir();
    const std::string refuse = dir + "/no-threads", mnt = dir + "/mnt", other = dir + "/other";
    ReadyDrive(dir, kMedia[0], letter);
    auto held = BlankDrive("dvd-ram", second);
    if (c.untilTheSessions) held->Reserve();
    fs::create_directories(mnt);
    fs::create_directories(other);
    orv::test::WriteFileBytes(refuse, c.refused);
    ::setenv("ORV_THREAD_FAULT_FILE", refuse.c_str(), 1);
    Daemon d({{letter, mnt}, {second, other}});
    ::unsetenv("ORV_THREAD_FAULT_FILE");
    if (c.untilTheSessions) {
      ASSERT_TRUE(d.WaitFor("drive " + T + " mounted on")) << d.Log();
      ASSERT_TRUE(d.WaitFor("waiting up to")) << d.Log();
      fs::remove(refuse);
      held->Release();
    }
    if (!c.served) {
      EXPECT_EQ(d.WaitExit(60), 1) << d.Log();
      EXPECT_NE(d.Output().find("drive " + T + " is not served: its threads cannot be started"), std::string::npos)
          << d.Log();
      EXPECT_FALSE(Mounted(mnt));
      continue;
    }
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    // The idle write-back leaves nothing unwritten (asked of the daemon, bounded).
    std::string settings;
    EXPECT_TRUE(IdleFileWrittenBack(letter, mnt, &settings)) << settings << d.Log();
    if (c.endedBySignal) {
      ASSERT_EQ(::kill(d.Pid(), SIGTERM), 0);
      EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
    } else {
      ASSERT_EQ(::kill(d.Pid(), SIGKILL), 0);
      d.WaitExit(60);
    }
    for (const std::string& m : {mnt, other}) RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", m}, 10);
    ExpectIdleFileAfterRemount(letter, mnt);
  }
}

}  // namespace
}  // namespace orv::driver::test
