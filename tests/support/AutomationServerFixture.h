// A program started as an automation server under the test's private session bus (discwright, or
// the program and bus name a fixture sets), for tests that drive it with Python clients. Header
// only: the including test program defines ORV_VDRIVE_TOOL and ORV_CLIENT_SCRIPT, ORV_DISCWRIGHT
// for discwright's cases, and links Qt's D-Bus module.
#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace orv::test {

// A CD-format wave file of `seconds` seconds (a rising tone in both channels).
inline void WriteToneWave(const std::string& file, int seconds) {
  const std::uint32_t frames = 44100u * static_cast<std::uint32_t>(seconds);
  const std::uint32_t data = frames * 4;
  std::string bytes = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](std::uint16_t v) { bytes.push_back(char(v & 0xFF)); bytes.push_back(char(v >> 8)); };
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  bytes += "data";
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::uint16_t>((i * 37) & 0x7FFF);
    u16(s);
    u16(s);
  }
  WriteFileBytes(file, bytes);
}

class TAutomationServerFixture : public ::testing::Test {
 protected:
  static inline const QString kService = QStringLiteral("org.orv.Discwright");
  // The program started and the name it takes.
  QString Service = kService;
#ifdef ORV_DISCWRIGHT
  QString Program = QStringLiteral(ORV_DISCWRIGHT);
#else
  QString Program;
#endif

  // Skips without python3-dbus and python3-gi (fails under CI); makes Dir, adds recorder G beside
  // E, starts the server and waits, bounded, until it owns its name. With `hold` the test keeps
  // an object of its own until ExpectServerEnds, so that the server outlives the gaps between
  // its clients (a server without objects ends after a few seconds).
  void StartServer(const std::string& dirHint, bool hold) {
    if (RunCommand({"/usr/bin/python3", "-c", "import dbus, dbus.mainloop.glib, gi"}).exitCode != 0) {
      if (UnderCI()) FAIL() << "python3-dbus and python3-gi are needed";
      GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    }
    Dir = MakeTempDir(dirHint);
    Vdrive({"list"});
    Vdrive({"add", "G", "recorder"});
    Launch(hold);
  }

  // Starts the server (again: the drives and Dir stay) and waits, bounded, until it owns its name.
  void Launch(bool hold) {
    // No client may start before the server owns its name: the name's arrival on the bus is
    // watched from before the start, so it cannot slip by between a look and the next.
    QDBusServiceWatcher watcher(Service, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    bool registered = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
    // The bus lets the name of an earlier test's server go only once it has seen that process's
    // connection close, which can come after the process has ended.
    ASSERT_TRUE(RunEventsUntil([this] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(Service).value(); },
                               std::chrono::seconds(60)))
        << "an earlier server still owns the name";
    Server.setProgram(Program);
    Server.setArguments({QStringLiteral("/Automation")});
    Server.setProcessChannelMode(QProcess::ForwardedChannels);
    Server.start();
    ASSERT_TRUE(Server.waitForStarted(60000));
    ASSERT_TRUE(RunEventsUntil([&] { return registered || Server.state() == QProcess::NotRunning; }, std::chrono::seconds(120)))
        << "the server did not take its name on the bus within two minutes";
    ASSERT_TRUE(registered) << "the server ended before it took its name (exit code " << Server.exitCode() << ")";
    if (hold) Hold();
  }

  void TearDown() override {
    LetGo();
    if (Server.state() != QProcess::NotRunning) {
      Server.terminate();
      if (!Server.waitForFinished(10000)) Server.kill();
      Server.waitForFinished(5000);
    }
    if (Xvfb.state() != QProcess::NotRunning) {
      Xvfb.terminate();
      if (!Xvfb.waitForFinished(10000)) Xvfb.kill();
      Xvfb.waitForFinished(5000);
    }
  }

  // An X server of the test's own (Xvfb picks a free number, 1024x768), on which the program is
  // started from then on, as on a user's machine (no window manager: every window lies where the
  // program puts it). Skips without Xvfb, xdotool and xprop (fails under CI).
  void UseOwnDisplay() {
    for (const char* tool : {"Xvfb", "xdotool", "xprop"}) {
      if (FindTool(tool).empty()) {
        if (UnderCI()) FAIL() << tool << " is needed";
        GTEST_SKIP() << tool << " is not installed";
      }
    }
    Xvfb.setProgram(QStringLiteral("Xvfb"));
    Xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-noreset")});
    Xvfb.start();
    ASSERT_TRUE(Xvfb.waitForStarted(30000));
    QString display;
    ASSERT_TRUE(RunEventsUntil([&] {
      display += QString::fromUtf8(Xvfb.readAllStandardOutput());
      return display.contains(QLatin1Char('\n')) || Xvfb.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    display = display.trimmed();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb named no display";
    Display = ":" + display.toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(Display));
    Server.setProcessEnvironment(env);
  }

  // A command of the X tools on the test's display.
  CommandResult X(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + Display});
    return RunCommand(args, 60);
  }

