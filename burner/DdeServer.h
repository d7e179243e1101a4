// The DDE server of discwright on the session bus: other programs send macros naming a project
// file and a command (add files, the new track wizard, write the disc, a net project).
//
// The service "org.orv.dde.<program>" exports at "/" the method Execute(topic, macro) of the
// interface "org.orv.dde"; the topic is "DdeVCDServer". A macro is read whole before anything is
// done: a syntax error is the call's error reply and nothing of the macro runs. Accepted macros
// are queued and run one after the other by the main window's event loop, after the call has
// been answered; none replaces another.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/vcl/Exception.h"

class TVCDExplorer;

// A token of a macro does not fit the grammar.
class EDdeSyntaxError : public Exception {
 public:
  using Exception::Exception;
};

// One macro as read: the command in upper case, the project file, and what the command takes.
struct TDdeMacro {
  QString Command;
  QString Project;
  int Mode = 0;         // DROPFILES
  QStringList Files;    // DROPFILES
  QString Paths;        // INITNETVCD
};

// Reads a macro (keywords without regard to case). Tokens: symbols (a letter or "_" followed by
// letters, digits and "_"), strings in single quotes ('' is a quote; #n character codes may be
// joined to quoted parts), integers (optional "-" and digits) and single characters. Grammar:
//   DROPFILES project , mode [,] { file , } END
//   NEWTRACK project | BURNCD project | INITNETVCD project paths | symbol project
// What follows the last token read is ignored. Raises EDdeSyntaxError naming what was expected.
TDdeMacro ParseDdeMacro(const QString& text);

// Keeps in Files only the names of existing regular files and folders; the reasons for the
// others, one per name.
QStringList KeepFilesAndFolders(QStringList& files);

class TDdeServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.dde")
 public:
  static constexpr const char* Topic = "DdeVCDServer";
  explicit TDdeServer(TVCDExplorer* window);
  ~TDdeServer() override;

  // Registers "org.orv.dde.<ServiceSuffix>" and the object on the session bus; false (with the
  // reason in Error()) when the bus or the name is not available.
  bool Register(const QString& serviceSuffix = QStringLiteral("discwright"));
  const QString& Error() const { return FError; }

  // The macros received and not yet run; the text of the last one received.
  int PendingCount() const { return static_cast<int>(FQueue.size()); }
  QString MacroText;
  // Runs after each macro (tests count them; the hidden program closes its window).
  std::function<void(const TDdeMacro&, bool ok)> OnMacroDone;
  // Runs one macro now (what a queued macro does when its turn comes). False when it failed;
  // then LastFailure() says why.
  bool RunMacro(const TDdeMacro& macro);
  const QString& LastFailure() const { return FLastFailure; }
  // The questions the last macro met that were answered unattended, with their answers.
  const QStringList& LastAnswered() const { return FAnswered; }

  // How long a caller waits at most for a macro's outcome before it is answered that the macro
  // still runs (below the 25 s a bus client waits by default).
  int ReplyBoundMs = 20000;
  // Outcomes kept for Outcome() (the latest macros).
  static constexpr int kKeptOutcomes = 256;

 public slots:
  // The execute transaction: the macro lines are joined, each followed by CR LF. A caller on
  // the bus is answered when the macro has run: an empty reply, or the error
  // "org.orv.dde.Failed" with what went wrong. A macro that runs longer than ReplyBoundMs (a
  // write's dialog, macros queued before it) is answered "org.orv.dde.StillRunning", naming
  // the macro's number; its outcome is kept for Outcome. A macro that ran but met questions
  // nobody answered (a hidden program answers them unattended: an overwrite No, a wizard or write
  // dialog Cancel) is answered "org.orv.dde.AnsweredUnattended", naming each with its answer.
  Q_SCRIPTABLE void Execute(const QString& topic, const QString& macro);
  // The outcome of macro Number as Execute would have answered it: when it has run, at once;
  // else when it has run or, at the latest after ReplyBoundMs, "org.orv.dde.StillRunning"
  // again. A number not known (or no longer kept) is an error.
  Q_SCRIPTABLE void Outcome(uint number);

 private:
  struct TOutcome {
    bool Done = false;
    bool Ok = false;
    QString Failure;
    // The questions of the macro that nobody was there to answer (a hidden program answers them
    // unattended), one line each with the answer taken.
    QStringList Answered;
    bool Unfetched = false;   // a caller was told it still ran and has not had the outcome yet
  };
  // How long a hidden program stays after its macro for a caller to fetch an outcome it was
  // told to wait for.
  static constexpr int kOutcomeGraceMs = 60000;
  void RunNext();
  // Answers the bus call once macro Number has run, or "still running" after the bound.
  void AnswerWhenRun(uint number, const QDBusMessage& call);
  // Sends the outcome of a macro that has run to a call.
  static void SendOutcome(const QDBusMessage& call, const TOutcome& outcome);
  TVCDExplorer* FWindow;
  QQueue<TDdeMacro> FQueue;
  QQueue<uint> FNumbers;                  // the number of each queued macro
  uint FLastNumber = 0;
  QMap<uint, TOutcome> FOutcomes;         // by macro number, the latest kKeptOutcomes
  struct TWaiter {
    quint64 Ticket = 0;
    QDBusMessage Call;
  };
  QMultiMap<uint, TWaiter> FWaiting;       // bus calls waiting for a macro's outcome
  quint64 FLastTicket = 0;
  QString FLastFailure;
  QStringList FAnswered;
  bool FRunning = false;
  QString FService;
  QString FError;
};
