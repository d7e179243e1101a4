// discwright started for automation under a private session bus, against clients that misbehave
// while their job runs: one leaves at the start, one inside a progress callback, one never
// answers, one answers nonsense; a custom track's client leaves inside its data callback, cuts
// its shared block, never answers or answers nonsense. A job whose reports go nowhere writes
// both discs whole (read back with bchunk and isoinfo); a job whose data client fails ends with
// the reason in its log; after every case the same server writes the next client's disc.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

const QString kService = QStringLiteral("org.orv.Discwright");

// A CD-format wave file of Seconds seconds.
void WriteWave(const std::string& file, int seconds) {
  const std::uint32_t frames = 44100u * static_cast<std::uint32_t>(seconds);
  std::string bytes = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](std::uint16_t v) { bytes.push_back(char(v & 0xFF)); bytes.push_back(char(v >> 8)); };
  u32(36 + frames * 4);
  bytes += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  bytes += "data";
  u32(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<std::uint16_t>((i * 29) & 0x7FFF));
    u16(static_cast<std::uint16_t>((i * 31) & 0x7FFF));
  }
  orv::test::WriteFileBytes(file, bytes);
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostileAutomationClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (orv::test::RunCommand({"/usr/bin/python3", "-c", "import dbus, dbus.mainloop.glib, gi"}).exitCode != 0) {
      if (orv::test::UnderCI()) FAIL() << "python3-dbus and python3-gi are needed";
      GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    }
    Dir = orv::test::MakeTempDir("hostile");
    Vdrive({"list"});
    Vdrive({"add", "G", "recorder"});
    orv::test::WriteFileBytes(Dir + "/a.txt", "hello a\n");
    WriteWave(Dir + "/tone.wav", 60);
    Server.setProgram(QStringLiteral(ORV_DISCWRIGHT));
    Server.setArguments({QStringLiteral("/Automation")});
    Server.setProcessChannelMode(QProcess::ForwardedChannels);
    // The name's arrival is watched from before the start, so it cannot slip by unseen.
    QDBusServiceWatcher watcher(kService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    bool registered = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
    Server.start();
    ASSERT_TRUE(Server.waitForStarted(60000));
    ASSERT_TRUE(orv::test::RunEventsUntil(
        [&] {
          return registered || Server.state() == QProcess::NotRunning ||
                 QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
        },
        std::chrono::seconds(120)))
        << "the server did not take its name on the bus within two minutes";
    ASSERT_EQ(Server.state(), QProcess::Running) << "the server ended before it took its name";
  }

  void TearDown() override {
    if (Server.state() != QProcess::NotRunning) {
      Server.terminate();
      if (!Server.waitForFinished(10000)) Server.kill();
      Server.waitForFinished(5000);
    }
  }

  std::string Vdrive(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORV_VDRIVE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = orv::test::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  void FreshBlanks() {
    for (const char* letter : {"E", "G"}) {
      Vdrive({"eject", letter});
      Vdrive({"insert", letter, "cd-r"});
    }
  }

  orv::test::CommandResult Client(const std::vector<std::string>& args, int timeout = 300) {
    std::vector<std::string> argv{"/usr/bin/python3", ORV_CLIENT_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv::test::RunCommand(argv, timeout);
  }

  std::string DriveLine(const std::string& letter) {
    const std::string list = Vdrive({"list"});
    const std::size_t at = list.find(letter + ": ");
    return at == std::string::npos ? std::string() : list.substr(at, list.find('\n', at) - at);
  }

  // A file of the first (data) track of the disc in a recorder, as isoinfo reads it from the
  // exported disc.
  std::string DiscFile(const std::string& letter, const std::string& path, const std::string& tag) {
    const std::string dir = Dir + "/export-" + tag + "-" + letter;
    orv::test::RunCommand({"mkdir", "-p", dir});
    Vdrive({"export", letter, dir + "/disc.cue", "--force"});
    auto b = orv::test::RunCommand({"env", "-C", dir, "bchunk", "disc.bin", "disc.cue", "trk"});
    EXPECT_EQ(b.exitCode, 0) << b.out << b.err;
    auto r = orv::test::RunCommand({"isoinfo", "-J", "-i", dir + "/trk01.iso", "-x", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // The job's log file once the job has ended (it is written at the end), "" when none came.
  std::string JobLog(const std::string& file, int ms = 300000) {
    // The log is saved under a temporary name and renamed when whole: once the name is there,
    // so is every byte.
    orv::test::RunEventsUntil(
        [&] { return QFile::exists(QString::fromStdString(file)) || Server.state() != QProcess::Running; },
        std::chrono::milliseconds(ms));
    return QFile::exists(QString::fromStdString(file)) ? orv::test::ReadFileBytes(file) : std::string();
  }

  std::string Dir;
  QProcess Server;
};

TEST_F(HostileAutomationClients, NoClientBreaksAJobAndTheServerServesTheNextOne) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("bchunk");
  struct Case {
    const char* How;
    bool Custom;       // the hostile client delivers a custom track's data
    int ClientExit;    // what the client itself ends with
    const char* Reason;  // in the job's log when the job could not be done
  };
  const Case cases[] = {
      {"leave-start", false, 0, nullptr},
      {"leave-progress", false, 0, nullptr},
      {"silent", false, 0, nullptr},
      {"garbage", false, 0, nullptr},
      {"leave-data", true, 0, "Track 1: the client of the custom track has left."},
      {"shrink", true, 3, "Track 1: the client cut its data block to 100 bytes."},
      {"silent-data", true, 3, "Track 1: the client of the custom track did not answer OnNeedData within 30 seconds."},
      {"garbage-data", true, 3, "Track 1: the client of the custom track returned lots bytes."},
  };
  // A client of the test's own holds an object all along: the server stays for it whatever the
  // others do, and ends after its grace period once this one lets go.
  QDBusMessage create = QDBusMessage::createMethodCall(kService, "/", "org.orv.Automation", "CreateObject");
  create << QStringLiteral("App");
  const QDBusMessage held = QDBusConnection::sessionBus().call(create, QDBus::Block, 20000);
  ASSERT_EQ(held.type(), QDBusMessage::ReplyMessage) << held.errorMessage().toStdString();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.How);
    ++n;
    FreshBlanks();
    const std::string tag = std::to_string(n);
    const std::string log = Dir + "/job" + tag + ".log";
    std::vector<std::string> args{Dir + "/hostile" + tag + ".vcd", "--log", log};
    if (c.Custom) {
      args.insert(args.end(), {"--custom", "3000", "--hostile", c.How});
    } else {
      args.insert(args.end(), {"--root", Dir + "/a.txt", "--wave", Dir + "/tone.wav"});
      if (std::string(c.How) == "leave-start")
        args.push_back("--leave-after-start");
      else
        args.insert(args.end(), {"--hostile", c.How});
    }
    QElapsedTimer bound;
    bound.start();
    const auto r = Client(args);
    EXPECT_EQ(r.exitCode, c.ClientExit) << r.out << r.err;
    const std::string written = JobLog(log);
    ASSERT_FALSE(written.empty()) << "the job wrote no log";
    ASSERT_EQ(Server.state(), QProcess::Running) << "the server did not outlive the client";
    if (!c.Reason) {
      // The job did what it would have done without the client: both discs whole.
      for (const std::string letter : {"E", "G"}) {
        EXPECT_NE(DriveLine(letter).find("cd-r, appendable, 1 session(s), 2 track(s)"), std::string::npos) << DriveLine(letter);
        EXPECT_EQ(DiscFile(letter, "/a.txt", tag), "hello a\n");
      }
      if (std::string(c.How) != "leave-start" && std::string(c.How) != "leave-progress") {
        EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
      }
      // A client that left is told about once, at most.
      EXPECT_LE(Occurrences(written, "gets no more reports"), 1) << written;
    } else {
      EXPECT_NE(written.find(c.Reason), std::string::npos) << written;
      if (c.ClientExit == 3) {
        EXPECT_NE(r.out.find(c.Reason), std::string::npos) << r.out;
      }
    }
    EXPECT_LT(bound.elapsed(), 240000);
    // The same server takes the next client's job and writes it.
    FreshBlanks();
    const auto next = Client({Dir + "/next" + tag + ".vcd", "--root", Dir + "/a.txt"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(DiscFile("E", "/a.txt", "next" + tag), "hello a\n");
  }
  // With the last object let go, the program ends on its own after its grace period.
  ASSERT_EQ(Server.state(), QProcess::Running);
  QDBusMessage release = QDBusMessage::createMethodCall(kService, "/", "org.orv.Automation", "Release");
  release << held.arguments().value(0);
  EXPECT_EQ(QDBusConnection::sessionBus().call(release, QDBus::Block, 20000).type(), QDBusMessage::ReplyMessage);
  QElapsedTimer ending;
  ending.start();
  EXPECT_TRUE(Server.waitForFinished(60000));
  EXPECT_GE(ending.elapsed(), 5000) << "the program ended without a grace period";
  EXPECT_EQ(Server.exitCode(), 0);
}

// A log file the client named that cannot be written (a full device) is the client's error,
// though the disc is whole: the client is told, never answered 0.
TEST_F(HostileAutomationClients, ALogThatCannotBeWrittenIsTheClientsError) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("bchunk");
  FreshBlanks();
  const auto r = Client({Dir + "/full.vcd", "--root", Dir + "/a.txt", "--log", "/dev/full"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("The disc was written, but the job's log was not. The log file \"/dev/full\" could not be written"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(DiscFile("E", "/a.txt", "full"), "hello a\n");
}

}  // namespace
