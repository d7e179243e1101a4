/*
 * Talks to the packet-writing daemon over local sockets and turns its messages into calls of the
 * program's handlers. A drive's method fills a fixed-layout record and hands it to the
 * process-wide driver, which sends it, waits, and leaves the reply in the same record. The other
 * way round, a signal packet wakes a listener thread, which has the main thread fetch the queued
 * messages and dispatch each to the drive it names. Driver and device list sit in one process
 * state, are made on first use and are torn down list first. The listener thread also notices a
 * lost connection, and connects and registers again until it is stopped.
 */
#include "packetwriting/QMDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "driver/control/ControlSocket.h"
#include "driver/control/ServedEject.h"
#include "packetwriting/DiscThreads.h"
#include "packetwriting/QmTools.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Paths.h"

using namespace orv::driver;

extern char** environ;

namespace orv::qm {

uint32_t QueryInfoSize(uint16_t subType) { return DeviceInfoLength(subType); }

namespace {

// Empty until SetMessagePump is called, so the caller tests it before running it. The
// function-local static makes it exist whenever it is first asked for; no lock guards it.
std::function<void()>& MessagePump() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

void SetMessagePump(std::function<void()> pump) { MessagePump() = std::move(pump); }

}  // namespace orv::qm

namespace {

// The reader's buffer is one byte longer. A SOCK_SEQPACKET receive discards what does not fit the
// buffer, so a larger packet would lose its tail without an error.
constexpr size_t kMaxPacket = 1024;
// This status and the next are returned by Call itself when no reply arrived. The callers here
// only compare a status with 0.
constexpr uint32_t kStatusTimeout = 0xC00000B5;   // STATUS_IO_TIMEOUT
constexpr uint32_t kStatusBroken = 0xC000014B;    // STATUS_PIPE_BROKEN
constexpr uint32_t kSetEjectLock = 0xA0112050;

// The lock guards the creation and removal of driver and list as well as the two settings. It is
// not recursive, and Exists and Instance take it, so it must not be held around AddDrive, which
// calls both.
struct TProcessState {
  std::mutex lock;
  uint32_t mask = orv::qm::kProgramMask;
  std::string socketPath;
  std::unique_ptr<TFileSysDriver> driver;
  std::unique_ptr<TDeviceList> list;
  bool atExit = false;
};

TProcessState& Process() {
  static TProcessState s;
  return s;
}

// A request that consists of the header alone, as for cancelling or unregistering. An
// acknowledgement also fits, because its message number lies inside the header.
struct HeaderOnly {
  DriverRequestHeader head;
};
// The record is sent as raw bytes, so its size is part of the protocol and a changed header must
// fail the build.
static_assert(sizeof(HeaderOnly) == 24);

#pragma pack(push, 1)
// Packed because the flag follows the 24 header bytes directly; padding at the end would change
// the length that is sent.
struct EjectLockRecord {
  DriverRequestHeader head;
  uint8_t on = 0;
};
#pragma pack(pop)
static_assert(sizeof(EjectLockRecord) == 25);

}  // namespace

// ---------------------------------------------------------------------------------------------
// The socket: one connection, requests one at a time, a reader thread for every packet.

class TFileSysDriver::TTransport {
 public:
  // Takes over the descriptor. The thread is started in the body and not in the initializer list
  // because FReader is declared before the locks and the reply state, which the reader uses and
  // which must be constructed by then.
  TTransport(int fd, TEvent& signal) : FFd(fd), FSignal(signal) { FReader = std::thread([this] { Read(); }); }
  // The shutdown makes the reader's blocking recv return, so the join can end. The descriptor is
  // closed only after that; closed earlier, its number could be given to another file while the
  // reader still receives on it.
  ~TTransport() {
    ::shutdown(FFd, SHUT_RDWR);
    FReader.join();
    ::close(FFd);
  }
  // Becomes true when the reader loop ends. A failed send alone does not set it.
  bool Closed() {
    std::lock_guard<std::mutex> g(FLock);
    return FClosed;
  }
  // A call of another thread runs on it.
  bool Busy() {
    // The answer holds only for this moment. If another thread starts a call right afterwards, the
    // caller's own Call simply waits for FCallLock.
    if (!FCallLock.try_lock()) return true;
    FCallLock.unlock();
    return false;
  }
  // The call's status; the reply (at most size bytes, the rest zero) in `record`.
  uint32_t Call(uint32_t code, void* record, uint32_t size, std::chrono::milliseconds bound) {
    // Held until the reply is in or the time is up, so one request at a time is outstanding on a
    // connection. That is what lets a reply be matched to its call by order alone. FCallLock is
    // taken before FLock, and FLock is released during the wait so the reader can deliver.
    std::lock_guard<std::mutex> one(FCallLock);
    // Head and record go out in one send, since the socket keeps packet boundaries and two sends
    // would be two packets.
    std::vector<uint8_t> p(sizeof(ControlPacketHead) + size);
    const ControlPacketHead head{code, 0};
    std::memcpy(p.data(), &head, sizeof head);
    std::memcpy(p.data() + sizeof head, record, size);
    std::unique_lock<std::mutex> g(FLock);
    if (FClosed) return kStatusBroken;
    // Cleared under FLock before sending. The reader needs the same lock to store a reply, so even
    // an immediate answer cannot be wiped out here or be missed by the wait below.
    FHaveReply = false;
    // MSG_NOSIGNAL turns a vanished daemon into an error result; without it SIGPIPE would end the
    // program by default.
    if (::send(FFd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return kStatusBroken;
    if (!FChanged.wait_for(g, bound, [&] { return FHaveReply || FClosed; })) {
      // Counted under the same hold of FLock as the last test of the condition, so a reply is
      // either taken by this call or counted as stale, not both.
      ++FStale;   // its reply, when it comes, belongs to no call
      return kStatusTimeout;
    }
    // Woken by the end of the connection. A reply that arrived before the end is still used,
    // because FHaveReply is tested and not FClosed.
    if (!FHaveReply) return kStatusBroken;
    // Clears the request's own bytes so they cannot pass for an answer: with a size of 25 and a
    // reply of 16 bytes, bytes 16 to 24 read as zero, and a longer reply is cut at 25. The earlier
    // returns leave the record as it was sent, so a caller can tell from a zero reply code that no
    // answer came.
    std::memset(record, 0, size);
    std::memcpy(record, FReply.data(), std::min<size_t>(size, FReply.size()));
    return FReplyStatus;
  }

 private:
  // Runs on the reader thread until the connection ends, and sorts packets into signals, late
  // replies and the reply of the waiting call.
  void Read() {
    std::vector<uint8_t> in(kMaxPacket + 1);
    for (;;) {
      const ssize_t n = ::recv(FFd, in.data(), in.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // These three errors belong to an ordinary end of the connection and are not reported.
      if (n < 0 && errno != ESHUTDOWN && errno != EBADF && errno != ECONNRESET)
        std::fprintf(stderr, "packet-writing client: the connection to the daemon failed: %s\n", std::strerror(errno));
      if (n <= 0) break;
      // Too short for a head: skipped without touching FStale, so it does not count as a reply.
      if (static_cast<size_t>(n) < sizeof(ControlPacketHead)) continue;
      ControlPacketHead h;
      std::memcpy(&h, in.data(), sizeof h);
      // A signal is a bare head. The same code with data behind it is treated as a reply.
      if (h.code == CONTROL_SIGNAL && static_cast<size_t>(n) == sizeof h) {
        FSignal.SetEvent();
        continue;
      }
      std::lock_guard<std::mutex> g(FLock);
      // Replies are matched by order. After one timeout FStale is 1; if the next call is already
      // waiting, the first packet to come is the late reply, which takes the count to 0, and the
      // second is that call's own. Without the count the call would get the answer to the earlier
      // request.
      if (FStale > 0) {
        --FStale;
        continue;
      }
      FReply.assign(in.begin() + sizeof h, in.begin() + n);
      FReplyStatus = h.status;
      FHaveReply = true;
      FChanged.notify_all();
    }
    // Wakes a call that waits for a reply, so it returns at once and does not sit out its bound.
    std::lock_guard<std::mutex> g(FLock);
    FClosed = true;
    FChanged.notify_all();
    FSignal.SetEvent();   // the listener thread notices the end
  }

  int FFd;
  // Belongs to the driver and is shared by all its connections, so the driver must outlive its
  // transports.
  TEvent& FSignal;
  std::thread FReader;
  std::mutex FCallLock;
  // Guards the reply, its status and the flags and count below.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<uint8_t> FReply;
  uint32_t FReplyStatus = 0;
  bool FHaveReply = false;
  bool FClosed = false;
  unsigned FStale = 0;
};

// ---------------------------------------------------------------------------------------------
// The listener thread: connects (again), registers, and hands every signal to the main thread.

class TFileSysDriver::TEventThread : public TThread {
 public:
  explicit TEventThread(TFileSysDriver& owner) : FOwner(owner) {}
  // The thread has to end here, before this class's part of the object is gone, because Execute
  // and TerminatedSet are overridden in it and use FOwner.
  ~TEventThread() override {
    Terminate();
    WaitFor(INFINITE);
  }

 protected:
  // Ends both waits in Execute at once, the pause between attempts to connect and the wait for
  // signals.
  void TerminatedSet() override { FOwner.FStop.SetEvent(); }
  // Each round first makes sure there is a connection and then waits for a signal. wasConnected
  // remembers that a connection was up, so its loss is told once and not again on each failed
  // attempt.
  void Execute() override {
    bool first = true;
    bool wasConnected = false;
    while (!Terminated()) {
      if (!FOwner.FConnected) {
        if (wasConnected) {
          wasConnected = false;
          Synchronize([this] {
            if (FOwner.OnConnectionChanged) FOwner.OnConnectionChanged(false);
          });
        }
        const bool ok = FOwner.Connect();
        // Register waits for this event, so it is set whether or not the attempt succeeded. The
        // first connect is not passed to Synchronize: the thread that creates the driver may be
        // the main thread, which is then waiting in Register and could not run the block.
        if (first) {
          first = false;
          FOwner.FRegistered.SetEvent();
        } else if (ok) {
          // The daemon came (back): the drives it serves now join the list.
          Synchronize([this] {
            // AddDrive refuses an index that is already listed, so devices that stayed in the list
            // across the break are kept as they are.
            if (Process().list)
              for (uint8_t i = 2; i < 26; ++i) Process().list->AddDrive(i);
            if (FOwner.OnConnectionChanged) FOwner.OnConnectionChanged(true);
          });
        }
        if (!ok) {
          // The pause is read again for each attempt, so a changed value counts from the next one.
          // Waiting on FStop lets a shutdown cut it short.
          if (FOwner.FStop.WaitFor(static_cast<uint32_t>(FOwner.FReconnectMs.load())) == wrSignaled) break;
          continue;
        }
        wasConnected = true;
      }
      int index = -1;
      // Index 0 is the stop event and index 1 the signal. The limit of 1000 ms makes the thread
      // look at the connections below even when no event is set.
      const TWaitResult w = TEvent::WaitForMultiple({&FOwner.FStop, &FOwner.FSignal}, false, 1000, &index);
      if (w == wrSignaled && index == 0) break;
      if (Terminated()) break;
      // Requests and messages belong together: if either connection has ended, both are given up
      // and made anew.
      if (const auto t = FOwner.Transport(), e = FOwner.Events(); !t || t->Closed() || !e || e->Closed()) {
        FOwner.LostConnection();
        continue;
      }
      if (w == wrSignaled && index == 1) {
        try {
          // The handlers touch windows and the device list, so fetching and dispatching run on the
          // main thread while this thread waits.
          Synchronize([this] { FOwner.FetchAndDispatch(); });
        } catch (const std::exception& e) {
          // A handler's failure must not end the listening.
          std::fprintf(stderr, "packet-writing client: a message handler failed: %s\n", e.what());
        }
      }
    }
  }

 private:
  TFileSysDriver& FOwner;
};

// ---------------------------------------------------------------------------------------------
// TFileSysDriver

TFileSysDriver& TFileSysDriver::Instance() {
  // Makes list and driver on the first call, and again on the first call after Shutdown. The
  // reference holds until Shutdown.
  TProcessState& p = Process();
  std::lock_guard<std::mutex> g(p.lock);
  if (!p.list) p.list = std::make_unique<TDeviceList>();
  if (!p.driver) {
    // The constructor runs with the process lock held and can wait up to 15 seconds for the first
    // attempt to connect. That attempt must therefore not call Instance or Exists, or both threads
    // would wait for each other.
    p.driver = std::make_unique<TFileSysDriver>(p.socketPath.empty() ? ControlSocketPath() : p.socketPath, p.mask);
    if (!p.atExit) {
      p.atExit = true;
      // Exit handlers run in reverse order with the destructors of statics. The process state was
      // built before this registration, so it still exists when Shutdown runs. The flag keeps a
      // driver made after a Shutdown from registering a second handler.
      std::atexit([] { TFileSysDriver::Shutdown(); });
    }
  }
  return *p.driver;
}

// Asks without creating anything. Devices use it before Instance, so a request after Shutdown
// fails instead of starting a new driver.
bool TFileSysDriver::Exists() {
  std::lock_guard<std::mutex> g(Process().lock);
  return Process().driver != nullptr;
}

// Takes effect for the next driver that Instance makes; a running one gets a new mask through
// Register.
void TFileSysDriver::SetListenerMask(uint32_t mask) {
  std::lock_guard<std::mutex> g(Process().lock);
  Process().mask = mask;
}

// Must be set before the first Instance call to have an effect on that driver. An empty path
// selects ControlSocketPath().
void TFileSysDriver::SetSocketPath(const std::string& path) {
  std::lock_guard<std::mutex> g(Process().lock);
  Process().socketPath = path;
}

// Moves both objects out under the lock and destroys them after it is released, because the
// driver's end waits for the listener thread, and a block of that thread may call Exists. A second
// call finds both empty and does nothing.
void TFileSysDriver::Shutdown() {
  std::unique_ptr<TDeviceList> list;
  std::unique_ptr<TFileSysDriver> driver;
  {
    std::lock_guard<std::mutex> g(Process().lock);
    list = std::move(Process().list);
    driver = std::move(Process().driver);
  }
  list.reset();
  driver.reset();
}

// The result is not used: without a daemon the driver exists all the same, and its listener thread
// goes on trying.
TFileSysDriver::TFileSysDriver(const std::string& socketPath, uint32_t mask) : FSocketPath(socketPath), FMask(mask) {
  Register(mask);
}

TFileSysDriver::~TFileSysDriver() { Close(); }

// Empty while connected, even if the text of an earlier failure is still stored.
std::string TFileSysDriver::LastError() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FConnected ? std::string() : FLastError;
}

// The first call starts the listener thread and waits for its first attempt; later calls register
// again with the new mask.
bool TFileSysDriver::Register(uint32_t mask) {
  FMask = mask;
  if (FThread) {
    // Already running: a new registration on the open connection.
    return RegisterRoutine();
  }
  // Reset before the start, so the wait below can only be ended by this thread's first attempt.
  FRegistered.ResetEvent();
  FThread = std::make_unique<TEventThread>(*this);
  FThread->Start();
  // After 15 seconds the caller goes on without a connection, while the thread keeps working on
  // it.
  FRegistered.WaitFor(15000);
  return FConnected;
}

bool TFileSysDriver::Connect() {
  // Two connections: one for the requests, one for the messages. The daemon serves the requests
  // of a connection one after another, so a long one (a session's close with its reading of every
  // folder) would hold the fetches of the messages it posts, and the main thread with them.
  std::string why;
  const auto open = [&] { return OpenTransport(&why); };
  std::shared_ptr<TTransport> requests = open();
  // Opened only if the first connection came about. If this one fails, the first is closed when
  // its pointer goes.
  std::shared_ptr<TTransport> events = requests ? open() : nullptr;
  if (!events) {
    std::lock_guard<std::mutex> g(FStateLock);
    FLastError = "the packet-writing file system (orvqm) is not running: no answer on " + FSocketPath +
                 (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  {
    // Stored before registering, because RegisterRoutine reaches both connections through
    // Transport() and Events().
    std::lock_guard<std::mutex> g(FStateLock);
    FTransport = std::move(requests);
    FEvents = std::move(events);
  }
  if (!RegisterRoutine()) {
    // Declared before the guard, so they are destroyed after it has released FStateLock. Dropping
    // the last reference joins a reader thread, and other threads should not wait for the lock
    // meanwhile.
    std::shared_ptr<TTransport> gone, goneEvents;
    std::lock_guard<std::mutex> g(FStateLock);
    gone.swap(FTransport);
    goneEvents.swap(FEvents);
    return false;
  }
  // Set last, when both handles are there, since other code takes it as leave to fetch messages
  // and open spares.
  FConnected = true;
  return true;
}

// Returns null on failure. The reason is filled in only for a failed connect, not for a path that
// is too long.
std::shared_ptr<TFileSysDriver::TTransport> TFileSysDriver::OpenTransport(std::string* why) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path needs room for its closing zero: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 do not.
  bool ok = fd >= 0 && FSocketPath.size() < sizeof a.sun_path;
  if (ok) {
    std::memcpy(a.sun_path, FSocketPath.c_str(), FSocketPath.size() + 1);
    ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    // errno is read before the close below, which could overwrite it.
    if (!ok && why) *why = std::strerror(errno);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_shared<TTransport>(fd, FSignal);
}

bool TFileSysDriver::RegisterRoutine() {
  // The requests' connection registers for no message (its handle names the requests), the
  // messages' connection with the mask.
  RegisterListenerRecord q;
  // Sent with SendRaw and Call rather than Send, which would first write a listener handle into
  // the record, and there is none yet.
  q.flags = 1;
  RegisterListenerRecord r;
  // A mask of 0 registers the messages' connection in the same way as the requests' one, with
  // flags 1.
  r.flags = FMask ? 3 : 1;
  r.mask = FMask;
  const std::shared_ptr<TTransport> events = Events();
  if (!SendRaw(CTL_REGISTER_LISTENER, &q, sizeof q) || q.listenerHandle == 0 || !events ||
      events->Call(CTL_REGISTER_LISTENER, &r, sizeof r, std::chrono::seconds(30)) != 0 || r.listenerHandle == 0) {
    std::lock_guard<std::mutex> g(FStateLock);
    FLastError = "the packet-writing file system (orvqm) refused to register this program as a listener";
    return false;
  }
  // Stored only when both registrations succeeded, so a refused one leaves the earlier handles in
  // place.
  FListenerHandle = q.listenerHandle;
  FEventHandle = r.listenerHandle;
  return true;
}

// Runs on the listener thread. The spares go too, as their handles were given out by the daemon
// that ended. A call still under way holds its own reference, so its transport lives until the
// call returns.
void TFileSysDriver::LostConnection() {
  FConnected = false;
  FListenerHandle = 0;
  FEventHandle = 0;
  // These three are declared ahead of the guard so that the transports end after FStateLock is
  // free.
  std::shared_ptr<TTransport> gone, goneEvents;
  std::vector<TRequestLine> goneSpares;
  std::lock_guard<std::mutex> g(FStateLock);
  gone.swap(FTransport);
  goneEvents.swap(FEvents);
  goneSpares.swap(FSpares);
  FLastError = "the packet-writing file system (orvqm) ended";
}

// Returns a shared reference, so the connection stays valid for the caller even if LostConnection
// drops it in the middle of a call.
std::shared_ptr<TFileSysDriver::TTransport> TFileSysDriver::Events() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FEvents;
}

// The counterpart of Send for the messages' connection: it writes that connection's handle into
// the first four bytes and takes a zero in byte 9 of the reply as success. There is no spare
// connection here, and the bound is fixed at 30 seconds.
bool TFileSysDriver::SendEvents(uint32_t code, void* record, uint32_t size) {
  const std::shared_ptr<TTransport> t = Events();
  if (!t || size < sizeof(DriverRequestHeader)) return false;
  const uint32_t handle = FEventHandle;
  std::memcpy(record, &handle, 4);
  return t->Call(code, record, size, std::chrono::seconds(30)) == 0 && static_cast<const uint8_t*>(record)[9] == 0;
}

std::shared_ptr<TFileSysDriver::TTransport> TFileSysDriver::Transport() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FTransport;
}

// Judges by the transport's status alone and leaves the record's handle as the caller set it,
// which registering and unregistering need.
bool TFileSysDriver::SendRaw(uint32_t code, void* record, uint32_t size, std::chrono::milliseconds bound) {
  const std::shared_ptr<TTransport> t = Transport();
  if (!t) return false;
  return t->Call(code, record, size, bound) == 0;
}

// Success needs both a transport status of 0 and a zero in byte 9 of the reply. The size check
// makes sure that byte and the handle lie inside the record.
bool TFileSysDriver::Send(uint32_t code, void* record, uint32_t size, std::chrono::milliseconds bound) {
  if (size < sizeof(DriverRequestHeader)) return false;
  // Connection and handle are kept as a pair, because each connection has a handle of its own.
  TRequestLine line{Transport(), FListenerHandle};
  if (!line.transport) return false;
  // The daemon serves a connection's requests one after another: while a long one of another
  // thread runs (a disc operation's), this one takes a spare connection rather than wait behind it
  // (the main thread's windows would stand still meanwhile).
  if (line.transport->Busy())
    if (TRequestLine spare = SpareLine(); spare.transport) line = spare;
  // Written only now that the line is chosen: a spare's request must carry the spare's handle.
  // Without a spare the first line is kept, and the call waits its turn there.
  std::memcpy(record, &line.handle, 4);
  if (line.transport->Call(code, record, size, bound) != 0) return false;
  return static_cast<const uint8_t*>(record)[9] == 0;
}

// Looks for an idle spare first and opens a new one only below the limit of three. An empty line
// tells the caller to stay with its own connection.
TFileSysDriver::TRequestLine TFileSysDriver::SpareLine() {
  constexpr size_t kMaxSpares = 3;
  std::lock_guard<std::mutex> one(FSpareLock);   // one connection made at a time
  {
    // FStateLock is held just for the look at the vector, not for the connecting and registering
    // below, which can take up to 30 seconds. FSpareLock stays held throughout, so no other thread
    // can add a spare between the count and the push.
    std::lock_guard<std::mutex> g(FStateLock);
    std::erase_if(FSpares, [](const TRequestLine& l) { return l.transport->Closed(); });
    for (const TRequestLine& l : FSpares)
      if (!l.transport->Busy()) return l;
    if (FSpares.size() >= kMaxSpares || !FConnected) return {};
  }
  TRequestLine l{OpenTransport(nullptr), 0};
  if (!l.transport) return {};
  RegisterListenerRecord q;
  q.flags = 1;   // its handle names the requests; it hears no message
  if (l.transport->Call(CTL_REGISTER_LISTENER, &q, sizeof q, std::chrono::seconds(30)) != 0 || q.listenerHandle == 0)
    return {};
  l.handle = q.listenerHandle;
  std::lock_guard<std::mutex> g(FStateLock);
  FSpares.push_back(l);
  return l;
}

// Runs its work once; the flag makes the destructor after an explicit Close do nothing. The
// listener thread is stopped first, so it cannot reconnect while the connections are being
// unregistered.
void TFileSysDriver::Close() {
  if (FClosed) return;
  FClosed = true;
  FStop.SetEvent();
  if (FThread) {
    FThread->Terminate();
    FThread->WaitFor(INFINITE);
  }
  if (const auto t = Events(); t && !t->Closed()) {
    HeaderOnly h;
    // Call does not fill in a handle as Send does, so each of the three kinds of connection gets
    // its own here.
    h.head.listenerHandle = FEventHandle;
    t->Call(CTL_UNREGISTER_LISTENER, &h, sizeof h, std::chrono::seconds(5));
  }
  if (const auto t = Transport(); t && !t->Closed()) {
    HeaderOnly h;
    h.head.listenerHandle = FListenerHandle;
    SendRaw(CTL_UNREGISTER_LISTENER, &h, sizeof h, std::chrono::seconds(5));
  }
  std::vector<TRequestLine> spares;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    // Taken out of the member, so the unregistering calls, up to 5 seconds each, run without
    // FStateLock.
    spares.swap(FSpares);
  }
  for (const TRequestLine& l : spares) {
    if (l.transport->Closed()) continue;
    HeaderOnly h;
    h.head.listenerHandle = l.handle;
    l.transport->Call(CTL_UNREGISTER_LISTENER, &h, sizeof h, std::chrono::seconds(5));
  }
  FThread.reset();
  FConnected = false;
  std::shared_ptr<TTransport> gone, goneEvents;
  std::lock_guard<std::mutex> g(FStateLock);
  gone.swap(FTransport);
  goneEvents.swap(FEvents);
}

std::unique_ptr<TQMDevice> TFileSysDriver::DeviceForDrive(uint8_t driveIndex) {
  QueryDeviceInfoRecord q;
  q.head.driveIndex = driveIndex;
  q.subType = 1;
  // The length sent depends on the sub type and is not the size of the whole record. A drive the
  // daemon does not answer for gives no device.
  if (!Send(CTL_QUERY_DEVICE_INFO, &q, orv::qm::QueryInfoSize(1))) return nullptr;
  return std::make_unique<TQMDevice>(q);
}

std::string TFileSysDriver::MountPointOf(uint8_t driveIndex) {
  MountPointRecord r;
  r.head.driveIndex = driveIndex;
  // strnlen because a folder name that fills the field has no closing zero.
  if (Send(CTL_QUERY_MOUNT_POINT, &r, sizeof r)) return std::string(r.folder, strnlen(r.folder, sizeof r.folder));
  // Only the daemon's own answer that the folder does not fit its record leads to the mount
  // table. Without an answer (no daemon, a connection lost or shut down) there is none: the
  // table's first mount of the letter may be another daemon's, and a touch or flush of it would
  // hold a handle there (a format waiting on that daemon then meets it as a file still open).
  if (r.head.replyCode == 0 || r.head.requestError != REQ_FAILED) return std::string();
  return orv::qm::MountPointOf(driveIndex);
}

bool TFileSysDriver::ServesMounted(uint8_t driveIndex) {
  const std::string folder = MountPointOf(driveIndex);
  if (folder.empty()) return false;
  // Letter and folder must both match: the letter alone could be a mount of another daemon.
  for (const orv::driver::ServedMount& m : orv::driver::EveryServedMount())
    if (m.letter == orv::qm::DriveLetter(driveIndex) && m.folder == folder) return true;
  return false;
}

void TFileSysDriver::Acknowledge(uint8_t driveIndex, uint32_t messageNumber) {
  HeaderOnly h;
  h.head.driveIndex = driveIndex;
  // The number is laid over part of the header. SendEvents writes the handle into the first four
  // bytes afterwards.
  std::memcpy(reinterpret_cast<uint8_t*>(&h) + kAckMessageOffset, &messageNumber, 4);
  SendEvents(CTL_ACKNOWLEDGE_MESSAGE, &h, sizeof h);
}

void TFileSysDriver::FetchAndDispatch() {
  // One signal stands for every message that came since the queue was last empty: fetch until it
  // is empty again. A long burst (a walk of many folders) is handled in slices, so the windows
  // are drawn in between: when a slice ends with messages perhaps still waiting, the signal is set
  // again and the listener thread comes back at once.
  const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (FConnected) {
    FetchMessageRecord r;
    // An empty queue and a failed connection both end the loop here.
    if (!SendEvents(CTL_FETCH_MESSAGE, &r, sizeof r)) return;
    ++FMessageCount;
    Dispatch(r);
    // Tested after a message was handled, so every slice makes progress: a handler that takes 60
    // ms ends the slice after that one message.
    if (std::chrono::steady_clock::now() >= sliceEnd) {
      FSignal.SetEvent();
      return;
    }
  }
}

void TFileSysDriver::Dispatch(const FetchMessageRecord& r) {
  const NotifyMessage& m = r.message;
  const bool sync = m.flags & 1;
  const uint8_t driveIndex = static_cast<uint8_t>(m.driveIndex);
  // Acknowledges in its destructor, so a synchronous message is answered on every way out of
  // Dispatch, early returns and a handler's exception included, and not before the handlers have
  // run.
  struct AckAtEnd {
    TFileSysDriver* self;
    bool sync;
    uint8_t drive;
    uint32_t number;
    ~AckAtEnd() {
      if (sync) self->Acknowledge(drive, number);
    }
  } ack{this, sync, driveIndex, r.messageNumber};
  // Sees each message before any filtering, also those for drives that are not listed.
  if (OnMessage) OnMessage(m);
  if (m.type == MessagesDropped) {
    uint32_t dropped = 0;
    std::memcpy(&dropped, m.payload, 4);
    std::fprintf(stderr, "packet-writing client: the daemon dropped %u messages while this program fetched none\n",
                 dropped);
    return;
  }
  TQMDevice* d = Process().list ? Process().list->Find(driveIndex) : nullptr;
  if (!d && Process().list && (FMask & ~orv::qm::kShellMask)) {
    // A drive the daemon took after the list was made (one handed to the running daemon): its
    // mount may reach the mount table after its first messages (a damaged volume's repair offer
    // comes from the mount itself), so the message lists it, with the same query as the probe.
    if (Process().list->AddDrive(driveIndex)) {
      d = Process().list->Find(driveIndex);
      if (d && OnDriveListed) OnDriveListed(*d);
    }
  }
  // A loss is told even for a drive that left the list meanwhile (its mount went and its session
  // ended before the message was fetched): the user would never hear of it otherwise.
  std::unique_ptr<TQMDevice> gone;
  // A temporary device that knows little more than its index. It ends with this call, so the
  // handler must not keep the reference.
  if (!d && m.type == DataLost) {
    QueryDeviceInfoRecord q;
    q.head.driveIndex = driveIndex;
    q.subType = 1;
    gone = std::make_unique<TQMDevice>(q);
    d = gone.get();
  }
  if (!d) return;   // dropped; a synchronous one is still acknowledged (AckAtEnd)
  // The first payload bytes read as a number; the eject and icon cases use it.
  uint32_t value = 0;
  std::memcpy(&value, m.payload, 4);
  switch (m.type) {
    case DefragFileProgress: if (OnDefragFile) OnDefragFile(*d, m); break;
    case DefragStart: if (OnDefragStart) OnDefragStart(*d, m); break;
    case DefragEnd: if (OnDefragEnd) OnDefragEnd(*d, m); break;
    case DefragProgress: if (OnDefragProgress) OnDefragProgress(*d, m); break;
    case ReadDirProgress:
      // TQMDevice::Finalize sets this flag for as long as it runs; progress that arrives outside
      // it is ignored. FinalizeSeen then keeps what was already told: bit 7 the start of the
      // reading, bit 8 the start of the finalize, bit 10 its progress. Whichever message comes
      // first tells the start, so a dropped start message does no harm.
      if (!(d->StateFlags & 8)) break;
      if (!(d->FinalizeSeen & (1u << 7))) {
        if (OnReadDirStart) OnReadDirStart(*d);
        d->FinalizeSeen |= 1u << 7;
      }
      if (OnReadDirProgress) OnReadDirProgress(*d, m);
      d->FinalizeSeen |= 0xC0;
      break;
    case ReadDirStart:
      if (!(d->StateFlags & 8)) break;
      if (!(d->FinalizeSeen & (1u << 7)) && OnReadDirStart) OnReadDirStart(*d);
      // Only the directory reading is marked seen: the end of the reading still starts the
      // finalize (and closes the reading's window).
      d->FinalizeSeen |= 0xC0;
      break;
    case ReadDirEnd:
      if (!(d->StateFlags & 8)) break;
      if (!(d->FinalizeSeen & (1u << 8)) && OnFinalizeStart) OnFinalizeStart(*d);
      // 0x1C0 is bits 6, 7 and 8, so a FinalizeProgress that follows does not tell the start a
      // second time.
      d->FinalizeSeen |= 0x1C0;
      break;
    case FinalizeProgress:
      if (!(d->StateFlags & 8)) break;
      if (!(d->FinalizeSeen & (1u << 8))) {
        if (OnFinalizeStart) OnFinalizeStart(*d);
        d->FinalizeSeen |= 1u << 8;
      }
      // The handler is called for the first progress message of a run only.
      if (!(d->FinalizeSeen & (1u << 10)) && OnFinalizeProgress) OnFinalizeProgress(*d);
      d->FinalizeSeen |= 1u << 10;
      break;
    // Nothing to do: the start is told by ReadDirEnd or by the first FinalizeProgress.
    case FinalizeStart:
    case FinalizeEnd:
      break;
    case SpareAreaError: if (OnWarning) OnWarning(*d, orv::qm::wkSpareAreaError); break;
    case WriteError: if (OnWarning) OnWarning(*d, orv::qm::wkWriteError); break;
    case BatteryLow: if (OnWarning) OnWarning(*d, orv::qm::wkBatteryLow); break;
    case DataLost: {
      const char* text = reinterpret_cast<const char*>(m.payload);
      if (OnDataLost) OnDataLost(*d, std::string(text, strnlen(text, sizeof m.payload)));
      break;
    }
    case MediumBlank:
      // The settings are fetched first, so the bit tested is the daemon's present one; if the
      // query fails, nobody is asked.
      if (d->RefreshSettings(false) && (d->SettingsBits() & 2) && OnPrepareDisc) OnPrepareDisc(*d);
      break;
    case RepairOffer: {
      // Without a handler the repair goes ahead.
      bool accept = true;
      if (OnRepairOffer) OnRepairOffer(*d, accept);
      if (!accept) break;
      auto* t = new TRepairThread(true, *d);
      // The thread deletes itself when it ends, so t must not be used after Start, and OnTerminate
      // has to be set before it.
      t->FreeOnTerminate = true;
      // Holds a plain pointer: the device must stay in the list until the repair has ended.
      t->OnTerminate = [this, d](TThread*) {
        if (OnRepairResult) OnRepairResult(*d, d->RepairRecord);
      };
      t->Start();
      break;
    }
    case RepairProgress: if (OnRepairProgress) OnRepairProgress(*d, m); break;
    case EjectRequest: HandleEject(*d, value); break;
    case DriveIcon: HandleDriveIcon(*d, value); break;
    case MediumArrived: HandleMediumArrived(); break;
    default: break;
  }
}

// Bit 0 of bits leads to the question about running writes, bit 1 to the one about finalizing.
// With both set, as in 3, only the first is asked; with 0 the medium is ejected without a
// question.
void TFileSysDriver::HandleEject(TQMDevice& d, uint32_t bits) {
  // Read before the questions, because they switch the lock off.
  const bool lockWasOn = d.EjectLock();
  bool eject = false;
  bool finalizeStarted = false;
  // Set while a handler's question is open. A second request that is dispatched meanwhile finds
  // the bit, asks nothing and ejects nothing.
  if (!(d.StateFlags & 1)) {
    d.StateFlags |= 1;
    eject = true;
    if (bits & 1) {
      d.SetEjectLock(false);
      if (OnEjectWhileWriting) OnEjectWhileWriting(d, eject);
    } else if (bits & 2) {
      bool finalize = false;
      d.SetEjectLock(false);
      if (OnFinalizeBeforeEject) OnFinalizeBeforeEject(d, finalize, eject);
      if (finalize) {
        // The finalize thread takes over from here, so this call neither ejects nor puts the lock
        // back.
        eject = false;
        finalizeStarted = true;
        auto* t = new TFinalizeThread(true, true, true, d);
        t->FreeOnTerminate = true;
        t->Start();
      }
    }
    d.StateFlags &= ~1u;
  }
  if (eject) {
    if (!d.EjectMedium() && OnEjectFailed) OnEjectFailed(d, d.EjectError());
  } else if (!finalizeStarted && lockWasOn) {
    // The eject was declined, so a lock that was on before the question is switched on again.
    d.SetEjectLock(true);
  }
}

// A value of 0 removes the drive's icon entry and 1 points it to the icon file in the shared
// folder.
void TFileSysDriver::HandleDriveIcon(TQMDevice& d, uint32_t value) {
  try {
    std::string folder;
    {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly("\\Software\\orv\\vuvudo\\paths") && reg.GetDataType("SharedPath") == rdString)
        folder = reg.ReadString("SharedPath");
    }
    folder = orv::qm::IncludeTrailingDelimiter(folder);
    const std::string icon = value == 0 ? std::string() : value == 1 ? folder + "DVDRAM.ICO" : folder;
    TRegistry reg(HKEY_CLASSES_ROOT);
    if (!reg.OpenKey(std::string("\\Applications\\explorer.exe\\Drives\\") + d.DriveLetter() + "\\DefaultIcon", true))
      return;
    // Read before the change, so the drive is refreshed only if its icon really differs.
    const std::string old = reg.GetDataType("") == rdString ? reg.ReadString("") : std::string();
    if (icon.empty()) reg.DeleteValue("");
    else reg.WriteString("", icon);
    reg.CloseKey();
    if (old != icon) orv::qm::RefreshDrive(d.MountPoint());
  } catch (const std::exception&) {
    // A registry that cannot be written leaves the icon as it was.
  }
}

void TFileSysDriver::HandleMediumArrived() {
  std::string path, param;
  try {
    TRegistry user(HKEY_CURRENT_USER);
    if (!user.OpenKey("\\Software\\ORV\\starter", true)) return;
    // The type is tested first, so ReadBool is asked only about a DWORD. Without the value nothing
    // is started.
    if (user.GetRawDataType("AutoStart") != REG_DWORD || !user.ReadBool("AutoStart")) return;
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Orv\\VUVUDO\\paths")) return;
    if (reg.GetDataType("StarterPath") == rdString) path = reg.ReadString("StarterPath");
    if (reg.GetDataType("StarterParam") == rdString) param = reg.ReadString("StarterParam");
  } catch (const std::exception&) {
    return;
  }
  if (path.empty() || orv::qm::AnyDiscProgramRuns()) return;
  // Started as the desktop opens a program: its folder as working folder, the parameters split
  // at blanks.
  std::vector<std::string> args{path};
  size_t at = 0;
  // Consecutive blanks give empty words, which are dropped: "-a  b" becomes the two arguments "-a"
  // and "b". Quotes have no special meaning.
  while (at < param.size()) {
    const size_t blank = param.find(' ', at);
    const std::string word = param.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    if (!word.empty()) args.push_back(word);
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  // The pointers lead into the strings of args, which must not change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // "/opt/x/start" gives "/opt/x". A path without a slash gives an empty folder, and the working
  // folder then stays as it is.
  const std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the path is used as written. A failed start is passed
  // over in silence.
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    // Not waited for: reaped by a detached thread so no zombie stays.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

// ---------------------------------------------------------------------------------------------
// TDeviceList

TDeviceList& TDeviceList::Instance() {
  // Called for its effect: it makes the list along with the driver.
  TFileSysDriver::Instance();
  return *Process().list;
}

TDeviceList::TDeviceList() = default;
TDeviceList::~TDeviceList() { Clear(); }

// Starts from an empty list, so pointers from an earlier Find or Get are no longer valid
// afterwards.
int TDeviceList::Probe() {
  Clear();
  int added = 0;
  for (uint8_t i = 2; i < 26; ++i) added += AddDrive(i) ? 1 : 0;
  return added;
}

// The list keeps ownership; the pointer holds until the device is removed.
TQMDevice* TDeviceList::Find(uint8_t driveIndex) const {
  for (const auto& d : FItems)
    if (d->DriveIndex() == driveIndex) return d.get();
  return nullptr;
}

TQMDevice* TDeviceList::Get(int position) const {
  return position >= 0 && position < Count() ? FItems[static_cast<size_t>(position)].get() : nullptr;
}

// True only if the drive was added now; one already listed gives false, as does one the daemon
// does not answer for.
bool TDeviceList::AddDrive(uint8_t driveIndex) {
  if (Find(driveIndex)) return false;
  if (!TFileSysDriver::Exists()) return false;
  auto d = TFileSysDriver::Instance().DeviceForDrive(driveIndex);
  if (!d) return false;
  FItems.push_back(std::move(d));
  return true;
}

bool TDeviceList::CheckDrive(uint8_t driveIndex) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if ((*it)->DriveIndex() != driveIndex) continue;
    QueryDeviceInfoRecord q;
    // Erasing invalidates the iterator, so the loop has to be left right after it.
    if (!(*it)->QueryInfo(3, false, q)) FItems.erase(it);
    break;
  }
  return false;
}

void TDeviceList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}

