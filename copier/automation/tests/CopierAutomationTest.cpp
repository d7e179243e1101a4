// copyloom as an automation server under the test's own session bus, driven by the Python client
// beside this file (written from the interface file alone), on virtual drives: the copies it makes
// are read back from the recorders' exports and compared with the source sector for sector, and
// their track tables with cd-info's.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "copier/automation/CopierAutomation.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "tests/support/AutomationServerFixture.h"
#include "tests/support/BusEndSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using orv::test::RunEventsUntil;

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class CopyloomAutomation : public orv::test::TAutomationServerFixture {
 protected:
  void SetUp() override {
    Service = QStringLiteral("org.orv.Copyloom");
    Program = QStringLiteral(ORV_COPYLOOM);
  }

  // Drive E holds a CD of one Mode 2 track (XA Form 1 sectors with Form 2 sectors between them,
  // whose 2324 data bytes a Form 1 read would cut to 2048); G and H are recorders with blank CD-Rs.
  // Hold: the test keeps an object of its own, so that the program outlives the gaps between
  // its clients.
  void Start(const std::string& hint, int sectors = 600, bool hold = true) {
    // Every drive is there before the program binds the hardware library.
    Vdrive({"add", "H", "recorder"});
    ASSERT_NO_FATAL_FAILURE(StartServer(hint, hold));
    std::string bin(std::size_t(2352) * sectors, '\0');
    for (int i = 0; i < sectors; ++i) {
      auto* sector = reinterpret_cast<std::uint8_t*>(bin.data()) + std::size_t(2352) * i;
      const bool form2 = i >= 16 && i % 3 != 0;
      const std::uint8_t submode = form2 ? 0x20 : 0x08;
      const std::uint8_t subheader[8] = {1, 1, submode, 0, 1, 1, submode, 0};
      std::memcpy(sector + 16, subheader, 8);
      for (int j = 0; j < (form2 ? 2324 : 2048); ++j) sector[24 + j] = std::uint8_t((i * 7 + j) & 0xFF);
      if (form2)
        orv::vdrive::codec::EncodeMode2Form2(sector, i);
      else
        orv::vdrive::codec::EncodeMode2Form1(sector, i);
    }
    orv::test::WriteFileBytes(Dir + "/src.bin", bin);
    orv::test::WriteFileBytes(Dir + "/src.cue", "FILE \"src.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    Vdrive({"load", "E", Dir + "/src.cue"});
    for (const char* letter : {"G", "H"}) Vdrive({"insert", letter, "cd-r"});
    Source = Export("E");
    ASSERT_EQ(Source.size(), std::size_t(2352) * sectors);
  }

  // The disc in a drive, exported from LBA 0.
  std::string Export(const std::string& letter) {
    const std::string base = Dir + "/export-" + letter;
    Vdrive({"export", letter, base + ".cue", "--force"});
    return orv::test::ReadFileBytes(base + ".bin");
  }

  // What cd-info reads of an exported disc, file names left out.
  std::string CdInfo(const std::string& letter) {
    auto r = orv::test::RunCommand({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file",
                                    Dir + "/export-" + letter + ".cue"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!Has(line, "CD location") && !Has(line, ".bin")) out += line + "\n";
    return out;
  }

  void ExpectCopyOfSource(const std::string& letter) {
    const std::string copy = Export(letter);
    EXPECT_EQ(copy.size(), Source.size()) << letter;
    EXPECT_TRUE(copy == Source) << "the copy in " << letter << " differs from the source";
    if (!orv::test::FindTool("cd-info").empty()) {
      EXPECT_EQ(CdInfo(letter), CdInfo("E")) << letter;
    }
  }

  std::string HeldMarker(const std::string& letter) {
    return std::string(std::getenv("ORV_VDRIVE_DIR")) + "/" + letter + "/held";
  }

  // A client started in the background, its output read as it comes.
  void StartClient(QProcess& p, const QStringList& args) {
    p.setProgram(QStringLiteral("/usr/bin/python3"));
    p.setArguments(QStringList{QStringLiteral(ORV_CLIENT_SCRIPT)} + args);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    ASSERT_TRUE(p.waitForStarted(30000));
  }
  bool SaidSoFar(QProcess& p, QString& out, const QString& part) {
    out += QString::fromUtf8(p.readAllStandardOutput());
    return out.contains(part);
  }

  std::string Source;
};

TEST_F(CopyloomAutomation, PythonClientCopiesToTwoRecordersWithVerifyAndLog) {
  ASSERT_NO_FATAL_FAILURE(Start("two"));
  const std::string log = Dir + "/copy log \xC3\xA4.txt";  // a name in UTF-8, with a blank
  // A simulation first, then written at once after it.
  auto r = Client({"copy", "--source", "E", "--to", "G,H", "--verify", "--simulation", "2", "--log", log});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The suite's version, 5.0.0.0, as the automation value.
  EXPECT_TRUE(Has(r.out, "version 83886080")) << r.out;
  EXPECT_TRUE(Has(r.out, "result 0")) << r.out << r.err;
  ExpectCopyOfSource("G");
  ExpectCopyOfSource("H");
  // Form 2 sectors are copied whole: their data bytes past the first 2048 are the source's.
  const std::string copy = Export("G");
  EXPECT_EQ(copy.substr(17 * 2352 + 24 + 2048, 276), Source.substr(17 * 2352 + 24 + 2048, 276));
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::string text = orv::test::ReadFileBytes(log);
  EXPECT_TRUE(Has(text, "Source device: ") && Has(text, "(E:)")) << text;
  EXPECT_TRUE(Has(text, "(G:)") && Has(text, "(H:)")) << text;
  EXPECT_TRUE(Has(text, "Status: 0")) << text;
  // Nothing the client set reached the stored profile: a new copier starts from it as before.
  auto again = Client({"get", "VerifyAfterWrite", "SimulationMethod", "LogFilename"});
  EXPECT_TRUE(Has(again.out, "VerifyAfterWrite=false\nSimulationMethod=0\nLogFilename=\n")) << again.out << again.err;
  ExpectServerEnds();
  // Nor the program's settings as stored when it ended, read by another process: no verify in
  // the current profile, no writing at once after a simulation.
  const std::string hive = std::string(std::getenv("ORV_REGISTRY_DIR")) + "/user.db";
  if (!orv::test::FindTool("sqlite3").empty() && std::filesystem::exists(hive)) {
    const auto stored = orv::test::RunCommand(
        {"sqlite3", hive,
         "SELECT lower(name) || '=' || hex(data) FROM vals WHERE lower(name) IN ('verify', 'aftersimulation');"});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out, "") << stored.out;
  }
}

TEST_F(CopyloomAutomation, WithoutASourceTheAnswerIs25AndTheLogSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Start("nosource"));
  const std::string log = Dir + "/nosource.txt";
  auto r = Client({"copy", "--to", "G", "--log", log});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "result 25")) << r.out << r.err;
  EXPECT_TRUE(Has(orv::test::ReadFileBytes(log), "No source device was chosen.")) << orv::test::ReadFileBytes(log);
  // No job ran: the recorder's disc is still blank.
  EXPECT_TRUE(Has(DriveLine("G"), "blank")) << DriveLine("G");
  ExpectServerEnds();
}

