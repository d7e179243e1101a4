#include "driver/control/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "driver/core/Driver.h"
#include "platform/nt/NtStatus.h"
#include "platform/win/Threads.h"
#include "platform/win/Paths.h"

namespace orv::driver {

namespace {

constexpr uint32_t kPipeBroken = 0xC000014B;
constexpr size_t kMaxPacket = 1024;   // the largest record is 536 bytes
constexpr size_t kMaxConnections = 64;

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

int ConnectTo(const std::string& path) {
  const sockaddr_un a = AddressOf(path);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<ServedMount> EveryServedMount(const std::string& mountInfo, std::optional<uid_t> owner) {
  std::vector<ServedMount> mounts;
  std::istringstream info(mountInfo);
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash == f.end() || f.size() < 5 || dash + 2 >= f.end()) continue;
    const std::string& source = *(dash + 2);
    if ((dash + 1)->rfind("fuse", 0) != 0) continue;
    if (source.size() != 7 || source.compare(0, 6, "orvqm:") != 0 || source[6] < 'A' || source[6] > 'Z') continue;
    // A FUSE mount names the user whose daemon serves it among its options ("user_id=N").
    if (owner && dash + 3 < f.end()) {
      const std::string options = "," + *(dash + 3) + ",";
      const size_t at = options.find(",user_id=");
      if (at != std::string::npos && std::strtoul(options.c_str() + at + 9, nullptr, 10) != *owner) continue;
    }
    // Blanks and other separators are written as octal escapes ("\040").
    std::string folder;
    const std::string& p = f[4];
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '\\' && p.size() - i >= 4) {
        folder += static_cast<char>((p[i + 1] - '0') * 64 + (p[i + 2] - '0') * 8 + (p[i + 3] - '0'));
        i += 3;
      } else {
        folder += p[i];
      }
    }
    mounts.push_back({source[6], folder});
  }
  return mounts;
}

std::vector<ServedMount> ServedMounts(const std::string& mountInfo, std::optional<uid_t> owner) {
  std::vector<ServedMount> mounts;
  for (ServedMount& m : EveryServedMount(mountInfo, owner)) {
    std::erase_if(mounts, [&](const ServedMount& k) { return k.letter == m.letter; });
    mounts.push_back(std::move(m));
  }
  return mounts;
}

namespace {
std::string OwnMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

std::vector<ServedMount> ServedMounts() { return ServedMounts(OwnMountTable(), ::geteuid()); }
std::vector<ServedMount> EveryServedMount() { return EveryServedMount(OwnMountTable(), ::geteuid()); }

std::string ControlSocketPath() { return paths::RuntimeDir() + "/orvqm.sock"; }

struct ControlServer::Conn {
  ControlConnection info;
  // The connection's thread closes its descriptor and sets it to -1 under both locks; others shut
  // it only under fdLock and send on it only under sendLock, so neither ever reaches a number
  // closed and perhaps given meanwhile to another connection or file. fdLock is never held while
  // a call waits: a send that blocks holds sendLock, and the shut that ends it must still get in.
  int fd = -1;
  std::mutex sendLock;
  std::mutex fdLock;
  std::thread thread;
  std::atomic<bool> done{false};
  // For the bound on connections: when its last packet came, and whether it registered a
  // listener (a control centre waiting for messages is never idle).
  std::atomic<int64_t> lastActive{0};
  std::atomic<bool> listens{false};
  std::atomic<bool> closing{false};   // closed (to make room, or by Stop), its thread not ended yet

  bool Send(const ControlPacketHead& head, const uint8_t* data, size_t n, bool wait) {
    std::vector<uint8_t> p(sizeof head + n);
    std::memcpy(p.data(), &head, sizeof head);
    if (n) std::memcpy(p.data() + sizeof head, data, n);
    std::lock_guard<std::mutex> g(sendLock);
    if (fd < 0) return false;
    return ::send(fd, p.data(), p.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)) == static_cast<ssize_t>(p.size());
  }
  void Shut(int how) {
    std::lock_guard<std::mutex> g(fdLock);
    if (fd >= 0) ::shutdown(fd, how);
  }
  void Close() {
    std::scoped_lock g(sendLock, fdLock);
    ::close(fd);
    fd = -1;
  }
};

ControlServer::ControlServer(ControlInterface& target) : FTarget(target) {}

ControlServer::~ControlServer() { Stop(); }

