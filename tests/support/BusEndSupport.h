// A program started for automation by the activation of its bus name ends when its session bus
// goes, even while a client (gone with the bus) held one of its objects.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace orv::test {

// Whether process Pid has ended (gone, or a zombie nobody reaped yet).
inline bool ProcessEnded(qint64 pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat)) return true;
  const std::string text = ReadFileBytes(stat);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A private session bus whose activation file starts "Program /Automation" for Service; a call
// of this process's (a client) starts it and holds an App object; the bus is killed: the program
// ends (waited for at most 60 s, then killed).
inline void ExpectProgramEndsWithItsBus(const std::string& program, const QString& service) {
  const std::string dir = MakeTempDir("busend");
  std::filesystem::create_directories(dir + "/services");
  WriteFileBytes(dir + "/services/" + service.toStdString() + ".service",
                 "[D-BUS Service]\nName=" + service.toStdString() + "\nExec=" + program + " /Automation\n");
  WriteFileBytes(dir + "/bus.conf", "<busconfig><type>session</type><listen>unix:tmpdir=" + dir +
                                        "</listen><auth>EXTERNAL</auth><servicedir>" + dir +
                                        "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                        "</busconfig>");
  QProcess daemon;
  daemon.start(QStringLiteral("dbus-daemon"), {QString::fromStdString("--config-file=" + dir + "/bus.conf"),
                                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  ASSERT_TRUE(daemon.waitForStarted(10000));
  QByteArray address;
  for (int i = 0; i < 100 && !address.contains('\n'); ++i) {
    daemon.waitForReadyRead(100);
    address += daemon.readAllStandardOutput();
  }
  address = address.trimmed();
  ASSERT_FALSE(address.isEmpty());
  const QString name = QStringLiteral("bus-end-client");
  qint64 pid = 0;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    ASSERT_TRUE(bus.isConnected());
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), QStringLiteral("org.orv.Automation"),
                                                       QStringLiteral("CreateObject"));
    call << QStringLiteral("App");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    pid = bus.interface()->servicePid(service).value();
  }
  ASSERT_GT(pid, 0);
  daemon.kill();
  daemon.waitForFinished(10000);
  QDBusConnection::disconnectFromBus(name);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ProcessEnded(pid) && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended = ProcessEnded(pid);
  EXPECT_TRUE(ended) << program << " runs on after its session bus has gone";
  if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace orv::test