// A question of the job (here whether to write after the simulation) is answered as nobody is
// there to, and the answer is in the log.
TEST_F(CopyloomAutomation, AQuestionOfTheJobIsAnsweredUnattendedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Start("question"));
  const std::string log = Dir + "/question.txt";
  auto r = Client({"copy", "--source", "E", "--to", "G", "--simulation", "3", "--log", log});
  EXPECT_TRUE(Has(r.out, "result 0")) << r.out << r.err;
  const std::string text = orv::test::ReadFileBytes(log);
  EXPECT_TRUE(Has(text, "Confirmation: The simulation has been completed succesfully.")) << text;
  EXPECT_TRUE(Has(text, "[answered Yes]")) << text;
  // The program runs without a display here (offscreen): the log says why nobody was asked.
  EXPECT_TRUE(Has(text, "There is no display: the questions of this job are answered unattended")) << text;
  ExpectCopyOfSource("G");
  ExpectServerEnds();
}

// On a display (an X server of the test's own), a client's job asks the user at the machine: with
// no disc in G the "CD required" box comes up in front of every window (stay on top, modal),
// the user puts a blank disc in and presses Retry (Enter, the box's default), and the copy is
// written; nothing was answered for the user.
TEST_F(CopyloomAutomation, OnADisplayAJobsQuestionIsABoxInFrontOfTheUser) {
  ASSERT_NO_FATAL_FAILURE(UseOwnDisplay());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Start("display"));
  Vdrive({"eject", "G"});
  QProcess first;
  QString out;
  ASSERT_NO_FATAL_FAILURE(StartClient(first, {"copy", "--source", "E", "--to", "G"}));
  const std::string box = WaitForWindow("CD required");
  ASSERT_FALSE(box.empty()) << "no box came up";
  // The box lies over the job's progress window (centred on it, as far as the frame a window
  // manager would add allows), not at the screen's corner.
  const std::string progress = WaitForWindow("^Writing disc$", std::chrono::seconds(5));
  ASSERT_FALSE(progress.empty()) << "no progress window is shown";
  const QRect boxRect = WindowRect(box), progressRect = WindowRect(progress);
  EXPECT_LE((boxRect.center() - progressRect.center()).manhattanLength(), 60)
      << "box at " << boxRect.x() << "," << boxRect.y() << " progress window at " << progressRect.x() << ","
      << progressRect.y();
  const std::string state = X({"xprop", "-id", box, "_NET_WM_STATE"}).out;
  EXPECT_TRUE(Has(state, "_NET_WM_STATE_ABOVE") || Has(state, "_NET_WM_STATE_STAYS_ON_TOP")) << state;
  EXPECT_TRUE(Has(state, "_NET_WM_STATE_MODAL")) << state;
  // The user puts a blank disc in and presses Enter on the box (Retry).
  Vdrive({"insert", "G", "cd-r"});
  auto key = X({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
  ASSERT_TRUE(RunEventsUntil([&] { return SaidSoFar(first, out, "result"); }, 300s)) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("result 0"))) << out.toStdString() << key.err;
  ExpectCopyOfSource("G");
  ExpectServerEnds();
}