// ---------------------------------------------------------------------------------------------
// TQMDevice

TQMDevice::TQMDevice(const QueryDeviceInfoRecord& reply) {
  FDriveIndex = reply.head.driveIndex;
  const auto* raw = reinterpret_cast<const uint8_t*>(&reply);
  // Offsets count from the start of the record, header included. These two are taken once at
  // creation; RefreshSettings replaces FSettings but not them.
  std::memcpy(&FKept, raw + 32, 4);
  std::memcpy(FIdentity, raw + 66, 28);
  FSettings = reply;
}

TQMDevice::~TQMDevice() = default;

template <typename R>
bool TQMDevice::Request(uint32_t code, R& r, std::chrono::milliseconds bound) {
  // The shared path for records that are sent in full length. The last error becomes 0 on success,
  // else the daemon's own code, or REQ_FAILED if the reply gave none or none came. Without a
  // driver it stays unchanged.
  r.head.driveIndex = FDriveIndex;
  if (!TFileSysDriver::Exists()) return false;
  const bool ok = TFileSysDriver::Instance().Send(code, &r, sizeof r, bound);
  FLastRequestError = ok ? 0 : (r.head.requestError ? r.head.requestError : REQ_FAILED);
  return ok;
}

std::string TQMDevice::MountPoint() {
  // A question, not an operation: the last operation's error stays as it was.
  return TFileSysDriver::Exists() ? TFileSysDriver::Instance().MountPointOf(FDriveIndex) : std::string();
}

