// What the authoring core reads and calls of the program's main window: the open project, the
// settings, the project tree and lists, the actions the project enables, the modified flag, the
// verification log, the adding-files progress window and the album progress handler. The main
// window implements it; TConsoleMainForm is the implementation of a program without windows
// (rmcmd), which tells on standard error what a window would show.
#pragma once

#include "authoring/core/SettingsObject.h"
#include "authoring/core/VideoCD.h"

#include <QString>

#include <memory>

// The main window's actions that the project code enables and disables.
enum class TAuthoringAction {
  acCreateVideoCD, acCreateVirtualCD, acPreviewProject, acCheckProject, acProjectProperties, acNewAlbum,
  acLabelEditor, acEditPicture, acSaveProject, acSaveProjectAs, acCaptureVideo, acCloseProject,
  acalCreateVCD, acalCreateVirtualCD, acalPreviewProject, acalCheckProject, acalProperties, acalNewAlbum,
  acalLabelEditor, acalEditPicture, acalEditOverlay, acalSaveProject, acalSaveProjectAs
};

// Message box kinds and answers (the values of the Windows boxes the callers were written for).
enum : int { mbOK = 0, mbOKCancel = 1, mbYesNo = 4, mbIconError = 0x10, mbIconQuestion = 0x20, mbIconWarning = 0x30,
             mbIconInformation = 0x40 };
enum : int { idOK = 1, idCancel = 2, idYes = 6, idNo = 7 };

class TMainFormServices {
 public:
  virtual ~TMainFormServices();

  // The open project (none when no project is open) and the program settings.
  std::unique_ptr<TVideoCD> Project;
  TSettingsObject Settings;
  bool Modified = false;
  // The preview action may be enabled; the newest picture row is to be selected.
  bool AllowPreview = true;
  bool SelectNewestPicture = false;

  virtual void EnableAction(TAuthoringAction action, bool enabled);
  virtual void SetCaption(const QString& caption);
  virtual void RepaintSizeBar();
  // The index of an upper-cased extension (".MPG") in the list of known extensions; adds it.
  virtual int ExtensionIndex(const QString& upperExtension);

  // Video views: the project tree's "Videos" node and the video list.
  virtual void ResetVideoViews(const QString& projectName);
  virtual void AddVideoView(const TVideoObject& item);
  virtual void RefreshVideoList();
  // Album views: tree, thumbnails and picture list.
  virtual void ResetAlbumViews(const QString& projectName);
  virtual void AddAlbumView(const TAlbumObject& album, int albumNumber);
  virtual void AddPictureView(const TImageObject& picture, int albumNumber);
  virtual void SelectFirstAlbum();
  // Nodes in the project tree (root, albums, pictures).
  virtual int ProjectTreeCount() const;

  // Shows the verification log (modal in a window) and clears it afterwards.
  virtual void ShowVerifyLog();
  virtual int MessageBox(const QString& text, const QString& caption, int flags);
  // The path to save a project under; empty when cancelled.
  virtual QString SaveProjectDialog(const QString& initialFolder, const QString& fileName);
  // Asks for an album's name; false when cancelled.
  virtual bool InputAlbumName(const QString& caption, const QString& prompt, QString& name);

  // The adding-files progress window (not modal): its text and the user's cancel request.
  virtual void ShowAddFilesProgress(const QString& text);
  virtual bool AddFilesCancelRequested();
  virtual void ResetAddFilesCancel();
  virtual void CloseAddFilesProgress();
  // The close-project action, run when the user cancels loading an album project.
  virtual void CloseProject();
  // The album builder's progress: text, item number, count; true when the user cancelled.
  virtual bool AlbumProgress(const QString& text, int item, int count);
  // The loader's pauses that let the adding-files window be seen (the window waits with
  // DelayWithMessages; a program without windows does not wait).
  virtual void Pause(int milliseconds);
  // A line of progress or status of a long operation (the hand-over's texts from discwright).
  virtual void StatusText(const QString& text);

 private:
  int FExtensionCount = 0;
  QStringList FExtensions;
};

// The main window of a program without windows: messages and the verification log go to
// standard error, questions take their default answer (told there as well), dialogs cancel.
class TConsoleMainForm : public TMainFormServices {
 public:
  int MessageBox(const QString& text, const QString& caption, int flags) override;
  void ShowVerifyLog() override;
  void StatusText(const QString& text) override;
};