// While one client's copy runs (held in the middle of writing G): another client's Copier,
// Refresh and StartCopy are refused with the reason, and the first copy ends as it should.
TEST_F(CopyloomAutomation, WhileACopyRunsCopierRefreshAndASecondStartCopyAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Start("busy"));
  QProcess second;
  QString secondOut;
  ASSERT_NO_FATAL_FAILURE(StartClient(second, {"busy"}));
  ASSERT_TRUE(RunEventsUntil([&] { return SaidSoFar(second, secondOut, "ready"); }, 60s)) << secondOut.toStdString();
  Vdrive({"fault", "G", "hold", "300"});
  QProcess first;
  QString firstOut;
  ASSERT_NO_FATAL_FAILURE(StartClient(first, {"copy", "--source", "E", "--to", "G"}));
  ASSERT_TRUE(RunEventsUntil([&] { return std::filesystem::exists(HeldMarker("G")); }, 120s)) << "the copy did not reach sector 300";
  second.write("go\n");
  ASSERT_TRUE(RunEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 60s));
  secondOut += QString::fromUtf8(second.readAllStandardOutput());
  EXPECT_TRUE(secondOut.contains("Copier: refused: Copier: a copy job runs")) << secondOut.toStdString();
  EXPECT_TRUE(secondOut.contains("Refresh: refused: Refresh: a copy job runs")) << secondOut.toStdString();
  EXPECT_TRUE(secondOut.contains("StartCopy: refused: StartCopy: a copy job runs already")) << secondOut.toStdString();
  Vdrive({"fault", "G", "clear"});
  ASSERT_TRUE(RunEventsUntil([&] { return SaidSoFar(first, firstOut, "result"); }, 300s)) << firstOut.toStdString();
  EXPECT_TRUE(firstOut.contains("result 0")) << firstOut.toStdString();
  first.waitForFinished(30000);
  ExpectCopyOfSource("G");
  ExpectServerEnds();
}

