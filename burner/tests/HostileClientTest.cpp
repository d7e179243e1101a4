// discwright started for automation under a private session bus, against clients that misbehave
// while their job runs: one leaves at the start, one inside a progress callback, one never
// answers, one answers nonsense; a custom track's client leaves inside its data callback, cuts
// its shared block, never answers or answers nonsense. A job whose reports go nowhere writes
// both discs whole (read back with bchunk and isoinfo); a job whose data client fails ends with
// the reason in its log; after every case the same server writes the next client's disc.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/AutomationServerFixture.h"
#include "tests/support/TestSupport.h"

namespace {

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostileAutomationClients : public orv::test::TAutomationServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer("hostile", false));
    if (IsSkipped()) return;
    orv::test::WriteFileBytes(Dir + "/a.txt", "hello a\n");
    orv::test::WriteToneWave(Dir + "/tone.wav", 60);
  }

  void FreshBlanks() {
    for (const char* letter : {"E", "G"}) {
      Vdrive({"eject", letter});
      Vdrive({"insert", letter, "cd-r"});
    }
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
  ASSERT_NO_FATAL_FAILURE(Hold());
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
  QElapsedTimer ending;
  ending.start();
  ExpectServerEnds(60000);
  // The grace period in force: the program's ten seconds, or what the test run chose for it.
  bool set = false;
  const int grace = qEnvironmentVariableIntValue("ORV_AUTOMATION_GRACE_MS", &set);
  EXPECT_GE(ending.elapsed(), (set ? grace : 10000) / 2) << "the program ended without a grace period";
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
