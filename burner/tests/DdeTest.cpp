// The DDE macros: the macro table read by the parser, and macros sent over the session bus with
// the gdbus tool to a main window (added files saved in the project, syntax errors answered
// before any work, macros queued).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include "burner/DdeServer.h"
#include "burner/Explorer.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;

namespace {

struct GoodMacro {
  const char* Text;
  const char* Command;
  const char* Project;
  int Mode;
  QStringList Files;
  const char* Paths;
};

TEST(DdeMacro, GoodMacros) {
  const GoodMacro cases[] = {
      {"DROPFILES '/d/Backup.vcd', 0, '/d/a.txt', '/d/b.txt', END", "DROPFILES", "/d/Backup.vcd", 0, {"/d/a.txt", "/d/b.txt"}, ""},
      {"dropfiles '/p.vcd',1,'x',end\r\n", "DROPFILES", "/p.vcd", 1, {"x"}, ""},
      {"DROPFILES '/p.vcd', -1, END", "DROPFILES", "/p.vcd", -1, {}, ""},
      {"DROPFILES '/p.vcd', 0 END", "DROPFILES", "/p.vcd", 0, {}, ""},
      {"DROPFILES '/p.vcd', 2 'f', END", "DROPFILES", "/p.vcd", 2, {"f"}, ""},
      {"DROPFILES\r\n'/p.vcd',\r\n0,\r\n'it''s',\r\nEND\r\n", "DROPFILES", "/p.vcd", 0, {"it's"}, ""},
      {"burncd '/p.vcd'", "BURNCD", "/p.vcd", 0, {}, ""},
      {"NEWTRACK 'a'#39'b'#228", "NEWTRACK", "a'bä", 0, {}, ""},
      {"INITNETVCD '/n.vcd' '/www;/ftp'", "INITNETVCD", "/n.vcd", 0, {}, "/www;/ftp"},
      {"Open_2 '' whatever follows ,,", "OPEN_2", "", 0, {}, ""},
      {"BURNCD '/p.vcd' 'ignored', 12", "BURNCD", "/p.vcd", 0, {}, ""},
  };
  for (const GoodMacro& c : cases) {
    SCOPED_TRACE(c.Text);
    const TDdeMacro m = ParseDdeMacro(QString::fromUtf8(c.Text));
    EXPECT_EQ(m.Command, c.Command);
    EXPECT_EQ(m.Project, QString::fromUtf8(c.Project));
    EXPECT_EQ(m.Mode, c.Mode);
    EXPECT_EQ(m.Files, c.Files);
    EXPECT_EQ(m.Paths, c.Paths);
  }
}

TEST(DdeMacro, SyntaxErrors) {
  const char* const bad[] = {
      "",                                     // no command
      "123 '/p.vcd'",                         // a number for the command
      "BURNCD 12",                            // a number for the project
      "BURNCD",                               // no project
      "DROPFILES '/p.vcd' 0, END",            // no comma before the mode
      "DROPFILES '/p.vcd', 'x', END",         // a string for the mode
      "DROPFILES '/p.vcd', 0, 'a' END",       // no comma after a file
      "DROPFILES '/p.vcd', 0, 'a',",          // no END
      "DROPFILES '/p.vcd', 0, 12, END",       // a number for a file
      "DROPFILES '/p.vcd', 0,, 'a', END",     // two commas after the mode
      "NEWTRACK '/p.vcd",                     // unterminated string
      "NEWTRACK '/p\nx.vcd'",                 // a line break inside a string
      "INITNETVCD '/n.vcd', '/www'",          // a comma instead of the paths
      "NEWTRACK #",                           // a character code without digits
  };
  for (const char* text : bad) EXPECT_THROW(ParseDdeMacro(QString::fromUtf8(text)), EDdeSyntaxError) << text;
}

class DdeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    orv::dialogs::TDialogService::Instance().ClearRequests();
    dir = orv::test::MakeTempDir("dde");
    QDir().mkpath(QString::fromStdString(dir + "/files"));
    orv::test::WriteFileBytes(dir + "/files/a.txt", "alpha");
    orv::test::WriteFileBytes(dir + "/files/b.txt", "beta");
    project = dir + "/Backup.vcd";
    TTreeVCD p(project, false);
    p.MarkLoaded();
    p.AddDataTrack();
    p.Save();
  }
  void TearDown() override { orv::dialogs::TDialogService::Instance().SetScripted(false); }

  // gdbus as a client would call, while this process serves the bus.
  orv::test::CommandResult Call(const QString& topic, const QString& macro) {
    return CallMethod("org.orv.dde.Execute", {topic, macro});
  }
  // With a timeout (seconds) gdbus gives up by itself when no answer has come by then.
  orv::test::CommandResult CallMethod(const QString& method, const QStringList& args, int timeout = 0) {
    QProcess gdbus;
    QStringList argv{"call", "--session", "--dest", "org.orv.dde.discwright_test", "--object-path", "/", "--method", method};
    if (timeout > 0) argv << "--timeout" << QString::number(timeout);
    gdbus.start("gdbus", argv + args);
    running = &gdbus;
    struct Clear {
      QProcess*& p;
      ~Clear() { p = nullptr; }
    } clear{running};
    orv::test::CommandResult r;
    if (!gdbus.waitForStarted(10000)) return r;
    QElapsedTimer bound;
    bound.start();
    while (gdbus.state() != QProcess::NotRunning && bound.elapsed() < 30000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      gdbus.waitForFinished(20);
    }
    r.exitCode = gdbus.state() == QProcess::NotRunning ? gdbus.exitCode() : -1;
    r.out = gdbus.readAllStandardOutput().toStdString();
    r.err = gdbus.readAllStandardError().toStdString();
    return r;
  }
  // The gdbus client of the call in progress (null between calls).
  QProcess* running = nullptr;
  void WaitForMacros(const int& done, int count) {
    QElapsedTimer bound;
    bound.start();
    while (done < count && bound.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  static QStringList DataFiles(const std::string& file) {
    TTreeVCD p(file, false);
    EXPECT_TRUE(p.LoadChildren());
    QStringList names;
    if (TTreeDataTrack* data = p.GetDataTrack())
      for (std::size_t i = 0; i < data->FileCount(); ++i) names << QFileInfo(QString::fromStdString(data->GetFileEntry(i)->FFileName)).fileName();
    names.sort();
    return names;
  }

  std::string dir, project;
};

TEST_F(DdeBus, MacrosThroughTheBus) {
  TVCDExplorer window;
  TDdeServer server(&window);
  ASSERT_TRUE(server.Register("discwright_test")) << server.Error().toStdString();
  int done = 0;
  server.OnMacroDone = [&done](const TDdeMacro&, bool) { ++done; };
  const QString p = QString::fromStdString(project);
  const QString files = QString::fromStdString(dir + "/files/");

  // A syntax error is the call's answer; the project is not touched.
  const std::string before = orv::test::ReadFileBytes(project);
  auto r = Call("DdeVCDServer", "DROPFILES '" + p + "', 0, '" + files + "a.txt' END");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("org.orv.dde.SyntaxError"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("',' expected"), std::string::npos) << r.err;
  EXPECT_EQ(server.PendingCount(), 0);
  QApplication::processEvents();
  EXPECT_EQ(done, 0);
  EXPECT_EQ(orv::test::ReadFileBytes(project), before);

  // Another topic is refused.
  r = Call("Other", "BURNCD '" + p + "'");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("Unknown topic"), std::string::npos) << r.err;

  // Files dropped by a macro are added and the project saved.
  r = Call("DdeVCDServer", "DROPFILES '" + p + "', 0,\n'" + files + "a.txt',\n'" + files + "b.txt',\nEND");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  WaitForMacros(done, 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(server.MacroText, "DROPFILES '" + p + "', 0,\r\n'" + files + "a.txt',\r\n'" + files + "b.txt',\r\nEND\r\n");
  EXPECT_EQ(DataFiles(project), (QStringList{"a.txt", "b.txt"}));
}

// Only regular files and folders are dropped into a project: a name of nothing, a device and a
// pipe are answered to the client by name, and the rest of the macro goes on.
TEST_F(DdeBus, DroppedNamesThatAreNoFilesAreAnsweredByName) {
  TVCDExplorer window;
  TDdeServer server(&window);
  ASSERT_TRUE(server.Register("discwright_test")) << server.Error().toStdString();
  int done = 0;
  server.OnMacroDone = [&done](const TDdeMacro&, bool) { ++done; };
  const QString p = QString::fromStdString(project);
  const QString files = QString::fromStdString(dir + "/files/");
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QDir().mkpath(files + "sub");
  const QStringList names{files + "a.txt", files + "missing.txt", "/dev/zero", "/dev/urandom",
                          QString::fromStdString(fifo), files + "sub"};
  QString macro = "DROPFILES '" + p + "', 0";
  for (const QString& n : names) macro += ", '" + n + "'";
  const auto r = Call("DdeVCDServer", macro + ", END");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("org.orv.dde.FilesRefused"), std::string::npos) << r.err;
  for (const QString& n : {files + "missing.txt", QStringLiteral("/dev/zero"), QStringLiteral("/dev/urandom"),
                           QString::fromStdString(fifo)})
    EXPECT_NE(r.err.find(n.toStdString()), std::string::npos) << n.toStdString() << "\n" << r.err;
  EXPECT_EQ(r.err.find("a.txt\""), std::string::npos) << r.err;
  WaitForMacros(done, 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(DataFiles(project), QStringList{"a.txt"});
  TTreeVCD reread(project, false);
  ASSERT_TRUE(reread.LoadChildren());
  ASSERT_NE(reread.GetDataTrack(), nullptr);
  EXPECT_NE(reread.GetDataTrack()->FindSubFolder("sub"), nullptr);
}

// The client's answer is the macro's outcome: it comes when the macro has run, and a macro that
// fails answers with the failure the window showed.
TEST_F(DdeBus, AFailingMacroAnswersItsFailure) {
  TVCDExplorer window;
  TDdeServer server(&window);
  ASSERT_TRUE(server.Register("discwright_test")) << server.Error().toStdString();
  int done = 0;
  server.OnMacroDone = [&done](const TDdeMacro&, bool) { ++done; };
  const QString missing = QString::fromStdString(dir + "/no/such/folder/missing.vcd");
  auto r = Call("DdeVCDServer", "NEWTRACK '" + missing + "'");
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_NE(r.err.find("org.orv.dde.Failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
  EXPECT_EQ(done, 1) << "answered after the macro ran";

  const QString p = QString::fromStdString(project);
  const QString files = QString::fromStdString(dir + "/files/");
  r = Call("DdeVCDServer", "DROPFILES '" + p + "', 0, '" + files + "a.txt', END");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(done, 2) << "answered after the macro ran";
  EXPECT_EQ(DataFiles(project), (QStringList{"a.txt"}));
}

// A macro that runs longer than a bus client waits (a write's dialog left open) is answered
// within the bound that it still runs, with its number; its outcome is kept and Outcome waits for
// it: success, or the failure the window showed.
TEST_F(DdeBus, ALongMacroIsAnsweredWithinTheBoundAndItsOutcomeIsKept) {
  TVCDExplorer window;
  TDdeServer server(&window);
  ASSERT_TRUE(server.Register("discwright_test")) << server.Error().toStdString();
  server.ReplyBoundMs = 300;
  const auto saved = ProjectViewServices().WriteDisc;
  bool fail = false;
  ProjectViewServices().WriteDisc = [this, &fail](TTreeVCD*) {
    // The write's dialog, left open until the client has its answer and has gone (bounded).
    QElapsedTimer open;
    open.start();
    while (running && running->state() != QProcess::NotRunning && open.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (fail) throw Exception("The recorder is gone.");
  };
  const QString p = QString::fromStdString(project);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "succeeding");
    fail = failing;
    // gdbus would wait ten seconds; the answer comes after the bound, while the dialog is open.
    QElapsedTimer answered;
    answered.start();
    auto r = CallMethod("org.orv.dde.Execute", {"DdeVCDServer", "BURNCD '" + p + "'"}, 10);
    EXPECT_LT(answered.elapsed(), 10000);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.err.find("Timeout was reached"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("org.orv.dde.StillRunning"), std::string::npos) << r.err;
    const QRegularExpression outcome(QStringLiteral("Outcome\\((\\d+)\\)"));
    const auto m = outcome.match(QString::fromStdString(r.err));
    ASSERT_TRUE(m.hasMatch()) << r.err;
    const QString number = m.captured(1);
    // Waited for, then kept: the same answer again at once.
    for (int ask = 0; ask < 2; ++ask) {
      r = CallMethod("org.orv.dde.Outcome", {number});
      if (failing) {
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("org.orv.dde.Failed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("The recorder is gone."), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "()\n");
      }
    }
  }
  auto r = CallMethod("org.orv.dde.Outcome", {"9999"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("No macro 9999 is known"), std::string::npos) << r.err;
  ProjectViewServices().WriteDisc = saved;
}

// A macro naming a project file that does not exist yet makes the project there: DROPFILES adds
// to it, NEWTRACK and BURNCD hand it to the wizard and the write, and each is answered at once.
TEST_F(DdeBus, AProjectFileNotMadeYetBecomesTheProject) {
  TVCDExplorer window;
  TDdeServer server(&window);
  ASSERT_TRUE(server.Register("discwright_test")) << server.Error().toStdString();
  const auto savedWizard = ProjectViewServices().NewTrack;
  const auto savedWrite = ProjectViewServices().WriteDisc;
  QStringList handed;
  ProjectViewServices().NewTrack = [&handed](TTreeVCD* p) { handed << "wizard " + QString::fromStdString(p->FFileName); return false; };
  ProjectViewServices().WriteDisc = [&handed](TTreeVCD* p) { handed << "write " + QString::fromStdString(p->FFileName); };
  const QString files = QString::fromStdString(dir + "/files/");
  const QString dropped = QString::fromStdString(dir + "/Dropped.vcd");
  const QString wizard = QString::fromStdString(dir + "/Wizard.vcd");
  const QString written = QString::fromStdString(dir + "/Written.vcd");
  for (const QString& macro : {"DROPFILES '" + dropped + "', 0, '" + files + "a.txt', END", "NEWTRACK '" + wizard + "'",
                               "BURNCD '" + written + "'"}) {
    SCOPED_TRACE(macro.toStdString());
    QElapsedTimer answered;
    answered.start();
    const auto r = Call("DdeVCDServer", macro);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(answered.elapsed(), 10000) << "no box stood in the macro's way";
  }
  ProjectViewServices().NewTrack = savedWizard;
  ProjectViewServices().WriteDisc = savedWrite;
  EXPECT_EQ(handed, (QStringList{"wizard " + wizard, "write " + written}));
  EXPECT_EQ(DataFiles(dropped.toStdString()), QStringList{"a.txt"});
  for (const QString& made : {dropped, wizard, written}) {
    EXPECT_TRUE(QFileInfo(made).isFile()) << made.toStdString();
    EXPECT_NE(window.ProjectsNode()->FindProject(made), nullptr) << made.toStdString();
  }
  for (const auto& request : orv::dialogs::TDialogService::Instance().Requests())
    ADD_FAILURE() << "a box was shown: " << request.Text.toStdString();
}

// The README's example on the program a client starts: "discwright /DDE" takes the macro over
// the session bus from gdbus, makes the project the macro names, adds the file and ends.
TEST_F(DdeBus, TheStartedProgramMakesTheProjectOfTheReadmeExample) {
  const std::string made = dir + "/disc.vcd";
  QProcess program;
  program.setProgram(QStringLiteral(ORV_DISCWRIGHT));
  program.setArguments({QStringLiteral("/DDE")});
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start();
  ASSERT_TRUE(program.waitForStarted(60000));
  const QString service = QStringLiteral("org.orv.dde.discwright");
  ASSERT_TRUE(orv::test::RunEventsUntil(
      [&] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value() ||
               program.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(120)));
  const auto r = orv::test::RunCommand(
      {"gdbus", "call", "--session", "--dest", service.toStdString(), "--object-path", "/", "--method",
       "org.orv.dde.Execute", "DdeVCDServer", "DROPFILES '" + made + "', 0, '" + dir + "/files/a.txt', END"},
      60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "()\n");
  // A hidden start serves one macro and ends.
  EXPECT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0);
  if (program.state() != QProcess::NotRunning) {
    program.kill();
    program.waitForFinished(5000);
  }
  EXPECT_EQ(DataFiles(made), QStringList{"a.txt"});
}

// What the started program asks while it runs hidden waits for nobody: the same drop sent twice
// meets "Confirm File Overwrite" the second time, NEWTRACK the wizard and BURNCD the write dialog.
// Each is answered unattended (the project's file stays; wizard and write cancelled), written to
// stderr and told to the caller, and the program ends by itself after each macro.
TEST_F(DdeBus, TheStartedProgramAnswersWhatNobodySeesAndEnds) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  ASSERT_TRUE(set);
  vd::test::BlankRecorder(*set, "E");  // BURNCD reaches the write dialog
  const QString service = QStringLiteral("org.orv.dde.discwright");
  const std::string p = project;
  const std::string dropped = "DROPFILES '" + p + "', 0, '" + dir + "/files/a.txt', END";
  struct Case {
    std::string Macro;
    std::vector<std::string> Told;  // empty: the plain answer "()"
  };
  const std::vector<Case> cases{
      {dropped, {}},
      {dropped, {"org.orv.dde.AnsweredUnattended", "Confirm File Overwrite", "a.txt", "answered No"}},
      {"NEWTRACK '" + p + "'", {"org.orv.dde.AnsweredUnattended", "Create New Disc Wizard", "answered Cancel"}},
      {"BURNCD '" + p + "'", {"org.orv.dde.AnsweredUnattended", "Write virtual Disc", "answered Cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Macro);
    QProcess program;
    program.setProgram(QStringLiteral(ORV_DISCWRIGHT));
    program.setArguments({QStringLiteral("/DDE")});
    program.start();
    ASSERT_TRUE(program.waitForStarted(60000));
    ASSERT_TRUE(orv::test::RunEventsUntil(
        [&] {
          return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value() ||
                 program.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120)));
    const auto r = orv::test::RunCommand({"gdbus", "call", "--session", "--dest", service.toStdString(), "--object-path",
                                          "/", "--method", "org.orv.dde.Execute", "DdeVCDServer", c.Macro},
                                         60);
    if (c.Told.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "()\n");
    } else {
      EXPECT_NE(r.exitCode, 0) << r.out;
      EXPECT_EQ(r.err.find("StillRunning"), std::string::npos) << r.err;
      for (const std::string& told : c.Told) EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
    }
    // One macro, then the program ends by itself.
    const bool ended = program.waitForFinished(60000);
    EXPECT_TRUE(ended) << "discwright /DDE still runs after its macro";
    if (!ended) {
      program.kill();
      program.waitForFinished(5000);
    }
    EXPECT_EQ(program.exitCode(), 0);
    const std::string err = program.readAllStandardError().toStdString();
    if (!c.Told.empty()) {
      EXPECT_NE(err.find(c.Told.back()), std::string::npos) << err;
    }
    // The project's file stays as it was added the first time.
    EXPECT_EQ(DataFiles(project), QStringList{"a.txt"});
  }
}

TEST_F(DdeBus, MacrosAreQueuedNeverReplaced) {
  orv::test::WriteFileBytes(dir + "/files/c.txt", "gamma");
  TVCDExplorer window;
  TDdeServer server(&window);
  QList<QString> order;
  server.OnMacroDone = [&order](const TDdeMacro& m, bool) { order << m.Command + ":" + m.Files.join(','); };
  const QString p = QString::fromStdString(project);
  const QString files = QString::fromStdString(dir + "/files/");
  server.Execute("DdeVCDServer", "DROPFILES '" + p + "', 0, '" + files + "a.txt', END");
  server.Execute("DdeVCDServer", "unknown '" + p + "'");
  server.Execute("DdeVCDServer", "DROPFILES '" + p + "', 0, '" + files + "c.txt', END");
  EXPECT_EQ(server.PendingCount(), 3);
  QElapsedTimer bound;
  bound.start();
  while (order.size() < 3 && bound.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(order, (QList<QString>{"DROPFILES:" + files + "a.txt", "UNKNOWN:", "DROPFILES:" + files + "c.txt"}));
  EXPECT_EQ(DataFiles(project), (QStringList{"a.txt", "c.txt"}));
}

TEST_F(DdeBus, AFailingDropStillEndsAddingAndSaves) {
  TVCDExplorer window;
  TDdeServer server(&window);
  const QString p = QString::fromStdString(project);
  const QString files = QString::fromStdString(dir + "/files/");
  window.OpenProject(p);
  TTreeVCDView* view = window.ProjectsNode()->FindProject(p);
  ASSERT_NE(view, nullptr);
  // The first file goes in; the project is then being written, so the second is refused.
  const TDdeMacro macro = ParseDdeMacro("DROPFILES '" + p + "', 0, '" + files + "a.txt', '" + files + "b.txt', END");
  TTreeVCD* model = view->Project();
  int added = 0;
  model->BeginAddFiles(0);
  model->AddFile((files + "a.txt").toStdString());
  ++added;
  model->EndAddFiles();
  ASSERT_TRUE(model->TryBeginWriting());
  EXPECT_THROW(server.RunMacro(macro), Exception);
  model->EndWriting();
  EXPECT_EQ(added, 1);
  EXPECT_EQ(DataFiles(project), (QStringList{"a.txt"}));
  // Without the refusal the same macro adds the second file and saves.
  EXPECT_TRUE(server.RunMacro(ParseDdeMacro("DROPFILES '" + p + "', 0, '" + files + "b.txt', END")));
  EXPECT_EQ(DataFiles(project), (QStringList{"a.txt", "b.txt"}));
}

}  // namespace