uint16_t TQMDevice::SettingsBits() const {
  // Copied byte by byte, so the field needs no particular alignment.
  uint16_t b;
  std::memcpy(&b, reinterpret_cast<const uint8_t*>(&FSettings) + 28, 2);
  return b;
}

// Changes the local copy only; SaveSettings sends it to the daemon.
void TQMDevice::SetSettingsBits(uint16_t bits) {
  std::memcpy(reinterpret_cast<uint8_t*>(&FSettings) + 28, &bits, 2);
}

// Does not go through Request because the length follows from the sub type, but sets the last
// error by the same rule.
bool TQMDevice::QueryInfo(uint16_t subType, bool refresh, QueryDeviceInfoRecord& record) {
  record.head.driveIndex = FDriveIndex;
  record.subType = subType;
  if (refresh) record.refresh = 1;
  if (!TFileSysDriver::Exists()) return false;
  const bool ok = TFileSysDriver::Instance().Send(CTL_QUERY_DEVICE_INFO, &record, orv::qm::QueryInfoSize(subType));
  FLastRequestError = ok ? 0 : (record.head.requestError ? record.head.requestError : REQ_FAILED);
  return ok;
}

// The stored copy is replaced only after a successful query, so a failure keeps the earlier data.
// The copy begins at the record's header, so offsets in raw count from there.
bool TQMDevice::RefreshMedium(bool refresh) {
  QueryDeviceInfoRecord r;
  if (!QueryInfo(3, refresh, r)) return false;
  std::memcpy(FMedium.raw, &r, sizeof FMedium.raw);
  return true;
}

