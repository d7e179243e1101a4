// A bare FUSE server in a child process, for the benchmarks: the floor of what any file system
// served through FUSE can reach on this machine, measured beside ours in the same run.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orv::bench {

inline bool IsMounted(const std::string& dir) {
  std::FILE* f = std::fopen("/proc/self/mountinfo", "r");
  if (!f) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, (" " + dir + " ").c_str()) != nullptr;
  std::fclose(f);
  return found;
}

// Serves `ops` on `where` from a forked child until Stop. `setup` runs in the child before the
// mount; `options` are the mount options (-o); `threads` 1 runs the single-threaded loop, as
// orvqm does per volume. `atEnd` runs in the child after the unmount (e.g. to print counters).
struct BareServer {
  pid_t pid = -1;
  std::string dir;
  bool Start(const fuse_lowlevel_ops& ops, const std::string& where, const std::string& options, int threads,
             const std::function<void()>& setup = {}, const std::function<void()>& atEnd = {}) {
    dir = where;
    std::fflush(stdout);  // the child must not print the parent's buffered lines again
    pid = fork();
    if (pid == 0) {
      if (setup) setup();
      const char* args[] = {"bare", "-o", options.c_str(), nullptr};
      fuse_args fa = FUSE_ARGS_INIT(3, const_cast<char**>(args));
      fuse_session* se = fuse_session_new(&fa, &ops, sizeof ops, nullptr);
      if (!se || fuse_session_mount(se, dir.c_str()) != 0) _exit(1);
      if (threads > 1) {
        fuse_loop_config* cfg = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(cfg, static_cast<unsigned>(threads));
        fuse_session_loop_mt(se, cfg);
      } else {
        fuse_session_loop(se);
      }
      fuse_session_unmount(se);
      if (atEnd) atEnd();
      std::fflush(stdout);
      _exit(0);
    }
    for (int i = 0; i < 600 && pid > 0; ++i) {  // bounded: 60 s
      if (IsMounted(dir)) return true;
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(100 * 1000);
    }
    return false;
  }
  void Stop() {
    if (pid <= 0) return;
    if (std::system(("fusermount3 -u " + dir + " 2>/dev/null").c_str()) != 0) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~BareServer() { Stop(); }
};

}  // namespace orv::bench
