/*
 * Gives the tests their shared helpers for bounded waits, private folders, child programs with
 * captured output, and whole files. The folder names are globals that the test main sets first;
 * temporary folders are made below the private one. Waiting goes through one loop that turns the
 * application's events when a runner is installed and sleeps otherwise. Child programs go through
 * RunCommand, which collects both output streams until they close or the time is up, and the
 * kernel mount check is built on it.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orv::test {

namespace {
std::string gPrivateDir;
std::string gCaseDir;
std::atomic<int> gTempCounter{0};
// Set by the main of test programs with a QApplication: runs the application's events for at
// most one slice when called on its thread, and answers false (did nothing) elsewhere.
bool (*gRunEvents)(std::chrono::milliseconds slice) = nullptr;
}  // namespace

void SetEventRunner(bool (*run)(std::chrono::milliseconds slice)) { gRunEvents = run; }

// Asks the condition before looking at the clock, so it is tried at least once even with a zero
// bound, and once more after the last slice.
bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + bound;
  constexpr std::chrono::milliseconds slice(10);
  for (;;) {
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    const auto step = std::min(slice, left);
    // A runner that answers false did not wait, as on a thread other than the application's, so
    // the short sleep keeps this loop from spinning.
    if (gRunEvents == nullptr || !gRunEvents(step))
      std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(1)));
  }
}

void TTestEvent::Set() {
  {
    // The flag changes under the lock so that a waiter between its test of the flag and its sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> g(FLock);
    FSet = true;
  }
  FWake.notify_all();
}

bool TTestEvent::IsSet() {
  std::lock_guard<std::mutex> g(FLock);
  return FSet;
}

bool TTestEvent::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(FLock);
  // Returns at once when the event was set beforehand; the predicate also absorbs spurious
  // wake-ups.
  return FWake.wait_for(g, bound, [this] { return FSet; });
}

// Sets both folders, so CaseDir() already names a usable folder before the first case starts.
void SetPrivateDir(const std::string& dir) { gPrivateDir = gCaseDir = dir; }
void SetCaseDir(const std::string& dir) { gCaseDir = dir; }
const std::string& CaseDir() { return gCaseDir; }

const std::string& PrivateDir() { return gPrivateDir; }

std::string MakeTempDir(const std::string& hint) {
  // One counter serves all hints and cases: "a" then "b" give a-1 and b-2, so a name does not come
  // round again within the process.
  std::string dir = gPrivateDir + "/" + hint + "-" + std::to_string(++gTempCounter);
  std::filesystem::create_directories(dir);
  return dir;
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string KernelMountCheck() {
  // A path from the environment wins and is taken as it is, without the executable test the others
  // get.
  if (const char* p = std::getenv("ORV_KERNEL_MOUNT_CHECK"); p && *p) return p;
  // Our copy first: it lets a check bound its machine by the caller's time (KMC_BOUND).
  for (const std::string& p : {std::string(ORV_SOURCE_DIR) + "/tests/support/kernel-mount-check",
                               std::string(ORV_SOURCE_DIR) + "/../shared/tools/kernel-mount-check",
                               std::string("/work/shared/tools/kernel-mount-check")})
    if (access(p.c_str(), X_OK) == 0) return p;
  return std::string();
}

CommandResult RunKernelMountCheck(const std::string& image, const std::string& fsType, const std::string& options,
                                  int timeoutSeconds) {
  // The machine gets the whole bound but the margin that ends it cleanly before the caller's.
  const std::vector<std::string> argv{"env", "KMC_OPTS=" + options,
                                      "KMC_BOUND=" + std::to_string(std::max(60, timeoutSeconds - 20)),
                                      KernelMountCheck(), image, fsType};
  CommandResult r = RunCommand(argv, timeoutSeconds);
  const auto reachedTheMount = [](const CommandResult& c) {
    return c.out.find("KERNEL-OK") != std::string::npos || c.out.find("KERNEL-MOUNT-FAILED") != std::string::npos;
  };
  // A failed mount is a verdict too and is not repeated. Only a run without either word gets a
  // second try, so the call can last twice the timeout.
  if (!reachedTheMount(r)) {
    std::fprintf(stderr, "kernel-mount-check of %s printed no verdict (exit %d); its machine is booted once more\n",
                 image.c_str(), r.exitCode);
    r = RunCommand(argv, timeoutSeconds);
  }
  return r;
}

std::string FindTool(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // Appended last, so system tools are found even when the user's PATH lacks these folders, while
  // its own entries keep precedence.
  paths += ":/usr/sbin:/sbin";
  std::stringstream ss(paths);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds,
                         const std::string& stdinText) {
  CommandResult result;
  if (argv.empty()) return result;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own lets the timeout reach whatever the program itself started.
    setpgid(0, 0);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the test
    // process.
    _exit(127);
  }
  // While the parent held these write ends, the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  // Standard input is written whole before reading: callers pass small texts only.
  if (!stdinText.empty()) {
    // A program that exits without reading its input then makes write fail, which ends the loop,
    // instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < stdinText.size()) {
      ssize_t n = write(inPipe[1], stdinText.data() + done, stdinText.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  close(inPipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool timedOut = false;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int r = poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll that timed out comes back here too; the next turn finds no time left and sets
    // timedOut.
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // The negative id addresses the whole group made by setpgid. Output read up to here stays in the
  // result.
  if (timedOut) kill(-pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (timedOut) {
    result.exitCode = -1;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: a program ended by SIGKILL (9) gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::int16_t> WaveSamples(const std::string& file) {
  const std::string b = ReadFileBytes(file);
  std::vector<std::int16_t> samples;
  // Walks the chunks after the 12-byte RIFF header; without a "data" chunk the result is empty.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, b.data() + at + 4, 4);
    if (b.compare(at, 4, "data") == 0) {
      // A size larger than the file is cut to the bytes present, and an odd last byte is dropped.
      const std::size_t n = std::min<std::size_t>(size, b.size() - at - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), b.data() + at + 8, n * 2);
      break;
    }
    // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return samples;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeSparseFile(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const int rc = ::ftruncate(fd, static_cast<off_t>(size));
  // Kept before close, which may change errno.
  const int err = errno;
  ::close(fd);
  ASSERT_EQ(rc, 0) << path << ": " << std::strerror(err);
}

}  // namespace orv::test
