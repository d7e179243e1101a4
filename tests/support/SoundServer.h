// A private PulseAudio for one test process: a null sink (it plays in real time into nothing)
// and an input device "line" that records what the sink plays (silence when nothing plays): a
// remapped copy of the sink's monitor, since Qt lists no monitor sources as inputs. Its socket is named by PULSE_SERVER, so the folders each test case gets do
// not hide it. Register it before the first use of Qt Multimedia's device lists:
//   [[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new orv::test::TSoundServer);
// Without the "pulseaudio" program nothing is started (the tests then say the tool is missing).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/TestSupport.h"

namespace orv::test {

class TSoundServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (FindTool("pulseaudio").empty()) return;
    // A folder of its own, never one named after the process id: process ids come round again,
    // and a folder left by a killed process holds a socket nobody listens on.
    QByteArray dirTemplate = (QDir::tempPath() + QStringLiteral("/orv-pulse-XXXXXX")).toLocal8Bit();
    if (!::mkdtemp(dirTemplate.data())) {
      std::fprintf(stderr, "no folder for the private sound server: %s\n", std::strerror(errno));
      return;
    }
    FDir = QString::fromLocal8Bit(dirTemplate);
    const QString socket = FDir + QStringLiteral("/native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), FDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir);
    FServer.setProcessEnvironment(env);
    FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FServer.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                   QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=null"),
                   QStringLiteral("-L"), QStringLiteral("module-remap-source source_name=line master=null.monitor"),
                   QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    // Ready when it takes a connection: the socket file exists from its bind on, a moment before
    // the server listens.
    if (!RunEventsUntil([&] { return FServer.state() == QProcess::NotRunning || Accepts(socket); }, std::chrono::seconds(60)) ||
        FServer.state() == QProcess::NotRunning)
      std::fprintf(stderr, "pulseaudio did not take connections on %s within a minute: the sound devices are missing.\n",
                   qPrintable(socket));
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
  }
  void TearDown() override {
    if (FServer.state() != QProcess::NotRunning) {
      FServer.terminate();
      if (!FServer.waitForFinished(5000)) FServer.kill();
      FServer.waitForFinished(2000);
    }
    // Also when the server ended early: its folder is this process's own.
    if (!FDir.isEmpty()) QDir(FDir).removeRecursively();
  }

 private:
  static bool Accepts(const QString& socketPath) {
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    if (path.size() >= static_cast<int>(sizeof address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  QString FDir;
  QProcess FServer;
};

// What soxi says of a file for Option ("-r", "-c", "-b", "-D", "-s"), without the line end.
inline std::string Soxi(const std::string& option, const std::string& file) {
  const CommandResult r = RunCommand({"soxi", option, file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Processes events until Done holds, at most Seconds (the sound server works in real time).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  return RunEventsUntil(done, std::chrono::seconds(seconds));
}

}  // namespace orv::test
