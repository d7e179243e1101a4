/*
 * Runs text macros sent over the D-Bus session bus and tells the sender how they ended. Execute
 * parses the text and queues the result under a number; a timer then leads to RunNext, which takes
 * one macro at a time through RunMacro. That number ties together the queue, the kept outcomes and
 * the calls still waiting for a reply. A call that waits past the bound is told so and can ask
 * again through Outcome. A window started hidden is closed after one macro.
 */
#include "burner/DdeServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTimer>

#include <exception>

#include <sys/stat.h>

#include "base/ui/MsgBoxes.h"
#include "platform/vcl/Exception.h"
#include "burner/Explorer.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"

namespace {

// Text holds the decoded characters of a string, the digits with their sign for an integer, and
// the character itself for tkChar; it is empty for tkEnd.
struct TToken {
  enum TKind { tkEnd, tkSymbol, tkString, tkInteger, tkChar } Kind = tkEnd;
  QString Text;
};

// Reads forward only and has no way to put a token back, so the parser must decide on a token once
// it has it. At the end of the text Next keeps returning tkEnd.
class TMacroLexer {
 public:
  explicit TMacroLexer(const QString& text) : FText(text) {}

  TToken Next() {
    while (FPos < FText.size() && FText[FPos].isSpace()) ++FPos;
    TToken t;
    if (FPos >= FText.size()) return t;
    const QChar c = FText[FPos];
    if (c.isLetter() || c == QLatin1Char('_')) {
      const qsizetype start = FPos;
      while (FPos < FText.size() && (FText[FPos].isLetterOrNumber() || FText[FPos] == QLatin1Char('_'))) ++FPos;
      t.Kind = TToken::tkSymbol;
      t.Text = FText.mid(start, FPos - start);
      return t;
    }
    // Quoted parts and character codes that touch form one string: 'a'#13'b' gives three
    // characters, a, CR and b. A space between them ends the token.
    if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
      t.Kind = TToken::tkString;
      while (FPos < FText.size() && (FText[FPos] == QLatin1Char('\'') || FText[FPos] == QLatin1Char('#'))) {
        if (FText[FPos] == QLatin1Char('#')) {
          const qsizetype start = ++FPos;
          while (FPos < FText.size() && FText[FPos].isDigit()) ++FPos;
          bool ok = false;
          const uint code = FText.mid(start, FPos - start).toUInt(&ok);
          // A # without digits fails the conversion and raises too. The upper limit is what one
          // UTF-16 unit can hold, so #65535 passes and #65536 does not.
          if (!ok || code > 0xFFFF) throw EDdeSyntaxError("Invalid character code in a string");
          t.Text += QChar(static_cast<char16_t>(code));
          continue;
        }
        ++FPos;  // the opening quote
        for (;;) {
          if (FPos >= FText.size()) throw EDdeSyntaxError("Unterminated string");
          if (FText[FPos] == QLatin1Char('\'')) {
            // A doubled quote stands for one quote inside the string: 'it''s' reads as it's. A
            // single quote ends the quoted part, and the outer loop looks for another part right
            // behind it.
            if (FPos + 1 < FText.size() && FText[FPos + 1] == QLatin1Char('\'')) {
              t.Text += QLatin1Char('\'');
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          // A quoted part cannot run over a line end; a line break inside a string has to be
          // written as #13#10.
          if (FText[FPos] == QLatin1Char('\r') || FText[FPos] == QLatin1Char('\n'))
            throw EDdeSyntaxError("Unterminated string");
          t.Text += FText[FPos++];
        }
      }
      return t;
    }
    // A minus belongs to the number only when a digit follows directly: -5 is one integer, while
    // "- 5" gives the character - and then the integer 5.
    if (c.isDigit() || (c == QLatin1Char('-') && FPos + 1 < FText.size() && FText[FPos + 1].isDigit())) {
      const qsizetype start = FPos++;
      while (FPos < FText.size() && FText[FPos].isDigit()) ++FPos;
      t.Kind = TToken::tkInteger;
      t.Text = FText.mid(start, FPos - start);
      return t;
    }
    t.Kind = TToken::tkChar;
    t.Text = c;
    ++FPos;
    return t;
  }

  // The token is consumed even when it is of the wrong kind; the exception ends the parse, so
  // nothing reads on from there.
  TToken Expect(TToken::TKind kind, const char* what) {
    TToken t = Next();
    if (t.Kind != kind) throw EDdeSyntaxError(std::string(what) + " expected");
    return t;
  }
  void ExpectComma() {
    const TToken t = Next();
    if (t.Kind != TToken::tkChar || t.Text != QLatin1String(",")) throw EDdeSyntaxError("',' expected");
  }

 private:
  const QString FText;
  qsizetype FPos = 0;
};

}  // namespace

// Shortens the list in place to the names that can be added, in their old order, and returns one
// message for each name taken out. stat follows symbolic links, so a link counts as what it points
// to, and a dangling one is refused as not existing.
QStringList KeepFilesAndFolders(QStringList& files) {
  QStringList refused, kept;
  for (const QString& file : files) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(file);
    if (file.isEmpty() || ::stat(name.constData(), &st) != 0)
      refused << QStringLiteral("\"%1\" does not exist").arg(file);
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      refused << QStringLiteral("\"%1\" is neither a file nor a folder").arg(file);
    else
      kept << file;
  }
  files = kept;
  return refused;
}

