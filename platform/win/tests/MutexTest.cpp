/*
 * Tests that a named mutex excludes other holders and that a message reaches the instance
 * listening under the same name. The receiving channel is served by this thread's event loop, so
 * Send runs on a worker thread or in a child process while the loop is kept turning here; a
 * blocking wait in its place would keep the channel from answering. Send looks at the mutex of
 * that name to decide whether an instance is on its way. The forked children report through a pipe
 * or their exit status and leave with _exit, so that they don't run on into the parent's tests.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "TestSupport.h"
#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Paths.h"

namespace {

TEST(NamedMutex, ExcludesOtherHoldersAndDiesWithItsProcess) {
  // Both objects are in one process, so exclusion has to work per object: a lock owned by the
  // process as a whole would let b in as well.
  TNamedMutex a("DISCWRIGHT"), b("DISCWRIGHT");
  EXPECT_FALSE(TNamedMutex::Exists("DISCWRIGHT"));
  ASSERT_TRUE(a.Acquire());
  EXPECT_TRUE(TNamedMutex::Exists("DISCWRIGHT"));
  EXPECT_FALSE(b.Acquire());
  EXPECT_FALSE(TNamedMutex::Exists("discwright"));  // names keep their case
  a.Release();
  EXPECT_FALSE(TNamedMutex::Exists("DISCWRIGHT"));
  // The failed attempt above must not spoil b: the same object gets the mutex once a has let go.
  EXPECT_TRUE(b.Acquire());
  b.Release();

  // A holder that dies without releasing leaves no stale mutex.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TNamedMutex m("ORV_JUKEBOX_APP");
    char ok = m.Acquire() ? 1 : 0;
    // The byte tells the parent that the attempt to acquire is over; without it Exists could be
    // asked too early.
    if (write(pipefd[1], &ok, 1) != 1) _exit(2);
    // Keeps the holder alive until SIGKILL, which runs no destructor, so m gets no chance to
    // release.
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(pipefd[0], &ok, 1), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  kill(child, SIGKILL);
  // Waits until the child has really ended; right after kill() it might still hold the mutex.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(NamedMutex, NamesStayOneFileInTheRuntimeFolder) {
  std::string runtime = orv::paths::RuntimeDir();
  // Dots and slashes are escaped byte by byte: ".." becomes %2E%2E and "/" becomes %2F, which
  // leaves a single file name that cannot climb out of the folder.
  EXPECT_EQ(TNamedMutex::LockFileName("../x/y"), runtime + "/%2E%2E%2Fx%2Fy.lock");
  EXPECT_EQ(TNamedMutex::LockFileName("QMCTRL"), runtime + "/QMCTRL.lock");
  TNamedMutex m("../evil");
  ASSERT_TRUE(m.Acquire());
  EXPECT_TRUE(std::filesystem::exists(runtime + "/%2E%2E%2Fevil.lock"));
}

// Runs Send on another thread while this thread serves the channel's events.
TInstanceChannel::TSendResult SendWhileServing(const QString& name, const QByteArray& message) {
  // Capturing by reference is enough: get() waits for the thread, which therefore ends before name
  // and message go out of scope.
  auto result = std::async(std::launch::async, [&] { return TInstanceChannel::Send(name, message, 3000); });
  // A wait of zero seconds only polls, so events are handled between two looks. The 60 seconds
  // merely end a hung test; Send has its own bound of 3000.
  EXPECT_TRUE(orv::test::RunEventsUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
  return result.get();
}

TEST(InstanceChannel, HandsMessagesToTheFirstInstanceWhichMayRefuse) {
  EXPECT_EQ(TInstanceChannel::Send("NOBODY", "x", 1000), TInstanceChannel::TSendResult::NoInstance);

  // A socket file left by a crashed instance does not stop the next one.
  orv::test::WriteFileBytes(TInstanceChannel::SocketFileName("QMCTRL").toStdString(), "stale");
  TInstanceChannel channel("QMCTRL");
  // bind() fails on a path that exists, so Listen has to deal with the leftover file first.
  ASSERT_TRUE(channel.Listen());
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  bool refuse = false;
  // The handler reads refuse by reference, so setting it further down changes the answer without a
  // new handler.
  channel.SetHandler([&](const QByteArray&) { return !refuse; });

  EXPECT_EQ(SendWhileServing("QMCTRL", "/format E:"), TInstanceChannel::TSendResult::Accepted);
  // Exactly kMaxMessage bytes: the limit itself still counts as allowed.
  QByteArray big(TInstanceChannel::kMaxMessage, 'x');
  EXPECT_EQ(SendWhileServing("QMCTRL", big), TInstanceChannel::TSendResult::Accepted);
  refuse = true;
  EXPECT_EQ(SendWhileServing("QMCTRL", "/finalize"), TInstanceChannel::TSendResult::Refused);
  EXPECT_EQ(SendWhileServing("QMCTRL", big + "y"), TInstanceChannel::TSendResult::Refused);
  // A refused message must not be emitted: of the four sent, the two accepted ones arrive, in the
  // order sent.
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0], "/format E:");
  EXPECT_EQ(received[1], big);
}

// A message sent while the first instance starts (it holds its mutex, and listens only once its
// window is made) waits for it within the bound; without a holder the answer comes at once.
TEST(InstanceChannel, AStartingInstanceIsWaitedForAndNobodyIsNot) {
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(TInstanceChannel::Send("QMCTRL", "/exit", 5000), TInstanceChannel::TSendResult::NoInstance);
  // Far enough below the bound of 5000 to tell an immediate answer from a full wait, with room for
  // a slow machine.
  EXPECT_LT(clock.elapsed(), 2000) << "nobody holds the mutex: nothing to wait for";

  TNamedMutex starting("QMCTRL");
  ASSERT_TRUE(starting.Acquire());
  clock.restart();
  // The mutex is held but nothing listens, so Send uses up its 600 ms; the check for 500 leaves
  // slack for coarse timers.
  EXPECT_EQ(TInstanceChannel::Send("QMCTRL", "/exit", 600), TInstanceChannel::TSendResult::NoInstance);
  EXPECT_GE(clock.elapsed(), 500) << "the starting instance was not waited for";

  // Declared before result, so it outlives the thread that writes it: the destructor of a future
  // from std::async waits for its thread, even when an ASSERT leaves early.
  std::atomic<bool> sent{false};
  auto result = std::async(std::launch::async, [&] {
    auto r = TInstanceChannel::Send("QMCTRL", "/format E:", 30000);
    sent = true;
    return r;
  });
  // Whether Send starts before or after Listen is left open; the message has to be accepted either
  // way, since the mutex is already held.
  TInstanceChannel channel("QMCTRL");
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  ASSERT_TRUE(channel.Listen());
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return sent.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(result.get(), TInstanceChannel::TSendResult::Accepted);
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0], "/format E:");
}

// A peer of another user is refused whatever it sends, even where the folder lets it connect
// (root runs this case: the peer is "nobody").
TEST(InstanceChannel, RefusesPeersOfAnotherUser) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "root and the user nobody are needed";
  TInstanceChannel channel("QMCTRL");
  ASSERT_TRUE(channel.Listen());
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  const std::string path = TInstanceChannel::SocketFileName("QMCTRL").toStdString();
  // Connecting needs search permission on each folder of the path, so the loop climbs from the
  // socket's folder: for /a/b/s it opens /a/b, then /a, and stops at the empty string. Otherwise
  // the child would fail with 11 and the channel's own check would not be reached.
  for (std::string dir = path.substr(0, path.rfind('/')); dir.size() > 1; dir = dir.substr(0, dir.rfind('/')))
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  // Connecting to a Unix socket also takes write permission on the socket file.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(11);
    // Four length bytes, lowest first, then the 10 characters of "/format E:". The message is well
    // formed, so only the peer's user can be the reason to refuse it.
    const char message[] = {10, 0, 0, 0, '/', 'f', 'o', 'r', 'm', 'a', 't', ' ', 'E', ':'};
    // The channel may drop the peer before its message is written: refused all the same.
    signal(SIGPIPE, SIG_IGN);
    if (write(fd, message, sizeof message) < 0 && errno != EPIPE && errno != ECONNRESET) _exit(12);
    char answer = 9;
    const ssize_t n = read(fd, &answer, 1);
    // Only a byte of 1 that was really read means accepted; a closed or reset connection, or
    // another value, counts as refused.
    _exit(n == 1 && answer == 1 ? 13 : 0);
  }
  int status = -1;
  // Polls with WNOHANG because the child may be blocked in read() until the channel, served by
  // this loop, answers or drops it.
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30)));
  // After a timeout status is still -1, which WIFEXITED does not take for a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "refused (13: accepted; 11: could not connect)";
  EXPECT_TRUE(received.isEmpty());
}

}  // namespace
