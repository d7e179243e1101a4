#include "burner/ImageSaveAction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include "base/ui/ISOProgressForm.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "engine/StatusDisplay.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/datatrack/ImageSave.h"

const char* const kISOSaveDialogTitle = "Write ISO-Image";
const char* const kISOSaveDialogFilter = "ISO-Images|*.ISO|All files|*.*";

using orv::ui::PostToMainThread;

// The progress window as the save's status display. The worker calls it; every change of the
// window is posted to the main thread, and questions go through the dialog service (shown by the
// main thread while the worker waits, ended by a cancel).
class TImageSaveJob::TDisplay : public TStatusDisplay {
 public:
  TDisplay(TImageSaveJob& job, TISOProgressForm* form) : FJob(job), FForm(form) {}

  void EnableCancel(bool enable) override { FForm->SetCancelEnabled(enable); }
  void AttachReader(TDataReader*) override {}
  bool IsCancelled() override { return Cancelled.load() || FJob.FCancel.load() || FForm->Cancelled(); }
  void SetTrackTotal(std::int32_t sectors) override {
    TStatusDisplay::SetTrackTotal(sectors);
    FForm->SetMax(sectors);
  }
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override {
    TStatusDisplay::SetProgress(trackPosition, totalPosition);
    FForm->SetPosition(trackPosition);
  }
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override {
    ShowStatusArgsEx(kind, flags, device, {}, code);
  }
  void ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) override {
    SetText(kind, flags, code == 0 ? QString() : FormatStatusText(code, args));
  }
  void SetText(int kind, int flags, const QString& text) override {
    if (flags & sfLogOnly) return;
    TISOProgressForm* form = FForm;
    PostToMainThread(form, [form, kind, text] {
      switch (kind) {
        case skCaption: form->setWindowTitle(text); break;
        case skStatus: form->InformationLabel->setText(text); break;
        case skStatus2: form->PositionLabel->setText(text); break;
        case skTimeRemaining: break;
        default: form->ProgressLabel->setText(text); break;  // progress lines, warnings, errors
      }
    });
  }
  void ShowException(const std::exception& e) override {
    MessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
  }
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override {
    const QString shown = (flags & MB_ICONMASK) == MB_ICONERROR ? ErrorBoxText(text) : text;
    return orv::dialogs::TDialogService::Instance().MessageBox(nullptr, shown, caption, flags, &FJob.FCancel);
  }
  // The image save asks no questions of the question table.
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

 private:
  TImageSaveJob& FJob;
  TISOProgressForm* FForm;
};

std::shared_ptr<TImageSaveJob> TImageSaveJob::Start(TTreeDataTrack* track, QWidget* owner) {
  if (!track) return nullptr;
  orv::dialogs::TFileDialogRequest request;
  request.Owner = owner;
  request.Caption = QString::fromUtf8(kISOSaveDialogTitle);
  request.Filter = QString::fromUtf8(kISOSaveDialogFilter);
  request.DefaultExt = QStringLiteral("iso");
  request.OverwritePrompt = true;
  request.FileName = QString::fromStdString(orv::datatrack::DefaultImageName(*track));
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return nullptr;

  std::shared_ptr<TImageSaveJob> job(new TImageSaveJob);
  job->FFileName = request.Files.first();
  job->FForm = std::make_unique<TISOProgressForm>();
  job->FForm->SetCancelEnabled(true);
  job->FDisplay = std::make_unique<TDisplay>(*job, job->FForm.get());
  job->FForm->ShowProgress();
  TImageSaveJob* self = job.get();
  TISOProgressForm* form = job->FForm.get();
  // The end is posted before the job counts as finished: until then the main thread keeps the
  // job (and the window the call is posted to) alive.
  try {
    orv::datatrack::StartBackgroundImageSave(*track, job->FFileName.toStdString(), job->FDisplay.get(),
                                             [self, form](bool ok) {
                                               self->FSucceeded = ok;
                                               PostToMainThread(form, [self] { self->Complete(); });
                                               self->FFinished = true;
                                             });
  } catch (const std::exception& e) {  // the project is being written
    job->FForm->HideProgress();
    MessageBoxCentered(owner, ErrorBoxText(QString::fromUtf8(e.what())), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return nullptr;
  }
  return job;
}

TImageSaveJob::~TImageSaveJob() {
  if (FForm) FForm->HideProgress();
}

void TImageSaveJob::Complete() {
  if (FCompleted) return;
  FCompleted = true;
  FForm->HideProgress();
  // Announced only when the image is complete under its name; errors were shown by the save.
  if (FSucceeded.load())
    MessageBoxCentered(nullptr, QString::fromUtf8(orv::datatrack::kImageCreatedText), QStringLiteral("Information"),
                       MB_OK | MB_ICONINFORMATION);
}

bool TImageSaveJob::CancelAndWait(int timeoutMs) {
  FCancel = true;
  QElapsedTimer timer;
  timer.start();
  while (!FFinished.load() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return FFinished.load();
}
