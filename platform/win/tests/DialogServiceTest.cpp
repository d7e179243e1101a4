#include "platform/win/DialogService.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "platform/vcl/Thread.h"
#include "tests/support/TestSupport.h"

using namespace orv::dialogs;

namespace {

class DialogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDialogService::Instance().Reset();
    TDialogService::Instance().SetScripted(true);
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  // Processes events until pred holds, at most a minute.
  template <class P>
  static bool PumpUntil(P pred) {
    return orv::test::RunEventsUntil(pred, std::chrono::seconds(60));
  }
};

// Tells when a worker has queued something for the main thread, and wakes the main thread for
// it as the application's own hook does (restored when it goes).
class TQueuedWatch {
 public:
  TQueuedWatch() {
    orv::vcl::InstallSynchronizer(std::this_thread::get_id(), [this] {
      Queued.Set();
      Wake();
    });
  }
  ~TQueuedWatch() { orv::vcl::InstallSynchronizer(std::this_thread::get_id(), Wake); }
  static void Wake() { QMetaObject::invokeMethod(qApp, [] { orv::vcl::CheckSynchronize(); }, Qt::QueuedConnection); }
  orv::test::TTestEvent Queued;
};

TEST(DialogFlags, ButtonsDefaultsAndEscape) {
  struct Case {
    unsigned flags;
    std::vector<int> buttons;
    int def;
    int escape;
  } const cases[] = {
      {MB_OK, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, IDNO},
      {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, {IDABORT, IDRETRY, IDIGNORE}, IDABORT, IDABORT},
      {MB_RETRYCANCEL | MB_ICONHAND, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {0x9, {IDOK}, IDOK, IDOK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ButtonsOf(c.flags), c.buttons) << std::hex << c.flags;
    EXPECT_EQ(DefaultResultOf(c.flags), c.def) << std::hex << c.flags;
    EXPECT_EQ(EscapeResultOf(c.flags), c.escape) << std::hex << c.flags;
  }
}

TEST_F(DialogServiceTest, ScriptedAnswersAreConsumedInOrderAndRecorded) {
  auto& s = TDialogService::Instance();
  s.QueueAnswer(IDNO);
  s.QueueAnswer(IDRETRY);
  EXPECT_EQ(s.MessageBox(nullptr, "Overwrite?", "Question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(s.MessageBox(nullptr, "Not ready", "Drive", MB_RETRYCANCEL), IDRETRY);
  // Nothing queued: the default button answers and the request counts as unanswered.
  EXPECT_EQ(s.MessageBox(nullptr, "Sure?", "Q", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(s.UnansweredCount(), 1);
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Text, "Overwrite?");
  EXPECT_EQ(requests[0].Caption, "Question");
  EXPECT_EQ(requests[0].Flags, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(requests[0].Result, IDNO);
  EXPECT_FALSE(requests[0].FromWorker);
}

TEST_F(DialogServiceTest, WorkerBoxIsAskedOnTheMainThread) {
  auto& s = TDialogService::Instance();
  std::thread::id askedOn;
  s.SetMessageHandler([&](const TDialogRequest&) {
    askedOn = std::this_thread::get_id();
    return IDYES;
  });
  std::atomic<int> result{-1};
  std::thread worker([&] { result = s.MessageBox(nullptr, "From worker", "W", MB_YESNO); });
  EXPECT_TRUE(PumpUntil([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), IDYES);
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  ASSERT_EQ(s.Requests().size(), 1u);
  EXPECT_TRUE(s.Requests()[0].FromWorker);
}

TEST_F(DialogServiceTest, CancelledWorkerWaitReturnsNoAnswerAndSkipsTheBox) {
  auto& s = TDialogService::Instance();
  std::atomic<bool> cancel{false};
  std::atomic<int> result{-1};
  // The main thread is busy (not processing events) while the worker waits: the worker's cancel
  // must end its wait by itself.
  TQueuedWatch watch;
  std::thread worker([&] { result = s.MessageBox(nullptr, "Lost", "W", MB_OK, &cancel); });
  EXPECT_TRUE(watch.Queued.WaitFor(std::chrono::seconds(60))) << "the worker never asked";
  cancel = true;
  worker.join();
  EXPECT_EQ(result.load(), 0);
  QApplication::processEvents();
  EXPECT_TRUE(s.Requests().empty());  // the queued box was dropped, never shown
}

TEST_F(DialogServiceTest, ShutdownReleasesWaitingWorkers) {
  auto& s = TDialogService::Instance();
  std::atomic<int> result{-1};
  TQueuedWatch watch;
  std::thread worker([&] { result = s.MessageBox(nullptr, "Late", "W", MB_OK); });
  EXPECT_TRUE(watch.Queued.WaitFor(std::chrono::seconds(60))) << "the worker never asked";
  s.Shutdown();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  s.Reset();
  QApplication::processEvents();
}

TEST_F(DialogServiceTest, RunOnMainThreadHonoursItsTimeBound) {
  std::atomic<bool> ran{false};
  bool finished = true;
  std::thread worker([&] {
    finished = RunOnMainThread([&] { ran = true; }, nullptr, std::chrono::milliseconds(50));
  });
  worker.join();  // the main thread processes nothing meanwhile
  EXPECT_FALSE(finished);
  QApplication::processEvents();
  EXPECT_FALSE(ran.load());
}

TEST_F(DialogServiceTest, FilesAndFoldersFromTheScript) {
  auto& s = TDialogService::Instance();
  s.QueueFileAnswer({"/tmp/a.exe"});
  TFileDialogRequest open;
  open.Filter = "Executable files|*.exe|All files|*.*";
  ASSERT_TRUE(s.OpenFile(open));
  EXPECT_EQ(open.Files, QStringList{"/tmp/a.exe"});
  TFileDialogRequest cancelled;
  EXPECT_FALSE(s.SaveFile(cancelled));
  EXPECT_EQ(s.UnansweredCount(), 1);

  // A folder whose selection handler disables OK cannot be chosen.
  TFolderRequest folder;
  folder.Path = "/start";
  folder.OnSelectionChange = [](TFolderBrowseHandle& h, const QString& path) {
    h.SetOkEnabled(path != "/refused");
    h.SetStatusText("selected " + path);
  };
  s.QueueFolderAnswer("/refused");
  EXPECT_FALSE(s.SelectFolder(folder));
  EXPECT_EQ(folder.Path, "/start");
  s.QueueFolderAnswer("/home");
  EXPECT_TRUE(s.SelectFolder(folder));
  EXPECT_EQ(folder.Path, "/home");
  EXPECT_EQ(folder.StatusText, "selected /home");
}

// The real box on the offscreen platform: buttons map to results, Escape to the escape result.
TEST(DialogServiceInteractive, RealBoxMapsButtonsAndEscape) {
  auto& s = TDialogService::Instance();
  s.SetScripted(false);
  auto press = [](QMessageBox::StandardButton which) {
    QTimer::singleShot(50, [which] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (which == QMessageBox::NoButton)
        box->reject();
      else
        box->button(which)->click();
    });
  };
  press(QMessageBox::No);
  EXPECT_EQ(s.MessageBox(nullptr, "Really?", "Q", MB_YESNOCANCEL), IDNO);
  press(QMessageBox::NoButton);
  EXPECT_EQ(s.MessageBox(nullptr, "Really?", "Q", MB_YESNO), IDNO);
  press(QMessageBox::Retry);
  EXPECT_EQ(s.MessageBox(nullptr, "Again?", "Q", MB_ABORTRETRYIGNORE), IDRETRY);
}

// A worker's message box and a Synchronize call reach a main thread that waits for the worker in
// TThread::WaitFor: the two share one channel to the main thread.
TEST_F(DialogServiceTest, AWorkersMessageBoxAppearsWhileTheMainThreadWaitsForIt) {
  class TAsking : public TThread {
   public:
    int Answer = 0;
    bool Synced = false;
    std::thread::id SyncThread;

   protected:
    void Execute() override {
      Answer = TDialogService::Instance().MessageBox(nullptr, "Insert the disc.", "Drive", MB_OKCANCEL);
      Synchronize([this] {
        Synced = true;
        SyncThread = std::this_thread::get_id();
      });
    }
  };
  auto& s = TDialogService::Instance();
  s.ClearRequests();
  s.QueueAnswer(IDCANCEL);
  TAsking worker;
  worker.Start();
  ASSERT_TRUE(worker.WaitFor(30000)) << "the worker's message box was never shown";
  EXPECT_EQ(worker.Answer, IDCANCEL);
  EXPECT_TRUE(worker.Synced);
  EXPECT_EQ(worker.SyncThread, std::this_thread::get_id());
  ASSERT_EQ(s.Requests().size(), 1u);
  EXPECT_EQ(s.Requests()[0].Text, "Insert the disc.");
}

// No window to ask in; the fixture sets the service back even when a case stops early.
class DialogServiceUnattended : public DialogServiceTest {
 protected:
  void SetUp() override {
    auto& s = TDialogService::Instance();
    s.Reset();
    s.SetScripted(false);
    s.SetUnattended(true);
  }
  void TearDown() override {
    TDialogService::Instance().SetUnattended(false);
    TDialogService::Instance().ClearRequests();
  }
};

// Without a window to ask in, every question is answered at once as if closed without a
// button, from the main thread and from a worker, and nothing is shown.
TEST_F(DialogServiceUnattended, QuestionsAreAnsweredWithTheirCancelAndNothingIsShown) {
  auto& s = TDialogService::Instance();
  const struct {
    unsigned Flags;
    int Answer;
  } cases[] = {{MB_RETRYCANCEL | MB_ICONERROR, IDCANCEL},
               {MB_YESNO | MB_ICONQUESTION, IDNO},
               {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
               {MB_OK, IDOK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Flags);
    EXPECT_EQ(s.MessageBox(nullptr, "The device 'E' is not ready.", "", c.Flags), c.Answer);
    std::atomic<int> fromWorker{-1};
    std::thread worker([&] { fromWorker = s.MessageBox(nullptr, "From a job", "", c.Flags); });
    PumpUntil([&] { return fromWorker.load() != -1; });
    worker.join();
    EXPECT_EQ(fromWorker.load(), c.Answer);
  }
  TFileDialogRequest file;
  EXPECT_FALSE(s.OpenFile(file));
  EXPECT_FALSE(s.SaveFile(file));
  TFolderRequest folder;
  EXPECT_FALSE(s.SelectFolder(folder));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  EXPECT_EQ(s.Requests().size(), 11u);
}

// A server answering questions for days keeps only the latest of them, the newest last.
TEST_F(DialogServiceUnattended, OnlyTheLatestRequestsAreKept) {
  auto& s = TDialogService::Instance();
  // The answers' log lines are not this case's concern.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  for (int i = 0; i < 10000; ++i) s.MessageBox(nullptr, QString::number(i), "", MB_OK);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null);
  const auto kept = s.Requests();
  EXPECT_LE(kept.size(), 4096u);
  EXPECT_GE(kept.size(), 2048u);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().Text, "9999");
}

// A program that installed no windows (a tool on Qt Core alone) is not left waiting for a box
// nobody shows: every request is answered as in unattended mode, centred boxes too.
class DialogServiceWithoutWindows : public DialogServiceUnattended {
 protected:
  void SetUp() override {
    DialogServiceUnattended::SetUp();
    TDialogService::Instance().SetUnattended(false);
    FSaved = TDialogService::Instance().Windows();
    TDialogService::Instance().SetWindows(nullptr);
  }
  void TearDown() override {
    TDialogService::Instance().SetWindows(FSaved);
    DialogServiceUnattended::TearDown();
  }
  IDialogWindows* FSaved = nullptr;
};

TEST_F(DialogServiceWithoutWindows, RequestsAreAnsweredWithoutAWindow) {
  auto& s = TDialogService::Instance();
  QWidget owner;
  EXPECT_EQ(s.MessageBox(&owner, "Insert a blank disc.", "", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(s.MessageBoxCentered(&owner, "Overwrite?", "", MB_YESNO | MB_DEFBUTTON1), IDNO);
  std::atomic<int> fromWorker{-1};
  std::thread worker([&] { fromWorker = s.MessageBoxCentered(&owner, "From a job", "", MB_RETRYCANCEL); });
  PumpUntil([&] { return fromWorker.load() != -1; });
  worker.join();
  EXPECT_EQ(fromWorker.load(), IDCANCEL);
  TFileDialogRequest file;
  EXPECT_FALSE(s.OpenFile(file));
  TFolderRequest folder;
  EXPECT_FALSE(s.SelectFolder(folder));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[2].FromWorker);
}

}  // namespace