bool TQMDevice::RefreshSpeeds(bool refresh) {
  QueryDeviceInfoRecord r;
  if (!QueryInfo(5, refresh, r)) return false;
  std::memcpy(FSpeeds.raw, &r, sizeof FSpeeds.raw);
  return true;
}

bool TQMDevice::RefreshSettings(bool refresh) {
  QueryDeviceInfoRecord r;
  if (!QueryInfo(1, refresh, r)) return false;
  FSettings = r;
  return true;
}

bool TQMDevice::SetInfo(uint16_t subType, uint8_t bits) {
  SetDeviceInfoRecord r;
  r.subType = subType;
  r.bits = bits;
  return Request(CTL_SET_DEVICE_INFO, r);
}

// Only the low byte is sent: 0x0102 goes out as 0x02.
bool TQMDevice::SaveSettings() { return SetInfo(1, static_cast<uint8_t>(SettingsBits() & 0xFF)); }

// On failure both outputs keep the caller's values.
bool TQMDevice::QueryOperation(uint32_t& state, uint32_t& progress) {
  QueryOperationRecord r;
  if (!Request(CTL_QUERY_OPERATION, r)) return false;
  state = r.state;
  progress = r.progress;
  return true;
}

// The reply shows only that the request was accepted; the end of the erasing is found by polling.
bool TQMDevice::EraseMedium(bool quick) {
  EraseMediumRecord r;
  r.quick = quick ? 1 : 0;
  return Request(CTL_ERASE_MEDIUM, r) && WaitForOperation();
}

