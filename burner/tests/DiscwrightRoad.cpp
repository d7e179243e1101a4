// discwright started as a user starts it, with a script of one start that works its window the way
// a user does (QTest clicks, the node's menu commands, file dialogs answered by the dialog
// service's script). The road test runs it once per start and reads the lines it prints:
//   discwright_road make               New Data disc on the projects node, then quit
//   discwright_road reopen OPEN DDPID  the welcome window at the start opens the kept project,
//                                      File > Open opens OPEN, the projects node imports DDPID
//   discwright_road list               prints the projects of the tree, then quit
// Every line is "<WORD> <value>"; a step that fails prints "FAIL <why>" and the program ends 2.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

#include "burner/Explorer.h"
#include "burner/StartUp.h"
#include "burner/Welcome.h"
#include "platform/win/DialogService.h"
#include "project/VCD.h"

namespace {

int gFailures = 0;

void Say(const char* word, const QString& value) {
  std::printf("%s %s\n", word, qPrintable(value));
  std::fflush(stdout);
}

void Fail(const QString& why) {
  ++gFailures;
  Say("FAIL", why);
}

TVCDExplorer* Window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* e = qobject_cast<TVCDExplorer*>(w); e && e->isVisible()) return e;
  return nullptr;
}

// Runs Then once Ready holds (looked at every 50 ms, at most BoundMs), else fails with What.
void When(std::function<bool()> ready, std::function<void()> then, const QString& what, int boundMs = 30000) {
  auto* timer = new QTimer(qApp);
  auto left = std::make_shared<int>(boundMs / 50);
  QObject::connect(timer, &QTimer::timeout, qApp, [timer, left, ready, then, what] {
    if (ready()) {
      timer->stop();
      timer->deleteLater();
      then();
    } else if (--*left <= 0) {
      timer->stop();
      timer->deleteLater();
      Fail(QStringLiteral("waited in vain for ") + what);
      if (TVCDExplorer* w = Window()) w->close();
      QApplication::exit(2);
    }
  });
  timer->start(50);
}

// The projects node's command of that caption, run as its menu item is.
bool RunNodeCommand(TVCDExplorer* w, const QString& caption) {
  w->SelectObject(w->ProjectsNode());
  if (!w->Actions()) return false;
  for (TObjectAction* a : w->Actions()->Actions)
    if (a->text() == caption) {
      a->trigger();
      return true;
    }
  return false;
}

void PrintTree(TVCDExplorer* w) {
  QTreeWidgetItem* node = w->ProjectsNode()->FNode;
  for (int i = 0; i < node->childCount(); ++i)
    if (auto* view = dynamic_cast<TTreeVCDView*>(DataOf(node->child(i))))
      Say("TREE", QString::fromStdString(view->Project()->FFileName));
}

QString SelectedProjectFile(TVCDExplorer* w) {
  for (QTreeWidgetItem* item = w->tvProjects->currentItem(); item; item = item->parent())
    if (auto* view = dynamic_cast<TTreeVCDView*>(DataOf(item))) return QString::fromStdString(view->Project()->FFileName);
  return QString();
}

void Make(TVCDExplorer* w) {
  PrintTree(w);
  if (!RunNodeCommand(w, QStringLiteral("New &Data disc"))) Fail(QStringLiteral("no command New Data disc"));
  const QString made = SelectedProjectFile(w);
  if (made.isEmpty()) Fail(QStringLiteral("no project selected after New Data disc"));
  Say("MADE", made);
  w->close();
}

void Reopen(TVCDExplorer* w, const QString& open, const QString& ddpId) {
  When(
      [] {
        auto* form = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
        return form && form->isVisible();
      },
      // Worked from the window's own loop (a press while it is being shown leaves the loop waiting).
      [w, open, ddpId] { QTimer::singleShot(100, qApp, [w, open, ddpId] {
        auto* form = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
        Say("WELCOME", form->windowTitle());
        Say("WELCOME_PROJECTS", QString::number(form->lvProjects->count()));
        if (form->lvProjects->count() == 0) {
          Fail(QStringLiteral("the welcome window lists no project"));
          form->reject();
          return;
        }
        // A click on the kept project, then "&Open".
        QListWidgetItem* item = form->lvProjects->item(0);
        QTest::mouseClick(form->lvProjects->viewport(), Qt::LeftButton, {},
                          form->lvProjects->visualItemRect(item).center());
        Say("BUTTON", form->btnNext->text());
        QTest::mouseClick(form->btnNext, Qt::LeftButton);
        // Back in the window once the welcome window has closed.
        When([] { return QApplication::activeModalWidget() == nullptr; },
             [w, open, ddpId] {
               Say("SELECTED", SelectedProjectFile(w));
               auto& dialogs = orv::dialogs::TDialogService::Instance();
               dialogs.SetScripted(true);
               dialogs.QueueFileAnswer({open});
               w->acFileOpen->trigger();
               Say("OPENED", SelectedProjectFile(w));
               dialogs.QueueFileAnswer({ddpId});
               if (!RunNodeCommand(w, QStringLiteral("Import &DDP..."))) Fail(QStringLiteral("no command Import DDP"));
               const QString imported = SelectedProjectFile(w);
               Say("IMPORTED", imported);
               for (QTreeWidgetItem* item = w->tvProjects->currentItem(); item; item = item->parent())
                 if (auto* view = dynamic_cast<TTreeVCDView*>(DataOf(item)))
                   Say("IMPORTED_TRACKS", QString::number(view->Project()->GetTrackCount()));
               if (dialogs.UnansweredCount() != 0) Fail(QStringLiteral("a dialog was not asked for"));
               dialogs.SetScripted(false);
               PrintTree(w);
               w->close();
             },
             QStringLiteral("the welcome window to close"));
      }); },
      QStringLiteral("the welcome window"));
}

}  // namespace

int main(int argc, char** argv) {
  TDiscwrightApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString step = args.value(0);
  When(
      [] { return Window() != nullptr; },
      [step, args] {
        TVCDExplorer* w = Window();
        if (step == QLatin1String("make")) {
          Make(w);
        } else if (step == QLatin1String("reopen")) {
          Reopen(w, args.value(1), args.value(2));
        } else {
          PrintTree(w);
          w->close();
        }
      },
      QStringLiteral("the main window"));
  const int rc = RunDiscwright(app, {});
  Say("EXIT", QString::number(rc));
  return gFailures > 0 ? 2 : rc;
}
