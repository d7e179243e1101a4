// The orvqm daemon as a child process of a FUSE test, and what such tests check first.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace orv::driver::test {

inline bool FuseUsable() {
  return geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 && !orv::test::FindTool("fusermount3").empty();
}

#define REQUIRE_FUSE()                                                             \
  do {                                                                             \
    if (!FuseUsable()) {                                                           \
      if (orv::test::UnderCI()) FAIL() << "FUSE is not usable (root, /dev/fuse)";  \
      GTEST_SKIP() << "FUSE is not usable here (root and /dev/fuse needed)";       \
    }                                                                              \
  } while (0)

inline bool Mounted(const std::string& dir) {
  const std::string info = orv::test::ReadFileBytes("/proc/self/mountinfo");
  return info.find(" " + dir + " ") != std::string::npos;
}

// The daemon as a child process; its standard error is read to know when the mount stands.
class Daemon {
 public:
  Daemon(char letter, const std::string& dir) : Daemon(std::vector<std::pair<char, std::string>>{{letter, dir}}) {}
  // One daemon serving several drives (`--mount L=DIR` each).
  explicit Daemon(const std::vector<std::pair<char, std::string>>& mounts) {
    std::vector<std::string> args = {"orvqm"};
    for (const auto& [letter, dir] : mounts) {
      FDirs.push_back(dir);
      args.push_back("--mount");
      args.push_back(std::string(1, letter) + "=" + dir);
    }
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The log is read only while a test waits for a line of it: a daemon that says much while the
    // test is inside a request of the mount must not block on a full pipe (the request would then
    // never be answered).
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 2);
      close(fds[0]);
      const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/orvqm";
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    FErr = fds[0];
  }
  ~Daemon() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      for (const auto& dir : FDirs) orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", dir}, 10);
    }
    if (FErr >= 0) close(FErr);
  }
  // A folder the daemon serves besides those it was started with (a drive handed to it later):
  // unmounted too when the daemon is killed at the end of a failed test.
  void AlsoServes(const std::string& dir) { FDirs.push_back(dir); }
  // Waits (bounded) for a line of the daemon's standard error that holds `text`, said at or after
  // offset `from` of Output().
  bool WaitFor(const std::string& text, int seconds = 30, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (FOut.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{FErr, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[512];
      const ssize_t n = read(FErr, buf, sizeof buf);
      if (n <= 0) return FOut.find(text, from) != std::string::npos;
      FOut.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // What the daemon has said, with what it says within `seconds` more read in.
  const std::string& OutputAfter(int seconds) {
    WaitFor(std::string(1, '\0'), seconds);   // never said: reads until the bound
    return FOut;
  }
  // Waits (bounded) for the daemon to end; its exit status, or -1 after the bound.
  int WaitExit(int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      int st = 0;
      if (waitpid(FPid, &st, WNOHANG) == FPid) {
        FPid = -1;
        // What it said last (why it ended so) is read in, for the message of a failed check.
        WaitFor(std::string(1, '\0'), 2);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  pid_t Pid() const { return FPid; }
  const std::string& Output() const { return FOut; }
  // What the daemon has said, with what already waits in the pipe read in, without waiting: for
  // the message of a failed check (Output() holds only what a wait read).
  const std::string& Log() {
    for (char buf[4096]; FErr >= 0;) {
      pollfd p{FErr, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      const ssize_t n = read(FErr, buf, sizeof buf);
      if (n <= 0) break;
      FOut.append(buf, static_cast<size_t>(n));
    }
    return FOut;
  }

 private:
  std::vector<std::string> FDirs;
  pid_t FPid = -1;
  int FErr = -1;
  std::string FOut;
};


}  // namespace orv::driver::test
