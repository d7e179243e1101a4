// What the control centre's process tests run beside them: a child program whose output the test
// reads with the time it arrived, and a virtual X display (Xvfb) on which a user's keys reach
// the child's real windows (xdotool).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace orv::driver::test {

// A child process whose standard error (and output) the test reads line by line, with the time
// each piece arrived. `env` is set in the child on top of the test's environment; without a
// DISPLAY in it the child draws off screen.
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    FOut = fds[0];
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }
  // Waits (bounded) for `text` after offset `from` of what was said; the time it arrived, or
  // nothing.
  std::optional<std::chrono::steady_clock::time_point> WaitFor(const std::string& text, std::chrono::milliseconds bound,
                                                               size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (FSaid.size() < from || FSaid.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{FOut, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[512];
      const ssize_t n = read(FOut, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      FSaid.append(buf, static_cast<size_t>(n));
    }
    return std::chrono::steady_clock::now();
  }
  int WaitExit(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(FPid, &st, WNOHANG) == FPid) {
        FPid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      char buf[512];
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        const ssize_t n = read(FOut, buf, sizeof buf);
        if (n > 0) FSaid.append(buf, static_cast<size_t>(n));
      }
    }
    return -1;
  }
  // What the child said so far, with what is waiting in the pipe read now (without waiting).
  const std::string& Said() {
    char buf[512];
    for (pollfd p{FOut, POLLIN, 0}; FOut >= 0 && poll(&p, 1, 0) > 0;) {
      const ssize_t n = read(FOut, buf, sizeof buf);
      if (n <= 0) break;
      FSaid.append(buf, static_cast<size_t>(n));
    }
    return FSaid;
  }
  // "running", or how the child ended (what a failure says of a window that never came).
  std::string State() {
    int st = 0;
    if (FPid > 0 && waitpid(FPid, &st, WNOHANG) == FPid) {
      FPid = -1;
      FEnded = WIFEXITED(st) ? "ended with exit code " + std::to_string(WEXITSTATUS(st))
                             : "ended by signal " + std::to_string(WTERMSIG(st));
    }
    return FPid > 0 ? "running" : FEnded;
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FSaid;
  std::string FEnded = "ended";
};

// A virtual X display of its own (Xvfb picks a free number), ended with the object.
class TVirtualDisplay {
 public:
  TVirtualDisplay() {
    const std::string xvfb = orv::test::FindTool("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: without it the server resets each time its last client leaves (after every
      // xdotool call while no program is connected). Under load a reset cost the server most of a
      // second (a quarter of the connections served), and a reset rebuilds the listening sockets:
      // with the socket file gone, the next client hung. Programs were turned away ("could not
      // connect to display") by a live server of these tests under load.
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
            "1024x768x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display's number once it takes connections.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) FName = ":" + number.substr(0, number.find('\n'));
  }
  TVirtualDisplay(const TVirtualDisplay&) = delete;
  TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;
  ~TVirtualDisplay() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  // ":N", or empty when no display could be started.
  const std::string& Name() const { return FName; }

  // xdotool on this display; its result.
  orv::test::CommandResult Xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {orv::test::FindTool("env"), "DISPLAY=" + FName, orv::test::FindTool("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv::test::RunCommand(argv, 30);
  }
  // Waits (bounded) for a shown window of `pid` whose title is `title`; its id, or empty.
  std::string WaitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds bound) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    do {
      const auto r = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
      if (r.exitCode == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
      orv::test::RunEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return std::string();
  }
  // The titles of the shown windows of `pid`, one a line (what a failure shows).
  std::string Windows(pid_t pid) const {
    const auto r = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", ".", "getwindowname", "%@"});
    return r.out;
  }
  // A user's key on a window: the window takes the focus, then the key is pressed and released
  // on the keyboard (XTEST), as a real key reaches it.
  bool Press(const std::string& window, const std::string& key) const {
    if (Xdotool({"windowfocus", "--sync", window}).exitCode != 0) return false;
    return Xdotool({"key", "--clearmodifiers", key}).exitCode == 0;
  }
  // Answers the window `window` of `pid` with `key`, pressed again (as a user would) while the
  // window still shows a while after it: a window just mapped may not take keys yet. True once
  // the window is gone, within the bound.
  bool Answer(pid_t pid, const std::string& window, const std::string& key, std::chrono::milliseconds bound) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    const auto shown = [&] {
      const auto r = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "."});
      return ("\n" + r.out).find("\n" + window + "\n") != std::string::npos;
    };
    while (std::chrono::steady_clock::now() < end) {
      if (!shown()) return true;
      Press(window, key);
      const auto again = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(3));
      while (std::chrono::steady_clock::now() < again && shown())
        orv::test::RunEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return !shown();
  }

 private:
  pid_t FPid = -1;
  std::string FName;
};

// Skips the test when the display or xdotool is missing, or fails it under CI=true.
#define ORV_REQUIRE_DISPLAY(display)                                                       \
  do {                                                                                     \
    ORV_REQUIRE_TOOL("Xvfb");                                                              \
    ORV_REQUIRE_TOOL("xdotool");                                                           \
    ASSERT_FALSE((display).Name().empty()) << "Xvfb did not start a display";              \
  } while (0)

}  // namespace orv::driver::test