bool TQMDevice::FormatMedium(uint32_t option) {
  FormatMediumRecord r;
  // Only the low eight bits reach the daemon.
  r.options = static_cast<uint8_t>(option);
  return Request(CTL_FORMAT_MEDIUM, r) && WaitForOperation();
}

bool TQMDevice::FormatVolume(const std::string& label, uint16_t volumeClass, uint16_t options, uint16_t udfRevision) {
  FormatVolumeRecord r;
  // A longer label is cut so that the last byte of the field is not written.
  std::memcpy(r.label, label.data(), std::min<size_t>(label.size(), sizeof r.label - 1));
  const auto ticks = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  // Mixes the steady clock into the serial, so volumes formatted at different moments get
  // different ones. The 32 bits of milliseconds start over after about 49.7 days.
  r.serial = ticks ^ 0x51A7C0DEu;
  r.revision = udfRevision;
  r.volumeClass = volumeClass;
  r.options = options;
  // Unlike the two above, this request itself lasts until the work is done, hence the long bound
  // and no polling.
  return Request(CTL_FORMAT_VOLUME, r, OperationBound);
}

bool TQMDevice::Finalize(bool close, bool first) {
  // Cleared before the flag goes up, so the messages of this run tell their starts again.
  FinalizeSeen = 0;
  StateFlags |= 8;
  CloseMediumRecord r;
  r.step = 0;
  r.reserved = first ? 1 : 0;
  // Step 0 blocks this thread until the daemon answers; the progress messages arrive on the other
  // connection meanwhile.
  bool ok = Request(CTL_CLOSE_MEDIUM, r, OperationBound);
  FinalizeResult = ok ? 0u : FLastRequestError.load();
  if (close && ok) {
    CloseMediumRecord f;
    f.step = 1;
    ok = Request(CTL_CLOSE_MEDIUM, f, OperationBound);
    FinalizeResult = ok ? 0u : FLastRequestError.load();
    if (ok) {
      ok = WaitForOperation();
      // 16 stands for a step 1 that was accepted but whose operation failed or did not end in
      // time. Otherwise the result is 0 or the request's error.
      FinalizeResult = ok ? 0 : 16;
    }
  }
  StateFlags &= ~8u;
  return ok;
}

