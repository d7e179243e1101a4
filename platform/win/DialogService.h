// The dialog service: every message box and every file or folder dialog of the suite goes through
// TDialogService, so that
//   - a box asked from a worker thread is shown by the main thread (the worker waits, with a cancel
//     and a bound, never touching a widget itself);
//   - tests can script the answers and read back what was asked.
//
// Message boxes keep the Windows vocabulary the suite's code is written in: flags MB_* (buttons,
// icon, default button, right-to-left reading) and results ID*. The result of a box is the pressed
// button; a box closed without a button (Escape, the close box) gives IDCANCEL when the box has a
// Cancel button, else IDNO for Yes/No, IDABORT for Abort/Retry/Ignore and IDOK for OK.
//
// Unattended mode (a program serving automation clients without any window): nothing is shown,
// since nobody could answer. A message box is answered as if closed without a button
// (EscapeResultOf: Cancel where the box has one), a file or folder dialog as cancelled; each is
// written to stderr with its answer and recorded. Scripted answers, when set, still come first.
//
// Windows: the service itself is plain Qt Core. The boxes, file dialogs and the folder browser
// that a user sees are shown by the window library's IDialogWindows, which a program with windows
// installs at start-up (base/ui's InstallDialogWindows). Without it, a request that is neither
// scripted nor unattended is answered as in unattended mode and said so on stderr.
//
// Scripted mode (tests): answers queued with QueueAnswer/QueueFileAnswer/QueueFolderAnswer are
// consumed in order by the next request of the matching kind; a request without a queued answer is
// answered with its default button (message box) or as cancelled (file and folder dialogs) and
// counted in UnansweredCount(). Every request is recorded in Requests() (the latest 2,048 to
// 4,096 of them).
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

// Message box flags (the Windows values).
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_TYPEMASK = 0x0000000F;
constexpr unsigned MB_ICONHAND = 0x00000010;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONEXCLAMATION = 0x00000030;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x00000040;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_ICONMASK = 0x000000F0;
constexpr unsigned MB_DEFBUTTON1 = 0x00000000;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_DEFBUTTON4 = 0x00000300;
constexpr unsigned MB_DEFMASK = 0x00000F00;
constexpr unsigned MB_APPLMODAL = 0x00000000;
constexpr unsigned MB_SYSTEMMODAL = 0x00001000;
constexpr unsigned MB_TASKMODAL = 0x00002000;
constexpr unsigned MB_SETFOREGROUND = 0x00010000;
constexpr unsigned MB_TOPMOST = 0x00040000;
constexpr unsigned MB_RIGHT = 0x00080000;
constexpr unsigned MB_RTLREADING = 0x00100000;

// Message box results (the Windows values); 0 = no answer (the request was cancelled).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace orv::dialogs {

// The buttons of a box type, in order (IDOK..IDNO); MB_TYPEMASK values above 5 count as MB_OK.
std::vector<int> ButtonsOf(unsigned flags);
// The result of the default button (MB_DEFBUTTONn; out of range: the first button).
int DefaultResultOf(unsigned flags);
// The result when the box is closed without a button (see the file comment).
int EscapeResultOf(unsigned flags);
// The caption of a result's button ("OK", "Cancel", ..., "No"; "-" for another value).
QString ResultName(int result);

// Window: a window of the program's own that asks (a wizard, a settings dialog), not shown in
// unattended mode (CancelUnseenWindow).
enum class TRequestKind { MessageBox, OpenFile, SaveFile, SelectFolder, Window };

// One request as asked, kept for tests.
struct TDialogRequest {
  TRequestKind Kind = TRequestKind::MessageBox;
  QString Text;        // message text; file dialogs: empty
  QString Caption;     // window caption (folder browser: its title)
  unsigned Flags = 0;  // message box flags
  QString Directory;   // file dialogs: initial folder or file; folder browser: preselected path
  QString Filter;      // file dialogs: "Name|*.ext|Name|*.*"
  bool FromWorker = false;  // asked from a thread other than the main thread
  int Result = 0;           // message box result / 1 accepted, 0 cancelled
};

// A file dialog. Filter uses the class library's "Description|pattern;pattern|..." form.
struct TFileDialogRequest {
  QWidget* Owner = nullptr;
  QString Caption;
  QString InitialDir;
  QString FileName;      // preset file name
  QString Filter;
  int FilterIndex = 1;   // 1-based as in the class library
  QString DefaultExt;
  bool MultiSelect = false;
  bool FileMustExist = false;
  bool OverwritePrompt = false;
  // results
  QStringList Files;
};

// The folder browser. The callbacks let the caller react while the browser is open, as the shell's
// browse callback does: OnSelectionChange gets the newly selected folder (empty when it is no
// file-system folder) and may call SetStatusText/SetOkEnabled on the handle it is given.
class TFolderBrowseHandle {
 public:
  virtual ~TFolderBrowseHandle() = default;
  virtual void SetStatusText(const QString& text) = 0;
  virtual void SetOkEnabled(bool enabled) = 0;
  virtual void SetSelection(const QString& path) = 0;
};

struct TFolderRequest {
  QWidget* Owner = nullptr;
  QString Title;        // text above the tree
  QString StatusText;   // status line (shown when ShowStatusText)
  bool ShowStatusText = false;
  QString Path;         // preselected folder; the chosen folder on success
  QString RootPath;     // root of the tree; empty = the whole file system
  bool OkEnabled = true;
  std::function<void(TFolderBrowseHandle&, const QString&)> OnInitialized;
  std::function<void(TFolderBrowseHandle&, const QString&)> OnSelectionChange;
};

