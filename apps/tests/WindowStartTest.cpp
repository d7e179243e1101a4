// The window programs started from a terminal as a user types them. Without a display each says
// in one line that it needs one and what serves without (never Qt's abort); an option a program
// does not know, or a word where it takes no file, is refused before anything is made; Qt's own
// options pass; a project file that does not exist is said, also by a start that hands it to the
// running program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"

using namespace std::chrono_literals;

namespace {

// A home, settings, drives and runtime folder of the case's own.
std::vector<std::string> FreshEnvironment(const std::string& dir) {
  const std::string run = dir + "/run";
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  return {"HOME=" + dir, "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_HOME=" + dir + "/.config",
          "XDG_DATA_HOME=" + dir + "/.local/share", "ORV_REGISTRY_DIR=" + dir + "/registry",
          "ORV_VDRIVE_DIR=" + dir + "/drives"};
}

// A display number no X server serves here.
std::string DeadDisplay() {
  for (int n = 377;; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

struct TStart {
  std::string Program;
  std::vector<std::string> Args;
  std::vector<std::string> Environment;  // besides the fresh folders; DISPLAY and the like unset
  int ExitCode;
  std::string Said;  // the line that ends standard error
};

orv::test::CommandResult StartAsTyped(const TStart& start, const std::string& dir) {
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
  for (const std::string& e : FreshEnvironment(dir)) argv.push_back(e);
  for (const std::string& e : start.Environment) argv.push_back(e);
  argv.push_back(start.Program);
  argv.insert(argv.end(), start.Args.begin(), start.Args.end());
  return orv::test::RunCommand(argv, 60);
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

TEST(WindowStart, WithoutADisplayEachProgramSaysSoInOneLineAndExits1) {
  const std::string dead = DeadDisplay();
  const std::string none = "neither DISPLAY nor WAYLAND_DISPLAY is set; ";
  const std::string unanswered = "the display \"" + dead + "\" does not answer; ";
  const std::string discwright = "QT_QPA_PLATFORM=offscreen runs it unseen, and \"discwright /Automation\" serves "
                                 "automation clients without one";
  const std::vector<TStart> starts = {
      {ORV_DISCWRIGHT, {}, {}, 1, "discwright: needs a display: " + none + discwright},
      {ORV_DISCWRIGHT, {"-style", "fusion"}, {}, 1, "discwright: needs a display: " + none + discwright},
      {ORV_DISCWRIGHT, {}, {"DISPLAY=" + dead}, 1, "discwright: needs a display: " + unanswered + discwright},
      {ORV_DISCWRIGHT, {}, {"QT_QPA_PLATFORM=xcb"}, 1,
       "discwright: needs a display: QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set; " + discwright},
      {ORV_COPYLOOM, {}, {}, 1,
       "copyloom: needs a display: " + none +
           "QT_QPA_PLATFORM=offscreen runs it unseen, \"copyloom /Automation\" serves automation clients and clcmd "
           "copies without one"},
      {ORV_COPYLOOM, {"/jukesim"}, {"DISPLAY=" + dead}, 1, "copyloom: needs a display: " + unanswered},
      {ORV_REELMARK, {"/nonexistent.vcp"}, {}, 1,
       "reelmark: needs a display: " + none + "QT_QPA_PLATFORM=offscreen runs it unseen, and rmcmd authors discs "
                                              "without one"},
      {ORV_QMCTRL, {}, {}, 1, "qmctrl: needs a display: " + none + "its questions and wizards are windows"},
      {ORV_QMCTRL, {}, {"DISPLAY=" + dead}, 1, "qmctrl: needs a display: " + unanswered},
      {ORV_QMSHEX, {"settings", "/tmp"}, {}, 1, "qmshex: needs a display: " + none},
  };
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const TStart& s = starts[i];
    SCOPED_TRACE(s.Program + " case " + std::to_string(i));
    const auto r = StartAsTyped(s, orv::test::MakeTempDir("nodisplay"));
    EXPECT_EQ(r.exitCode, s.ExitCode) << r.err;
    EXPECT_EQ(LastLine(r.err).rfind(s.Said, 0), 0u) << r.err;
    // Nothing of the platform plugin's failure reaches the user.
    EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << r.err;
  }
  // The line names the missing project file first.
  const auto r = StartAsTyped(starts[6], orv::test::MakeTempDir("nodisplay"));
  EXPECT_NE(r.err.find("reelmark: no project opened: \"/nonexistent.vcp\" does not exist\n"), std::string::npos) << r.err;
}

TEST(WindowStart, UnknownOptionsAndStrayWordsAreRefusedBeforeAnyWindow) {
  // With a window system at hand: the refusal comes first, nothing starts.
  const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen"};
  const std::vector<TStart> starts = {
      {ORV_DISCWRIGHT, {"--bogus"}, offscreen, 2,
       "discwright: unknown option \"--bogus\" (discwright --help lists the options)"},
      {ORV_DISCWRIGHT, {"/bogus"}, offscreen, 2, "discwright: unknown option \"/bogus\""},
      {ORV_DISCWRIGHT, {"/OPEN", "-x"}, offscreen, 2, "discwright: unknown option \"-x\""},
      {ORV_COPYLOOM, {"--bogus"}, offscreen, 2, "copyloom: unknown option \"--bogus\" (copyloom --help lists the options)"},
      {ORV_COPYLOOM, {"stray.cue"}, offscreen, 2,
       "copyloom: \"stray.cue\" is not used: copyloom takes no file (copyloom --help lists the options)"},
      {ORV_REELMARK, {"--bogus"}, offscreen, 2, "reelmark: unknown option \"--bogus\" (reelmark --help lists the options)"},
      // Without a display the refusal still comes first.
      {ORV_DISCWRIGHT, {"--bogus"}, {}, 2, "discwright: unknown option \"--bogus\""},
  };
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const TStart& s = starts[i];
    SCOPED_TRACE(s.Program + " case " + std::to_string(i));
    const auto r = StartAsTyped(s, orv::test::MakeTempDir("options"));
    EXPECT_EQ(r.exitCode, s.ExitCode) << r.err;
    EXPECT_EQ(r.err.rfind(s.Said, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A second start of reelmark naming a file that does not exist says so, and only brings the
// running reelmark to the front (here: this process holds the program's instance).
TEST(WindowStart, ASecondStartSaysItsMissingProjectFile) {
  const std::string dir = orv::test::MakeTempDir("second");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& e : FreshEnvironment(dir)) {
    const std::size_t eq = e.find('=');
    env.insert(QString::fromStdString(e.substr(0, eq)), QString::fromStdString(e.substr(eq + 1)));
  }
  env.insert("QT_QPA_PLATFORM", "offscreen");
  ::setenv("XDG_RUNTIME_DIR", env.value("XDG_RUNTIME_DIR").toUtf8().constData(), 1);
  TNamedMutex mutex("REELMARK");
  ASSERT_TRUE(mutex.Acquire());
  TInstanceChannel channel(QStringLiteral("REELMARK"));
  QList<QByteArray> received;
  QObject::connect(&channel, &TInstanceChannel::messageReceived, [&](const QByteArray& m) { received << m; });
  ASSERT_TRUE(channel.Listen());

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(ORV_REELMARK), {QString::fromStdString(dir + "/gone.vcp")});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 60s));
  const std::string err = second.readAllStandardError().toStdString();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << err;
  EXPECT_NE(err.find("reelmark: no project opened: \"" + dir + "/gone.vcp\" does not exist"), std::string::npos) << err;
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !received.isEmpty(); }, 10s));
  EXPECT_FALSE(received.front().contains("gone.vcp"));
}

}  // namespace