bool TQMDevice::Acknowledge(uint32_t messageNumber) {
  HeaderOnly h;
  std::memcpy(reinterpret_cast<uint8_t*>(&h) + kAckMessageOffset, &messageNumber, 4);
  return Request(CTL_ACKNOWLEDGE_MESSAGE, h);
}

bool TQMDevice::Repair() {
  RepairVolumeRecord r;
  const bool ok = Request(CTL_REPAIR_VOLUME, r, OperationBound);
  // Kept on failure too, because the result handler is given this record either way.
  RepairRecord = r;
  return ok;
}

bool TQMDevice::CancelOperation() {
  HeaderOnly h;
  // While another thread's operation occupies the request connection, Send looks for a spare one,
  // so the cancel need not wait for the very operation it is to end.
  return Request(CTL_CANCEL_OPERATION, h);
}

bool TQMDevice::Defragment() {
  DefragmentVolumeRecord r;
  return Request(CTL_DEFRAGMENT_VOLUME, r, OperationBound);
}

bool TQMDevice::SetEjectLock(bool on) {
  EjectLockRecord r;
  r.on = on ? 1 : 0;
  if (!Request(kSetEjectLock, r)) return false;
  // Follows the daemon: a refused request leaves the remembered state as it was.
  FEjectLock = on;
  return true;
}