// For example, dropfiles 'P', 2, 'a', 'b', END gives the command DROPFILES, project P, mode 2 and
// the files a and b. Commands other than DROPFILES and INITNETVCD are read no further than the
// project string, and an unknown command is no syntax error.
TDdeMacro ParseDdeMacro(const QString& text) {
  TMacroLexer lexer(text);
  TDdeMacro m;
  m.Command = lexer.Expect(TToken::tkSymbol, "Identifier").Text.toUpper();
  m.Project = lexer.Expect(TToken::tkString, "String").Text;
  if (m.Command == QLatin1String("DROPFILES")) {
    lexer.ExpectComma();
    bool ok = false;
    m.Mode = lexer.Expect(TToken::tkInteger, "Integer").Text.toInt(&ok);
    // The lexer accepts digits of any length, so a number too large for an int is caught here.
    if (!ok) throw EDdeSyntaxError("Integer expected");
    // Clients write the mode with and without a comma after it; both are read.
    bool first = true;
    for (;;) {
      TToken t = lexer.Next();
      if (first && t.Kind == TToken::tkChar && t.Text == QLatin1String(",")) t = lexer.Next();
      first = false;
      if (t.Kind == TToken::tkSymbol && t.Text.compare(QLatin1String("END"), Qt::CaseInsensitive) == 0) break;
      if (t.Kind != TToken::tkString) throw EDdeSyntaxError("String expected");
      m.Files << t.Text;
      // The comma is required after the last name as well, before END. A text that stops without
      // END therefore raises instead of giving a shortened list.
      lexer.ExpectComma();
    }
  } else if (m.Command == QLatin1String("INITNETVCD")) {
    m.Paths = lexer.Expect(TToken::tkString, "String").Text;
  }
  return m;
}

TDdeServer::TDdeServer(TVCDExplorer* window) : QObject(window), FWindow(window) {}

TDdeServer::~TDdeServer() {
  // FService is set only once Register has fully succeeded, so a server that never got its name
  // takes nothing off the bus.
  if (!FService.isEmpty()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QStringLiteral("/"));
    bus.unregisterService(FService);
  }
}

bool TDdeServer::Register(const QString& serviceSuffix) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    FError = QStringLiteral("no session bus: %1").arg(bus.lastError().message());
    return false;
  }
  // The object is exported before the name is claimed, so a client that sees the name already
  // finds the object behind it. If the name cannot be had, the export is taken back.
  if (!bus.registerObject(QStringLiteral("/"), this, QDBusConnection::ExportScriptableSlots)) {
    FError = QStringLiteral("the object cannot be exported: %1").arg(bus.lastError().message());
    return false;
  }
  const QString service = QStringLiteral("org.orv.dde.") + serviceSuffix;
  if (!bus.registerService(service)) {
    bus.unregisterObject(QStringLiteral("/"));
    FError = QStringLiteral("the name %1 is taken: %2").arg(service, bus.lastError().message());
    return false;
  }
  FService = service;
  return true;
}

