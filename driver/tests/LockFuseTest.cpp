// Byte-range locks through the mounted daemon, between real processes: fcntl record locks and
// flock conflict as POSIX says, a locker that waits for another's lock holds up nothing else on
// the mount (other processes read, list and write meanwhile), it gets the lock when the holder
// unlocks or closes, and a signal ends its wait with EINTR.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"

namespace orv::driver::test {
namespace {

using namespace std::chrono_literals;

// A child process running `body` (its return value is the exit status).
pid_t Child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status, waited for at most `seconds`; -1 when it has not ended by then
// (it is killed).
int ExitOf(pid_t pid, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Waits (bounded) until the process sleeps inside the system call `number`: it is then waiting
// for the daemon's answer.
bool BlockedIn(pid_t pid, long number) {
  const std::string prefix = std::to_string(number) + " ";
  for (int i = 0; i < 500; ++i) {
    const std::string sys = orv::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/syscall");
    if (sys.compare(0, prefix.size(), prefix) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Whether the kernel keeps a lock of the file itself (/proc/locks lists it): a lock the daemon
// serves is not there.
bool KernelKeepsALockOf(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return true;
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return orv::test::ReadFileBytes("/proc/locks").find(key) != std::string::npos;
}

int Lock(int fd, int cmd, short type, off_t start, off_t len) {
  struct flock l{};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = len;
  return fcntl(fd, cmd, &l) == 0 ? 0 : errno;
}

class LockFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    ORV_REQUIRE_TOOL("mkudffs");
    dir = orv::test::MakeTempDir();
    AllowWrites();
    auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram", 'L');
    {
      Volume v(drive, 'L');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      for (const char* name : {"locked.bin", "other.bin"}) {
        ASSERT_TRUE(AddFile(v, "/", name));
        ASSERT_EQ(WriteWhole(v, std::string("/") + name, other, 65536, false), nt::STATUS_SUCCESS);
      }
      ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    RestoreSettings();
    WritableSettingsInTheHive();
    mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    daemon = std::make_unique<Daemon>('L', mnt);
    ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
    file = mnt + "/locked.bin";
  }
  void TearDown() override {
    if (!daemon) return;
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(daemon->WaitExit(), 0) << daemon->Log();
  }
  // What another process does on the mount while a locker waits, bounded: it must not hang.
  void OtherIoGoesOn() {
    const auto cat = orv::test::RunCommand({orv::test::FindTool("cat"), mnt + "/other.bin"}, 20);
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.out, other);
    const auto ls = orv::test::RunCommand({orv::test::FindTool("ls"), mnt}, 20);
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("other.bin"), std::string::npos);
    const auto write =
        orv::test::RunCommand({"/bin/sh", "-c", "echo written-meanwhile > '" + mnt + "/meanwhile.txt'"}, 20);
    EXPECT_EQ(write.exitCode, 0) << write.err;
  }

  std::string dir, mnt, file;
  const std::string other = RandomBytes(50000, 7);
  std::unique_ptr<Daemon> daemon;
};

TEST_F(LockFuseTest, RecordLocksOfTwoProcessesConflictAsPosixSays) {
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(Lock(fd, F_SETLK, F_WRLCK, 0, 100), 0);
  ASSERT_EQ(Lock(fd, F_SETLK, F_RDLCK, 200, 0), 0);   // from 200 to the end, shared
  EXPECT_FALSE(KernelKeepsALockOf(fd));               // the daemon's driver keeps them
  const pid_t holder = getpid();
  // Another process: a conflict is EAGAIN, F_GETLK names the holder's lock, a range beside it
  // is granted, shared beside shared too; reads and writes are never held back (advisory).
  const pid_t second = Child([&] {
    const int f = ::open(file.c_str(), O_RDWR);
    if (f < 0) return 10;
    if (Lock(f, F_SETLK, F_WRLCK, 50, 10) != EAGAIN) return 11;
    if (Lock(f, F_SETLK, F_RDLCK, 99, 1) != EAGAIN) return 12;
    struct flock q{};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    q.l_start = 10;
    q.l_len = 5;
    if (fcntl(f, F_GETLK, &q) != 0 || q.l_type != F_WRLCK || q.l_start != 0 || q.l_len != 100 || q.l_pid != holder)
      return 13;
    q = {};
    q.l_type = F_RDLCK;
    q.l_whence = SEEK_SET;
    q.l_start = 100;
    q.l_len = 100;
    if (fcntl(f, F_GETLK, &q) != 0 || q.l_type != F_UNLCK) return 14;
    if (Lock(f, F_SETLK, F_WRLCK, 100, 100) != 0) return 15;
    if (Lock(f, F_SETLK, F_RDLCK, 300, 10) != 0) return 16;
    if (Lock(f, F_SETLK, F_WRLCK, 300, 10) != EAGAIN) return 17;
    char b[10];
    if (pread(f, b, sizeof b, 0) != 10 || pwrite(f, b, sizeof b, 20) != 10) return 18;
    return 0;
  });
  EXPECT_EQ(ExitOf(second), 0);
  // The other process's locks went with it; the holder's own overlapping request replaces its
  // lock (an upgrade), and an unlock of the middle leaves both ends held.
  ASSERT_EQ(Lock(fd, F_SETLK, F_WRLCK, 0, 400), 0);
  ASSERT_EQ(Lock(fd, F_SETLK, F_UNLCK, 100, 100), 0);
  const pid_t third = Child([&] {
    const int f = ::open(file.c_str(), O_RDONLY);
    if (f < 0) return 10;
    if (Lock(f, F_SETLK, F_RDLCK, 100, 100) != 0) return 11;
    if (Lock(f, F_SETLK, F_RDLCK, 99, 1) != EAGAIN) return 12;
    if (Lock(f, F_SETLK, F_RDLCK, 200, 1) != EAGAIN) return 13;
    return 0;
  });
  EXPECT_EQ(ExitOf(third), 0);
  ::close(fd);
}

TEST_F(LockFuseTest, AWaitingLockerHoldsUpNothingElseAndGetsTheLockWhenItIsFreed) {
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(Lock(fd, F_SETLK, F_WRLCK, 0, 0), 0);
  // Freed by an unlock.
  pid_t waiter = Child([&] {
    const int f = ::open(file.c_str(), O_RDWR);
    return f < 0 ? 10 : Lock(f, F_SETLKW, F_WRLCK, 0, 10) == 0 ? 0 : 11;
  });
  ASSERT_TRUE(BlockedIn(waiter, SYS_fcntl));
  OtherIoGoesOn();
  EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0);   // still waiting
  ASSERT_EQ(Lock(fd, F_SETLK, F_UNLCK, 0, 0), 0);
  EXPECT_EQ(ExitOf(waiter), 0);

  // Freed by the holder's close of another descriptor of the file (POSIX drops them all).
  ASSERT_EQ(Lock(fd, F_SETLK, F_RDLCK, 0, 0), 0);
  waiter = Child([&] {
    const int f = ::open(file.c_str(), O_RDWR);
    return f < 0 ? 10 : Lock(f, F_SETLKW, F_WRLCK, 5, 1) == 0 ? 0 : 11;
  });
  ASSERT_TRUE(BlockedIn(waiter, SYS_fcntl));
  const int second = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(second, 0);
  ::close(second);
  EXPECT_EQ(ExitOf(waiter), 0);

  // A signal ends the wait with EINTR; the lock stays the holder's.
  ASSERT_EQ(Lock(fd, F_SETLK, F_WRLCK, 0, 0), 0);
  waiter = Child([&] {
    struct sigaction sa{};
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, nullptr);   // no SA_RESTART
    const int f = ::open(file.c_str(), O_RDWR);
    return f < 0 ? 10 : Lock(f, F_SETLKW, F_WRLCK, 0, 10) == EINTR ? 0 : 11;
  });
  ASSERT_TRUE(BlockedIn(waiter, SYS_fcntl));
  kill(waiter, SIGUSR1);
  EXPECT_EQ(ExitOf(waiter), 0);
  const pid_t tester = Child([&] {
    const int f = ::open(file.c_str(), O_RDWR);
    return f < 0 ? 10 : Lock(f, F_SETLK, F_WRLCK, 0, 10) == EAGAIN ? 0 : 11;
  });
  EXPECT_EQ(ExitOf(tester), 0);
  ::close(fd);
}

TEST_F(LockFuseTest, FlockConflictsWaitsAndKeepsApartFromRecordLocks) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(flock(fd, LOCK_EX), 0) << strerror(errno);
  EXPECT_FALSE(KernelKeepsALockOf(fd));
  const pid_t tries = Child([&] {
    const int f = ::open(file.c_str(), O_RDWR);
    if (f < 0) return 10;
    if (flock(f, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 11;
    // Record locks are another family: granted beside the flock.
    if (Lock(f, F_SETLK, F_WRLCK, 0, 0) != 0) return 12;
    return 0;
  });
  EXPECT_EQ(ExitOf(tries), 0);
  const pid_t waiter = Child([&] {
    const int f = ::open(file.c_str(), O_RDONLY);
    return f < 0 ? 10 : flock(f, LOCK_SH) == 0 ? 0 : 11;
  });
  ASSERT_TRUE(BlockedIn(waiter, SYS_flock));
  OtherIoGoesOn();
  EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0);
  ASSERT_EQ(flock(fd, LOCK_UN), 0);
  EXPECT_EQ(ExitOf(waiter), 0);
  // The last close of a description gives its flock up.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ::close(fd);
  const pid_t after = Child([&] {
    const int f = ::open(file.c_str(), O_RDONLY);
    return f < 0 ? 10 : flock(f, LOCK_EX | LOCK_NB) == 0 ? 0 : 11;
  });
  EXPECT_EQ(ExitOf(after), 0);
}

// A program that rewrote the disc asks the system to forget it (BLKFLSBUF on the mount's root):
// the drive's volumes are invalidated, a file held open fails from then on, and every new look
// reads the medium afresh. Only root may ask; another user gets EPERM and nothing changes. As a
// block device's buffers are, the volume is written back first: files closed but not yet
// committed (a folder of them) are on the medium the next look reads, and after a remount.
TEST_F(LockFuseTest, AnInvalidationOfTheMountsVolumesIsRootsAndMountsAfresh) {
  std::map<std::string, std::string> closed;
  for (int i = 0; i < 20; ++i) closed["/closed/f" + std::to_string(i)] = RandomBytes(100 + 977 * i, 700 + i);
  ASSERT_EQ(::mkdir((mnt + "/closed").c_str(), 0755), 0) << strerror(errno);
  for (const auto& [path, bytes] : closed) orv::test::WriteFileBytes(mnt + path, bytes);
  const int held = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(held, 0) << strerror(errno);
  const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0) << strerror(errno);
  const pid_t stranger = Child([&] {   // another user, with the mount's root handed over
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    return ioctl(root, BLKFLSBUF, 0) != 0 && errno == EPERM ? 0 : 12;
  });
  EXPECT_EQ(ExitOf(stranger), 0);
  char b[16];
  EXPECT_EQ(pread(held, b, sizeof b, 0), static_cast<ssize_t>(sizeof b));   // nothing changed
  EXPECT_EQ(ioctl(root, BLKFLSBUF, 0), 0) << strerror(errno);
  EXPECT_TRUE(daemon->WaitFor("the volumes are invalidated: done")) << daemon->Log();
  EXPECT_LT(pread(held, b, sizeof b, 0), 0);   // the handle of the invalidated volume
  ::close(held);
  ::close(root);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/other.bin"), other);   // mounted afresh
  const auto content = [&](const std::string& path) {
    return std::filesystem::exists(mnt + path) ? orv::test::ReadFileBytes(mnt + path) : std::string("(missing)");
  };
  for (const auto& [path, bytes] : closed) EXPECT_EQ(content(path), bytes) << path;
  orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  ASSERT_EQ(daemon->WaitExit(), 0) << daemon->Log();
  daemon = std::make_unique<Daemon>('L', mnt);
  ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
  for (const auto& [path, bytes] : closed) EXPECT_EQ(content(path), bytes) << path;
}

