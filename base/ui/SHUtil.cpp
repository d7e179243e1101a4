/*
 * Runs the folder browser of the dialog service, either from a component that keeps its settings
 * between calls or from a single routine. Both disable the program's other windows, fill a
 * request, let the service work on it and read the chosen folder back from the same request. While
 * the component's browser is open, the service's callbacks supply a handle, kept in FHandle; each
 * setter that checks it stores its value first and then passes it on to the open browser. With no
 * handle the stored value waits for the next Execute.
 */
#include "base/ui/SHUtil.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"

using orv::dialogs::TDialogService;
using orv::dialogs::TFolderBrowseHandle;
using orv::dialogs::TFolderRequest;

QString RootFolderOf(TRootID root) {
  auto location = [](QStandardPaths::StandardLocation l) {
    const QString path = QStandardPaths::writableLocation(l);
    // Qt returns an empty string when it cannot determine a location; the whole file system stands
    // in for it.
    return path.isEmpty() ? QStringLiteral("/") : path;
  };
  switch (root) {
    case idPersonal: return location(QStandardPaths::DocumentsLocation);
    case idDesktopDirectory: return location(QStandardPaths::DesktopLocation);
    case idFonts: return location(QStandardPaths::FontsLocation);
    case idPrograms:
    case idStartMenu: return location(QStandardPaths::ApplicationsLocation);
    case idTemplates: return QDir::homePath() + QStringLiteral("/Templates");
    default: return QStringLiteral("/");
  }
}

// "/a/b//" becomes "/a/b" and "///" becomes "/", since the last character is never cut. An empty
// path stays empty.
QString NormalizeFolderPath(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p;
}

TSelectDirectoryDialog::TSelectDirectoryDialog(QObject* owner) : QObject(owner) {}

void TSelectDirectoryDialog::SetStatusText(const QString& text) {
  FStatusText = text;
  if (FHandle) FHandle->SetStatusText(text);
}

void TSelectDirectoryDialog::SetPath(const QString& path) {
  FPath = NormalizeFolderPath(path);
  if (FHandle) FHandle->SetSelection(FPath);
}

void TSelectDirectoryDialog::SetRoot(TRootID root) {
  FRoot = root;
  // Execute prefers a non-empty root path to FRoot, so an old one has to go for the new root to
  // take effect. idDesktop has the same value as idFolder and therefore keeps the path.
  if (root != idFolder) FRootPath.clear();
}

void TSelectDirectoryDialog::SetRootPath(const QString& path) {
  FRootPath = path;
  FRoot = idFolder;
}

void TSelectDirectoryDialog::SetEnableOK(bool value) {
  FEnableOK = value;
  if (FHandle) FHandle->SetOkEnabled(value);
}

bool TSelectDirectoryDialog::Execute() {
  // The destructor enables the windows again, on a normal return as well as when the service
  // throws.
  orv::ui::TTaskWindowsLock lock;
  lock.Acquire(nullptr);
  TFolderRequest request;
  request.Owner = QApplication::activeWindow();
  request.Title = Title;
  request.StatusText = FStatusText;
  request.ShowStatusText = (Options & bfStatusText) != 0;
  request.Path = FPath;
  // A root path that does not name a folder leaves the whole file system as the root.
  if (!FRootPath.isEmpty())
    request.RootPath = QFileInfo(FRootPath).isDir() ? FRootPath : QString();
  else
    request.RootPath = RootFolderOf(FRoot);
  request.OkEnabled = FEnableOK;
  // The fields are read when the browser opens, not copied here, and OK is set even without a path
  // or status text.
  request.OnInitialized = [this](TFolderBrowseHandle& handle, const QString&) {
    FHandle = &handle;
    if (!FPath.isEmpty()) handle.SetSelection(FPath);
    if (!FStatusText.isEmpty()) handle.SetStatusText(FStatusText);
    handle.SetOkEnabled(FEnableOK);
  };
  request.OnSelectionChange = [this](TFolderBrowseHandle& handle, const QString& path) {
    FHandle = &handle;
    // FPath changes before the handler is called, so the handler reads the new selection through
    // Path(); it is empty when the selection is not a folder.
    FPath = QFileInfo(path).isDir() ? NormalizeFolderPath(path) : QString();
    if (OnSelectionChange) OnSelectionChange(this);
  };
  bool ok = false;
  try {
    ok = TDialogService::Instance().SelectFolder(request);
  } catch (...) {
    // The handle belongs to the browser that has just ended; a setter called later must not reach
    // it.
    FHandle = nullptr;
    throw;
  }
  FHandle = nullptr;
  if (ok) FPath = NormalizeFolderPath(request.Path);
  return ok;
}

bool SelectFolder(QString& path, const QString& title, TRootID root, unsigned options) {
  orv::ui::TTaskWindowsLock lock;
  lock.Acquire(nullptr);
  TFolderRequest request;
  request.Owner = QApplication::activeWindow();
  request.Title = title;
  request.ShowStatusText = (options & bfStatusText) != 0;
  request.RootPath = RootFolderOf(root);
  request.Path = path;
  // The caller's path is written on confirmation alone; this default goes into the request and is
  // not seen after a cancel.
  if (root == idDesktop && path.isEmpty()) request.Path = RootFolderOf(idDrives);
  if (!TDialogService::Instance().SelectFolder(request)) return false;
  path = NormalizeFolderPath(request.Path);
  return true;
}