// Returns before the macro has run. The checks of calledFromDBus let it be called directly from
// the program too, in which case nothing is replied.
void TDdeServer::Execute(const QString& topic, const QString& macro) {
  if (topic != QLatin1String(Topic)) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Unknown topic \"%1\".").arg(topic));
    return;
  }
  // The lines as one text, each followed by CR LF.
  QString text;
  // Line ends are made uniform whether the client sent LF or CR LF: "a" LF "b" becomes "a" CR LF
  // "b" CR LF.
  for (QString line : macro.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    text += line + QStringLiteral("\r\n");
  }
  MacroText = text;
  TDdeMacro parsed;
  try {
    parsed = ParseDdeMacro(text);
  } catch (const EDdeSyntaxError& e) {
    // Answered to the client; nothing of the macro runs, and a hidden program stays for more.
    if (calledFromDBus()) sendErrorReply(QStringLiteral("org.orv.dde.SyntaxError"), QString::fromUtf8(e.what()));
    return;
  }
  // A device, a pipe or a name of nothing would become a "file" of the disc that no write can
  // read: the files and folders go on, the rest is answered by name.
  QStringList refused;
  if (parsed.Command == QLatin1String("DROPFILES")) refused = KeepFilesAndFolders(parsed.Files);
  FQueue.enqueue(parsed);
  const uint number = ++FLastNumber;
  // FNumbers runs parallel to FQueue: both are filled here and emptied together in RunNext, which
  // keeps a macro with its number.
  FNumbers.enqueue(number);
  FOutcomes.insert(number, TOutcome{});
  while (FOutcomes.size() > kKeptOutcomes) FOutcomes.erase(FOutcomes.begin());
  // The client hears the macro's outcome when it has run (or that it still runs, after the
  // bound); names refused are answered at once (the rest of the macro still runs).
  if (calledFromDBus()) {
    if (!refused.isEmpty()) {
      sendErrorReply(QStringLiteral("org.orv.dde.FilesRefused"),
                     QStringLiteral("Not added: %1.").arg(refused.join(QStringLiteral("; "))));
    } else {
      // Stops Qt from sending its own empty reply when the slot returns; the saved message is
      // answered later, by RunNext or by the timer in AnswerWhenRun.
      setDelayedReply(true);
      AnswerWhenRun(number, message());
    }
  }
  QTimer::singleShot(0, this, [this] { RunNext(); });
}

// Answers at once for a macro that has finished; for one that has not, the caller waits up to the
// bound again, as after Execute.
void TDdeServer::Outcome(uint number) {
  const auto it = FOutcomes.constFind(number);
  if (it == FOutcomes.constEnd()) {
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No macro %1 is known (or its outcome is no longer kept).").arg(number));
    return;
  }
  if (!calledFromDBus()) return;
  setDelayedReply(true);
  if (it->Done) {
    SendOutcome(message(), *it);
    // The outcome has been delivered, so a hidden program polling in RunNext need not stay open
    // for it.
    FOutcomes[number].Unfetched = false;
  } else {
    AnswerWhenRun(number, message());
  }
}