  // The first visible window whose caption matches `name` (a regular expression), waited for
  // (bounded); empty when none came up.
  std::string WaitForWindow(const std::string& name, std::chrono::seconds bound = std::chrono::seconds(120)) {
    std::string found;
    RunEventsUntil([&] {
      found = X({"xdotool", "search", "--onlyvisible", "--name", name}).out;
      return !found.empty() || Server.state() == QProcess::NotRunning;
    }, bound);
    return found.substr(0, found.find('\n'));
  }

  // Where a window lies on the screen, as the X server has it.
  QRect WindowRect(const std::string& id) {
    const std::string out = X({"xdotool", "getwindowgeometry", "--shell", id}).out;
    auto value = [&](const std::string& key) {
      const std::size_t at = out.find(key + "=");
      return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size() + 1));
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
  }

  std::string Vdrive(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORV_VDRIVE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // The project client (dwclient.py) with these arguments. Its output goes into a pipe, block
  // buffered as on a user's machine: a PYTHONUNBUFFERED of the caller's environment (common in
  // containers) would hide a client that leaves without flushing what it printed.
  CommandResult Client(const std::vector<std::string>& args, int timeout = 300) {
    std::vector<std::string> argv{"env", "-u", "PYTHONUNBUFFERED", "/usr/bin/python3", ORV_CLIENT_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, timeout);
  }

  // The line of a drive in `vdrive list`.
  std::string DriveLine(const std::string& letter) {
    const std::string list = Vdrive({"list"});
    const std::size_t at = list.find(letter + ": ");
    return at == std::string::npos ? std::string() : list.substr(at, list.find('\n', at) - at);
  }

  // A file of the first (data) track of the disc in a recorder, as isoinfo reads it: the disc
  // exported as a cue sheet into Dir/export-[tag-]letter (once for that folder), its first track
  // cut out by bchunk.
  std::string DiscFile(const std::string& letter, const std::string& path, const std::string& tag = std::string()) {
    const std::string dir = Dir + "/export-" + (tag.empty() ? letter : tag + "-" + letter);
    if (!QFile::exists(QString::fromStdString(dir + "/trk01.iso"))) {
      RunCommand({"mkdir", "-p", dir});
      Vdrive({"export", letter, dir + "/disc.cue", "--force"});
      auto b = RunCommand({"env", "-C", dir, "bchunk", "disc.bin", "disc.cue", "trk"});
      EXPECT_EQ(b.exitCode, 0) << b.out << b.err;
    }
    auto r = RunCommand({"isoinfo", "-J", "-i", dir + "/trk01.iso", "-x", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // The program ends on its own once its clients (and the test) have released their objects.
  void ExpectServerEnds(int ms = 30000) {
    LetGo();
    EXPECT_TRUE(Server.waitForFinished(ms));
    EXPECT_EQ(Server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Server.exitCode(), 0);
  }

  // The test's own hold on the server: an object made through CreateObject on a connection of
  // the test's.
  void Hold() {
    FKeeper = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("keeper"));
    QDBusMessage m = QDBusMessage::createMethodCall(Service, QStringLiteral("/"), QStringLiteral("org.orv.Automation"),
                                                    QStringLiteral("CreateObject"));
    m.setArguments({QStringLiteral("App")});
    const QDBusMessage r = FKeeper.call(m, QDBus::Block, 60000);
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    FHeld = r.arguments().value(0).value<QDBusObjectPath>();
  }
  void LetGo() {
    if (!FKeeper.isConnected()) return;
    if (!FHeld.path().isEmpty()) {
      QDBusMessage m = QDBusMessage::createMethodCall(Service, QStringLiteral("/"), QStringLiteral("org.orv.Automation"),
                                                      QStringLiteral("Release"));
      m.setArguments({QVariant::fromValue(FHeld)});
      FKeeper.call(m, QDBus::Block, 60000);
      FHeld = QDBusObjectPath();
    }
    FKeeper = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("keeper"));
  }

  std::string Dir;
  QProcess Server;
  QProcess Xvfb;
  std::string Display;  // ":N" after UseOwnDisplay
  QDBusConnection FKeeper{QString()};
  QDBusObjectPath FHeld;
};

}  // namespace orv::test