// A client that leaves the bus in the middle of its copy: the job goes on to its end (the server
// serves others meanwhile and stays until the job has ended), and the copy equals the source.
TEST_F(CopyloomAutomation, AClientThatLeavesMidJobNeitherBlocksNorAbortsIt) {
  // Nobody but the leaving client holds an object: only the running job keeps the program.
  ASSERT_NO_FATAL_FAILURE(Start("leaves", 600, false));
  Vdrive({"fault", "G", "hold", "300"});
  QProcess first;
  ASSERT_NO_FATAL_FAILURE(StartClient(first, {"copy", "--source", "E", "--to", "G"}));
  ASSERT_TRUE(RunEventsUntil([&] { return std::filesystem::exists(HeldMarker("G")); }, 120s));
  first.kill();
  ASSERT_TRUE(first.waitForFinished(30000));
  // Still serving while the job waits: a new copier is refused for the running job.
  auto during = Client({"set", "WriteSpeed=4"});
  EXPECT_TRUE(Has(during.out, "refused: Copier: a copy job runs")) << during.out << during.err;
  Vdrive({"fault", "G", "clear"});
  ASSERT_TRUE(RunEventsUntil([&] { return Has(DriveLine("G"), "complete"); }, 300s)) << DriveLine("G");
  ExpectServerEnds();
  ExpectCopyOfSource("G");
}

// The source disc taken out while the copy is written: the job ends with its error (the client's
// answer and the log say so), and every drive is free again for the user.
TEST_F(CopyloomAutomation, ASourceRemovedMidJobEndsItWithItsErrorAndFreesEveryDrive) {
  // Larger than the engine's ring of buffers, so that reading goes on after the hold.
  ASSERT_NO_FATAL_FAILURE(Start("removed", 12000));
  const std::string log = Dir + "/removed.txt";
  Vdrive({"fault", "G", "hold", "200"});
  QProcess first;
  QString out;
  ASSERT_NO_FATAL_FAILURE(StartClient(first, {"copy", "--source", "E", "--to", "G,H", "--log", QString::fromStdString(log)}));
  ASSERT_TRUE(RunEventsUntil([&] { return std::filesystem::exists(HeldMarker("G")); }, 120s));
  Vdrive({"fault", "E", "removed"});
  Vdrive({"fault", "G", "clear"});
  ASSERT_TRUE(RunEventsUntil([&] { return SaidSoFar(first, out, "result"); }, 300s)) << out.toStdString();
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("result (\\d+)")).match(out);
  ASSERT_TRUE(m.hasMatch());
  EXPECT_NE(m.captured(1).toInt(), 0) << out.toStdString();
  // The client may have ended while its answer was read (QProcess then says so, and a wait for
  // its end would report no end at all).
  EXPECT_TRUE(RunEventsUntil([&] { return first.state() == QProcess::NotRunning; }, 30s)) << "the client did not end";
  const std::string text = orv::test::ReadFileBytes(log);
  // The job's error, framed as the window's status display logs errors.
  EXPECT_TRUE(Has(text, "\nError reading ")) << text;
  EXPECT_FALSE(Has(text, "Status: 0")) << text;
  // Every drive is free: the user can take the discs out and put new ones in.
  Vdrive({"fault", "E", "clear"});
  for (const char* letter : {"E", "G", "H"}) {
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "eject", letter});
    EXPECT_EQ(r.exitCode, 0) << letter << ": " << r.err;
  }
  auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "insert", "G", "cd-r"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectServerEnds();
}

