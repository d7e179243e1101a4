#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  TNamedMutex a("DISCWRIGHT"), b("DISCWRIGHT");
  EXPECT_FALSE(TNamedMutex::Exists("DISCWRIGHT"));
  ASSERT_TRUE(a.Acquire());
  EXPECT_TRUE(TNamedMutex::Exists("DISCWRIGHT"));
  EXPECT_FALSE(b.Acquire());
  EXPECT_FALSE(TNamedMutex::Exists("discwright"));  // names keep their case
  a.Release();
  EXPECT_FALSE(TNamedMutex::Exists("DISCWRIGHT"));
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
    if (write(pipefd[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(pipefd[0], &ok, 1), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(NamedMutex, NamesStayOneFileInTheRuntimeFolder) {
  std::string runtime = orv::paths::RuntimeDir();
  EXPECT_EQ(TNamedMutex::LockFileName("../x/y"), runtime + "/%2E%2E%2Fx%2Fy.lock");
  EXPECT_EQ(TNamedMutex::LockFileName("QMCTRL"), runtime + "/QMCTRL.lock");
  TNamedMutex m("../evil");
  ASSERT_TRUE(m.Acquire());
  EXPECT_TRUE(std::filesystem::exists(runtime + "/%2E%2E%2Fevil.lock"));
}

// Runs Send on another thread while this thread serves the channel's events.
TInstanceChannel::TSendResult SendWhileServing(const QString& name, const QByteArray& message) {
  auto result = std::async(std::launch::async, [&] { return TInstanceChannel::Send(name, message, 3000); });
  EXPECT_TRUE(orv::test::RunEventsUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
  return result.get();
}

TEST(InstanceChannel, HandsMessagesToTheFirstInstanceWhichMayRefuse) {
  EXPECT_EQ(TInstanceChannel::Send("NOBODY", "x", 1000), TInstanceChannel::TSendResult::NoInstance);

  // A socket file left by a crashed instance does not stop the next one.
  orv::test::WriteFileBytes(TInstanceChannel::SocketFileName("QMCTRL").toStdString(), "stale");
  TInstanceChannel channel("QMCTRL");
  ASSERT_TRUE(channel.Listen());
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  bool refuse = false;
  channel.SetHandler([&](const QByteArray&) { return !refuse; });

  EXPECT_EQ(SendWhileServing("QMCTRL", "/format E:"), TInstanceChannel::TSendResult::Accepted);
  QByteArray big(TInstanceChannel::kMaxMessage, 'x');
  EXPECT_EQ(SendWhileServing("QMCTRL", big), TInstanceChannel::TSendResult::Accepted);
  refuse = true;
  EXPECT_EQ(SendWhileServing("QMCTRL", "/finalize"), TInstanceChannel::TSendResult::Refused);
  EXPECT_EQ(SendWhileServing("QMCTRL", big + "y"), TInstanceChannel::TSendResult::Refused);
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0], "/format E:");
  EXPECT_EQ(received[1], big);
}

// A message from another user is never taken, even where the socket's rights would let it in.
TEST(InstanceChannel, RefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  TInstanceChannel channel("QMCTRL");
  ASSERT_TRUE(channel.Listen());
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  const std::string socket = TInstanceChannel::SocketFileName("QMCTRL").toStdString();
  namespace fs = std::filesystem;
  for (fs::path p = fs::path(socket).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(socket, fs::perms::all, fs::perm_options::add);
  const pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    const auto r = TInstanceChannel::Send("QMCTRL", "/exit", 3000);
    _exit(r == TInstanceChannel::TSendResult::Accepted ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's message was taken (3: no user switch)";
  EXPECT_TRUE(received.isEmpty());
  // This user still gets through.
  EXPECT_EQ(SendWhileServing("QMCTRL", "/format"), TInstanceChannel::TSendResult::Accepted);
}

}  // namespace
