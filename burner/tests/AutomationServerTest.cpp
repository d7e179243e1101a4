// discwright started for automation under a private session bus: a client written in Python from
// the interface file alone builds a project (data track with a folder and files, an audio track
// from a wave), writes it to two virtual recorders with verification and follows the job through
// the status display's signals and its own callbacks. The discs are read back with isoinfo and
// cd-info; an injected write error reaches the client as its text; a client that leaves mid-job
// leaves the job running to its end; introspection lists what the interface file holds; the
// program ends when its last client has released its objects.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>

#include <cstdint>
#include <tuple>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <map>
#include <set>

#include "base/vclutil/VCLUtil.h"
#include "burner/AppAutomation.h"
#include "project/tests/WrittenDiscSupport.h"
#include "tests/support/AutomationServerFixture.h"
#include "tests/support/BusEndSupport.h"
#include "tests/support/TestSupport.h"

namespace {

const QString kService = QStringLiteral("org.orv.Discwright");
const QString kPrefix = QStringLiteral("org.orv.Discwright.");

class DiscwrightAutomationServer : public orv::test::TAutomationServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer("automation", true));
    if (IsSkipped()) return;
    Vdrive({"insert", "E", "cd-r"});
    Vdrive({"insert", "G", "cd-r"});
    orv::test::WriteFileBytes(Dir + "/a.txt", "hello a\n");
    orv::test::WriteFileBytes(Dir + "/b.txt", "hello b\n");
    orv::test::WriteToneWave(Dir + "/tone.wav", 3);
  }

  std::string DiscInfo(const std::string& letter) {
    const std::string cue = Dir + "/" + letter + ".cue";
    Vdrive({"export", letter, cue, "--force"});
    auto r = orv::test::RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  orv::test::CommandResult DevClient(const std::vector<std::string>& args, int timeout = 300) {
    std::vector<std::string> argv{"/usr/bin/python3", ORV_DEVICE_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv::test::RunCommand(argv, timeout);
  }

  std::vector<std::string> FullProject(const std::string& name) {
    return {Dir + "/" + name, "--folder", "docs", "--files", Dir + "/a.txt", Dir + "/b.txt",
            "--root", Dir + "/a.txt", "--wave", Dir + "/tone.wav", "--verify"};
  }
};

int Count(const std::string& out, const std::string& line) {
  const QRegularExpression re(QStringLiteral("^%1 (\\d+)$").arg(QRegularExpression::escape(QString::fromStdString(line))),
                              QRegularExpression::MultilineOption);
  const auto m = re.match(QString::fromStdString(out));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Whether a line of a client's output matches the pattern (anchored at the line's start).
bool HasLine(const std::string& out, const QString& pattern) {
  return QRegularExpression(QStringLiteral("^") + pattern, QRegularExpression::MultilineOption)
      .match(QString::fromStdString(out))
      .hasMatch();
}

TEST_F(DiscwrightAutomationServer, AClientWritesAProjectToTwoRecordersAndTheDiscsReadBack) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("cd-info");
  const auto r = Client(FullProject("disc.vcd"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "recorders"), 2) << r.out;
  // Progress and status arrive both as signals and through the client's callbacks.
  for (const char* what : {"signal OnProgress", "signal OnStatus", "signal OnCDStart", "callback OnProgress",
                           "callback OnStatus", "callback OnStatusText"})
    EXPECT_GT(Count(r.out, what), 0) << what << "\n" << r.out;
  EXPECT_EQ(Count(r.out, "signal OnProgress"), Count(r.out, "callback OnProgress")) << r.out;
  EXPECT_NE(r.out.find("disconnect True"), std::string::npos);

  for (const std::string letter : {"E", "G"}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(DiscFile(letter, "/docs/a.txt"), "hello a\n");
    EXPECT_EQ(DiscFile(letter, "/docs/b.txt"), "hello b\n");
    EXPECT_EQ(DiscFile(letter, "/a.txt"), "hello a\n");
    const std::string info = DiscInfo(letter);
    EXPECT_NE(info.find("data"), std::string::npos) << info;
    EXPECT_NE(info.find("audio"), std::string::npos) << info;
  }
  ExpectServerEnds();
  // The project was saved with its tracks.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(Dir + "/disc.vcd")));
}