// Values outside their ranges, and names that cannot be what they stand for, are refused with the
// reason and the field's name; values inside are taken.
TEST_F(CopyloomAutomation, ValuesOutsideTheirRangesAreRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(Start("ranges"));
  const std::map<std::string, std::string> cases = {
      {"WriteSpeed=0", "WriteSpeed: the value 0 is outside 1 to 999"},
      {"WriteSpeed=-2", "WriteSpeed: the value -2 is outside"},
      {"WriteMode=4", "WriteMode: packet writing (4) cannot copy a disc"},
      {"WriteMode=6", "WriteMode: the value 6 is outside 0 to 3"},
      {"ClosingMethod=3", "ClosingMethod: the value 3 is outside 0 to 2"},
      {"SimulationMethod=-1", "SimulationMethod: the value -1 is outside 0 to 3"},
      {"DataReadSpeed=1000", "DataReadSpeed: the value 1000 is outside"},
      {"AudioReadSpeed=0", "AudioReadSpeed: the value 0 is outside"},
      {"ReadRetriesHardware=256", "ReadRetriesHardware: the value 256 is outside 0 to 255"},
      {"ReadRetriesSoftware=101", "ReadRetriesSoftware: the value 101 is outside 0 to 100"},
      {"ErrorSeekRange=-1", "ErrorSeekRange: the value -1 is outside 0 to 100000"},
      {"ErrorHandling=3", "ErrorHandling: the value 3 is outside 0 to 2"},
      {"LogFilename=relative.txt", "LogFilename: \"relative.txt\" is not an absolute file name"},
      {"LogFilename=/no/such/folder/log.txt", "LogFilename: the folder \"/no/such/folder\" does not exist"},
      {"SourceFile=/no/such.cue", "SourceFile: the folder"},
      {"DestinationFile=" + Dir, "DestinationFile: \"" + Dir + "\" is a folder"},
      {"SourceDevice=/Devices", "SourceDevice: /Devices is not a device of App.Devices"},
      {"WriteSpeed=-1", "WriteSpeed: ok"},
      {"WriteMode=2", "WriteMode: ok"},
      {"ErrorHandling=2", "ErrorHandling: ok"},
      {"ReadRetriesHardware=0", "ReadRetriesHardware: ok"},
  };
  std::vector<std::string> args{"set"};
  for (const auto& [assignment, said] : cases) args.push_back(assignment);
  auto r = Client(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [assignment, said] : cases) EXPECT_TRUE(Has(r.out, said)) << assignment << "\n" << r.out;
  // Settings that contradict each other are refused at StartCopy, naming the field.
  auto both = Client({"copy", "--source", "E", "--source-file", Dir + "/src.cue", "--to", "G"});
  EXPECT_TRUE(Has(both.out, "refused: SourceFile: a source device is set too")) << both.out << both.err;
  auto none = Client({"copy", "--source", "E"});
  EXPECT_TRUE(Has(none.out, "refused: DestinationDevices: no destination recorder was added")) << none.out << none.err;
  auto reader = Client({"copy", "--source", "E", "--to", "F"});
  EXPECT_TRUE(Has(reader.out, "refused: AddDestinationDevice: ")) << reader.out << reader.err;
  EXPECT_TRUE(Has(reader.out, "is not a recorder")) << reader.out;
  auto twice = Client({"copy", "--source", "E", "--to", "G,G"});
  EXPECT_TRUE(Has(twice.out, "is a destination already")) << twice.out << twice.err;
  EXPECT_TRUE(Has(DriveLine("G"), "blank")) << DriveLine("G");
  ExpectServerEnds();
}

// An image as the destination and an image as the source: both names are honoured.
TEST_F(CopyloomAutomation, ImageFilesNamedByTheClientAreReadAndWritten) {
  ASSERT_NO_FATAL_FAILURE(Start("images"));
  const std::string image = Dir + "/image/copy.cue";
  std::filesystem::create_directories(Dir + "/image");
  auto made = Client({"copy", "--source", "E", "--to-file", image});
  EXPECT_TRUE(Has(made.out, "result 0")) << made.out << made.err;
  ASSERT_TRUE(std::filesystem::exists(image));
  auto written = Client({"copy", "--source-file", image, "--to", "H"});
  EXPECT_TRUE(Has(written.out, "result 0")) << written.out << written.err;
  ExpectCopyOfSource("H");
  ExpectServerEnds();
}

