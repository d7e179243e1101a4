// Helpers shared by the suite's tests: the private folders each test process runs in, outside
// checker programs, and running a command with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orv::test {

// The private folder this test process owns (registry, drives and XDG folders live below it).
// Removed when the process ends unless ORV_KEEP_TEST_DIRS is set.
const std::string& PrivateDir();

// The folder of the running test case, below PrivateDir(): each case starts with its registry,
// drive and XDG folders fresh in here.
const std::string& CaseDir();

// A fresh, empty folder below PrivateDir() for one test.
std::string MakeTempDir(const std::string& hint = "t");

// Whether CI=true is set: outside checkers that are missing then fail instead of skipping.
bool UnderCI();

// The kernel mount check (it mounts an image under qemu): $ORV_KERNEL_MOUNT_CHECK, else the
// team's shared tools folder beside the repository or at /work/shared, else the copy kept with
// the test support (a clean clone on a fresh machine has only that); empty when there is none.
std::string KernelMountCheck();

// Runs the kernel mount check on `image` as `fsType` (udf, iso9660) with the mount options
// `options` (KMC_OPTS); its standard output is the listing, then "KERNEL-OK" or
// "KERNEL-MOUNT-FAILED". A run that printed neither never reached the mount (the checker's
// machine did not boot, e.g. qemu starved on a loaded host): it says nothing of the image and is
// tried once more, with a note on standard error.
struct CommandResult;
CommandResult RunKernelMountCheck(const std::string& image, const std::string& fsType, const std::string& options,
                                  int timeoutSeconds = 400);

// Full path of a program found in PATH, or an empty string.
std::string FindTool(const std::string& name);

struct CommandResult {
  int exitCode = -1;   // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] with the given arguments (no shell), waiting at most timeoutSeconds; a command that
// runs longer is killed and reported with exitCode -1.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds = 120,
                         const std::string& stdinText = std::string());

// The one way a test waits: runs the calling thread's events (Qt's, in a test program with a
// QApplication, deferred deletions included) until `done` holds, for at most `bound`. True when
// `done` held, false when the bound passed first; callers assert on it and say what was awaited:
//   ASSERT_TRUE(RunEventsUntil([&] { return job.Ended(); }, 60s)) << "the job did not end";
// Without an event loop (a plain test program, or a thread other than the application's) it
// looks at `done` every millisecond or so.
bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

// A one-shot signal between threads of a test: one side calls Set(), the other waits for it
// with a bound instead of sleeping and hoping the other side has got there.
class TTestEvent {
 public:
  void Set();
  bool IsSet();
  // True once Set() was called; false when `bound` passed first.
  bool WaitFor(std::chrono::milliseconds bound);

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FSet = false;
};

// Reads or writes a whole file as bytes.
std::string ReadFileBytes(const std::string& path);
// The 16-bit samples of a wave file (its "data" chunk); empty when it has none.
std::vector<std::int16_t> WaveSamples(const std::string& file);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// A file of the given size that is all hole (no disk space used); fails the test when it cannot.
void MakeSparseFile(const std::string& path, std::int64_t size);

}  // namespace orv::test

// Skips the test when an outside checker is missing, or fails it under CI=true (where CI has
// installed every checker and a missing one is a broken install).
#define ORV_REQUIRE_TOOL(name)                                                     \
  do {                                                                             \
    if (::orv::test::FindTool(name).empty()) {                                     \
      if (::orv::test::UnderCI()) {                                                \
        FAIL() << "outside checker '" << (name) << "' is not installed";           \
      } else {                                                                     \
        GTEST_SKIP() << "outside checker '" << (name) << "' is not installed";     \
      }                                                                            \
    }                                                                              \
  } while (0)