// Runs fn on the main (GUI) thread and waits for it. On the main thread itself fn runs directly.
// From a worker: the call is queued to the main thread; the wait ends when fn has run, when
// *cancel becomes true, when the service is shut down, or after `timeout` (negative: no time
// bound, the cancel still applies). Returns whether fn ran to its end; when the wait ends early,
// fn is not run any more if it had not started (it may still finish later if it had).
bool RunOnMainThread(const std::function<void()>& fn, const std::atomic<bool>* cancel = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Whether the calling thread is the application's main thread (true when there is no application).
bool IsMainThread();

// What shows requests to a user (the window library's implementation). Owners are opaque here.
class IDialogWindows {
 public:
  virtual ~IDialogWindows() = default;
  // A handle of owner that resolves on the main thread to the window, or to null once the window
  // is gone (any thread).
  virtual std::function<QWidget*()> Guard(QWidget* owner) = 0;
  // Shows a message box; the pressed button, or EscapeResultOf(flags) when closed without one.
  // Main thread, as are the calls below.
  virtual int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption,
                             unsigned flags) = 0;
  // Runs ask (which asks for the box) the way a centred box is shown: an owner on another screen
  // than the active window is moved to that screen for the time of the box, every other window
  // of the program is disabled, and afterwards all goes back. ask gets the flags to ask with
  // (right-to-left reading added where the program reads so).
  virtual int AroundCenteredBox(QWidget* owner, unsigned flags,
                                const std::function<int(unsigned)>& ask) = 0;
  // An open or save dialog: true when a file was chosen (request.Files filled).
  virtual bool ShowFileDialog(TFileDialogRequest& request, bool save) = 0;
  // The folder browser: true when a folder was chosen (request.Path).
  virtual bool ShowFolderBrowser(TFolderRequest& request) = 0;
};

class TDialogService {
 public:
  static TDialogService& Instance();

  // A message box owned by `owner` (may be null). From a worker thread the box is shown on the
  // main thread; `cancel` ends the wait with result 0.
  int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags,
                 const std::atomic<bool>* cancel = nullptr);
  // The same as a centred box (IDialogWindows::AroundCenteredBox); with scripted answers too.
  int MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                         unsigned flags, const std::atomic<bool>* cancel = nullptr);

  // Open and save dialogs: true when the user chose a file (Files filled).
  bool OpenFile(TFileDialogRequest& request);
  bool SaveFile(TFileDialogRequest& request);
  // The folder browser: true when a folder was chosen (request.Path is the folder).
  bool SelectFolder(TFolderRequest& request);

  // Ends every wait of a worker thread (with "no answer") and refuses new worker requests; for the
  // end of the program. Reset() undoes it (tests).
  void Shutdown();
  void Reset();
  bool IsShutDown() const { return FShutDown.load(); }

  // The windows that show requests (not owned; they live as long as the program); null: none.
  void SetWindows(IDialogWindows* windows) { FWindows = windows; }
  IDialogWindows* Windows() const { return FWindows.load(); }

  // Unattended mode (see the file comment); off by default.
  void SetUnattended(bool unattended) { FUnattended = unattended; }
  bool Unattended() const { return FUnattended.load(); }
  // A window of the program's own that would ask (a wizard, a settings dialog): in unattended mode
  // and unless scripted it is answered as cancelled like a file dialog (written to stderr and
  // recorded, Kind Window) and true is returned: the caller does not show it. False: show it.
  bool CancelUnseenWindow(const QString& caption, const QString& text = QString());
  // Told of every request answered unattended, with the answer's name ("No", "Cancel", ...), on
  // the main thread; for a caller that must hear which answers nobody gave. Null: nobody.
  void SetUnattendedListener(std::function<void(const TDialogRequest&, const QString&)> listener);

  // --- scripting (tests) ---
  void SetScripted(bool scripted);
  bool Scripted() const;
  void QueueAnswer(int result);                    // next message box
  void QueueFileAnswer(const QStringList& files);  // next open/save dialog; empty = cancel
  void QueueFolderAnswer(const QString& path);     // next folder browser; empty = cancel
  // Called on the main thread for every message box instead of the queue when set.
  void SetMessageHandler(std::function<int(const TDialogRequest&)> handler);
  std::vector<TDialogRequest> Requests() const;
  void ClearRequests();
  int UnansweredCount() const;

 private:
  TDialogService() = default;
  // Runs onMain(owner, fromWorker) on the main thread and returns its result (0 when the wait
  // ended first).
  int BoxFromAnyThread(QWidget* owner, const std::atomic<bool>* cancel,
                       const std::function<int(QWidget*, bool)>& onMain);
  int MessageBoxOnMain(QWidget* owner, const QString& text, const QString& caption,
                       unsigned flags, bool fromWorker);
  bool FileOnMain(TFileDialogRequest& request, bool save, bool fromWorker);
  bool FileFromWorker(TFileDialogRequest& request, bool save);
  bool FolderOnMain(TFolderRequest& request, bool fromWorker);
  void Record(const TDialogRequest& request);

  struct Script;
  Script& script() const;
  // Answers a request without showing it (unattended mode); writes it to stderr and records it.
  void AnswerUnattended(TDialogRequest& request, int result, const QString& answer);
  std::atomic<bool> FShutDown{false};
  std::atomic<bool> FUnattended{false};
  std::atomic<IDialogWindows*> FWindows{nullptr};
};

}  // namespace orv::dialogs