// The client's error handling is the job's: a read error stops the copy, or is copied into the
// image as unreadable sectors.
TEST_F(CopyloomAutomation, TheClientsErrorHandlingIsHonoured) {
  ASSERT_NO_FATAL_FAILURE(Start("errors"));
  Vdrive({"fault", "E", "read-error", "100-103"});
  std::filesystem::create_directories(Dir + "/stop");
  std::filesystem::create_directories(Dir + "/copy");
  const std::vector<std::string> quick{"--set", "ReadRetriesSoftware=0", "--set", "ReadRetriesHardware=0"};
  std::vector<std::string> stop{"copy", "--source", "E", "--to-file", Dir + "/stop/img.cue", "--set", "ErrorHandling=0"};
  stop.insert(stop.end(), quick.begin(), quick.end());
  auto r = Client(stop);
  EXPECT_TRUE(Has(r.out, "result 16")) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/stop/img.cue"));
  std::vector<std::string> copy{"copy", "--source", "E", "--to-file", Dir + "/copy/img.cue", "--set", "ErrorHandling=2"};
  copy.insert(copy.end(), quick.begin(), quick.end());
  r = Client(copy);
  EXPECT_TRUE(Has(r.out, "result 0")) << r.out << r.err;
  const std::string cue = std::filesystem::exists(Dir + "/copy/img.cue") ? orv::test::ReadFileBytes(Dir + "/copy/img.cue") : "";
  EXPECT_TRUE(Has(cue, "REM UNREADABLE 1 100 4")) << cue;
  Vdrive({"fault", "E", "clear"});
  ExpectServerEnds();
}

