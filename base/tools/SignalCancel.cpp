/*
 * Turns signals into a flag and a callback by way of a pipe. The constructor claims the one
 * process-wide write end, starts the watcher thread and only then installs the handlers, so a
 * reader exists before the first byte. The destructor restores the old handlers, withdraws the
 * write end, wakes and joins the watcher, and closes the pipe last.
 */
#include "base/tools/SignalCancel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace orv::tools {

namespace {

std::atomic<int> gWriteEnd{-1};
struct sigaction gOldInt, gOldTerm, gOldHup;

constexpr char kSignalByte = 's';
constexpr char kQuitByte = 'q';

extern "C" void OnCancelSignal(int) {
  // The handler may interrupt code between a failed call and its look at errno, which write could
  // overwrite.
  const int saved = errno;
  const int fd = gWriteEnd.load();
  if (fd >= 0) {
    const char c = kSignalByte;
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);   // a full pipe already holds a signal
  }
  errno = saved;
}

}  // namespace

TSignalCancel::TSignalCancel(std::function<void()> onSignal) : FOnSignal(std::move(onSignal)) {
  if (::pipe2(FPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the signal pipe");
  ::fcntl(FPipe[1], F_SETFL, ::fcntl(FPipe[1], F_GETFL) | O_NONBLOCK);
  int expected = -1;
  // The exchange succeeds only from -1, so a second instance fails here; the throw skips its
  // destructor, hence the closing by hand.
  if (!gWriteEnd.compare_exchange_strong(expected, FPipe[1])) {
    ::close(FPipe[0]);
    ::close(FPipe[1]);
    throw std::logic_error("a signal cancel is active already");
  }
  FWatcher = std::thread([this] {
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(FPipe[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // FQuit decides, not the byte's value: signal bytes still queued once it is set bring no
      // callback.
      if (n <= 0 || FQuit) return;
      FSignalled = true;
      if (FOnSignal) FOnSignal();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &gOldInt);
  ::sigaction(SIGTERM, &sa, &gOldTerm);
  ::sigaction(SIGHUP, &sa, &gOldHup);
}

TSignalCancel::~TSignalCancel() {
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  ::sigaction(SIGHUP, &gOldHup, nullptr);
  gWriteEnd = -1;
  FQuit = true;
  const char c = kQuitByte;   // a full pipe wakes the watcher anyway
  while (::write(FPipe[1], &c, 1) < 0 && errno == EINTR) {
  }
  FWatcher.join();
  ::close(FPipe[0]);
  ::close(FPipe[1]);
}

}  // namespace orv::tools
