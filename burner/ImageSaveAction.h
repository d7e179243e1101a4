// "Save as ISO Image..." of a data track in the explorer: the save dialog ("Write ISO-Image"),
// then the image is written by a worker thread while the image progress window shows its
// progress and offers Cancel. The main thread never waits for the worker: the end of the save
// (the success message, closing the window) is posted back to it. Errors are shown by the save
// itself in one error box; a failed or cancelled save leaves no file.
#pragma once

#include <QString>

#include <atomic>
#include <memory>

class QWidget;
class TISOProgressForm;
class TTreeDataTrack;

// The texts of the save dialog.
extern const char* const kISOSaveDialogTitle;   // "Write ISO-Image"
extern const char* const kISOSaveDialogFilter;  // "ISO-Images|*.ISO|All files|*.*"

class TImageSaveJob {
 public:
  // Asks for the file name and starts the save; null when the dialog was cancelled. The track
  // must stay alive until Finished() (the progress window keeps the other windows disabled).
  static std::shared_ptr<TImageSaveJob> Start(TTreeDataTrack* track, QWidget* owner);
  ~TImageSaveJob();

  // Whether the worker has ended (set on the worker; the main thread's clean-up may still follow).
  bool Finished() const { return FFinished.load(); }
  // Whether the main thread's part of the end (window closed, message shown) has run.
  bool Completed() const { return FCompleted; }
  bool Succeeded() const { return FSucceeded.load(); }
  QString FileName() const { return FFileName; }
  TISOProgressForm* Form() const { return FForm.get(); }
  // Presses Cancel: the save stops at its next check and leaves no file.
  void Cancel() { FCancel = true; }
  // Cancels and waits (processing events) up to timeoutMs for the worker; true when it ended.
  bool CancelAndWait(int timeoutMs);

 private:
  TImageSaveJob() = default;
  void Complete();
  class TDisplay;
  friend class TDisplay;
  std::unique_ptr<TISOProgressForm> FForm;
  std::unique_ptr<TDisplay> FDisplay;
  QString FFileName;
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FSucceeded{false};
  bool FCompleted = false;
};
