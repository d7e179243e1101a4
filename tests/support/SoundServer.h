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

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/TestSupport.h"

namespace orv::test {

class TSoundServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (FindTool("pulseaudio").empty()) return;
    FDir = QDir::tempPath() + QStringLiteral("/orv-pulse-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(FDir);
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
    if (!RunEventsUntil([&] { return QFile::exists(socket); }, std::chrono::seconds(60)))
      std::fprintf(stderr, "pulseaudio did not open %s within a minute: the sound devices are missing.\n",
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