// The interfaces the server introspects from "/" down are those of the interface file, which is
// what the classes describe.
TEST_F(CopyloomAutomation, IntrospectionListsEveryInterfaceOfTheInterfaceFile) {
  // ORV_WRITE_INTERFACE_FILE=1 writes the file from the classes (after a change of the model).
  if (qEnvironmentVariableIntValue("ORV_WRITE_INTERFACE_FILE") == 1) {
    QFile out(QStringLiteral(ORV_INTERFACE_FILE));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(CopyloomInterfaceXml().toUtf8());
  }
  QFile file(QStringLiteral(ORV_INTERFACE_FILE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString committed = QString::fromUtf8(file.readAll());
  EXPECT_EQ(committed, CopyloomInterfaceXml()) << "write docs/automation/org.orv.Copyloom.xml anew:\n"
                                               << CopyloomInterfaceXml().toStdString();
  std::map<QString, QString> inFile;
  const QRegularExpression element(QStringLiteral("  <interface name=\"([^\"]+)\">\\n.*?  </interface>\\n"),
                                   QRegularExpression::DotMatchesEverythingOption);
  auto interfaces = [&](const QString& xml) {
    std::map<QString, QString> out;
    for (auto it = element.globalMatch(xml); it.hasNext();) {
      const auto m = it.next();
      out[m.captured(1)] = m.captured(0);
    }
    return out;
  };
  inFile = interfaces(committed);

  ASSERT_NO_FATAL_FAILURE(Start("intro"));
  // Every kind of object made: a copier with its settings, a recorder's snapshots, a track's.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("walker"));
  auto call = [&](const QString& path, const QString& iface, const QString& member, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(Service, path, iface, member);
    m.setArguments(args);
    const QDBusMessage r = bus.call(m, QDBus::Block, 60000);
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << member.toStdString() << ": " << r.errorMessage().toStdString();
    QVariant v = r.arguments().value(0);
    if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    return v.value<QDBusObjectPath>().path();
  };
  const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
  const QString p = QStringLiteral("org.orv.Copyloom.");
  const QString app = call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("App")});
  const QString copier = call(app, props, "Get", {p + "App", QStringLiteral("Copier")});
  call(copier, props, "Get", {p + "DiscCopier", QStringLiteral("Settings")});
  const QString recorder = call("/Devices", p + "Devices", "GetDevice", {0});
  call(recorder, p + "CDRomDevice", "GetCDInfo");
  call(call(recorder, p + "CDRDevice", "CDRInfo"), p + "CDRInformation", "TAO_Info");
  call(recorder, p + "CDRDevice", "Settings");
  call(recorder, p + "CDRomDevice", "GetTrackInfo", {1});

  std::set<QString> seen;
  QStringList pending{QStringLiteral("/")};
  while (!pending.isEmpty()) {
    const QString path = pending.takeFirst();
    const auto r = orv::test::RunCommand(
        {"gdbus", "introspect", "--session", "--dest", "org.orv.Copyloom", "--object-path", path.toStdString(), "--xml"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QString xml = QString::fromStdString(r.out);
    for (const auto& [name, text] : interfaces(xml)) {
      if (name.startsWith(QLatin1String("org.freedesktop."))) continue;
      seen.insert(name);
      ASSERT_TRUE(inFile.count(name)) << name.toStdString() << " at " << path.toStdString();
      EXPECT_EQ(text, inFile.at(name)) << path.toStdString();
    }
    const QRegularExpression node(QStringLiteral("<node name=\"([^\"]+)\"/>"));
    for (auto it = node.globalMatch(xml); it.hasNext();)
      pending << (path == QLatin1String("/") ? path : path + QLatin1Char('/')) + it.next().captured(1);
  }
  for (const auto& [name, text] : inFile) EXPECT_TRUE(seen.count(name)) << name.toStdString() << " is not served";
  // A second read of Copier ends the first copier: its members are gone, the new one starts anew.
  const QString second = call(app, props, "Get", {p + "App", QStringLiteral("Copier")});
  EXPECT_NE(second, copier);
  QDBusMessage old = QDBusMessage::createMethodCall(Service, copier, props, QStringLiteral("Get"));
  old.setArguments({p + "DiscCopier", QStringLiteral("Settings")});
  EXPECT_EQ(bus.call(old, QDBus::Block, 60000).errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
  call("/", "org.orv.Automation", "Release", {QVariant::fromValue(QDBusObjectPath(app))});
  bus = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(QStringLiteral("walker"));
  ExpectServerEnds();
}

// A call to the bus name starts "copyloom /Automation" through the activation file, as installed.
TEST(CopyloomActivation, ACallToTheNameStartsTheProgramForAutomation) {
  ORV_REQUIRE_TOOL("dbus-run-session");
  const std::string dir = orv::test::MakeTempDir("activation");
  std::filesystem::create_directories(dir + "/services");
  std::string service = orv::test::ReadFileBytes(ORV_SERVICE_TEMPLATE);
  service.replace(service.find("@COPYLOOM_EXEC@"), 15, ORV_COPYLOOM);
  orv::test::WriteFileBytes(dir + "/services/org.orv.Copyloom.service", service);
  orv::test::WriteFileBytes(dir + "/session.conf",
                            "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                            "<servicedir>" + dir + "/services</servicedir></busconfig>");
  const auto r = orv::test::RunCommand(
      {"dbus-run-session", "--config-file=" + dir + "/session.conf", "--", "sh", "-c",
       "gdbus call --session --dest org.orv.Copyloom --object-path / --method org.orv.Automation.CreateObject App"},
      120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "(objectpath '/App/1',)")) << r.out;
}

// Started by the activation of its name, the program ends when its session bus goes, though the
// client that went with the bus held one of its objects.
TEST(CopyloomActivation, TheProgramEndsWithItsSessionBus) {
  ORV_REQUIRE_TOOL("dbus-daemon");
  orv::test::ExpectProgramEndsWithItsBus(ORV_COPYLOOM, QStringLiteral("org.orv.Copyloom"));
}

}  // namespace
