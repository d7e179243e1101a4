// The daemon's control interface: the records byte for byte, the socket's answers to bad and
// foreign requests, the listeners' queue and hand-shake, and `qmcmd listen` meeting a blank
// medium through a mounted daemon.
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "WriteTestUtil.h"
#include "TestSupport.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"
#include "driver/core/Storage.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

using namespace std::chrono_literals;

// `qmcmd listen` with its output (and, when asked, its errors) on a pipe the case reads: Said
// holds what it printed so far; ReadUntil reads on until a text comes, at most 20 s; Stop ends it
// with SIGTERM and answers its wait status.
class Listener {
 public:
  explicit Listener(bool formatBlank = false, bool withErrors = false) {
    if (pipe(FOut) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(FOut[1], 1);
      if (withErrors) dup2(FOut[1], 2);
      close(FOut[0]);
      const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
      execl(bin.c_str(), "qmcmd", "listen", formatBlank ? "--format-blank" : static_cast<char*>(nullptr),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(FOut[1]);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { Stop(); }

  bool ReadUntil(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (Said.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{FOut[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      const ssize_t n = read(FOut[0], buf, sizeof buf);
      if (n <= 0) return false;
      Said.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int Stop() {
    if (FPid <= 0) return FStatus;
    kill(FPid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(FPid, &FStatus, WNOHANG) != FPid; ++i) std::this_thread::sleep_for(50ms);
    FPid = -1;
    close(FOut[0]);
    return FStatus;
  }

  std::string Said;

 private:
  int FOut[2] = {-1, -1};
  pid_t FPid = -1;
  int FStatus = 0;
};
constexpr uint32_t kInvalidParameter = 0xC000000D;

template <typename R>
std::vector<uint8_t> BytesOf(const R& r) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof r);
}

NotifyMessage Message(uint16_t type, uint32_t value, bool sync = false) {
  NotifyMessage m;
  m.driveIndex = 4;
  m.type = type;
  m.flags = sync ? 1 : 0;
  std::memcpy(m.payload, &value, 4);
  return m;
}

// A server on a socket of the case's own folder, over an interface of its own.
struct Served {
  ControlInterface control;
  ControlServer server{control};
  std::string path;
  explicit Served(const std::string& folder = orv::test::MakeTempDir("ctl")) {
    path = folder + "/run/orvqm.sock";
    server.Start(path);
  }
};

// The 276-byte message as a client reads it, through a real fetch: fields at their offsets,
// little-endian, the rest zero.
TEST(ControlRecordsTest, AFetchedMessageKeepsTheByteLayout) {
  Served s;
  ControlClient c(s.path);
  const uint32_t handle = c.Register(1u << DefragFileProgress);
  ASSERT_NE(handle, 0u);
  NotifyMessage m = Message(DefragFileProgress, 0);
  std::memcpy(m.payload, "movie.mpg", 9);
  const uint32_t size = 0x01020304, extents = 7;
  std::memcpy(m.payload + 260, &size, 4);
  std::memcpy(m.payload + 264, &extents, 4);
  s.control.Post(m);
  ASSERT_TRUE(c.WaitSignal(5s));
  FetchMessageRecord f;
  f.head.listenerHandle = handle;
  std::vector<uint8_t> b = BytesOf(f);
  ASSERT_EQ(c.Call(CTL_FETCH_MESSAGE, b), 0u);
  ASSERT_EQ(b.size(), 324u);
  EXPECT_EQ(b[8], 0x9D);
  EXPECT_EQ(b[9], REQ_DONE);
  const uint8_t* msg = b.data() + 24;
  const uint8_t head[] = {4, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(msg, head, 8), 0);
  EXPECT_EQ(std::memcmp(msg + 8, "movie.mpg\0", 10), 0);
  const uint8_t tail[] = {4, 3, 2, 1, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(msg + 268, tail, 8), 0);
  for (size_t i = 17; i < 268; ++i) ASSERT_EQ(msg[i], 0) << i;
  for (size_t i = 300; i < 324; ++i) ASSERT_EQ(b[i], 0) << i;   // not synchronous: no number
}

// Bad input on the socket: each answer as the interface has it, in bounded time, the
// connection still serving afterwards and nothing changed.
TEST(ControlSocketTest, BadRecordsUnknownCodesAndUnknownHandlesAreRefused) {
  Served s;
  ControlClient c(s.path);
  const uint32_t handle = c.Register(0);
  ASSERT_NE(handle, 0u);
  FormatVolumeRecord format;
  format.head.listenerHandle = handle;
  format.volumeClass = 3;
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> record;
    uint32_t status;
    int requestError;   // -1: the record comes back unchanged
  };
  std::vector<uint8_t> shortFormat = BytesOf(format), longFormat = BytesOf(format);
  shortFormat.pop_back();
  longFormat.push_back(0);
  DriverRequestHeader stranger;
  stranger.listenerHandle = handle + 1000;
  DriverRequestHeader unregister;
  unregister.listenerHandle = handle + 1000;
  QueryDeviceInfoRecord query;
  query.head.listenerHandle = handle;
  query.subType = 3;
  std::vector<uint8_t> shortQuery = BytesOf(query);
  shortQuery.resize(94);
  RegisterListenerRecord none;   // flags 0: no listener, no name, no handle
  const Case cases[] = {
      {"short record", CTL_FORMAT_VOLUME, shortFormat, kInvalidParameter, -1},
      {"overlong record", CTL_FORMAT_VOLUME, longFormat, kInvalidParameter, -1},
      {"the eject lock of another platform", 0xA0112050, BytesOf(stranger), kInvalidParameter, -1},
      {"a code outside the range", 0x12345678, BytesOf(stranger), kInvalidParameter, -1},
      {"no record at all", CTL_FETCH_MESSAGE, {}, kInvalidParameter, -1},
      {"device information shorter than its sub-type's answer", CTL_QUERY_DEVICE_INFO, shortQuery, kInvalidParameter, -1},
      {"a handle never given out", CTL_CANCEL_OPERATION, BytesOf(stranger), 0, REQ_UNKNOWN},
      {"removing a handle never given out", CTL_UNREGISTER_LISTENER, BytesOf(unregister), 0, REQ_UNKNOWN},
      {"acknowledging with a handle never given out", CTL_ACKNOWLEDGE_MESSAGE, BytesOf(stranger), 0, REQ_UNKNOWN},
      {"a drive the daemon does not know", CTL_QUERY_DEVICE_INFO, BytesOf(query), 0, REQ_UNKNOWN},
      {"registration without flags", CTL_REGISTER_LISTENER, BytesOf(none), 0, -1},
  };
  const uint64_t formats = s.control.FormatDoneCount(0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> r = k.record;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Call(k.code, r, 10s), k.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    if (k.requestError < 0) {
      EXPECT_EQ(r, k.record);
    } else {
      ASSERT_GE(r.size(), 24u);
      EXPECT_EQ(r[9], k.requestError);
    }
  }
  EXPECT_EQ(s.control.FormatDoneCount(0), formats);
  // A connection may not use another connection's handle.
  ControlClient other(s.path);
  DriverRequestHeader borrowed;
  borrowed.listenerHandle = handle;
  EXPECT_EQ(other.Call(CTL_UNREGISTER_LISTENER, borrowed), 0u);
  EXPECT_EQ(borrowed.requestError, REQ_UNKNOWN);
  DriverRequestHeader own;
  own.listenerHandle = handle;
  EXPECT_EQ(c.Call(CTL_UNREGISTER_LISTENER, own), 0u);
  EXPECT_EQ(own.requestError, REQ_DONE);
  EXPECT_EQ(own.replyCode, 0x91);
}

// Registration writes the event name and a handle; two queued messages come one per fetch,
// oldest first, then the queue answers "no message".
// The folder a drive is served on, as the daemon answers it: the folder for a served drive,
// "unknown" for another, "failed" for a folder too long for the record (the caller then reads
// the mount table), a record of the wrong length refused.
TEST(ControlSocketTest, TheMountPointOfAServedDrive) {
  Served s;
  const std::string longFolder = "/" + std::string(sizeof(MountPointRecord::folder), 'x');
  s.control.mountPoint = [&](uint8_t drive) {
    return drive == 10 ? std::string("/media/it's a \"disc\"") : drive == 11 ? longFolder : std::string();
  };
  ControlClient c(s.path);
  const uint32_t handle = c.Register(0);
  ASSERT_NE(handle, 0u);
  struct Case {
    uint8_t drive;
    uint8_t requestError;
    std::string folder;
  };
  for (const Case& k : {Case{10, REQ_DONE, "/media/it's a \"disc\""}, Case{11, REQ_FAILED, ""}, Case{12, REQ_UNKNOWN, ""}}) {
    MountPointRecord r;
    std::memset(r.folder, 'z', sizeof r.folder);
    r.head.listenerHandle = handle;
    r.head.driveIndex = k.drive;
    ASSERT_EQ(c.Call(CTL_QUERY_MOUNT_POINT, r), 0u);
    EXPECT_EQ(r.head.requestError, k.requestError) << int(k.drive);
    EXPECT_EQ(std::string(r.folder, strnlen(r.folder, sizeof r.folder)), k.folder) << int(k.drive);
  }
  MountPointRecord r;
  r.head.listenerHandle = handle;
  std::vector<uint8_t> shortRecord = BytesOf(r);
  shortRecord.resize(24);
  EXPECT_EQ(c.Call(CTL_QUERY_MOUNT_POINT, shortRecord), kInvalidParameter);
}

// The socket's end while a request is being served: the request is answered, then its client
// reads the end of the connection. The daemon ends once its last message (a loss it tells) has
// been fetched, and that fetch is answered after it took the message: the end reached the
// connection in between. Here the request waits until the stop has reached every connection,
// which an idle connection after it tells by its end.
TEST(ControlSocketTest, TheRequestBeingServedWhenTheSocketEndsIsAnswered) {
  Served s;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  s.control.mountPoint = [&, released](uint8_t) {
    entered.set_value();
    released.wait_for(30s);
    return std::string("/media/disc");
  };
  ControlClient busy(s.path);
  const uint32_t handle = busy.Register(0);
  ASSERT_NE(handle, 0u);
  ControlClient idle(s.path);   // registered after: the stop reaches it after the busy one
  ASSERT_NE(idle.Register(0), 0u);
  auto answer = std::async(std::launch::async, [&] {
    MountPointRecord r;
    r.head.listenerHandle = handle;
    r.head.driveIndex = 10;
    const uint32_t status = busy.Call(CTL_QUERY_MOUNT_POINT, r);
    return std::make_pair(status, std::string(r.folder, strnlen(r.folder, sizeof r.folder)));
  });
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { s.server.Stop(); });
  pollfd end{idle.Fd(), POLLIN | POLLRDHUP, 0};
  const bool idleEnded = ::poll(&end, 1, 30000) == 1;
  char byte;
  const bool nothingButTheEnd = idleEnded && ::recv(idle.Fd(), &byte, 1, MSG_DONTWAIT) == 0;
  release.set_value();
  EXPECT_TRUE(nothingButTheEnd);
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  const auto [status, folder] = answer.get();
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(folder, "/media/disc");
  pollfd busyEnd{busy.Fd(), POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(::poll(&busyEnd, 1, 30000), 1);
  EXPECT_EQ(::recv(busy.Fd(), &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
}

TEST(ControlSocketTest, OneMessagePerFetchOldestFirst) {
  Served s;
  ControlClient c(s.path);
  RegisterListenerRecord reg;
  reg.flags = 3;
  reg.mask = 1u << WriteError | 1u << DriveIcon;
  ASSERT_EQ(c.Call(CTL_REGISTER_LISTENER, reg), 0u);
  ASSERT_NE(reg.listenerHandle, 0u);
  EXPECT_EQ(std::u16string(reg.eventName), u"QMNOTIFY00");
  s.control.Post(Message(DriveIcon, 1));
  s.control.Post(Message(MediumArrived, 0));   // not in the mask
  s.control.Post(Message(WriteError, 0));
  for (uint16_t want : {DriveIcon, WriteError}) {
    FetchMessageRecord f;
    f.head.listenerHandle = reg.listenerHandle;
    ASSERT_EQ(c.Call(CTL_FETCH_MESSAGE, f), 0u);
    ASSERT_EQ(f.head.requestError, REQ_DONE);
    EXPECT_EQ(f.message.type, want);
  }
  FetchMessageRecord f;
  f.head.listenerHandle = reg.listenerHandle;
  ASSERT_EQ(c.Call(CTL_FETCH_MESSAGE, f), 0u);
  EXPECT_EQ(f.head.requestError, REQ_NO_MESSAGE);
}

// A synchronous message holds its poster until the listener's own connection acknowledges that
// message; another connection cannot release it, and a listener that goes away releases it.
TEST(ControlSocketTest, SynchronousMessagesEndByTheirOwnAcknowledgementOrTheListenersEnd) {
  Served s;
  ControlClient a(s.path), b(s.path);
  const uint32_t ha = a.Register(1u << MediumBlank);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(b.Register(1u << DriveIcon), 0u);
  auto posted = std::async(std::launch::async, [&] { s.control.Post(Message(MediumBlank, 0, true), 20s); });
  ASSERT_TRUE(a.WaitSignal(5s));
  FetchMessageRecord f;
  f.head.listenerHandle = ha;
  ASSERT_EQ(a.Call(CTL_FETCH_MESSAGE, f), 0u);
  ASSERT_EQ(f.head.requestError, REQ_DONE);
  EXPECT_EQ(f.message.flags, 1);
  ASSERT_NE(f.messageNumber, 0u);
  DriverRequestHeader ack;
  ack.listenerHandle = ha;
  std::memcpy(reinterpret_cast<uint8_t*>(&ack) + kAckMessageOffset, &f.messageNumber, 4);
  DriverRequestHeader foreign = ack;
  EXPECT_EQ(b.Call(CTL_ACKNOWLEDGE_MESSAGE, foreign), 0u);
  EXPECT_EQ(foreign.requestError, REQ_UNKNOWN);
  EXPECT_EQ(posted.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(a.Call(CTL_ACKNOWLEDGE_MESSAGE, ack), 0u);
  EXPECT_EQ(ack.replyCode, 0x9C);
  ASSERT_EQ(posted.wait_for(5s), std::future_status::ready);

  // The listener dies mid-wait: its connection closes, the poster goes on at once. (Listeners
  // get a synchronous message in registration order: a first, then the dying one.)
  {
    auto dying = std::make_unique<ControlClient>(s.path);
    ASSERT_NE(dying->Register(1u << MediumBlank), 0u);
    auto waiting = std::async(std::launch::async, [&] { s.control.Post(Message(MediumBlank, 0, true), 20s); });
    ASSERT_TRUE(a.WaitSignal(5s));
    FetchMessageRecord g;
    g.head.listenerHandle = ha;
    ASSERT_EQ(a.Call(CTL_FETCH_MESSAGE, g), 0u);
    DriverRequestHeader ack2;
    ack2.listenerHandle = ha;   // number 0: the oldest waiting
    ASSERT_EQ(a.Call(CTL_ACKNOWLEDGE_MESSAGE, ack2), 0u);
    ASSERT_TRUE(dying->WaitSignal(5s));
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    dying.reset();
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  }
  // No answer at all: the wait ends at its bound.
  const auto start = std::chrono::steady_clock::now();
  s.control.Post(Message(MediumBlank, 0, true), 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The blank-medium hand-over ends with the listeners' answers: an acknowledgement after a format
// lets the create go on; one without a format (autoformat off, the user declined) ends the wait
// at once instead of holding the create for the format's whole bound; a format that failed is
// told as such, not as a format made.
TEST(ControlSocketTest, TheBlankMediumHandOverEndsWithTheAcknowledgement) {
  Served s;
  uint8_t formatAnswer = REQ_DONE;
  s.control.formatVolume = [&](uint8_t, const FormatVolumeRecord&) { return formatAnswer; };
  ControlClient a(s.path);
  const uint32_t ha = a.Register(1u << MediumBlank);
  ASSERT_NE(ha, 0u);
  using HandOver = ControlInterface::HandOver;
  const struct {
    bool formats;
    uint8_t answer;
    HandOver outcome;
    const char* what;
  } cases[] = {
      {false, REQ_DONE, HandOver::NotFormatted, "answered without a format"},
      {true, REQ_DONE, HandOver::Formatted, "formatted before the answer"},
      {true, REQ_FAILED, HandOver::FormatFailed, "a format that failed before the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool formats = c.formats;
    formatAnswer = c.answer;
    const auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] { return s.control.HandOverBlankMedium(4, 20s, 60s); });
    ASSERT_TRUE(a.WaitSignal(5s));
    FetchMessageRecord f;
    f.head.listenerHandle = ha;
    ASSERT_EQ(a.Call(CTL_FETCH_MESSAGE, f), 0u);
    ASSERT_EQ(f.head.requestError, REQ_DONE);
    ASSERT_EQ(f.message.type, MediumBlank);
    if (formats) {
      FormatVolumeRecord r;
      r.head.listenerHandle = ha;
      r.head.driveIndex = 4;
      r.volumeClass = 3;
      r.revision = 0x0201;
      ASSERT_EQ(a.Call(CTL_FORMAT_VOLUME, r), 0u);
      EXPECT_EQ(r.head.requestError, c.answer);
    }
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the create went on before the answer";
    DriverRequestHeader ack;
    ack.listenerHandle = ha;
    std::memcpy(reinterpret_cast<uint8_t*>(&ack) + kAckMessageOffset, &f.messageNumber, 4);
    ASSERT_EQ(a.Call(CTL_ACKNOWLEDGE_MESSAGE, ack), 0u);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// A control server whose socket another user can reach (a folder of its own in /tmp, removed at
// the end), and a client run as user "nobody" in a child process: `request` gets the client and
// its listener's handle and gives the child's exit status (0 when it met what it expected).
struct ServedToAnotherUser {
  std::string top;
  std::unique_ptr<Served> served;
  const passwd* nobody = nullptr;
  ServedToAnotherUser() {
    nobody = getpwnam("nobody");
    char tmpl[] = "/tmp/orvctl-XXXXXX";
    if (!nobody || !mkdtemp(tmpl)) return;
    top = tmpl;
    served = std::make_unique<Served>(top);
    // The socket's folder is the daemon user's alone; here the other user may reach it.
    if (chmod(top.c_str(), 0755) != 0 || chmod((top + "/run").c_str(), 0755) != 0 || chmod(served->path.c_str(), 0666) != 0)
      served.reset();
  }
  ~ServedToAnotherUser() {
    served.reset();
    if (!top.empty()) std::filesystem::remove_all(top);
  }
  int RunAsNobody(const std::function<int(ControlClient&, uint32_t handle)>& request) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
      try {
        ControlClient c(served->path);
        const uint32_t h = c.Register(0);
        _exit(h ? request(c, h) : 11);
      } catch (...) {
        _exit(14);
      }
    }
    int st = -1;
    for (int i = 0; i < 200 && waitpid(child, &st, WNOHANG) != child; ++i) std::this_thread::sleep_for(50ms);
    if (!WIFEXITED(st)) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    return WEXITSTATUS(st);
  }
};

#define REQUIRE_ANOTHER_USER(s)                                                                \
  do {                                                                                          \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";           \
    if (!(s).nobody) GTEST_SKIP() << "no user 'nobody' on this system";                         \
    ASSERT_TRUE((s).served) << "the socket cannot be made reachable for another user";          \
  } while (0)

// Only the daemon's user and root change media: another user's format is refused and wakes no
// waiting opener.
TEST(ControlSocketTest, AnotherUsersFormatIsRefused) {
  ServedToAnotherUser s;
  REQUIRE_ANOTHER_USER(s);
  const uint64_t formats = s.served->control.FormatDoneCount(4);
  const int status = s.RunAsNobody([](ControlClient& c, uint32_t h) {
    FormatVolumeRecord r;
    r.head.listenerHandle = h;
    r.head.driveIndex = 4;
    r.volumeClass = 3;
    r.revision = 0x0201;
    if (c.Call(CTL_FORMAT_VOLUME, r, 10s) != 0) return 12;
    return r.head.requestError == REQ_FAILED && r.head.replyCode == 0x90 ? 0 : 13;
  });
  ASSERT_NE(status, -1) << "the client as another user did not end";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(s.served->control.FormatDoneCount(4), formats);
}

// Every message fetched by a listener until its queue answers "no message".
std::vector<NotifyMessage> FetchAll(ControlClient& c, uint32_t handle) {
  std::vector<NotifyMessage> got;
  for (;;) {
    FetchMessageRecord f;
    f.head.listenerHandle = handle;
    EXPECT_EQ(c.Call(CTL_FETCH_MESSAGE, f), 0u);
    if (f.head.requestError != REQ_DONE) break;
    got.push_back(f.message);
  }
  return got;
}

uint32_t U32Of(const NotifyMessage& m, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, m.payload + offset, 4);
  return v;
}

// A listener that fetches nothing while a burst of thousands of messages comes (the progress of
// two drives' walks, interleaved, among the messages that ask or tell the user something): when
// it fetches at last, every message that is not progress is there, in the order posted; the
// progress it gets of each drive counts on without going back, and before each other message it
// has the latest counts posted before that message. The queue merged the progress: it stays
// short. One signal stands for the whole burst.
TEST(ControlSocketTest, AListenerThatFallsBehindGetsEveryMessageThatIsNotProgressInOrder) {
  Served s;
  ControlClient c(s.path);
  const uint32_t handle = c.Register(0xFFFFF);
  ASSERT_NE(handle, 0u);
  const uint16_t told[] = {WriteError, DataLost, EjectRequest, DriveIcon, RepairOffer, DefragStart};
  std::vector<std::pair<uint16_t, uint32_t>> posted;   // the messages that are not progress
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> latest;   // (drive, non-progress index) -> count
  const auto post = [&](uint32_t drive, uint16_t type, uint32_t value) {
    NotifyMessage m = Message(type, value);
    m.driveIndex = drive;
    if (type == ReadDirProgress) std::memcpy(m.payload + 260, &value, 4);
    s.control.Post(m);
  };
  post(4, ReadDirStart, 0);
  posted.push_back({ReadDirStart, 0});
  for (uint32_t i = 1; i <= 6000; ++i) {
    post(4, ReadDirProgress, i);
    if (i % 3 == 0) post(5, ReadDirProgress, i);
    if (i % 499 == 0) {
      const uint16_t type = told[(i / 499) % 6];
      latest[{4, static_cast<uint32_t>(posted.size())}] = i;
      post(4, type, i);
      posted.push_back({type, i});
    }
  }
  post(4, ReadDirEnd, 6000);
  posted.push_back({ReadDirEnd, 6000});
  ASSERT_TRUE(c.WaitSignal(5s));
  EXPECT_FALSE(c.WaitSignal(200ms)) << "one signal stands for the messages queued after it";

  const std::vector<NotifyMessage> got = FetchAll(c, handle);
  std::vector<std::pair<uint16_t, uint32_t>> other;
  std::map<uint32_t, uint32_t> counted;   // drive -> last progress count fetched
  for (const NotifyMessage& m : got) {
    if (m.type == ReadDirProgress) {
      const uint32_t n = U32Of(m, 260);
      EXPECT_GT(n, counted[m.driveIndex]) << "drive " << m.driveIndex;
      counted[m.driveIndex] = n;
      continue;
    }
    EXPECT_EQ(m.driveIndex, 4u);
    if (auto it = latest.find({4, static_cast<uint32_t>(other.size())}); it != latest.end()) {
      EXPECT_EQ(counted[4], it->second) << "the progress before message " << other.size();
    }
    other.push_back({m.type, U32Of(m, 0)});
  }
  EXPECT_EQ(other, posted);
  EXPECT_EQ(counted[4], 6000u);
  EXPECT_EQ(counted[5], 6000u);
  EXPECT_LT(got.size(), 64u + 3 * posted.size()) << "the progress was not merged";
}

// A listener that stops fetching holds a bounded queue: past 1024 messages the rest are dropped,
// a synchronous one holds its poster no longer, and the queue ends with one MessagesDropped record
// counting them, so the listener learns of the gap when it fetches again; what comes after that
// is queued in order behind the record.
TEST(ControlSocketTest, AListenerThatStopsFetchingHasABoundedQueueEndedByTheCountOfWhatWasDropped) {
  Served s;
  ControlClient c(s.path);
  const uint32_t handle = c.Register(0xFFFFF);
  ASSERT_NE(handle, 0u);
  for (uint32_t i = 0; i < 1100; ++i) s.control.Post(Message(DriveIcon, i));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.control.Post(Message(MediumBlank, 7, true), 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a dropped synchronous message held its poster";
  std::vector<NotifyMessage> got = FetchAll(c, handle);
  ASSERT_EQ(got.size(), 1025u);
  for (uint32_t i = 0; i < 1024; ++i) {
    EXPECT_EQ(got[i].type, DriveIcon);
    EXPECT_EQ(U32Of(got[i], 0), i);
  }
  EXPECT_EQ(got.back().type, MessagesDropped);
  EXPECT_EQ(U32Of(got.back(), 0), 1100u - 1024u + 1u);
  s.control.Post(Message(WriteError, 1));
  got = FetchAll(c, handle);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, WriteError);
}

// A drive is handed to the running daemon by its own user only: another user's request is
// refused with the reason and never reaches the daemon; the owner's does, and its answer (a
// refusal's reason in the folder) comes back; a record of the wrong length is refused.
TEST(ControlSocketTest, OnlyTheDaemonsUserHandsItADrive) {
  ServedToAnotherUser s;
  REQUIRE_ANOTHER_USER(s);
  std::atomic<int> asked{0};
  s.served->control.serveDrive = [&](uint8_t drive, ServeDriveRecord& r) {
    ++asked;
    if (drive == 6 && std::string(r.folder) == "/media/g") return REQ_DONE;
    std::memset(r.folder, 0, sizeof r.folder);
    std::strcpy(r.folder, "not this one");
    return REQ_FAILED;
  };
  const int status = s.RunAsNobody([](ControlClient& c, uint32_t h) {
    ServeDriveRecord r;
    r.head.listenerHandle = h;
    r.head.driveIndex = 6;
    std::strcpy(r.folder, "/media/g");
    if (c.Call(CTL_SERVE_DRIVE, r, 10s) != 0) return 12;
    return r.head.requestError == REQ_FAILED &&
                   std::string(r.folder) == "only the user the daemon runs as may hand it a drive"
               ? 0
               : 13;
  });
  ASSERT_NE(status, -1) << "the client as another user did not end";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(asked, 0);

  ControlClient c(s.served->path);
  const uint32_t handle = c.Register(0);
  ASSERT_NE(handle, 0u);
  struct Case {
    uint8_t drive;
    const char* folder;
    uint8_t requestError;
    std::string answer;
  };
  for (const Case& k : {Case{6, "/media/g", REQ_DONE, "/media/g"}, Case{7, "/media/h", REQ_FAILED, "not this one"},
                        Case{30, "/media/g", REQ_FAILED, "there is no such drive"}}) {
    ServeDriveRecord r;
    r.head.listenerHandle = handle;
    r.head.driveIndex = k.drive;
    std::strcpy(r.folder, k.folder);
    ASSERT_EQ(c.Call(CTL_SERVE_DRIVE, r), 0u);
    EXPECT_EQ(r.head.requestError, k.requestError) << int(k.drive);
    EXPECT_EQ(std::string(r.folder, strnlen(r.folder, sizeof r.folder)), k.answer) << int(k.drive);
  }
  EXPECT_EQ(asked, 2);
  ServeDriveRecord r;
  r.head.listenerHandle = handle;
  std::vector<uint8_t> shortRecord = BytesOf(r);
  shortRecord.resize(sizeof(ServeDriveRecord) - 1);
  EXPECT_EQ(c.Call(CTL_SERVE_DRIVE, shortRecord), kInvalidParameter);
  EXPECT_EQ(asked, 2);
}

// A blank CD-RW in drive K served by a started daemon on a mount in the case's own folder.
struct ServedBlankCdRw {
  std::string dir = orv::test::MakeTempDir();
  std::string mnt = dir + "/mnt";
  bool prepared = [this] {
    BlankDrive("cd-rw", 'K');   // no handle kept: the daemon reserves the drive
    return std::filesystem::create_directories(mnt);
  }();
  Daemon daemon{'K', mnt};
};

// Ends the daemon serving K by unmounting its mount and reads the disc it leaves (exported to
// `image`): udfinfo finds a UDF 2.01 volume of one file and two folders, the kernel reads the
// file "/second.txt" as `text`.
void UnmountAndReadBack(Daemon& d, const std::string& mnt, const std::string& image, const std::string& text) {
  auto r = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  auto drive = vdrive::DriveSet::Open()->FindDrive("K");
  ASSERT_TRUE(drive);
  ExportMedium(*drive, image);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(image);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["udfrev"], "2.01");
    EXPECT_EQ(info.values["numfiles"], "1");
    EXPECT_EQ(info.values["numdirs"], "2");
  }
  ExpectKernelReads(image, {{"/second.txt", text}});
}

// `qmcmd listen --format-blank` through a mounted daemon: without a listener a create on a blank
// CD-RW fails at once; with one, the create waits while the listener formats the medium, then
// the file exists, and udfinfo and the kernel read it from the medium.
TEST(ControlFuseTest, QmcmdListenMeetsACreateOnABlankMedium) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  ServedBlankCdRw served;
  const std::string &dir = served.dir, &mnt = served.mnt;
  Daemon& d = served.daemon;
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();

  // The blank medium lists as an empty root.
  auto listed = orv::test::RunCommand({orv::test::FindTool("ls"), "-A", mnt});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  // Dated when the medium was found, as `ls -l` shows it, not at the clock's lowest value.
  struct stat root {};
  ASSERT_EQ(::stat(mnt.c_str(), &root), 0);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_LE(std::abs(now - root.st_mtime), 600) << root.st_mtime;
  EXPECT_LE(std::abs(now - root.st_atime), 2 * 86400) << root.st_atime;  // access times go by the day
  auto start = std::chrono::steady_clock::now();
  int fd = ::open((mnt + "/first.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The log says why and what formats the disc, once for the medium, not at every create.
  const std::string told = "the medium is blank and no control centre (qmctrl) runs to format it";
  EXPECT_TRUE(d.WaitFor(told, 5)) << d.Log();
  EXPECT_NE(::mkdir((mnt + "/second").c_str(), 0755), 0);
  EXPECT_FALSE(d.WaitFor(told, 1, d.Output().find(told) + 1)) << d.Log();

  // A listener that answers without formatting (autoformat off, the user declined): the user's
  // `touch` fails at once with the medium still blank, not after the format's bound.
  auto listener = std::make_unique<Listener>(false, true);
  ASSERT_TRUE(listener->ReadUntil("listening")) << listener->Said;
  start = std::chrono::steady_clock::now();
  auto touched = orv::test::RunCommand({orv::test::FindTool("touch"), mnt + "/declined.txt"});
  EXPECT_NE(touched.exitCode, 0);
  EXPECT_NE(touched.err.find("Read-only file system"), std::string::npos) << touched.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(listener->ReadUntil("K: MediumBlank (waits for an answer)")) << listener->Said;
  // A folder's create hands the medium over as a file's does.
  listener->Said.clear();
  EXPECT_NE(::mkdir((mnt + "/declined").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(listener->ReadUntil("K: MediumBlank (waits for an answer)")) << listener->Said;
  {
    const int st = listener->Stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << listener->Said;
  }

  // The first create on the blank medium is a folder's: it waits for the format and is made.
  listener = std::make_unique<Listener>(true, true);
  ASSERT_TRUE(listener->ReadUntil("listening")) << listener->Said;
  EXPECT_EQ(::mkdir((mnt + "/photos").c_str(), 0755), 0) << strerror(errno);
  EXPECT_TRUE(listener->ReadUntil("K: formatted")) << listener->Said;
  {
    const int st = listener->Stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << listener->Said;
  }
  listener->Said.clear();

  listener = std::make_unique<Listener>(true, true);
  ASSERT_TRUE(listener->ReadUntil("listening")) << listener->Said;
  start = std::chrono::steady_clock::now();
  fd = ::open((mnt + "/second.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_GE(fd, 0) << strerror(errno);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  const std::string text = "written after the format\n";
  if (fd >= 0) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(close(fd), 0);
  }
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/second.txt"), text);
  {
    const int st = listener->Stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << listener->Said;
  }
  UnmountAndReadBack(d, mnt, dir + "/k.udf", text);
}

// While the first create on a blank CD-RW waits for the format the control centre makes, the
// mount answers its other requests (here the file system's figures, which `df` asks). A second
// create in the same folder is held by the kernel's lock of that folder until the first ends,
// so it never meets the wait: it is made once the format is done. An open meanwhile (a file
// manager listing the root) is answered "busy", since its handle would make the format find the
// volume in use. udfinfo and the kernel read the volume.
TEST(ControlFuseTest, TheMountServesOnWhileABlankMediumAwaitsItsFormat) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  ServedBlankCdRw served;
  const std::string &dir = served.dir, &mnt = served.mnt;
  Daemon& d = served.daemon;
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  ControlClient centre;
  const uint32_t h = centre.Register(1u << MediumBlank);
  ASSERT_NE(h, 0u);

  auto first = std::async(std::launch::async, [&] { return ::mkdir((mnt + "/first").c_str(), 0755) == 0 ? 0 : errno; });
  ASSERT_TRUE(centre.WaitSignal(20s)) << d.Log();
  FetchMessageRecord f;
  f.head.listenerHandle = h;
  ASSERT_EQ(centre.Call(CTL_FETCH_MESSAGE, f), 0u);
  ASSERT_EQ(f.message.type, MediumBlank);

  // Asked while the control centre has not answered yet; the bound keeps a request that waits
  // for the format from holding the case up.
  auto figures = std::async(std::launch::async, [&] {
    struct statvfs st{};
    return ::statvfs(mnt.c_str(), &st) == 0 ? 0 : errno;
  });
  auto second = std::async(std::launch::async, [&] {
    const int fd = ::open((mnt + "/second.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    const int e = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    return e;
  });
  EXPECT_EQ(figures.wait_for(20s), std::future_status::ready) << "the figures waited for the format";
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first create went on before the format";
  // A file manager reading the disc meanwhile is told the device is busy: a handle it held open
  // would make the format find the volume in use.
  errno = 0;
  DIR* listing = ::opendir(mnt.c_str());
  EXPECT_EQ(listing, nullptr);
  EXPECT_EQ(errno, EBUSY);
  if (listing) ::closedir(listing);

  FormatVolumeRecord r;
  r.head.listenerHandle = h;
  r.head.driveIndex = 'K' - 'A';
  r.volumeClass = 3;
  r.revision = 0x0201;
  ASSERT_EQ(centre.Call(CTL_FORMAT_VOLUME, r, 120s), 0u);
  EXPECT_EQ(r.head.requestError, REQ_DONE);
  DriverRequestHeader ack;
  ack.listenerHandle = h;
  std::memcpy(reinterpret_cast<uint8_t*>(&ack) + kAckMessageOffset, &f.messageNumber, 4);
  ASSERT_EQ(centre.Call(CTL_ACKNOWLEDGE_MESSAGE, ack), 0u);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(figures.get(), 0);

  const std::string text = "made after the format\n";
  orv::test::WriteFileBytes(mnt + "/second.txt", text);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/second.txt"), text);
  UnmountAndReadBack(d, mnt, dir + "/k.udf", text);
}

// The door tests run on a DVD-RAM's UDF volume in drive K, with writes allowed by the settings
// (put back after each).
class EjectDoorTest : public ::testing::Test {
 protected:
  EjectDoorTest() { AllowWrites(); }
  ~EjectDoorTest() override { RestoreSettings(); }
  const std::string dir = orv::test::MakeTempDir();
};

// The door of a mounted volume as the eject scan turns it: never held for a control centre while
// none listens; held for one that registers for eject requests (another program's eject names
// it); kept, when the control centre leaves while data is pending, for that data until the
// commit; held again for a control centre that comes back; let go by the storage eject, which
// writes back and opens the tray.
TEST_F(EjectDoorTest, TheScanHoldsTheDoorOnlyWhileAControlCentreListens) {
  ORV_REQUIRE_TOOL("mkudffs");
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  Volume v(drive, 'K');
  VCB& vcb = VcbOf(v);
  using Holder = vdrive::Drive::DoorHolder;
  using nt::STATUS_SUCCESS;
  const auto door = [] { return vdrive::DriveSet::Open()->FindDrive("K")->DoorLockedElsewhere(); };
  ControlServer server{ControlInterface::Global()};
  server.Start(dir + "/run/orvqm.sock");
  const auto listen = [&](ControlClient& c) {
    const uint32_t handle = c.Register(1u << EjectRequest);
    EXPECT_NE(handle, 0u);
    return handle;
  };
  const auto leave = [](ControlClient& c, uint32_t handle) {
    DriverRequestHeader h;
    h.listenerHandle = handle;
    EXPECT_EQ(c.Call(CTL_UNREGISTER_LISTENER, h), 0u);
  };

  MediaChangeScan(vcb);
  EXPECT_EQ(door(), Holder::None);
  ControlClient c(dir + "/run/orvqm.sock");
  uint32_t handle = listen(c);
  MediaChangeScan(vcb);
  EXPECT_EQ(door(), Holder::AsksItsUser);
  auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "eject", "K"});
  EXPECT_NE(r.exitCode, 0) << r.out;

  // A new file's entry is pending when the control centre leaves: the door stays, for the data.
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Create("/new.txt", Volume::Want::File, FILE_CREATE, 0, &h), STATUS_SUCCESS);
  v.Close(h);
  leave(c, handle);
  MediaChangeScan(vcb);
  EXPECT_EQ(door(), Holder::Program);
  ASSERT_EQ(v.Open("/", Volume::Want::Folder, &h), STATUS_SUCCESS);
  EXPECT_EQ(v.Flush(h), STATUS_SUCCESS);
  v.Close(h);
  EXPECT_EQ(door(), Holder::None);

  // Back again: held again; the storage eject writes back, lets it go and opens the tray.
  handle = listen(c);
  MediaChangeScan(vcb);
  EXPECT_EQ(door(), Holder::AsksItsUser);
  ASSERT_EQ(v.Open("", Volume::Want::Any, &h), STATUS_SUCCESS);
  EXPECT_EQ(v.DeviceControl(h, 0x2D4808, nullptr, 0), STATUS_SUCCESS);
  v.Close(h);
  EXPECT_EQ(door(), Holder::None);
  EXPECT_TRUE(drive->TrayOpen());
  leave(c, handle);
}

// A volume given up while the driver holds its door for a listening control centre (its medium
// went; another may come in its place) lets the door go at once: no scan looks at a volume given
// up, so a door held on kept the next medium in the drive, and refused its eject, until the
// daemon ended. Mounted again once its medium is back, the volume holds the door again for the
// control centre; the storage eject lets it go and opens the tray.
TEST_F(EjectDoorTest, AVolumeGivenUpLetsGoOfTheDoorItHeldForTheControlCentre) {
  ORV_REQUIRE_TOOL("mkudffs");
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  Volume v(drive, 'K');
  using Holder = vdrive::Drive::DoorHolder;
  using nt::STATUS_SUCCESS;
  const auto door = [] { return vdrive::DriveSet::Open()->FindDrive("K")->DoorLockedElsewhere(); };
  ControlServer server{ControlInterface::Global()};
  server.Start(dir + "/run/orvqm.sock");
  ControlClient c(dir + "/run/orvqm.sock");
  const uint32_t handle = c.Register(1u << EjectRequest);
  ASSERT_NE(handle, 0u);
  MediaChangeScan(VcbOf(v));
  ASSERT_EQ(door(), Holder::AsksItsUser);

  // The drive says its medium is gone: the next request finds the volume given up.
  drive->AddFault(vdrive::Fault{vdrive::FaultKind::Removed, std::nullopt, {}, 1});
  VolumeReport report;
  EXPECT_NE(v.Describe(&report), STATUS_SUCCESS);
  EXPECT_EQ(door(), Holder::None);
  drive->ClearFaults();

  ASSERT_EQ(v.Describe(&report), STATUS_SUCCESS);
  MediaChangeScan(VcbOf(v));
  EXPECT_EQ(door(), Holder::AsksItsUser);
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("", Volume::Want::Any, &h), STATUS_SUCCESS);
  EXPECT_EQ(v.DeviceControl(h, 0x2D4808, nullptr, 0), STATUS_SUCCESS);
  v.Close(h);
  EXPECT_EQ(door(), Holder::None);
  EXPECT_TRUE(drive->TrayOpen());
  DriverRequestHeader leave;
  leave.listenerHandle = handle;
  EXPECT_EQ(c.Call(CTL_UNREGISTER_LISTENER, leave), 0u);
}

// A door held through a served drive (an application's prevent passed down, as CDROM_LOCKDOOR on
// the mount gives it) goes with the drive's service: once the volume's front is gone (its mount
// ended while the daemon serves other drives on), another program's eject takes the disc out.
TEST_F(EjectDoorTest, ADoorHeldThroughAServedDriveGoesWithItsService) {
  ORV_REQUIRE_TOOL("mkudffs");
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'K');
  using Holder = vdrive::Drive::DoorHolder;
  const auto door = [] { return vdrive::DriveSet::Open()->FindDrive("K")->DoorLockedElsewhere(); };
  const std::string vdriveTool = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  {
    Volume v(drive, 'K');
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("", Volume::Want::Any, &h), nt::STATUS_SUCCESS);
    const uint8_t prevent = 1;
    EXPECT_EQ(v.DeviceControl(h, kelvor::IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1), nt::STATUS_SUCCESS);
    v.Close(h);
    EXPECT_EQ(door(), Holder::Program);
    const auto r = orv::test::RunCommand({vdriveTool, "eject", "K"});
    EXPECT_NE(r.exitCode, 0) << r.out;
  }
  EXPECT_EQ(door(), Holder::None);
  const auto r = orv::test::RunCommand({vdriveTool, "eject", "K"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(drive->TrayOpen());
}

// A finalize of a CD-R of 3,000 folders through the started daemon while a listener fetches
// nothing: the walk's thousands of folder messages do not push the run's other messages out.
// Fetched after the finalize ended, the run is whole and in order (reading start, its end with the
// totals, the finalize's progress and end), and the last folder message before the reading's end
// holds the totals.
TEST(ControlFuseTest, AListenerThatFetchesNothingDuringALongWalkGetsTheWholeRunInOrder) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  constexpr unsigned kFolders = 3000, kFiles = 400;
  FolderTreeCdr('L', kFolders, kFiles, "WALK");
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('L', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  ControlClient slow;
  const uint32_t handle = slow.Register(0xFFFFF);
  ASSERT_NE(handle, 0u);

  const auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "finalize", "L"}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  std::vector<uint16_t> run;
  uint32_t lastFolders = 0, lastFiles = 0, progress = 0;
  for (const NotifyMessage& m : FetchAll(slow, handle)) {
    if (m.driveIndex != 'L' - 'A') continue;
    if (m.type == ReadDirProgress) {
      EXPECT_GE(U32Of(m, 260), lastFolders);
      lastFolders = U32Of(m, 260);
      lastFiles = U32Of(m, 264);
      ++progress;
      continue;
    }
    if (m.type == ReadDirEnd) {
      EXPECT_EQ(U32Of(m, 4), kFolders + 1);
      EXPECT_EQ(U32Of(m, 8), kFiles);
      EXPECT_EQ(lastFolders, kFolders + 1) << "the last folder message before the end";
      EXPECT_EQ(lastFiles, kFiles);
    }
    if (m.type == ReadDirStart || m.type == ReadDirEnd || m.type == FinalizeProgress || m.type == FinalizeEnd)
      run.push_back(m.type);
  }
  EXPECT_GE(progress, 1u);
  const std::vector<uint16_t> whole = {ReadDirStart, ReadDirEnd, FinalizeProgress, FinalizeEnd};
  EXPECT_EQ(run, whole) << d.Log();
  const auto u = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(u.exitCode, 0) << u.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// A write followed at once by `vdrive eject` while a control centre listens: the driver holds
// the door for it, so the eject is refused and nothing is lost; the press reaches the control
// centre as an EjectRequest with "data not yet written" (bit 0x1), which it answers with
// `qmcmd eject` (written back, then ejected by the daemon). The disc, loaded again, holds the
// file for udfinfo and the kernel.
TEST(ControlFuseTest, AnEjectWhileDataIsPendingIsRefusedAndAskedOfTheControlCentre) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  AllowWrites();
  DriveWithImage(Mkudffs(dir, "cdrw", 30000), "cd-rw", 'J');
  RestoreSettings();
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('J', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/";

  Listener listener;
  ASSERT_TRUE(listener.ReadUntil("listening")) << listener.Said;
  ASSERT_TRUE(d.WaitFor("drive J: the door is held for the control centre")) << d.Log();

  const std::string data = RandomBytes(1000000, 59);
  const int fd = open((mnt + "/pending.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size())) << strerror(errno);
  // The writer goes on rewriting its first block with the same bytes until the request is heard:
  // a volume written to within the last tick keeps its data pending, so an idle write-back on a
  // slow machine cannot let the door go before the media scan sees the press.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing) {
      if (pwrite(fd, data.data(), 4096, 0) != 4096) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  auto r = orv::test::RunCommand({bin + "vdrive", "eject", "J"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "vdrive: drive J is held by the file system serving it, which passed the press to its control "
                   "centre, which ejects the disc or asks first (`qmcmd eject J` writes the volume "
                   "back and ejects the disc without asking)\n");
  EXPECT_TRUE(listener.ReadUntil("J: EjectRequest")) << listener.Said << d.Log();
  writing = false;
  writer.join();
  EXPECT_EQ(close(fd), 0) << strerror(errno);
  const size_t at = listener.Said.find("J: EjectRequest");
  if (at != std::string::npos) {
    const std::string line = listener.Said.substr(at, listener.Said.find('\n', at) - at);
    EXPECT_NE(line.find("value 1"), std::string::npos) << line;   // data not yet written, no finalize offer
  }
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/pending.bin"), data);
  // The control centre's answer; the disc gone, the listeners hear it at once (the drive icon
  // goes off), which is what rebuilds the control centre's Send To entries.
  listener.Said.clear();
  r = orv::test::RunCommand({bin + "qmcmd", "eject", "J"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(listener.ReadUntil("J: DriveIcon value 0")) << listener.Said << d.Log();
  listener.Stop();
  auto fus = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(fus.exitCode, 0) << fus.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  auto drive = vdrive::DriveSet::Open()->FindDrive("J");
  ASSERT_TRUE(drive);
  drive->LoadTray();
  const std::string img = dir + "/j.udf";
  ExportMedium(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], "1");
  }
  ExpectKernelReads(img, {{"/pending.bin", data}});
}

// Device control on the mount's root (the volume handle): a CD-ROM eject while the driver holds
// the door for pending data, with the control centre listening, becomes its EjectRequest and
// leaves the disc in the drive; allowing removal then leaves the driver's door shut; the storage
// eject writes what is pending and then ejects. The disc, loaded again, holds the file for
// udfinfo and the kernel. An eject on a file is refused, an unknown request is ENOTTY.
TEST(ControlFuseTest, EjectRequestsOnTheMountRootGoThroughTheDriversSafeEject) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  AllowWrites();
  DriveWithImage(Mkudffs(dir, "cdrw", 30000), "cd-rw", 'J');
  RestoreSettings();
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('J', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  const std::string bin = std::string(ORV_BINARY_DIR) + "/bin/";
  Listener listener;
  ASSERT_TRUE(listener.ReadUntil("listening")) << listener.Said;

  const std::string data = RandomBytes(300000, 60);
  orv::test::WriteFileBytes(mnt + "/pending.bin", data);   // its metadata is pending: the door is held
  const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  EXPECT_EQ(ioctl(root, CDROMEJECT), 0) << strerror(errno);
  EXPECT_TRUE(listener.ReadUntil("J: EjectRequest")) << listener.Said << d.Log();
  auto drive = vdrive::DriveSet::Open()->FindDrive("J");
  ASSERT_TRUE(drive);
  EXPECT_FALSE(drive->TrayOpen());
  EXPECT_EQ(ioctl(root, CDROM_LOCKDOOR, 0), 0) << strerror(errno);
  auto r = orv::test::RunCommand({bin + "vdrive", "eject", "J"});
  EXPECT_NE(r.exitCode, 0) << "the driver's door gave way";
  const int file = ::open((mnt + "/pending.bin").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_NE(ioctl(file, CDROMEJECT), 0);
  EXPECT_EQ(errno, EINVAL);
  ::close(file);
  EXPECT_NE(ioctl(root, CDROMREADTOCHDR, nullptr), 0);
  EXPECT_EQ(errno, ENOTTY);
  // The storage eject: written back, door released, ejected.
  EXPECT_EQ(ioctl(root, 0x2D4808u), 0) << strerror(errno) << d.Log();
  EXPECT_TRUE(drive->TrayOpen());
  ::close(root);
  listener.Stop();
  auto fus = orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(fus.exitCode, 0) << fus.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  drive = vdrive::DriveSet::Open()->FindDrive("J");
  ASSERT_TRUE(drive);
  drive->LoadTray();
  const std::string img = dir + "/j.udf";
  ExportMedium(*drive, img);
  if (!orv::test::FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], "1");
  }
  ExpectKernelReads(img, {{"/pending.bin", data}});
}

}  // namespace
}  // namespace orv::driver::test
