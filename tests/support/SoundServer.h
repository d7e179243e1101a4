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
    // No session bus: a pulseaudio on the caller's bus (a `dbus-run-session` shell, a desktop's)
    // claims org.PulseAudio1 there, and the test processes beside it, each with a server of its
    // own, find the name taken and their servers end. The address names a socket nobody listens
    // on, so that libdbus neither joins the caller's bus nor launches one through X11.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + FDir + QStringLiteral("/no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The server is watched by a shell of its own, detached from this process: it ends the server
    // and removes the folder only once this process has gone. Ending it from the environment's
    // TearDown would leave Qt Multimedia's PulseAudio connection (a global, torn down after main
    // returns) talking to a server that went away, which aborts in libpulse's main loop.
    static const QString kWatch = QStringLiteral(
        "test=$1; dir=$2; shift 2\n"
        "pulseaudio \"$@\" & srv=$!\n"
        "while kill -0 \"$test\" 2>/dev/null && kill -0 \"$srv\" 2>/dev/null; do sleep 0.2; done\n"
        "if kill -0 \"$srv\" 2>/dev/null; then\n"
        "  kill \"$srv\"\n"
        "  for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 \"$srv\" 2>/dev/null || break; sleep 0.5; done\n"
        "  kill -9 \"$srv\" 2>/dev/null\n"
        "else\n"
        "  : > \"$dir/ended\"\n"
        "fi\n"
        "while kill -0 \"$test\" 2>/dev/null; do sleep 0.2; done\n"
        "rm -rf \"$dir\"\n");
    QProcess watch;
    watch.setProcessEnvironment(env);
    watch.setProgram(QStringLiteral("sh"));
    watch.setArguments({QStringLiteral("-c"), kWatch, QStringLiteral("orv-pulse-watch"),
                        QString::number(::getpid()), FDir,
                        QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=null"),
                        QStringLiteral("-L"), QStringLiteral("module-remap-source source_name=line master=null.monitor"),
                        QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!watch.startDetached()) {
      std::fprintf(stderr, "the private sound server did not start: %s\n", qPrintable(watch.errorString()));
      QDir(FDir).removeRecursively();
      return;
    }
    // Ready when it takes a connection: the socket file exists from its bind on, a moment before
    // the server listens.
    const QString ended = FDir + QStringLiteral("/ended");
    if (!RunEventsUntil([&] { return QFile::exists(ended) || Accepts(socket); }, std::chrono::seconds(60)) ||
        QFile::exists(ended))
      std::fprintf(stderr, "pulseaudio did not take connections on %s within a minute: the sound devices are missing.\n",
                   qPrintable(socket));
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
  }
  // The server and its folder go with this process (see SetUp).
  void TearDown() override {}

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