// Several calls may wait for one macro, so the ticket lets a timer find its own call among them.
// The timer is not stopped when the macro ends earlier; it then finds its entry gone and does
// nothing.
void TDdeServer::AnswerWhenRun(uint number, const QDBusMessage& call) {
  const quint64 ticket = ++FLastTicket;
  FWaiting.insert(number, TWaiter{ticket, call});
  QTimer::singleShot(ReplyBoundMs, this, [this, number, ticket] {
    for (auto it = FWaiting.find(number); it != FWaiting.end() && it.key() == number; ++it) {
      if (it->Ticket != ticket) continue;
      if (auto o = FOutcomes.find(number); o != FOutcomes.end()) o->Unfetched = true;
      QDBusConnection::sessionBus().send(it->Call.createErrorReply(
          QStringLiteral("org.orv.dde.StillRunning"),
          QStringLiteral("Macro %1 is still running; its outcome is kept: call org.orv.dde.Outcome(%1) to wait for it.")
              .arg(number)));
      FWaiting.erase(it);
      return;
    }
  });
}

// A macro that ran while questions were answered for the absent user is reported through an error
// reply, since the empty success reply could not carry those answers.
void TDdeServer::SendOutcome(const QDBusMessage& call, const TOutcome& outcome) {
  const QString answered =
      outcome.Answered.isEmpty()
          ? QString()
          : QStringLiteral("Nobody was there to answer (the program runs hidden): %1.")
                .arg(outcome.Answered.join(QStringLiteral("; ")));
  if (outcome.Ok && answered.isEmpty()) {
    QDBusConnection::sessionBus().send(call.createReply());
  } else if (outcome.Ok) {
    QDBusConnection::sessionBus().send(call.createErrorReply(QStringLiteral("org.orv.dde.AnsweredUnattended"),
                                                             QStringLiteral("The macro ran. ") + answered));
  } else {
    QString failure = outcome.Failure.isEmpty() ? QStringLiteral("The macro failed.") : outcome.Failure;
    if (!answered.isEmpty()) failure += QLatin1Char(' ') + answered;
    QDBusConnection::sessionBus().send(call.createErrorReply(QStringLiteral("org.orv.dde.Failed"), failure));
  }
}

void TDdeServer::RunNext() {
  // A timer that fires while a macro is inside a nested event loop returns here; the running macro
  // starts the next one when it ends.
  if (FRunning || FQueue.isEmpty()) return;  // a macro that runs a modal window takes its time
  FRunning = true;
  const TDdeMacro macro = FQueue.dequeue();
  const uint number = FNumbers.isEmpty() ? 0 : FNumbers.dequeue();
  bool ok = false;
  // Both collect what happens during one run, so what the previous macro left must not reach this
  // one's outcome.
  FLastFailure.clear();
  FAnswered.clear();
  // The questions answered unattended while the macro runs are the caller's to hear.
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetUnattendedListener([this](const orv::dialogs::TDialogRequest& request, const QString& answer) {
    QString text = request.Text.simplified();
    if (text.isEmpty())
      text = request.Caption;
    else if (!request.Caption.isEmpty())
      text = request.Caption + QStringLiteral(": ") + text;
    FAnswered << QStringLiteral("\"%1\" answered %2").arg(text, answer);
  });
  try {
    ok = RunMacro(macro);
  } catch (...) {
    // The exception is kept so that it can be turned into text for the client first and then shown
    // in the window. ok is still false at this point.
    const std::exception_ptr error = std::current_exception();
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      FLastFailure = QStringLiteral("Operation Aborted.");
    } catch (const std::exception& e) {
      FLastFailure = QString::fromUtf8(e.what());
    } catch (...) {
      FLastFailure = QStringLiteral("Unknown exception");
    }
    ShowExceptionFor(error, ExplorerTitle(), FWindow);
  }
  FRunning = false;
  // The clients waiting hear what the window showed; the outcome stays for Outcome().
  dialogs.SetUnattendedListener(nullptr);
  TOutcome outcome{true, ok, FLastFailure, FAnswered, false};
  // Taken as a copy, because more than one call can wait for this number: the first from Execute
  // and others from Outcome.
  const QList<TWaiter> waiting = FWaiting.values(number);
  for (const TWaiter& w : waiting) SendOutcome(w.Call, outcome);
  FWaiting.remove(number);
  // Told "still running" before, and nobody waiting now: the outcome waits for its Outcome call.
  if (auto it = FOutcomes.find(number); it != FOutcomes.end()) {
    // A client that was told "still running" and has called Outcome again is among those just
    // answered, so nothing is left to fetch then.
    outcome.Unfetched = it->Unfetched && waiting.isEmpty();
    *it = outcome;
  }
  if (OnMacroDone) OnMacroDone(macro, ok);
  if (FWindow->HiddenStart()) {
    // A hidden program serves one macro, whatever its outcome (a syntax error never gets here):
    // nobody could tell a hidden program that failed to end. Its window refuses to close while
    // a write runs. A client told that the macro still ran gets a while to fetch its outcome
    // first.
    auto end = [this] {
      if (FWindow->close()) QCoreApplication::quit();
    };
    if (FOutcomes.value(number).Unfetched) {
      auto* poll = new QTimer(this);
      // On the heap because the timer's slot uses it after this function has returned; the tick
      // that ends the wait deletes it.
      QElapsedTimer* since = new QElapsedTimer;
      since->start();
      connect(poll, &QTimer::timeout, this, [this, poll, since, number, end] {
        if (FOutcomes.value(number).Unfetched && since->elapsed() < kOutcomeGraceMs) return;
        poll->deleteLater();
        delete since;
        end();
      });
      poll->start(100);
    } else {
      end();
    }
  }
  if (!FQueue.isEmpty()) QTimer::singleShot(0, this, [this] { RunNext(); });
}

