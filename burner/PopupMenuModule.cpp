#include "burner/PopupMenuModule.h"

#include "base/settings/DWRSett.h"
#include "base/settings/ScreenSaver.h"
#include "burner/Explorer.h"
#include "project/jobs/JobServices.h"

using orv::dialogs::TFileDialogRequest;

namespace {

TPopupMenuModule* gModule = nullptr;

// Names on Linux keep their case: each extension is matched in both cases, and "All files" is
// every name ("*.*" would leave out names without a dot).
TFileDialogRequest Request(const char* caption, const char* filter, const char* defaultExt) {
  TFileDialogRequest r;
  r.Caption = QString::fromUtf8(caption);
  r.Filter = QString::fromUtf8(filter);
  r.DefaultExt = QString::fromUtf8(defaultExt);
  return r;
}

}  // namespace

TPopupMenuModule::TPopupMenuModule() {
  gModule = this;
  LoadProgramIcons();
  JobServices().SetWritingMark = [](bool running) {
    if (gModule) gModule->SetDiscOperationRunning(running);
  };
}

TPopupMenuModule::~TPopupMenuModule() {
  JobServices().SetWritingMark = nullptr;
  std::lock_guard<std::mutex> l(FLock);
  FInhibit.reset();
  if (gModule == this) gModule = nullptr;
}

TPopupMenuModule* TPopupMenuModule::Instance() { return gModule; }

bool TPopupMenuModule::DiscOperationRunning() const {
  std::lock_guard<std::mutex> l(FLock);
  return FRunning > 0;
}

bool TPopupMenuModule::ScreenSaverHeldOff() const {
  std::lock_guard<std::mutex> l(FLock);
  return FInhibit != nullptr;
}

void TPopupMenuModule::SetDiscOperationRunning(bool running) {
  std::lock_guard<std::mutex> l(FLock);
  if (running) {
    // The setting is read as the first operation starts (the main thread owns the settings
    // object; a job starts from it).
    if (FRunning++ == 0 && GlobalSettings().DisableScreenSaver())
      FInhibit = std::make_unique<orv::settings::TScreenSaverInhibit>(QStringLiteral("Reading or writing a disc"));
  } else if (FRunning > 0 && --FRunning == 0) {
    FInhibit.reset();
  }
}

TFileDialogRequest TPopupMenuModule::CDSaveDialog() {
  TFileDialogRequest r = Request("Save new CD as", "Vororod UDs|*.vcd;*.VCD|All Files|*", "vcd");
  r.OverwritePrompt = true;
  return r;
}

TFileDialogRequest TPopupMenuModule::CDOpenDialog() {
  TFileDialogRequest r = Request("Add an existing vororod UD", "Vororod UDs|*.vcd;*.VCD|All files|*", "");
  r.FileMustExist = true;
  return r;
}

TFileDialogRequest TPopupMenuModule::DDPOpenDialog() {
  TFileDialogRequest r = Request("Import DDP", "DDP-Identification|ddpid", "");
  r.FileName = QStringLiteral("ddpid");
  r.FileMustExist = true;
  return r;
}
