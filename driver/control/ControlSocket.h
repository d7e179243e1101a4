// The control interface on a Unix socket of sequenced packets: the daemon's server and the
// client that qmcmd (and the tests) speak through. Packets as driver/records/ControlRecords.h lays out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <optional>

#include "driver/control/Control.h"

namespace orv::driver {

// A drive a daemon has mounted, as the mount table shows it (a FUSE mount of source
// "orvqm:LETTER"), for programs that cannot ask the daemon.
struct ServedMount {
  char letter = 0;
  std::string folder;
};
// Every such mount, by letter (the last line of a letter wins), from the mount table's text;
// with `owner`, only the mounts of that user's daemons (the table lists every user's mounts,
// which another user's programs can neither reach nor act on). Without text: the mounts of this
// process's user in /proc/self/mountinfo.
std::vector<ServedMount> ServedMounts(const std::string& mountInfo, std::optional<uid_t> owner = std::nullopt);
std::vector<ServedMount> ServedMounts();
// Every such mount in the table's order, several of one letter included (a mount of another
// daemon, or one left by a daemon that ended without unmounting, beside the serving daemon's).
std::vector<ServedMount> EveryServedMount(const std::string& mountInfo, std::optional<uid_t> owner = std::nullopt);
std::vector<ServedMount> EveryServedMount();

class ControlServer {
 public:
  explicit ControlServer(ControlInterface& target = ControlInterface::Global());
  ~ControlServer();
  // Binds the socket (its folder made 0700 when missing; the socket 0600). Throws
  // std::runtime_error naming the path when it cannot, or when another daemon answers on it.
  void Start(const std::string& path = ControlSocketPath());
  void Stop();
  const std::string& Path() const { return FPath; }

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> c);

  ControlInterface& FTarget;
  std::string FPath;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  std::thread FAccept;
  std::mutex FLock;
  std::list<std::shared_ptr<Conn>> FConns;
  uint64_t FNextId = 1;
};

class ControlClient {
 public:
  // Connects (throws std::runtime_error with the reason when no daemon answers).
  explicit ControlClient(const std::string& path = ControlSocketPath());
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Sends one request and waits (bounded) for its reply; `record` receives the returned record.
  // The call's status; STATUS_IO_TIMEOUT when no reply came, STATUS_PIPE_BROKEN when the daemon
  // went away.
  uint32_t Call(uint32_t code, std::vector<uint8_t>& record,
                std::chrono::milliseconds bound = std::chrono::seconds(30));
  template <typename R>
  uint32_t Call(uint32_t code, R& r, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    const uint32_t s = Call(code, b, bound);
    std::fill(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r, 0);
    std::copy_n(b.begin(), std::min(b.size(), sizeof r), reinterpret_cast<uint8_t*>(&r));
    return s;
  }
  // Registers a listener (flags 3 with a mask, else 1); its handle, 0 when refused or not
  // answered (`status`, when given, receives the call's status).
  uint32_t Register(uint32_t mask, uint32_t* status = nullptr);
  // Waits (bounded) for the listener's event; true when it came (or came before).
  bool WaitSignal(std::chrono::milliseconds bound);
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
  uint32_t FSignals = 0;
};

}  // namespace orv::driver
