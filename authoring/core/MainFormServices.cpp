/*
 * Supplies the main form's services for running without a window. In TMainFormServices the display
 * calls do nothing and the questions get a fixed answer, while the project and the list of
 * extensions are really kept. TConsoleMainForm takes the same answers but writes messages and the
 * verify log to the error stream and status texts to standard output.
 */
#include "authoring/core/MainFormServices.h"

#include "authoring/core/VerifyLog.h"

#include <iostream>

TMainFormServices::~TMainFormServices() = default;

void TMainFormServices::EnableAction(TAuthoringAction, bool) {}
void TMainFormServices::SetCaption(const QString&) {}
void TMainFormServices::RepaintSizeBar() {}

// An unknown extension is appended, so indexes handed out earlier stay valid: "MPG" gets 0, "AVI"
// then 1, and "MPG" again 0. The comparison is exact, so callers must pass capitals.
int TMainFormServices::ExtensionIndex(const QString& upperExtension) {
  const qsizetype i = FExtensions.indexOf(upperExtension);
  if (i >= 0) return static_cast<int>(i);
  FExtensions << upperExtension;
  return static_cast<int>(FExtensions.size() - 1);
}

void TMainFormServices::ResetVideoViews(const QString&) {}
void TMainFormServices::AddVideoView(const TVideoObject&) {}
void TMainFormServices::RefreshVideoList() {}
void TMainFormServices::ResetAlbumViews(const QString&) {}
void TMainFormServices::AddAlbumView(const TAlbumObject&, int) {}
void TMainFormServices::AddPictureView(const TImageObject&, int) {}
void TMainFormServices::SelectFirstAlbum() {}

int TMainFormServices::ProjectTreeCount() const {
  if (!Project) return 0;
  // One for the project, then one per album plus its items: albums with 3 and 0 items give 1 + 4 +
  // 1 = 6.
  int n = 1;
  for (const auto& a : Project->Albums) n += 1 + static_cast<int>(a->Items.size());
  return n;
}

void TMainFormServices::ShowVerifyLog() { VerifyLog().Clear(); }
int TMainFormServices::MessageBox(const QString&, const QString&, int flags) {
  // The low four bits of flags select the buttons; the rest is masked off before comparing. Yes/No
  // is answered No and OK/Cancel is answered Cancel, so nothing is agreed to unattended.
  return (flags & 0xF) == mbYesNo ? idNo : (flags & 0xF) == mbOKCancel ? idCancel : idOK;
}
QString TMainFormServices::SaveProjectDialog(const QString&, const QString&) { return QString(); }
bool TMainFormServices::InputAlbumName(const QString&, const QString&, QString&) { return false; }
void TMainFormServices::ShowAddFilesProgress(const QString&) {}
bool TMainFormServices::AddFilesCancelRequested() { return false; }
void TMainFormServices::ResetAddFilesCancel() {}
void TMainFormServices::CloseAddFilesProgress() {}
void TMainFormServices::CloseProject() { Project.reset(); }
bool TMainFormServices::AlbumProgress(const QString&, int, int) { return false; }
void TMainFormServices::StatusText(const QString&) {}
void TMainFormServices::Pause(int) {}

int TConsoleMainForm::MessageBox(const QString& text, const QString& caption, int flags) {
  const int answer = TMainFormServices::MessageBox(text, caption, flags);
  std::cerr << (caption.isEmpty() ? std::string() : caption.toStdString() + ": ") << text.toStdString();
  if ((flags & 0xF) != mbOK) std::cerr << " (answered " << (answer == idNo ? "No" : "Cancel") << ")";
  std::cerr << "\n";
  return answer;
}

void TConsoleMainForm::ShowVerifyLog() {
  TVerifyLog& log = VerifyLog();
  if (!log.IsEmpty()) {
    std::cerr << log.Caption.toStdString() << ":\n";
    for (const QString& line : log.Lines) std::cerr << "  " << line.toStdString() << "\n";
  }
  // Cleared even when nothing was printed, so the same lines are not shown twice.
  log.Clear();
}

// std::endl flushes, so each status appears at once even when the output is piped.
void TConsoleMainForm::StatusText(const QString& text) { std::cout << text.toStdString() << std::endl; }