// A simulation writes nothing and says so at its end: never that the disc was written.
TEST_F(DiscwrightAutomationServer, ASimulationSaysThatItSimulatedAndLeavesTheDiscsBlank) {
  const auto r = Client({Dir + "/sim.vcd", "--root", Dir + "/a.txt", "--simulate"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
  // Status 29 ("The simulation was successful.") is the end of the simulation; no question
  // 1007 ("Writing successfully finished.") is put, and the job's end (status 25) is told.
  EXPECT_TRUE(HasLine(r.out, QStringLiteral("status codes .* 29( |$)"))) << r.out;
  EXPECT_TRUE(HasLine(r.out, QStringLiteral("status codes .* 25( |$)"))) << r.out;
  EXPECT_FALSE(HasLine(r.out, QStringLiteral("request codes .*1007"))) << r.out;
  EXPECT_EQ(r.out.find("Writing successfully finished"), std::string::npos) << r.out;
  for (const std::string letter : {"E", "G"}) EXPECT_NE(DriveLine(letter).find("blank"), std::string::npos) << DriveLine(letter);
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, AnInjectedWriteErrorReachesTheClientAsItsText) {
  Vdrive({"fault", "G", "write-error", "20"});
  const auto r = Client(FullProject("fault.vcd"));
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  const QRegularExpression error(QStringLiteral("^error org\\.orv\\.Automation\\.Error (.+)$"), QRegularExpression::MultilineOption);
  const auto m = error.match(QString::fromStdString(r.out));
  ASSERT_TRUE(m.hasMatch()) << r.out;
  EXPECT_FALSE(m.captured(1).trimmed().isEmpty());
  std::cout << "the client was told: " << m.captured(1).toStdString() << "\n";
  EXPECT_EQ(r.out.find("result 0"), std::string::npos);
  ExpectServerEnds();
}

// A destination device whose address names no drive (here one the client serves itself) is
// not refused: the recorders write, and the job's log file names the address left out.
TEST_F(DiscwrightAutomationServer, ADestinationOfNoKnownAddressIsNamedInTheJobLog) {
  const std::string log = Dir + "/job.log";
  const auto r = Client({Dir + "/foreign.vcd", "--root", Dir + "/a.txt", "--foreign-address", "8323072", "--log", log});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("foreign device accepted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
  const std::string written = orv::test::ReadFileBytes(log);
  EXPECT_NE(written.find("No device has the address 8323072 (host adapter 127, target 0, unit 0); it is not among "
                         "the destination recorders."),
            std::string::npos)
      << written;
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, AClientThatLeavesMidJobLeavesTheJobRunningToItsEnd) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("bchunk");
  orv::test::WriteToneWave(Dir + "/tone.wav", 60);
  auto args = FullProject("leave.vcd");
  args.push_back("--leave-after-start");
  // Recorder E holds its write at sector 100 until the client has gone, so the job is surely
  // running when the client leaves.
  Vdrive({"fault", "E", "hold", "100"});
  const auto r = Client(args);
  Vdrive({"fault", "E", "clear"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("left"), std::string::npos);
  EXPECT_EQ(r.out.find("answered before leaving"), std::string::npos) << "the job had ended before the client left";
  // The program ends only after the job, which wrote both discs whole.
  ExpectServerEnds(180000);
  for (const std::string letter : {"E", "G"}) {
    EXPECT_NE(Vdrive({"list"}).find(letter + ": recorder, ORV Virtual DVD-RW 1.00: cd-r, appendable, 1 session(s), 2 track(s)"),
              std::string::npos) << Vdrive({"list"});
    EXPECT_EQ(DiscFile(letter, "/docs/b.txt"), "hello b\n");
  }
}

TEST_F(DiscwrightAutomationServer, ACustomTrackOfTheClientIsOnTheDiscAsSent) {
  ORV_REQUIRE_TOOL("bchunk");
  const auto r = Client({Dir + "/custom.vcd", "--custom", "1000"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "custom length"), 1000) << r.out;
  EXPECT_GT(Count(r.out, "custom OnNeedData"), 0) << r.out;
  EXPECT_GT(Count(r.out, "custom OnPrepareData"), 0) << r.out;
  // What the client sent: sector n begins "SECTOR<n>" and is filled with the byte n mod 251.
  std::string sent;
  for (int n = 0; n < 1000; ++n) {
    char head[32];
    std::snprintf(head, sizeof head, "SECTOR%08d", n);
    std::string sector(head);
    sector.resize(2048, char(n % 251));
    sent += sector;
  }
  for (const std::string letter : {"E", "G"}) {
    SCOPED_TRACE(letter);
    const std::string dir = Dir + "/export-" + letter;
    orv::test::RunCommand({"mkdir", "-p", dir});
    Vdrive({"export", letter, dir + "/disc.cue", "--force"});
    auto b = orv::test::RunCommand({"env", "-C", dir, "bchunk", "disc.bin", "disc.cue", "trk"});
    ASSERT_EQ(b.exitCode, 0) << b.out << b.err;
    const std::string track = orv::test::ReadFileBytes(dir + "/trk01.iso");
    ASSERT_EQ(track.size(), sent.size());
    EXPECT_TRUE(track == sent) << "the track differs from what the client sent";
  }
  ExpectServerEnds();
}

// --- the drives ------------------------------------------------------------------------------------

// The value of "<prefix> <key> <value>" in a client's output (empty when none).
std::string Finding(const std::string& out, const std::string& prefix, const std::string& key) {
  const QRegularExpression re(QStringLiteral("^%1 %2 (.*)$").arg(QString::fromStdString(prefix), QString::fromStdString(key)),
                              QRegularExpression::MultilineOption);
  const auto m = re.match(QString::fromStdString(out));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// Starts beside a server that has no window, as a user makes them: a user's start cannot be
// handed to it and says why (it does not end as if its project had been opened); another start
// for automation says that the running one serves.
TEST_F(DiscwrightAutomationServer, StartsBesideItAreToldWhoServes) {
  const std::string project = Dir + "/Holiday.vcd";
  orv::test::WriteFileBytes(project, "x");
  auto user = orv::test::RunCommand({ORV_DISCWRIGHT, project}, 60);
  EXPECT_EQ(user.exitCode, 1) << user.out << user.err;
  EXPECT_NE(user.err.find("discwright: another instance runs but did not take the arguments (an instance that serves "
                          "automation clients has no window; it ends after its clients)."),
            std::string::npos)
      << user.err;
  auto second = orv::test::RunCommand({ORV_DISCWRIGHT, "/Automation"}, 60);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("the running instance serves automation clients"), std::string::npos) << second.out;
  EXPECT_EQ(Server.state(), QProcess::Running);
  ExpectServerEnds(90000);
}

// A project a client adds joins the user's list of projects: the next start lists it, whether
// the server ended by itself after its clients or was ended by SIGTERM.
TEST_F(DiscwrightAutomationServer, AProjectAddedByAClientIsListedAtTheNextStart) {
  // Each call as a client of its own that leaves the bus afterwards (what it was given goes with it).
  auto call = [](const QString& path, const QString& iface, const QString& method, const QVariantList& args) {
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lister"));
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    const QDBusMessage r = client.call(m, QDBus::Block, 60000);
    QDBusConnection::disconnectFromBus(QStringLiteral("lister"));
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << r.errorMessage().toStdString();
    return r;
  };
  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  auto count = [&] {
    return call("/Projects", properties, "Get", {kPrefix + "Projects", "Count"}).arguments().value(0).value<QDBusVariant>().variant().toInt();
  };
  auto add = [&](const std::string& file) { call("/Projects", kPrefix + "Projects", "Add", {QString::fromStdString(file)}); };
  // The file names of the listed projects, read by one client.
  auto listed = [&] {
    std::set<std::string> files;
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("reader"));
    for (int i = 0;; ++i) {
      QDBusMessage m = QDBusMessage::createMethodCall(kService, "/Projects", kPrefix + "Projects", "Item");
      m.setArguments({i});
      const QString path = client.call(m, QDBus::Block, 60000).arguments().value(0).value<QDBusObjectPath>().path();
      if (path.isEmpty() || path == "/") break;
      QDBusMessage get = QDBusMessage::createMethodCall(kService, path, properties, "Get");
      get.setArguments({kPrefix + "VirtualCD", "Filename"});
      files.insert(client.call(get, QDBus::Block, 60000).arguments().value(0).value<QDBusVariant>().variant().toString().toStdString());
      if (i > 10) break;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
    return files;
  };
  EXPECT_EQ(count(), 0);
  add(Dir + "/kept.vcd");
  EXPECT_EQ(count(), 1);
  ExpectServerEnds();   // by itself, after its clients

  ASSERT_NO_FATAL_FAILURE(Launch(true));
  EXPECT_EQ(count(), 1) << "the project added before is listed";
  EXPECT_EQ(listed(), (std::set<std::string>{Dir + "/kept.vcd"}));
  add(Dir + "/also.vcd");
  LetGo();
  Server.terminate();   // SIGTERM
  ASSERT_TRUE(Server.waitForFinished(30000));
  EXPECT_EQ(Server.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Server.exitCode(), 0);

  ASSERT_NO_FATAL_FAILURE(Launch(true));
  EXPECT_EQ(count(), 2) << "the project added before SIGTERM is listed";
  EXPECT_EQ(listed(), (std::set<std::string>{Dir + "/kept.vcd", Dir + "/also.vcd"}));
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, TheDrivesAreListedWithTheirLookups) {
  const auto r = DevClient({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* line : {"count 3", "device 0 CDRDevice letter=E readonly=False", "device 1 CDRomDevice letter=F readonly=True",
                           "device 2 CDRDevice letter=G readonly=False", "by-id 0 True", "by-id 1 True", "by-id 2 True",
                           "past-end /", "lower-case /"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, AWrittenCDRWIsErasedToABlankDisc) {
  struct Case {
    std::vector<std::string> how;
    int ends;   // erase events the client saw end
  };
  const Case cases[] = {{{"fast"}, 0}, {{"complete"}, 0}, {{"fast", "--async"}, 1}, {{"fast", "--async", "--twice"}, 2}};
  orv::test::WriteFileBytes(Dir + "/c.txt", "on the rewritable disc\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how.size() > 1 ? c.how[0] + " " + c.how[1] : c.how[0]);
    Vdrive({"eject", "E"});
    Vdrive({"insert", "E", "cd-rw"});
    auto r = DevClient({"session", Dir + "/rw" + std::to_string(++n) + ".vcd", "E", "REWRITE", Dir + "/c.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(DriveLine("E").find("cd-rw, appendable, 1 session(s), 1 track(s)"), std::string::npos) << DriveLine("E");
    std::vector<std::string> args{"erase", "E"};
    args.insert(args.end(), c.how.begin(), c.how.end());
    r = DevClient(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    if (c.ends == 0) {
      EXPECT_NE(r.out.find("erased 16"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(Count(r.out, "ended"), c.ends) << r.out;
      // Each erase has an event name of its own, ended once, erased.
      const QRegularExpression name(QStringLiteral("^name (SDKERASE_[0-9A-F]{8})$"), QRegularExpression::MultilineOption);
      std::set<QString> names;
      for (auto it = name.globalMatch(QString::fromStdString(r.out)); it.hasNext();) names.insert(it.next().captured(1));
      EXPECT_EQ(names.size(), std::size_t(c.ends)) << r.out;
      for (const QString& e : names)
        EXPECT_NE(r.out.find("event " + e.toStdString() + " True"), std::string::npos) << r.out;
    }
    EXPECT_NE(DriveLine("E").find("cd-rw, blank, 0 session(s), 0 track(s)"), std::string::npos) << DriveLine("E");
  }
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, AFailedEraseReachesTheClient) {
  // The CD-R in E is not rewritable: nothing is erased, and the client is told why.
  auto r = DevClient({"erase", "E", "fast"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("error org.orv.Automation.Error The inserted disc is not rewriteable."), std::string::npos) << r.out;
  r = DevClient({"erase", "E", "complete", "--async"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, QStringLiteral("event SDKERASE_[0-9A-F]{8} False The inserted disc is not rewriteable.$")))
      << r.out;
  EXPECT_NE(DriveLine("E").find("cd-r, blank"), std::string::npos) << DriveLine("E");
  ExpectServerEnds();
}

// A drive that is not ready meets no question box in the windowless server (nobody could answer
// it): the erase ends within its bound with the reason, synchronously and through the event.
TEST_F(DiscwrightAutomationServer, AnEraseOnADriveThatIsNotReadyEndsWithTheReason) {
  Vdrive({"eject", "E"});
  Vdrive({"insert", "E", "cd-rw"});
  Vdrive({"fault", "E", "not-ready"});
  QElapsedTimer bound;
  bound.start();
  auto r = DevClient({"erase", "E", "fast"}, 60);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("error org.orv.Automation.Error The device '"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("' is not ready.\nCheck if an appropriate media is inserted."), std::string::npos) << r.out;
  r = DevClient({"erase", "E", "complete", "--async"}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, QStringLiteral("event SDKERASE_[0-9A-F]{8} False The device '.+' is not ready\\.")))
      << r.out;
  EXPECT_LT(bound.elapsed(), 60000);
  Vdrive({"fault", "E", "clear"});
  ExpectServerEnds();
}

// A write to a recorder that is not ready or holds no disc: what the job would ask goes to the
// client's callback when the client has a status display, else it is answered at once without
// a window (the server has none); no box is left waiting and no log window is opened, and the
// call ends within its bound with an error naming the recorder.
TEST_F(DiscwrightAutomationServer, AWriteToARecorderThatIsNotReadyEndsWithAnError) {
  const struct {
    const char* Trouble;
    std::vector<std::string> Drive;  // vdrive command that makes G so
    std::vector<std::string> Client;
  } cases[] = {
      {"not ready, display", {"fault", "G", "not-ready"}, {}},
      {"not ready, no display", {"fault", "G", "not-ready"}, {"--no-display"}},
      {"no disc, display", {"eject", "G"}, {}},
      {"no disc, no display", {"eject", "G"}, {"--no-display"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Trouble);
    Vdrive(c.Drive);
    std::vector<std::string> args{Dir + "/notready" + std::to_string(++n) + ".vcd", "--root", Dir + "/a.txt"};
    args.insert(args.end(), c.Client.begin(), c.Client.end());
    QElapsedTimer bound;
    bound.start();
    const auto r = Client(args, 120);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("error org.orv.Automation.Error "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(G:)"), std::string::npos) << r.out;
    // The recorder is asked for its disc, and its error says it has none or is not ready (not
    // that the device could not be initialized).
    EXPECT_NE(r.out.find("There is no disc in the device ORV Virtual DVD-RW (G:), or it is not ready"), std::string::npos)
        << r.out;
    EXPECT_LT(bound.elapsed(), 120000);
    Vdrive({"fault", "G", "clear"});
    Vdrive({"eject", "G"});
    Vdrive({"insert", "G", "cd-r"});
  }
  ExpectServerEnds();
}

// discwright serving on a display (an X server of the test's own, no window manager).
class DiscwrightOnADisplay : public DiscwrightAutomationServer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UseOwnDisplay());
    if (IsSkipped()) return;
    DiscwrightAutomationServer::SetUp();
  }

  // The visible windows of the display other than `except`, by caption.
  std::map<std::string, std::string> OtherWindows(const std::string& except) {
    std::map<std::string, std::string> windows;
    const std::string ids = X({"xdotool", "search", "--onlyvisible", "--name", "."}).out;
    for (std::size_t at = 0; at < ids.size();) {
      const std::size_t end = std::min(ids.find('\n', at), ids.size());
      const std::string id = ids.substr(at, end - at);
      at = end + 1;
      if (id.empty() || id == except) continue;
      std::string name = X({"xdotool", "getwindowname", id}).out;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      windows[name] = id;
    }
    return windows;
  }
};

// A client's job without a status display of the client's reports in discwright's progress
// window; its question (no disc in the recorder) is a box centred over that window, not at the
// screen's corner. The user puts a disc in and presses Retry (Enter), and the disc is written.
TEST_F(DiscwrightOnADisplay, AClientJobsQuestionOpensOverItsProgressWindow) {
  Vdrive({"eject", "G"});
  QProcess client;
  client.setProgram(QStringLiteral("/usr/bin/python3"));
  client.setArguments({QStringLiteral(ORV_CLIENT_SCRIPT), QString::fromStdString(Dir + "/asks.vcd"), QStringLiteral("--root"),
                       QString::fromStdString(Dir + "/a.txt"), QStringLiteral("--no-display")});
  client.setProcessChannelMode(QProcess::MergedChannels);
  client.start();
  ASSERT_TRUE(client.waitForStarted(30000));
  const std::string box = WaitForWindow("^Disc required$");
  ASSERT_FALSE(box.empty()) << "no box came up";
  const auto others = OtherWindows(box);
  std::string progress;
  for (const auto& [name, id] : others)
    if (name.find("Writ") != std::string::npos) progress = id;
  ASSERT_FALSE(progress.empty()) << "no progress window is shown";
  const QRect boxRect = WindowRect(box), progressRect = WindowRect(progress);
  EXPECT_LE((boxRect.center() - progressRect.center()).manhattanLength(), 60)
      << "box at " << boxRect.x() << "," << boxRect.y() << " " << boxRect.width() << "x" << boxRect.height()
      << ", progress window at " << progressRect.x() << "," << progressRect.y() << " " << progressRect.width() << "x"
      << progressRect.height();
  Vdrive({"insert", "G", "cd-r"});
  X({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
  ASSERT_TRUE(client.waitForFinished(300000));
  const std::string out = client.readAll().toStdString();
  EXPECT_EQ(client.exitCode(), 0) << out;
  EXPECT_EQ(DiscFile("G", "/a.txt"), "hello a\n");
  ExpectServerEnds();
}

// An audio CD of two tracks (3 s and 2 s of a rising pattern) in reader F, as one bin and a cue.
class DiscwrightAudioCD : public DiscwrightAutomationServer {
 protected:
  void SetUp() override {
    DiscwrightAutomationServer::SetUp();
    std::string bin;
    for (int seconds : {3, 2})
      for (int i = 0; i < 44100 * seconds; ++i) {
        const auto s = static_cast<std::uint16_t>((i * (seconds * 7 + 3)) & 0xFFFF);
        for (int channel = 0; channel < 2; ++channel) {
          bin.push_back(char(s & 0xFF));
          bin.push_back(char(s >> 8));
        }
      }
    orv::test::WriteFileBytes(Dir + "/disc.bin", bin);
    // 3 s are 225 sectors.
    orv::test::WriteFileBytes(Dir + "/disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                 "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n");
    Vdrive({"load", "F", Dir + "/disc.cue"});
  }

  // bchunk's wave files of the disc: bc01.wav, bc02.wav.
  std::string Bchunk(int track) {
    const std::string file = Dir + "/bc0" + std::to_string(track) + ".wav";
    if (!QFile::exists(QString::fromStdString(file))) {
      auto r = orv::test::RunCommand({"env", "-C", Dir, "bchunk", "-w", "disc.bin", "disc.cue", "bc"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    return orv::test::ReadFileBytes(file);
  }
};

std::uint32_t Le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

TEST_F(DiscwrightAudioCD, ATrackIsReadAsBchunkCutsItAndARangeOnlyThatRange) {
  ORV_REQUIRE_TOOL("bchunk");
  struct Case {
    int track;
    int offset, length;   // sectors; 0 and 0: the whole track
  };
  for (const Case c : {Case{2, 0, 0}, Case{1, 0, -1}, Case{1, 10, 20}, Case{2, 149, 1}}) {
    SCOPED_TRACE(std::to_string(c.track) + " " + std::to_string(c.offset) + " " + std::to_string(c.length));
    const std::string file = Dir + "/read-" + std::to_string(c.track) + "-" + std::to_string(c.offset) + ".wav";
    const auto r = DevClient({"read", "F", std::to_string(c.track), file, std::to_string(c.offset), std::to_string(c.length)});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("returned 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done ['" + file + "']"), std::string::npos) << r.out;
    const std::string ours = orv::test::ReadFileBytes(file);
    const std::string theirs = Bchunk(c.track);
    ASSERT_GT(ours.size(), 44u);
    const std::size_t from = 44 + std::size_t(c.offset) * 2352;
    const std::size_t bytes = c.length > 0 ? std::size_t(c.length) * 2352 : theirs.size() - from;
    EXPECT_EQ(ours.size() - 44, bytes);
    EXPECT_TRUE(ours.compare(44, std::string::npos, theirs, from, bytes) == 0) << "the samples differ from bchunk's";
    EXPECT_EQ(Le32(ours, 40), ours.size() - 44);
    EXPECT_EQ(Le32(ours, 4), ours.size() - 8);
  }
  // What cannot be read is refused at once, with the reason.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"1", Dir + "/x.wav", "200", "30"}, "ReadTrack: 30 sectors from 200 do not fit the track's 225 sectors."},
      {{"1", Dir + "/x.wav", "225", "0"}, "ReadTrack: the offset 225 is outside the track's 225 sectors."},
      {{"1", Dir + "/x.wav", "-1", "0"}, "ReadTrack: the offset -1 is outside the track's 225 sectors."},
      {{"1", "x.wav", "0", "0"}, "ReadTrack: \"x.wav\" is not an absolute file name."},
      {{"1", Dir + "/no/x.wav", "0", "0"}, "does not exist."},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args{"read", "F"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = DevClient(args);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Dir + "/x.wav")));
  ExpectServerEnds();
}

TEST_F(DiscwrightAudioCD, TrackInformationMatchesCdInfo) {
  ORV_REQUIRE_TOOL("cd-info");
  const auto r = DevClient({"info", "F"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto info = orv::test::RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", Dir + "/disc.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // cd-info's track list: "  n: MSF LSN type ...", the lead-out as track 170.
  std::map<int, int> lsn;
  const QRegularExpression line(QStringLiteral("^\\s*(\\d+): \\d\\d:\\d\\d:\\d\\d\\s+(\\d+)\\s+(audio|data|leadout)"),
                                QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(QString::fromStdString(info.out)); it.hasNext();) {
    const auto m = it.next();
    lsn[m.captured(1).toInt()] = m.captured(2).toInt();
  }
  ASSERT_EQ(lsn.size(), 3u) << info.out;
  EXPECT_EQ(Finding(r.out, "disc", "TrackCount"), "2") << r.out;
  EXPECT_EQ(Finding(r.out, "disc", "Medium"), "0") << r.out;
  for (int t : {1, 2}) {
    SCOPED_TRACE(t);
    const std::string p = "track " + std::to_string(t);
    EXPECT_EQ(Finding(r.out, p, "TrackNr"), std::to_string(t));
    EXPECT_EQ(Finding(r.out, p, "SessionNr"), "1");
    EXPECT_EQ(Finding(r.out, p, "Format"), "1") << "audio";
    // The record's position is its pre-gap's start: the track itself begins after the pre-gap.
    const int start = std::stoi(Finding(r.out, p, "Position")) + std::max(0, std::stoi(Finding(r.out, p, "Pregap")));
    EXPECT_EQ(start, lsn[t]) << r.out;
    const int next = t == 2 ? lsn[170] : lsn[t + 1];
    EXPECT_EQ(std::stoi(Finding(r.out, p, "Length")), next - lsn[t]) << r.out;
  }
  ExpectServerEnds();
}

TEST_F(DiscwrightAutomationServer, AnImportedSessionIsWrittenAsSessionTwoAndTheKernelSeesBothTrees) {
  ORV_REQUIRE_KERNEL_CHECK();
  orv::test::WriteFileBytes(Dir + "/b.txt", "hello b, session two\n");
  auto r = DevClient({"session", Dir + "/s1.vcd", "E", "SESSIONA", Dir + "/a.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("result 0"), std::string::npos) << r.out;
  r = DevClient({"import", Dir + "/s2.vcd", "E", "SESSIONB", Dir + "/b.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("imported\nimported again\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result 0"), std::string::npos) << r.out;
  ASSERT_NE(DriveLine("E").find("2 session(s), 2 track(s)"), std::string::npos) << DriveLine("E");

  // Where session 2 begins, as the drive tells it.
  r = DevClient({"info", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const int start = std::stoi(Finding(r.out, "track 2", "Position")) + std::max(0, std::stoi(Finding(r.out, "track 2", "Pregap")));
  EXPECT_EQ(Finding(r.out, "track 2", "SessionNr"), "2") << r.out;
  Vdrive({"export", "E", Dir + "/ms.cue"});
  // The disc as a drive reads it from LBA 0: session 1, then session 2 at its start.
  std::string whole = writtendisc::UserData(orv::test::ReadFileBytes(Dir + "/ms.bin"));
  ASSERT_LE(whole.size(), std::size_t(start) * 2048);
  whole.resize(std::size_t(start) * 2048, '\0');
  whole += writtendisc::UserData(orv::test::ReadFileBytes(Dir + "/ms-s2.bin"));
  orv::test::WriteFileBytes(Dir + "/ms.iso", whole);
  r = orv::test::RunKernelMountCheck(Dir + "/ms.iso", "iso9660", "sbsector=" + std::to_string(start));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  bool ok = false;
  const std::string& listing = r.out;
  const auto seen = writtendisc::KernelListing(listing, &ok);
  EXPECT_TRUE(ok) << listing;
  EXPECT_EQ(seen, writtendisc::Digests({{"a.txt", "hello a\n"}, {"b.txt", "hello b, session two\n"}}, Dir + "/scratch"))
      << listing;
  ExpectServerEnds();
}

// --- introspection against the interface file ----------------------------------------------------

class Caller {
 public:
  Caller() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"))) {}
  ~Caller() {
    FBus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
  }
  QDBusMessage Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    return FBus.call(m, QDBus::Block, 30000);
  }
  QString Path(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
    const QDBusMessage r = Call(path, iface, method, args);
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << r.errorMessage().toStdString();
    return r.arguments().value(0).value<QDBusObjectPath>().path();
  }
  QString Prop(const QString& path, const QString& iface, const QString& name) {
    const QDBusMessage r = Call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {iface, name});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << name.toStdString() << ": " << r.errorMessage().toStdString();
    return r.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  }

 private:
  QDBusConnection FBus;
};

// The <interface> elements of an introspection text, by name.
std::map<QString, QString> Interfaces(const QString& xml) {
  std::map<QString, QString> out;
  const QRegularExpression re(QStringLiteral("  <interface name=\"([^\"]+)\">\\n.*?  </interface>\\n"),
                              QRegularExpression::DotMatchesEverythingOption);
  for (auto it = re.globalMatch(xml); it.hasNext();) {
    const auto m = it.next();
    out[m.captured(1)] = m.captured(0);
  }
  return out;
}

TEST_F(DiscwrightAutomationServer, IntrospectionListsEveryInterfaceOfTheInterfaceFile) {
  // ORV_WRITE_INTERFACE_FILE=1 writes the file from the classes (after a change of the model).
  if (qEnvironmentVariableIntValue("ORV_WRITE_INTERFACE_FILE") == 1) {
    QFile out(QStringLiteral(ORV_INTERFACE_FILE));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(DiscwrightInterfaceXml().toUtf8());
  }
  QFile file(QStringLiteral(ORV_INTERFACE_FILE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString committed = QString::fromUtf8(file.readAll());
  // The file is what the classes describe.
  EXPECT_EQ(committed, DiscwrightInterfaceXml()) << "write docs/automation/org.orv.Discwright.xml anew:\n"
                                                 << DiscwrightInterfaceXml().toStdString();
  const auto inFile = Interfaces(committed);

  std::set<QString> seen;
  {
    Caller c;
    const QString app = c.Path("/", "org.orv.Automation", "CreateObject", {QStringLiteral("App")});
    // The program's version (5.0.0.0) as an outside client reads it.
    const auto version = orv::test::RunCommand({"gdbus", "call", "--session", "--dest", "org.orv.Discwright",
                                                "--object-path", app.toStdString(), "--method",
                                                "org.freedesktop.DBus.Properties.Get", "org.orv.Discwright.App", "Version"});
    EXPECT_NE(version.out.find("<83886080>"), std::string::npos) << version.out << version.err;
    const QString remote = c.Path("/", "org.orv.Automation", "CreateObject", {QStringLiteral("TVCD")});
    const QString projects = c.Prop(app, kPrefix + "App", "Projects");
    const QString vcd = c.Path(projects, kPrefix + "Projects", "Add", {QString::fromStdString(Dir + "/intro.vcd")});
    const QString data = c.Path(vcd, kPrefix + "VirtualCD", "AddTrack", {1});
    c.Path(vcd, kPrefix + "VirtualCD", "AddTrack", {5});
    c.Path(vcd, kPrefix + "VirtualCD", "AddTrack", {7});
    const QString root = c.Prop(data, kPrefix + "VCDDataTrack", "RootFolder");
    const QString subs = c.Path(root, kPrefix + "Folder", "SubFolders");
    c.Path(subs, kPrefix + "Folders", "New", {QStringLiteral("docs")});
    const QString files = c.Path(root, kPrefix + "Folder", "Files");
    c.Path(files, kPrefix + "Files", "Add", {QString::fromStdString(Dir + "/a.txt")});
    c.Path(vcd, kPrefix + "VirtualCD", "CDText");
    c.Prop(vcd, kPrefix + "VirtualCD", "CreationSettings");
    c.Prop(vcd, kPrefix + "VirtualCD", "StatusDisplay");
    c.Prop(app, kPrefix + "App", "Settings");
    const QString devices = c.Prop(app, kPrefix + "App", "Devices");
    const QString recorder = c.Path(devices, kPrefix + "Devices", "Item", {0});
    c.Path(recorder, kPrefix + "CDRomDevice", "GetCDInfo");
    c.Prop(recorder, kPrefix + "CDRomDevice", "StatusDisplay");
    c.Path(c.Path(recorder, kPrefix + "CDRDevice", "CDRInfo"), kPrefix + "CDRInformation", "TAO_Info");
    c.Path(recorder, kPrefix + "CDRDevice", "Settings");
    c.Path(recorder, kPrefix + "CDRomDevice", "GetTrackInfo", {1});

    // Every object below "/", as gdbus introspect walks them.
    QStringList pending{QStringLiteral("/")};
    while (!pending.isEmpty()) {
      const QString path = pending.takeFirst();
      const auto r = orv::test::RunCommand({"gdbus", "introspect", "--session", "--dest", "org.orv.Discwright",
                                            "--object-path", path.toStdString(), "--xml"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const QString xml = QString::fromStdString(r.out);
      for (const auto& [name, element] : Interfaces(xml)) {
        if (name.startsWith(QLatin1String("org.freedesktop."))) continue;
        seen.insert(name);
        ASSERT_TRUE(inFile.count(name)) << name.toStdString();
        EXPECT_EQ(element, inFile.at(name)) << path.toStdString();
      }
      const QRegularExpression node(QStringLiteral("<node name=\"([^\"]+)\"/>"));
      for (auto it = node.globalMatch(xml); it.hasNext();)
        pending << (path == QLatin1String("/") ? path : path + QLatin1Char('/')) + it.next().captured(1);
    }
    c.Call("/", "org.orv.Automation", "Release", {QVariant::fromValue(QDBusObjectPath(app))});
    c.Call("/", "org.orv.Automation", "Release", {QVariant::fromValue(QDBusObjectPath(remote))});
  }
  for (const auto& [name, element] : inFile) {
    // The callback interfaces are served by clients.
    if (name.endsWith(QLatin1String("CB"))) continue;
    EXPECT_TRUE(seen.count(name)) << name.toStdString() << " is not served";
  }
  ExpectServerEnds();
}

// A call to the bus name starts the program for automation (its activation file), and the
// program ends once the caller has gone with its object.
// "discwright /Automation" while a discwright runs (here: this test process holds the program's
// instance): the start says that the running instance serves, when it holds the bus name, and
// ends; without the name it says that nobody serves and fails.
TEST(DiscwrightActivation, AStartForAutomationBesideARunningInstanceSaysWhoServes) {
  const std::string runtime = orv::test::MakeTempDir("runtime");
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  static QList<QByteArray> received;  // the instance is held to the process's end
  const qsizetype before = received.size();
  ASSERT_EQ(orv::TakeSingleInstance("DISCWRIGHT", QByteArray(), [](const QByteArray& m) { received << m; }),
            orv::TInstanceResult::First);
  auto start = [] {
    QProcess second;
    second.start(QString::fromUtf8(ORV_DISCWRIGHT), {"/Automation"});
    EXPECT_TRUE(second.waitForStarted(10000));
    // The instance's hand-over is served by this thread's events while the start runs.
    EXPECT_TRUE(orv::test::RunEventsUntil([&] { return second.state() == QProcess::NotRunning; },
                                          std::chrono::seconds(120)));
    return std::make_pair(second.exitCode(),
                          second.readAllStandardOutput().toStdString() + second.readAllStandardError().toStdString());
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.registerService(kService)) << "another program holds the name";
  auto [rc, said] = start();
  ASSERT_TRUE(bus.unregisterService(kService));
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("discwright: the running instance serves automation clients (org.orv.Discwright on the "
                      "session bus); this start ends."),
            std::string::npos)
      << said;
  std::tie(rc, said) = start();
  EXPECT_EQ(rc, 1) << said;
  EXPECT_NE(said.find("discwright: another instance runs, but org.orv.Discwright is not served"), std::string::npos)
      << said;
  EXPECT_EQ(received.size() - before, 2);  // each start was handed over and took no window of its own
}

TEST(DiscwrightActivation, ACallToTheNameStartsTheProgramForAutomation) {
  ORV_REQUIRE_TOOL("dbus-run-session");
  const std::string dir = orv::test::MakeTempDir("activation");
  orv::test::RunCommand({"mkdir", "-p", dir + "/services"});
  QFile in(QStringLiteral(ORV_SERVICE_TEMPLATE));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  std::string service = in.readAll().toStdString();
  service.replace(service.find("@DISCWRIGHT_EXEC@"), 17, ORV_DISCWRIGHT);
  orv::test::WriteFileBytes(dir + "/services/org.orv.Discwright.service", service);
  // The system's session bus with one more folder of activation files.
  orv::test::WriteFileBytes(dir + "/session.conf",
                            "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                            "<servicedir>" + dir + "/services</servicedir></busconfig>");
  // The caller makes an App (the program starts) and leaves with it.
  const auto r = orv::test::RunCommand(
      {"dbus-run-session", "--config-file=" + dir + "/session.conf", "--", "sh", "-c",
       "gdbus call --session --dest org.orv.Discwright --object-path / --method org.orv.Automation.CreateObject App"},
      120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(objectpath '/App/1',)"), std::string::npos) << r.out;
}

// Started by the activation of its name, the program ends when its session bus goes, though the
// client that went with the bus held one of its objects.
TEST(DiscwrightActivation, TheProgramEndsWithItsSessionBus) {
  ORV_REQUIRE_TOOL("dbus-daemon");
  orv::test::ExpectProgramEndsWithItsBus(ORV_DISCWRIGHT, QStringLiteral("org.orv.Discwright"));
}

}  // namespace