// A volume served for reading (a read-only mount): every descriptor there reads, so its record
// locks are shared ones, which the kernel keeps itself; the close of a file then tells the daemon
// nothing. The locks keep POSIX's rules all the same: another process sees them and shares them,
// and the holder's close of any descriptor of the file gives up its locks on it.
TEST(ReadOnlyLockFuseTest, RecordLocksOfAVolumeServedForReadingKeepPosixsRules) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  const auto made = orv::test::RunCommand(
      {orv::test::FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/r.iso", src});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  DriveWithImage(dir + "/r.iso", "dvd-rom", 'R');
  const std::string mnt = dir + "/mnt", file = mnt + "/a2049.bin";
  std::filesystem::create_directories(mnt);
  Daemon daemon('R', mnt);
  ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(Lock(fd, F_SETLK, F_RDLCK, 0, 100), 0);
  EXPECT_TRUE(KernelKeepsALockOf(fd));
  const pid_t holder = getpid();
  // What another process finds: -1 its own shared lock refused, 1 the holder's lock, 0 none.
  auto seen = [&] {
    const pid_t other = Child([&] {
      const int f = ::open(file.c_str(), O_RDONLY);
      if (f < 0 || Lock(f, F_SETLK, F_RDLCK, 50, 10) != 0) return 10;
      struct flock l{};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      l.l_len = 100;
      if (fcntl(f, F_GETLK, &l) != 0) return 11;
      if (l.l_type == F_UNLCK) return 0;
      return l.l_type == F_RDLCK && l.l_pid == holder && l.l_start == 0 && l.l_len == 100 ? 1 : 12;
    });
    return ExitOf(other);
  };
  EXPECT_EQ(seen(), 1);
  // Reading goes on under the lock, through other descriptors too.
  EXPECT_EQ(orv::test::ReadFileBytes(file), orv::test::ReadFileBytes(src + "/a2049.bin"));
  EXPECT_EQ(seen(), 0);   // the read above opened and closed a descriptor of the file
  ASSERT_EQ(Lock(fd, F_SETLK, F_RDLCK, 0, 100), 0);
  EXPECT_EQ(seen(), 1);
  ::close(fd);
  EXPECT_EQ(seen(), 0);
}

}  // namespace
}  // namespace orv::driver::test
