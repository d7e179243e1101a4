/*
 * Gets answers to message boxes, file dialogs and folder browsers asked from any thread. A request
 * made on a worker is copied and sent through RunOnMainThread to the matching OnMain method, while
 * one made on the main thread goes there directly. Those methods try the script first, then the
 * unattended answer, then the installed IDialogWindows, and record the request with its result.
 * The script, its queues and the records are shared by the whole process under one lock, which is
 * released before a handler or listener runs. SetScripted empties the queues, so it must come
 * before the answers are queued.
 */
#include "platform/win/DialogService.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"

namespace orv::dialogs {

// The order matters: DefaultResultOf uses the position in this list as the default button's number
// and falls back to the first entry, so the list must never be empty.
std::vector<int> ButtonsOf(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int DefaultResultOf(unsigned flags) {
  const auto buttons = ButtonsOf(flags);
  // The default button's number sits in bits 8 to 11. MB_YESNO | MB_DEFBUTTON2 is 0x104: type 4
  // gives {IDYES, IDNO}, index 1 picks IDNO. MB_OK | MB_DEFBUTTON3 gives index 2 in a list of one,
  // so IDOK is taken.
  const std::size_t index = (flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int EscapeResultOf(unsigned flags) {
  const auto buttons = ButtonsOf(flags);
  // Covers the three types with a Cancel button in one go, so the switch below only has to settle
  // the types without one.
  for (int b : buttons)
    if (b == IDCANCEL) return IDCANCEL;
  switch (flags & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
  }
}

QString ResultName(int result) {
  // Indexed by the ID* value itself, so the order must follow IDOK = 1 to IDNO = 7, with entry 0
  // for "no answer". For example 6 gives "Yes".
  static const char* const names[] = {"-", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  return QString::fromLatin1(result >= 0 && result <= IDNO ? names[result] : "-");
}

bool IsMainThread() {
  auto* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

namespace {

// Shared by the waiting worker and its queued call, either of which may finish with it first. The
// flags are read and written only under Lock.
struct TCallState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Started = false;
  bool Finished = false;
  bool Abandoned = false;
};

}  // namespace

bool RunOnMainThread(const std::function<void()>& fn, const std::atomic<bool>* cancel,
                     std::chrono::milliseconds timeout) {
  // Queuing from the main thread and then waiting would block the very thread that has to run the
  // call, so fn runs in place. Here cancel and timeout play no part, and an exception from fn
  // reaches the caller.
  if (IsMainThread()) {
    fn();
    return true;
  }
  auto& service = TDialogService::Instance();
  if (service.IsShutDown()) return false;
  auto state = std::make_shared<TCallState>();
  auto call = fn;  // the queued method owns its copy: the caller may be gone when it runs
  // The same channel as TThread::Synchronize, so a main thread waiting in TThread::WaitFor
  // serves this call too.
  const bool queued = orv::vcl::PostToMainThread(
      [state, call]() {
        {
          // Held only for the check, not while the call runs. Otherwise the worker could not take
          // the lock to notice a cancel or a timeout while a dialog is open.
          std::lock_guard<std::mutex> guard(state->Lock);
          if (state->Abandoned) return;
          state->Started = true;
        }
        try {
          call();
        } catch (...) {
          // An exception cannot cross back to the worker here; callers wrap what may throw.
        }
        // Also reached after a caught exception, so the worker is released and RunOnMainThread
        // returns true in that case too.
        std::lock_guard<std::mutex> guard(state->Lock);
        state->Finished = true;
        state->Done.notify_all();
      },
      [state]() {
        // The other way a queued call can end: it is dropped without running. Marking it wakes the
        // worker, which would otherwise wait on with no time bound.
        std::lock_guard<std::mutex> guard(state->Lock);
        state->Abandoned = true;
        state->Done.notify_all();
      });
  if (!queued) return false;
  // With a negative timeout this moment is already past, which is why the loop tests
  // timeout.count() >= 0 before it looks at the deadline. A timeout of 0 gives up on the first
  // pass unless the call has already finished.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(state->Lock);
  for (;;) {
    // Tested before the cancel, so a call that has finished counts as run even if the cancel or
    // the deadline came at the same moment.
    if (state->Finished) return true;
    if (state->Abandoned) return false;  // the main thread's dispatcher went away
    const bool cancelled = (cancel != nullptr && cancel->load()) || service.IsShutDown() ||
                           (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline);
    if (cancelled) {
      // Set under the lock that the queued call takes first: it either sees the flag and returns
      // without running fn, or has already started and runs on to its end.
      state->Abandoned = true;
      return false;
    }
    // Slices so that a cancel flag (which has no condition of its own) is seen within 20 ms.
    state->Done.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// ---------------------------------------------------------------------------------------------

struct TDialogService::Script {
  // Guards all the fields below. It is not recursive, so code holding it must not call Record,
  // Scripted or another method that takes it.
  mutable std::mutex Lock;
  bool Scripted = false;
  std::deque<int> Answers;
  std::deque<QStringList> FileAnswers;
  std::deque<QString> FolderAnswers;
  // Consulted only in scripted mode. When set it replaces the Answers queue, which is then neither
  // consumed nor counted as unanswered.
  std::function<int(const TDialogRequest&)> Handler;
  std::vector<TDialogRequest> Requests;
  int Unanswered = 0;
  std::function<void(const TDialogRequest&, const QString&)> UnattendedListener;
};

TDialogService::Script& TDialogService::script() const {
  // Made on first use and shared by the whole process. Returning a non-const reference lets const
  // methods such as Requests take the lock.
  static Script s;
  return s;
}

// The dispatcher check stands outside the static's initialisation and is repeated on each call, so
// a first call from a worker, or before the application object exists, does not use up the chance
// to install it.
TDialogService& TDialogService::Instance() {
  static TDialogService service;
  // Workers reach the main thread through the dispatcher; it is normally installed when the
  // application object is made, this covers a service first used before then.
  if (QCoreApplication::instance() != nullptr && IsMainThread()) orv::vcl::InstallQtSynchronizer();
  return service;
}

// Only sets the flag. Waiting workers see it at their next 20 ms slice in RunOnMainThread;
// requests made on the main thread are still served.
void TDialogService::Shutdown() { FShutDown = true; }
void TDialogService::Reset() { FShutDown = false; }

// Switching either way starts from an empty script: answers, handler, records and count all go, so
// a handler set beforehand is lost. The unattended listener stays.
void TDialogService::SetScripted(bool scripted) {
  auto& s = script();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Scripted = scripted;
  s.Answers.clear();
  s.FileAnswers.clear();
  s.FolderAnswers.clear();
  s.Handler = nullptr;
  s.Requests.clear();
  s.Unanswered = 0;
}

bool TDialogService::Scripted() const {
  std::lock_guard<std::mutex> guard(script().Lock);
  return script().Scripted;
}

void TDialogService::QueueAnswer(int result) {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().Answers.push_back(result);
}

// An empty list is still a queued answer: it cancels the dialog but does not raise Unanswered, as
// an empty queue would.
void TDialogService::QueueFileAnswer(const QStringList& files) {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().FileAnswers.push_back(files);
}

void TDialogService::QueueFolderAnswer(const QString& path) {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().FolderAnswers.push_back(path);
}

void TDialogService::SetMessageHandler(std::function<int(const TDialogRequest&)> handler) {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().Handler = std::move(handler);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<TDialogRequest> TDialogService::Requests() const {
  std::lock_guard<std::mutex> guard(script().Lock);
  return script().Requests;
}

// Keeps the queued answers and the handler, so a test can clear between steps without setting up
// its script again.
void TDialogService::ClearRequests() {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().Requests.clear();
  script().Unanswered = 0;
}

int TDialogService::UnansweredCount() const {
  std::lock_guard<std::mutex> guard(script().Lock);
  return script().Unanswered;
}

void TDialogService::Record(const TDialogRequest& request) {
  // A program that runs for days asks many questions: only the latest are kept.
  constexpr std::size_t kKept = 4096;
  std::lock_guard<std::mutex> guard(script().Lock);
  auto& requests = script().Requests;
  // Drops the older half at once, so the remaining records are moved only once in 2,048 requests
  // rather than on each one. The 4,097th request finds 4,096 kept, erases 2,048 and leaves 2,049
  // with itself.
  if (requests.size() >= kKept) requests.erase(requests.begin(), requests.begin() + kKept / 2);
  requests.push_back(request);
}

void TDialogService::AnswerUnattended(TDialogRequest& request, int result, const QString& answer) {
  request.Result = result;
  // File and folder requests carry no Text, so their caption is what identifies them on stderr.
  // Line feeds become spaces to keep a message of several lines on one.
  QString text = request.Text.isEmpty() ? request.Caption : request.Text;
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  std::fprintf(stderr, "%s: no window to ask in; answered %s: %s\n",
               qPrintable(QCoreApplication::applicationName()), qPrintable(answer), qPrintable(text));
  Record(request);
  std::function<void(const TDialogRequest&, const QString&)> listener;
  {
    // The listener is copied out and called without the lock, so it may itself call the service,
    // for example Requests or SetUnattendedListener, without a deadlock. The request is already
    // recorded by then.
    std::lock_guard<std::mutex> guard(script().Lock);
    listener = script().UnattendedListener;
  }
  if (listener) listener(request, answer);
}

void TDialogService::SetUnattendedListener(std::function<void(const TDialogRequest&, const QString&)> listener) {
  std::lock_guard<std::mutex> guard(script().Lock);
  script().UnattendedListener = std::move(listener);
}

bool TDialogService::CancelUnseenWindow(const QString& caption, const QString& text) {
  // In scripted mode the window is left to the caller to show, even when unattended is set as
  // well.
  if (!Unattended() || Scripted()) return false;
  TDialogRequest record;
  record.Kind = TRequestKind::Window;
  record.Caption = caption;
  record.Text = text;
  record.FromWorker = !IsMainThread();
  AnswerUnattended(record, 0, QStringLiteral("Cancel"));
  return true;
}

// --- message boxes ---------------------------------------------------------------------------

int TDialogService::BoxFromAnyThread(QWidget* owner, const std::atomic<bool>* cancel,
                                     const std::function<int(QWidget*, bool)>& onMain) {
  if (IsMainThread()) return onMain(owner, false);
  // Everything the queued call touches is owned by it: the worker may stop waiting (cancel) while
  // the box is still open, and its stack is gone when the box closes.
  auto result = std::make_shared<int>(0);
  IDialogWindows* windows = Windows();
  std::function<QWidget*()> guardedOwner;
  // The raw owner pointer is not carried across threads: the handle is resolved on the main thread
  // when the box is about to open, and a window gone by then gives a box without owner. With no
  // window library installed the owner is dropped.
  if (windows && owner) guardedOwner = windows->Guard(owner);
  RunOnMainThread(
      [result, guardedOwner, onMain] { *result = onMain(guardedOwner ? guardedOwner() : nullptr, true); },
      cancel);
  return *result;
}

int TDialogService::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                               unsigned flags, const std::atomic<bool>* cancel) {
  return BoxFromAnyThread(owner, cancel, [this, text, caption, flags](QWidget* o, bool fromWorker) {
    return MessageBoxOnMain(o, text, caption, flags, fromWorker);
  });
}

int TDialogService::MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                                       unsigned flags, const std::atomic<bool>* cancel) {
  return BoxFromAnyThread(owner, cancel, [this, text, caption, flags](QWidget* o, bool fromWorker) {
    // The script and the unattended rule are applied inside MessageBoxOnMain, so the centring
    // surrounds those answers too. The recorded Flags are the f handed back by AroundCenteredBox,
    // which may add right-to-left reading to the caller's flags.
    IDialogWindows* windows = Windows();
    if (!windows) return MessageBoxOnMain(o, text, caption, flags, fromWorker);
    return windows->AroundCenteredBox(
        o, flags, [&](unsigned f) { return MessageBoxOnMain(o, text, caption, f, fromWorker); });
  });
}

int TDialogService::MessageBoxOnMain(QWidget* owner, const QString& text, const QString& caption,
                                     unsigned flags, bool fromWorker) {
  TDialogRequest request;
  request.Kind = TRequestKind::MessageBox;
  request.Text = text;
  request.Caption = caption;
  request.Flags = flags;
  request.FromWorker = fromWorker;

  bool scripted = false;
  std::function<int(const TDialogRequest&)> handler;
  {
    auto& s = script();
    std::lock_guard<std::mutex> guard(s.Lock);
    scripted = s.Scripted;
    handler = s.Handler;
    // The answer is taken under the same lock as the mode, so a SetScripted on another thread
    // cannot empty the queue in between. Without a queued answer the default button counts, unlike
    // unattended mode: a plain MB_YESNO box gives IDYES here but IDNO there.
    if (scripted && !handler) {
      if (!s.Answers.empty()) {
        request.Result = s.Answers.front();
        s.Answers.pop_front();
      } else {
        request.Result = DefaultResultOf(flags);
        ++s.Unanswered;
      }
    }
  }
  if (scripted) {
    // Runs without the lock, so the handler may queue answers or read Requests. The request it
    // sees has Result 0 and is not yet recorded.
    if (handler) request.Result = handler(request);
    Record(request);
    return request.Result;
  }
  IDialogWindows* windows = Windows();
  if (Unattended() || !windows) {
    const int result = EscapeResultOf(flags);
    AnswerUnattended(request, result, ResultName(result));
    return result;
  }
  const int result = windows->ShowMessageBox(owner, text, caption, flags);
  // Recorded only once the box has closed, so a box opened while this one is showing comes before
  // it in Requests.
  request.Result = result;
  Record(request);
  return result;
}

// --- file dialogs ----------------------------------------------------------------------------

bool TDialogService::OpenFile(TFileDialogRequest& request) {
  if (IsMainThread()) return FileOnMain(request, false, false);
  return FileFromWorker(request, false);
}

bool TDialogService::SaveFile(TFileDialogRequest& request) {
  if (IsMainThread()) return FileOnMain(request, true, false);
  return FileFromWorker(request, true);
}

bool TDialogService::FileFromWorker(TFileDialogRequest& request, bool save) {
  auto copy = std::make_shared<TFileDialogRequest>(request);
  copy->Owner = nullptr;  // the owner may be gone by the time the main thread runs the dialog
  auto ok = std::make_shared<bool>(false);
  // No cancel or timeout is passed, so the worker waits until the dialog is answered, the service
  // shuts down or the dispatcher goes away. In the last two cases the caller's Files are left as
  // they were.
  if (!RunOnMainThread([this, copy, ok, save] { *ok = FileOnMain(*copy, save, true); }))
    return false;
  request.Files = copy->Files;
  return *ok;
}

bool TDialogService::FileOnMain(TFileDialogRequest& request, bool save, bool fromWorker) {
  TDialogRequest record;
  record.Kind = save ? TRequestKind::SaveFile : TRequestKind::OpenFile;
  record.Caption = request.Caption;
  record.Directory = request.InitialDir;
  record.Filter = request.Filter;
  record.FromWorker = fromWorker;
  // Emptied first because Files decides the outcome below: names left from an earlier use of the
  // request would pass for an accepted dialog.
  request.Files.clear();
  {
    auto& s = script();
    std::unique_lock<std::mutex> guard(s.Lock);
    if (s.Scripted) {
      if (!s.FileAnswers.empty()) {
        request.Files = s.FileAnswers.front();
        s.FileAnswers.pop_front();
      } else {
        ++s.Unanswered;
      }
      record.Result = request.Files.isEmpty() ? 0 : 1;
      // Record takes the same lock, so it must be released here or the thread would block on
      // itself.
      guard.unlock();
      Record(record);
      return !request.Files.isEmpty();
    }
  }
  IDialogWindows* windows = Windows();
  if (Unattended() || !windows) {
    AnswerUnattended(record, 0, QStringLiteral("Cancel"));
    return false;
  }
  // Clearing on a refusal keeps Files, the recorded Result and the returned value in agreement. An
  // accepted dialog that names no file also counts as cancelled.
  if (!windows->ShowFileDialog(request, save)) request.Files.clear();
  record.Result = request.Files.isEmpty() ? 0 : 1;
  Record(record);
  return !request.Files.isEmpty();
}

// --- folder browser --------------------------------------------------------------------------

namespace {

// The state of a scripted browser: what the caller's callbacks set.
class TScriptedBrowse : public TFolderBrowseHandle {
 public:
  // The setters only store and fire no callback, so calling SetSelection from within
  // OnSelectionChange does not call it again.
  void SetStatusText(const QString& text) override { StatusText = text; }
  void SetOkEnabled(bool enabled) override { OkEnabled = enabled; }
  void SetSelection(const QString& path) override { Selection = path; }
  QString StatusText;
  QString Selection;
  bool OkEnabled = true;
};

}  // namespace

bool TDialogService::SelectFolder(TFolderRequest& request) {
  if (IsMainThread()) return FolderOnMain(request, false);
  // The callbacks of a request made on a worker run on the main thread: they must not touch the
  // worker's stack after a cancel, so the request is copied and only the result copied back.
  auto copy = std::make_shared<TFolderRequest>(request);
  copy->Owner = nullptr;
  auto ok = std::make_shared<bool>(false);
  if (!RunOnMainThread([this, copy, ok] { *ok = FolderOnMain(*copy, true); })) return false;
  // Copied back even when the browser was cancelled, so the caller can still read the last status
  // text. When the wait itself ended early, the request is untouched.
  request.Path = copy->Path;
  request.StatusText = copy->StatusText;
  return *ok;
}

bool TDialogService::FolderOnMain(TFolderRequest& request, bool fromWorker) {
  TDialogRequest record;
  record.Kind = TRequestKind::SelectFolder;
  record.Caption = request.Title;
  // Taken before the browser runs, since on success Path is overwritten with the chosen folder.
  record.Directory = request.Path;
  record.FromWorker = fromWorker;
  bool scripted = false;
  bool answered = false;
  QString answer;
  {
    auto& s = script();
    std::lock_guard<std::mutex> guard(s.Lock);
    scripted = s.Scripted;
    if (scripted) {
      if (!s.FolderAnswers.empty()) {
        answer = s.FolderAnswers.front();
        s.FolderAnswers.pop_front();
        answered = true;
      } else {
        ++s.Unanswered;
      }
    }
  }
  IDialogWindows* windows = Windows();
  if (!scripted && (Unattended() || !windows)) {
    AnswerUnattended(record, 0, QStringLiteral("Cancel"));
    return false;
  }
  if (scripted) {
    // The scripted user opens the browser, selects the answer and presses OK, which works only
    // when the caller's callbacks left OK enabled.
    TScriptedBrowse browse;
    browse.OkEnabled = request.OkEnabled;
    browse.StatusText = request.StatusText;
    // Called before the selection, as when a real browser opens, and even if no answer is queued.
    // The lock is free by now, so callbacks may ask further questions through the service.
    if (request.OnInitialized) request.OnInitialized(browse, request.Path);
    bool ok = false;
    // An empty answer stands for Cancel: OnSelectionChange is not called and Path stays as it was.
    if (answered && !answer.isEmpty()) {
      if (request.OnSelectionChange) request.OnSelectionChange(browse, answer);
      // Read only after the callback, which may have switched OK off. If it calls
      // SetOkEnabled(false) for the queued folder, the request fails, Path keeps its old value and
      // Result is 0.
      ok = browse.OkEnabled;
      if (ok) request.Path = answer;
    }
    request.StatusText = browse.StatusText;
    record.Result = ok ? 1 : 0;
    Record(record);
    return ok;
  }
  // Reached only when neither scripted nor unattended, and with windows not null: the checks above
  // have returned in the other cases.
  const bool ok = windows->ShowFolderBrowser(request);
  record.Result = ok ? 1 : 0;
  Record(record);
  return ok;
}

}  // namespace orv::dialogs