// A helper thread polls while this one waits for it. On the main thread the wait is cut into 50 ms
// pieces with the message pump run in between, so windows stay alive; message handlers can
// therefore run inside this call. Other threads just wait in steps of 2000 ms.
bool TQMDevice::WaitForOperation() {
  TWaitOperationThread t(*this, PollInterval, OperationBound);
  t.Start();
  const bool main = orv::vcl::IsMainThread();
  while (!t.Finished()) {
    if (main && orv::qm::MessagePump()) orv::qm::MessagePump()();
    t.WaitFor(main ? 50 : 2000);
  }
  return t.Result();
}

std::string TQMDevice::GetVolumeLabel() {
  QueryDeviceInfoRecord r;
  if (!QueryInfo(2, false, r)) return std::string();
  // The label starts at byte 28 and has at most 11 bytes, filled up with blanks that are removed
  // below.
  const char* text = reinterpret_cast<const char*>(&r) + 28;
  std::string label(text, strnlen(text, 11));
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

bool TQMDevice::IsWriteProtected() {
  QueryDeviceInfoRecord r;
  if (!QueryInfo(6, true, r)) return false;
  uint16_t bits;
  std::memcpy(&bits, reinterpret_cast<const uint8_t*>(&r) + 28, 2);
  // The bits come from the query just made, the media type from the last RefreshMedium, which must
  // have run before. The mask 0x0A accepts bit 1 or bit 3: 0x08 counts as protected, 0x04 does
  // not.
  return FMedium.MediaTypeCode() == 32 && (bits & 0x0A);
}

// Opens nothing that has to be closed; it tests whether the daemon answers for the drive.
bool TQMDevice::OpenVolume() {
  QueryDeviceInfoRecord r;
  return QueryInfo(1, false, r);
}

bool TQMDevice::CloseVolume() { return true; }

bool TQMDevice::LockVolume(bool lock) {
  // Unlocking returns whether the lock was held, so a needless unlock gives false.
  if (!lock) {
    const bool held = FVolumeLock && FVolumeLock->Held();
    FVolumeLock.reset();
    return held;
  }
  if (FVolumeLock && FVolumeLock->Held()) return false;   // one operation at a time, also here
  // The name holds the drive letter, so the lock is one per drive. It becomes the member only
  // after it was acquired; until then a failure just discards it.
  auto m = std::make_unique<TNamedMutex>(std::string("QMVOLUME_") + DriveLetter());
  try {
    if (!m->Acquire()) return false;
  } catch (const std::exception&) {
    return false;
  }
  FVolumeLock = std::move(m);
  return true;
}

bool TQMDevice::VolumeLocked() const { return FVolumeLock && FVolumeLock->Held(); }

bool TQMDevice::ReleaseVolume() { return RefreshMedium(true); }

bool TQMDevice::FlushVolume() {
  const std::string dir = MountPoint();
  // A drive without a mount has nothing to write back, which counts as success.
  return dir.empty() || WriteBackServedVolume(dir, nullptr);
}

bool TQMDevice::EjectMedium() {
  // A served drive is ejected by the daemon, which writes the volume back first and lets go of
  // the door it holds for this question; the medium stays in the drive when its data was not
  // written back. A drive without a mount is ejected below the file system.
  bool ok = false;
  std::string why;
  const std::string dir = MountPoint();
  if (!dir.empty()) {
    ok = EjectServedMedium(dir, &why);
  } else {
    try {
      auto set = orv::vdrive::DriveSet::Open();
      if (auto drive = set->FindDrive(std::string(1, DriveLetter()))) {
        drive->Eject();
        ok = true;
      } else {
        why = "the drive is not there";
      }
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  if (!ok) std::fprintf(stderr, "packet-writing client: drive %c: not ejected: %s\n", DriveLetter(), why.c_str());
  {
    std::lock_guard<std::mutex> g(FEjectErrorLock);
    // A success clears the text of an earlier failure. The lock is there because the text may be
    // read on another thread.
    FEjectError = ok ? std::string() : why;
  }
  // Asks for the lock again after either outcome. If HandleEject switched it off beforehand,
  // FEjectLock is false and it stays off.
  if (FEjectLock) SetEjectLock(true);
  return ok;
}

std::string TQMDevice::EjectError() const {
  std::lock_guard<std::mutex> g(FEjectErrorLock);
  return FEjectError;
}

// This and the following choices are worked out from the stored medium data without asking the
// daemon, so they are as old as the last RefreshMedium.
orv::qm::TChoiceSet TQMDevice::DiscTypes(int& defaultType) const { return orv::qm::DiscTypes(FMedium, defaultType); }
orv::qm::TChoiceSet TQMDevice::FormatTypes(int discType) const { return orv::qm::FormatTypes(FMedium, discType); }
orv::qm::TChoiceSet TQMDevice::FileSystems(int discType, int formatType, int& defaultFs) const {
  return orv::qm::FileSystems(FMedium, discType, formatType, defaultFs);
}
void TQMDevice::FormatPlan(int discType, int formatType, int& erase, int& physical, int& kind) const {
  // Starts from the caller's values, so one that the plan leaves alone comes back unchanged.
  orv::qm::TFormatPlan p{erase, physical, kind};
  orv::qm::FormatPlan(FMedium, discType, formatType, p);
  erase = p.Erase;
  physical = p.Physical;
  kind = p.Kind;
}
bool TQMDevice::CheckAvailable(int discType, int formatType) const {
  return orv::qm::CheckAvailable(FMedium, discType, formatType);
}
uint32_t TQMDevice::EstimateFormatTime(int erase, int physical, bool check, int kind) {
  // The speeds are fetched on first need. If that fails, the estimate is made from what is stored.
  if (!FSpeeds.Valid()) RefreshSpeeds(false);
  return orv::qm::EstimateFormatTime(FSpeeds, erase, physical, check, kind);
}
uint32_t TQMDevice::EstimateFormat(int discType, int formatType, bool check) {
  int e = 0, p = 0, k = 0;
  FormatPlan(discType, formatType, e, p, k);
  return EstimateFormatTime(e, p, check, k);
}
bool TQMDevice::CanFormat() const { return orv::qm::CanFormat(FMedium); }
bool TQMDevice::CanFinalize() const { return orv::qm::CanFinalize(FMedium); }
const char* TQMDevice::MediumName() const { return orv::qm::MediumName(FMedium.MediaTypeCode()); }
const char* TQMDevice::VolumeClassName() const { return orv::qm::VolumeClassName(FMedium.VolumeClass()); }

// ---------------------------------------------------------------------------------------------
// TWaitOperationThread

TWaitOperationThread::TWaitOperationThread(TQMDevice& drive, std::chrono::milliseconds interval,
                                           std::chrono::milliseconds bound)
    : FDrive(drive), FInterval(interval), FBound(bound) {}

// The thread uses the members of this object, so it must have ended before they are destroyed.
TWaitOperationThread::~TWaitOperationThread() {
  Terminate();
  WaitFor(INFINITE);
}

// Waits one interval before the first query. A failed query ends the wait with false at once and
// is not repeated.
void TWaitOperationThread::Execute() {
  const auto end = std::chrono::steady_clock::now() + FBound;
  for (;;) {
    if (FWake.WaitFor(static_cast<uint32_t>(FInterval.count())) == wrSignaled || Terminated()) {
      FResult = false;
      return;
    }
    uint32_t state = 0, progress = 0;
    if (!FDrive.QueryOperation(state, progress)) {
      FResult = false;
      return;
    }
    // Bits 1 and 2 mark the end, and bit 2 means failure: a state of 2 gives true, 4 or 6 gives
    // false, and 1 is polled further.
    if (state & 6) {
      FResult = !(state & 4);
      return;
    }
    // Tested after the state, so an operation that finished by the last poll still counts as done.
    if (std::chrono::steady_clock::now() >= end) {
      FResult = false;
      return;
    }
  }
}
