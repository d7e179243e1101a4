// discwright's shared data module: made at start-up before the main window and kept to the end.
// It holds the project save dialog (as a prepared request of the dialog service), fills the
// shared image lists of every tree and list, remembers the object a pop-up menu was opened for,
// and keeps the screen saver and system sleep away while a disc is read or written.
//
// In place of an application message filter, the module holds an inhibit of the session's screen
// saver and of sleep (TScreenSaverInhibit) while a disc operation runs and the writing setting
// DisableScreenSaver is on (read when the operation starts). Operations are counted: two writes
// at once keep it until both have ended.
#pragma once

#include <QString>

#include <memory>
#include <mutex>

#include "platform/win/DialogService.h"

class TViewData;
namespace orv::settings {
class TScreenSaverInhibit;
}

class TPopupMenuModule {
 public:
  // Becomes the program's module (Instance()); installs the writing job's mark.
  TPopupMenuModule();
  ~TPopupMenuModule();
  TPopupMenuModule(const TPopupMenuModule&) = delete;
  TPopupMenuModule& operator=(const TPopupMenuModule&) = delete;

  // The module of the running program, or null (tests without one).
  static TPopupMenuModule* Instance();

  // True while a disc is read or written (any thread may ask).
  bool DiscOperationRunning() const;
  // An operation begins (true) or ends (false); any thread.
  void SetDiscOperationRunning(bool running);
  // Whether the screen saver and sleep are held off now.
  bool ScreenSaverHeldOff() const;

  // The object the main window's pop-up menu was last opened for; cleared when the window's
  // list is rebuilt (its objects go then).
  TViewData* ContextObject = nullptr;

  // The project save dialog, prepared (the caller sets the owner and the folder).
  static orv::dialogs::TFileDialogRequest CDSaveDialog();
  // The open dialog of an existing project ("Add an existing vororod UD") and of a DDP set's
  // identification file ("ddpid").
  static orv::dialogs::TFileDialogRequest CDOpenDialog();
  static orv::dialogs::TFileDialogRequest DDPOpenDialog();

 private:
  mutable std::mutex FLock;
  int FRunning = 0;  // guarded by FLock
  std::unique_ptr<orv::settings::TScreenSaverInhibit> FInhibit;  // guarded by FLock
};