void ControlServer::Start(const std::string& path) {
  FPath = path;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) paths::EnsureDir(path.substr(0, slash), 0700);
  // A socket left by a daemon that ended is replaced; one that answers belongs to a running one.
  if (const int probe = ConnectTo(path); probe >= 0) {
    ::close(probe);
    throw std::runtime_error("another orvqm answers on " + path);
  }
  ::unlink(path.c_str());
  FListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const sockaddr_un a = AddressOf(path);
  const mode_t old = ::umask(0177);
  const int rc = FListen < 0 ? -1 : ::bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  ::umask(old);
  if (rc != 0 || ::listen(FListen, 16) != 0 || ::pipe2(FWake, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    throw std::runtime_error("cannot open the control socket " + path + ": " + why);
  }
  FTarget.ownerUid = ::geteuid();
  if (!nt::TryStartThread(&FAccept, "the control socket", [this] { AcceptLoop(); })) {
    ::close(FListen);
    FListen = -1;
    ::close(FWake[0]);
    ::close(FWake[1]);
    throw std::runtime_error("cannot open the control socket " + path + ": no thread can be started for it");
  }
}

void ControlServer::Stop() {
  if (FListen < 0) return;
  if (::write(FWake[1], "x", 1) < 0) {
  }
  FAccept.join();
  std::list<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> g(FLock);
    conns.swap(FConns);
  }
  // Each connection takes no further request: its thread answers the request it is serving and
  // those its client sent before (still queued for it), then meets the end of the requests and
  // closes the connection, so the client reads every answer and then the end. Only a connection
  // whose thread has not ended within a bound (a request that runs on) is cut off. Shut for
  // writing here instead, a connection lost the answer of the request its thread was serving: the
  // fetch of the daemon's last message, which lets the daemon end, is answered after it took the
  // message from the queue. Closed at once, with a request of the client's still unread, it would
  // be reset, and a reset drops the answers queued for the client unread.
  for (auto& c : conns) {
    c->closing = true;
    c->Shut(SHUT_RD);
  }
  const auto cutOff = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (auto& c : conns) {
    while (!c->done && std::chrono::steady_clock::now() < cutOff)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!c->done) c->Shut(SHUT_RDWR);
  }
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
  ::close(FListen);
  ::close(FWake[0]);
  ::close(FWake[1]);
  FListen = -1;
  ::unlink(FPath.c_str());
}

void ControlServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    {
      // Connections whose peers went away are joined here.
      std::lock_guard<std::mutex> g(FLock);
      for (auto it = FConns.begin(); it != FConns.end();) {
        if ((*it)->done) {
          (*it)->thread.join();
          it = FConns.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> g(FLock);
    if (FConns.size() >= kMaxConnections) {
      // The bound is on connections, not on their users: the longest idle connection makes room,
      // one without a listener first, else the longest idle listener (a control centre whose
      // connection is closed connects again), so idle connections never lock a user's qmcmd or
      // control centre out.
      std::shared_ptr<Conn> idlest;
      for (const bool listening : {false, true}) {
        for (const auto& k : FConns)
          if (!k->done && !k->closing && k->listens == listening && (!idlest || k->lastActive < idlest->lastActive))
            idlest = k;
        if (idlest) break;
      }
      if (idlest) {
        Driver::Global().Log(std::string("control: too many connections; the longest idle one") +
                             (idlest->listens ? ", a listener's," : "") + " (user " + std::to_string(idlest->info.uid) +
                             ") is closed for one from user " + std::to_string(cred.uid));
        idlest->closing = true;
        idlest->Shut(SHUT_RDWR);
      }
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->lastActive = std::chrono::steady_clock::now().time_since_epoch().count();
    c->info.id = FNextId++;
    c->info.uid = cred.uid;
    std::weak_ptr<Conn> weak = c;
    c->info.signal = [weak] {
      if (auto s = weak.lock()) s->Send(ControlPacketHead{CONTROL_SIGNAL, 0}, nullptr, 0, false);
    };
    // A connection no thread can be started for is closed at once: its peer hears the end of the
    // connection, not silence.
    if (!nt::TryStartThread(&c->thread, "a connection of the control socket", [this, c] { Serve(c); })) {
      ::close(fd);
      continue;
    }
    FConns.push_back(c);
  }
}

void ControlServer::Serve(std::shared_ptr<Conn> c) {
  std::vector<uint8_t> packet(kMaxPacket + 1);
  for (;;) {
    const ssize_t n = ::recv(c->fd, packet.data(), packet.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !c->closing)
      Driver::Global().Log("control: a connection of user " + std::to_string(c->info.uid) +
                           " ends: its packet could not be read (" + std::strerror(errno) + ")");
    if (n <= 0) break;
    c->lastActive = std::chrono::steady_clock::now().time_since_epoch().count();
    ControlPacketHead head{};
    if (static_cast<size_t>(n) < sizeof head || static_cast<size_t>(n) > kMaxPacket) {
      // Not a request at all: answered as an unserved one, the connection stays. The answer
      // never carries the signal's code, which a client takes for a listener's event.
      head.code = CONTROL_NOT_A_REQUEST;
      head.status = nt::STATUS_INVALID_PARAMETER;
      if (!c->Send(head, nullptr, 0, true)) break;
      continue;
    }
    std::memcpy(&head, packet.data(), sizeof head);
    std::vector<uint8_t> record(packet.begin() + sizeof head, packet.begin() + n);
    const std::vector<uint8_t> sent = record;
    head.status = FTarget.Serve(c->info, head.code, record);
    if (head.status != 0) record = sent;   // a refused call hands back what came, unchanged
    if (head.code == CTL_REGISTER_LISTENER && head.status == 0) c->listens = true;
    if (head.code == CONTROL_SIGNAL) head.code = CONTROL_NOT_A_REQUEST;   // (see above)
    if (!c->Send(head, record.data(), record.size(), true)) {
      if (!c->closing)
        Driver::Global().Log("control: a connection of user " + std::to_string(c->info.uid) +
                             " ends: an answer could not be sent (" + std::strerror(errno) + ")");
      break;
    }
  }
  FTarget.ConnectionClosed(c->info);
  c->Close();
  c->done = true;
}

ControlClient::ControlClient(const std::string& path) {
  FFd = ConnectTo(path);
  if (FFd < 0)
    throw std::runtime_error("no orvqm daemon answers on " + path + " (" + std::strerror(errno) + ")");
}

ControlClient::~ControlClient() {
  if (FFd >= 0) ::close(FFd);
}

uint32_t ControlClient::Call(uint32_t code, std::vector<uint8_t>& record, std::chrono::milliseconds bound) {
  std::vector<uint8_t> p(sizeof(ControlPacketHead) + record.size());
  const ControlPacketHead head{code, 0};
  std::memcpy(p.data(), &head, sizeof head);
  if (!record.empty()) std::memcpy(p.data() + sizeof head, record.data(), record.size());
  if (::send(FFd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return kPipeBroken;
  const auto end = std::chrono::steady_clock::now() + bound;
  std::vector<uint8_t> in(kMaxPacket + 1);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nt::STATUS_IO_TIMEOUT;
    pollfd pf{FFd, POLLIN, 0};
    const int r = ::poll(&pf, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return nt::STATUS_IO_TIMEOUT;
    const ssize_t n = ::recv(FFd, in.data(), in.size(), 0);
    if (n <= 0) return kPipeBroken;
    if (static_cast<size_t>(n) < sizeof head) continue;
    ControlPacketHead got{};
    std::memcpy(&got, in.data(), sizeof got);
    if (got.code == CONTROL_SIGNAL && n == sizeof got) {
      ++FSignals;
      continue;
    }
    record.assign(in.begin() + sizeof got, in.begin() + n);
    return got.status;
  }
}

uint32_t ControlClient::Register(uint32_t mask, uint32_t* status) {
  RegisterListenerRecord r;
  r.flags = mask ? 3 : 1;
  r.mask = mask;
  const uint32_t s = Call(CTL_REGISTER_LISTENER, r);
  if (status) *status = s;
  return s != 0 ? 0 : r.listenerHandle;
}

bool ControlClient::WaitSignal(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::vector<uint8_t> in(kMaxPacket + 1);
  while (FSignals == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pf{FFd, POLLIN, 0};
    const int r = ::poll(&pf, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::recv(FFd, in.data(), in.size(), 0);
    if (n <= 0) return false;
    ControlPacketHead got{};
    if (static_cast<size_t>(n) == sizeof got) {
      std::memcpy(&got, in.data(), sizeof got);
      if (got.code == CONTROL_SIGNAL) ++FSignals;
    }
  }
  --FSignals;
  return true;
}

}  // namespace orv::driver