// Opens the named project first, whatever the command, and then runs the command on it. Returns
// false with the reason in FLastFailure; exceptions are left to RunNext.
bool TDdeServer::RunMacro(const TDdeMacro& macro) {
  if (!FWindow->HiddenStart()) {
    FWindow->show();
    FWindow->raise();
    FWindow->activateWindow();
  }
  if (!macro.Project.isEmpty()) FWindow->OpenProject(macro.Project);
  // Finding the project in the tree afterwards is the test of whether opening worked. With an
  // empty name both view and project stay null, which is not a failure in itself.
  TTreeVCDView* view = macro.Project.isEmpty() ? nullptr : FWindow->ProjectsNode()->FindProject(macro.Project);
  TTreeVCD* project = view ? view->Project() : nullptr;
  auto fail = [this](const QString& text) {
    FLastFailure = text;
    return false;
  };
  // A project that could not be opened (the window said why) is the macro's failure too.
  if (!macro.Project.isEmpty() && !project)
    return fail(QStringLiteral("The project \"%1\" cannot be opened.").arg(macro.Project));
  const QString& command = macro.Command;
  if (command == QLatin1String("DROPFILES")) {
    FWindow->AddFilesToProject(view, macro.Files, macro.Mode);
    return true;
  }
  if (command == QLatin1String("NEWTRACK")) {
    // The service is a replaceable function that may be unset; the user then gets a message box
    // and the client the same text as the failure.
    if (!ProjectViewServices().NewTrack) {
      MessageBoxCentered(FWindow, QStringLiteral("The new track wizard is not part of this build."), ExplorerTitle(),
                         MB_OK | MB_ICONINFORMATION);
      return fail(QStringLiteral("The new track wizard is not part of this build."));
    }
    if (ProjectViewServices().NewTrack(project)) view->Sync();
    return true;
  }
  if (command == QLatin1String("BURNCD")) {
    if (!ProjectViewServices().WriteDisc) {
      MessageBoxCentered(FWindow, QStringLiteral("Writing from the program window is not part of this build."),
                         ExplorerTitle(), MB_OK | MB_ICONINFORMATION);
      return fail(QStringLiteral("Writing from the program window is not part of this build."));
    }
    ProjectViewServices().WriteDisc(project);
    return true;
  }
  if (command == QLatin1String("INITNETVCD")) {
    // The run tells the user itself when it cannot go on; the caller hears that it made nothing.
    if (!FWindow->ProjectsNode()->InitNetVCD(macro.Paths))
      return fail(QStringLiteral("No net-cache disc was made for \"%1\".").arg(macro.Paths));
    return true;
  }
  return true;  // any other command only opened the project
}
