// The orvqm daemon in a child process, for the benchmarks: started on one drive and waited for
// (bounded) until its standard error says the mount stands; stopped with SIGTERM, which dismounts
// and writes the volume back, and waited for.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orv::bench {

struct OrvqmDaemon {
  pid_t pid = -1;
  int err = -1;
  bool Start(const std::string& bin, const std::string& mountArg) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 2);
      close(fds[0]);
      execl(bin.c_str(), "orvqm", "--mount", mountArg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    err = fds[0];
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.find("mounted on") == std::string::npos) {
      pollfd p{err, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[256];
      const ssize_t n = read(err, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // The daemon's exit status (-1 when it was not running).
  int Stop() {
    int st = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, &st, 0);
    }
    if (err >= 0) close(err);
    pid = -1;
    err = -1;
    return st;
  }
  ~OrvqmDaemon() { Stop(); }
};

}  // namespace orv::bench
